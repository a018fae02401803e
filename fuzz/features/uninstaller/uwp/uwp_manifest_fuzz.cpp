// Any bytes as a store package's AppxManifest.xml, and as one logo reference. Every candidate the
// reader gives, and every file it is tried as, must name a path inside the package: relative,
// with "/" separators, no ":" and no ".." component; candidates are unique without ASCII case; the
// tries of a reference are it alone or its nine variants and then its normalized form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/unicode.hpp"
#include "features/uninstaller/applications/uwp/manifest.hpp"

namespace {

using pelmor::uninstaller::logo_file_tries;
using pelmor::uninstaller::normalize_logo_reference;
using pelmor::uninstaller::read_manifest_logo_candidates;

void check(bool holds) {
  if (!holds) std::abort();
}

void check_inside(std::string_view path) {
  check(!path.empty());
  check(path.front() != '/');
  check(path.find('\\') == std::string_view::npos);
  check(path.find(':') == std::string_view::npos);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    check(path.substr(start, end - start) != "..");
    start = end + 1;
  }
}

void check_tries(const std::string& reference) {
  const std::vector<std::string> tries = logo_file_tries(reference);
  for (const std::string& path : tries) check_inside(path);
  const std::optional<std::string> normalized = normalize_logo_reference(reference);
  check(tries.empty() == !normalized.has_value());
  if (tries.empty()) return;
  check(tries.size() == 1 || tries.size() == 10);
  check(tries.back() == *normalized);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> candidates = read_manifest_logo_candidates(text);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    check_inside(candidates[i]);
    for (std::size_t j = 0; j < i; ++j) {
      check(!pelmor::base::equals_ignoring_ascii_case(candidates[i], candidates[j]));
    }
    check_tries(candidates[i]);
  }
  if (const std::optional<std::string> reference = normalize_logo_reference(text)) {
    check_inside(*reference);
  }
  check_tries(std::string(text));
  return 0;
}
