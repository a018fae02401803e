#include "features/uninstaller/leftovers/name_tests.hpp"

#include <algorithm>
#include <array>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/text/word_characters.hpp"
#include "core/windows/path_text.hpp"

namespace pelmor::uninstaller {
namespace {

void name_tests_remove_all(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
}

// The code point that ends just before `at`, and whether it is a word character.
bool name_tests_word_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const base::Utf8Step step = base::decode_utf8(text.substr(start, at - start));
  if (step.length != at - start) return false;  // an invalid byte is no word character
  return step.valid && core::is_word_character(step.code_point);
}

bool name_tests_word_after(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const base::Utf8Step step = base::decode_utf8(text.substr(at));
  return step.valid && core::is_word_character(step.code_point);
}

// Whether `word` occurs in `text` with a word boundary at both of its ends.
bool name_tests_has_whole_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  const bool first_is_word = name_tests_word_after(word, 0);
  const bool last_is_word = name_tests_word_before(word, word.size());
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if (name_tests_word_before(text, at) != first_is_word &&
        name_tests_word_after(text, end) != last_is_word) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> strip_architecture_suffix(std::string_view name) {
  std::string lowered = base::to_full_lowercase(name);
  for (std::string_view suffix : {" (64-bit)", " (32-bit)", " (x64)", " (x86)"}) {
    name_tests_remove_all(lowered, suffix);
  }
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : lowered) {
    if (c == ' ' || c == '-' || c == '_' || c == '.') {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

std::vector<std::string> build_search_terms(std::string_view name) {
  std::vector<std::string> terms{base::to_full_lowercase(name)};
  for (std::string& piece : strip_architecture_suffix(name)) {
    if (piece.size() >= 3 && std::find(terms.begin(), terms.end(), piece) == terms.end()) {
      terms.push_back(std::move(piece));
    }
  }
  return terms;
}

AppNameMatcher::AppNameMatcher(std::string_view app_name) {
  std::vector<std::string> pieces = strip_architecture_suffix(app_name);
  piece_count_ = pieces.size();
  for (std::string& piece : pieces) {
    // A piece found twice counts once.
    if (piece.size() >= 2 && std::find(words_.begin(), words_.end(), piece) == words_.end()) {
      words_.push_back(std::move(piece));
    }
  }
}

bool AppNameMatcher::matches(std::string_view path) const {
  return matches_lowered(base::to_full_lowercase(path));
}

bool AppNameMatcher::matches_lowered(std::string_view lowered) const {
  if (words_.empty()) return false;
  std::size_t found = 0;
  for (const std::string& word : words_) {
    if (name_tests_has_whole_word(lowered, word)) ++found;
  }
  return found >= 2 || (found == 1 && piece_count_ <= 2);
}

bool path_matches_app_name(std::string_view path, std::string_view app_name) {
  return AppNameMatcher(app_name).matches(path);
}

bool is_system_directory(std::string_view path) {
  return is_system_directory_lowered(base::to_full_lowercase(path));
}

bool is_system_directory_lowered(std::string_view lowered) {
  static constexpr std::array<std::string_view, 7> kFragments = {
      "\\windows\\",
      "\\system32\\",
      "\\programdata\\microsoft\\",
      "\\program files\\common files\\",
      "\\program files (x86)\\common files\\",
      "\\program files\\windowsapps\\",
      "\\program files (x86)\\windowsapps\\"};
  return std::ranges::any_of(kFragments, [&](std::string_view fragment) {
    return lowered.find(fragment) != std::string_view::npos;
  });
}

bool has_ignored_extension(std::string_view path) {
  const std::optional<std::string_view> extension = windows::path_extension(path);
  if (!extension || !base::is_valid_utf8(*extension)) return false;
  const std::string lowered = base::to_full_lowercase(*extension);
  static constexpr std::array<std::string_view, 8> kIgnored = {"cache", "log", "tmp", "bak",
                                                               "old",   "sys", "drv", "mui"};
  return std::ranges::find(kIgnored, lowered) != kIgnored.end();
}

}  // namespace pelmor::uninstaller
