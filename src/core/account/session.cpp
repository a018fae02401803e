#include "core/account/session.hpp"

namespace pelmor::account {

asio::awaitable<AuthResult<AuthHandle::Service>> AuthHandle::read() {
  for (;;) {
    // The ticket first: a publication while the slots are read must still wake this reader.
    auto notified = ready_.notified();
    {
      auto guard = co_await service_lock_.read();
      if (service_) co_return service_;
    }
    {
      auto guard = co_await error_lock_.read();
      if (init_error_) co_return base::Unexpected(AuthServiceError::service_unavailable(*init_error_));
    }
    co_await std::move(notified);
  }
}

AuthResult<AuthHandle::Service> AuthHandle::try_read() {
  if (auto guard = error_lock_.try_read(); guard && init_error_) {
    return base::Unexpected(AuthServiceError::service_unavailable(*init_error_));
  }
  if (auto guard = service_lock_.try_read()) return service_;
  return Service();
}

asio::awaitable<void> AuthHandle::install(Service service) {
  {
    auto guard = co_await error_lock_.write();
    init_error_.reset();
  }
  Service previous;
  {
    auto guard = co_await service_lock_.write();
    previous = std::exchange(service_, std::move(service));
  }
  ready_.notify_all();
}

asio::awaitable<void> AuthHandle::mark_failed(std::string message) {
  Service previous;
  {
    auto guard = co_await service_lock_.write();
    previous = std::exchange(service_, nullptr);
  }
  {
    auto guard = co_await error_lock_.write();
    init_error_ = std::move(message);
  }
  ready_.notify_all();
}

bool AuthHandle::try_mark_failed(std::string message) {
  Service previous;
  {
    auto service_guard = service_lock_.try_write();
    if (!service_guard) return false;
    auto error_guard = error_lock_.try_write();
    if (!error_guard) return false;
    previous = std::exchange(service_, nullptr);
    init_error_ = std::move(message);
  }
  ready_.notify_all();
  return true;
}

}  // namespace pelmor::account
