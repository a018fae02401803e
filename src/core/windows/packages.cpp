#include "core/windows/packages.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/runtime/external_work.hpp"
#include "core/windows/identity.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/path_text.hpp"

namespace pelmor::windows {
namespace {

constexpr std::string_view kPackagesLogTarget = "pelmor::core::windows::packages";
constexpr std::string_view kPackagesMta = "COM MTA usage initialization failed";

constexpr std::array<std::string_view, 50> kProtectedPackageTable{
    "Microsoft.WindowsStore",
    "Microsoft.Windows.ShellExperienceHost",
    "Microsoft.Windows.StartMenuExperienceHost",
    "Microsoft.Windows.Search",
    "Microsoft.AAD.BrokerPlugin",
    "Microsoft.AccountsControl",
    "Microsoft.LockApp",
    "Microsoft.Windows.CloudExperienceHost",
    "Microsoft.Windows.ContentDeliveryManager",
    "Microsoft.Windows.OOBENetworkCaptivePortal",
    "Microsoft.Windows.OOBENetworkConnectionFlow",
    "Microsoft.Windows.ParentalControls",
    "Microsoft.Windows.PeopleExperienceHost",
    "Microsoft.Windows.PinningConfirmationDialog",
    "Microsoft.Windows.SecHealthUI",
    "Microsoft.Windows.SecureAssessmentBrowser",
    "Microsoft.SecHealthUI",
    "Microsoft.StartExperiencesApp",
    "Windows.CBSPreview",
    "windows.immersivecontrolpanel",
    "Windows.PrintDialog",
    "MicrosoftWindows.Client",
    "MicrosoftWindows.CrossDevice",
    "MicrosoftWindows.UndockedDevKit",
    "Microsoft.WidgetsPlatformRuntime",
    "Microsoft.DesktopAppInstaller",
    "Microsoft.Winget.Source",
    "Microsoft.StorePurchaseApp",
    "Microsoft.ApplicationCompatibilityEnhancements",
    "Microsoft.WindowsAppRuntime",
    "MicrosoftCorporationII.WinAppRuntime",
    "Microsoft.VCLibs",
    "Microsoft.NET.Native.Framework",
    "Microsoft.NET.Native.Runtime",
    "Microsoft.UI.Xaml",
    "Microsoft.AV1VideoExtension",
    "Microsoft.AVCEncoderVideoExtension",
    "Microsoft.HEIFImageExtension",
    "Microsoft.HEVCVideoExtension",
    "Microsoft.MPEG2VideoExtension",
    "Microsoft.RawImageExtension",
    "Microsoft.VP9VideoExtensions",
    "Microsoft.WebMediaExtensions",
    "Microsoft.WebpImageExtension",
    "Microsoft.XboxGameCallableUI",
    "Microsoft.XboxGamingOverlay",
    "Microsoft.XboxGameOverlay",
    "Microsoft.XboxSpeechToTextOverlay",
    "Microsoft.XboxIdentityProvider",
    "Microsoft.Xbox.TCUI"};

std::int64_t packages_elapsed_ms(const base::Clock& clock, base::MonoTime started) {
  const auto now = clock.mono_now();
  if (now < started) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
}

// The entry matches the text itself, or the text continued by "." or "_".
bool packages_matches_entry(std::string_view lowered, std::string_view entry) {
  if (lowered.size() < entry.size()) return false;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (lowered[i] != base::ascii_lower(entry[i])) return false;
  }
  if (lowered.size() == entry.size()) return true;
  return lowered[entry.size()] == '.' || lowered[entry.size()] == '_';
}

PackagesError packages_windows(std::string_view context, WindowsError error) {
  return PackagesError::windows(std::string(context), std::move(error));
}

PackagesResult<void> packages_enter_mta(Machine& machine) {
  auto joined = machine.com_apartments().ensure_mta();
  if (!joined) return base::Unexpected(packages_windows(kPackagesMta, std::move(joined.error())));
  return {};
}

// Leaves out the packages that say they are frameworks; one whose answer fails stays.
StorePackageList packages_without_frameworks(StorePackageList packages) {
  StorePackageList kept;
  kept.reserve(packages.size());
  for (auto& package : packages) {
    if (!package) continue;
    auto framework = package->is_framework();
    if (framework && *framework) continue;
    kept.push_back(std::move(package));
  }
  return kept;
}

std::string packages_version_text(const StorePackageVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.build) + "." + std::to_string(version.revision);
}

