#include "features/cleaner/winapp/parser.hpp"

#include <array>
#include <chrono>
#include <span>

#include "core/base/clock.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "features/cleaner/winapp/file_key.hpp"
#include "features/cleaner/winapp/rule_text.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kParserTarget = "pelmor::features::cleaner::winapp::parser";

using base::equals_ignoring_ascii_case;

// A text with its ASCII letters in lower case, kept on the stack when it is short (the names and
// Section texts of the rules are), so that asking it for words costs no allocation.
class LoweredText {
 public:
  explicit LoweredText(std::string_view text) {
    char* out = text.size() <= kInline ? inline_.data() : (heap_.resize(text.size()), heap_.data());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    text_ = std::string_view(out, text.size());
  }
  LoweredText(const LoweredText&) = delete;
  LoweredText& operator=(const LoweredText&) = delete;

  bool contains(std::string_view lower) const {
    return text_.find(lower) != std::string_view::npos;
  }

 private:
  static constexpr std::size_t kInline = 160;
  std::array<char, kInline> inline_;
  std::string heap_;
  std::string_view text_;
};

// White space off both ends; most lines have none, which two byte tests show.
std::string_view trimmed(std::string_view text) {
  const auto plain = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x80;
  };
  if (!text.empty() && plain(text.front()) && plain(text.back())) return text;
  return base::trim_white_space(text);
}

bool is_generic_item_word(std::string_view word) {
  for (std::string_view generic : GENERIC_ITEM_WORDS) {
    if (equals_ignoring_ascii_case(word, generic)) return true;
  }
  return false;
}

// The name without every trailing " *", then without white space at both ends.
std::string_view name_base(std::string_view name) {
  while (name.ends_with(" *")) name.remove_suffix(2);
  return base::trim_white_space(name);
}

// Walks a text line by line: a line ends at a line feed, which (with a carriage return just
// before it) is not part of it; the text after the last line feed is a last line when not empty.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (line.ends_with('\r')) line.remove_suffix(1);
    pos_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// What one section has said so far. Its texts are views into the text being parsed, which
// outlives the section; only what goes into the entry is copied out.
struct Section {
  std::string_view name;
  std::optional<Category> category;
  std::optional<std::string_view> section;
  std::vector<std::string> detect_keys;
  std::vector<std::string> detect_files;
  std::vector<FileKeyInfo> file_keys;
  std::vector<std::string> reg_keys;
  std::vector<ExcludeKeyInfo> exclude_keys;
  std::optional<std::string_view> warning_message;
};

// The keys a section line may carry, told apart once per line.
enum class LineKey : std::uint8_t {
  kLangSecRef,
  kSection,
  kDetect,
  kDetectFile,
  kFileKey,
  kRegKey,
  kExcludeKey,
  kWarning,
  kOther
};

// Every key named here starts with its own letter, so the first letter picks the one to test.
LineKey line_key_of(std::string_view key) {
  if (key.empty()) return LineKey::kOther;
  switch (key.front()) {
    case 'L':
      return key == "LangSecRef" ? LineKey::kLangSecRef : LineKey::kOther;
    case 'S':
      return key == "Section" ? LineKey::kSection : LineKey::kOther;
    case 'D':
      if (matches_numbered_key(key, "Detect")) return LineKey::kDetect;
      return matches_numbered_key(key, "DetectFile") ? LineKey::kDetectFile : LineKey::kOther;
    case 'F':
      return matches_numbered_key(key, "FileKey") ? LineKey::kFileKey : LineKey::kOther;
    case 'R':
      return matches_numbered_key(key, "RegKey") ? LineKey::kRegKey : LineKey::kOther;
    case 'E':
      return matches_numbered_key(key, "ExcludeKey") ? LineKey::kExcludeKey : LineKey::kOther;
    case 'W':
      return key == "Warning" ? LineKey::kWarning : LineKey::kOther;
    default:
      return LineKey::kOther;
  }
}

// One "key=value" line of a section, both sides trimmed.
struct KeyLine {
  LineKey kind = LineKey::kOther;
  std::string_view value;
};

