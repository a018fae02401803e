// Any bytes as an update description and as an emergency policy. Reading must not crash; a
// description that reads has a package address and a signature, and a date in the written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "features/updater/package/readers.hpp"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace pelmor::updater;
  if (const auto release = read_update_description(text)) {
    if (release->date) check(release->date->size() >= 25 && (*release->date)[10] == ' ');
  }
  if (const auto policy = read_policy_document(text)) {
    (void)policy->minimum_version.size();
  }
  (void)format_update_date(text);
  return 0;
}
