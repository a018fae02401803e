// Any bytes as an uninstall string and as the path texts of an uninstall entry, over a small
// machine of a few files reached only through the file-system and environment interfaces. The
// Windows Installer patterns must answer as the regular expressions they stand for on ASCII text;
// the executable resolution must be stable; the parser, the command-path rule and the cleaners
// must keep their promises; a folder, a runnable program or a marker is only ever one the machine
// has; a share or device path is never probed, listed or read; and nothing is ever deleted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/path_text.hpp"
#include "features/uninstaller/applications/software/registry/paths.hpp"
#include "features/uninstaller/applications/uninstall_string.hpp"

namespace {

using namespace pelmor;

void check(bool holds) {
  if (!holds) std::abort();
}

constexpr std::string_view kAppFolder = "C:\\Program Files\\App";
constexpr std::string_view kShare = "\\\\server\\share";

// Two variables: one naming the application's folder, one naming a share, so that a share path
// can also arrive through an expansion.
class FuzzEnvironment final : public windows::Environment {
 public:
  base::Result<std::optional<std::string>, windows::WindowsError> get(
      std::string_view name) override {
    if (base::equals_ignoring_ascii_case(name, "APP")) return std::optional<std::string>(kAppFolder);
    if (base::equals_ignoring_ascii_case(name, "SHARE")) return std::optional<std::string>(kShare);
    return std::optional<std::string>();
  }
  base::Result<void, windows::WindowsError> set(std::string_view,
                                                std::optional<std::string_view>) override {
    return {};
  }
  base::Result<std::vector<std::pair<std::string, std::string>>, windows::WindowsError> variables()
      override {
    return std::vector<std::pair<std::string, std::string>>{{"APP", std::string(kAppFolder)},
                                                            {"SHARE", std::string(kShare)}};
  }
  // "%APP%" and "%SHARE%" (any case) replaced; any other reference stays as written.
  base::Result<std::string, windows::WindowsError> expand(std::string_view text) override {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t open = text.find('%', at);
      if (open == std::string_view::npos) break;
      const std::size_t close = text.find('%', open + 1);
      if (close == std::string_view::npos) break;
      out.append(text.substr(at, open - at));
      const std::string_view name = text.substr(open + 1, close - open - 1);
      auto value = get(name);
      if (*value) {
        out += **value;
        at = close + 1;
      } else {
        out.append(text.substr(open, close - open));
        at = close;
      }
    }
    out.append(text.substr(at));
    return out;
  }
  // The machine sets the same two.
  base::Result<std::optional<std::string>, windows::WindowsError> machine_get(
      std::string_view name) override {
    return get(name);
  }
  base::Result<std::string, windows::WindowsError> machine_expand(std::string_view text) override {
    return expand(text);
  }
};

struct FuzzEntry {
  bool directory = false;
  std::string content;
};

class FuzzReadable final : public windows::ReadableFile {
 public:
  explicit FuzzReadable(std::string content) : content_(std::move(content)) {}
  std::uint64_t size() const override { return content_.size(); }
  base::Result<std::size_t, windows::WindowsError> read_at(std::uint64_t offset,
                                                           std::span<std::uint8_t> buffer) override {
    if (offset >= content_.size()) return std::size_t{0};
    const std::size_t count = std::min<std::size_t>(buffer.size(), content_.size() - offset);
    std::copy_n(content_.data() + offset, count, buffer.data());
    return count;
  }

 private:
  std::string content_;
};

// A few folders and files, names compared without case. Every call that touches the disk aborts
// for a share or device path, and deleting aborts always.
class FuzzFiles final : public windows::FileSystem {
 public:
  FuzzFiles() {
    for (std::string_view folder : {"C:\\", "C:\\Program Files", "C:\\Program Files\\App",
                                    "C:\\Tools", "C:\\Windows", "C:\\Windows\\System32"}) {
      entries_[key(folder)] = {true, ""};
    }
    entries_[key("C:\\Program Files\\App\\unins000.exe")] = {false, "MZ"};
    entries_[key("C:\\Program Files\\App\\unins000.dat")] = {false, ""};
    entries_[key("C:\\Program Files\\App\\uninstall.bat")] = {false, "@echo off"};
    entries_[key("C:\\Program Files\\App\\App Setup.exe")] = {false, "MZ"};
    entries_[key("C:\\Tools\\nsis.exe")] = {false, "MZ\nheader\r\nNullsoft Install System\n"};
    entries_[key("C:\\Windows\\System32\\cmd.exe")] = {false, "MZ"};
  }

