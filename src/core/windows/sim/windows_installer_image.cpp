// The image section "windows_installer": {"{PRODUCT-CODE}": {"InstallLocation": "C:\\...",
// "ProductIcon": "C:\\..."}}, the installed Windows Installer products and their properties.
#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_windows_installer.hpp"

namespace pelmor::windows::sim {
namespace {

// Reads each product's properties into a local map and hands it over once all of them have proved
// to be strings. A refusal therefore never stores a partial product, but products read before it
// remain set.
ImageLoaded load_windows_installer(const ImageJson& content, SimWindowsInstaller& installer) {
  const std::string where = "\"windows_installer\"";
  if (!content.is_object()) return image_refusal(where + ": must be an object");
  for (const auto& [code, properties] : content.items()) {
    const std::string product = where + " product `" + code + "`";
    // The key is checked before its content, so a malformed code is reported even when its
    // properties are wrong too.
    if (!is_product_code_text(code)) {
      return image_refusal(product + ": is not a braced product code");
    }
    if (!properties.is_object()) return image_refusal(product + ": must be an object");
    SimWindowsInstaller::Properties read;
    for (const auto& [name, value] : properties.items()) {
      if (!value.is_string()) {
        return image_refusal(product + ": property `" + name + "` must be a string");
      }
      // Property names are not restricted; any name with a string value is kept, empty strings
      // included.
      read[name] = value.get<std::string>();
    }
    installer.set_product(code, std::move(read));
  }
  return {};
}

// Inverse of the loader. A product without properties is still written, as an empty object, so
// that it stays installed after a reload.
void dump_windows_installer(const SimWindowsInstaller& installer, ImageJson& image) {
  const SimWindowsInstaller::Products products = installer.products();
  // No products means no section, not an empty one.
  if (products.empty()) return;
  ImageJson section = ImageJson::object();
  for (const auto& [code, properties] : products) {
    ImageJson written = ImageJson::object();
    for (const auto& [name, value] : properties) written[name] = value;
    section[code] = std::move(written);
  }
  image["windows_installer"] = std::move(section);
}

}  // namespace

std::span<const ImageSection<SimWindowsInstaller>> image_sections(
    std::type_identity<SimWindowsInstaller>) {
  // Static storage keeps the table alive behind the returned span.
  static constexpr ImageSection<SimWindowsInstaller> kSections[] = {
      {"windows_installer", load_windows_installer, dump_windows_installer}};
  return kSections;
}

}  // namespace pelmor::windows::sim
