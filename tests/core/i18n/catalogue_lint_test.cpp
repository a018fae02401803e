// The conventions every translated text follows, checked over the compiled-in texts. Each rule
// is data: a name, the check, and a small bad text it must refuse. A text that departs from a
// rule on purpose is listed under kExceptions, and nowhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/i18n/catalogue_data.hpp"
#include "core/i18n/locales.hpp"

namespace pelmor::i18n {
namespace {

using Locales = std::set<std::string_view>;

// Pairs each compiled-in text with the English text of its key, the unit that all the rules below
// work on. catalogue_texts() builds the pairs, a Check takes one and returns a Fault or nothing,
// and the tests at the end run kRules both ways: the real texts must pass, and the bad text in
// each row must be refused. A rule that does not concern a text's locale or key returns nothing,
// so the whole table can run over every text. kExceptions switches a rule off for a single text.
struct Text {
  std::string_view locale;
  std::string_view key;
  std::string_view text;
  std::string_view english;  // the key's English text
};

// ---- Reading a text -------------------------------------------------------------------------

bool is_han(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF); }
// One range spans hiragana and katakana, with the long vowel mark U+30FC. The ideographic full
// stop U+3002 and comma U+3001 lie below it, so a placeholder may stand right against those.
bool is_kana(char32_t c) { return c >= 0x3040 && c <= 0x30FF; }
bool is_thai(char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }
bool is_arabic(char32_t c) { return c >= 0x0600 && c <= 0x06FF; }
bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// Counts everything from U+00C0 up as a letter, apart from the multiplication and division signs
// and the punctuation and symbol blocks U+2000 to U+2BFF. That is coarse but enough for its
// callers, which look at Latin and Cyrillic texts: a Turkish "ı" (U+0131) right after a name is
// seen as a suffix, a typographic apostrophe (U+2019) is not.
bool is_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= 0xC0 && c != 0xD7 && c != 0xF7 && !(c >= 0x2000 && c <= 0x2BFF));
}
// A character is upper case when lowercasing changes it. Digits, quotation marks and scripts
// without case therefore count as not upper case, which capital() and title_names_only() have to
// allow for.
bool is_upper(char32_t c) { return base::simple_lowercase(c) != c; }

// A placeholder with the marks that enclose it, as byte offsets into the text.
struct Span {
  std::size_t begin;  // the opening mark, or the "%"
  std::size_t end;    // one past the closing mark, or the "}"
  std::string_view name;
  // Empty when no pair of marks encloses the placeholder; the rules use that to tell a bare
  // placeholder from a quoted one.
  std::string_view open_mark;
};

// Finds each "%{...}" and widens its span over the marks around it. In "'%{name}'" the "%{" is at
// 1 and the "}" at 7, so the bare span is 1 to 8 and the widened one 0 to 9, with the name "name"
// and the open mark "'". Name and mark are views, so the text must outlive the spans.
std::vector<Span> placeholder_spans(std::string_view text) {
  static constexpr std::string_view kMarks[][2] = {
      {"'", "'"}, {"\"", "\""}, {"\u201C", "\u201D"}, {"\u300C", "\u300D"}};
  std::vector<Span> spans;
  for (std::size_t at = text.find("%{"); at != std::string_view::npos;
       at = text.find("%{", at + 2)) {
    const std::size_t close = text.find('}', at);
    // An opening without a "}" ends the scan, since no later placeholder could be closed either.
    if (close == std::string_view::npos) break;
    Span span{at, close + 1, text.substr(at + 2, close - at - 2), {}};
    for (const auto& mark : kMarks) {
      // Both marks of one pair must touch the placeholder. With a mark on one side only, or with a
      // pair that is not in kMarks such as «», the span stays bare.
      if (text.substr(0, at).ends_with(mark[0]) && text.substr(close + 1).starts_with(mark[1])) {
        // The marks differ in length, one byte for the ASCII quotes and three for the others, so
        // the span grows by each mark's own size.
        span = {at - mark[0].size(), close + 1 + mark[1].size(), span.name, mark[0]};
        break;
      }
    }
    spans.push_back(span);
  }
  return spans;
}

// The code point that ends just before byte offset `at`, or nothing at the start of the text. `at`
// must lie on a character boundary.
std::optional<char32_t> before(std::string_view text, std::size_t at) {
  if (at == 0) return std::nullopt;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. With "é" before offset
  // 2, byte 1 is a continuation byte, so the start moves to 0 and both bytes are decoded together.
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return base::decode_utf8(text.substr(start, at - start)).code_point;
}

// The counterpart of before(): the code point that begins at `at`, or nothing at the end of the
// text. Rules compare the optional directly, so an end of text is never equal to a character.
std::optional<char32_t> after(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  return base::decode_utf8(text.substr(at)).code_point;
}

