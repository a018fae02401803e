#pragma once

// The web service's replies to a feedback report and to a rating, and the rule that turns a
// failed feedback or rating request into the command's error.

#include <string>
#include <string_view>

#include "core/base/uuid.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelmor::feedback {

inline constexpr std::string_view kFeedbackTarget = "pelmor::features::feedback";
inline constexpr std::string_view kDesktopSessionMessage =
    "Your session is not valid for the desktop application. Please sign out and sign back in to "
    "continue.";

struct CreatedFeedbackResponse {
  std::string feedback_id;

  static auto json_record() {
    using R = CreatedFeedbackResponse;
    return json::record("CreatedFeedbackResponse", json::required("feedback_id", &R::feedback_id));
  }
};

// A UUID in one of its usual text forms (hyphenated, 32 digits, in braces or after "urn:uuid:",
// either case); anything else fails with the expectation "a formatted UUID string".
struct UuidText {
  using value_type = base::UuidBytes;
  static json::Status read(const json::Input& in, value_type& out);
  static void write(json::Writer& w, const value_type& value) { w.string(base::format_uuid(value)); }
  static json::TypeDescription describe(json::TypeCatalog&) {
    return json::TypeDescription::of(json::Primitive::kString);
  }
};
inline constexpr UuidText uuid_text{};

struct CreatedRatingResponse {
  base::UuidBytes id{};

  static auto json_record() {
    using R = CreatedRatingResponse;
    return json::record("CreatedRatingResponse", json::required("id", &R::id).with(uuid_text));
  }
};

// The UUID of a text in one of the usual forms.
std::optional<base::UuidBytes> parse_uuid_text(std::string_view text);

// A failed request's text as the user sees it: the sign-out-and-back-in message when it names
// a desktop-session refusal ("only accessible from the desktop application", "desktop
// application" or "Invalid session type", case-sensitive), else the text itself; one WARN line
// "{label} error: ..." either way.
core::DomainError map_desktop_session_error(std::string_view label, std::string message);

// The number of characters (Unicode scalar values) of a UTF-8 text.
std::size_t feedback_character_count(std::string_view utf8);

}  // namespace pelmor::feedback
