// Any bytes as an uninstall string and as the path texts of an uninstall entry. The Windows
// Installer patterns must answer as the regular expressions they stand for on ASCII text; the
// executable resolution must be stable; the parser, the command-path rule and the cleaners must
// keep their promises; and no rule may touch a file the machine refuses to show.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/unicode.hpp"
#include "features/uninstaller/applications/software/registry/paths.hpp"
#include "features/uninstaller/applications/uninstall_string.hpp"

namespace {

using namespace pelmor;

void check(bool holds) {
  if (!holds) std::abort();
}

// Expands nothing, so every result stays a piece of its input.
class FuzzEnvironment final : public windows::Environment {
 public:
  base::Result<std::optional<std::string>, windows::WindowsError> get(std::string_view) override {
    return std::optional<std::string>();
  }
  base::Result<void, windows::WindowsError> set(std::string_view,
                                                std::optional<std::string_view>) override {
    return {};
  }
  base::Result<std::vector<std::pair<std::string, std::string>>, windows::WindowsError> variables()
      override {
    return std::vector<std::pair<std::string, std::string>>();
  }
  base::Result<std::string, windows::WindowsError> expand(std::string_view text) override {
    return std::string(text);
  }
};

// Has no files at all.
class FuzzFiles final : public windows::FileSystem {
 public:
  base::Result<std::vector<windows::DirectoryEntry>, windows::WindowsError> list_directory(
      std::string_view) override {
    return base::Unexpected(windows::WindowsError(2, "missing"));
  }
  base::Result<windows::FileMetadata, windows::WindowsError> metadata(std::string_view,
                                                                      windows::LinkMode) override {
    return base::Unexpected(windows::WindowsError(2, "missing"));
  }
  base::Result<std::string, windows::WindowsError> full_path(std::string_view path) override {
    return std::string(path);
  }
  base::Result<std::string, windows::WindowsError> long_path(std::string_view) override {
    return base::Unexpected(windows::WindowsError(2, "missing"));
  }
  base::Result<std::string, windows::WindowsError> short_path(std::string_view) override {
    return base::Unexpected(windows::WindowsError(2, "missing"));
  }
  base::Result<std::unique_ptr<windows::DeletableItem>, windows::WindowsError> open_for_delete(
      std::string_view) override {
    return base::Unexpected(windows::WindowsError(2, "missing"));
  }
};

bool fuzz_is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return false;
  }
  return true;
}

bool fuzz_reference_pattern(const std::string& text) {
  static const std::regex kInstaller(R"(\bmsi(?:exec)?(?:\.exe)?\b)", std::regex::icase);
  static const std::regex kPackage(R"(\.msi\b)", std::regex::icase);
  return std::regex_search(text, kInstaller) || std::regex_search(text, kPackage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  FuzzEnvironment environment;
  FuzzFiles files;

  if (fuzz_is_ascii(text) && text.size() < 256) {
    check(uninstaller::matches_uninstaller_pattern(text) == fuzz_reference_pattern(text));
  }

  const std::string resolved = uninstaller::resolve_uninstall_executable(text);
  check(uninstaller::resolve_uninstall_executable(resolved) == resolved);

  auto parsed = uninstaller::parse_uninstall_string(environment, text);
  if (parsed) check(!parsed->executable.empty());
  if (base::trim_white_space(text).empty()) check(!parsed);

  const std::string program = uninstaller::extract_command_path(environment, text);
  check(text.find(program) != std::string::npos);

  if (auto code = uninstaller::extract_product_code(text)) {
    check(code->size() == 38 && code->front() == '{' && code->back() == '}');
    for (char c : *code) check(!(c >= 'a' && c <= 'z'));
  }

  const std::string publisher = uninstaller::clean_publisher(text);
  check(publisher.find("  ") == std::string::npos);
  check(publisher == std::string(base::trim_white_space(publisher)));

  if (uninstaller::is_acceptable_install_dir(text)) check(text.size() > 3);

  // Nothing exists on this machine, so no rule may find a folder, a runnable command or a marker.
  uninstaller::SoftwarePathContext context{environment, files};
  check(uninstaller::location_from_text(context, text).empty());
  check(uninstaller::location_from_command(context, text).empty());
  if (!uninstaller::is_windows_installer_command(environment, text)) {
    check(!uninstaller::is_valid_uninstall_string(context, text));
  }
  check(!uninstaller::contains_nullsoft_marker(files, text));
  return 0;
}
