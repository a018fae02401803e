/*
 * Answers product property queries from an in-memory map. product_info counts the query, gives the
 * fault source the first say, checks the form of the code and then looks up product and property.
 * Storing, removing and looking up a product pass the code through the same upper-casing, so the
 * case a caller uses does not matter. One mutex guards the map and the query count.
 */
#include "core/windows/sim/sim_windows_installer.hpp"

#include <array>


namespace pelmor::windows::sim {
namespace {

// The properties MsiGetProductInfoW knows for an installed product; any other name is 1608.
constexpr std::array<std::string_view, 21> kSimInstallerPropertyNames{
    "AssignmentType", "HelpLink",        "HelpTelephone",  "InstallDate",    "InstallLocation",
    "InstallSource",  "InstalledProductName", "Language",  "LocalPackage",   "PackageCode",
    "PackageName",    "ProductIcon",     "ProductID",      "ProductName",    "Publisher",
    "RegCompany",     "RegOwner",        "Transforms",     "URLInfoAbout",   "URLUpdateInfo",
    "VersionString"};

bool sim_installer_knows_property(std::string_view property) {
  for (std::string_view known : kSimInstallerPropertyNames) {
    if (known == property) return true;
  }
  return false;
}

bool sim_installer_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Raises a to z by hand, so the result does not depend on the locale and other characters stay as
// they are.
std::string sim_installer_key(std::string_view code) {
  std::string key(code);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

}  // namespace

bool is_product_code_text(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  // With the braces at 0 and 37, groups of 8, 4, 4, 4 and 12 digits put the dashes at 9, 14, 19
  // and 24.
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : !sim_installer_hex_digit(text[i])) return false;
  }
  return true;
}

base::Result<std::string, WindowsError> SimWindowsInstaller::product_info(
    std::string_view product_code, std::string_view property) {
  {
    std::lock_guard guard(mutex_);
    ++queries_;
  }
  // The mutex is released before this call and taken again for the lookup, so faults_ runs without
  // it held. A query ended by a fault has already been counted.
  if (auto fault = faults_->take("windows_installer.product_info", product_code)) {
    return base::Unexpected(*fault);
  }
  if (!is_product_code_text(product_code)) {
    return base::Unexpected(windows_error(kErrorInvalidParameter));
  }
  std::lock_guard guard(mutex_);
  auto product = products_.find(sim_installer_key(product_code));
  if (product == products_.end()) return base::Unexpected(windows_error(kErrorUnknownProduct));
  auto value = product->second.find(property);
  if (value != product->second.end()) return value->second;
  // Reached when the product does not set the property. A value it does set is returned above even
  // if the name is not in the table.
  if (!sim_installer_knows_property(property)) {
    return base::Unexpected(windows_error(kErrorUnknownProperty));
  }
  return std::string();
}

void SimWindowsInstaller::set_product(std::string_view product_code, Properties properties) {
  std::lock_guard guard(mutex_);
  products_[sim_installer_key(product_code)] = std::move(properties);
}

void SimWindowsInstaller::remove_product(std::string_view product_code) {
  std::lock_guard guard(mutex_);
  products_.erase(sim_installer_key(product_code));
}

SimWindowsInstaller::Products SimWindowsInstaller::products() const {
  std::lock_guard guard(mutex_);
  return products_;
}

std::size_t SimWindowsInstaller::queries() const {
  std::lock_guard guard(mutex_);
  return queries_;
}

}  // namespace pelmor::windows::sim
