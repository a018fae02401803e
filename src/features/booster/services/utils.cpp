#include "features/booster/services/utils.hpp"

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/windows/command_line.hpp"
#include "core/windows/file_versions.hpp"
#include "core/windows/services.hpp"

namespace pelmor::booster {
namespace {

constexpr std::string_view kServicesUtilsTarget = "pelmor::features::booster::services::utils";

}  // namespace

ServiceStartupType startup_type_from_code(std::uint32_t code, bool delayed_auto_start) {
  switch (code) {
    case windows::kServiceAutoStart:
      return delayed_auto_start ? ServiceStartupType::kAutomaticDelayed
                                : ServiceStartupType::kAutomatic;
    case windows::kServiceDemandStart:
      return ServiceStartupType::kManual;
    case windows::kServiceDisabled:
      return ServiceStartupType::kDisabled;
    default:
      PELMOR_LOG_WARN(kServicesUtilsTarget, "Unrecognized service start type code",
                      log::field("start_type_code", static_cast<std::int64_t>(code)));
      return ServiceStartupType::kManual;
  }
}

namespace {

bool is_system_service_text(std::string_view text) {
  const auto starts_with = [&](std::string_view pattern) {
    return text.size() >= pattern.size() &&
           base::equals_ascii_lowered(text.substr(0, pattern.size()), pattern);
  };
  const auto ends_with = [&](std::string_view pattern) {
    return text.size() >= pattern.size() &&
           base::equals_ascii_lowered(text.substr(text.size() - pattern.size()), pattern);
  };
  // Every pattern here starts with a backslash, so only the backslashes are places to look.
  const auto contains = [&](std::string_view pattern) {
    for (std::size_t at = text.find('\\'); at != std::string_view::npos;
         at = text.find('\\', at + 1)) {
      if (text.size() - at < pattern.size()) return false;
      if (base::equals_ascii_lowered(text.substr(at, pattern.size()), pattern)) return true;
    }
    return false;
  };
  return starts_with("c:\\windows\\system32") || starts_with("c:\\windows\\syswow64") ||
         ends_with("\\svchost.exe") || contains("\\windows\\servicing") ||
         starts_with("system32\\") || starts_with("syswow64\\");
}

}  // namespace

bool is_system_service_path(std::string_view path) {
  if (path.empty()) return true;
  // Most paths are ASCII: those are compared without case as they stand. Any other is compared
  // in its lower-case mapping and in the upper-case fold Windows compares file names by, so a
  // letter either takes to an ASCII one ("ſ" to "S", "K" to "k") counts as that letter.
  if (base::is_ascii(path)) return is_system_service_text(path);
  return is_system_service_text(base::to_simple_lowercase(path)) ||
         is_system_service_text(base::ascii_lowered(base::case_fold(path)));
}

base::Result<std::optional<std::string>, std::string> read_company_name(windows::Machine& machine,
                                                                        std::string_view path) {
  auto resource = machine.file_versions().read_version_resource(path);
  if (!resource) return base::Unexpected("Failed to read version info from " + std::string(path));
  if (!*resource) return std::optional<std::string>();
  const auto translation = (*resource)->first_translation();
  if (!translation) return std::optional<std::string>();
  std::string company = (*resource)->query_string(*translation, "CompanyName");
  if (company.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(company));
}

std::optional<std::string> read_service_publisher(windows::Machine& machine,
                                                  std::string_view path) {
  const std::string_view cleaned = windows::nt_path_without_prefix(path);
  // A missing file or a folder has no version resource (GetFileVersionInfoSizeW gives 0), so the
  // resource read itself answers nothing for them, without a log line.
  auto company = read_company_name(machine, cleaned);
  if (!company) {
    PELMOR_LOG_DEBUG(kServicesUtilsTarget, "Failed to extract company name from version info",
                     log::field("path", std::string(cleaned)),
                     log::field("error", company.error()));
    return std::nullopt;
  }
  return std::move(*company);
}

}  // namespace pelmor::booster
