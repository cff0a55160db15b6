#pragma once
// Opens connections by moniker. The program has one, built at start-up over the machine's
// providers; tests build their own over scripted ones.

#include "app/runtime/event_dispatcher.h"
#include "management/object_model/class_provider.h"
#include "management/service/swbem_services.h"

#include <QString>

#include <memory>

namespace kestrow::wbem {

class ServiceLocator {
 public:
  ServiceLocator(ProviderRegistryPtr providers, std::shared_ptr<EventDispatcher> dispatcher);
  virtual ~ServiceLocator() = default;

  // Connect by moniker. A malformed moniker fails with E_INVALID_SYNTAX, another machine with
  // E_SERVER_UNAVAILABLE, another namespace with E_INVALID_NAMESPACE.
  virtual SWbemServicesPtr Connect(const QString& moniker);

  // Where the service's events go; the window's own news from outside (a process that has
  // exited) goes the same way.
  const std::shared_ptr<EventDispatcher>& dispatcher() const { return dispatcher_; }

 protected:
  ProviderRegistryPtr providers_;
  std::shared_ptr<EventDispatcher> dispatcher_;
};

}  // namespace kestrow::wbem