// The runs of Latin letters and digits outside placeholders ("DNS", "svchost.exe", "8.3").
std::vector<std::pair<std::size_t, std::size_t>> latin_runs(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t at = 0;
  while (at < text.size()) {
    // A placeholder is skipped whole, or its name would be taken for a Latin word of the text. An
    // unclosed one swallows the rest.
    if (text.substr(at).starts_with("%{")) {
      const std::size_t close = text.find('}', at);
      at = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    // Stepping by bytes is enough here: every byte of a multibyte UTF-8 character is 0x80 or above
    // and so is no ASCII letter or digit.
    if (!is_ascii_alnum(static_cast<unsigned char>(text[at]))) {
      ++at;
      continue;
    }
    std::size_t end = at;
    // A full stop, slash or hyphen belongs to the run only when a letter or digit follows.
    // "svchost.exe" and "Spectre/Meltdown" are one run each, while the full stop after "DNS."
    // stays outside, so that the character after the run is the sentence's own mark.
    while (end < text.size() &&
           (is_ascii_alnum(static_cast<unsigned char>(text[end])) ||
            ((text[end] == '.' || text[end] == '/' || text[end] == '-') && end + 1 < text.size() &&
             is_ascii_alnum(static_cast<unsigned char>(text[end + 1]))))) {
      ++end;
    }
    runs.emplace_back(at, end);
    at = end;
  }
  return runs;
}

// Whether `name` stands in `text` as a whole word.
bool has_word(std::string_view text, std::string_view name) {
  // Tries each occurrence in turn, as the first may sit inside a longer word and a later one stand
  // alone.
  for (std::size_t at = text.find(name); at != std::string_view::npos;
       at = text.find(name, at + 1)) {
    const auto b = before(text, at);
    const auto a = after(text, at + name.size());
    // Only ASCII letters and digits extend a word. "Widget" is therefore not a word of "Widgets",
    // but a Latin name that joins Japanese or Thai script directly still counts as one.
    if ((!b || !is_ascii_alnum(*b)) && (!a || !is_ascii_alnum(*a))) return true;
  }
  return false;
}

std::string lowered(std::string_view text) { return base::to_simple_lowercase(text); }
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
// Compares without regard to case by lowercasing both sides. The two temporary strings live until
// contains() has returned, so the views it receives stay valid.
bool contains_folded(std::string_view text, std::string_view part) {
  return contains(lowered(text), lowered(part));
}

// ---- The locales' tables ----------------------------------------------------------------------

const Locales kLatin = {"de", "es", "fr", "id", "pl", "pt-BR", "sv", "tr"};

// The mark that closes a sentence in a locale. The empty result for Thai means that there is none,
// and callers must test for it first, because every text ends with the empty string. The rule of
// the same name further down is an overload on Text.
std::string_view sentence_end(std::string_view locale) {
  if (locale == "ja" || locale == "zh-CN") return "\u3002";
  if (locale == "th") return "";
  return ".";
}

// Tweak titles have rules of their own for verb and capitals; this test on the key is what limits
// those rules to them.
bool is_tweak_title(std::string_view key) {
  return key.starts_with("optimizer.tweaks.") && key.ends_with(".title");
}

// The words that translate the leading verb of an English tweak title. title_verb() picks one of
// the three by the English text.
struct TitleVerbs {
  std::string_view locale;
  std::string_view disable, enable, optimize;
  // Whether the verb closes the title, as in "... deaktivieren", or opens it, as in "Désactiver
  // ...".
  bool at_end;
};
// A locale without a row here is not checked for its title verb. The Japanese verbs include the
// particle that joins them to the noun, so that is checked along with them.
constexpr TitleVerbs kTitleVerbs[] = {
    {"ar", "تعطيل", "تمكين", "تحسين", false},
    {"de", "deaktivieren", "aktivieren", "optimieren", true},
    {"es", "Desactivar", "Habilitar", "Optimizar", false},
    {"fr", "Désactiver", "Activer", "Optimiser", false},
    {"id", "Nonaktifkan", "Aktifkan", "Optimalkan", false},
    {"ja", "を無効化", "を有効化", "を最適化", true},
    {"pl", "Wyłącz", "Włącz", "Zoptymalizuj", false},
    {"pt-BR", "Desativar", "Ativar", "Otimizar", false},
    {"ru", "Отключить", "Включить", "Оптимизировать", false},
    {"sv", "Inaktivera", "Aktivera", "Optimera", false},
    {"th", "ปิดใช้งาน", "เปิดใช้งาน", "ปรับแต่ง", false},
    {"tr", "Devre Dışı Bırak", "Etkinleştir", "Optimize Et", true},
    {"zh-CN", "禁用", "启用", "优化", false},
};

// Names every locale writes in Latin letters wherever English has them.
constexpr std::string_view kLatinEverywhere[] = {
    "DNS", "DHCP", "IP", "UWP", "NTFS", "VBS", "LLMNR", "MMCSS", "RAM", "Bing", "Copilot",
    "Spectre/Meltdown", "SleepStudy", "WebView2", "Xbox", "DVR", "8.3", "Windows"};

// A name that some locales keep in Latin letters and the others translate.
struct NameRule {
  // Sought in the English text as a case-sensitive substring to decide whether the rule applies,
  // and in the translation to see that a translating locale has dropped it.
  std::string_view name;
  std::string_view key_prefix;  // only keys starting so; empty for all
  Locales latin;                // must hold the name
  Locales translated;           // must not
  std::string_view latin_form = {};  // the form the latin locales write, when not the name
};
// Takes the sets by value and moves them on. A locale in neither set is left unchecked for that
// name, which is the way to leave a case open, as for Arabic and "CPU".
NameRule name_rule(std::string_view name, std::string_view key_prefix, Locales latin,
                   Locales translated, std::string_view latin_form = {}) {
  return {name, key_prefix, std::move(latin), std::move(translated), latin_form};
}

// Every row that fits a text applies, so rows for one name add up. For "Multimedia Class Scheduler
// Service", es stands among the translating locales in one row and as a Latin one with the form
// "MMCSS" in another: its text must drop the long name and hold the short one. "Recall" has
// separate rows for title and description because zh-CN keeps the name in the first and translates
// it in the second.
const NameRule kNameRules[] = {
    name_rule("CPU", "", {"de", "es", "fr", "id", "ja", "pl", "pt-BR", "ru", "sv", "th", "tr", "zh-CN"}, {}),
    name_rule("Recall", "optimizer.tweaks.recall.title", {"ar", "de", "es", "fr", "id", "ja", "pl", "pt-BR",
                                                 "ru", "sv", "th", "tr", "zh-CN"}, {}),
    name_rule("Recall", "optimizer.tweaks.recall.description",
     {"ar", "de", "es", "fr", "id", "ja", "pl", "pt-BR", "ru", "sv", "th", "tr"}, {"zh-CN"}),
    name_rule("Modern Standby", "", {"de", "es", "fr", "id", "ja", "pl", "pt-BR", "ru", "sv", "th", "tr"},
     {"ar", "zh-CN"}),
    name_rule("Xbox Game Bar", "", {"ar", "de", "es", "id", "ja", "pl", "pt-BR", "ru", "sv", "th", "tr",
                           "zh-CN"}, {"fr"}),
    name_rule("Game Bar", "optimizer.tweaks.gamebar.title",
     {"de", "es", "id", "pl", "pt-BR", "ru", "sv", "th", "zh-CN"}, {"ar", "fr", "ja", "tr"}),
    name_rule("Game DVR", "", {"ar", "de", "es", "id", "pl", "pt-BR", "ru", "sv", "th"},
     {"fr", "ja", "tr", "zh-CN"}),
    name_rule("Content Delivery Manager", "", {"ar", "de", "fr", "id", "pl", "ru", "sv", "th", "tr"},
     {"es", "ja", "pt-BR", "zh-CN"}),
    name_rule("Windows Search", "", {"id", "ja", "ru", "sv", "th"},
     {"de", "es", "fr", "pl", "pt-BR", "tr", "zh-CN"}),
    name_rule("Windows Explorer", "", {"de", "id", "pt-BR", "sv", "th"},
     {"ar", "es", "fr", "ja", "pl", "ru", "tr", "zh-CN"}),
    name_rule("Widgets", "", {"de", "es", "fr", "pt-BR", "sv", "th"}, {"ar", "ja", "pl", "ru", "zh-CN"}),
    name_rule("Widgets", "", {"id", "tr"}, {}, "Widget"),
    name_rule("Service Host", "optimizer.tweaks.svchost_split", {"ar", "fr", "th", "tr"},
     {"es", "id", "pl", "pt-BR", "sv"}),
    name_rule("Service Host", "optimizer.tweaks.svchost_split", {"de", "ja", "ru", "zh-CN"}, {},
     "svchost.exe"),
    name_rule("Multimedia Class Scheduler Service", "", {"ar", "de", "sv", "th"},
     {"es", "fr", "id", "ja", "pl", "pt-BR", "ru", "tr", "zh-CN"}),
    name_rule("Link-Local Multicast Name Resolution", "", {"de", "id", "pl", "sv", "th"},
     {"ar", "es", "fr", "ja", "pt-BR", "ru", "tr", "zh-CN"}),
    // Those that neither keep nor translate the full names write the abbreviation alone.
    name_rule("Multimedia Class Scheduler Service", "", {"es"}, {}, "MMCSS"),
    name_rule("Link-Local Multicast Name Resolution", "", {"es", "ja", "ru"}, {}, "LLMNR"),
    name_rule("Universal Windows Platform", "", {"sv"},
     {"ar", "de", "es", "fr", "id", "ja", "pl", "pt-BR", "ru", "th", "tr", "zh-CN"}),
    name_rule("Virtualization-Based Security", "", {"sv", "th"},
     {"ar", "de", "es", "fr", "id", "ja", "pl", "pt-BR", "ru", "tr", "zh-CN"}),
    name_rule("PC", "", {"de", "es", "fr", "id", "ja", "pt-BR", "zh-CN"}, {"ar", "pl", "ru", "sv", "th", "tr"}),
    name_rule("ID", "optimizer.tweaks.advertising_id", {"de", "es", "id", "ja", "pt-BR", "sv", "th", "zh-CN"},
     {"ar", "fr", "pl", "ru", "tr"}),
    name_rule("AI", "", {"id", "ja", "pl", "sv", "th", "zh-CN"}, {"ar", "de", "es", "fr", "pt-BR", "ru", "tr"}),
    name_rule("I/O", "", {"id", "ja", "sv", "th", "zh-CN"}, {"ar", "de", "es", "fr", "pl", "pt-BR", "ru", "tr"}),
    name_rule("Activity Feed", "", {"id", "th"},
     {"ar", "de", "es", "fr", "ja", "pl", "pt-BR", "ru", "sv", "tr", "zh-CN"}),
    name_rule("dump", "", {"id", "th"}, {"ar", "de", "es", "fr", "ja", "pl", "pt-BR", "ru", "sv", "tr", "zh-CN"}),
    name_rule("Start", "optimizer.tweaks.content_delivery", {"pl", "sv", "th"}, {}),
    // The Start menu under a name of these locales' own ("Mulai", "Пуск", "Başlat"); de's
    // "Startmenü" holds the English word, so it stays out of this check.
    name_rule("Start", "optimizer.tweaks.content_delivery", {}, {"id", "ru", "tr"}),
    name_rule("Activity History", "", {"th"},
     {"ar", "de", "es", "fr", "id", "ja", "pl", "pt-BR", "ru", "sv", "tr", "zh-CN"}),
    name_rule("Core Isolation", "", {"th"},
     {"ar", "de", "es", "fr", "id", "ja", "pl", "pt-BR", "ru", "sv", "tr", "zh-CN"}),
    name_rule("Service Host Splitting", "", {"th"},
     {"ar", "de", "es", "fr", "id", "ja", "pl", "pt-BR", "ru", "sv", "tr", "zh-CN"}),
    name_rule("Telemetry", "", {"th"}, {"ar", "de", "es", "fr", "id", "ja", "pl", "pt-BR", "ru", "sv", "tr", "zh-CN"}),
    name_rule("timestamp", "", {"th"}, {"ar", "de", "es", "fr", "id", "ja", "pl", "pt-BR", "ru", "sv", "tr", "zh-CN"}),
    // Where the long name is translated away, some locales name the thing by its short form.
    name_rule("Link-Local Multicast Name Resolution", "", {"es", "ja", "ru"}, {}, "LLMNR"),
    name_rule("Multimedia Class Scheduler Service", "", {"es"}, {}, "MMCSS"),
    name_rule("Windows Error Reporting", "optimizer.tweaks.error_reporting.title", {"th"},
     {"ar", "de", "es", "fr", "id", "ja", "pl", "pt-BR", "ru", "sv", "tr", "zh-CN"}),
};

// The texts of the cleaner feature that name it, and the locales that keep "Cleaner".
bool names_the_cleaner(const Text& t) { return contains_folded(t.english, "cleaner"); }

// ---- The rules ------------------------------------------------------------------------------

// A fault found in a text, or nothing.
using Fault = std::optional<std::string>;
using Check = Fault (*)(const Text&);

// Compares the names as multisets, so their order is free here; placeholder_order() pins it where
// it matters. A misspelt "%{nam}" for "%{name}", a missing one and an extra one all make the sets
// differ.
Fault placeholders_as_english(const Text& t) {
  std::multiset<std::string_view> mine, english;
  for (const Span& s : placeholder_spans(t.text)) mine.insert(s.name);
  for (const Span& s : placeholder_spans(t.english)) english.insert(s.name);
  if (mine != english) return "placeholders differ from English";
  // Reached only when both sets are equal, so a repeat found here stands in the English text as
  // well.
  for (const std::string_view name : mine) {
    if (mine.count(name) > 1) return "a placeholder stands twice";
  }
  // Takes every placeholder out of a copy and looks at what is left. Any percent sign or brace
  // that remains is refused, which catches "U{I}" and also rules out a literal percent sign such
  // as "50%".
  std::string rest(t.text);
  for (std::size_t at = rest.find("%{"); at != std::string::npos; at = rest.find("%{")) {
    rest.erase(at, rest.find('}', at) + 1 - at);
  }
  if (rest.find_first_of("%{}") != std::string::npos) return "a %, { or } outside a placeholder";
  return std::nullopt;
}

// A placeholder that English quotes must appear in the translation between the same marks. One
// that English leaves bare is free, apart from the action after "to", which the second check
// covers.
Fault quotes_around_placeholders(const Text& t) {
  for (const Span& s : placeholder_spans(t.english)) {
    if (s.open_mark.empty()) continue;
    // Writes the opening mark on both sides. That holds because the English texts are ASCII, as
    // the last test pins, and the ASCII quotes open and close alike.
    const std::string quoted =
        std::string(s.open_mark) + "%{" + std::string(s.name) + "}" + std::string(s.open_mark);
    // This one Chinese text is let off the marks of English.
    const bool chinese_marks = t.locale == "zh-CN" && t.key == "booster.history.service_action";
    if (!chinese_marks && !contains(t.text, quoted)) return "not quoted as in English: " + quoted;
  }
  // Where English uses the action as a bare verb ("to %{action}"), the translations quote it as
  // a term; where it names what was refused ("Permission denied: %{action}"), it stands as is.
  if (contains(t.english, "to %{action}") && t.locale != "zh-CN" &&
      !(t.locale == "sv" && t.key == "booster.history.service_action") &&
      !contains(t.text, "'%{action}'")) {
    // For "Attempted to %{action} service '%{name}'" the loop above has asked for '%{name}' only,
    // so this is what makes the German text write '%{action}' too.
    return "%{action} is not a quoted term";
  }
  return std::nullopt;
}

// Catches a text that was never translated: one that still is its key, or one equal to English
// where kSame does not allow it.
Fault differs_from_english(const Text& t) {
  // The short labels whose word is the same in these locales. "UI" passes for de and is refused
  // for es.
  static const std::map<std::string_view, Locales> kSame = {
      {"categories.ui", {"de", "id", "ja", "sv", "th"}}, {"categories.performance", {"fr"}}};
  if (t.text == t.key) return "the text is its key";
  const auto same = kSame.find(t.key);
  const bool allowed = same != kSame.end() && same->second.contains(t.locale);
  if (t.text == t.english && !allowed) return "equal to English";
  return std::nullopt;
}

// The English texts say "Windows Store", yet each translation must use the name "Microsoft Store"
// and must not hold the other.
Fault microsoft_store(const Text& t) {
  if (!contains(t.english, "Windows Store")) return std::nullopt;
  if (!contains(t.text, "Microsoft Store") || contains(t.text, "Windows Store")) {
    return "the store is \"Microsoft Store\"";
  }
  return std::nullopt;
}

// True for a text that ends in "..." as well, since that ends in a full stop. Callers that tell
// the two apart must test for the three stops themselves.
bool ends_in_sentence_mark(std::string_view text) {
  return text.ends_with(".") || text.ends_with("\u3002");
}

// Chooses the case by how the English text ends. The three full stops have to be tested before the
// single one, as both end in ".".
Fault sentence_end(const Text& t) {
  const std::string_view end = sentence_end(t.locale);
  if (t.english.ends_with("...")) {
    return t.text.ends_with("...") ? Fault() : Fault("does not end with three full stops");
  }
  if (t.english.ends_with(".")) {
    // This French text may end in three stops although English ends in one; fr_punctuation() then
    // insists on them.
    if (t.locale == "fr" && t.key == "uninstaller.leftover_scan_started" &&
        t.text.ends_with("...")) {
      return std::nullopt;
    }
    // Thai must be handled before the general check below, which the empty mark would always
    // satisfy.
    if (end.empty()) {
      return ends_in_sentence_mark(t.text) ? Fault("Thai has no sentence mark") : Fault();
    }
    // A text in "..." also ends with ".", so it is excluded by name. An ASCII full stop in
    // Japanese fails the first half, because the mark there is U+3002.
    if (!t.text.ends_with(end) || t.text.ends_with("...")) return "does not end with its mark";
    return std::nullopt;
  }
  if (t.english.ends_with("!")) return std::nullopt;  // the exclamation rule's
  // English ends without a mark (a placeholder, a name): at most a mark right after a placeholder.
  if (ends_in_sentence_mark(t.text) && !t.text.ends_with("...")) {
    // Cuts the mark off by its size in bytes, three for U+3002 and one for ".", to see what it
    // follows. "UWP-App %{name} deinstalliert." leaves a "t" at the end and is refused; a text in
    // "%{name}." would leave the "}" and pass.
    const std::string_view body = t.text.substr(0, t.text.size() - (end.empty() ? 1 : end.size()));
    if (!body.ends_with("}")) return "a sentence end English does not have";
  }
  return std::nullopt;
}

// The full-width stop carries its own spacing, so a second sentence follows it directly.
Fault second_sentence(const Text& t) {
  if ((t.locale == "ja" || t.locale == "zh-CN") && contains(t.text, "\u3002 ")) {
    return "a space after \u3002";
  }
  return std::nullopt;
}

// A text has an exclamation mark exactly when English has one. Its width, the space before it and
// the Spanish opening mark then depend on the locale.
Fault exclamation(const Text& t) {
  const bool english = contains(t.english, "!");
  const bool ascii = contains(t.text, "!");
  const bool wide = contains(t.text, "\uFF01");
  if (english != (ascii || wide)) return "an exclamation mark where English has none, or none";
  if (!english) return std::nullopt;
  // These two locales are settled here: they must have the wide mark, which the comparison above
  // leaves as the only choice once the ASCII one is absent.
  if (t.locale == "ja" || t.locale == "zh-CN") return ascii ? Fault("! in place of \uFF01") : Fault();
  if (wide) return "\uFF01 outside ja and zh-CN";
  for (std::size_t at = t.text.find('!'); at != std::string_view::npos;
       at = t.text.find('!', at + 1)) {
    // Looks at each mark in the text. French must have an ordinary space before it, the other
    // locales must not: "propre!" is refused in fr, "propre !" is taken.
    const bool spaced = at > 0 && t.text[at - 1] == ' ';
    if (spaced != (t.locale == "fr")) return "the space before ! is French only";
  }
  if (t.locale == "es" && !contains(t.text, "\u00A1")) return "Spanish opens with \u00A1";
  return std::nullopt;
}

// Looks only at a colon that stands right before a placeholder; colons elsewhere in the text are
// not judged.
Fault colon_before_placeholder(const Text& t) {
  for (const Span& s : placeholder_spans(t.text)) {
    // The span begins at the opening quotation mark, so for ": '%{name}'" the head ends in the
    // colon and its space, not in the quote.
    const std::string_view head = t.text.substr(0, s.begin);
    if (t.locale == "zh-CN") {
      // Chinese takes the full-width colon directly against the placeholder. An ASCII colon is
      // refused with or without a space, and so is the full-width one with a space.
      if (head.ends_with(":") || head.ends_with(": ") || head.ends_with("\uFF1A ")) {
        return "Chinese writes \uFF1A with no space after it";
      }
      continue;
    }
    if (head.ends_with("\uFF1A") || head.ends_with("\uFF1A ")) return "a full-width colon";
    if (head.ends_with(":")) return "no space after the colon";
    // No colon stands before this placeholder, so there is nothing to judge.
    if (!head.ends_with(": ")) continue;
    // From here the head ends in ": ", and what is left is the space before the colon. "getestet :
    // %{latency}ms" has one and is refused for de; "actuelle: %{latency} ms" lacks it and is
    // refused for fr.
    const bool spaced = head.ends_with(" : ");
    if (spaced != (t.locale == "fr")) return "the space before : is French only";
  }
  return std::nullopt;
}

// Each script has its own comma. Arabic must avoid the ASCII one, Japanese both the ASCII and the
// full-width one, and Chinese the ASCII one and any space after the full-width one.
Fault commas(const Text& t) {
  const bool ascii = contains(t.text, ",");
  if (t.locale == "ar" && ascii) return "Arabic writes \u060C";
  if ((t.locale == "ja" || t.locale == "zh-CN") && (ascii || contains(t.text, "\uFF0C ") ||
                                                    (t.locale == "ja" && contains(t.text, "\uFF0C")))) {
    return "ja writes \u3001, zh-CN \uFF0C or \u3001";
  }
  if (t.locale == "th") {
    for (std::size_t at = t.text.find(','); at != std::string_view::npos;
         at = t.text.find(',', at + 1)) {
      // Looks at the character right before the comma and the first one after it past any spaces.
      // "CPU, RAM" would pass; "Windows, " followed by a Thai word fails on the second. A comma at
      // either end of the text fails too, as it has no neighbour there.
      const auto b = before(t.text, at);
      std::size_t next = at + 1;
      while (next < t.text.size() && t.text[next] == ' ') ++next;
      const auto a = after(t.text, next);
      if (!b || !a || !is_ascii_alnum(*b) || !is_ascii_alnum(*a)) {
        return "Thai uses a comma only between Latin names";
      }
    }
  }
  // Locales in Latin or Cyrillic letters must hold none of the Arabic and East Asian commas.
  if ((kLatin.contains(t.locale) || t.locale == "ru") &&
      (contains(t.text, "\u060C") || contains(t.text, "\u3001") || contains(t.text, "\uFF0C"))) {
    return "a comma of another script";
  }
  return std::nullopt;
}

// Applies to two descriptions that carry a quoted word, and checks the quotation marks of the
// locale around it.
Fault quoted_word(const Text& t) {
  if (t.key != "optimizer.tweaks.ntfs.description" && t.key != "optimizer.tweaks.recall.description") {
    return std::nullopt;
  }
  static const std::map<std::string_view, std::pair<std::string_view, std::string_view>> kMarks = {
      {"ja", {"\u300C", "\u300D"}}, {"pl", {"\u201E", "\u201D"}},
      {"ru", {"\u00AB", "\u00BB"}}, {"zh-CN", {"\u201C", "\u201D"}}};
  const auto marks = kMarks.find(t.locale);
  if (marks == kMarks.end()) {
    // A locale without marks of its own in the table needs at least two ASCII apostrophes in the
    // text.
    return std::count(t.text.begin(), t.text.end(), '\'') >= 2 ? Fault() : Fault("no '...'");
  }
  const std::size_t open = t.text.find(marks->second.first);
  // The closing mark is sought from the opening one on, so a pair in the wrong order is refused.
  // The two marks of each pair differ, so the opening mark cannot be found as its own end.
  if (open == std::string_view::npos || t.text.find(marks->second.second, open) == std::string_view::npos) {
    return "the quoted word lacks its locale's marks";
  }
  return std::nullopt;
}

// Whether a placeholder (with its marks) or a Latin run at [begin, end) meets `script` directly.
template <class Script>
Fault spacing(const Text& t, Script script, bool allow_joined_conjunction) {
  // Gathers the Latin runs and the placeholders as one list of byte ranges. `script` tells whether
  // a character belongs to the locale's own script; such a character directly beside a range is
  // the fault.
  std::vector<std::pair<std::size_t, std::size_t>> pieces = latin_runs(t.text);
  for (const Span& s : placeholder_spans(t.text)) {
    // zh-CN's Chinese quotation marks and ja's corner brackets meet the text themselves.
    if (s.open_mark == "\u201C" || s.open_mark == "\u300C") continue;
    // The verb "%{action}" joins the Chinese text on both sides.
    if (t.locale == "zh-CN" && s.name == "action") continue;
    // The range includes the quotation marks, so the character tested is the one outside them.
    pieces.emplace_back(s.begin, s.end);
  }
  for (const auto& [begin, end] : pieces) {
    const auto b = before(t.text, begin);
    const auto a = after(t.text, end);
    if (b && script(*b)) {
      // The Arabic conjunction U+0648 is written onto the word after it, so it may touch a Latin
      // name, but only when it is a word by itself. It takes two bytes, so `begin - 2` is where it
      // starts, and the text's start or a space must come before it. Where it is the last letter
      // of a longer word, the missing space is still a fault.
      const bool conjunction =
          allow_joined_conjunction && *b == U'\u0648' &&
          (begin < 3 || before(t.text, begin - 2).value_or(U' ') == U' ');
      if (!conjunction) return "no space between the text and " + std::string(t.text.substr(begin, end - begin));
    }
    if (a && script(*a)) return "no space between " + std::string(t.text.substr(begin, end - begin)) + " and the text";
  }
  return std::nullopt;
}

// Judges placeholders rather than Latin names, so it does not use spacing(). Japanese punctuation
// is neither kana nor kanji here, so a placeholder may be followed directly by U+3002.
Fault ja_spacing(const Text& t) {
  if (t.locale != "ja") return std::nullopt;
  // Latin names may join Japanese; placeholders may not.
  for (const Span& s : placeholder_spans(t.text)) {
    const auto b = before(t.text, s.begin);
    const auto a = after(t.text, s.end);
    if ((b && (is_han(*b) || is_kana(*b))) || (a && (is_han(*a) || is_kana(*a)))) {
      return "a placeholder meets kana or kanji without a space";
    }
  }
  if (contains(t.text, " \u3002")) return "a space before \u3002";
  // Refuses ASCII parentheses wherever they stand, and a space before the full-width opening one.
  if (contains(t.text, "(") || contains(t.text, ")") || contains(t.text, " \uFF08")) {
    return "parentheses are full-width with no space before them";
  }
  return std::nullopt;
}

// Starts from the general spacing check, which leaves "%{action}" out, then handles that verb, the
// marks and the parentheses by rules of their own.
Fault zh_spacing(const Text& t) {
  if (t.locale != "zh-CN") return std::nullopt;
  if (auto fault = spacing(t, is_han, false)) return fault;
  for (const Span& s : placeholder_spans(t.text)) {
    // Where English has "to %{action}", the placeholder is filled with a verb that must touch
    // Chinese characters on both sides, the reverse of the rule for other placeholders. A space on
    // either side, as in "无法 %{action} 启动项", is refused.
    if (s.name != "action" || !contains(t.english, "to %{action}")) continue;
    const auto b = before(t.text, s.begin);
    const auto a = after(t.text, s.end);
    if (!b || !a || !is_han(*b) || !is_han(*a)) return "the verb %{action} is not joined to the text";
  }
  // No space goes next to the full-width colon, before the full stop or inside the quotation
  // marks, and the full-width parentheses are not used at all. The loops below check the ASCII
  // ones instead.
  for (const std::string_view bad : {"\uFF1A ", " \u3002", "\u201C ", " \u201D", "\uFF08", "\uFF09"}) {
    if (contains(t.text, bad)) return "a space or mark out of place: " + std::string(bad);
  }
  for (std::size_t at = t.text.find('('); at != std::string_view::npos; at = t.text.find('(', at + 1)) {
    // A space must part the parenthesis from a Chinese character: "自动(DHCP)" is refused, "自动
    // (DHCP)" passes this check.
    if (const auto b = before(t.text, at); b && is_han(*b)) return "no space before (";
  }
  for (std::size_t at = t.text.find(')'); at != std::string_view::npos; at = t.text.find(')', at + 1)) {
    if (const auto a = after(t.text, at + 1); a && is_han(*a)) return "no space after )";
  }
  return std::nullopt;
}

// An empty Fault is a pass, so the other locales go through untouched.
Fault th_spacing(const Text& t) {
  return t.locale == "th" ? spacing(t, is_thai, false) : Fault();
}

// The one caller that allows the joined conjunction; see spacing().
Fault ar_spacing(const Text& t) {
  return t.locale == "ar" ? spacing(t, is_arabic, true) : Fault();
}

// Covers the short words that attach to what follows: the preposition U+0644, written with a
// tatweel and a space here, and the conjunction U+0648 before a Latin name.
Fault ar_preposition(const Text& t) {
  if (t.locale != "ar") return std::nullopt;
  const std::string_view tatweel = "\u0644\u0640";
  for (std::size_t at = t.text.find(tatweel); at != std::string_view::npos;
       at = t.text.find(tatweel, at + 1)) {
    // An empty optional is unequal to a space, so the preposition at the very end of a text is
    // refused as well.
    if (after(t.text, at + tatweel.size()) != U' ') return "\u0644\u0640 is followed by a space";
  }
  // The space put in front lets a single pattern find the word at the start of the text too.
  const std::string text = " " + std::string(t.text);
  if (contains(text, " \u0644 ")) return "the preposition \u0644 is written \u0644\u0640";
  for (std::size_t at = text.find(" \u0648 "); at != std::string::npos;
       at = text.find(" \u0648 ", at + 1)) {
    // Skips the whole pattern, four bytes, to reach the word after it. Only an ASCII letter or
    // digit there is refused, as in "Xbox Game Bar و Game DVR"; before an Arabic word the spaced
    // conjunction passes this check.
    const std::size_t next = at + std::string_view(" \u0648 ").size();
    if (next < text.size() && is_ascii_alnum(static_cast<unsigned char>(text[next]))) {
      return "the conjunction \u0648 joins a Latin name directly";
    }
  }
  return std::nullopt;
}

// Turkish endings depend on the sounds of the word they follow, and a placeholder's value is not
// known in advance, so none may be attached to one. Fixed names may take an ending after an
// apostrophe.
Fault tr_suffixes(const Text& t) {
  if (t.locale != "tr") return std::nullopt;
  for (const Span& s : placeholder_spans(t.text)) {
    const auto a = after(t.text, s.end);
    // The span ends after any closing mark, so this catches a letter behind a quoted placeholder
    // as well as behind a bare one. It also hits "%{latency}ms", which is why kExceptions lists
    // that text.
    if (a && is_letter(*a)) return "a suffix on a placeholder";
    // For a bare placeholder an apostrophe may introduce an ending, as in "%{name}'i", so the
    // character after it decides. For a quoted one the closing mark is already inside the span.
    if (a == U'\'' && s.open_mark.empty()) {
      if (const auto next = after(t.text, s.end + 1); next && is_letter(*next)) {
        return "a suffix on a placeholder";
      }
    }
  }
  for (const std::string_view name : kLatinEverywhere) {
    for (std::size_t at = t.text.find(name); at != std::string_view::npos;
         at = t.text.find(name, at + 1)) {
      const auto b = before(t.text, at);
      const auto a = after(t.text, at + name.size());
      // The name must begin a word, and a letter directly after it is an ending: "Copilotu" is
      // refused, "Copilot'u" passes. Text inside a longer Latin word is left alone.
      if ((!b || !is_ascii_alnum(*b)) && a && is_letter(*a)) {
        return "a suffix on " + std::string(name) + " without an apostrophe";
      }
    }
  }
  return std::nullopt;
}

// These history lines must set the title after a colon and a space. Other keys and locales are not
// looked at.
Fault ru_colons(const Text& t) {
  static const std::set<std::string_view> kKeys = {
      "optimizer.history.enabled_description", "optimizer.history.disabled_description",
      "optimizer.history.failed_to_apply", "optimizer.history.reverted_enabling",
      "optimizer.history.reverted_disabling"};
  if (t.locale != "ru" || !kKeys.contains(t.key)) return std::nullopt;
  return contains(t.text, ": %{title}") ? Fault() : Fault("Russian sets %{title} after a colon");
}

// French elides with "'", but for the typographic "\u2019" of the two longer optimizer notes, and
// announces the leftover scan as under way.
Fault fr_punctuation(const Text& t) {
  if (t.locale != "fr") return std::nullopt;
  const bool typographic = t.key == "optimizer.history.unsupported_description" ||
                           t.key == "optimizer.history.unverified_description";
  // Each form of the apostrophe is refused where the other belongs, so a text cannot mix the two.
  if (typographic && contains(t.text, "'")) return "these notes elide with \u2019";
  if (!typographic && contains(t.text, "\u2019")) return "\u2019 outside the two optimizer notes";
  // sentence_end() merely permits the three stops for this key; here they are required.
  if (t.key == "uninstaller.leftover_scan_started" && !t.text.ends_with("...")) {
    return "the leftover scan ends with three full stops";
  }
  return std::nullopt;
}

// Covers the locales whose scripts have case, English among them; kRules runs this check on the
// English texts too.
Fault capital(const Text& t) {
  if (!kLatin.contains(t.locale) && t.locale != "ru" && t.locale != "en") return std::nullopt;
  const auto spans = placeholder_spans(t.text);
  // A placeholder at the very start, or a quotation mark that belongs to it, leaves no letter of
  // the text's own to capitalise.
  if (!spans.empty() && spans.front().begin == 0) return std::nullopt;
  // A file name keeps its lower case even at the start.
  if (t.text.starts_with("svchost.exe")) return std::nullopt;
  const auto first = after(t.text, 0);
  // is_upper() is false for digits and punctuation, so a text that opens with one of these is
  // refused as well.
  return first && is_upper(*first) ? Fault() : Fault("does not begin with a capital letter");
}

// In id, pt-BR and tr each word of a tweak title has a capital, except the small words listed. pl
// and ru follow title_names_only() instead.
Fault title_capitals(const Text& t) {
  if (!is_tweak_title(t.key)) return std::nullopt;
  static const std::map<std::string_view, std::set<std::string_view>> kSmallWords = {
      {"id", {}}, {"pt-BR", {"de", "do", "e", "em"}}, {"tr", {"ve"}}};
  const auto small = kSmallWords.find(t.locale);
  if (small == kSmallWords.end()) return std::nullopt;
  std::string_view rest = t.text;
  while (!rest.empty()) {
    // Splits at single spaces. For the last word `space` is npos, which makes substr() take all
    // that is left and the next line empty `rest`.
    const std::size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    const auto first = after(word, 0);
    // A word that opens with a digit or a parenthesis has no first letter to judge. A double space
    // yields an empty word, which is passed over here too.
    if (!first || !is_letter(*first) || small->second.contains(word) || word == "svchost.exe") {
      continue;
    }
    // In "Desativar Aplicativos em segundo Plano" the small word "em" is skipped and "segundo" is
    // the fault.
    if (!is_upper(*first)) return "a word of the title in lower case: " + std::string(word);
  }
  return std::nullopt;
}

// Ties the verb of a translated title to the verb of the English one, both in the choice of word
// and in its place.
Fault title_verb(const Text& t) {
  if (!is_tweak_title(t.key)) return std::nullopt;
  const auto verbs = std::find_if(std::begin(kTitleVerbs), std::end(kTitleVerbs),
                                  [&](const TitleVerbs& v) { return v.locale == t.locale; });
  if (verbs == std::end(kTitleVerbs)) return std::nullopt;
  // Whatever opens with neither "Disable " nor "Enable " is taken as "Optimize"; the last test
  // pins that the English titles use just these three verbs.
  const std::string_view verb = t.english.starts_with("Disable ")  ? verbs->disable
                                : t.english.starts_with("Enable ") ? verbs->enable
                                                                   : verbs->optimize;
  // A verb at the end must be a word of its own, because "aktivieren" is also the tail of
  // "deaktivieren": without the space before it, a title that disables would pass for one that
  // enables. Japanese writes no space there and is let off. The size is compared first, so the
  // index below it cannot run under zero.
  const bool placed =
      verbs->at_end ? (t.text.ends_with(verb) &&
                       (t.text.size() == verb.size() || t.locale == "ja" ||
                        t.text[t.text.size() - verb.size() - 1] == ' '))
                    : t.text.starts_with(verb);
  return placed ? Fault() : Fault("the title's verb is not " + std::string(verb));
}

// Each locale has fixed wordings for texts whose English opens with "Failed to". Most put them at
// the start; Japanese, Chinese and Turkish, and in part German, may have them further in.
Fault failed_to(const Text& t) {
  if (!t.english.starts_with("Failed to")) return std::nullopt;
  const auto starts = [&](std::string_view p) { return t.text.starts_with(p); };
  const auto has = [&](std::string_view p) { return contains(t.text, p); };
  // Stays true for a locale without a line below, which then passes.
  bool ok = true;
  if (t.locale == "ar") ok = starts("فشل");
  if (t.locale == "de") ok = starts("Fehler beim") || has("fehlgeschlagen") || has("konnte nicht");
  if (t.locale == "es") ok = starts("Fallo al") || starts("No se pudo");
  if (t.locale == "fr") ok = starts("Échec");
  if (t.locale == "id") ok = starts("Gagal");
  if (t.locale == "ja") ok = has("に失敗しました");
  if (t.locale == "pl") ok = starts("Nie udało się");
  if (t.locale == "pt-BR") ok = starts("Falha ao");
  if (t.locale == "ru") ok = starts("Не удалось");
  if (t.locale == "sv") ok = starts("Misslyckades med att");
  if (t.locale == "th") ok = starts("ไม่สามารถ");
  if (t.locale == "zh-CN") ok = has("失败");
  if (t.locale == "tr") {
    // Turkish says this in the ending of the verb, wherever that stands, so the loop goes word by
    // word until one fits.
    ok = false;
    std::string_view rest = t.text;
    while (!rest.empty() && !ok) {
      const std::size_t space = rest.find(' ');
      std::string_view word = rest.substr(0, space);
      while (word.ends_with(".") || word.ends_with(":")) word.remove_suffix(1);
      // These are the endings for "could not". "kaydedilemedi." loses its full stop and ends in
      // "emedi", so it passes; "kaydedilmedi." means "was not saved", ends in "lmedi" and is
      // refused.
      ok = word.ends_with("amadı") || word.ends_with("emedi");
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
  }
  return ok ? Fault() : Fault("not the locale's wording for \"Failed to\"");
}

// A text whose English says "successfully" must hold the locale's word for it.
Fault successfully(const Text& t) {
  if (!contains_folded(t.english, "successfully")) return std::nullopt;
  static const std::map<std::string_view, std::string_view> kWord = {
      {"ar", "بنجاح"},      {"de", "erfolgreich"}, {"es", "correctamente"}, {"fr", "avec succès"},
      {"id", "berhasil"},   {"ja", "正常に"},      {"pl", "pomyślnie"},      {"pt-BR", "com sucesso"},
      {"ru", "успешно"},    {"tr", "başarıyla"},   {"zh-CN", "成功"}};
  if (t.locale == "th") {
    // Thai is checked by position too: the word must close the text, with or without the particle
    // after it, so anything added behind it is refused.
    return t.text.ends_with("สำเร็จ") || t.text.ends_with("สำเร็จแล้ว") ? Fault()
                                                                       : Fault("Thai ends with สำเร็จ");
  }
  const auto word = kWord.find(t.locale);
  if (word == kWord.end()) return std::nullopt;  // sv: a plain past passive may stand instead
  // Ignores case, since the word may open the sentence, as "Pomyślnie" does in Polish.
  return contains_folded(t.text, word->second) ? Fault()
                                               : Fault("lacks " + std::string(word->second));
}

// English must hold the name as a whole word, while in the translation a plain substring is
// enough, as endings or the local script may follow directly.
Fault latin_everywhere(const Text& t) {
  for (const std::string_view name : kLatinEverywhere) {
    if (!has_word(t.english, name) || contains(t.text, name)) continue;
    // "Windows" gets a second look before it counts as missing: Arabic may write it in its own
    // script, and some English phrases that contain it are translated whole.
    if (name == "Windows") {
      if (t.locale == "ar" && contains(t.text, "ويندوز")) continue;
      std::string english(t.english);
      // Removes those phrases from a copy of the English text. If "Windows" stood only in "Windows
      // Store", none is left and nothing is asked of the translation; if it also stands alone, the
      // name is still required.
      for (const std::string_view whole :
           {"Windows Store", "Universal Windows Platform", "Windows Explorer"}) {
        for (std::size_t at = english.find(whole); at != std::string::npos; at = english.find(whole)) {
          english.erase(at, whole.size());
        }
      }
      if (!has_word(english, name)) continue;
    }
    return "lacks " + std::string(name) + " in Latin letters";
  }
  return std::nullopt;
}

// Applies the rows of kNameRules, then two cases that do not fit such a row: the unit after the
// latency and the name "Cleaner".
Fault latin_names(const Text& t) {
  for (const NameRule& rule : kNameRules) {
    // An empty prefix fits every key, so such a row depends on the English text alone.
    if (!t.key.starts_with(rule.key_prefix) || !contains(t.english, rule.name)) continue;
    const std::string_view form = rule.latin_form.empty() ? rule.name : rule.latin_form;
    if (rule.latin.contains(t.locale) && !contains(t.text, form)) {
      return "lacks " + std::string(form) + " in Latin letters";
    }
    // Looks for the English name even where the row has a form of its own, since the form is just
    // what the Latin locales write.
    if (rule.translated.contains(t.locale) && contains(t.text, rule.name)) {
      return std::string(rule.name) + " is translated in this locale";
    }
  }
  if (contains(t.english, "%{latency}ms")) {
    const bool unit = contains(t.text, "%{latency}ms") || contains(t.text, "%{latency} ms");
    // Equal values are the fault: ar and ru must not have "ms" after the number, all others must.
    // A space before the unit is free here.
    if (unit == (t.locale == "ar" || t.locale == "ru")) return "ms after the latency";
  }
  if (names_the_cleaner(t)) {
    static const Locales kKeep = {"de", "tr", "id", "pt-BR"};
    static const Locales kTranslate = {"ar", "es", "fr", "ja", "pl", "ru", "sv", "zh-CN"};
    // Folded, so "cleaner" inside a sentence counts as the name kept.
    const bool kept = contains_folded(t.text, "cleaner");
    // For this one key id and pt-BR are left open: the name is neither demanded nor refused.
    const bool keeps = kKeep.contains(t.locale) &&
                       !((t.locale == "id" || t.locale == "pt-BR") &&
                         t.key == "cleaner.junk_cleanup.initialization_failed");
    if (keeps && !kept) return "lacks Cleaner";
    // Thai is in neither set because it depends on the key: the settings texts keep the Latin name
    // and the other texts translate it.
    if (t.locale == "th" && t.key.starts_with("cleaner_settings.") && !kept) return "lacks Cleaner";
    if (t.locale == "th" && !t.key.starts_with("cleaner_settings.") && kept) {
      return "Thai keeps Cleaner in the settings texts only";
    }
    if (kTranslate.contains(t.locale) && kept) return "Cleaner is translated in this locale";
  }
  return std::nullopt;
}

// One form of the noun serves every count: the form that follows a number in id and tr ("%{count}
// büyük dosya", never "dosyalar"), the genitive plural in pl and ru ("dużych plików").
Fault count_form(const Text& t) {
  // The noun a locale uses after a count, once for "large files" and once for plain "files". A
  // locale without a row is not checked.
  struct Forms {
    std::string_view locale, large_files, files;
    bool after_count;  // the form follows "%{count} " directly
  };
  static constexpr Forms kForms[] = {{"id", "file besar", "file", true},
                                     {"pl", "dużych plików", "plików", false},
                                     {"ru", "больших файлов", "файлов", false},
                                     {"tr", "büyük dosya", "dosya", true}};
  if (!contains(t.english, "%{count}")) return std::nullopt;
  const auto forms = std::find_if(std::begin(kForms), std::end(kForms),
                                  [&](const Forms& f) { return f.locale == t.locale; });
  if (forms == std::end(kForms)) return std::nullopt;
  // The English text decides which noun is expected. The longer phrase is tested first, as a text
  // with "large files" contains "files" as well.
  const std::string_view form =
      contains(t.english, "large files") ? forms->large_files : forms->files;
  // For id and tr the noun must follow the placeholder directly, so the placeholder becomes part
  // of the string sought. For pl and ru the noun may stand elsewhere in the text.
  const std::string wanted = forms->after_count ? "%{count} " + std::string(form) : std::string(form);
  const std::size_t at = t.text.find(wanted);
  if (at == std::string_view::npos) return "the count takes " + wanted;
  // Makes sure the word ends there. In "%{count} büyük dosyalar" the wanted "büyük dosya" is
  // found, but an "l" follows, so the plural is refused.
  if (const auto next = after(t.text, at + wanted.size()); next && is_letter(*next)) {
    return "the count takes " + wanted + " with no ending";
  }
  return std::nullopt;
}

// tr's own Latin names take their suffixes after an apostrophe too ("Widget'ları").
Fault tr_name_suffixes(const Text& t) {
  // Complements tr_suffixes(), whose list holds the names every locale keeps. As kRules gives both
  // checks the name "tr suffixes", an exception under it covers both.
  if (t.locale != "tr") return std::nullopt;
  for (const std::string_view name : {"CPU", "Modern Standby", "Xbox Game Bar",
                                      "Content Delivery Manager", "Widget", "Service Host",
                                      "Cleaner"}) {
    for (std::size_t at = t.text.find(name); at != std::string_view::npos;
         at = t.text.find(name, at + 1)) {
      // A letter right after the name is an ending without its apostrophe: "Widgetları" is
      // refused. The English plural "Widgets" fails in the same way.
      if (const auto a = after(t.text, at + name.size()); a && is_letter(*a)) {
        return "a suffix on " + std::string(name) + " without an apostrophe";
      }
    }
  }
  return std::nullopt;
}

// pl and ru capitalise the first word of a tweak title and the names in it, which are the
// English title's own words ("Wyłącz Content Delivery Manager", "Отключить Windows Recall").
Fault title_names_only(const Text& t) {
  if (!is_tweak_title(t.key) || (t.locale != "pl" && t.locale != "ru")) return std::nullopt;
  // Drops the first word, which has its capital anyway. In a title of one word find() gives npos,
  // which std::min turns into the size, so nothing is left to check.
  std::string_view rest = t.text.substr(std::min(t.text.size(), t.text.find(' ')));
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const std::size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    // `rest` keeps its leading space, which the next round removes first. Dropping the space here
    // as well would cost the next word its first letter.
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space);
    while (!word.empty() && (word.front() == '(' || word.front() == '"')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == ')' || word.back() == '"')) word.remove_suffix(1);
    const auto first = after(word, 0);
    // A capital is allowed only if the English title has the very same word: "Delivery" passes,
    // "Aplikacje" is refused. Parentheses and quotation marks are stripped beforehand so that they
    // do not hide the first letter.
    if (first && is_upper(*first) && !has_word(t.english, word)) {
      return "a capital on a word that is no name: " + std::string(word);
    }
  }
  return std::nullopt;
}

