#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

// A small pull reader of XML text, enough for task definitions and package manifests: it reports
// element starts, ends and empty elements by their full names with their attribute text, text
// with the white space at both ends removed (text that is only white space reports nothing), and
// comments, CDATA sections, processing instructions and declarations as events of their own. An
// end tag that does not name the element it closes is a read error, as is a document that ends
// inside a tag or an element. Attributes are read one at a time from a tag's attribute text, a
// malformed one failing alone.
namespace pelmor::text {

struct XmlEvent {
  enum class Kind { kStart, kEnd, kEmpty, kText, kCData, kComment, kProcessing, kDeclaration, kEndOfDocument };
  Kind kind = Kind::kEndOfDocument;
  // The element's name for kStart, kEnd and kEmpty; the raw (still escaped) text for kText; the
  // contents for the others.
  std::string_view text;
  // For kStart and kEmpty: what follows the name inside the tag (without the closing "/>").
  std::string_view attributes{};
};

struct XmlReadError {
  std::string message;
  std::size_t offset = 0;
  std::string display() const;
};

class XmlReader {
 public:
  explicit XmlReader(std::string_view document) : doc_(document) {
    // Task definitions nest a few levels deep: one allocation serves the whole document.
    open_.reserve(8);
  }
  // The next event; once the end of the document or an error has been reported, every later call
  // reports the end of the document.
  base::Result<XmlEvent, XmlReadError> next();

 private:
  base::Result<XmlEvent, XmlReadError> fail(std::string message, std::size_t at);
  std::string_view doc_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  bool done_ = false;
};

struct XmlAttribute {
  std::string_view name;
  // Still escaped: see xml_unescape.
  std::string_view raw_value;
};

// The attributes of one tag in document order. A malformed one (no name, no "=", no quoted
// value) is reported as an error and skipped: the next call goes on after it.
class XmlAttributeReader {
 public:
  explicit XmlAttributeReader(std::string_view attributes) : text_(attributes) {}
  // The next attribute, or nothing at the end.
  base::Result<std::optional<XmlAttribute>, XmlReadError> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The part of a name after its first ':', or the whole name. In the header: readers ask it of
// every tag, and a call into this library costs more than the search.
inline std::string_view xml_local_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The text with the five predefined entities and character references replaced; nothing when it
// holds another entity, a reference that names no character, or a lone '&'.
std::optional<std::string> xml_unescape(std::string_view raw);

}  // namespace pelmor::text
