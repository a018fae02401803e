/*
 * Tells whether a machine's Windows build is at least 22000 by reading its version text through
 * run_blocking and parsing it with parse_windows_build.
 */
#include "features/booster/dns_optimizer/platform.hpp"

#include <functional>

#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/system/os_version.hpp"
#include "features/booster/dns_optimizer/query.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster::dns {
namespace {

constexpr std::string_view kPlatformTarget = "pelmor::features::booster::dns_optimizer::platform";

}  // namespace

// Whether the managed machine runs build 22000 or later; false (with a warning) when the
// version can't be read.
asio::awaitable<bool> detect_windows_11(std::shared_ptr<windows::Machine> machine) {
  if (!machine) co_return false;
  // The job refers to the machine pointer in this coroutine's frame, and std::ref hands over the
  // job itself by reference, so both must stay in place until the await ends.
  const auto job = [&machine]() { return core::read_os_version(*machine); };
  auto outcome = co_await runtime::run_blocking(std::ref(job));
  if (!outcome) {
    PELMOR_LOG_WARN(kPlatformTarget,
                    "Failed to detect Windows build for DNS optimizer: System Info Error: Failed "
                    "to join OS info task: {}",
                    outcome.error().message);
    co_return false;
  }
  // The outer result says whether the job ran, this inner one whether the version could be read.
  if (!*outcome) {
    PELMOR_LOG_WARN(kPlatformTarget, "Failed to detect Windows build for DNS optimizer: {}",
                    outcome->error().display());
    co_return false;
  }
  // A version text without a usable build number gives false and logs nothing.
  const auto build = parse_windows_build((*outcome)->version);
  co_return build&&* build >= 22000;
}

}  // namespace pelmor::booster::dns