std::vector<UwpPackageInfo> packages_map_all(StorePackageList& packages) {
  std::vector<UwpPackageInfo> mapped;
  mapped.reserve(packages.size());
  for (auto& package : packages) {
    auto info = map_package(*package);
    if (!info) {
      PELMOR_LOG_DEBUG(kPackagesLogTarget, "Failed to map UWP package",
                       log::field("error", info.error().display()));
      continue;
    }
    mapped.push_back(std::move(*info));
  }
  return mapped;
}

}  // namespace

const std::span<const std::string_view> kProtectedPackagePrefixes(kProtectedPackageTable);

std::string PackagesError::display() const {
  if (const auto* windows = std::get_if<Windows>(&value_)) {
    return windows->context + ": " + windows->error.display();
  }
  if (const auto* refused = std::get_if<Protected>(&value_)) {
    return "package " + refused->full_name + " is protected and cannot be removed";
  }
  const auto& failed = std::get<Deployment>(value_);
  return "deployment failed with " + failed.error.display() + " (activity_id: " +
         failed.activity_id + ", error_text: " + failed.error_text + ")";
}

bool is_protected_package(std::string_view name, std::string_view full_name,
                          std::int32_t signature_kind) {
  if (signature_kind == kPackageSignatureSystem) return true;
  const std::string lowered_name = base::ascii_lowered(base::trim_white_space(name));
  const std::string lowered_full = base::ascii_lowered(base::trim_white_space(full_name));
  if (lowered_name.empty() && lowered_full.empty()) return false;
  for (std::string_view entry : kProtectedPackageTable) {
    if (packages_matches_entry(lowered_name, entry)) return true;
    if (packages_matches_entry(lowered_full, entry)) return true;
  }
  return false;
}

PackagesResult<PackageContext> open_package_context(Machine& machine) {
  auto manager = machine.store_packages().activate_package_manager();
  if (!manager) {
    return base::Unexpected(packages_windows("PackageManager init failed", manager.error()));
  }
  if (!*manager) {
    return base::Unexpected(packages_windows("PackageManager init failed", WindowsError()));
  }
  auto user = current_windows_user(machine.identity());
  if (!user) {
    return base::Unexpected(packages_windows("Failed to resolve current user SID", user.error()));
  }
  return PackageContext{std::move(*manager), std::move(user->sid)};
}

PackagesResult<std::vector<UwpPackageInfo>> list_user_packages(Machine& machine) {
  if (auto joined = packages_enter_mta(machine); !joined) return base::Unexpected(joined.error());
  auto context = open_package_context(machine);
  if (!context) return base::Unexpected(std::move(context.error()));
  return find_user_packages(*context);
}

PackagesResult<std::vector<UwpPackageInfo>> find_user_packages(PackageContext& context) {
  const base::Clock& clock = runtime::blocking_job_clock();
  const base::MonoTime started = clock.mono_now();
  auto found =
      context.manager->find_packages_for_user_with_types(context.user_sid, kPackageTypesMain);
  if (!found) {
    PELMOR_LOG_DEBUG(kPackagesLogTarget,
                     "FindPackagesByUserSecurityIdWithPackageTypes failed; falling back to "
                     "FindPackagesByUserSecurityId",
                     log::field("error", found.error().display()));
    found = context.manager->find_packages_for_user(context.user_sid);
    if (!found) {
      return base::Unexpected(
          packages_windows("FindPackagesByUserSecurityId fallback failed", found.error()));
    }
  }
  StorePackageList kept = packages_without_frameworks(std::move(*found));
  std::vector<UwpPackageInfo> mapped = packages_map_all(kept);
  PELMOR_LOG_DEBUG(kPackagesLogTarget, "WinRT PackageManager current-user enumeration completed",
                   log::field("count", static_cast<std::int64_t>(mapped.size())),
                   log::field("elapsed_ms", packages_elapsed_ms(clock, started)));
  return mapped;
}

