/*
 * Scans text byte by byte for a spot where a secret can begin, and builds a new string in which
 * the value found there is masked. Three recognisers, chosen by the byte at hand, answer with
 * offsets into the original text, so the loop copies the untouched stretches between matches and
 * never rescans a masked value. URLs take a stricter path that splits them into parts and masks
 * query values whatever their names.
 */
#include "core/log/secrets.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/log/text_format.hpp"

namespace pelmor::log {
namespace {

// Names are compared whole and with case. The longest has 19 characters, so the 32-character limit
// in the key checks must stay above any name added here.
constexpr std::array<std::string_view, 9> kSecretKeys = {
    "password",        "code",  "token",         "refresh_token", "session_token",
    "temporary_token", "state", "mfa_temporary_token", "api_key"};

bool is_secret_key(std::string_view key) {
  for (const std::string_view secret : kSecretKeys) {
    if (key == secret) return true;
  }
  return false;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_token68(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}

bool starts_with_bearer(std::string_view text, std::size_t at) {
  static constexpr std::string_view kWord = "bearer";
  // Needs `at` within the text, or the subtraction wraps. Seven bytes must remain, the word and a
  // separator, which also keeps the indexing below in range.
  if (text.size() - at < kWord.size() + 1) return false;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    if (lower(text[at + i]) != kWord[i]) return false;
  }
  // The word must not continue an earlier one, so "forbearer x" is no match.
  return at == 0 || !is_word(text[at - 1]);
}

// Where the masked value of a match at `at` ends, and where the kept prefix ends; none when
// there is no secret at `at`.
struct Match {
  // Both are offsets into the whole text, the end one past the last masked byte; quotes and
  // separators stay outside.
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
};

std::optional<Match> bearer_at(std::string_view text, std::size_t at) {
  if (!starts_with_bearer(text, at)) return std::nullopt;
  std::size_t i = at + 6;
  const std::size_t spaces = i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == spaces) return std::nullopt;
  const std::size_t begin = i;
  while (i < text.size() && is_token68(text[i])) ++i;
  // A scheme word with no value after it is left alone. For "Bearer abc.def" at 0 the answer is 7
  // to 14.
  if (i == begin) return std::nullopt;
  return Match{begin, i};
}

// "key": "value" with `quote` either `"` or `\"` (JSON inside a JSON string).
std::optional<Match> json_member_at(std::string_view text, std::size_t at) {
  // The style that opens the key must also close it and surround the value.
  const std::string_view quote = text.substr(at).starts_with("\\\"") ? "\\\"" : "\"";
  if (!text.substr(at).starts_with(quote)) return std::nullopt;
  const std::size_t key_begin = at + quote.size();
  const std::size_t key_end = text.find(quote, key_begin);
  if (key_end == std::string_view::npos || key_end - key_begin > 32) return std::nullopt;
  if (!is_secret_key(text.substr(key_begin, key_end - key_begin))) return std::nullopt;
  std::size_t i = key_end + quote.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // Only string values match; a number, null or object after the colon is left as it is.
  if (!text.substr(i).starts_with(quote)) return std::nullopt;
  const std::size_t begin = i + quote.size();
  // The value ends at the first quote that no backslash of the value escapes.
  std::size_t end = begin;
  while (end < text.size()) {
    if (quote.size() == 1) {
      if (text[end] == '\\') {
        end += 2;
        continue;
      }
      if (text[end] == '"') break;
      ++end;
    } else {
      if (text.substr(end).starts_with("\\\\")) {
        end += 2;
        continue;
      }
      if (text.substr(end).starts_with(quote)) break;
      ++end;
    }
  }
  // Skipping an escape pair can step one past a text cut off after a backslash, hence the clamp.
  // An unclosed value is masked to the end.
  return Match{begin, std::min(end, text.size())};
}

// ?key=value or &key=value.
std::optional<Match> query_pair_at(std::string_view text, std::size_t at) {
  if (text[at] != '?' && text[at] != '&') return std::nullopt;
  const std::size_t key_begin = at + 1;
  const std::size_t equals = text.find('=', key_begin);
  if (equals == std::string_view::npos || equals - key_begin > 32) return std::nullopt;
  if (!is_secret_key(text.substr(key_begin, equals - key_begin))) return std::nullopt;
  std::size_t end = equals + 1;
  // The '&' is not consumed, so it can open the next pair: in "?code=ab&state=cd" the first value
  // is 6 to 8 and the scan resumes at 8.
  while (end < text.size()) {
    const char c = text[end];
    if (c == '&' || c == '#' || c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\n' ||
        c == '\r') {
      break;
    }
    ++end;
  }
  return Match{equals + 1, end};
}

std::optional<Match> secret_at(std::string_view text, std::size_t at) {
  switch (text[at]) {
    case '"':
    case '\\':
      return json_member_at(text, at);
    case '?':
    case '&':
      return query_pair_at(text, at);
    case 'b':
    case 'B':
      return bearer_at(text, at);
    default:
      return std::nullopt;
  }
}

}  // namespace

