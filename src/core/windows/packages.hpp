#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/store_packages.hpp"
#include "core/windows/windows_error.hpp"

// The store (AppX/MSIX) packages of the user and of the machine, over the store_packages
// facility: listing and mapping to plain records, removal (one package, by name prefix, for all
// users) with the protected-package refusal, and the watcher of the user's package catalog.
// Every operation blocks: run it on the pool for blocking work, never on an asynchronous worker.
namespace pelmor::windows {

class Machine;

// One installed package as plain data.
struct UwpPackageInfo {
  std::string full_name{};
  std::string name{};
  std::string display_name{};
  std::string publisher_display_name{};
  std::string version{};
  std::string install_location{};
  std::int32_t signature_kind = 0;
  bool is_framework = false;
  bool is_protected = false;
  friend bool operator==(const UwpPackageInfo&, const UwpPackageInfo&) = default;
};

class PackagesError {
 public:
  struct Windows {
    std::string context;
    WindowsError error;
    friend bool operator==(const Windows&, const Windows&) = default;
  };
  struct Protected {
    std::string full_name;
    friend bool operator==(const Protected&, const Protected&) = default;
  };
  struct Deployment {
    std::string activity_id;
    std::string error_text;
    WindowsError error;
    friend bool operator==(const Deployment&, const Deployment&) = default;
  };
  using Variant = std::variant<Windows, Protected, Deployment>;

  PackagesError(Variant value) : value_(std::move(value)) {}
  static PackagesError windows(std::string context, WindowsError error) {
    return PackagesError(Windows{std::move(context), std::move(error)});
  }

  const Variant& value() const { return value_; }
  // "{context}: {error}", "package {full name} is protected and cannot be removed", or
  // "deployment failed with {error} (activity_id: {id}, error_text: {text})".
  std::string display() const;

  friend bool operator==(const PackagesError&, const PackagesError&) = default;

