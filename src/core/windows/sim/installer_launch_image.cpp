// The image section "installer_launch": whether the disk alters the written bytes, and the
// installers started so far (all optional):
//
//   "installer_launch": {"alters_written_bytes": false, "launches": [
//       {"kind": "msi", "folder": "C:\\...\\update-0123456789abcdef",
//        "path": "C:\\...\\update-0123456789abcdef\\pelmor-setup.msi",
//        "program": "C:\\Windows\\System32\\msiexec.exe", "arguments": ["/i", "...", "/passive"]}]}
#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_installer_launch.hpp"

namespace pelmor::windows::sim {
namespace {

// Moves the simulated installer launches between a SimInstallerLaunch and its JSON section.
// Loading first sets whether the disk alters written bytes, then turns each record of `launches`
// into one LaunchedInstaller, in array order. Dumping walks the launches in the order the
// simulation hands them out and writes records with the same members, so the two directions must
// change together. The table at the end ties both functions to the section's name, which is how
// the code that walks the sections finds them.
ImageLoaded load_installer_launch_record(const ImageJson& record, SimInstallerLaunch& launch) {
  const std::string where = "\"installer_launch\" launch";
  PELMOR_TRY_LOAD(only_members(record, {"kind", "folder", "path", "program", "arguments"}, where));
  // Preset so that a record without `kind` counts as an exe. That case assigns nothing below and
  // keeps the kind a new LaunchedInstaller starts with.
  std::string kind = "exe";
  LaunchedInstaller launched;
  PELMOR_TRY_LOAD(read_member(record, "kind", kind, where));
  PELMOR_TRY_LOAD(read_member(record, "folder", launched.folder, where));
  PELMOR_TRY_LOAD(read_member(record, "path", launched.path, where));
  PELMOR_TRY_LOAD(read_member(record, "program", launched.program, where));
  PELMOR_TRY_LOAD(read_member(record, "arguments", launched.arguments, where));
  if (kind == "msi") {
    launched.kind = InstallerPackageKind::msi;
  } else if (kind != "exe") {
    return image_refusal(where + ": `kind` must be \"exe\" or \"msi\"");
  }
  // Comes after the check of `kind`, so a record with an unknown kind adds no launch. Records
  // before it in the array have been added by then.
  launch.add_launch(std::move(launched));
  return {};
}

ImageLoaded load_installer_launch(const ImageJson& content, SimInstallerLaunch& launch) {
  const std::string where = "\"installer_launch\"";
  PELMOR_TRY_LOAD(only_members(content, {"alters_written_bytes", "launches"}, where));
  bool alters = false;
  PELMOR_TRY_LOAD(read_member(content, "alters_written_bytes", alters, where));
  // Called even when the member is absent, so loading this section sets the flag to a definite
  // value, false by default.
  launch.set_alters_written_bytes(alters);
  if (const auto it = content.find("launches"); it != content.end()) {
    if (!it->is_array()) return image_refusal(where + ": `launches` must be an array");
    for (const ImageJson& record : *it) {
      PELMOR_TRY_LOAD(load_installer_launch_record(record, launch));
    }
  }
  return {};
}

void dump_installer_launch(const SimInstallerLaunch& launch, ImageJson& image) {
  const auto launches = launch.launches();
  // With no launches and unaltered bytes the section is left out entirely. Either one alone is
  // enough to write it, with just the member that applies.
  if (launches.empty() && !launch.alters_written_bytes()) return;
  ImageJson section = ImageJson::object();
  if (launch.alters_written_bytes()) section["alters_written_bytes"] = true;
  if (!launches.empty()) {
    ImageJson records = ImageJson::array();
    for (const LaunchedInstaller& launched : launches) {
      records.push_back(ImageJson{
          {"kind", launched.kind == InstallerPackageKind::msi ? "msi" : "exe"},
          {"folder", launched.folder},
          {"path", launched.path},
          {"program", launched.program},
          {"arguments", launched.arguments}});
    }
    section["launches"] = std::move(records);
  }
  image["installer_launch"] = std::move(section);
}

}  // namespace

std::span<const ImageSection<SimInstallerLaunch>> image_sections(
    std::type_identity<SimInstallerLaunch>) {
  // Static, since the returned span points into this array and must stay valid after the call.
  static constexpr ImageSection<SimInstallerLaunch> kSections[] = {
      {"installer_launch", load_installer_launch, dump_installer_launch}};
  return kSections;
}

}  // namespace pelmor::windows::sim