PackagesResult<StorePackageList> find_all_packages(StorePackageManager& manager) {
  auto found = manager.find_packages_with_types(kPackageTypesMain);
  if (!found) {
    PELMOR_LOG_DEBUG(kPackagesLogTarget,
                     "FindPackagesWithPackageTypes failed; falling back to FindPackages",
                     log::field("error", found.error().display()));
    found = manager.find_packages();
    if (!found) {
      return base::Unexpected(packages_windows("FindPackages fallback failed", found.error()));
    }
  }
  return packages_without_frameworks(std::move(*found));
}

PackagesResult<UwpPackageInfo> map_package(StorePackage& package) {
  auto id = package.id();
  if (!id) return base::Unexpected(packages_windows("Package Id failed", id.error()));
  if (!*id) return base::Unexpected(packages_windows("Package Id failed", WindowsError()));
  auto full_name = (*id)->full_name();
  if (!full_name) {
    return base::Unexpected(packages_windows("Package full name failed", full_name.error()));
  }
  auto name = (*id)->name();
  if (!name) return base::Unexpected(packages_windows("Package name failed", name.error()));
  UwpPackageInfo info;
  info.full_name = std::move(*full_name);
  info.name = std::move(*name);
  if (auto version = (*id)->version()) info.version = packages_version_text(*version);
  if (auto display = package.display_name()) info.display_name = std::move(*display);
  if (auto publisher = package.publisher_display_name()) {
    info.publisher_display_name = std::move(*publisher);
  }
  if (auto path = package.installed_path()) info.install_location = std::move(*path);
  if (auto signature = package.signature_kind()) info.signature_kind = *signature;
  if (auto framework = package.is_framework()) info.is_framework = *framework;
  info.is_protected = is_protected_package(info.name, info.full_name, info.signature_kind);
  return info;
}

std::string package_family_name(StorePackage& package) {
  auto id = package.id();
  if (!id || !*id) return std::string();
  auto family = (*id)->family_name();
  return family ? std::move(*family) : std::string();
}

std::optional<std::string> file_uri_from_path(std::string_view path) {
  const PathPrefix prefix = path_prefix(path);
  if (prefix.kind != PathPrefixKind::kDisk || !path_is_absolute(path) || prefix.text.size() != 2) {
    return std::nullopt;
  }
  const char drive = prefix.text[0];
  if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))) return std::nullopt;
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:///";
  uri += drive;
  uri += ':';
  bool named = false;
  for (const PathComponent& component : path_components(path)) {
    switch (component.kind) {
      case PathComponentKind::kPrefix:
      case PathComponentKind::kRoot:
        continue;
      case PathComponentKind::kCurrent:
      case PathComponentKind::kParent:
        return std::nullopt;
      case PathComponentKind::kNormal:
        break;
    }
    named = true;
    uri += '/';
    for (const char c : component.text) {
      const auto byte = static_cast<unsigned char>(c);
      const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                              c == '~';
      if (unreserved) {
        uri += c;
      } else {
        uri += '%';
        uri += kHex[byte >> 4];
        uri += kHex[byte & 0xF];
      }
    }
  }
  if (!named) uri += '/';
  return uri;
}

