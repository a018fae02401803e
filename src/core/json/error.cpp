/*
 * Builds the message texts of failed reads as plain strings without a position; Spot::error adds
 * line and column when it has a document. Names of fields, keys and variants go through ticked,
 * while the found and expected parts of the other texts are inserted just as the caller worded
 * them.
 */
#include "core/json/error.hpp"

#include <string>

namespace pelmor::json {
namespace {

std::string ticked(std::string_view name) {
  std::string out = "`";
  out += name;
  out += '`';
  return out;
}

}  // namespace

std::string missing_field(std::string_view name) { return "missing field " + ticked(name); }

std::string duplicate_field(std::string_view name) { return "duplicate field " + ticked(name); }

std::string duplicate_key(std::string_view key) { return "duplicate key " + ticked(key); }

// Names are listed in the order of expected. For X against A and B the text is "unknown variant
// `X`, expected `A` or `B`"; a third name C turns the end into "expected one of `A`, `B`, `C`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string out = "unknown variant " + ticked(name) + ", ";
  switch (expected.size()) {
    case 0:
      out += "there are no variants";
      break;
    case 1:
      out += "expected " + ticked(expected[0]);
      break;
    case 2:
      out += "expected " + ticked(expected[0]) + " or " + ticked(expected[1]);
      break;
    default:
      out += "expected one of ";
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i > 0) out += ", ";
        out += ticked(expected[i]);
      }
  }
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(length) + ", expected ";
  out += expected;
  return out;
}

// Only a count of 1 takes the singular, so 0 gives "with 0 elements".
std::string with_elements(std::string_view what, std::size_t count) {
  std::string out(what);
  out += " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
  return out;
}

std::string elements_in_sequence(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace pelmor::json
