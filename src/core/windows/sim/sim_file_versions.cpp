/*
 * Answers version-resource and icon queries from the simulated file tree. Each lookup passes
 * read_target a callback that copies what is needed into a local, so the answer does not depend on
 * the tree entry afterwards. The two classes ask for faults at different points: a version read
 * looks the file up first, while an icon extraction asks for the fault before it touches the tree.
 */
#include "core/windows/sim/sim_file_versions.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace pelmor::windows::sim {
namespace {

class SimVersionResource final : public VersionResource {
 public:
  explicit SimVersionResource(const SimVersionInfo& info)
      : translation_(info.translation), strings_(info.strings.begin(), info.strings.end()) {}

  std::optional<VersionTranslation> first_translation() const override {
    if (!translation_) return std::nullopt;
    return VersionTranslation{translation_->first, translation_->second};
  }

  std::string query_string(VersionTranslation translation, std::string_view name) const override {
    // Strings are found only under the exact language and code page of the single stored
    // translation. Without a translation every query comes back empty, even when strings exist.
    if (!translation_ || translation_->first != translation.language ||
        translation_->second != translation.code_page) {
      return {};
    }
    for (const auto& [key, text] : strings_) {
      // The first matching key wins, and its value ends at the first NUL: "1.2\0x" gives "1.2".
      // Without a NUL, find returns npos and substr keeps the whole text.
      if (key == name) return text.substr(0, text.find('\0'));
    }
    return {};
  }

 private:
  std::optional<std::pair<std::uint16_t, std::uint16_t>> translation_;
  // A resource holds a handful of strings: a flat copy is quicker to make and to search.
  std::vector<std::pair<std::string, std::string>> strings_;
};

}  // namespace

base::Result<std::unique_ptr<VersionResource>, WindowsError> SimFileVersions::read_version_resource(
    std::string_view path) {
  std::unique_ptr<VersionResource> resource;
  // The result of the lookup is not needed: a missing path, a folder and a file without version
  // info all leave the pointer null.
  files_->read_target(path, [&resource](const SimFileInfo& info) {
    if (!info.is_directory() && info.version_info) {
      resource = std::make_unique<SimVersionResource>(*info.version_info);
    }
  });
  // Null is a successful answer here, meaning no resource. Returning it before the fault is taken
  // keeps a fault rule from being asked about such a file.
  if (!resource) return resource;
  if (auto fault = faults_->take("file_versions.read", path)) return base::Unexpected(*fault);
  return resource;
}

bool SimIcons::path_exists(std::string_view path) {
  return files_->read_target(path, [](const SimFileInfo&) {});
}

base::Result<std::string, WindowsError> SimIcons::extract_icon_png_uncached(std::string_view path,
                                                                            std::int32_t) {
  // Counted before the fault is asked for, so failed extractions count too.
  ++extractions_;
  if (auto fault = faults_->take("icons.extract", path)) return base::Unexpected(*fault);
  std::optional<std::string> icon;
  files_->read_target(path, [&icon](const SimFileInfo& info) { icon = info.icon; });
  if (!icon) {
    return base::Unexpected(
        WindowsError(kEFail, "Failed to extract icon for " + std::string(path)));
  }
  return std::move(*icon);
}

}  // namespace pelmor::windows::sim
