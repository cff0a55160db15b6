#include "management/linux/thread_starter.h"

#include <new>

namespace kestrow::os {

StartedThread ThreadStarter::Begin(ThreadBody body) const noexcept {
  StartedThread started;
  try {
    started.thread = start_ ? start_(std::move(body)) : std::jthread(std::move(body));
    if (!started.thread.joinable()) started.error = std::make_error_code(std::errc::resource_unavailable_try_again);
  } catch (const std::system_error& e) {
    started.error = e.code();
    started.failure = std::current_exception();
  } catch (const std::bad_alloc&) {
    started.error = std::make_error_code(std::errc::not_enough_memory);
    started.failure = std::current_exception();
  } catch (...) {
    started.error = std::make_error_code(std::errc::resource_unavailable_try_again);
    started.failure = std::current_exception();
  }
  return started;
}

}  // namespace kestrow::os
