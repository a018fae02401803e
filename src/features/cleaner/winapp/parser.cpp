#include "features/cleaner/winapp/parser.hpp"

#include "core/base/unicode.hpp"

namespace pelmor::cleaner {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_generic_item_word(std::string_view word) {
  for (std::string_view generic : GENERIC_ITEM_WORDS) {
    if (equals_ignoring_ascii_case(word, generic)) return true;
  }
  return false;
}

// The name without every trailing " *", then without white space at both ends.
std::string_view name_base(std::string_view name) {
  while (name.ends_with(" *")) name.remove_suffix(2);
  return base::trim_white_space(name);
}

}  // namespace

std::string extract_item_name(std::string_view name,
                              const std::optional<std::string>& subcategory_name) {
  const std::string_view base = name_base(name);
  if (subcategory_name && base.starts_with(*subcategory_name)) {
    const std::string_view rest = base::trim_white_space(base.substr(subcategory_name->size()));
    if (!rest.empty()) return std::string(rest);
  }
  const std::size_t space = base.find(' ');
  if (space == std::string_view::npos) return std::string(base);
  const std::string_view rest = base::trim_white_space(base.substr(space + 1));
  if (rest.empty() || is_generic_item_word(rest)) return std::string(base);
  return std::string(rest);
}

}  // namespace pelmor::cleaner
