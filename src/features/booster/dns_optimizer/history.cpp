#include "features/booster/dns_optimizer/history.hpp"

#include <cmath>

#include "context/booster_history.hpp"
#include "core/log/format.hpp"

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

json::Value strings_to_json_array(const std::vector<std::string>& texts) {
  json::Value array = json::Value::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

NewDnsHistoryEntry apply_success_history(const std::string& server_id,
                                         const std::string& server_name,
                                         const std::string& provider, const std::string& protocol,
                                         const std::string& primary, const std::string& secondary,
                                         const std::optional<std::vector<std::string>>& previous,
                                         const std::vector<std::string>& current) {
  const bool encrypted = protocol == "DNS-over-HTTPS (DoH)";
  NewDnsHistoryEntry entry;
  entry.item_name = "DNS Settings";
  entry.description =
      fmt::format("Applied {} DNS ({}) - {}, {}", server_name, protocol, primary, secondary);
  json::Value details = json::Value::object();
  details["server_id"] = server_id;
  details["server_name"] = server_name;
  details["provider"] = provider;
  details["protocol"] = protocol;
  details["encrypted"] = encrypted;
  details["primary"] = primary;
  details["secondary"] = secondary;
  entry.details = std::move(details);
  if (previous) {
    json::Value before = json::Value::object();
    before["previous_dns"] = strings_to_json_array(*previous);
    entry.previous_state = std::move(before);
  }
  json::Value after = json::Value::object();
  after["current_dns"] = strings_to_json_array(current);
  after["primary"] = primary;
  after["secondary"] = secondary;
  after["protocol"] = protocol;
  after["encrypted"] = encrypted;
  entry.new_state = std::move(after);
  return entry;
}

NewDnsHistoryEntry apply_failure_history(const std::string& server_id, const std::string& error) {
  NewDnsHistoryEntry entry;
  entry.item_name = "DNS Settings";
  entry.description = "Failed to apply DNS settings: " + error;
  json::Value details = json::Value::object();
  details["error"] = error;
  details["server_id"] = server_id;
  entry.details = std::move(details);
  entry.status = history::ActionStatus::kFailed;
  return entry;
}

NewDnsHistoryEntry reset_success_history(const std::optional<std::vector<std::string>>& previous,
                                         const std::vector<std::string>& current) {
  NewDnsHistoryEntry entry;
  entry.item_name = "DNS Settings";
  entry.description = "Reset DNS settings to automatic (DHCP)";
  json::Value details = json::Value::object();
  details["reset_to"] = "DHCP/Automatic";
  entry.details = std::move(details);
  if (previous) {
    json::Value before = json::Value::object();
    before["previous_dns"] = strings_to_json_array(*previous);
    entry.previous_state = std::move(before);
  }
  json::Value after = json::Value::object();
  after["current_dns"] = strings_to_json_array(current);
  entry.new_state = std::move(after);
  return entry;
}

NewDnsHistoryEntry reset_failure_history(const std::string& error) {
  NewDnsHistoryEntry entry;
  entry.item_name = "DNS Settings";
  entry.description = "Failed to reset DNS settings to automatic (DHCP)";
  json::Value details = json::Value::object();
  details["error"] = error;
  entry.details = std::move(details);
  entry.status = history::ActionStatus::kFailed;
  return entry;
}

NewDnsHistoryEntry current_dns_failure_history(const std::string& error,
                                               std::uint64_t scan_time_ms) {
  NewDnsHistoryEntry entry;
  entry.item_name = "Current DNS";
  entry.description = "Failed to retrieve current DNS configuration";
  json::Value details = json::Value::object();
  details["error"] = error;
  details["scan_time_ms"] = scan_time_ms;
  entry.details = std::move(details);
  entry.status = history::ActionStatus::kFailed;
  return entry;
}

NewDnsHistoryEntry current_latency_history(bool success, double latency_ms,
                                           std::uint64_t test_time_ms) {
  NewDnsHistoryEntry entry;
  entry.item_name = "DNS Latency Test";
  entry.description = success ? fmt::format("Tested current DNS latency: {:.2f}ms", latency_ms)
                              : std::string("Failed to test current DNS latency");
  json::Value details = json::Value::object();
  details["latency_ms"] =
      success && std::isfinite(latency_ms) ? json::Value(latency_ms) : json::Value(nullptr);
  details["test_time_ms"] = test_time_ms;
  details["test_type"] = "current_dns";
  entry.details = std::move(details);
  entry.status = success ? history::ActionStatus::kSuccess : history::ActionStatus::kFailed;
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
