#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/cleaner/winapp/models.hpp"

namespace pelmor::cleaner {

// Words that name the kind of data a rule removes rather than the application it belongs to;
// compared without ASCII case.
inline constexpr std::string_view GENERIC_ITEM_WORDS[] = {
    "cache",    "caches", "temp",    "temporary", "files",   "logs",     "cookies",    "data",
    "autofill", "backup", "backups", "history",   "session", "sessions", "preferences"};

// Second words that keep a two-word application name together ("Google Chrome Caches" belongs
// to "Google Chrome"); compared exactly.
inline constexpr std::string_view SUBCATEGORY_SECOND_WORDS[] = {"Web",    "Tray",   "Video",
                                                                "Chrome", "Secure", "Internet"};

// Browser entries whose names hold one of these (ASCII case ignored) are safe enough to be
// selected without the user's opt-in.
inline constexpr std::string_view OPT_IN_EXEMPT_WORDS[] = {"cache", "telemetry", "crash",
                                                           "stability"};

// --- the rule text ----------------------------------------------------------------------------

// The entries of the built-in rule text, in text order.
std::vector<CleanupEntry> parse_winapp2_content();
// The entries of any text in the same format. Sections end only at the next line starting with
// "[" (or the end): empty lines and ";" comments inside a section are skipped, not ends.
std::vector<CleanupEntry> parse_winapp2_content(std::string_view text);

// One section, its header line first, every line ending in a line feed. Nothing when the text is
// empty or the section ends without a category and without a Section text.
std::optional<CleanupEntry> parse_winapp2_entry(std::string_view content);

// Whether `key` is `name` or `name` followed by ASCII digits only ("FileKey", "FileKey012").
bool matches_numbered_key(std::string_view key, std::string_view name);

// --- categories and names ---------------------------------------------------------------------

// The category of a LangSecRef code ("3029" is GoogleChrome); nothing for any other text.
std::optional<Category> lang_sec_ref_category(std::string_view value);
// The category a Section value names ("Games" exactly, or a browser by substring); nothing when
// it names none.
std::optional<Category> section_category(std::string_view value);
// The category of a section that ended without one but has a Section text.
Category fallback_section_category(std::string_view section);
HighLevelCategory high_level_category_of(Category category);

// The application an entry belongs to: the Section text (without leading dots), else the
// entry name's application words.
std::optional<std::string> extract_subcategory_name(std::string_view name,
                                                    const std::optional<std::string>& section);

// Browser entries other than caches, telemetry, crash and stability data wait for the user.
bool needs_advanced_opt_in(std::string_view name, HighLevelCategory group);

// The name of a scan result's item for an entry: the entry's name without its application (the
// subcategory at its start, or else its first word), unless what is left is only a generic word;
// trailing " *" markers and surrounding white space are dropped first.
std::string extract_item_name(std::string_view name,
                              const std::optional<std::string>& subcategory_name);

}  // namespace pelmor::cleaner