PackagesResult<DeploymentOutcome> register_package_manifest(Machine& machine,
                                                            std::string_view manifest_path) {
  if (auto joined = packages_enter_mta(machine); !joined) return base::Unexpected(joined.error());
  StorePackages& store = machine.store_packages();
  auto manager = store.activate_package_manager();
  if (!manager || !*manager) {
    return base::Unexpected(packages_windows(
        "PackageManager init failed", manager ? WindowsError() : std::move(manager.error())));
  }
  const std::optional<std::string> text = file_uri_from_path(manifest_path);
  if (!text) {
    return base::Unexpected(packages_windows("Failed to convert AppX manifest path to file URI",
                                             WindowsError(kEInvalidArg, std::string(manifest_path))));
  }
  auto uri = store.create_uri(*text);
  if (!uri || !*uri) {
    return base::Unexpected(packages_windows("Failed to create manifest URI",
                                             uri ? WindowsError() : std::move(uri.error())));
  }
  auto started = (*manager)->register_package(**uri, kDeploymentOptionsNone);
  if (!started || !*started) {
    return base::Unexpected(packages_windows(
        "RegisterPackageAsync failed", started ? WindowsError() : std::move(started.error())));
  }
  return read_deployment_outcome(**started);
}

std::string extended_error_text(std::int32_t code) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
  return text;
}

PackagesResult<DeploymentOutcome> read_deployment_outcome(StoreDeployment& deployment) {
  auto results = deployment.wait_for_results();
  if (!results) {
    return base::Unexpected(packages_windows("Deployment operation failed", results.error()));
  }
  if (!*results) {
    return base::Unexpected(packages_windows("Deployment operation failed", WindowsError()));
  }
  StoreDeploymentResult& result = **results;
  auto extended = result.extended_error_code();
  if (!extended) {
    return base::Unexpected(
        packages_windows("Deployment ExtendedErrorCode failed", extended.error()));
  }
  DeploymentOutcome outcome;
  outcome.extended_error = *extended;
  auto text = result.error_text();
  outcome.error_text = text ? std::move(*text) : "unknown deployment error";
  auto activity = result.activity_id();
  outcome.activity_id = activity ? store_guid_text(*activity) : "unknown";
  if (outcome.extended_error != 0) {
    return base::Unexpected(PackagesError(PackagesError::Deployment{
        outcome.activity_id, outcome.error_text,
        windows_error(static_cast<std::uint32_t>(outcome.extended_error))}));
  }
  return outcome;
}

PackagesResult<void> remove_package(StorePackageManager& manager, const UwpPackageInfo& package,
                                    bool for_all_users) {
  const base::Clock& clock = runtime::blocking_job_clock();
  const base::MonoTime started = clock.mono_now();
  if (package.is_protected) {
    return base::Unexpected(PackagesError(PackagesError::Protected{package.full_name}));
  }
  std::unique_ptr<StoreDeployment> deployment;
  if (for_all_users) {
    auto started_removal = manager.remove_package_with_options(package.full_name, kRemoveForAllUsers);
    if (!started_removal || !*started_removal) {
      return base::Unexpected(packages_windows(
          "RemovePackageWithOptionsAsync failed",
          started_removal ? WindowsError() : std::move(started_removal.error())));
    }
    deployment = std::move(*started_removal);
  } else {
    auto started_removal = manager.remove_package(package.full_name);
    if (!started_removal || !*started_removal) {
      return base::Unexpected(
          packages_windows("RemovePackageAsync failed",
                           started_removal ? WindowsError() : std::move(started_removal.error())));
    }
    deployment = std::move(*started_removal);
  }
  auto outcome = read_deployment_outcome(*deployment);
  const std::int64_t elapsed = packages_elapsed_ms(clock, started);
  if (outcome) {
    if (elapsed >= 5000) {
      PELMOR_LOG_WARN(kPackagesLogTarget, "UWP package removal completed slowly",
                      log::field("full_name", package.full_name), log::field("elapsed_ms", elapsed),
                      log::field("activity_id", outcome->activity_id),
                      log::field("extended_error", extended_error_text(outcome->extended_error)),
                      log::field("error_text", outcome->error_text));
    } else {
      PELMOR_LOG_DEBUG(kPackagesLogTarget, "UWP package removal completed",
                       log::field("full_name", package.full_name),
                       log::field("elapsed_ms", elapsed),
                       log::field("activity_id", outcome->activity_id));
    }
    return {};
  }
  if (const auto* failed = std::get_if<PackagesError::Deployment>(&outcome.error().value())) {
    PELMOR_LOG_WARN(kPackagesLogTarget, "UWP package removal failed",
                    log::field("full_name", package.full_name), log::field("elapsed_ms", elapsed),
                    log::field("activity_id", failed->activity_id),
                    log::field("extended_error",
                               extended_error_text(static_cast<std::int32_t>(failed->error.code()))),
                    log::field("error_text", failed->error_text),
                    log::field("error", outcome.error().display()));
  } else {
    PELMOR_LOG_WARN(kPackagesLogTarget, "UWP package removal failed",
                    log::field("full_name", package.full_name), log::field("elapsed_ms", elapsed),
                    log::field("error", outcome.error().display()));
  }
  return base::Unexpected(std::move(outcome.error()));
}