void read_key_line(Section& s, LineKey kind, std::string_view value) {
  if (kind == LineKey::kLangSecRef) {
    s.category = lang_sec_ref_category(value);
    PELMOR_LOG_TRACE(kParserTarget, "Processing LangSecRef", log::field("lang_sec_ref", value),
                     log::field("found_category", s.category.has_value()));
  } else if (kind == LineKey::kSection) {
    s.section = value;
    if (auto category = section_category(value)) s.category = category;
    PELMOR_LOG_TRACE(kParserTarget, "Processing Section field", log::field("section", value));
  } else if (kind == LineKey::kDetect) {
    if (value.empty()) return;
    s.detect_keys.emplace_back(value);
    PELMOR_LOG_TRACE(kParserTarget, "Added Detect registry key",
                     log::field("detect_registry", value));
  } else if (kind == LineKey::kDetectFile) {
    if (value.empty()) return;
    s.detect_files.push_back(detect_file_path(value));
    PELMOR_LOG_TRACE(kParserTarget, "Added DetectFile",
                     log::field("detect_file", s.detect_files.back()));
  } else if (kind == LineKey::kFileKey) {
    if (value.empty()) return;
    if (auto file_key = parse_file_key(value)) {
      s.file_keys.push_back(std::move(*file_key));
      PELMOR_LOG_TRACE(kParserTarget, "Added FileKey", log::field("filekey", value));
    }
  } else if (kind == LineKey::kRegKey) {
    if (value.empty()) return;
    s.reg_keys.emplace_back(value);
    PELMOR_LOG_TRACE(kParserTarget, "Added RegKey", log::field("regkey", value));
  } else if (kind == LineKey::kExcludeKey) {
    if (value.empty()) return;
    if (auto exclude_key = parse_exclude_key(value)) {
      s.exclude_keys.push_back(std::move(*exclude_key));
      PELMOR_LOG_TRACE(kParserTarget, "Added ExcludeKey", log::field("excludekey", value));
    }
  } else if (kind == LineKey::kWarning) {
    if (value.empty()) return;
    s.warning_message = value;
    PELMOR_LOG_TRACE(kParserTarget, "Detected entry warning metadata",
                     log::field("warning", value));
  }
}

// extract_subcategory_name over a view of the Section text.
std::optional<std::string> subcategory_name_of(std::string_view name,
                                               std::optional<std::string_view> section) {
  if (section) {
    std::string_view text = *section;
    while (text.starts_with('.')) text.remove_prefix(1);
    text = base::trim_white_space(text);
    if (!text.empty() && text != "Games") {
      PELMOR_LOG_TRACE(kParserTarget, "Extracted subcategory from Section field",
                       log::field("section", *section), log::field("extracted", text));
      return std::string(text);
    }
  }
  const std::string_view base = name_base(name);
  const std::size_t space = base.find(' ');
  if (space == std::string_view::npos) {
    PELMOR_LOG_TRACE(kParserTarget, "No subcategory name extracted",
                     log::field("entry_name", name));
    return std::nullopt;
  }
  const std::string_view first_word = base.substr(0, space);
  const std::string_view rest = base.substr(space + 1);
  const std::size_t second_space = rest.find(' ');
  if (second_space != std::string_view::npos && second_space != 0) {
    const std::string_view second_word = rest.substr(0, second_space);
    for (std::string_view word : SUBCATEGORY_SECOND_WORDS) {
      if (second_word != word) continue;
      const std::string_view two_words = base.substr(0, space + 1 + second_space);
      PELMOR_LOG_TRACE(kParserTarget, "Extracted two-word subcategory from entry name",
                       log::field("entry_name", name), log::field("extracted", two_words));
      return std::string(two_words);
    }
  }
  if (is_generic_item_word(first_word)) {
    PELMOR_LOG_TRACE(kParserTarget, "No subcategory name extracted",
                     log::field("entry_name", name));
    return std::nullopt;
  }
  PELMOR_LOG_TRACE(kParserTarget, "Extracted single-word subcategory from entry name",
                   log::field("entry_name", name), log::field("extracted", first_word));
  return std::string(first_word);
}

