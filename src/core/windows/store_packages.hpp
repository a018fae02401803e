#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

// The Windows Runtime's package manager and package catalog (Windows.Management.Deployment and
// Windows.ApplicationModel), one raw call a member: every member answers what that one call gave,
// so a caller decides which failure ends its work and which only costs a field. A later interface
// of a class that the object does not offer (IPackage2, IPackage4, IPackage8, IPackageManager2)
// fails the members it carries with E_NOINTERFACE. A call that succeeds without handing back an
// object answers the empty WindowsError (code 0).
namespace pelmor::windows {

// E_NOINTERFACE: the object does not offer the interface a member needs.
inline constexpr std::uint32_t kENoInterface = 0x80004002;
// REGDB_E_CLASSNOTREG: the runtime class is not registered (what Wine answers).
inline constexpr std::uint32_t kRegdbEClassNotReg = 0x80040154;

// PackageTypes, the filter of the type-filtered find calls.
inline constexpr std::uint32_t kPackageTypesMain = 0x1;
inline constexpr std::uint32_t kPackageTypesFramework = 0x2;
inline constexpr std::uint32_t kPackageTypesResource = 0x4;
inline constexpr std::uint32_t kPackageTypesBundle = 0x8;
inline constexpr std::uint32_t kPackageTypesOptional = 0x20;
// RemovalOptions.RemoveForAllUsers.
inline constexpr std::uint32_t kRemoveForAllUsers = 0x80000;
// PackageSignatureKind.System.
inline constexpr std::int32_t kPackageSignatureSystem = 4;
// DeploymentOptions.None, what a registration of a manifest passes.
inline constexpr std::uint32_t kDeploymentOptionsNone = 0x0;

// A GUID as the runtime hands it back (ActivityId).
struct StoreGuid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend bool operator==(const StoreGuid&, const StoreGuid&) = default;
};

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper-case, without braces.
std::string store_guid_text(const StoreGuid& guid);
// The reverse, braces allowed; nothing for any other text.
std::optional<StoreGuid> parse_store_guid(std::string_view text);

struct StorePackageVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;
  friend bool operator==(const StorePackageVersion&, const StorePackageVersion&) = default;
};

// Windows.ApplicationModel.PackageId.
class StorePackageId {
 public:
  virtual ~StorePackageId() = default;
  virtual base::Result<std::string, WindowsError> full_name() = 0;
  virtual base::Result<std::string, WindowsError> name() = 0;
  virtual base::Result<StorePackageVersion, WindowsError> version() = 0;
  // The name and the publisher's identifier: "Vendor.App_8wekyb3d8bbwe".
  virtual base::Result<std::string, WindowsError> family_name() = 0;
};

// Windows.ApplicationModel.Package. Texts are UTF-8, ill-formed UTF-16 replaced by U+FFFD.
class StorePackage {
 public:
  virtual ~StorePackage() = default;
  virtual base::Result<std::unique_ptr<StorePackageId>, WindowsError> id() = 0;
  virtual base::Result<bool, WindowsError> is_framework() = 0;
  // IPackage2.
  virtual base::Result<std::string, WindowsError> display_name() = 0;
  virtual base::Result<std::string, WindowsError> publisher_display_name() = 0;
  // IPackage4: PackageSignatureKind (0 none ... 4 system).
  virtual base::Result<std::int32_t, WindowsError> signature_kind() = 0;
  // IPackage8.
  virtual base::Result<std::string, WindowsError> installed_path() = 0;
};

using StorePackageList = std::vector<std::unique_ptr<StorePackage>>;

// Windows.Foundation.Uri, made by StorePackages::create_uri. Only the package manager of the same
// facility takes it.
class StoreUri {
 public:
  virtual ~StoreUri() = default;
  // AbsoluteUri: the text as the runtime parsed it.
  virtual base::Result<std::string, WindowsError> absolute_uri() = 0;
};

// Windows.Management.Deployment.DeploymentResult.
class StoreDeploymentResult {
 public:
  virtual ~StoreDeploymentResult() = default;
  virtual base::Result<std::int32_t, WindowsError> extended_error_code() = 0;
  virtual base::Result<std::string, WindowsError> error_text() = 0;
  virtual base::Result<StoreGuid, WindowsError> activity_id() = 0;
};

// A started deployment operation (IAsyncOperationWithProgress<DeploymentResult, ...>).
class StoreDeployment {
 public:
  virtual ~StoreDeployment() = default;
  // Blocks until the operation has finished, without a time limit (IAsyncInfo.Status, a Completed
  // handler and a wait while it is Started), then GetResults.
  virtual base::Result<std::unique_ptr<StoreDeploymentResult>, WindowsError> wait_for_results() = 0;
};