PackagesResult<void> remove_user_package(Machine& machine, std::string_view full_name) {
  if (auto joined = packages_enter_mta(machine); !joined) return base::Unexpected(joined.error());
  auto context = open_package_context(machine);
  if (!context) return base::Unexpected(std::move(context.error()));
  const std::string_view wanted = base::trim_white_space(full_name);
  if (wanted.empty()) return {};
  auto packages = find_user_packages(*context);
  if (!packages) return base::Unexpected(std::move(packages.error()));
  if (const UwpPackageInfo* found = find_package_by_full_name(*packages, wanted)) {
    return remove_package(*context->manager, *found, false);
  }
  PELMOR_LOG_DEBUG(kPackagesLogTarget, "Package already absent for current user; skipping removal",
                   log::field("full_name", std::string(wanted)));
  return {};
}

PackagesResult<std::size_t> remove_user_packages_by_prefix(Machine& machine,
                                                           std::string_view prefix) {
  if (auto joined = packages_enter_mta(machine); !joined) return base::Unexpected(joined.error());
  auto context = open_package_context(machine);
  if (!context) return base::Unexpected(std::move(context.error()));
  auto packages = find_user_packages(*context);
  if (!packages) return base::Unexpected(std::move(packages.error()));
  const std::string wanted = base::ascii_lowered(base::trim_white_space(prefix));
  if (wanted.empty()) return std::size_t{0};
  std::size_t removed = 0;
  for (const UwpPackageInfo& package : *packages) {
    if (package.is_protected) continue;
    if (!base::ascii_lowered(package.name).starts_with(wanted)) continue;
    if (auto done = remove_package(*context->manager, package, false); !done) {
      return base::Unexpected(std::move(done.error()));
    }
    ++removed;
  }
  return removed;
}

PackagesResult<void> remove_package_for_all_users(Machine& machine, std::string_view full_name) {
  if (auto joined = packages_enter_mta(machine); !joined) return base::Unexpected(joined.error());
  auto context = open_package_context(machine);
  if (!context) return base::Unexpected(std::move(context.error()));
  const std::string_view wanted = base::trim_white_space(full_name);
  if (wanted.empty()) return {};
  const base::Clock& clock = runtime::blocking_job_clock();
  const base::MonoTime started = clock.mono_now();
  auto objects = find_all_packages(*context->manager);
  if (!objects) return base::Unexpected(std::move(objects.error()));
  std::vector<UwpPackageInfo> packages = packages_map_all(*objects);
  PELMOR_LOG_DEBUG(kPackagesLogTarget, "WinRT PackageManager all-users enumeration completed",
                   log::field("count", static_cast<std::int64_t>(packages.size())),
                   log::field("elapsed_ms", packages_elapsed_ms(clock, started)));
  if (const UwpPackageInfo* found = find_package_by_full_name(packages, wanted)) {
    return remove_package(*context->manager, *found, true);
  }
  PELMOR_LOG_DEBUG(kPackagesLogTarget, "Package already absent for all users; skipping removal",
                   log::field("full_name", std::string(wanted)));
  return {};
}