  base::Result<std::vector<windows::DirectoryEntry>, windows::WindowsError> list_directory(
      std::string_view path) override {
    touch(path);
    const std::string folder = key(path);
    auto found = entries_.find(folder);
    if (found == entries_.end()) return missing();
    if (!found->second.directory) return base::Unexpected(windows::WindowsError(267, "not a folder"));
    std::vector<windows::DirectoryEntry> listed;
    const std::string prefix = folder.ends_with('\\') ? folder : folder + "\\";
    for (const auto& [name, entry] : entries_) {
      if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
      const std::string_view rest = std::string_view(name).substr(prefix.size());
      if (rest.find('\\') != std::string_view::npos) continue;
      windows::DirectoryEntry item;
      item.name = std::string(rest);
      item.attributes = entry.directory ? windows::kAttributeDirectory : 0;
      item.size = entry.content.size();
      listed.push_back(std::move(item));
    }
    return listed;
  }
  base::Result<windows::FileMetadata, windows::WindowsError> metadata(std::string_view path,
                                                                      windows::LinkMode) override {
    touch(path);
    auto found = entries_.find(key(path));
    if (found == entries_.end()) return missing();
    windows::FileMetadata data;
    data.attributes = found->second.directory ? windows::kAttributeDirectory : 0;
    data.size = found->second.content.size();
    return data;
  }
  // Text only, as GetFullPathNameW: no disk access.
  base::Result<std::string, windows::WindowsError> full_path(std::string_view path) override {
    return std::string(path);
  }
  base::Result<std::string, windows::WindowsError> long_path(std::string_view path) override {
    touch(path);
    if (!entries_.contains(key(path))) return missing();
    return std::string(path);
  }
  base::Result<std::string, windows::WindowsError> short_path(std::string_view path) override {
    return long_path(path);
  }
  base::Result<std::string, windows::WindowsError> resolved_path(std::string_view path) override {
    touch(path);
    if (!entries_.contains(key(path))) return missing();
    return "\\\\?\\" + std::string(path);
  }
  base::Result<std::unique_ptr<windows::DeletableItem>, windows::WindowsError> open_for_delete(
      std::string_view) override {
    std::abort();
  }
  base::Result<std::unique_ptr<windows::ReadableFile>, windows::WindowsError> open_for_read(
      std::string_view path, windows::LinkMode) override {
    touch(path);
    auto found = entries_.find(key(path));
    if (found == entries_.end()) return missing();
    if (found->second.directory) return base::Unexpected(windows::WindowsError(5, "folder"));
    return std::unique_ptr<windows::ReadableFile>(
        std::make_unique<FuzzReadable>(found->second.content));
  }

  // Whether the machine has this path as a file (`directory` false) or folder.
  bool has(std::string_view path, bool directory) const {
    auto found = entries_.find(key(path));
    return found != entries_.end() && found->second.directory == directory;
  }
  bool has_marker(std::string_view path) const {
    auto found = entries_.find(key(path));
    return found != entries_.end() &&
           found->second.content.find("Nullsoft") != std::string::npos;
  }

 private:
  static void touch(std::string_view path) {
    check(!uninstaller::is_remote_or_device_path(path));
  }
  // Lower case, trailing separators dropped (a drive root keeps its own).
  static std::string key(std::string_view path) {
    std::string lowered = base::ascii_lowered(path);
    while (lowered.size() > 3 && lowered.back() == '\\') lowered.pop_back();
    return lowered;
  }
  static base::Unexpected<windows::WindowsError> missing() {
    return base::Unexpected(windows::WindowsError(2, "missing"));
  }

  std::map<std::string, FuzzEntry> entries_;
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
  const uninstaller::SoftwarePathContext context{environment, files};

  if (fuzz_is_ascii(text) && text.size() < 256) {
    check(uninstaller::matches_uninstaller_pattern(text) == fuzz_reference_pattern(text));
  }

  const std::string resolved = uninstaller::resolve_uninstall_executable(text);
  check(uninstaller::resolve_uninstall_executable(resolved) == resolved);

  auto parsed = uninstaller::parse_uninstall_string(environment, files, text);
  if (parsed) check(!parsed->executable.empty());
  if (base::trim_white_space(text).empty()) check(!parsed);

  // Without a reference to expand, the program is a piece of the command.
  const std::string program = uninstaller::extract_command_path(environment, text);
  if (text.find('%') == std::string::npos) check(text.find(program) != std::string::npos);

  if (auto code = uninstaller::extract_product_code(text)) {
    check(code->size() == 38 && code->front() == '{' && code->back() == '}');
    for (char c : *code) check(!(c >= 'a' && c <= 'z'));
  }

  const std::string publisher = uninstaller::clean_publisher(text);
  check(publisher.find("  ") == std::string::npos);
  check(publisher == std::string(base::trim_white_space(publisher)));

  if (uninstaller::is_acceptable_install_dir(text)) check(text.size() > 3);

  // A script stays a script whatever trailing dots and spaces its name carries, as Windows drops
  // them when it opens the file.
  const auto name = windows::path_file_name(text);
  for (std::string_view tail : {".", " ", ". ."}) {
    const std::string longer = text + std::string(tail);
    const auto longer_name = windows::path_file_name(longer);
    if (name && longer_name && *longer_name == std::string(*name) + std::string(tail)) {
      check(uninstaller::is_script_host(longer) == uninstaller::is_script_host(text));
    }
  }

  // Folders, programs and markers are only ever the machine's own, and acceptable.
  for (const std::string& folder : {uninstaller::location_from_text(context, text),
                                    uninstaller::location_from_command(context, text),
                                    uninstaller::resolve_install_location(context, text, text,
                                                                          text, text)}) {
    if (folder.empty()) continue;
    check(uninstaller::is_acceptable_install_dir(folder));
    check(files.has(folder, true) || files.has(folder, false));
  }
  if (uninstaller::is_valid_uninstall_string(context, text) &&
      !uninstaller::is_windows_installer_command(environment, files, text)) {
    check(parsed && files.has(parsed->executable, false));
    check(!uninstaller::is_script_host(parsed->executable));
  }
  if (uninstaller::contains_nullsoft_marker(files, text)) check(files.has_marker(text));
  const uninstaller::InstallerKind kind =
      uninstaller::detect_installer_kind(environment, files, text, false);
  check(kind <= uninstaller::InstallerKind::kPowerShell);
  if (kind == uninstaller::InstallerKind::kNullsoft) check(parsed && files.has_marker(parsed->executable));
  (void)uninstaller::resolve_icon_path(environment, text, text, text);
  (void)uninstaller::clean_icon_text(environment, text);
  return 0;
}