std::optional<CleanupEntry> build_entry(Section&& s) {
  if (!s.category) {
    if (!s.section) {
      PELMOR_LOG_WARN(kParserTarget, "Failed to determine category for cleanup entry",
                      log::field("name", s.name));
      return std::nullopt;
    }
    s.category = fallback_section_category(*s.section);
  }
  CleanupEntry entry;
  entry.category = *s.category;
  entry.high_level_category = high_level_category_of(entry.category);
  entry.subcategory_name = subcategory_name_of(s.name, s.section);
  entry.requires_advanced_opt_in = needs_advanced_opt_in(s.name, entry.high_level_category);
  if (!s.detect_keys.empty()) entry.detection.registry = s.detect_keys.front();
  entry.detection.registry_keys = std::move(s.detect_keys);
  entry.detection.files = std::move(s.detect_files);
  entry.file_keys = std::move(s.file_keys);
  entry.reg_keys = std::move(s.reg_keys);
  entry.exclude_keys = std::move(s.exclude_keys);
  entry.has_warning = s.warning_message.has_value();
  if (s.warning_message) entry.warning_message.emplace(*s.warning_message);
  entry.name = std::string(s.name);
  PELMOR_LOG_DEBUG(kParserTarget, "Successfully parsed cleanup entry details",
                   log::field("name", entry.name),
                   log::field("category", category_name(entry.category)),
                   log::field("high_level_category", category_name(entry.high_level_category)),
                   log::field("subcategory_name", entry.subcategory_name.value_or("")),
                   log::field("requires_advanced_opt_in", entry.requires_advanced_opt_in),
                   log::field("has_warning", entry.has_warning),
                   log::field("warning_message", entry.warning_message.value_or("")),
                   log::field("detect_registry_keys_count", entry.detection.registry_keys.size()),
                   log::field("detect_files_count", entry.detection.files.size()),
                   log::field("file_keys_count", entry.file_keys.size()),
                   log::field("reg_keys_count", entry.reg_keys.size()));
  return entry;
}

// Reads one section: its header line first, then its other lines (trimmed, as the section text
// holds them). The key lines are gathered first and read at the end, so that every list of the
// entry is made at its final size; the gathering buffer is kept from section to section.
class SectionReader {
 public:
  void start(std::string_view header) {
    header_ = header;
    lines_.clear();
  }

  void add(std::string_view line) {
    if (line.empty()) return;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    lines_.push_back(
        {line_key_of(trimmed(line.substr(0, equals))), trimmed(line.substr(equals + 1))});
  }

  std::optional<CleanupEntry> finish() const {
    std::string_view header = header_;
    while (header.starts_with('[')) header.remove_prefix(1);
    while (header.ends_with(" *]")) header.remove_suffix(3);
    Section section;
    section.name = header;
    PELMOR_LOG_TRACE(kParserTarget, "Parsing winapp2 entry section",
                     log::field("entry_name", section.name));
    std::array<std::size_t, static_cast<std::size_t>(LineKey::kOther) + 1> counts{};
    for (const KeyLine& line : lines_) {
      if (!line.value.empty()) ++counts[static_cast<std::size_t>(line.kind)];
    }
    const auto count = [&counts](LineKey kind) { return counts[static_cast<std::size_t>(kind)]; };
    section.detect_keys.reserve(count(LineKey::kDetect));
    section.detect_files.reserve(count(LineKey::kDetectFile));
    section.file_keys.reserve(count(LineKey::kFileKey));
    section.reg_keys.reserve(count(LineKey::kRegKey));
    section.exclude_keys.reserve(count(LineKey::kExcludeKey));
    for (const KeyLine& line : lines_) read_key_line(section, line.kind, line.value);
    return build_entry(std::move(section));
  }

 private:
  std::string_view header_;
  std::vector<KeyLine> lines_;
};

}  // namespace

// --- the rule text ----------------------------------------------------------------------------

std::vector<CleanupEntry> parse_winapp2_content() {
  return parse_winapp2_content(winapp2_rule_text());
}