// Where a locale's grammar puts one placeholder before another, against English's order.
Fault placeholder_order(const Text& t) {
  struct Order {
    std::string_view locale, key, first, second;
  };
  // One row per locale and key. The Japanese startup row includes the quotation marks in both
  // strings, so the marks have to be there for the order to be found.
  static constexpr Order kOrders[] = {
      {"ja", "booster.history.service_action", "%{name}", "%{action}"},
      {"tr", "booster.history.service_action", "%{name}", "%{action}"},
      {"ja", "booster.history.startup_failed_toggle", "'%{name}'", "'%{action}'"},
      {"zh-CN", "uninstaller.extension_uninstalled", "%{browser}", "%{name}"},
  };
  for (const Order& o : kOrders) {
    if (o.locale != t.locale || o.key != t.key) continue;
    const std::size_t first = t.text.find(o.first);
    const std::size_t second = t.text.find(o.second);
    // A placeholder that is missing is a fault as well, so the order cannot pass by default.
    if (first == std::string_view::npos || second == std::string_view::npos || first > second) {
      return std::string(o.first) + " does not come before " + std::string(o.second);
    }
  }
  return std::nullopt;
}

// One text serves every count; the locales with counter words put theirs after the number.
Fault counter_word(const Text& t) {
  // Each entry is the placeholder, one space and the counter, and is sought as a whole. A
  // different counter is refused, and so is a missing space.
  static const std::map<std::string_view, std::string_view> kCounter = {
      {"ja", "%{count} \u500B"},
      {"th", "%{count} \u0E44\u0E1F\u0E25\u0E4C"},
      {"zh-CN", "%{count} \u4E2A"}};
  const auto counter = kCounter.find(t.locale);
  if (counter == kCounter.end() || !contains(t.english, "%{count}")) return std::nullopt;
  return contains(t.text, counter->second) ? Fault() : Fault("the count lacks its counter word");
}

