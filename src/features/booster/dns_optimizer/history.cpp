#include "features/booster/dns_optimizer/history.hpp"

#include <fmt/format.h>

#include <cmath>

#include "context/booster_history.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster::dns {
namespace {

json::Value finite_or_null(double value) {
  return std::isfinite(value) ? json::Value(value) : json::Value(nullptr);
}

}  // namespace

std::string latency_names_text(const std::vector<std::string>& names) {
  std::string joined;
  const std::size_t shown = names.size() > 3 ? 3 : names.size();
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) joined += ", ";
    joined += names[i];
  }
  if (names.size() > 3) return fmt::format("{}, and {} more", joined, names.size() - 3);
  return joined;
}

NewDnsHistoryEntry latency_test_history(std::uint64_t test_time_ms,
                                        const std::map<std::string, double>& results,
                                        std::uint64_t tested, std::uint64_t succeeded,
                                        std::uint64_t failed, const std::vector<std::string>& names,
                                        bool test_encrypted, bool is_windows_11) {
  double sum = 0;
  json::Value result_map = json::Value::object();
  for (const auto& [id, latency] : results) {
    sum += latency;
    result_map[id] = finite_or_null(latency);
  }
  const double average = succeeded == 0 ? 0.0 : sum / static_cast<double>(succeeded);
  const std::string protocol = !test_encrypted ? "Unencrypted"
                               : is_windows_11 ? "Encrypted (DoH)"
                                               : "Encrypted (fallback to plain DNS)";
  NewDnsHistoryEntry entry;
  entry.item_name = fmt::format("{} DNS Server{}", tested, tested >= 2 ? "s" : "");
  entry.description =
      fmt::format("Tested {} DNS server{}: {} - Avg: {:.2f}ms ({})", succeeded,
                  succeeded >= 2 ? "s" : "", latency_names_text(names), average, protocol);
  json::Value details = json::Value::object();
  details["test_count"] = tested;
  details["success_count"] = succeeded;
  details["failed_count"] = failed;
  details["test_encrypted"] = test_encrypted;
  details["test_time_ms"] = test_time_ms;
  details["average_latency"] = finite_or_null(average);
  details["protocol_type"] = protocol;
  details["server_names"] = names;
  details["results"] = std::move(result_map);
  entry.details = std::move(details);
  entry.status = succeeded == 0 ? history::ActionStatus::kFailed : history::ActionStatus::kSuccess;
  return entry;
}

asio::awaitable<base::Result<void, core::AppError>> record_dns_history(commands::AppHandle app,
                                                                       NewDnsHistoryEntry entry) {
  co_return co_await context::record_booster_history_entry(
      std::move(app), std::move(entry.item_name), std::move(entry.description),
      std::move(entry.details), std::move(entry.previous_state), std::move(entry.new_state),
      entry.status, history::BoosterActionType::kDnsOptimization);
}

}  // namespace pelmor::booster::dns
