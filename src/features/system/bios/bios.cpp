#include "features/system/bios/bios.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <tuple>

#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/system/registry_values.hpp"
#include "core/windows/registry.hpp"

namespace pelmor::system {
namespace {

constexpr std::string_view kBiosTarget = "pelmor::features::system::bios";

struct BiosValue {
  std::string_view name;
  std::string_view failure;
};

constexpr BiosValue kBiosValues[] = {
    {"BIOSVersion", "Failed to read BIOS version from registry"},
    {"BIOSVendor", "Failed to read BIOS vendor from registry"},
    {"BIOSReleaseDate", "Failed to read BIOS release date from registry"},
};

asio::awaitable<runtime::BlockingResult<std::string>> read_in_pool(const BiosValueRead& read,
                                                                   std::string_view name) {
  const BiosValueRead* reader = &read;
  const std::string_view* value = &name;
  co_return co_await runtime::run_blocking([reader, value] { return (*reader)(*value); });
}

}  // namespace

std::string read_bios_key_value(windows::Machine& machine, std::string_view target,
                                std::string_view value_name, std::string_view failure) {
  auto text = core::read_registry_string_at(machine, windows::kHkeyLocalMachine, kBiosKey,
                                            value_name);
  if (!text) {
    PELMOR_LOG(log::Level::warn, target, "{}", failure, log::field("error", text.error().display()));
    return std::string(kUnknown);
  }
  if (!*text) return std::string(kUnknown);
  return std::move(**text);
}

std::string read_bios_registry_value(windows::Machine& machine, std::string_view value_name) {
  for (const BiosValue& value : kBiosValues) {
    if (value.name == value_name) {
      return read_bios_key_value(machine, kBiosTarget, value.name, value.failure);
    }
  }
  return std::string(kUnknown);
}

asio::awaitable<ReadOutcome<std::string>> read_bios_summary(const BiosValueRead& read) {
  using namespace asio::experimental::awaitable_operators;
  auto [version, vendor, date] = co_await (read_in_pool(read, kBiosValues[0].name) &&
                                           read_in_pool(read, kBiosValues[1].name) &&
                                           read_in_pool(read, kBiosValues[2].name));
  const bool whole = version && vendor && date;
  std::string text = fmt::format("{} by {} ({})", version ? *version : std::string(),
                                 vendor ? *vendor : std::string(), date ? *date : std::string());
  if (!whole) {
    const auto& failed = !version ? version.error() : !vendor ? vendor.error() : date.error();
    co_return answered_not_kept(std::move(text),
                                "Failed to read BIOS information: " + failed.message);
  }
  co_return kept(std::move(text));
}

asio::awaitable<ReadOutcome<std::string>> fetch_bios_info_text(windows::Machine& machine) {
  const BiosValueRead read = [&machine](std::string_view name) {
    return read_bios_registry_value(machine, name);
  };
  co_return co_await read_bios_summary(read);
}

}  // namespace pelmor::system
