/*
 * Describes each record through a static json_record that ties JSON keys to member pointers, and
 * the enumeration through a json_enum overload. The command layer reads names and fields from
 * there, so the record names have to equal the catalogue's.
 */
#pragma once

// Small stand-ins for the records of a few catalogue commands, named as the catalogue names
// them, so the dispatcher can be driven through real rows without the features behind them.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/enumeration.hpp"
#include "core/json/record.hpp"

namespace pelmor::commands::testing {

struct AppError {
  std::string message;
  static auto json_record() {
    return json::record("AppError", json::required("message", &AppError::message));
  }
};

struct DomainError {
  std::string domain;
  std::string message;
  static auto json_record() {
    return json::record("DomainError", json::required("domain", &DomainError::domain),
                        json::required("message", &DomainError::message));
  }
};

// The JSON key and the C++ member are spelled differently; only this pairing connects them.
struct AuthLoginResult {
  bool requires_two_factor = false;
  static auto json_record() {
    return json::record("AuthLoginResult",
                        json::required("requiresTwoFactor", &AuthLoginResult::requires_two_factor));
  }
};

struct ApplyDnsResult {
  std::string server_id;
  static auto json_record() {
    return json::record("ApplyDnsResult", json::required("serverId", &ApplyDnsResult::server_id));
  }
};

enum class OperationJournalFeature { kBooster, kCleaner };
// The type_identity parameter carries no data. It lets argument-dependent lookup find this
// overload in the enumeration's own namespace.
inline auto json_enum(std::type_identity<OperationJournalFeature>) {
  using enum OperationJournalFeature;
  return json::string_enum<OperationJournalFeature>("OperationJournalFeature",
                                                    {{kBooster, "booster"}, {kCleaner, "cleaner"}});
}

struct OperationJournalEntry {
  std::string summary;
  static auto json_record() {
    return json::record("OperationJournalEntry",
                        json::required("summary", &OperationJournalEntry::summary));
  }
};

// The record name is `Page` whatever T is. json_generics supplies the parameter name `T`, which
// the collected catalogue reports as Page's generics.
template <class T>
struct Page {
  std::vector<T> entries;
  std::uint32_t page = 0;
  using json_generics = json::GenericParameters<"T">;
  static auto json_record() {
    return json::record("Page", json::required("entries", &Page::entries),
                        json::required("page", &Page::page));
  }
};

// A managed state object.
struct DnsOptimizerState {
  std::string preferred = "cloudflare";
};

}  // namespace pelmor::commands::testing
