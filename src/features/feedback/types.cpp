/*
 * Reduces the accepted UUID spellings to bytes, turns a failed request's text into an application
 * error and counts the characters of UTF-8 text. The JSON reader goes through parse_uuid_text,
 * which brings its input to the 36-character hyphenated form before base::parse_uuid judges it.
 */
#include "features/feedback/types.hpp"

#include "core/log/log.hpp"

namespace pelmor::feedback {

std::optional<base::UuidBytes> parse_uuid_text(std::string_view text) {
  // The prefix has 9 characters and 9 + 36 = 45; only an all-lower or all-upper prefix is taken.
  if (text.size() == 45 && (text.starts_with("urn:uuid:") || text.starts_with("URN:UUID:"))) {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() == 36) return base::parse_uuid(text);
  if (text.size() != 32) return std::nullopt;
  std::string hyphenated;
  hyphenated.reserve(36);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A hyphen before digits 8, 12, 16 and 20 gives the groups 8-4-4-4-12.
    if (i == 8 || i == 12 || i == 16 || i == 20) hyphenated += '-';
    if (text[i] == '-') return std::nullopt;
    hyphenated += text[i];
  }
  return base::parse_uuid(hyphenated);
}

json::Status UuidText::read(const json::Input& in, value_type& out) {
  constexpr std::string_view kExpected = "a formatted UUID string";
  if (in.kind() != json::Kind::kString) return json::fail(in.invalid_type(kExpected));
  auto parsed = parse_uuid_text(in.string());
  if (!parsed) return json::fail(in.invalid_value(kExpected));
  out = *parsed;
  return {};
}

core::DomainError map_desktop_session_error(std::string_view label, std::string message) {
  for (const std::string_view marker :
       {"only accessible from the desktop application", "desktop application",
        "Invalid session type"}) {
    if (message.find(marker) != std::string::npos) {
      // The service's own text goes to the log only, since the caller gets the fixed message.
      PELMOR_LOG_WARN(kFeedbackTarget, "{} error: desktop session type mismatch - {}", label,
                      message);
      return core::DomainError::app(core::AppError::operation(std::string(kDesktopSessionMessage)));
    }
  }
  PELMOR_LOG_WARN(kFeedbackTarget, "{} error: {}", label, message);
  return core::DomainError::app(core::AppError::operation(std::move(message)));
}

std::size_t feedback_character_count(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) {
    // Continuation bytes have the form 10xxxxxx, so "é", which is C3 A9, counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace pelmor::feedback
