// Any bytes as rule text, and as single FileKey, ExcludeKey and DetectFile values. The parse must
// not crash, and every entry must hold what the rules promise: its group from its category, a
// warning flag that matches its text, trimmed non-empty FileKey bases never marked REMOVESELF,
// the first Detect key as `registry`, and the opt-in from its name and group.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base/unicode.hpp"
#include "features/cleaner/winapp/file_key.hpp"
#include "features/cleaner/winapp/parser.hpp"

namespace {

using namespace pelmor::cleaner;

void check(bool holds) {
  if (!holds) std::abort();
}

void check_entry(const CleanupEntry& entry) {
  check(entry.high_level_category == high_level_category_of(entry.category));
  check(entry.has_warning == entry.warning_message.has_value());
  check(entry.requires_advanced_opt_in ==
        needs_advanced_opt_in(entry.name, entry.high_level_category));
  check(entry.detection.registry.has_value() == !entry.detection.registry_keys.empty());
  if (entry.detection.registry) check(*entry.detection.registry == entry.detection.registry_keys[0]);
  for (const FileKeyInfo& key : entry.file_keys) {
    check(!key.base_path.empty());
    check(pelmor::base::trim_white_space(key.base_path) == key.base_path);
    check(!key.remove_self);
  }
  for (const std::string& key : entry.reg_keys) check(!key.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t headers = 1;
  for (std::size_t at = 0; at < text.size(); ++at) headers += text[at] == '[';
  const std::vector<CleanupEntry> entries = parse_winapp2_content(text);
  check(entries.size() <= headers);
  for (const CleanupEntry& entry : entries) check_entry(entry);
  if (auto entry = parse_winapp2_entry(text)) check_entry(*entry);
  if (auto key = parse_file_key(text)) check(!key->base_path.empty() && !key->remove_self);
  if (auto key = parse_exclude_key(text)) check(text.find('|') != std::string_view::npos);
  const std::string path = detect_file_path(text);
  if (text.find('|') == std::string_view::npos) check(path == text);
  return 0;
}