// Counts bytes, not characters. One Chinese character has three bytes and is long enough, while
// the single letter "U" is not.
Fault length(const Text& t) {
  return t.text.size() >= 2 && t.text.size() <= 384 ? Fault() : Fault("not 2 to 384 bytes");
}

// A text a rule must refuse; the test adds the key's English text.
struct BadText {
  // The key must exist in English, because EveryRuleRefusesItsBadText looks up the English side
  // there.
  std::string_view locale;
  std::string_view key;
  std::string_view text;
};

// One row of the lint. A check with several ways to fail has several rows, one per bad text, and
// against the real texts only the first of them is used.
struct Rule {
  // Appears in failure messages and is what kExceptions refers to. Two checks may share a name, as
  // the two for "title capitals" do.
  std::string_view name;
  // The pointer also identifies the check, so that repeated rows are recognised as the same one.
  Check check;
  bool english_too;  // also for the English texts themselves
  BadText refused;
};

// Rows with the same check must agree in name and english_too, as the main test reads these from
// the first row alone. The name sentence_end has two overloads, and the type Check selects the one
// that takes a Text.
const Rule kRules[] = {
    {"placeholders", placeholders_as_english, false,
     {"de", "booster.history.service_action", "Aktion '%{action}' für Dienst '%{nam}' versucht"}},
    {"placeholders", placeholders_as_english, false,
     {"de", "categories.ui", "U{I}"}},
    {"placeholders", placeholders_as_english, false,
     {"fr", "optimizer.history.enabled_description", "%{title} %{title} activé"}},
    {"quotes", quotes_around_placeholders, false,
     {"de", "booster.history.service_action", "Aktion '%{action}' für Dienst %{name} versucht"}},
    {"quotes", quotes_around_placeholders, false,
     {"pl", "booster.history.service_action", "Podjęto próbę %{action} na usłudze '%{name}'"}},
    {"quotes", quotes_around_placeholders, false,
     {"de", "booster.history.startup_failed_toggle",
      "Aktion %{action} für Autostart-Anwendung fehlgeschlagen: %{name}"}},
    {"quotes", quotes_around_placeholders, false,
     {"ru", "uninstaller.extension_uninstalled", "Удалено расширение «%{name}» из %{browser}"}},
    {"equal to English", differs_from_english, false, {"es", "categories.ui", "UI"}},
    {"equal to English", differs_from_english, false, {"de", "categories.battery", "categories.battery"}},
    {"Microsoft Store", microsoft_store, false,
     {"de", "windows_fixer.store_reset", "Windows Store erfolgreich zurückgesetzt."}},
    {"sentence end", sentence_end, false, {"de", "dns_optimizer.test_started", "DNS-Latenztest gestartet"}},
    {"sentence end", sentence_end, false, {"ja", "dns_optimizer.test_started", "DNSレイテンシテストを開始しました."}},
    {"sentence end", sentence_end, false, {"th", "dns_optimizer.test_started", "เริ่มการทดสอบความหน่วง DNS แล้ว."}},
    {"sentence end", sentence_end, false, {"zh-CN", "cleaner.scanning", "正在扫描文件…"}},
    {"sentence end", sentence_end, false,
     {"de", "uninstaller.uwp_uninstalled", "UWP-App %{name} deinstalliert."}},
    {"second sentence", second_sentence, false,
     {"zh-CN", "cleaner.large_files.scan_completed", "大文件扫描已完成。 找到 %{count} 个文件。"}},
    {"exclamation", exclamation, false,
     {"fr", "cleaner.junk_cleanup.no_results", "Aucun fichier trouvé dans %{categories}. Votre système est propre!"}},
    {"exclamation", exclamation, false,
     {"es", "cleaner.junk_cleanup.no_results", "No se encontraron archivos en %{categories}. Tu sistema está limpio!"}},
    {"exclamation", exclamation, false,
     {"ja", "cleaner.junk_cleanup.no_results", "%{categories} にファイルは見つかりませんでした。システムはクリーンです!"}},
    {"exclamation", exclamation, false, {"de", "settings.saved", "Einstellungen gespeichert!"}},
    {"colon", colon_before_placeholder, false,
     {"fr", "booster.history.dns_tested", "Test de la latence DNS actuelle: %{latency} ms"}},
    {"colon", colon_before_placeholder, false,
     {"de", "booster.history.dns_tested", "Aktuelle DNS-Latenz getestet : %{latency}ms"}},
    {"colon", colon_before_placeholder, false,
     {"zh-CN", "booster.history.dns_tested", "测试了当前 DNS 延迟： %{latency}ms"}},
    {"comma", commas, false,
     {"ar", "optimizer.history.blocked_description", "تم حظر %{title} بواسطة أذونات Windows, أو نهج النظام"}},
    {"comma", commas, false,
     {"zh-CN", "optimizer.history.blocked_description", "%{title} 已被 Windows 权限, 系统策略阻止。"}},
    {"comma", commas, false,
     {"th", "optimizer.history.blocked_description", "%{title} ถูกบล็อกโดยสิทธิ์ Windows, นโยบายระบบ"}},
    {"quoted word", quoted_word, false,
     {"ru", "optimizer.tweaks.recall.description", "Не даёт функции 'Recall' записывать экран."}},
    {"ja spacing", ja_spacing, false, {"ja", "optimizer.history.disabled_description", "%{title}を無効にしました"}},
    {"ja spacing", ja_spacing, false, {"ja", "restart.explorer", "エクスプローラーの再起動が必要です 。"}},
    {"zh-CN spacing", zh_spacing, false, {"zh-CN", "booster.dns.testing", "正在测试DNS 服务器..."}},
    {"zh-CN spacing", zh_spacing, false, {"zh-CN", "optimizer.history.disabled_description", "已禁用%{title}"}},
    {"zh-CN spacing", zh_spacing, false,
     {"zh-CN", "booster.history.dns_reset", "已将 DNS 设置重置为自动(DHCP)"}},
    {"th spacing", th_spacing, false, {"th", "booster.dns.applied", "ใช้การตั้งค่าDNS แล้ว"}},
    {"ar spacing", ar_spacing, false, {"ar", "booster.dns.applied", "تم تطبيق إعداداتDNS."}},
    {"ar preposition", ar_preposition, false,
     {"ar", "services.startup_type_changed", "تم تغيير نوع بدء التشغيل ل '%{name}' إلى %{type}."}},
    {"tr suffixes", tr_suffixes, false,
     {"tr", "booster.history.startup_deleted", "Başlangıç uygulaması silindi: %{name}'i"}},
    {"tr suffixes", tr_suffixes, false,
     {"tr", "optimizer.tweaks.copilot.title", "Windows Copilotu Devre Dışı Bırak"}},
    {"ru colons", ru_colons, false, {"ru", "optimizer.history.enabled_description", "Включено %{title}"}},
    {"count form", count_form, false,
     {"pl", "cleaner.large_files.delete_completed", "Pomyślnie usunięto %{count} duże pliki."}},
    {"count form", count_form, false,
     {"tr", "cleaner.large_files.delete_started", "%{count} büyük dosyalar siliniyor."}},
    {"count form", count_form, false,
     {"ru", "cleaner.large_files.scan_completed", "Поиск завершён. Найдено %{count} файла."}},
    {"count form", count_form, false,
     {"id", "cleaner.large_files.scan_completed", "Pemindaian selesai. Ditemukan %{count} berkas."}},
    {"tr suffixes", tr_name_suffixes, false,
     {"tr", "optimizer.tweaks.widgets.title", "Widgetları Devre Dışı Bırak"}},
    {"title capitals", title_names_only, false,
     {"pl", "optimizer.tweaks.background_apps.title", "Wyłącz Aplikacje w tle"}},
    {"title capitals", title_names_only, false,
     {"ru", "optimizer.tweaks.telemetry.title", "Отключить полную Телеметрию"}},
    {"Latin names", latin_names, false,
     {"tr", "optimizer.tweaks.content_delivery.description", "Start menüsündeki reklamları kaldırır."}},
    {"fr punctuation", fr_punctuation, false,
     {"fr", "settings.failed", "Échec de l\u2019enregistrement des paramètres."}},
    {"fr punctuation", fr_punctuation, false,
     {"fr", "optimizer.history.unverified_description",
      "%{title} a peut-être été modifié, mais Windows n'a pas confirmé l'état final."}},
    {"fr punctuation", fr_punctuation, false,
     {"fr", "uninstaller.leftover_scan_started", "Recherche de fichiers résiduels."}},
    {"capital", capital, true, {"de", "settings.saved", "einstellungen erfolgreich gespeichert."}},
    {"capital", capital, true, {"ru", "settings.saved", "настройки успешно сохранены."}},
    {"title capitals", title_capitals, false,
     {"pt-BR", "optimizer.tweaks.background_apps.title", "Desativar Aplicativos em segundo Plano"}},
    {"title verb", title_verb, false, {"de", "optimizer.tweaks.gamebar.title", "Deaktivieren Game Bar"}},
    {"title verb", title_verb, false, {"de", "optimizer.tweaks.priority.title", "Vordergrundpriorität deaktivieren"}},
    {"title verb", title_verb, false, {"zh-CN", "optimizer.tweaks.widgets.title", "小组件禁用"}},
    {"Failed to", failed_to, false, {"fr", "settings.failed", "Impossible d'enregistrer les paramètres."}},
    {"Failed to", failed_to, false, {"tr", "settings.failed", "Ayarlar kaydedilmedi."}},
    {"successfully", successfully, false, {"de", "settings.saved", "Einstellungen gespeichert."}},
    {"successfully", successfully, false, {"th", "settings.saved", "บันทึกการตั้งค่าสำเร็จแล้ว ครับ"}},
    {"Latin names", latin_everywhere, false, {"ru", "booster.dns.applied", "Настройки ДНС применены."}},
    {"Latin names", latin_everywhere, false, {"ja", "optimizer.tweaks.copilot.title", "Windows コパイロットを無効化"}},
    {"Latin names", latin_names, false, {"de", "restart.pc", "Neustart des Rechners erforderlich."}},
    {"Latin names", latin_names, false, {"ru", "restart.pc", "Требуется перезагрузка PC."}},
    {"Latin names", latin_names, false,
     {"ru", "booster.history.dns_tested", "Протестирована текущая задержка DNS: %{latency}ms"}},
    {"Latin names", latin_names, false,
     {"es", "optimizer.tweaks.llmnr.description",
      "Desactiva la resolución de nombres local para evitar la suplantación de nombres."}},
    {"Latin names", latin_names, false, {"es", "cleaner_settings.saved", "Ajustes de Cleaner guardados correctamente."}},
    {"Latin names", latin_names, false,
     {"ja", "optimizer.tweaks.llmnr.description", "リンクローカル マルチキャスト名前解決を無効にします。"}},
    {"Latin names", latin_names, false,
     {"th", "cleaner.history.fetch_failed", "ไม่สามารถโหลดประวัติ Cleaner ได้"}},
    {"ar preposition", ar_preposition, false,
     {"ar", "optimizer.tweaks.gamebar.description", "يعطّل خدمتي Xbox Game Bar و Game DVR."}},
    {"zh-CN spacing", zh_spacing, false,
     {"zh-CN", "booster.history.startup_failed_toggle", "无法 %{action} 启动项：%{name}"}},
    {"placeholder order", placeholder_order, false,
     {"ja", "booster.history.startup_failed_toggle", "'%{action}' に失敗しました: '%{name}'"}},
    {"placeholder order", placeholder_order, false,
     {"zh-CN", "uninstaller.extension_uninstalled", "已卸载浏览器扩展 \"%{name}\"，来自 %{browser}"}},
    {"counter word", counter_word, false,
     {"ja", "cleaner.large_files.delete_started", "%{count} つの大きなファイルを削除しています。"}},
    {"counter word", counter_word, false,
     {"th", "cleaner.large_files.delete_started", "กำลังลบไฟล์ขนาดใหญ่ %{count} รายการ"}},
    {"length", length, true, {"de", "categories.ui", "U"}},
};