// True means only that a match is possible: any 'b' is enough. The backslash needs no test,
// because an escaped member contains a quote too.
bool may_hold_secret(std::string_view text) noexcept {
  for (const char c : text) {
    if (c == '"' || c == '?' || c == '&' || c == 'b' || c == 'B') return true;
  }
  return false;
}

std::string redact_secrets(std::string_view text) {
  if (!may_hold_secret(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto match = secret_at(text, at);
    if (!match) {
      ++at;
      continue;
    }
    out.append(text.substr(copied, match->value_begin - copied));
    out.append(kFilteredValue);
    copied = match->value_end;
    // Resuming at the value's end keeps `copied` from passing a later match; the `at + 1` floor
    // guarantees progress.
    at = std::max(match->value_end, at + 1);
  }
  out.append(text.substr(copied));
  return out;
}

std::string redact_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return redact_secrets(url);
  const std::size_t authority_begin = scheme_end + 3;
  // Ending the authority first keeps an '@' in the path or query from being taken for the end of
  // credentials.
  const std::size_t authority_end =
      std::min(url.find_first_of("/?#", authority_begin), url.size());
  std::string out(url.substr(0, authority_begin));
  std::string_view authority = url.substr(authority_begin, authority_end - authority_begin);
  // The last '@' counts, so "u:p@x@host" becomes "[Filtered]@host" and no part of the password
  // remains.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out.append(kFilteredValue);
    out.push_back('@');
    authority.remove_prefix(at + 1);
  }
  out.append(authority);
  std::string_view rest = url.substr(authority_end);
  const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
  out.append(rest.substr(0, path_end));
  rest.remove_prefix(path_end);
  if (rest.starts_with('?')) {
    rest.remove_prefix(1);
    const std::size_t query_end = std::min(rest.find('#'), rest.size());
    std::string_view query = rest.substr(0, query_end);
    rest.remove_prefix(query_end);
    out.push_back('?');
    // Separators and empty pairs survive: "a=1&&b=&c" becomes "a=[Filtered]&&b=&[Filtered]". The
    // exit test comes after the pair is written, so a trailing '&' is kept as well.
    for (bool first = true;; first = false) {
      const std::size_t end = std::min(query.find('&'), query.size());
      const std::string_view pair = query.substr(0, end);
      if (!first) out.push_back('&');
      const std::size_t equals = pair.find('=');
      if (equals != std::string_view::npos) {
        out.append(pair.substr(0, equals + 1));
        if (equals + 1 < pair.size()) out.append(kFilteredValue);
      } else if (!pair.empty()) {
        // A value without a name, which may be the key itself.
        out.append(kFilteredValue);
      }
      if (end == query.size()) break;
      query.remove_prefix(end + 1);
    }
  }
  if (rest.starts_with('#')) {
    out.push_back('#');
    if (rest.size() > 1) out.append(kFilteredValue);
  }
  return out;
}

}  // namespace pelmor::log
