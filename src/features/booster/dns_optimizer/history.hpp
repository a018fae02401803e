#pragma once

#include <asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/history/booster.hpp"
#include "core/json/value.hpp"

// The booster history entries of the DNS optimizer.
namespace pelmor::booster::dns {

struct NewDnsHistoryEntry {
  std::string item_name;
  std::string description;
  std::optional<json::Value> details;
  std::optional<json::Value> previous_state;
  std::optional<json::Value> new_state;
  history::ActionStatus status = history::ActionStatus::kSuccess;
};

// "First, Second, Third, and N more" beyond three names.
std::string latency_names_text(const std::vector<std::string>& names);

NewDnsHistoryEntry latency_test_history(std::uint64_t test_time_ms,
                                        const std::map<std::string, double>& results,
                                        std::uint64_t tested, std::uint64_t succeeded,
                                        std::uint64_t failed, const std::vector<std::string>& names,
                                        bool test_encrypted, bool is_windows_11);

json::Value strings_to_json_array(const std::vector<std::string>& texts);

// `previous` is what the adapters said before the change, as the revert sets it again; nothing
// when they could not be read, and the entry then has no previous state (and no revert).
NewDnsHistoryEntry apply_success_history(const std::string& server_id,
                                         const std::string& server_name,
                                         const std::string& provider, const std::string& protocol,
                                         const std::string& primary, const std::string& secondary,
                                         const std::optional<std::vector<std::string>>& previous,
                                         const std::vector<std::string>& current);
NewDnsHistoryEntry apply_failure_history(const std::string& server_id, const std::string& error);
NewDnsHistoryEntry reset_success_history(const std::optional<std::vector<std::string>>& previous,
                                         const std::vector<std::string>& current);
NewDnsHistoryEntry reset_failure_history(const std::string& error);
NewDnsHistoryEntry current_dns_failure_history(const std::string& error,
                                               std::uint64_t scan_time_ms);
NewDnsHistoryEntry current_latency_history(bool success, double latency_ms,
                                           std::uint64_t test_time_ms);

asio::awaitable<base::Result<void, core::AppError>> record_dns_history(commands::AppHandle app,
                                                                       NewDnsHistoryEntry entry);

}  // namespace pelmor::booster::dns
