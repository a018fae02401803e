#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/windows/sim/faults.hpp"
#include "core/windows/windows_installer.hpp"

namespace pelmor::windows::sim {

// The simulated Windows Installer: products by code (compared without case) with their
// properties. A product that is known but does not set a property answers "".
//
// Fault call: windows_installer.product_info (subject: the product code).
class SimWindowsInstaller final : public WindowsInstaller {
 public:
  static constexpr std::string_view kFaultCalls[] = {"windows_installer.product_info"};

  using Properties = std::map<std::string, std::string, std::less<>>;
  // Keyed by the upper-cased code.
  using Products = std::map<std::string, Properties, std::less<>>;

  explicit SimWindowsInstaller(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<std::string, WindowsError> product_info(std::string_view product_code,
                                                       std::string_view property) override;

  // Registers a product (or replaces its properties).
  void set_product(std::string_view product_code, Properties properties);
  void remove_product(std::string_view product_code);
  Products products() const;
  // How many product_info calls were made, answered or not.
  std::size_t queries() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  Products products_;
  std::size_t queries_ = 0;
};

// Whether `text` has the form of a braced product code: 38 characters, "{8-4-4-4-12}" of
// hexadecimal digits.
bool is_product_code_text(std::string_view text);

}  // namespace pelmor::windows::sim
