#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmor::cleaner {

// Words that name the kind of data a rule removes rather than the application it belongs to;
// compared without ASCII case.
inline constexpr std::string_view GENERIC_ITEM_WORDS[] = {
    "cache",    "caches", "temp",    "temporary", "files",   "logs",     "cookies",    "data",
    "autofill", "backup", "backups", "history",   "session", "sessions", "preferences"};

// The name of a scan result's item for an entry: the entry's name without its application (the
// subcategory at its start, or else its first word), unless what is left is only a generic word;
// trailing " *" markers and surrounding white space are dropped first.
std::string extract_item_name(std::string_view name,
                              const std::optional<std::string>& subcategory_name);

}  // namespace pelmor::cleaner
