/*
 * Registers five commands that answer storage and network questions through a cache. Each handler
 * picks the machine's device interface, wraps the matching reader in a fetch lambda and passes it
 * to one of two helpers with its cache key. cached takes a plain value, while
 * cached_unless_fallback takes a Fetched text that says itself whether it may be kept. Both
 * helpers turn a missing cache manager and a failed fetch into a system DomainError.
 */
#include "features/system/storage_network_commands.hpp"

#include <memory>
#include <utility>

#include "commands/managed_state.hpp"
#include "context/context.hpp"
#include "core/cache/cache_catalogue.hpp"

// The commands and their caches; the readers behind them are in storage_network_readers.cpp.
namespace pelmor::system {
namespace {

// The lookup result is dereferenced without a test, so the key must be one that the catalogue of
// system caches holds. A new command needs its key there first.
core::CacheSpec system_spec(const context::AppContext& context, std::string_view key) {
  return core::caches::system_cache(key)->spec(context.cache_lifetimes());
}

// For readers whose failures are errors, not texts: a success carries no keep flag. Value has to
// be named at the call, since it can't be deduced from the arguments; Fetch is deduced.
template <class Value, class Fetch>
asio::awaitable<core::DomainResult<Value>> cached(const context::AppContext& context,
                                                  std::string_view key, Fetch fetch) {
  auto manager = context.cache_manager();
  if (!manager) co_return base::Unexpected(core::DomainError::system(std::move(manager.error())));
  auto value = co_await core::get_or_fetch_cached<Value>(**manager, system_spec(context, key),
                                                         std::move(fetch));
  if (!value) co_return base::Unexpected(core::DomainError::system(std::move(value.error())));
  co_return std::move(*value);
}

// For readers that answer a failed read with a fallback text. The caller still gets that text as a
// success; the keep flag inside Fetched tells the cache layer whether to hold on to it.
template <class Fetch>
asio::awaitable<core::DomainResult<std::string>> cached_unless_fallback(
    const context::AppContext& context, std::string_view key, Fetch fetch) {
  auto manager = context.cache_manager();
  if (!manager) co_return base::Unexpected(core::DomainError::system(std::move(manager.error())));
  auto value = co_await core::get_or_fetch_cached_keeping<std::string>(
      **manager, system_spec(context, key), std::move(fetch));
  if (!value) co_return base::Unexpected(core::DomainError::system(std::move(value.error())));
  co_return std::move(*value);
}

}  // namespace

commands::InstallFailures install_storage_and_network_commands(commands::CommandTable& table,
                                                               commands::AppHandle&) {
  using commands::State;
  using Context = State<context::AppContext>;
  using MachineState = State<windows::Machine>;
  using TextResult = asio::awaitable<core::DomainResult<std::string>>;
  using FetchedText = asio::awaitable<base::Result<core::Fetched<std::string>, core::AppError>>;
  commands::Registrar commands(table);

  // The fetchers hold a plain pointer: the machine is managed state and outlives the call, and
  // g++ 12 may destroy a lambda argument of a co_await twice, which only a trivially
  // destructible capture survives.
  commands.add("get_storage_information", {"context", "machine"},
               [](Context context, MachineState machine) -> TextResult {
                 windows::Machine* on = machine.operator->();
                 // This lambda is a coroutine in order to convert: the reader yields a bare
                 // Fetched, and co_return wraps it in the Result that FetchedText names.
                 auto fetch = [on]() -> FetchedText {
                   co_return co_await fetch_storage_summary(on->storage_devices());
                 };
                 co_return co_await cached_unless_fallback(*context, "storage_info",
                                                           std::move(fetch));
               });
  commands.add(
      "get_detailed_storage_information", {"context", "machine"},
      [](Context context,
         MachineState machine) -> asio::awaitable<core::DomainResult<core::StorageInformation>> {
        windows::Machine* on = machine.operator->();
        // The reader already yields a Result, so its awaitable is passed on as it is and a failed
        // collection reaches the caller as an error.
        auto fetch = [on]() { return fetch_storage_details(on->storage_devices()); };
        co_return co_await cached<core::StorageInformation>(*context, "detailed_storage_info",
                                                            std::move(fetch));
      });
  commands.add("get_network_information", {"context", "machine"},
               [](Context context, MachineState machine) -> TextResult {
                 windows::Machine* on = machine.operator->();
                 auto fetch = [on]() -> FetchedText {
                   co_return co_await fetch_network_info(on->network_interfaces());
                 };
                 co_return co_await cached_unless_fallback(*context, "network_info",
                                                           std::move(fetch));
               });
  commands.add("get_active_network_adapter_info", {"context", "machine"},
               [](Context context, MachineState machine) -> TextResult {
                 windows::Machine* on = machine.operator->();
                 auto fetch = [on]() -> FetchedText {
                   co_return co_await fetch_active_network_adapter_info(on->network_interfaces());
                 };
                 co_return co_await cached_unless_fallback(*context, "active_network_adapter_info",
                                                           std::move(fetch));
               });
  commands.add(
      "get_network_adapter_info", {"context", "machine"},
      [](Context context, MachineState machine) -> TextResult {
        windows::Machine* on = machine.operator->();
        // Unlike the two network texts above, a failed enumeration is an error here and not a
        // fallback text, so the plain helper fits.
        auto fetch = [on]() { return fetch_network_adapter_info(on->network_interfaces()); };
        co_return co_await cached<std::string>(*context, "network_adapter_info", std::move(fetch));
      });
  // The registrar is given up as an rvalue to hand over its failures, so this has to come after
  // the last add.
  return std::move(commands).failures();
}

}  // namespace pelmor::system
