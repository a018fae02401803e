/*
 * Turns a log event into one line of text, with optional ANSI colours, time, thread and redaction.
 * format_event appends the parts in a fixed order to a buffer the caller owns, and nothing is kept
 * between calls. Span fields and event fields share one path: the key's name is checked first,
 * then a string's content, and what remains is quoted or escaped as needed. Redaction looks at raw
 * text, so it comes before escaping.
 */
#include "core/log/text_format.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/log/secrets.hpp"

namespace pelmor::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_colour(Level level) noexcept {
  switch (level) {
    case Level::trace:
      return "\x1b[35m";
    case Level::debug:
      return "\x1b[34m";
    case Level::info:
      return "\x1b[32m";
    case Level::warn:
      return "\x1b[33m";
    case Level::error:
      return "\x1b[31m";
    case Level::off:
      break;
  }
  return kReset;
}

void append(fmt::memory_buffer& out, std::string_view text) { out.append(text); }

// Bytes from 0x80 up do not count as control characters, so UTF-8 text passes through unchanged.
bool is_control(unsigned char c) noexcept { return c < 0x20 || c == 0x7f; }

// Writes `text` with its control characters escaped; `quoted` also escapes '"' and '\'.
void append_escaped(fmt::memory_buffer& out, std::string_view text, bool quoted) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (quoted && (ch == '"' || ch == '\\')) {
      out.push_back('\\');
      out.push_back(ch);
    } else if (ch == '\t' && !quoted) {
      // A raw tab is kept in messages and thread names. A field value with a tab does not come
      // this way, as needs_quotes sends it through the quoted form.
      out.push_back(ch);
    } else if (ch == '\n') {
      append(out, "\\n");
    } else if (ch == '\r') {
      append(out, "\\r");
    } else if (ch == '\t') {
      append(out, "\\t");
    } else if (is_control(c)) {
      fmt::format_to(fmt::appender(out), "\\x{:02x}", c);
    } else {
      out.push_back(ch);
    }
  }
}

// An empty string is quoted so that it shows as key="" and not as a key with nothing after it. A
// backslash alone does not call for quotes: C:\temp is written as it is, while C:\my dir is quoted
// for its space and becomes "C:\\my dir".
bool needs_quotes(std::string_view text) noexcept {
  return text.empty() || std::any_of(text.begin(), text.end(), [](char ch) {
           const auto c = static_cast<unsigned char>(ch);
           return c == ' ' || ch == '=' || ch == '"' || is_control(c);
         });
}

// Writes a style code on construction and the reset code on destruction, so the braces around each
// use mark where the styled text ends. Without them the style would run on into what follows.
class Style {
 public:
  Style(fmt::memory_buffer& out, bool colour, std::string_view code) : out_(out), colour_(colour) {
    if (colour_) append(out_, code);
  }
  ~Style() {
    if (colour_) append(out_, kReset);
  }
  Style(const Style&) = delete;
  Style& operator=(const Style&) = delete;

 private:
  fmt::memory_buffer& out_;
  bool colour_;
};

void append_fields(fmt::memory_buffer& out, std::span<const Field> fields, bool colour,
                   bool filter_sensitive, std::string_view separator) {
  bool first = true;
  for (const auto& f : fields) {
    if (!first) append(out, separator);
    first = false;
    {
      const Style key(out, colour, kItalic);
      append(out, f.key);
    }
    out.push_back('=');
    // A sensitive key hides a value of whatever kind, numbers included. Under other keys only
    // strings are searched for secrets, and the redacted text still goes through append_value,
    // which quotes it if needed.
    if (filter_sensitive && is_sensitive_field(f.key)) {
      append(out, kFilteredValue);
    } else if (filter_sensitive && f.value.kind() == Value::Kind::string &&
               may_hold_secret(f.value.string())) {
      append_value(out, Value(redact_secrets(f.value.string())));
    } else {
      append_value(out, f.value);
    }
  }
}

// Each span ends in ':' and one space follows the last, so the spans run{job=7} and scan give
// "run{job=7}:scan: ". With no spans nothing is written.
void append_spans(fmt::memory_buffer& out, std::span<const SpanData* const> spans, bool colour,
                  bool filter_sensitive) {
  for (const auto* span : spans) {
    {
      const Style name(out, colour, kBold);
      append(out, span->name());
    }
    if (!span->fields().empty()) {
      out.push_back('{');
      append_fields(out, span->fields(), colour, filter_sensitive, " ");
      out.push_back('}');
    }
    out.push_back(':');
  }
  if (!spans.empty()) out.push_back(' ');
}

}  // namespace

