#include "core/windows/sim/sim_file_versions.hpp"

namespace pelmor::windows::sim {
namespace {

class SimVersionResource final : public VersionResource {
 public:
  explicit SimVersionResource(SimVersionInfo info) : info_(std::move(info)) {}

  std::optional<VersionTranslation> first_translation() const override {
    if (!info_.translation) return std::nullopt;
    return VersionTranslation{info_.translation->first, info_.translation->second};
  }

  std::string query_string(VersionTranslation translation, std::string_view name) const override {
    if (!info_.translation || info_.translation->first != translation.language ||
        info_.translation->second != translation.code_page) {
      return {};
    }
    auto it = info_.strings.find(std::string(name));
    if (it == info_.strings.end()) return {};
    return it->second.substr(0, it->second.find('\0'));
  }

 private:
  SimVersionInfo info_;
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