std::vector<CleanupEntry> parse_winapp2_content(std::string_view text) {
  PELMOR_LOG_DEBUG(kParserTarget, "Starting parsing of winapp2 file content");
  const base::MonoTime started = base::system_clock().mono_now();
  std::vector<CleanupEntry> entries;
  // Sections run some 370 bytes of text each.
  entries.reserve(text.size() / 256);
  // The lines of a section go to its reader as they are met, as parse_winapp2_entry would read
  // them from the section's text: trimmed, without empty lines and comments. A section starts at
  // each "[" line, and at the first other line of a text that does not start with one.
  SectionReader section;
  bool in_section = false;
  auto finish_section = [&] {
    if (!in_section) return;
    if (auto entry = section.finish()) entries.push_back(std::move(*entry));
    in_section = false;
  };
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    line = trimmed(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      finish_section();
    } else if (line.front() == ';') {
      continue;
    }
    if (in_section) {
      section.add(line);
    } else {
      section.start(line);
      in_section = true;
    }
  }
  finish_section();
  const auto elapsed = base::system_clock().mono_now() - started;
  PELMOR_LOG_DEBUG(
      kParserTarget, "Finished parsing winapp2 file content",
      log::field("duration_ms",
                 std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
      log::field("total_entries_parsed", entries.size()));
  return entries;
}

std::optional<CleanupEntry> parse_winapp2_entry(std::string_view content) {
  Lines lines(content);
  std::string_view header;
  if (!lines.next(header)) {
    PELMOR_LOG_TRACE(kParserTarget, "Empty content provided to parse_winapp2_entry");
    return std::nullopt;
  }
  SectionReader section;
  section.start(header);
  std::string_view line;
  while (lines.next(line)) section.add(trimmed(line));
  return section.finish();
}