bool is_sensitive_field(std::string_view key) noexcept {
  // Compared without case and without separators, so "apiKey", "api_key" and "API-KEY" are
  // one name.
  std::array<char, 64> folded{};
  std::size_t size = 0;
  for (const char ch : key) {
    if (ch == '_' || ch == '-' || ch == '.' || ch == ' ') continue;
    if (size == folded.size()) break;
    folded[size++] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  const std::string_view name(folded.data(), size);
  constexpr std::string_view kAnywhere[] = {
      "password", "passwd",     "passphrase", "secret",     "token",
      "session",  "dsn",        "credential", "cookie",     "authorization",
      "apikey",   "privatekey", "accesskey",  "licensekey", "signingkey",
  };
  // Matched as substrings of the folded name: "X-Auth-Token" folds to "xauthtoken" and is caught
  // by "token". Entries in both lists must be lower-case and without separators, or they can never
  // match.
  for (const auto word : kAnywhere) {
    if (name.find(word) != std::string_view::npos) return true;
  }
  // A bare "key" is left out: it names a store or registry key, never a secret, and a line
  // such as the settings store's repair must say which key it cleared. Secret keys go by
  // their own names ("api_key", "private_key", ...), caught above.
  constexpr std::string_view kWhole[] = {"pwd", "pass", "auth", "args", "arguments", "argv"};
  // These must be the whole name, since they also occur inside unrelated words: "author" holds
  // "auth" and "compass" holds "pass".
  for (const auto word : kWhole) {
    if (name == word) return true;
  }
  return name.ends_with("args") || name.ends_with("arguments");
}

void append_value(fmt::memory_buffer& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::integer:
      fmt::format_to(fmt::appender(out), "{}", value.integer());
      return;
    case Value::Kind::unsigned_integer:
      fmt::format_to(fmt::appender(out), "{}", value.unsigned_integer());
      return;
    case Value::Kind::floating:
      // text() formats a float at its own width; floating() would widen it to double and show 0.1f
      // as 0.10000000149011612.
      append(out, value.text());
      return;
    case Value::Kind::boolean:
      append(out, value.boolean() ? "true" : "false");
      return;
    case Value::Kind::string:
      break;
  }
  const auto text = value.string();
  if (!needs_quotes(text)) {
    append_escaped(out, text, false);
    return;
  }
  out.push_back('"');
  append_escaped(out, text, true);
  out.push_back('"');
}

void append_time(fmt::memory_buffer& out, base::WallTime time) {
  using namespace std::chrono;
  // floor rounds towards the past, where duration_cast would round towards zero. One microsecond
  // before the epoch thus gives 1969-12-31T23:59:59.999999Z and not a negative clock time.
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  // The difference is in microseconds, so subseconds() runs from 0 to 999999 and fits the six
  // digits below.
  const hh_mm_ss clock{micros - day};
  fmt::format_to(fmt::appender(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                 static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                 static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                 clock.seconds().count(), clock.subseconds().count());
}

void format_event(fmt::memory_buffer& out, const Event& event, const TextOptions& options) {
  const bool colour = options.colour;
  if (options.time) {
    {
      const Style dim(out, colour, kDim);
      append_time(out, event.time);
    }
    out.push_back(' ');
  }
  {
    const Style level(out, colour, level_colour(event.level));
    fmt::format_to(fmt::appender(out), "{:>5}", level_name(event.level));
  }
  out.push_back(' ');
  if (options.thread) {
    if (event.thread_name.empty()) {
      fmt::format_to(fmt::appender(out), "[{}] ", event.thread_id);
    } else {
      out.push_back('[');
      append_escaped(out, event.thread_name, false);
      append(out, "] ");
    }
  }
  append_spans(out, event.spans, colour, options.filter_sensitive);
  {
    const Style dim(out, colour, kDim);
    append(out, event.target);
    out.push_back(':');
  }
  if (!event.message.empty()) {
    out.push_back(' ');
    if (options.filter_sensitive && may_hold_secret(event.message)) {
      append_escaped(out, redact_secrets(event.message), false);
    } else {
      append_escaped(out, event.message, false);
    }
  }
  if (!event.fields.empty()) {
    out.push_back(' ');
    append_fields(out, event.fields, colour, options.filter_sensitive, " ");
  }
  out.push_back('\n');
}

std::string format_event(const Event& event, const TextOptions& options) {
  fmt::memory_buffer out;
  format_event(out, event, options);
  return fmt::to_string(out);
}

}  // namespace pelmor::log
