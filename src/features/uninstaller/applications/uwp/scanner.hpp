#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/windows/packages.hpp"
#include "features/uninstaller/applications/uwp/manifest.hpp"
#include "features/uninstaller/applications/uwp/model.hpp"

namespace pelmor::windows {
class Machine;
}

// The current user's store applications from the package layer, their logos from the package
// folders, and the removal of one package. Everything here blocks: run it on the pool for
// blocking work.
namespace pelmor::uninstaller {

// Package content is untrusted: a manifest or logo file longer than this counts as unreadable.
inline constexpr std::uint64_t kUwpPackageFileLimit = 2 * 1024 * 1024;

// The install folder of one lookup: as given, and where it really lies.
struct UwpPackageFolder {
  std::string location;
  std::string final_path;
};
// The folder, or nothing when its metadata cannot be read or it is no folder.
std::optional<UwpPackageFolder> open_uwp_package_folder(windows::Machine& machine,
                                                        std::string_view install_location);
// A file of the package, opened once without following a link at the file: read through that
// handle only when the handle's final path lies inside the folder's, and not longer than
// kUwpPackageFileLimit.
std::optional<std::string> read_uwp_package_file(windows::Machine& machine,
                                                 const UwpPackageFolder& folder,
                                                 std::string_view relative);
// When a lookup stops: at `deadline` on the clock of the blocking job that runs it (the clock
// its caller's time limit runs on), checked before every file it tries; never without one.
struct UwpLookupLimit {
  std::optional<base::MonoTime> deadline;
  bool reached() const;
};
// The reference and its size variants: the first readable file as Base64.
std::optional<std::string> resolve_logo_file(windows::Machine& machine,
                                             const UwpPackageFolder& folder,
                                             std::string_view reference,
                                             const UwpLookupLimit& limit = {});
// The logo of an installed package as Base64, or nothing; never fails. Past the limit it gives
// up and answers nothing.
std::optional<std::string> find_uwp_app_icon(windows::Machine& machine,
                                             std::string_view install_location,
                                             std::string_view app_name,
                                             const UwpLookupLimit& limit = {});
// What one lookup ended with: the logo, or none; `stopped` when its limit ended it before it
// found one, so it cannot tell whether the package has a logo.
struct UwpIconLookup {
  std::optional<std::string> icon;
  bool stopped = false;
};
// find_uwp_app_icon with the way it ended.
UwpIconLookup look_up_uwp_app_icon(windows::Machine& machine, std::string_view install_location,
                                   std::string_view app_name, const UwpLookupLimit& limit);

// The error of a lookup that its limit stopped before it found a logo: it knows of none, which
// is not knowing that there is none.
inline constexpr std::string_view kUwpIconLookupStopped = "the lookup reached its time limit";

// The logo of the current user's package of exactly this full name, from the install folder the
// package listing gives for it now (the list cache, which the user's programs can write, names
// no folder that is read). Nothing when the listing holds no such package, or one the store-app
// list leaves out; the listing's own failure is the error, and so is kUwpIconLookupStopped.
base::Result<std::optional<std::string>, std::string> find_listed_uwp_app_icon(
    windows::Machine& machine, std::string_view full_name, std::string_view app_name,
    const UwpLookupLimit& limit = {});

base::Result<UwpApp, std::string> map_package_to_uwp_app(windows::Machine& machine,
                                                         const windows::UwpPackageInfo& package,
                                                         bool include_icons);
// The user's applications without frameworks and protected packages, sorted by lower-cased name.
base::Result<std::vector<UwpApp>, std::string> scan_uwp_apps(windows::Machine& machine,
                                                             bool include_icons);
base::Result<void, std::string> uninstall_uwp_package(windows::Machine& machine,
                                                      std::string_view full_name);

}  // namespace pelmor::uninstaller
