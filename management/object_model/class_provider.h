#pragma once
// Behind the service: one provider per management class, reading the machine's data.

#include "management/object_model/class_schema.h"
#include "management/object_model/swbem_object.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <stop_token>

namespace kestrow::wbem {

// Receives each instance as soon as it is read; returns false to stop the enumeration.
using EmitFn = std::function<bool(SWbemObjectPtr)>;

// What a refresh leaves for the next one of the same provider to start from. Only the provider
// that made it reads it; to everyone else it is opaque, and it never changes once made.
class RefreshState {
 public:
  virtual ~RefreshState() = default;
};

using RefreshStatePtr = std::shared_ptr<const RefreshState>;

// Where a refresh hands on its differences; either returns false to stop the refresh.
struct RefreshReceiver {
  EmitFn changed;  // an instance that is new, or whose values are not those seen last
  EmitFn removed;  // an instance that is gone, with the values it had when last seen
};

class ClassProvider {
 public:
  virtual ~ClassProvider() = default;
  virtual ClassSchemaPtr schema() const = 0;

  // Reads every instance, in order, handing each to `deliver` as soon as it is read: nothing is
  // collected first. Returns early when `deliver` returns false or `stop` is requested. Raises a
  // RuntimeError with a service result code when the enumeration fails part way. May run on any
  // thread, several calls at once.
  virtual void Enumerate(const EmitFn& deliver, std::stop_token stop) const = 0;

  // The instance whose key has the value `key` (its text, compared exactly). Raises E_NOT_FOUND
  // when there is none, and what Enumerate raises. May run on any thread. The default looks
  // through Enumerate; a class that can read one instance alone does so instead.
  virtual SWbemObjectPtr Get(const QString& key, std::stop_token stop) const;

  // Reads the instances again and hands on only how they differ from `previous`, the state the
  // last refresh returned (null: none, so every instance is new). Returns the state to start the
  // next refresh from, or null when it stopped early (`stop`, or a receiver's false), which then
  // leaves `previous` the one to start from. Raises as Enumerate does. May run on any thread.
  // The default enumerates every instance and compares it, by its key, with the values the last
  // refresh saw; a provider that can tell a change more cheaply does so.
  virtual RefreshStatePtr Refresh(const RefreshState* previous, const RefreshReceiver& deliver,
                                  std::stop_token stop) const;

  // Runs the method `methodName` (matched without regard to case) on the instance whose key has
  // the value `key`, with `inParams` (may be null: every parameter Null), and returns its
  // out-parameters. Raises a RuntimeError with a service result code when the call fails; a method
  // the class does not have raises E_INVALID_METHOD, which is all a class without methods does.
  virtual SWbemObjectPtr ExecMethod(const QString& key, const QString& methodName,
                                    const SWbemObjectPtr& inParams) const;
};

using ClassProviderPtr = std::shared_ptr<const ClassProvider>;

// Providers by class name, matched without regard to case ("Win32_process" is "Win32_Process").
class ProviderRegistry {
 public:
  void Add(ClassProviderPtr provider);
  ClassProviderPtr Find(const QString& className) const;  // null when no provider has it

 private:
  std::map<QString, ClassProviderPtr> providers_;  // by lower-case class name
};

using ProviderRegistryPtr = std::shared_ptr<const ProviderRegistry>;

}  // namespace kestrow::wbem
