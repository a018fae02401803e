#include "core/windows/adlx.hpp"

#include <array>
#include <string_view>

namespace pelmor::windows {

std::string adlx_result_text(AdlxResult result) {
  static constexpr std::array<std::string_view, 15> kTexts = {
      "This result indicates success",
      "The asked action is already enabled",
      "This result indicates that ADLX has a unspecified type of initialization",
      "This result indicates an unspecified failure",
      "The arguments are invalid",
      "The asked version is incompatible with the current version",
      "This result indicates that an unknown interface was asked",
      "The calls were made in an interface after ADLX was terminated",
      "The ADL initialization failed",
      "The item is not found",
      "The method was called into an invalid object",
      "This result indicates that ADLX was terminated with outstanding ADLX objects. Any "
      "interface obtained from ADLX points to invalid memory and calls in their methods will "
      "result in unexpected behavior",
      "The asked feature is not supported",
      "This result indicates a failure due to an operation currently in progress",
      "The GPU is inactive",
  };
  if (result >= 0 && static_cast<std::size_t>(result) < kTexts.size()) {
    return std::string(kTexts[static_cast<std::size_t>(result)]);
  }
  return "Unknown ADLX_RESULT `" + std::to_string(result) + "`";
}

std::string adlx_load_failure_text(std::uint32_t code, std::string_view message) {
  std::string text = std::string(kAdlxLibraryName) + " could not be loaded from System32: ";
  if (!message.empty()) text += std::string(message) + " ";
  text += "(error " + std::to_string(code) + ")";
  return text;
}

}  // namespace pelmor::windows
