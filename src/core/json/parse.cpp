#include "core/json/parse.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "core/json/input.hpp"

namespace pelmor::json {
namespace {

// Hands the text to the parser one byte at a time and remembers how far it has read, so the
// SAX callbacks below know where each value ends.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    *furthest_ = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

// Builds the document from the parser's events. Containers under construction are kept as a
// path of pointers from the root; a parent never grows while a child is open, so the pointers
// stay valid.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(std::string_view text) : text_(text), furthest_(text.data()) {}

  const char** furthest() { return &furthest_; }
  Document& document() { return document_; }
  std::optional<Error>& error() { return error_; }

  // nlohmann's SAX interface.
  bool null() { return place(Kind::kNull); }
  bool boolean(bool value) {
    Content& c = place_node(Kind::kBool);
    c.boolean = value;
    return true;
  }
  bool number_integer(Value::number_integer_t value) {
    Content& c = place_node(value < 0 ? Kind::kNegative : Kind::kUnsigned, number_end());
    if (value < 0) {
      c.negative = value;
    } else {
      c.unsigned_value = static_cast<std::uint64_t>(value);
    }
    return true;
  }
  bool number_unsigned(Value::number_unsigned_t value) {
    place_node(Kind::kUnsigned, number_end()).unsigned_value = value;
    return true;
  }
  bool number_float(Value::number_float_t value, const Value::string_t&) {
    place_node(Kind::kFloat, number_end()).floating = value;
    return true;
  }
  bool string(Value::string_t& value) {
    place_node(Kind::kString).string = std::move(value);
    return true;
  }
  bool binary(Value::binary_t&) { return place(Kind::kBytes); }
  bool start_object(std::size_t) { return open(Kind::kObject); }
  bool key(Value::string_t& key) {
    open_.back()->members.push_back(Member{std::move(key), consumed(), Content{}});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Kind::kArray); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    // The parser counts the end of input as a character read; point at the last byte instead.
    error_ = Spot(&document_, std::min(position, text_.size())).error(describe(ex.what()));
    return false;
  }

 private:
  std::size_t consumed() const { return static_cast<std::size_t>(furthest_ - text_.data()); }

  // The parser reads one byte past a number to see that it ended; a number always ends in a
  // digit, so a last byte that is not one was that look-ahead.
  std::size_t number_end() const {
    std::size_t end = consumed();
    if (end > 0 && !std::isdigit(static_cast<unsigned char>(text_[end - 1]))) --end;
    return end;
  }

  Content& place_node(Kind kind) { return place_node(kind, consumed()); }
  Content& place_node(Kind kind, std::size_t end) {
    Content* slot = nullptr;
    if (open_.empty()) {
      slot = &document_.root;
    } else if (open_.back()->kind == Kind::kArray) {
      slot = &open_.back()->elements.emplace_back();
    } else {
      slot = &open_.back()->members.back().value;
    }
    slot->kind = kind;
    slot->end = end;
    return *slot;
  }
  bool place(Kind kind) {
    place_node(kind);
    return true;
  }
  bool open(Kind kind) {
    if (open_.size() >= kMaxDepth) {
      error_ = Spot(&document_, consumed()).error("recursion limit exceeded");
      return false;
    }
    open_.push_back(&place_node(kind));
    return true;
  }
  bool close() {
    open_.back()->end = consumed();
    open_.pop_back();
    return true;
  }

  // nlohmann's texts read "[json.exception.parse_error.101] parse error at line 1, column 4:
  // syntax error ..."; keep the part after the position, ours is added in our own form.
  static std::string describe(std::string_view what) {
    const std::size_t column = what.find(", column ");
    if (column != std::string_view::npos) {
      const std::size_t colon = what.find(": ", column);
      if (colon != std::string_view::npos) return std::string(what.substr(colon + 2));
    }
    const std::size_t bracket = what.find("] ");
    return std::string(bracket == std::string_view::npos ? what : what.substr(bracket + 2));
  }

  std::string_view text_;
  const char* furthest_;
  Document document_;
  std::vector<Content*> open_;
  std::optional<Error> error_;
};

}  // namespace

Result<Document> parse_document(std::string_view text) {
  DocumentBuilder builder(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') builder.document().line_breaks.push_back(i);
  }
  const TrackingIterator first(text.data(), builder.furthest());
  const TrackingIterator last(text.data() + text.size(), builder.furthest());
  const bool ok = Value::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    if (builder.error()) return fail(std::move(*builder.error()));
    return fail(Error{"invalid JSON text"});
  }
  return std::move(builder.document());
}

Result<Value> parse_value(std::string_view text) {
  auto document = parse_document(text);
  if (!document) return fail(std::move(document.error()));
  return Input(document->root, *document).to_value();
}

}  // namespace pelmor::json
