#include "core/text/xml_reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

#include "core/base/utf.hpp"

namespace pelmor::text {
namespace {

bool xml_reader_is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view xml_reader_trim(std::string_view s) {
  while (!s.empty() && xml_reader_is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && xml_reader_is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool xml_reader_name_end(char c) { return xml_reader_is_space(c) || c == '/' || c == '>'; }

}  // namespace

std::string XmlReadError::display() const {
  return fmt::format("{} at position {}", message, offset);
}

base::Result<XmlEvent, XmlReadError> XmlReader::fail(std::string message, std::size_t at) {
  done_ = true;
  return base::Unexpected(XmlReadError{std::move(message), at});
}

base::Result<XmlEvent, XmlReadError> XmlReader::next() {
  using Kind = XmlEvent::Kind;
  while (!done_) {
    if (pos_ >= doc_.size()) {
      done_ = true;
      if (!open_.empty()) {
        return fail(fmt::format("unclosed element `{}`", open_.back()), doc_.size());
      }
      return XmlEvent{Kind::kEndOfDocument, {}};
    }
    const std::string_view rest = doc_.substr(pos_);
    if (rest.front() != '<') {
      const std::size_t end = rest.find('<');
      const std::string_view raw = rest.substr(0, end);
      pos_ += raw.size();
      const std::string_view text = xml_reader_trim(raw);
      if (!text.empty()) return XmlEvent{Kind::kText, text};
      continue;
    }
    const std::size_t start = pos_;
    auto delimited = [&](std::string_view open, std::string_view close,
                         Kind kind) -> base::Result<XmlEvent, XmlReadError> {
      const std::size_t end = rest.find(close, open.size());
      if (end == std::string_view::npos) {
        return fail(fmt::format("unclosed `{}`", open), start);
      }
      pos_ += end + close.size();
      return XmlEvent{kind, rest.substr(open.size(), end - open.size())};
    };
    // The second byte tells the markup apart; most tags are plain start and end tags.
    const char second = rest.size() > 1 ? rest[1] : '\0';
    if (second == '!' && rest.starts_with("<!--")) {
      return delimited("<!--", "-->", Kind::kComment);
    }
    if (second == '!' && rest.starts_with("<![CDATA[")) {
      return delimited("<![CDATA[", "]]>", Kind::kCData);
    }
    if (second == '?') return delimited("<?", "?>", Kind::kProcessing);
    if (second == '!') {
      // A document type declaration, whose internal subset may hold '>' inside brackets.
      int depth = 0;
      for (std::size_t i = 2; i < rest.size(); ++i) {
        if (rest[i] == '[') ++depth;
        if (rest[i] == ']') --depth;
        if (rest[i] == '>' && depth <= 0) {
          pos_ += i + 1;
          return XmlEvent{Kind::kDeclaration, rest.substr(2, i - 2)};
        }
      }
      return fail("unclosed `<!`", start);
    }
    if (second == '/') {
      const std::size_t end = rest.find('>');
      if (end == std::string_view::npos) return fail("unclosed end tag", start);
      const std::string_view name = xml_reader_trim(rest.substr(2, end - 2));
      if (open_.empty()) return fail(fmt::format("unexpected end tag `</{}>`", name), start);
      if (name != open_.back()) {
        return fail(fmt::format("expected `</{}>`, found `</{}>`", open_.back(), name), start);
      }
      open_.pop_back();
      pos_ += end + 1;
      return XmlEvent{Kind::kEnd, name};
    }
    // A start tag: the name, then attributes whose quoted values may hold '>' or '/'.
    std::size_t i = 1;
    while (i < rest.size() && !xml_reader_name_end(rest[i])) ++i;
    const std::string_view name = rest.substr(1, i - 1);
    if (name.empty()) return fail("element without a name", start);
    char quote = 0;
    for (; i < rest.size(); ++i) {
      const char c = rest[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (i >= rest.size()) return fail(fmt::format("unclosed start tag `<{}`", name), start);
    pos_ += i + 1;
    // The attribute text is viewed in place, its bounds known to lie inside the tag: tags are
    // most of a document's events, and a checked substr here cost a call and a stalled copy of
    // the event on every one.
    const std::size_t after_name = name.size() + 1;
    const char* const attributes = rest.data() + after_name;
    if (rest[i - 1] == '/' && i - 1 >= after_name) {
      return XmlEvent{Kind::kEmpty, name, std::string_view(attributes, i - 1 - after_name)};
    }
    open_.push_back(name);
    return XmlEvent{Kind::kStart, name, std::string_view(attributes, i - after_name)};
  }
  return XmlEvent{Kind::kEndOfDocument, {}};
}

base::Result<std::optional<XmlAttribute>, XmlReadError> XmlAttributeReader::next() {
  while (pos_ < text_.size() && xml_reader_is_space(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return std::optional<XmlAttribute>();
  const std::size_t start = pos_;
  // A malformed attribute: skipped up to the next white space, so the rest can still be read.
  auto skip = [&](std::string message) -> base::Result<std::optional<XmlAttribute>, XmlReadError> {
    while (pos_ < text_.size() && !xml_reader_is_space(text_[pos_])) ++pos_;
    return base::Unexpected(XmlReadError{std::move(message), start});
  };
  while (pos_ < text_.size() && !xml_reader_is_space(text_[pos_]) && text_[pos_] != '=' &&
         text_[pos_] != '"' && text_[pos_] != '\'') {
    ++pos_;
  }
  const std::string_view name = text_.substr(start, pos_ - start);
  if (name.empty()) return skip("attribute without a name");
  while (pos_ < text_.size() && xml_reader_is_space(text_[pos_])) ++pos_;
  if (pos_ >= text_.size() || text_[pos_] != '=') {
    return skip(fmt::format("attribute `{}` without a value", name));
  }
  ++pos_;
  while (pos_ < text_.size() && xml_reader_is_space(text_[pos_])) ++pos_;
  if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
    return skip(fmt::format("attribute `{}` without a quoted value", name));
  }
  const char quote = text_[pos_];
  const std::size_t value_start = pos_ + 1;
  const std::size_t close = text_.find(quote, value_start);
  if (close == std::string_view::npos) {
    pos_ = text_.size();
    return base::Unexpected(
        XmlReadError{fmt::format("attribute `{}` with an unclosed value", name), start});
  }
  pos_ = close + 1;
  const std::string_view value = text_.substr(value_start, close - value_start);
  if (value.find('<') != std::string_view::npos) {
    return base::Unexpected(XmlReadError{fmt::format("attribute `{}` holds '<'", name), start});
  }
  return std::optional<XmlAttribute>(XmlAttribute{name, value});
}

std::optional<std::string> xml_unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c != '&') {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::size_t semi = raw.find(';', i);
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view entity = raw.substr(i + 1, semi - i - 1);
    if (entity == "amp") {
      out.push_back('&');
    } else if (entity == "lt") {
      out.push_back('<');
    } else if (entity == "gt") {
      out.push_back('>');
    } else if (entity == "quot") {
      out.push_back('"');
    } else if (entity == "apos") {
      out.push_back('\'');
    } else if (entity.size() > 1 && entity.front() == '#') {
      const bool hex = entity[1] == 'x';
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      std::uint32_t code = 0;
      const auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
          code == 0 || !base::is_scalar_value(code)) {
        return std::nullopt;
      }
      base::append_utf8(out, code);
    } else {
      return std::nullopt;
    }
    i = semi + 1;
  }
  return out;
}

}  // namespace pelmor::text
