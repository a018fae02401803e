#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/sim/faults.hpp"
#include "core/windows/store_packages.hpp"

namespace pelmor::windows::sim {

// One installed package as the simulated package manager holds it.
struct SimStorePackage {
  std::string full_name{};
  std::string name{};
  // Empty: the identity answers an empty text.
  std::string family_name{};
  StorePackageVersion version{};
  std::string display_name{};
  std::string publisher_display_name{};
  // One of kPackageTypes*: main, framework, resource, bundle or optional.
  std::uint32_t type = kPackageTypesMain;
  std::int32_t signature_kind = 3;  // store
  std::string install_folder{};
  // Later interfaces the package object does not offer: "IPackage2", "IPackage4", "IPackage8".
  std::vector<std::string> missing_interfaces{};
  friend bool operator==(const SimStorePackage&, const SimStorePackage&) = default;
};

// How the removal of one package ends: the result's values, and how long the deployment takes on
// the clock of the runtime whose blocking job waits for it. An extended error of 0 removes it.
struct SimDeploymentOutcome {
  std::int32_t extended_error = 0;
  std::string error_text{};
  // Nothing: a new identifier per removal.
  std::optional<StoreGuid> activity_id{};
  std::chrono::milliseconds duration{0};
  friend bool operator==(const SimDeploymentOutcome&, const SimDeploymentOutcome&) = default;
};

// How the registration of one manifest ends. A success adds `package` (when given) to the
// calling user's list, unless a package of that full name is there already.
struct SimRegistrationOutcome {
  SimDeploymentOutcome deployment{};
  std::optional<SimStorePackage> package{};
  friend bool operator==(const SimRegistrationOutcome&, const SimRegistrationOutcome&) = default;
};

// What a test fires at the open catalogs. A missing package is a null answer; a missing value
// is a call that fails.
struct SimCatalogEvent {
  StoreCatalogEvent kind = StoreCatalogEvent::kInstalling;
  // The event's package; for an update its target.
  std::optional<SimStorePackage> package{};
  // An update's source package.
  std::optional<SimStorePackage> source{};
  std::optional<double> progress{};
  std::optional<bool> is_complete{};
  std::optional<StoreGuid> activity_id{};
  std::optional<std::int32_t> error_code{};
};

// The simulated package manager and catalog: packages by user SID (compared without case), the
// outcomes of removals, and the catalogs open now with their handlers. The type-filtered finds
// answer the packages of those types, the others every package. A removal that succeeds takes the
// package out of the calling user's list (every user's for RemoveForAllUsers) when its wait ends
// and tells each open catalog's uninstalling handlers, on the waiting thread. A removal of a
// package the caller does not have ends with 0x80073CF1.
//
// A registration is scripted by its manifest's URI text exactly; one that is not ends with
// 0x80073CF0 (the package could not be opened). A successful one tells the installing handlers.
// A URI is any text of a scheme (a letter, then letters, digits, "+", "-" or ".") and ":",
// without blanks or control characters; anything else is refused with E_INVALIDARG.
//
// Fault calls (subject): store_packages.activate_manager, .open_catalog (none);
// .find_user_packages_with_types and .find_user_packages (the SID); .find_packages_with_types,
// .find_packages (none); .package_id, .full_name, .name, .version, .is_framework, .display_name,
// .publisher_display_name, .signature_kind, .installed_path, .family_name, .remove_package,
// .remove_package_with_options, .deployment_wait, .extended_error_code, .error_text,
// .activity_id (the package's full name; for a registration the manifest's URI);
// .create_uri and .register_package (the URI); .add_handler and .remove_handler (the event's
// name).
class SimStorePackages final : public StorePackages {
 public:
  static constexpr std::string_view kFaultCalls[] = {
      "store_packages.activate_manager",
      "store_packages.open_catalog",
      "store_packages.find_user_packages_with_types",
      "store_packages.find_user_packages",
      "store_packages.find_packages_with_types",
      "store_packages.find_packages",
      "store_packages.package_id",
      "store_packages.full_name",
      "store_packages.name",
      "store_packages.version",
      "store_packages.is_framework",
      "store_packages.display_name",
      "store_packages.publisher_display_name",
      "store_packages.signature_kind",
      "store_packages.installed_path",
      "store_packages.family_name",
      "store_packages.create_uri",
      "store_packages.register_package",
      "store_packages.remove_package",
      "store_packages.remove_package_with_options",
      "store_packages.deployment_wait",
      "store_packages.extended_error_code",
      "store_packages.error_text",
      "store_packages.activity_id",
      "store_packages.add_handler",
      "store_packages.remove_handler"};

  using Users = std::map<std::string, std::vector<SimStorePackage>, std::less<>>;
  using Outcomes = std::map<std::string, SimDeploymentOutcome, std::less<>>;
  using Registrations = std::map<std::string, SimRegistrationOutcome, std::less<>>;

  explicit SimStorePackages(std::shared_ptr<Faults> faults);
  ~SimStorePackages() override;

  base::Result<std::unique_ptr<StorePackageManager>, WindowsError> activate_package_manager()
      override;
  base::Result<std::unique_ptr<StorePackageCatalog>, WindowsError> open_catalog_for_current_user()
      override;
  base::Result<std::unique_ptr<StoreUri>, WindowsError> create_uri(std::string_view text) override;

  // The SID the removals act for (the process token's, wired by the machine).
  void set_current_user(std::function<std::string()> sid);
  std::string current_user() const;

  void set_user_packages(std::string_view sid, std::vector<SimStorePackage> packages);
  std::vector<SimStorePackage> user_packages(std::string_view sid) const;
  Users users() const;
  void set_removal_outcome(std::string_view full_name, SimDeploymentOutcome outcome);
  Outcomes removal_outcomes() const;
  // By the manifest's URI text.
  void set_registration_outcome(std::string_view manifest_uri, SimRegistrationOutcome outcome);
  Registrations registration_outcomes() const;
  // Whether the manager object offers IPackageManager2.
  void set_package_manager2(bool offered);
  bool package_manager2() const;

  // Calls the handlers of `event.kind` of every open catalog, on this thread.
  void fire(const SimCatalogEvent& event);
  std::size_t open_catalogs() const;
  // Handlers registered now, over every open catalog.
  std::size_t registered_handlers() const;
  // Removal requests made so far (started, whatever their end), with their options.
  struct RemovalRequest {
    std::string full_name;
    std::uint32_t options = 0;
    friend bool operator==(const RemovalRequest&, const RemovalRequest&) = default;
  };
  std::vector<RemovalRequest> removal_requests() const;
  // Registration requests made so far (started, whatever their end): the URI and the options.
  struct RegistrationRequest {
    std::string manifest_uri;
    std::uint32_t options = 0;
    friend bool operator==(const RegistrationRequest&, const RegistrationRequest&) = default;
  };
  std::vector<RegistrationRequest> registration_requests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// "1.2.3.4" and back; nothing for text that is not four numbers of 0 to 65535.
std::string store_version_text(const StorePackageVersion& version);
std::optional<StorePackageVersion> parse_store_version(std::string_view text);

}  // namespace pelmor::windows::sim
