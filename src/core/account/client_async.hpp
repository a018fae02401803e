#pragma once

// Requests of the account client from a task: the exchange runs on the blocking pool while the
// task waits, never on a worker thread.
//
//   auto session = co_await account::run_api_request([&] {
//     return account::post_json<LoginResponse>(client, "/auth/login", request, false);
//   });

#include <asio/awaitable.hpp>
#include <type_traits>

#include "core/account/errors.hpp"
#include "core/log/span.hpp"
#include "core/runtime/blocking.hpp"

namespace pelmor::account {

// `request` returns an AuthResult; a request that never ran (the pool shut down first) or threw
// gives NetworkError. Capture by reference: the task waits for the request. The request's lines
// carry the spans of the task that sends it.
template <typename F>
requires std::is_invocable_v<F&> asio::awaitable<std::invoke_result_t<F&>> run_api_request(
    F request) {
  using R = std::invoke_result_t<F&>;
  auto in_spans = log::bind_spans(std::move(request));
  auto outcome = co_await runtime::run_blocking(in_spans);
  if (!outcome) {
    co_return R(base::Unexpected(
        AuthServiceError::network("Request did not run: " + outcome.error().message)));
  }
  co_return std::move(*outcome);
}

}  // namespace pelmor::account
