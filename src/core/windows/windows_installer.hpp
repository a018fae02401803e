#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// ERROR_UNKNOWN_PRODUCT and ERROR_UNKNOWN_PROPERTY, as the Windows Installer answers them.
inline constexpr std::uint32_t kErrorUnknownProduct = 1605;
inline constexpr std::uint32_t kErrorUnknownProperty = 1608;

// The Windows Installer's record of installed products: read only.
class WindowsInstaller {
 public:
  virtual ~WindowsInstaller() = default;

  // MsiGetProductInfoW of one property ("InstallLocation", "ProductIcon") of the product whose
  // braced code is given: a first call asks for the length, a second reads the text. A property
  // the product does not set is "". 1605 for a product that is not installed, 1608 for a property
  // the installer does not know, 87 for a code that is not a product code.
  virtual base::Result<std::string, WindowsError> product_info(std::string_view product_code,
                                                               std::string_view property) = 0;
};

}  // namespace pelmor::windows