bool matches_numbered_key(std::string_view key, std::string_view name) {
  if (!key.starts_with(name)) return false;
  for (char c : key.substr(name.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// --- categories and names ---------------------------------------------------------------------

std::optional<Category> lang_sec_ref_category(std::string_view value) {
  struct Code {
    std::string_view code;
    Category category;
  };
  static constexpr Code kCodes[] = {
      {"3001", Category::InternetExplorer},
      {"3005", Category::MicrosoftEdge},
      {"3006", Category::EdgeChromium},
      {"3021", Category::Applications},
      {"3022", Category::Internet},
      {"3023", Category::Multimedia},
      {"3024", Category::Utilities},
      {"3025", Category::Windows},
      {"3026", Category::Firefox},
      {"3027", Category::Opera},
      {"3028", Category::Safari},
      {"3029", Category::GoogleChrome},
      {"3030", Category::Thunderbird},
      {"3031", Category::WindowsStore},
      {"3032", Category::CCleanerBrowser},
      {"3033", Category::Vivaldi},
      {"3034", Category::Brave},
      {"3035", Category::OperaGX},
      {"3036", Category::Spotify},
      {"3037", Category::AvastSecureBrowser},
      {"3038", Category::AVGSecureBrowser},
      {"3039", Category::ArcBrowser},
      {"3040", Category::ITunes},
      {"3042", Category::WhatsApp},
      {"3043", Category::NortonPrivateBrowser},
      {"3044", Category::AviraSecureBrowser},
  };
  for (const Code& code : kCodes) {
    if (code.code == value) return code.category;
  }
  return std::nullopt;
}

std::optional<Category> section_category(std::string_view value) {
  if (equals_ignoring_ascii_case(value, "games")) {
    PELMOR_LOG_TRACE(kParserTarget, "Found Games section, setting category");
    return Category::Games;
  }
  const LoweredText lowered(value);
  const bool browser = lowered.contains("browser");
  std::optional<Category> found;
  if (lowered.contains("brave")) {
    found = Category::Brave;
  } else if (lowered.contains("arc") && browser) {
    found = Category::ArcBrowser;
  } else if (lowered.contains("vivaldi")) {
    found = Category::Vivaldi;
  } else if (lowered.contains("norton") && browser) {
    found = Category::NortonPrivateBrowser;
  } else if (lowered.contains("avira") && browser) {
    found = Category::AviraSecureBrowser;
  } else if (lowered.contains("opera gx")) {
    found = Category::OperaGX;
  } else if (lowered.contains("opera")) {
    found = Category::Opera;
  } else if (lowered.contains("firefox")) {
    found = Category::Firefox;
  } else if (lowered.contains("chrome")) {
    found = Category::GoogleChrome;
  } else if (lowered.contains("edge chromium")) {
    found = Category::EdgeChromium;
  } else if (lowered.contains("microsoft edge")) {
    found = Category::MicrosoftEdge;
  } else if (lowered.contains("internet explorer")) {
    found = Category::InternetExplorer;
  } else if (lowered.contains("safari")) {
    found = Category::Safari;
  } else if (lowered.contains("ccleaner browser")) {
    found = Category::CCleanerBrowser;
  } else if (lowered.contains("avast") && browser) {
    found = Category::AvastSecureBrowser;
  } else if (lowered.contains("avg") && browser) {
    found = Category::AVGSecureBrowser;
  } else if (browser) {
    found = Category::OtherBrowser;
  }
  if (found) {
    PELMOR_LOG_TRACE(kParserTarget, "Found browser section, setting category",
                     log::field("section", value),
                     log::field("browser_category", category_name(*found)));
  }
  return found;
}

Category fallback_section_category(std::string_view section) {
  const LoweredText lowered(section);
  if (lowered.contains("itunes")) return Category::ITunes;
  if (lowered.contains("whatsapp")) return Category::WhatsApp;
  if (lowered.contains("browser")) return Category::OtherBrowser;
  return Category::Applications;
}

HighLevelCategory high_level_category_of(Category category) {
  switch (category) {
    case Category::InternetExplorer:
    case Category::MicrosoftEdge:
    case Category::EdgeChromium:
    case Category::Firefox:
    case Category::Opera:
    case Category::Safari:
    case Category::GoogleChrome:
    case Category::CCleanerBrowser:
    case Category::Vivaldi:
    case Category::Brave:
    case Category::OperaGX:
    case Category::AvastSecureBrowser:
    case Category::AVGSecureBrowser:
    case Category::ArcBrowser:
    case Category::NortonPrivateBrowser:
    case Category::AviraSecureBrowser:
    case Category::OtherBrowser:
      return HighLevelCategory::Browsers;
    case Category::Windows:
    case Category::WindowsStore:
      return HighLevelCategory::System;
    case Category::Games:
      return HighLevelCategory::Games;
    case Category::Applications:
    case Category::Internet:
    case Category::Multimedia:
    case Category::Utilities:
    case Category::Thunderbird:
    case Category::Spotify:
    case Category::ITunes:
    case Category::WhatsApp:
      return HighLevelCategory::Applications;
  }
  return HighLevelCategory::Applications;
}

std::optional<std::string> extract_subcategory_name(std::string_view name,
                                                    const std::optional<std::string>& section) {
  return subcategory_name_of(name, section ? std::optional<std::string_view>(*section)
                                           : std::nullopt);
}

bool needs_advanced_opt_in(std::string_view name, HighLevelCategory group) {
  if (group != HighLevelCategory::Browsers) return false;
  const LoweredText lowered(name);
  for (std::string_view word : OPT_IN_EXEMPT_WORDS) {
    if (lowered.contains(word)) return false;
  }
  return true;
}

std::string extract_item_name(std::string_view name,
                              const std::optional<std::string>& subcategory_name) {
  const std::string_view base = name_base(name);
  if (subcategory_name && base.starts_with(*subcategory_name)) {
    const std::string_view rest = base::trim_white_space(base.substr(subcategory_name->size()));
    if (!rest.empty()) return std::string(rest);
  }
  const std::size_t space = base.find(' ');
  if (space == std::string_view::npos) return std::string(base);
  const std::string_view rest = base::trim_white_space(base.substr(space + 1));
  if (rest.empty() || is_generic_item_word(rest)) return std::string(base);
  return std::string(rest);
}

}  // namespace pelmor::cleaner
