#include "features/cleaner/winapp/models.hpp"

#include <array>
#include <sstream>
#include <utility>

namespace pelmor::cleaner {
namespace {

constexpr std::array<std::pair<Category, std::string_view>, 28> kCategoryNames{{
    {Category::InternetExplorer, "InternetExplorer"},
    {Category::MicrosoftEdge, "MicrosoftEdge"},
    {Category::EdgeChromium, "EdgeChromium"},
    {Category::Applications, "Applications"},
    {Category::Internet, "Internet"},
    {Category::Multimedia, "Multimedia"},
    {Category::Utilities, "Utilities"},
    {Category::Windows, "Windows"},
    {Category::Firefox, "Firefox"},
    {Category::Opera, "Opera"},
    {Category::Safari, "Safari"},
    {Category::GoogleChrome, "GoogleChrome"},
    {Category::Thunderbird, "Thunderbird"},
    {Category::WindowsStore, "WindowsStore"},
    {Category::CCleanerBrowser, "CCleanerBrowser"},
    {Category::Vivaldi, "Vivaldi"},
    {Category::Brave, "Brave"},
    {Category::OperaGX, "OperaGX"},
    {Category::Spotify, "Spotify"},
    {Category::AvastSecureBrowser, "AvastSecureBrowser"},
    {Category::AVGSecureBrowser, "AVGSecureBrowser"},
    {Category::ArcBrowser, "ArcBrowser"},
    {Category::NortonPrivateBrowser, "NortonPrivateBrowser"},
    {Category::AviraSecureBrowser, "AviraSecureBrowser"},
    {Category::ITunes, "ITunes"},
    {Category::WhatsApp, "WhatsApp"},
    {Category::OtherBrowser, "OtherBrowser"},
    {Category::Games, "Games"},
}};

constexpr std::array<std::pair<HighLevelCategory, std::string_view>, 4> kHighLevelNames{{
    {HighLevelCategory::Applications, "Applications"},
    {HighLevelCategory::Browsers, "Browsers"},
    {HighLevelCategory::System, "System"},
    {HighLevelCategory::Games, "Games"},
}};

template <class E, std::size_t N>
std::string_view name_in(const std::array<std::pair<E, std::string_view>, N>& names, E value) {
  for (const auto& [variant, name] : names) {
    if (variant == value) return name;
  }
  return {};
}

// A text as the diagnostic form shows it: in double quotes, with quotes and backslashes escaped.
void quoted(std::ostream& out, std::string_view text) {
  out << '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out << '\\';
    out << c;
  }
  out << '"';
}

void optional_text(std::ostream& out, const std::optional<std::string>& text) {
  if (text) {
    quoted(out, *text);
  } else {
    out << "null";
  }
}

template <class T, class Show>
void list(std::ostream& out, const std::vector<T>& items, Show show) {
  out << '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out << ", ";
    show(items[i]);
  }
  out << ']';
}

void texts(std::ostream& out, const std::vector<std::string>& items) {
  list(out, items, [&](const std::string& text) { quoted(out, text); });
}

}  // namespace

std::string_view category_name(Category category) { return name_in(kCategoryNames, category); }

std::string_view category_name(HighLevelCategory category) {
  return name_in(kHighLevelNames, category);
}

std::string_view exclude_type_name(ExcludeType type) {
  switch (type) {
    case ExcludeType::File:
      return "File";
    case ExcludeType::Path:
      return "Path";
    case ExcludeType::Registry:
      return "Registry";
  }
  return {};
}

json::StringEnum<ExcludeType> json_enum(std::type_identity<ExcludeType>) {
  return json::string_enum<ExcludeType>(
             "ExcludeType",
             {{ExcludeType::File, "File", " Exclude a specific file"},
              {ExcludeType::Path, "Path", " Exclude files matching a pattern (supports wildcards)"},
              {ExcludeType::Registry, "Registry", " Exclude a registry key"}})
      .doc(" Type of exclusion for ExcludeKey entries.");
}

json::StringEnum<Category> json_enum(std::type_identity<Category>) {
  json::StringEnum<Category> described = json::string_enum<Category>("Category", {});
  for (const auto& [variant, name] : kCategoryNames) {
    described.values.push_back({variant, name});
    described.wire_names.push_back(name);
  }
  return described.doc(" Represents the specific category of a cleanup entry.");
}

json::StringEnum<HighLevelCategory> json_enum(std::type_identity<HighLevelCategory>) {
  json::StringEnum<HighLevelCategory> described =
      json::string_enum<HighLevelCategory>("HighLevelCategory", {});
  for (const auto& [variant, name] : kHighLevelNames) {
    described.values.push_back({variant, name});
    described.wire_names.push_back(name);
  }
  return described.doc(" Represents a higher-level category grouping for cleanup entries.");
}

std::ostream& operator<<(std::ostream& out, ExcludeType value) {
  return out << exclude_type_name(value);
}
std::ostream& operator<<(std::ostream& out, Category value) { return out << category_name(value); }
std::ostream& operator<<(std::ostream& out, HighLevelCategory value) {
  return out << category_name(value);
}

std::ostream& operator<<(std::ostream& out, const DetectionRules& value) {
  out << "DetectionRules { registry: ";
  optional_text(out, value.registry);
  out << ", registry_keys: ";
  texts(out, value.registry_keys);
  out << ", files: ";
  texts(out, value.files);
  return out << " }";
}

std::ostream& operator<<(std::ostream& out, const FileKeyInfo& value) {
  out << "FileKeyInfo { base_path: ";
  quoted(out, value.base_path);
  out << ", file_patterns: ";
  texts(out, value.file_patterns);
  out << ", recurse: " << (value.recurse ? "true" : "false")
      << ", remove_self: " << (value.remove_self ? "true" : "false");
  return out << " }";
}

std::ostream& operator<<(std::ostream& out, const ExcludeKeyInfo& value) {
  out << "ExcludeKeyInfo { exclude_type: " << value.exclude_type << ", base_path: ";
  quoted(out, value.base_path);
  out << ", pattern: ";
  optional_text(out, value.pattern);
  return out << " }";
}

std::ostream& operator<<(std::ostream& out, const CleanupEntry& value) {
  out << "CleanupEntry { name: ";
  quoted(out, value.name);
  out << ", category: " << value.category << ", high_level_category: " << value.high_level_category
      << ", subcategory_name: ";
  optional_text(out, value.subcategory_name);
  out << ", detection: " << value.detection << ", file_keys: ";
  list(out, value.file_keys, [&](const FileKeyInfo& key) { out << key; });
  out << ", reg_keys: ";
  texts(out, value.reg_keys);
  out << ", exclude_keys: ";
  list(out, value.exclude_keys, [&](const ExcludeKeyInfo& key) { out << key; });
  out << ", requires_advanced_opt_in: " << (value.requires_advanced_opt_in ? "true" : "false")
      << ", has_warning: " << (value.has_warning ? "true" : "false") << ", warning_message: ";
  optional_text(out, value.warning_message);
  return out << " }";
}

std::string debug_text(const CleanupEntry& entry) {
  std::ostringstream out;
  out << entry;
  return out.str();
}

std::string debug_text(const std::vector<CleanupEntry>& entries) {
  std::ostringstream out;
  list(out, entries, [&](const CleanupEntry& entry) { out << entry; });
  return out.str();
}

}  // namespace pelmor::cleaner
