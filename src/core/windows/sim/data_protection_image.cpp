// The image section "data_protection": {"key": "<standard Base64 of 32 bytes>"}, the simulated
// user's DPAPI key. Without it the key is derived from the user's SID and the MachineGuid.
#include <cstring>

#include "core/base/base64.hpp"
#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_data_protection.hpp"

namespace pelmor::windows::sim {
namespace {

ImageLoaded load_data_protection(const ImageJson& content, SimDataProtection& protection) {
  const std::string where = "\"data_protection\"";
  PELMOR_TRY_LOAD(only_members(content, {"key"}, where));
  if (!content.contains("key")) return {};
  std::string text;
  PELMOR_TRY_LOAD(read_member(content, "key", text, where));
  auto bytes = base::base64_decode(text);
  if (!bytes || bytes->size() != SimDataProtection::kKeyBytes) {
    return image_refusal(where + ": `key` must be the Base64 of 32 bytes");
  }
  SimDataProtection::Key key{};
  std::memcpy(key.data(), bytes->data(), key.size());
  protection.set_key(key);
  return {};
}

void dump_data_protection(const SimDataProtection& protection, ImageJson& image) {
  const auto key = protection.key();
  if (!key) return;
  std::string_view bytes(reinterpret_cast<const char*>(key->data()), key->size());
  image["data_protection"] = ImageJson{{"key", base::base64_encode(bytes)}};
}

}  // namespace

std::span<const ImageSection<SimDataProtection>> image_sections(
    std::type_identity<SimDataProtection>) {
  static constexpr ImageSection<SimDataProtection> kSections[] = {
      {"data_protection", load_data_protection, dump_data_protection}};
  return kSections;
}

}  // namespace pelmor::windows::sim
