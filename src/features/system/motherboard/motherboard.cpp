/*
 * Reads the two baseboard values, joins them into one text and offers that text to coroutines.
 * fetch_motherboard_info_text wraps the blocking summary in a job, and read_motherboard_text
 * passes the job to run_blocking and turns its outcome into a ReadOutcome that is marked as kept
 * or not kept.
 */
#include "features/system/motherboard/motherboard.hpp"

#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "features/system/bios/bios.hpp"

namespace pelmor::system {
namespace {

constexpr std::string_view kMotherboardTarget = "pelmor::features::system::motherboard";

}  // namespace

std::string read_motherboard_manufacturer(windows::Machine& machine) {
  return read_bios_key_value(machine, kMotherboardTarget, "BaseBoardManufacturer",
                             "Failed to read motherboard manufacturer from registry");
}

std::string read_motherboard_product(windows::Machine& machine) {
  return read_bios_key_value(machine, kMotherboardTarget, "BaseBoardProduct",
                             "Failed to read motherboard product from registry");
}

std::string read_motherboard_summary(windows::Machine& machine) {
  const std::string manufacturer = read_motherboard_manufacturer(machine);
  const std::string product = read_motherboard_product(machine);
  // One missing half spoils the whole: "Unknown" and "X570" give "Unknown", not "Unknown X570".
  // This is an ordinary return value, so read_motherboard_text marks it as kept, unlike the text
  // of a job that failed.
  if (manufacturer == kUnknown || product == kUnknown) return std::string(kUnknown);
  return fmt::format("{} {}", manufacturer, product);
}

asio::awaitable<ReadOutcome<std::string>> read_motherboard_text(
    const MotherboardSummaryRead& summary) {
  // The job captures a plain pointer, not the std::function itself, so the caller's object must
  // live until the co_await ends. fetch_motherboard_info_text ensures this by holding it in its
  // own coroutine frame.
  const MotherboardSummaryRead* job = &summary;
  auto text = co_await runtime::run_blocking([job] { return (*job)(); });
  if (!text) {
    PELMOR_LOG_INFO(kMotherboardTarget, "Failed to retrieve motherboard information",
                    log::field("error", text.error().message));
    const std::string fallback(kUnknown);
    PELMOR_LOG_DEBUG(kMotherboardTarget, "Completed motherboard info retrieval",
                     log::field("result", fallback));
    co_return answered_not_kept(
        fallback, "Failed to retrieve motherboard information: " + text.error().message);
  }
  PELMOR_LOG_DEBUG(kMotherboardTarget, "Completed motherboard info retrieval",
                   log::field("result", *text));
  co_return kept(std::move(*text));
}

asio::awaitable<ReadOutcome<std::string>> fetch_motherboard_info_text(windows::Machine& machine) {
  const MotherboardSummaryRead summary = [&machine] { return read_motherboard_summary(machine); };
  co_return co_await read_motherboard_text(summary);
}

}  // namespace pelmor::system
