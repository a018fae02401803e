#pragma once

#include <asio/awaitable.hpp>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/detail/command_traits.hpp"
#include "core/error.hpp"
#include "core/runtime/blocking.hpp"

namespace pelmor::commands {

// What an installer could not register, one text each; empty when everything is in place.
using InstallFailures = std::vector<std::string>;

// The error a command answers when its blocking job gave no reply: the job threw, or the pool
// for blocking work shut down before running it. A feature with an error type of its own adds
// an overload of `make_blocking_failure(std::type_identity<ItsError>, std::string)` in its
// namespace.
inline core::AppError make_blocking_failure(std::type_identity<core::AppError>, std::string text) {
  return core::AppError::unexpected(std::move(text));
}
inline core::DomainError make_blocking_failure(std::type_identity<core::DomainError>,
                                               std::string text) {
  return core::DomainError::app(core::AppError::unexpected(std::move(text)));
}

namespace detail {

template <class Body, class Reply, class Params>
struct BlockingBody;

// A plain body run on the pool for blocking work, as a command body that awaits it. The call
// operator takes the same parameters as the plain body, so the command keeps its signature.
template <class Body, class Reply, class... P>
struct BlockingBody<Body, Reply, std::tuple<P...>> {
  Body body;
  std::string failure_prefix;

  asio::awaitable<Reply> operator()(P... parameters) const {
    const auto job = [&]() -> Reply { return body(std::move(parameters)...); };
    auto outcome = co_await runtime::run_blocking(std::ref(job));
    if (!outcome) {
      using Error = typename ReplyTraits<Reply>::Error;
      co_return base::Unexpected(make_blocking_failure(std::type_identity<Error>(),
                                                       failure_prefix + outcome.error().message));
    }
    co_return std::move(*outcome);
  }
};

}  // namespace detail

// Registers one installer's commands and keeps the texts of those the table refused:
//
//   InstallFailures install_settings(CommandTable& table, AppHandle& app) {
//     Registrar commands(table, "Settings task failed: ");
//     commands.add_blocking("get_general_settings", {"storage"},
//                           [](State<SettingsStorage> storage) { return load(*storage); });
//     return std::move(commands).failures();
//   }
class Registrar {
 public:
  // `blocking_failure_prefix` starts the text of the error a blocking body answers when its job
  // gave no reply (the job's own text follows).
  explicit Registrar(CommandTable& table, std::string blocking_failure_prefix = "Task failed: ")
      : table_(table), blocking_failure_prefix_(std::move(blocking_failure_prefix)) {}

  // A body as CommandTable::register_command takes it: run on the calling thread, or as a task
  // when it awaits.
  template <class Body>
  void add(std::string_view name, std::initializer_list<std::string_view> parameter_names,
           Body body, std::source_location where = std::source_location::current()) {
    keep(table_.register_command(name, parameter_names, std::move(body), where));
  }

  // A plain fallible body (registry, files, SQL, services, COM) run on the pool for blocking
  // work, never on a task worker. Its parameters and reply are the command's.
  template <class Body>
  void add_blocking(std::string_view name, std::initializer_list<std::string_view> parameter_names,
                    Body body, std::source_location where = std::source_location::current()) {
    using Traits = detail::BodyTraits<Body>;
    static_assert(!Traits::kAsync, "a blocking body is a plain function; add() takes the others");
    static_assert(detail::reply_kind<typename Traits::Reply>() == ResultKind::kFallible,
                  "a blocking body answers a base::Result, so a job that never ran can fail");
    using Wrapped = detail::BlockingBody<Body, typename Traits::Reply, typename Traits::Params>;
    keep(table_.register_command(name, parameter_names,
                                 Wrapped{std::move(body), blocking_failure_prefix_}, where));
  }

  // Also takes the failures of a registration made some other way.
  void keep(base::Result<void, std::string> registered) {
    if (!registered) failures_.push_back(std::move(registered.error()));
  }

  InstallFailures failures() && { return std::move(failures_); }

 private:
  CommandTable& table_;
  std::string blocking_failure_prefix_;
  InstallFailures failures_;
};

}  // namespace pelmor::commands
