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

asio::awaitable<base::Result<void, core::AppError>> record_dns_history(commands::AppHandle app,
                                                                       NewDnsHistoryEntry entry);

}  // namespace pelmor::booster::dns
