#include "management/service/swbem_refresher.h"

#include "app/runtime/errors.h"
#include "management/object_model/result_codes.h"
#include "management/service/swbem_services.h"

namespace kestrow::wbem {

SWbemRefresher::SWbemRefresher(std::shared_ptr<SWbemServices> services, ClassProviderPtr provider, QString className)
    : services_(std::move(services)), provider_(std::move(provider)), className_(std::move(className)) {}

void SWbemRefresher::RefreshAsync(const SWbemSinkPtr& objWbemSink, const Variant& objWbemAsyncContext) {
  if (!objWbemSink) Raise(E_INVALID_PARAMETER, QStringLiteral("Invalid parameter: no sink for the asynchronous call"));
  // The worker reads the previous state, which nothing changes; the new one goes to the
  // completion, which alone takes it in.
  RefreshStatePtr previous = last_->state;
  auto fresh = std::make_shared<RefreshStatePtr>();
  ClassProviderPtr provider = provider_;
  services_->StartAsyncCall(
      objWbemSink, objWbemAsyncContext, {QStringLiteral("RefreshAsync"), className_, QStringLiteral("update")},
      [provider, previous, fresh](const SWbemServices::AsyncEmitters& emit, std::stop_token stop) {
        *fresh = provider->Refresh(previous.get(), RefreshReceiver{emit.ready, emit.removed}, stop);
      },
      [last = last_, fresh] {
        if (*fresh) last->state = std::move(*fresh);
      });
}

}  // namespace kestrow::wbem