 private:
  Variant value_;
};

template <class T>
using PackagesResult = base::Result<T, PackagesError>;

// The package manager and the current user's security identifier, opened per operation.
struct PackageContext {
  std::unique_ptr<StorePackageManager> manager;
  std::string user_sid;
};

// The 50 names whose packages are never offered for removal, in the order they are tried.
extern const std::span<const std::string_view> kProtectedPackagePrefixes;

// Signature kind System, or a name or full name (white space trimmed, ASCII case ignored) that
// equals an entry of kProtectedPackagePrefixes or continues it with "." or "_".
bool is_protected_package(std::string_view name, std::string_view full_name,
                          std::int32_t signature_kind);

PackagesResult<PackageContext> open_package_context(Machine& machine);
// The current user's packages, frameworks left out, in the system's order.
PackagesResult<std::vector<UwpPackageInfo>> list_user_packages(Machine& machine);
PackagesResult<std::vector<UwpPackageInfo>> find_user_packages(PackageContext& context);
// Every user's packages, frameworks left out, unmapped.
PackagesResult<StorePackageList> find_all_packages(StorePackageManager& manager);
PackagesResult<UwpPackageInfo> map_package(StorePackage& package);
// The package's family name from its identity; "" when it cannot be read.
std::string package_family_name(StorePackage& package);

// The readable part of a finished deployment.
struct DeploymentOutcome {
  std::string activity_id{};  // "unknown" when unreadable
  std::string error_text{};   // "unknown deployment error" when unreadable
  std::int32_t extended_error = 0;
  friend bool operator==(const DeploymentOutcome&, const DeploymentOutcome&) = default;
};

// Waits for the deployment without a limit: its outcome when the extended error is 0, else kind
// Deployment (kind Windows when the result cannot be read).
PackagesResult<DeploymentOutcome> read_deployment_outcome(StoreDeployment& deployment);
// Refuses a protected record before any call; otherwise removes it (for the current user, or with
// RemoveForAllUsers) and waits for the deployment.
PackagesResult<void> remove_package(StorePackageManager& manager, const UwpPackageInfo& package,
                                    bool for_all_users);
// The current user's package of exactly this full name (white space trimmed); a blank name or an
// absent package succeeds without removing anything.
PackagesResult<void> remove_user_package(Machine& machine, std::string_view full_name);
// Every unprotected current-user package whose name starts with the prefix (trimmed, ASCII case
// ignored); the number removed, or the first failure (what was removed before it stays removed).
PackagesResult<std::size_t> remove_user_packages_by_prefix(Machine& machine,
                                                           std::string_view prefix);
// The package of exactly this full name among every user's, removed for all users.
PackagesResult<void> remove_package_for_all_users(Machine& machine, std::string_view full_name);

// The file URI of an absolute disk path: "file:///C:/Program%20Files/x/AppxManifest.xml", each
// name's UTF-8 bytes percent-encoded but the unreserved ones. Nothing for any other path (relative,
// a share, a device or verbatim form, "." or ".." in it).
std::optional<std::string> file_uri_from_path(std::string_view path);
// Registers the package of an AppxManifest.xml again (RegisterPackageAsync, no dependencies,
// DeploymentOptions None) and waits for it, its outcome read as a removal's. Contexts: "COM MTA
// usage initialization failed", "PackageManager init failed", "Failed to convert AppX manifest
// path to file URI" (0x80070057 with the path), "Failed to create manifest URI",
// "RegisterPackageAsync failed".
PackagesResult<DeploymentOutcome> register_package_manifest(Machine& machine,
                                                            std::string_view manifest_path);

// Trimmed, ASCII-lower-cased, the empty ones left out; order kept.
std::vector<std::string> normalize_package_names(std::span<const std::string> names);
// The first record of each full name, order kept.
std::vector<UwpPackageInfo> dedupe_packages_by_full_name(std::vector<UwpPackageInfo> packages);
const UwpPackageInfo* find_package_by_full_name(std::span<const UwpPackageInfo> packages,
                                                std::string_view full_name);

// "0x" and eight lower-case hexadecimal digits.
std::string extended_error_text(std::int32_t code);

// ---- The catalog watcher ----------------------------------------------------------------------

enum class PackageChangeKind : std::uint8_t { kInstalling, kUpdating, kUninstalling, kStatusChanged };

struct PackageChangeEvent {
  PackageChangeKind kind = PackageChangeKind::kInstalling;
  std::string full_name{};
  std::optional<double> progress{};
  std::optional<bool> is_complete{};
  std::optional<std::string> activity_id{};
  std::optional<std::int32_t> error_code{};
  friend bool operator==(const PackageChangeEvent&, const PackageChangeEvent&) = default;
};

// Called on the system's threads, possibly at once from several.
using PackageChangeCallback = std::function<void(const PackageChangeEvent&)>;

// The stop channel: one sender (the watcher handle), one receiver (the watcher thread). The
// receiver wakes on a stop message or when the sender is gone.
class PackageWatcherStopChannel {
 public:
  void send_stop();
  void drop_sender();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
};

// A running watcher: the stop sender and the thread. Stopping signals and joins; twice does
// nothing the second time; dropping the handle stops it the same way.
class PackageCatalogWatcher {
 public:
  PackageCatalogWatcher() = default;
  PackageCatalogWatcher(std::shared_ptr<PackageWatcherStopChannel> stop, std::thread thread,
                        std::shared_ptr<std::atomic<bool>> running);
  PackageCatalogWatcher(PackageCatalogWatcher&&) noexcept = default;
  PackageCatalogWatcher& operator=(PackageCatalogWatcher&& other) noexcept;
  ~PackageCatalogWatcher();

  void stop();
  // Whether the thread is still in its work (it ends at once when the catalog cannot be opened).
  bool running() const;

 private:
  std::shared_ptr<PackageWatcherStopChannel> stop_;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> running_;
};

// Starts "uwp-package-catalog-watcher"; the thread keeps the machine and the callback.
PackagesResult<PackageCatalogWatcher> start_package_catalog_watcher(
    std::shared_ptr<Machine> machine, std::shared_ptr<const PackageChangeCallback> callback);
void stop_package_catalog_watcher(PackageCatalogWatcher& watcher);
// The thread's body: watch_package_catalog, its failure logged.
void run_package_catalog_watcher_thread(Machine& machine,
                                        std::shared_ptr<const PackageChangeCallback> callback,
                                        PackageWatcherStopChannel& stop);
// Opens the catalog, registers the four handlers, waits for the stop, removes them.
PackagesResult<void> watch_package_catalog(Machine& machine,
                                           std::shared_ptr<const PackageChangeCallback> callback,
                                           PackageWatcherStopChannel& stop);
// The change one catalog event reports, or nothing when its package or full name is unreadable.
std::optional<PackageChangeEvent> package_change_from(StoreCatalogEvent event,
                                                      StoreCatalogEventArgs& args);

}  // namespace pelmor::windows
