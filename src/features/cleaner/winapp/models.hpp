#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/json.hpp"

// The cleaning rules in the form the rest of the program works with: what a rule is called, its
// category, how to tell whether its application is installed, what it removes and what it must
// never touch. They cross the bridge both ways: the rule list goes to the front end, and chosen
// entries come back to the scan commands, which read them strictly.
namespace pelmor::cleaner {

enum class ExcludeType { File, Path, Registry };

enum class Category {
  InternetExplorer,
  MicrosoftEdge,
  EdgeChromium,
  Applications,
  Internet,
  Multimedia,
  Utilities,
  Windows,
  Firefox,
  Opera,
  Safari,
  GoogleChrome,
  Thunderbird,
  WindowsStore,
  CCleanerBrowser,
  Vivaldi,
  Brave,
  OperaGX,
  Spotify,
  AvastSecureBrowser,
  AVGSecureBrowser,
  ArcBrowser,
  NortonPrivateBrowser,
  AviraSecureBrowser,
  ITunes,
  WhatsApp,
  OtherBrowser,
  Games,
};

enum class HighLevelCategory { Applications, Browsers, System, Games };

// A category's name: its variant name, the same text as its JSON string.
std::string_view category_name(Category category);
std::string_view category_name(HighLevelCategory category);
std::string_view exclude_type_name(ExcludeType type);

json::StringEnum<ExcludeType> json_enum(std::type_identity<ExcludeType>);
json::StringEnum<Category> json_enum(std::type_identity<Category>);
json::StringEnum<HighLevelCategory> json_enum(std::type_identity<HighLevelCategory>);

struct DetectionRules {
  std::optional<std::string> registry;
  std::vector<std::string> registry_keys;
  std::vector<std::string> files;

  friend bool operator==(const DetectionRules&, const DetectionRules&) = default;

  static auto json_record() {
    using R = DetectionRules;
    return json::record("DetectionRules",
                        json::nullable("registry", &R::registry)
                            .doc(" Optional registry key to check for detection."),
                        json::defaulted("registry_keys", &R::registry_keys)
                            .doc(" Optional set of registry keys to check for detection."),
                        json::defaulted("files", &R::files)
                            .doc(" List of file paths to check for detection."))
        .doc(" Defines the rules for detecting if a cleanup entry is applicable.");
  }
};

struct FileKeyInfo {
  std::string base_path;
  std::vector<std::string> file_patterns;
  bool recurse = false;
  bool remove_self = false;

  friend bool operator==(const FileKeyInfo&, const FileKeyInfo&) = default;

  static auto json_record() {
    using R = FileKeyInfo;
    return json::record(
               "FileKeyInfo",
               json::required("base_path", &R::base_path).doc(" The base path for the file key."),
               json::required("file_patterns", &R::file_patterns)
                   .doc(" Patterns to match files within the base path."),
               json::required("recurse", &R::recurse)
                   .doc(" Whether to recurse into subdirectories."),
               json::required("remove_self", &R::remove_self)
                   .doc(" Parsed REMOVESELF flag state, currently kept false to preserve emptied "
                        "folders."))
        .doc(" Information about a specific file key entry for cleanup.");
  }
};

struct ExcludeKeyInfo {
  ExcludeType exclude_type = ExcludeType::File;
  std::string base_path;
  std::optional<std::string> pattern;

  friend bool operator==(const ExcludeKeyInfo&, const ExcludeKeyInfo&) = default;

  static auto json_record() {
    using R = ExcludeKeyInfo;
    return json::record(
               "ExcludeKeyInfo",
               json::required("exclude_type", &R::exclude_type)
                   .doc(" The type of exclusion (FILE, PATH, or REG)"),
               json::required("base_path", &R::base_path)
                   .doc(" The base path for file/path exclusions, or registry path for REG "
                        "exclusions"),
               json::nullable("pattern", &R::pattern)
                   .doc(" File pattern for FILE and PATH exclusions (supports wildcards for PATH "
                        "type)"))
        .doc(
            " Information about an exclude key entry.\n ExcludeKey entries prevent specified "
            "files, paths, or registry keys from being cleaned.");
  }
};

struct CleanupEntry {
  std::string name;
  Category category = Category::Applications;
  HighLevelCategory high_level_category = HighLevelCategory::Applications;
  std::optional<std::string> subcategory_name;
  DetectionRules detection;
  std::vector<FileKeyInfo> file_keys;
  std::vector<std::string> reg_keys;
  std::vector<ExcludeKeyInfo> exclude_keys;
  bool requires_advanced_opt_in = false;
  bool has_warning = false;
  std::optional<std::string> warning_message;

  friend bool operator==(const CleanupEntry&, const CleanupEntry&) = default;

  static auto json_record() {
    using R = CleanupEntry;
    return json::record(
               "CleanupEntry",
               json::required("name", &R::name).doc(" The name of the cleanup entry."),
               json::required("category", &R::category).doc(" The specific category of the entry."),
               json::required("high_level_category", &R::high_level_category)
                   .doc(" The high-level category of the entry."),
               json::nullable("subcategory_name", &R::subcategory_name)
                   .doc(" The subcategory name extracted from Section field (e.g., \"Brave\" from "
                        "\"Brave Web Browser\")."),
               json::required("detection", &R::detection)
                   .doc(" Rules for detecting the presence of the entry."),
               json::required("file_keys", &R::file_keys)
                   .doc(" Information about file keys to be cleaned."),
               json::required("reg_keys", &R::reg_keys)
                   .doc(" List of registry keys to be cleaned."),
               json::required("exclude_keys", &R::exclude_keys)
                   .doc(" List of exclusions that prevent specified files/paths/registry keys from "
                        "being cleaned."),
               json::defaulted("requires_advanced_opt_in", &R::requires_advanced_opt_in)
                   .doc(" Whether this entry should be left unselected until the user explicitly "
                        "opts in."),
               json::defaulted("has_warning", &R::has_warning)
                   .doc(" Whether this entry is marked with an upstream warning (Warning= in "
                        "winapp2.ini)."),
               json::defaulted("warning_message", &R::warning_message)
                   .doc(" Optional warning text from winapp2.ini Warning= directive."))
        .doc(
            " Represents a single entry for cleanup, including detection rules and files/registry "
            "keys to remove.");
  }
};

// The diagnostic text of each record, for log spans: the type's name, then every field's name and
// value in declaration order, enumeration values by their variant names.
std::ostream& operator<<(std::ostream& out, ExcludeType value);
std::ostream& operator<<(std::ostream& out, Category value);
std::ostream& operator<<(std::ostream& out, HighLevelCategory value);
std::ostream& operator<<(std::ostream& out, const DetectionRules& value);
std::ostream& operator<<(std::ostream& out, const FileKeyInfo& value);
std::ostream& operator<<(std::ostream& out, const ExcludeKeyInfo& value);
std::ostream& operator<<(std::ostream& out, const CleanupEntry& value);
std::string debug_text(const CleanupEntry& entry);
std::string debug_text(const std::vector<CleanupEntry>& entries);

}  // namespace pelmor::cleaner