std::vector<std::string> normalize_package_names(std::span<const std::string> names) {
  std::vector<std::string> normalized;
  for (const std::string& name : names) {
    std::string lowered = base::ascii_lowered(base::trim_white_space(name));
    if (!lowered.empty()) normalized.push_back(std::move(lowered));
  }
  return normalized;
}

std::vector<UwpPackageInfo> dedupe_packages_by_full_name(std::vector<UwpPackageInfo> packages) {
  std::vector<UwpPackageInfo> kept;
  for (UwpPackageInfo& package : packages) {
    if (find_package_by_full_name(kept, package.full_name)) continue;
    kept.push_back(std::move(package));
  }
  return kept;
}

const UwpPackageInfo* find_package_by_full_name(std::span<const UwpPackageInfo> packages,
                                                std::string_view full_name) {
  for (const UwpPackageInfo& package : packages) {
    if (package.full_name == full_name) return &package;
  }
  return nullptr;
}

// ---- The catalog watcher ----------------------------------------------------------------------

void PackageWatcherStopChannel::send_stop() {
  std::lock_guard guard(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

void PackageWatcherStopChannel::drop_sender() { send_stop(); }

void PackageWatcherStopChannel::wait() {
  std::unique_lock guard(mutex_);
  changed_.wait(guard, [this] { return stopped_; });
}

PackageCatalogWatcher::PackageCatalogWatcher(std::shared_ptr<PackageWatcherStopChannel> stop,
                                             std::thread thread,
                                             std::shared_ptr<std::atomic<bool>> running)
    : stop_(std::move(stop)), thread_(std::move(thread)), running_(std::move(running)) {}

PackageCatalogWatcher& PackageCatalogWatcher::operator=(PackageCatalogWatcher&& other) noexcept {
  if (this != &other) {
    stop();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
    running_ = std::move(other.running_);
  }
  return *this;
}

PackageCatalogWatcher::~PackageCatalogWatcher() { stop(); }

void PackageCatalogWatcher::stop() {
  if (auto stop = std::exchange(stop_, nullptr)) stop->send_stop();
  if (thread_.joinable()) {
    // A thread that would join itself (a callback stopping its own watcher) is left to end.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

bool PackageCatalogWatcher::running() const {
  return running_ && running_->load(std::memory_order_acquire);
}

std::optional<PackageChangeEvent> package_change_from(StoreCatalogEvent event,
                                                      StoreCatalogEventArgs& args) {
  base::Result<std::unique_ptr<StorePackage>, WindowsError> package = std::unique_ptr<StorePackage>();
  if (event == StoreCatalogEvent::kUpdating) {
    package = args.target_package();
    if (!package || !*package) package = args.source_package();
  } else {
    package = args.package();
  }
  if (!package || !*package) return std::nullopt;
  auto id = (*package)->id();
  if (!id || !*id) return std::nullopt;
  auto full_name = (*id)->full_name();
  if (!full_name) return std::nullopt;
  PackageChangeEvent change;
  change.full_name = std::move(*full_name);
  switch (event) {
    case StoreCatalogEvent::kInstalling:
      change.kind = PackageChangeKind::kInstalling;
      break;
    case StoreCatalogEvent::kUpdating:
      change.kind = PackageChangeKind::kUpdating;
      break;
    case StoreCatalogEvent::kUninstalling:
      change.kind = PackageChangeKind::kUninstalling;
      break;
    case StoreCatalogEvent::kStatusChanged:
      change.kind = PackageChangeKind::kStatusChanged;
      change.is_complete = true;
      return change;
  }
  if (auto progress = args.progress()) change.progress = *progress;
  if (auto complete = args.is_complete()) change.is_complete = *complete;
  if (auto activity = args.activity_id()) change.activity_id = store_guid_text(*activity);
  if (auto code = args.error_code()) change.error_code = *code;
  return change;
}

PackagesResult<void> watch_package_catalog(Machine& machine,
                                           std::shared_ptr<const PackageChangeCallback> callback,
                                           PackageWatcherStopChannel& stop) {
  if (auto joined = packages_enter_mta(machine); !joined) return base::Unexpected(joined.error());
  auto catalog = machine.store_packages().open_catalog_for_current_user();
  if (!catalog || !*catalog) {
    return base::Unexpected(packages_windows("PackageCatalog::OpenForCurrentUser failed",
                                             catalog ? WindowsError() : catalog.error()));
  }
  // Each registration shares the callback: a call that arrives after the stop still finds it.
  auto handler = std::make_shared<const StoreCatalogHandler>(
      [callback](StoreCatalogEvent event, StoreCatalogEventArgs& args) {
        try {
          if (auto change = package_change_from(event, args)) (*callback)(*change);
        } catch (...) {
          // Nothing crosses back into the system's thread.
        }
      });
  struct Registration {
    StoreCatalogEvent event;
    std::string_view context;
  };
  constexpr Registration kRegistrations[] = {
      {StoreCatalogEvent::kInstalling, "PackageCatalog::PackageInstalling failed"},
      {StoreCatalogEvent::kUpdating, "PackageCatalog::PackageUpdating failed"},
      {StoreCatalogEvent::kUninstalling, "PackageCatalog::PackageUninstalling failed"},
      {StoreCatalogEvent::kStatusChanged, "PackageCatalog::PackageStatusChanged failed"}};
  std::vector<std::pair<StoreCatalogEvent, std::int64_t>> tokens;
  for (const Registration& registration : kRegistrations) {
    auto token = (*catalog)->add_handler(registration.event, handler);
    if (!token) {
      // The registrations made so far go with the catalog.
      return base::Unexpected(packages_windows(registration.context, token.error()));
    }
    tokens.emplace_back(registration.event, *token);
  }
  stop.wait();
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    if (auto removed = (*catalog)->remove_handler(it->first, it->second); !removed) {
      PELMOR_LOG_WARN(kPackagesLogTarget, "Failed to remove PackageCatalog event subscription",
                      log::field("error", removed.error().display()));
    }
  }
  return {};
}

void run_package_catalog_watcher_thread(Machine& machine,
                                        std::shared_ptr<const PackageChangeCallback> callback,
                                        PackageWatcherStopChannel& stop) {
  if (auto watched = watch_package_catalog(machine, std::move(callback), stop); !watched) {
    PELMOR_LOG_WARN(kPackagesLogTarget, "UWP package catalog watcher stopped with error",
                    log::field("error", watched.error().display()));
  }
}

PackagesResult<PackageCatalogWatcher> start_package_catalog_watcher(
    std::shared_ptr<Machine> machine, std::shared_ptr<const PackageChangeCallback> callback) {
  auto stop = std::make_shared<PackageWatcherStopChannel>();
  auto running = std::make_shared<std::atomic<bool>>(true);
  try {
    std::thread thread([machine = std::move(machine), callback = std::move(callback), stop,
                        running]() mutable {
      log::set_thread_name("uwp-package-catalog-watcher");
      try {
        run_package_catalog_watcher_thread(*machine, std::move(callback), *stop);
      } catch (const std::exception& failure) {
        PELMOR_LOG_WARN(kPackagesLogTarget, "UWP package catalog watcher thread panicked",
                        log::field("error", std::string(failure.what())));
      } catch (...) {
        PELMOR_LOG_WARN(kPackagesLogTarget, "UWP package catalog watcher thread panicked",
                        log::field("error", std::string("unknown exception")));
      }
      running->store(false, std::memory_order_release);
    });
    return PackageCatalogWatcher(std::move(stop), std::move(thread), std::move(running));
  } catch (const std::system_error& failure) {
    return base::Unexpected(packages_windows("Failed to spawn UWP package catalog watcher thread",
                                             WindowsError(kEFail, failure.what())));
  }
}

void stop_package_catalog_watcher(PackageCatalogWatcher& watcher) { watcher.stop(); }

}  // namespace pelmor::windows
