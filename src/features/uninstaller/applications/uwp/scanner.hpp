#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/packages.hpp"
#include "features/uninstaller/applications/uwp/model.hpp"

namespace pelmor::windows {
class Machine;
}

// The current user's store applications from the package layer, their logos from the package
// folders, and the removal of one package. Everything here blocks: run it on the pool for
// blocking work.
namespace pelmor::uninstaller {

// The VisualElements attributes that name logos.
inline constexpr std::string_view kManifestLogoAttributes[] = {
    "Square44x44Logo",    "Square150x150Logo", "SmallLogo",
    "StoreLogo",          "Square310x310Logo", "Wide310x150Logo"};
// Tried after a reference's base name, in this order.
inline constexpr std::string_view kLogoVariantSuffixes[] = {
    ".targetsize-48.png", ".targetsize-32.png", ".targetsize-24.png",
    ".scale-200.png",     ".scale-150.png",     ".scale-125.png",
    ".scale-100.png",     ".scale-400.png",     ".png"};
// Tried when the manifest yields no file.
inline constexpr std::string_view kDefaultLogoBases[] = {
    "Assets/Square44x44Logo", "Assets/Square150x150Logo", "Assets/StoreLogo",
    "Assets/AppList",         "Assets/Logo",              "Images/Square44x44Logo",
    "Images/StoreLogo",       "Images/Logo"};
// Package content is untrusted: a manifest or logo file longer than this counts as unreadable.
inline constexpr std::uint64_t kUwpPackageFileLimit = 2 * 1024 * 1024;

// The cleaned relative path of a manifest logo reference: trimmed, "ms-appx:" forms and leading
// "/" removed, "\" made "/". Nothing for an empty reference, an "ms-resource:" one, or one that
// could leave the package (a leading "/" left, a ":", or a ".." component).
std::optional<std::string> normalize_logo_reference(std::string_view reference);
// Appends the normalized reference unless it is unusable or already listed (ASCII case ignored).
void add_logo_candidate(std::vector<std::string>& candidates, std::string_view reference);
// The logo references of a manifest, in document order: the text of each Logo element and the
// logo attributes of each VisualElements element. A malformed attribute is skipped; a read error
// ends the reading and keeps what was read before it.
std::vector<std::string> read_manifest_logo_candidates(std::string_view manifest);

// The install folder of one lookup: as given, and where it really lies.
struct UwpPackageFolder {
  std::string location;
  std::string final_path;
};
// The folder, or nothing when its metadata cannot be read or it is no folder.
std::optional<UwpPackageFolder> open_uwp_package_folder(windows::Machine& machine,
                                                        std::string_view install_location);
// A file of the package: read only when its final path lies inside the folder's, and not longer
// than kUwpPackageFileLimit.
std::optional<std::string> read_uwp_package_file(windows::Machine& machine,
                                                 const UwpPackageFolder& folder,
                                                 std::string_view relative);
// The reference and its size variants: the first readable file as Base64.
std::optional<std::string> resolve_logo_file(windows::Machine& machine,
                                             const UwpPackageFolder& folder,
                                             std::string_view reference);
// The logo of an installed package as Base64, or nothing; never fails.
std::optional<std::string> find_uwp_app_icon(windows::Machine& machine,
                                             std::string_view install_location,
                                             std::string_view app_name);

base::Result<UwpApp, std::string> map_package_to_uwp_app(windows::Machine& machine,
                                                         const windows::UwpPackageInfo& package,
                                                         bool include_icons);
// The user's applications without frameworks and protected packages, sorted by lower-cased name.
base::Result<std::vector<UwpApp>, std::string> scan_uwp_apps(windows::Machine& machine,
                                                             bool include_icons);
base::Result<void, std::string> uninstall_uwp_package(windows::Machine& machine,
                                                      std::string_view full_name);

}  // namespace pelmor::uninstaller
