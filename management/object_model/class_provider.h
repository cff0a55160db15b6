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