// Texts that depart from a rule on purpose: the only exceptions.
struct Exception {
  // Locale, key and rule must all match, so an entry frees one text from one named rule and from
  // nothing else.
  std::string_view locale;
  std::string_view key;
  std::string_view rule;
};
constexpr Exception kExceptions[] = {
    {"zh-CN", "booster.history.startup_failed_toggle", "Failed to"},  // "无法", as the text is given
    {"tr", "booster.history.dns_tested", "tr suffixes"},              // "%{latency}ms"
};

// Compares the rule by name rather than by check, so an entry reaches every check that carries
// that name.
bool excepted(const Text& t, std::string_view rule) {
  return std::any_of(std::begin(kExceptions), std::end(kExceptions), [&](const Exception& e) {
    return e.locale == t.locale && e.key == t.key && e.rule == rule;
  });
}

// Maps each key to its English text. emplace() keeps the first text should a key come twice.
std::map<std::string_view, std::string_view> english_texts() {
  std::map<std::string_view, std::string_view> english;
  for (const CatalogueEntry& e : compiled_translation_entries()) {
    if (e.locale == "en") english.emplace(e.key, e.text);
  }
  return english;
}

std::vector<Text> catalogue_texts() {
  const auto english = english_texts();
  std::vector<Text> texts;
  for (const CatalogueEntry& e : compiled_translation_entries()) {
    const auto en = english.find(e.key);
    // A key without English gets an empty text instead of being left out, so that the main test
    // can report it.
    texts.push_back({e.locale, e.key, e.text, en == english.end() ? "" : en->second});
  }
  return texts;
}

