/*
 * Opens a connection from a moniker: Connect() parses the text, accepts only this machine and
 * root\cimv2, then builds an SWbemServices that shares the locator's providers and dispatcher.
 * Both checks come before the object is made, so a refused moniker creates no connection.
 */
#include "management/service/service_locator.h"

#include "app/runtime/errors.h"
#include "management/service/moniker.h"
#include "management/object_model/result_codes.h"

#include <QSysInfo>

namespace kestrow::wbem {
namespace {

bool IsThisMachine(const QString& machine) {
  if (machine == QStringLiteral(".") || machine.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
      machine == QStringLiteral("127.0.0.1") || machine == QStringLiteral("::1")) {
    return true;
  }
  const QString host = QSysInfo::machineHostName();
  // Either form of the name matches: on host "box.lan", both "box.lan" and "box" do. An unknown
  // host name matches nothing.
  return !host.isEmpty() && (machine.compare(host, Qt::CaseInsensitive) == 0 ||
                             machine.compare(host.section(u'.', 0, 0), Qt::CaseInsensitive) == 0);
}

}  // namespace

ServiceLocator::ServiceLocator(ProviderRegistryPtr providers, std::shared_ptr<EventDispatcher> dispatcher)
    : providers_(std::move(providers)), dispatcher_(std::move(dispatcher)) {}

SWbemServicesPtr ServiceLocator::Connect(const QString& moniker) {
  const Moniker parsed = ParseMoniker(moniker);
  if (!IsThisMachine(parsed.machine)) {
    Raise(E_SERVER_UNAVAILABLE,
          QStringLiteral("The server \"%1\" is unavailable: only this machine's service can be reached").arg(parsed.machine));
  }
  QString ns = parsed.nameSpace;
  ns.replace(u'/', u'\\');
  if (ns.compare(QStringLiteral("root\\cimv2"), Qt::CaseInsensitive) != 0) {
    Raise(E_INVALID_NAMESPACE, QStringLiteral("Invalid namespace \"%1\": only root\\cimv2 is served").arg(parsed.nameSpace));
  }
  auto services = std::make_shared<SWbemServices>(providers_, dispatcher_);
  // 0 means the moniker set no level; SetImpersonationLevel() would raise on it, so the connection
  // keeps its default.
  if (parsed.impersonationLevel != 0) services->Security_().SetImpersonationLevel(parsed.impersonationLevel);
  services->Security_().SetPrivileges(parsed.privileges);
  return services;
}

}  // namespace kestrow::wbem
