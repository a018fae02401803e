#include "core/diagnostics/redaction.hpp"

#include "core/log/value.hpp"

namespace pelmor::core {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool equals_users(std::string_view text) {
  constexpr std::string_view kUsers = "users";
  if (text.size() != kUsers.size()) return false;
  for (std::size_t i = 0; i < kUsers.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != kUsers[i]) return false;
  }
  return true;
}

// The length of "<letter>:<sep>Users<sep>" starting at `at`, or 0 when there is none.
std::size_t profile_prefix_at(std::string_view text, std::size_t at) {
  constexpr std::size_t kLength = 9;  // "C:\Users\"
  if (text.size() - at < kLength) return 0;
  const auto candidate = text.substr(at, kLength);
  if (!is_ascii_letter(candidate[0]) || candidate[1] != ':' || !is_separator(candidate[2]) ||
      !equals_users(candidate.substr(3, 5)) || !is_separator(candidate[8])) {
    return 0;
  }
  return kLength;
}

}  // namespace

std::string redact_user_paths(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto prefix = profile_prefix_at(text, i);
    if (prefix == 0) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t name_end = i + prefix;
    while (name_end < text.size() && !is_separator(text[name_end])) ++name_end;
    out.append(text.substr(i, prefix));
    if (name_end == i + prefix) {
      // "C:\Users\\...": no name to mask.
      i += prefix;
      continue;
    }
    out.append("***");
    i = name_end;
  }
  return out;
}

std::string redact_path(const std::filesystem::path& path) {
  return redact_user_paths(log::detail::path_text(path));
}

}  // namespace pelmor::core