TEST(CatalogueLintTest, EveryGivenTextFollowsEveryRule) {
  for (const Text& t : catalogue_texts()) {
    // Most rules start from the English text and would pass without a word if it were empty, so
    // the test stops here instead.
    ASSERT_FALSE(t.english.empty()) << t.locale << " " << t.key << " has no English text";
    std::set<Check> checked;  // a rule with several bad texts runs once per text
    for (const Rule& rule : kRules) {
      // insert() reports whether the check is new for this text. Without it each fault would be
      // reported once for every row of its check.
      if (!checked.insert(rule.check).second) continue;
      if (t.locale == "en" && !rule.english_too) continue;
      if (excepted(t, rule.name)) continue;
      const Fault fault = rule.check(t);
      // gtest evaluates the streamed part only when the expectation fails, that is, when there is
      // a fault, so `*fault` is not read while empty.
      EXPECT_FALSE(fault) << t.locale << " " << t.key << " [" << rule.name << "] " << *fault
                          << ": " << t.text;
    }
  }
}

// Guards against a rule that has stopped working: a check that refuses nothing would let the test
// above pass.
TEST(CatalogueLintTest, EveryRuleRefusesItsBadText) {
  const auto english = english_texts();
  for (const Rule& rule : kRules) {
    const auto en = english.find(rule.refused.key);
    ASSERT_NE(en, english.end()) << rule.refused.key;
    // Takes the real English text for the key, so a change to that text can alter whether the bad
    // one is still refused, and the row then needs a new example.
    const Text bad{rule.refused.locale, rule.refused.key, rule.refused.text, en->second};
    EXPECT_TRUE(rule.check(bad)) << "[" << rule.name << "] took " << bad.locale << " " << bad.text;
  }
}

