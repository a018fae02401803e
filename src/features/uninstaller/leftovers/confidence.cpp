#include "features/uninstaller/leftovers/confidence.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/text/word_characters.hpp"
#include "core/windows/path_text.hpp"

namespace pelmor::uninstaller {
namespace {

std::vector<char32_t> confidence_code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  while (!text.empty()) {
    const base::Utf8Step step = base::decode_utf8(text);
    out.push_back(step.code_point);
    text.remove_prefix(step.length);
  }
  return out;
}

std::string confidence_without_white_space(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const base::Utf8Step step = base::decode_utf8(text);
    if (!(step.valid && base::is_white_space(step.code_point))) {
      out.append(text.substr(0, step.length));
    }
    text.remove_prefix(step.length);
  }
  return out;
}

std::size_t confidence_levenshtein(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool confidence_ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string tokenize_app_name(std::string_view text) {
  std::string lowered = base::to_full_lowercase(text);
  for (std::string_view word : {"microsoft", "inc", "corp", "ltd", "llc"}) {
    for (std::size_t at = lowered.find(word); at != std::string::npos; at = lowered.find(word, at)) {
      lowered.erase(at, word.size());
    }
  }
  std::string out;
  std::string word;
  std::string_view rest = lowered;
  const auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  while (!rest.empty()) {
    const base::Utf8Step step = base::decode_utf8(rest);
    const char32_t c = step.code_point;
    if (c == '-' || c == '_' || (step.valid && base::is_white_space(c)) ||
        !core::is_alphanumeric_character(c)) {
      flush();
    } else {
      word.append(rest.substr(0, step.length));
    }
    rest.remove_prefix(step.length);
  }
  flush();
  return out;
}

int name_similarity(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return 0;
  if (base::equals_ignoring_ascii_case(a, b)) return 10;
  if (base::equals_ignoring_ascii_case(confidence_without_white_space(a),
                                       confidence_without_white_space(b))) {
    return 9;
  }
  const std::string lower_a = base::to_full_lowercase(a);
  const std::string lower_b = base::to_full_lowercase(b);
  if (lower_a.find(lower_b) != std::string::npos || lower_b.find(lower_a) != std::string::npos) {
    return 6;
  }
  const std::size_t distance =
      confidence_levenshtein(confidence_code_points(a), confidence_code_points(b));
  const double longest = static_cast<double>(std::max(a.size(), b.size()));
  const double value = std::round((1.0 - static_cast<double>(distance) / longest) * 10.0);
  if (std::isnan(value)) return 0;
  const double clamped = std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                    static_cast<double>(std::numeric_limits<int>::max()));
  const int similarity = static_cast<int>(clamped);
  return similarity < 5 ? 0 : similarity;
}

bool is_protected_system_path(std::string_view path) {
  static constexpr std::array<std::string_view, 25> kFragments = {
      "\\windows\\",
      "\\program files\\windowsapps\\",
      "\\program files\\microsoft\\",
      "\\program files (x86)\\microsoft\\",
      "\\system32\\",
      "\\syswow64\\",
      "\\winsxs\\",
      "\\driverstore\\",
      "\\inf\\",
      "\\catroot\\",
      "\\catroot2\\",
      "\\assembly\\",
      "\\microsoft.net\\",
      "\\common files\\microsoft shared\\",
      "\\program files\\common files\\microsoft shared\\",
      "\\program files (x86)\\common files\\microsoft shared\\",
      "\\boot\\",
      "\\efi\\",
      "\\recovery\\",
      "\\system volume information\\",
      "\\$recycle.bin\\",
      "\\perflogs\\",
      "\\programdata\\microsoft\\windows\\",
      "\\programdata\\microsoft\\windows defender\\",
      "\\programdata\\microsoft\\windows security\\"};
  const std::string lowered = base::to_full_lowercase(path);
  return std::ranges::any_of(kFragments, [&](std::string_view fragment) {
    return lowered.find(fragment) != std::string::npos;
  });
}

bool is_shared_folder_name(std::string_view app_name) {
  const std::string tokens = tokenize_app_name(app_name);
  if (tokens.empty()) return false;
  return std::ranges::any_of(kSharedLeftoverFolders, [&](const SharedLeftoverFolder& folder) {
    return tokenize_app_name(folder.name) == tokens;
  });
}

LeftoverScorer::LeftoverScorer(const InstalledSoftware& target,
                               const std::vector<InstalledSoftware>& installed)
    : target_tokens_(tokenize_app_name(target.name)),
      shared_name_(is_shared_folder_name(target.name)) {
  for (const InstalledSoftware& app : installed) {
    // Records with exactly the target's name, the target itself among them, are not others.
    if (app.name == target.name) continue;
    others_.push_back({app.name, tokenize_app_name(app.name)});
  }
}

LeftoverScore LeftoverScorer::score(std::string_view path, std::string_view name,
                                    std::int64_t depth) const {
  const std::string candidate = tokenize_app_name(name);
  const int similarity = name_similarity(target_tokens_, candidate);
  LeftoverScore out;
  std::int64_t score = similarity == 10                       ? 15
                       : similarity >= 8                      ? 10
                       : similarity >= 6                      ? 5
                       : similarity >= 4                      ? 2
                                                              : -3;
  score += depth == 0 ? 2 : -2 * depth;
  for (const OtherApp& other : others_) {
    if (name_similarity(candidate, other.tokens) > 5) {
      score -= 10;
      out.matched_apps.push_back(other.name);
    }
  }
  if (is_protected_system_path(path)) score -= 5;
  if (similarity >= 8 && path.find("program files") != std::string_view::npos) score += 3;
  if (similarity <= 5 && path.find("appdata") != std::string_view::npos) score -= 2;
  if (name.size() >= 4) {
    if (confidence_ends_with(name, ".lnk") || confidence_ends_with(name, ".url")) score += 1;
    if (confidence_ends_with(name, ".dll") || confidence_ends_with(name, ".exe")) score -= 2;
  }
  // A name like "Package Cache" resembles a folder every product shares, not a product's own.
  if (shared_name_) score = std::min<std::int64_t>(score, kSharedFolderNameScoreCap);
  out.score = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(score, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
  return out;
}

LeftoverScore score_leftover_candidate(std::string_view path, std::string_view name,
                                       const InstalledSoftware& target,
                                       const std::vector<InstalledSoftware>& installed,
                                       std::int64_t depth) {
  return LeftoverScorer(target, installed).score(path, name, depth);
}

std::string_view confidence_level_for(std::int32_t confidence) {
  if (confidence >= 15) return "VeryHigh";
  if (confidence >= 10) return "High";
  if (confidence >= 5) return "Medium";
  if (confidence >= 0) return "Low";
  return "VeryLow";
}

std::int64_t leftover_path_depth(std::string_view path) {
  std::int64_t depth = 0;
  for (std::optional<std::string_view> parent = windows::path_parent(path); parent;
       parent = windows::path_parent(*parent)) {
    ++depth;
  }
  return depth;
}

}  // namespace pelmor::uninstaller
