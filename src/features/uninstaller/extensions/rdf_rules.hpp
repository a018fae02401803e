#pragma once

#include <optional>
#include <string_view>

// The two patterns that find a value in a legacy add-on's install manifest, matched by hand with
// the results of the regular expressions they stand for (leftmost match, then the first choice of
// each part), in time n log n of the text. "[^:]" and "[^>]" cross line breaks, "." does not,
// "\b" is the Unicode word boundary. The name is taken literally.
namespace pelmor::uninstaller::extensions {

// The capture group of   <(?:[^:]+:)?NAME\b[^>]*>(.*?)</(?:[^:]+:)?NAME>
std::optional<std::string_view> match_rdf_element(std::string_view text, std::string_view name);

// The capture group of
//   <(?:[^:]+:)?NAME\b[^>]*?(?:rdf:resource=|em:NAME=)["'](.*?)["'][^>]*?/?>
std::optional<std::string_view> match_rdf_attribute(std::string_view text, std::string_view name);

}  // namespace pelmor::uninstaller::extensions