// An entry in kExceptions has to earn its place. Once its text follows the rule, or its key is
// gone, this test fails until the entry is removed.
TEST(CatalogueLintTest, TheExceptionsAreStillNeeded) {
  const auto texts = catalogue_texts();
  for (const Exception& e : kExceptions) {
    const auto t = std::find_if(texts.begin(), texts.end(), [&](const Text& text) {
      return text.locale == e.locale && text.key == e.key;
    });
    ASSERT_NE(t, texts.end()) << e.locale << " " << e.key;
    // One refusal among the checks of that name is enough, whichever of them it comes from.
    const bool refused = std::any_of(std::begin(kRules), std::end(kRules), [&](const Rule& rule) {
      return rule.name == e.rule && rule.check(*t);
    });
    EXPECT_TRUE(refused) << e.locale << " " << e.key << " passes " << e.rule << " by now";
  }
}

TEST(CatalogueLintTest, FinishedLocalesHoldEveryKey) {
  const auto english = english_texts();
  std::map<std::string_view, std::set<std::string_view>> keys;
  for (const CatalogueEntry& e : compiled_translation_entries()) keys[e.locale].insert(e.key);
  for (const std::string_view locale : finished_translation_locales()) {
    // Comparing sizes is enough: the sets drop duplicates, and EveryGivenTextFollowsEveryRule
    // fails for a key without English, so an equal count means the same keys.
    EXPECT_EQ(keys[locale].size(), english.size()) << locale;
    // sv may word up to seven "successfully" texts as a plain past passive.
    if (locale == "sv") {
      // successfully() lets every Swedish text through, so this count is what holds sv to its
      // word. English has 18 such texts, so with all of them present at least 11 must use
      // "framgångsrikt".
      std::size_t passive = 0;
      for (const Text& t : catalogue_texts()) {
        if (t.locale == "sv" && contains_folded(t.english, "successfully") &&
            !contains(t.text, "framgångsrikt")) {
          ++passive;
        }
      }
      EXPECT_LE(passive, 7u);
    }
  }
}

