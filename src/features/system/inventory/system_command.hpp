#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "commands/registrar.hpp"
#include "context/context.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/error.hpp"
#include "core/windows/machine.hpp"

// The system-information command family: each member answers one text or record about the
// machine from its cache entry of the "system" namespace, running its reader only when the cache
// holds no live value. The members differ only in their entry and their reader.
//
//   add_system_command<std::string>(commands, "get_memory_information",
//                                   caches::kSystemMemory, [](windows::Machine& machine) {
//                                     return [&machine] { return read_memory_text(machine); };
//                                   });
namespace pelmor::system {

// What a reader yields: its value, marked as kept or not (a fallback text standing for a failure
// is answered but not kept, with that failure in words), or the reader's error.
template <class T>
using ReadOutcome = base::Result<core::Fetched<T>, core::AppError>;

template <class T>
ReadOutcome<T> kept(T value) {
  return core::Fetched<T>{std::move(value), true};
}
template <class T>
ReadOutcome<T> answered_not_kept(T value, std::string failure) {
  return core::Fetched<T>{std::move(value), false, std::move(failure)};
}

// A store file and key of the system table, by key ("memory_info"); the table is the one place
// that names them.
inline core::SystemCacheDescriptor system_member(std::string_view store_key) {
  return core::caches::system_cache(store_key).value();
}

// One call of a member: the context's cache manager ("Cache manager not initialized" before
// setup made it), the request built from the member and the context's lifetime presets, and the
// reader run on a miss. Failures are DomainError System.
template <class T, class Reader>
asio::awaitable<core::DomainResult<T>> answer_system_request(
    commands::State<context::AppContext> context, core::SystemCacheDescriptor member,
    Reader reader) {
  auto manager = context->cache_manager();
  if (!manager) co_return base::Unexpected(core::DomainError::system(std::move(manager.error())));
  core::CacheSpec spec = member.spec(context->cache_lifetimes());
  auto value =
      co_await core::get_or_fetch_cached_keeping<T>(**manager, std::move(spec), std::move(reader));
  if (!value) co_return base::Unexpected(core::DomainError::system(std::move(value.error())));
  co_return std::move(*value);
}

// Registers a member. `make_reader(machine)` gives the reader: a callable without arguments
// returning asio::awaitable<ReadOutcome<T>>, started once per cache miss. The command takes
// nothing from the front end; the shell supplies the machine and the application context.
template <class T, class MakeReader>
void add_system_command(commands::Registrar& commands, std::string_view name,
                        core::SystemCacheDescriptor member, MakeReader make_reader) {
  commands.add(name, {"machine", "context"},
               [member, make_reader](commands::State<windows::Machine> machine,
                                     commands::State<context::AppContext> context)
                   -> asio::awaitable<core::DomainResult<T>> {
                 // Taken before the first suspension; the lambda's captures are not used after.
                 auto reader = make_reader(*machine);
                 const core::SystemCacheDescriptor entry = member;
                 co_return co_await answer_system_request<T>(std::move(context), entry,
                                                             std::move(reader));
               });
}

}  // namespace pelmor::system
