#include "core/windows/sim/sim_file_versions.hpp"

#include <functional>
#include <map>
#include <string_view>

namespace pelmor::windows::sim {
namespace {

class SimVersionResource final : public VersionResource {
 public:
  // The strings' nodes are moved into a map that is searched by a view of the name, so that a
  // query makes no copy of it.
  explicit SimVersionResource(SimVersionInfo info) : translation_(info.translation) {
    strings_.merge(info.strings);
  }

  std::optional<VersionTranslation> first_translation() const override {
    if (!translation_) return std::nullopt;
    return VersionTranslation{translation_->first, translation_->second};
  }

  std::string query_string(VersionTranslation translation, std::string_view name) const override {
    if (!translation_ || translation_->first != translation.language ||
        translation_->second != translation.code_page) {
      return {};
    }
    auto it = strings_.find(name);
    if (it == strings_.end()) return {};
    const std::string_view text = it->second;
    return std::string(text.substr(0, text.find('\0')));
  }

 private:
  std::optional<std::pair<std::uint16_t, std::uint16_t>> translation_;
  std::map<std::string, std::string, std::less<>> strings_;
};

}  // namespace

base::Result<std::unique_ptr<VersionResource>, WindowsError> SimFileVersions::read_version_resource(
    std::string_view path) {
  std::optional<SimVersionInfo> version;
  files_->read_target(path, [&version](const SimFileInfo& info) {
    if (!info.is_directory()) version = info.version_info;
  });
  if (!version) return std::unique_ptr<VersionResource>();
  if (auto fault = faults_->take("file_versions.read", path)) return base::Unexpected(*fault);
  return std::unique_ptr<VersionResource>(std::make_unique<SimVersionResource>(std::move(*version)));
}

bool SimIcons::path_exists(std::string_view path) {
  return files_->read_target(path, [](const SimFileInfo&) {});
}

base::Result<std::string, WindowsError> SimIcons::extract_icon_png_uncached(std::string_view path,
                                                                            std::int32_t) {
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