// Arabic translates "CPU" in all but one of the texts that name it, and keeps "Windows Search" in
// one of its two texts: neither all nor none.
TEST(CatalogueLintTest, ArabicKeepsSomeLatinNamesInOneTextOnly) {
  const auto finished = finished_translation_locales();
  // The counts below are meaningful only when all Arabic texts are there, so the test is skipped
  // until the locale is finished.
  if (std::find(finished.begin(), finished.end(), "ar") == finished.end()) GTEST_SKIP();
  for (const std::string_view name : {"CPU", "Windows Search"}) {
    std::size_t named = 0, kept = 0;
    for (const Text& t : catalogue_texts()) {
      // Counts the texts whose English holds the name as a whole word; those without it have no
      // say in how the name is written.
      if (t.locale != "ar" || !has_word(t.english, name)) continue;
      ++named;
      kept += contains(t.text, name) ? 1 : 0;
    }
    // With at least two texts that name it, exactly one kept proves both halves: not all of them
    // keep the name, and not none.
    EXPECT_GE(named, 2u) << name;
    EXPECT_EQ(kept, 1u) << name;
  }
}

// The English texts are the ones every other locale translates: their shape is pinned here.
TEST(CatalogueLintTest, TheEnglishTextsHaveTheirKnownShape) {
  // Gathers every figure in a single pass over the map and compares them afterwards. A new English
  // key moves several at once: the total, its segment count, its group and both byte sums.
  const auto english = english_texts();
  std::size_t key_bytes = 0, text_bytes = 0, longest = 0, with_placeholders = 0, with_two = 0;
  std::size_t failed_to = 0, successfully = 0;
  std::map<std::size_t, std::size_t> by_segments;
  std::map<std::string_view, std::size_t> by_group;
  std::map<std::string_view, std::size_t> title_verbs;
  std::set<std::string_view> names;
  for (const auto& [key, text] : english) {
    key_bytes += key.size();
    EXPECT_GE(key.size(), 9u) << key;
    EXPECT_LE(key.size(), 58u) << key;
    text_bytes += text.size();
    longest = std::max(longest, text.size());
    // quotes_around_placeholders() depends on this, since it writes the opening mark on both
    // sides.
    EXPECT_TRUE(base::is_ascii(text)) << key;
    // A key has one segment more than it has dots: "settings.saved" falls under 2,
    // "optimizer.tweaks.recall.title" under 4.
    ++by_segments[std::count(key.begin(), key.end(), '.') + 1];
    ++by_group[key.substr(0, key.find('.'))];
    const auto spans = placeholder_spans(text);
    for (const Span& s : spans) names.insert(s.name);
    with_placeholders += spans.empty() ? 0 : 1;
    with_two += spans.size() == 2 ? 1 : 0;
    // with_two counts exactly two placeholders; this limit makes it the count of all texts with
    // more than one.
    EXPECT_LE(spans.size(), 2u) << key;
    failed_to += text.starts_with("Failed to") ? 1 : 0;
    successfully += contains_folded(text, "successfully") ? 1 : 0;
    // Takes the title's first word. title_verb() treats everything that is neither "Disable" nor
    // "Enable" as "Optimize", so a fourth verb must show up here.
    if (is_tweak_title(key)) ++title_verbs[text.substr(0, text.find(' '))];
  }
  EXPECT_EQ(english.size(), 167u);
  // The three counts add up to the 167 keys, as the group counts below do.
  EXPECT_EQ(by_segments, (std::map<std::size_t, std::size_t>{{2, 60}, {3, 66}, {4, 41}}));
  EXPECT_EQ(by_group, (std::map<std::string_view, std::size_t>{
                          {"booster", 26}, {"categories", 7}, {"cleaner", 32},
                          {"cleaner_settings", 5}, {"dns_optimizer", 7}, {"errors", 6},
                          {"optimizer", 52}, {"restart", 3}, {"services", 6}, {"settings", 2},
                          {"uninstaller", 11}, {"windows_fixer", 10}}));
  // 166 keys of 5,106 bytes and 7,000 bytes of text, with the sleep-study title added.
  EXPECT_EQ(key_bytes, 5106u + std::string_view("optimizer.tweaks.sleep_study.title").size());
  EXPECT_EQ(text_bytes, 7000u + std::string_view("Disable SleepStudy").size());
  EXPECT_EQ(english.at("optimizer.tweaks.sleep_study.title"), "Disable SleepStudy");
  EXPECT_EQ(longest, 141u);
  EXPECT_EQ(with_placeholders, 46u);
  EXPECT_EQ(with_two, 5u);
  EXPECT_EQ(failed_to, 36u);
  EXPECT_EQ(successfully, 18u);
  // 16, 3 and 2 make 21 tweak titles. A title with a new verb would need its translations in
  // kTitleVerbs and a case in title_verb().
  EXPECT_EQ(title_verbs, (std::map<std::string_view, std::size_t>{
                             {"Disable", 16}, {"Enable", 3}, {"Optimize", 2}}));
  // The complete set of placeholder names. A misspelt name in an English text would add an entry
  // here, which the comparison with the translations could miss if they copied it.
  EXPECT_EQ(names, (std::set<std::string_view>{"action", "browser", "categories", "count",
                                               "drives", "error", "latency", "message", "name",
                                               "resource", "server", "title", "type"}));
}

}  // namespace
}  // namespace pelmor::i18n