// Windows.Management.Deployment.PackageManager. The collections a find call returns are walked
// by the call itself (First, HasCurrent, Current, MoveNext): a walk that fails fails the call.
class StorePackageManager {
 public:
  virtual ~StorePackageManager() = default;
  // IPackageManager2.FindPackagesByUserSecurityIdWithPackageTypes.
  virtual base::Result<StorePackageList, WindowsError> find_packages_for_user_with_types(
      std::string_view user_sid, std::uint32_t types) = 0;
  // IPackageManager.FindPackagesByUserSecurityId: every type.
  virtual base::Result<StorePackageList, WindowsError> find_packages_for_user(
      std::string_view user_sid) = 0;
  // IPackageManager2.FindPackagesWithPackageTypes: every user's.
  virtual base::Result<StorePackageList, WindowsError> find_packages_with_types(
      std::uint32_t types) = 0;
  // IPackageManager.FindPackages.
  virtual base::Result<StorePackageList, WindowsError> find_packages() = 0;
  // IPackageManager.RemovePackageAsync: the calling user's.
  virtual base::Result<std::unique_ptr<StoreDeployment>, WindowsError> remove_package(
      std::string_view full_name) = 0;
  // IPackageManager2.RemovePackageWithOptionsAsync.
  virtual base::Result<std::unique_ptr<StoreDeployment>, WindowsError> remove_package_with_options(
      std::string_view full_name, std::uint32_t options) = 0;
  // IPackageManager.RegisterPackageAsync of an AppxManifest.xml's URI, with no dependency packages
  // and these DeploymentOptions. E_INVALIDARG for a URI of another facility.
  virtual base::Result<std::unique_ptr<StoreDeployment>, WindowsError> register_package(
      StoreUri& manifest, std::uint32_t options) = 0;
};

enum class StoreCatalogEvent : std::uint8_t { kInstalling, kUpdating, kUninstalling, kStatusChanged };

// "installing", "updating", "uninstalling", "status_changed".
std::string_view store_catalog_event_name(StoreCatalogEvent event);

// The arguments of one catalog event, borrowed for the handler's call.
class StoreCatalogEventArgs {
 public:
  virtual ~StoreCatalogEventArgs() = default;
  // Installing, uninstalling, status changed.
  virtual base::Result<std::unique_ptr<StorePackage>, WindowsError> package() = 0;
  // Updating.
  virtual base::Result<std::unique_ptr<StorePackage>, WindowsError> source_package() = 0;
  virtual base::Result<std::unique_ptr<StorePackage>, WindowsError> target_package() = 0;
  // Installing, updating, uninstalling.
  virtual base::Result<double, WindowsError> progress() = 0;
  virtual base::Result<bool, WindowsError> is_complete() = 0;
  virtual base::Result<StoreGuid, WindowsError> activity_id() = 0;
  virtual base::Result<std::int32_t, WindowsError> error_code() = 0;
};

// Called on the system's threads, possibly several at once, also while or after the handler is
// removed: the registration shares ownership of it. It must not throw (what it throws is caught
// and dropped at the boundary).
using StoreCatalogHandler = std::function<void(StoreCatalogEvent, StoreCatalogEventArgs&)>;

// Windows.ApplicationModel.PackageCatalog.
class StorePackageCatalog {
 public:
  virtual ~StorePackageCatalog() = default;
  // add_PackageInstalling and its siblings: the registration token.
  virtual base::Result<std::int64_t, WindowsError> add_handler(
      StoreCatalogEvent event, std::shared_ptr<const StoreCatalogHandler> handler) = 0;
  virtual base::Result<void, WindowsError> remove_handler(StoreCatalogEvent event,
                                                          std::int64_t token) = 0;
};

class StorePackages {
 public:
  virtual ~StorePackages() = default;
  // Activates Windows.Management.Deployment.PackageManager. The calling thread must be in the
  // multithreaded apartment (ComApartments::ensure_mta).
  virtual base::Result<std::unique_ptr<StorePackageManager>, WindowsError>
  activate_package_manager() = 0;
  // PackageCatalog.OpenForCurrentUser.
  virtual base::Result<std::unique_ptr<StorePackageCatalog>, WindowsError>
  open_catalog_for_current_user() = 0;
  // IUriRuntimeClassFactory.CreateUri of Windows.Foundation.Uri; text that is no absolute URI is
  // refused (E_INVALIDARG).
  virtual base::Result<std::unique_ptr<StoreUri>, WindowsError> create_uri(
      std::string_view text) = 0;
};

}  // namespace pelmor::windows
