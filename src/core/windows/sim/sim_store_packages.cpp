/*
 * Simulates the Windows app package manager and package catalog in memory, for callers that use
 * the Store interfaces. One mutex-guarded State, shared by the front object and the objects it
 * hands out, holds per-user package lists, scripted outcomes, request logs and registered catalog
 * handlers. Removing or registering a package merely logs the request and returns a deployment;
 * waiting on that deployment looks up the outcome, changes the lists and calls the catalog
 * handlers. Most calls first ask the fault table whether to fail. Handlers, sleeps and fault
 * lookups run with the mutex released.
 */
#include "core/windows/sim/sim_store_packages.hpp"

#include <algorithm>
#include <charconv>

#include "core/base/unicode.hpp"
#include "core/runtime/external_work.hpp"

namespace pelmor::windows::sim {

// ERROR_INSTALL_PACKAGE_NOT_FOUND as an HRESULT.
constexpr std::int32_t kSimPackageNotFound = static_cast<std::int32_t>(0x80073CF1u);
// ERROR_INSTALL_OPEN_PACKAGE_FAILED as an HRESULT.
constexpr std::int32_t kSimPackageNotOpened = static_cast<std::int32_t>(0x80073CF0u);

// Held by shared_ptr from the objects created here, so a manager, catalog or package object keeps
// working after the SimStorePackages that made it is gone.
struct SimStorePackages::State {
  // Set once in the constructor before the state is shared, which is why fault() can read the
  // pointer without the mutex.
  std::shared_ptr<Faults> faults;
  mutable std::mutex mutex;
  // Package lists by user SID. Look a user up through sim_store_user_list, which ignores ASCII
  // case, rather than by key, or one SID in two spellings could get two lists.
  Users users;
  // Scripted ends of removals by package full name; registrations below holds those of
  // registrations by manifest URI.
  Outcomes outcomes;
  // Whether the calls that take package types or removal options are offered; when false they
  // answer kENoInterface.
  bool package_manager2 = true;
  std::function<std::string()> current_user;
  // The event is kept beside the handler because tokens are handed out across all events, and
  // remove_handler checks that both match.
  struct Registration {
    StoreCatalogEvent event;
    std::shared_ptr<const StoreCatalogHandler> handler;
  };
  // Open catalogs by number, each with its registrations by token.
  std::map<std::uint64_t, std::map<std::int64_t, Registration>> catalogs;
  // Counts up without reuse, so the destructor of a closed catalog cannot erase the registrations
  // of a later one.
  std::uint64_t next_catalog = 1;
  // Shared by all catalogs, so a token is unique across the whole simulation and not just within
  // its catalog.
  std::int64_t next_token = 1;
  std::uint32_t next_activity = 1;
  // Logged when a removal is started, so a request appears here even if its deployment is never
  // waited on.
  std::vector<RemovalRequest> requests;
  Registrations registrations;
  std::vector<RegistrationRequest> registration_requests;

  // The caller must hold the mutex, since this advances next_activity. Ids differ in their last
  // byte: the first call ends in 0x01, the second in 0x02, which keeps runs repeatable.
  StoreGuid new_activity() {
    return StoreGuid{0x5EA1AC71, 0x0000, 0x4000,
                     {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      static_cast<std::uint8_t>(next_activity++)}};
  }

  // Takes no lock itself and is called with the mutex released. An empty answer means the call
  // goes ahead.
  std::optional<WindowsError> fault(std::string_view call, std::string_view subject) {
    return faults->take(call, subject);
  }
};

namespace {

using SimStoreState = SimStorePackages::State;
using base::Unexpected;

// A package offers each interface that its missing list does not name, so an empty list offers
// them all. Names are compared exactly, case included.
bool sim_store_offers(const SimStorePackage& package, std::string_view interface_name) {
  return std::find(package.missing_interfaces.begin(), package.missing_interfaces.end(),
                   interface_name) == package.missing_interfaces.end();
}

// Walks the whole map, because the match ignores ASCII case. The pointer leads into the guarded
// state: hold the mutex for as long as it is used. Null means the user has no entry, which differs
// from an entry with an empty list.
std::vector<SimStorePackage>* sim_store_user_list(SimStorePackages::Users& users,
                                                  std::string_view sid) {
  for (auto& [key, list] : users) {
    if (base::equals_ignoring_ascii_case(key, sid)) return &list;
  }
  return nullptr;
}

// Answers from its own copy of the package, so later changes to the user lists do not show here.
// Faults for these calls use the full name as subject, also where another field is read.
class SimStorePackageIdObject final : public StorePackageId {
 public:
  SimStorePackageIdObject(std::shared_ptr<SimStoreState> state, SimStorePackage package)
      : state_(std::move(state)), package_(std::move(package)) {}
  base::Result<std::string, WindowsError> full_name() override {
    if (auto fault = state_->fault("store_packages.full_name", package_.full_name)) {
      return Unexpected(*fault);
    }
    return package_.full_name;
  }
  base::Result<std::string, WindowsError> name() override {
    if (auto fault = state_->fault("store_packages.name", package_.full_name)) {
      return Unexpected(*fault);
    }
    return package_.name;
  }
  base::Result<StorePackageVersion, WindowsError> version() override {
    if (auto fault = state_->fault("store_packages.version", package_.full_name)) {
      return Unexpected(*fault);
    }
    return package_.version;
  }
  base::Result<std::string, WindowsError> family_name() override {
    if (auto fault = state_->fault("store_packages.family_name", package_.full_name)) {
      return Unexpected(*fault);
    }
    return package_.family_name;
  }

 private:
  std::shared_ptr<SimStoreState> state_;
  SimStorePackage package_;
};

// A snapshot of one package, taken when it was listed or reported. Members from the later
// interfaces first check that the package offers the interface, then ask for a fault, so a missing
// interface wins over a scripted failure.
class SimStorePackageObject final : public StorePackage {
 public:
  SimStorePackageObject(std::shared_ptr<SimStoreState> state, SimStorePackage package)
      : state_(std::move(state)), package_(std::move(package)) {}

  base::Result<std::unique_ptr<StorePackageId>, WindowsError> id() override {
    if (auto fault = state_->fault("store_packages.package_id", package_.full_name)) {
      return Unexpected(*fault);
    }
    // The id object gets its own copy and may outlive this package object.
    return std::unique_ptr<StorePackageId>(
        std::make_unique<SimStorePackageIdObject>(state_, package_));
  }
  base::Result<bool, WindowsError> is_framework() override {
    if (auto fault = state_->fault("store_packages.is_framework", package_.full_name)) {
      return Unexpected(*fault);
    }
    // An exact comparison, not a bit test: a type that carries the framework bit together with
    // others answers false.
    return package_.type == kPackageTypesFramework;
  }
  base::Result<std::string, WindowsError> display_name() override {
    return text("IPackage2", "store_packages.display_name", package_.display_name);
  }
  base::Result<std::string, WindowsError> publisher_display_name() override {
    return text("IPackage2", "store_packages.publisher_display_name",
                package_.publisher_display_name);
  }
  base::Result<std::int32_t, WindowsError> signature_kind() override {
    // Written out instead of going through text(), which returns strings only.
    if (!sim_store_offers(package_, "IPackage4")) return Unexpected(windows_error(kENoInterface));
    if (auto fault = state_->fault("store_packages.signature_kind", package_.full_name)) {
      return Unexpected(*fault);
    }
    return package_.signature_kind;
  }
  base::Result<std::string, WindowsError> installed_path() override {
    return text("IPackage8", "store_packages.installed_path", package_.install_folder);
  }

 private:
  // Shared path of the string properties: interface check, then fault, then the value. An empty
  // value is returned as a success, not as an error.
  base::Result<std::string, WindowsError> text(std::string_view interface_name,
                                               std::string_view call, const std::string& value) {
    if (!sim_store_offers(package_, interface_name)) {
      return Unexpected(windows_error(kENoInterface));
    }
    if (auto fault = state_->fault(call, package_.full_name)) return Unexpected(*fault);
    return value;
  }

  std::shared_ptr<SimStoreState> state_;
  SimStorePackage package_;
};

// The end of a deployment. A failed deployment is still a successful wait: its failure is in
// extended_error_, while the errors returned by these methods stand for the query itself failing.
// full_name_ serves as the fault subject and holds the manifest URI when the deployment was a
// registration.
class SimStoreDeploymentResult final : public StoreDeploymentResult {
 public:
  SimStoreDeploymentResult(std::shared_ptr<SimStoreState> state, std::string full_name,
                           std::int32_t extended_error, std::string error_text,
                           StoreGuid activity_id)
      : state_(std::move(state)),
        full_name_(std::move(full_name)),
        extended_error_(extended_error),
        error_text_(std::move(error_text)),
        activity_id_(activity_id) {}
  base::Result<std::int32_t, WindowsError> extended_error_code() override {
    if (auto fault = state_->fault("store_packages.extended_error_code", full_name_)) {
      return Unexpected(*fault);
    }
    return extended_error_;
  }
  base::Result<std::string, WindowsError> error_text() override {
    if (auto fault = state_->fault("store_packages.error_text", full_name_)) {
      return Unexpected(*fault);
    }
    return error_text_;
  }
  base::Result<StoreGuid, WindowsError> activity_id() override {
    if (auto fault = state_->fault("store_packages.activity_id", full_name_)) {
      return Unexpected(*fault);
    }
    return activity_id_;
  }

 private:
  std::shared_ptr<SimStoreState> state_;
  std::string full_name_;
  std::int32_t extended_error_;
  std::string error_text_;
  StoreGuid activity_id_;
};

// The uninstalling events of a removal, as the catalog reports one: under way, then done.
class SimStoreRemovalArgs final : public StoreCatalogEventArgs {
 public:
  // Also used for the installing events of a registration; the kind passed to the handlers tells
  // the two apart. Deployments create a pair with one activity id: progress 0.0 and not complete,
  // then 100.0 and complete.
  SimStoreRemovalArgs(std::shared_ptr<SimStoreState> state, SimStorePackage package,
                      StoreGuid activity, double progress, bool complete)
      : state_(std::move(state)),
        package_(std::move(package)),
        activity_(activity),
        progress_(progress),
        complete_(complete) {}
  base::Result<std::unique_ptr<StorePackage>, WindowsError> package() override {
    // Builds a new object on each call, so a handler may keep what it gets after the event has
    // ended.
    return std::unique_ptr<StorePackage>(std::make_unique<SimStorePackageObject>(state_, package_));
  }
  base::Result<std::unique_ptr<StorePackage>, WindowsError> source_package() override {
    // Source and target belong to updating events, which this class does not report.
    return Unexpected(windows_error(kENoInterface));
  }
  base::Result<std::unique_ptr<StorePackage>, WindowsError> target_package() override {
    return Unexpected(windows_error(kENoInterface));
  }
  base::Result<double, WindowsError> progress() override { return progress_; }
  base::Result<bool, WindowsError> is_complete() override { return complete_; }
  base::Result<StoreGuid, WindowsError> activity_id() override { return activity_; }
  base::Result<std::int32_t, WindowsError> error_code() override { return 0; }

 private:
  std::shared_ptr<SimStoreState> state_;
  SimStorePackage package_;
  StoreGuid activity_;
  double progress_;
  bool complete_;
};

// The arguments of an event given to fire(). Which package accessors answer depends on the kind:
// an updating event has a source and a target, every other kind has a single package.
class SimStoreFiredArgs final : public StoreCatalogEventArgs {
 public:
  SimStoreFiredArgs(std::shared_ptr<SimStoreState> state, const SimCatalogEvent& event)
      : state_(std::move(state)), event_(event) {}
  base::Result<std::unique_ptr<StorePackage>, WindowsError> package() override {
    if (event_.kind == StoreCatalogEvent::kUpdating) return Unexpected(windows_error(kENoInterface));
    return object(event_.package);
  }
  base::Result<std::unique_ptr<StorePackage>, WindowsError> source_package() override {
    if (event_.kind != StoreCatalogEvent::kUpdating) {
      return Unexpected(windows_error(kENoInterface));
    }
    return object(event_.source);
  }
  base::Result<std::unique_ptr<StorePackage>, WindowsError> target_package() override {
    if (event_.kind != StoreCatalogEvent::kUpdating) {
      return Unexpected(windows_error(kENoInterface));
    }
    // The target of an update comes from the event's package field, the same field that package()
    // reads for the other kinds.
    return object(event_.package);
  }
  base::Result<double, WindowsError> progress() override { return value(event_.progress); }
  base::Result<bool, WindowsError> is_complete() override { return value(event_.is_complete); }
  base::Result<StoreGuid, WindowsError> activity_id() override { return value(event_.activity_id); }
  base::Result<std::int32_t, WindowsError> error_code() override { return value(event_.error_code); }

 private:
  base::Result<std::unique_ptr<StorePackage>, WindowsError> object(
      const std::optional<SimStorePackage>& package) {
    // An event without a package answers success with a null pointer, so handlers have to check
    // the pointer as well as the result.
    if (!package) return std::unique_ptr<StorePackage>();
    return std::unique_ptr<StorePackage>(std::make_unique<SimStorePackageObject>(state_, *package));
  }
  template <class T>
  base::Result<T, WindowsError> value(const std::optional<T>& given) {
    // A status change carries no progress, completion, activity or error, so these are refused
    // even if the event has them set. For other kinds, an unset field fails with kEFail, which
    // lets a script simulate a property that cannot be read.
    if (event_.kind == StoreCatalogEvent::kStatusChanged || !given) {
      return Unexpected(windows_error(kEFail));
    }
    return *given;
  }

  std::shared_ptr<SimStoreState> state_;
  // A reference, not a copy: the arguments are valid only during fire(), whose caller owns the
  // event. A handler must not keep them.
  const SimCatalogEvent& event_;
};

// Calls the handlers of one event kind on the calling thread, ordered by catalog number and then
// by token, and returns when the last has finished. The caller must not hold the mutex, which is
// locked here.
void sim_store_call_handlers(const std::shared_ptr<SimStoreState>& state, StoreCatalogEvent kind,
                             StoreCatalogEventArgs& args) {
  // Shared pointers keep each handler alive through the round. A handler removed by an earlier one
  // in the same round is therefore still called this once.
  std::vector<std::shared_ptr<const StoreCatalogHandler>> handlers;
  {
    std::lock_guard guard(state->mutex);
    for (const auto& [number, registrations] : state->catalogs) {
      for (const auto& [token, registration] : registrations) {
        if (registration.event == kind) handlers.push_back(registration.handler);
      }
    }
  }
  // Without the lock: a handler may remove itself, or another, while it runs.
  for (const auto& handler : handlers) {
    // Caught per handler, so one that throws does not keep the later ones from running.
    try {
      (*handler)(kind, args);
    } catch (...) {
      // The system drops what a handler throws.
    }
  }
}

// A removal that has been requested but not carried out. The work happens in wait_for_results, so
// without a wait the package stays in the lists, and a second wait normally finds the package
// already gone.
class SimStoreDeployment final : public StoreDeployment {
 public:
  SimStoreDeployment(std::shared_ptr<SimStoreState> state, std::string full_name, bool all_users)
      : state_(std::move(state)), full_name_(std::move(full_name)), all_users_(all_users) {}

  base::Result<std::unique_ptr<StoreDeploymentResult>, WindowsError> wait_for_results() override {
    // Kept when no outcome is scripted for this package; the activity id is then filled in below.
    SimDeploymentOutcome outcome;
    {
      std::lock_guard guard(state_->mutex);
      if (auto found = state_->outcomes.find(full_name_); found != state_->outcomes.end()) {
        outcome = found->second;
      }
      // Settled before the sleep and the removal, so both events and the result report the same
      // id.
      if (!outcome.activity_id) outcome.activity_id = state_->new_activity();
    }
    // The outcome was copied above, so the mutex is free during the simulated duration and other
    // calls go on. Changing the script during the sleep does not affect this deployment.
    if (outcome.duration.count() > 0) runtime::sleep_in_blocking_job(outcome.duration);
    // Asked after the sleep but before the package is taken, so a failed wait has used its time
    // yet leaves the user lists unchanged.
    if (auto fault = state_->fault("store_packages.deployment_wait", full_name_)) {
      return Unexpected(*fault);
    }
    std::optional<SimStorePackage> removed;
    // A scripted error skips the removal: the package stays listed and no uninstalling event is
    // raised.
    if (outcome.extended_error == 0) {
      removed = take_package();
      // A scripted success still needs a package to remove. If nobody concerned has it, the result
      // turns into the not-found error.
      if (!removed) {
        outcome.extended_error = kSimPackageNotFound;
        outcome.error_text = "Package was not found.";
      }
    }
    if (removed) {
      // Both events are raised after the package has left the lists, so a handler that lists
      // packages at progress 0.0 no longer finds it there.
      SimStoreRemovalArgs under_way(state_, *removed, *outcome.activity_id, 0.0, false);
      sim_store_call_handlers(state_, StoreCatalogEvent::kUninstalling, under_way);
      SimStoreRemovalArgs done(state_, *removed, *outcome.activity_id, 100.0, true);
      sim_store_call_handlers(state_, StoreCatalogEvent::kUninstalling, done);
    }
    return std::unique_ptr<StoreDeploymentResult>(std::make_unique<SimStoreDeploymentResult>(
        state_, full_name_, outcome.extended_error, outcome.error_text, *outcome.activity_id));
  }

 private:
  // Takes the package out of the caller's list, or every list; the caller's copy is answered.
  std::optional<SimStorePackage> take_package() {
    std::lock_guard guard(state_->mutex);
    // With no source set the caller is the empty SID, which matches only a user stored under an
    // empty key.
    const std::string me = state_->current_user ? state_->current_user() : std::string();
    std::optional<SimStorePackage> taken;
    for (auto& [sid, list] : state_->users) {
      const bool mine = base::equals_ignoring_ascii_case(sid, me);
      // Without the all-users option, other users' lists are left alone.
      if (!mine && !all_users_) continue;
      auto found = std::find_if(list.begin(), list.end(), [&](const SimStorePackage& package) {
        return package.full_name == full_name_;
      });
      if (found == list.end()) continue;
      // The caller's copy replaces one taken earlier, whatever the map order. With users A, B and
      // C all having the package and B calling, A's copy is taken first, B's replaces it, and C's
      // is erased without being kept. If the caller lacks it, the first copy found stays.
      if (mine || !taken) taken = *found;
      list.erase(found);
    }
    return taken;
  }

  std::shared_ptr<SimStoreState> state_;
  std::string full_name_;
  bool all_users_;
};

bool sim_store_uri_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A scheme ("file", "ms-appx", "c"...) and ":", with no blank or control character anywhere.
bool sim_store_uri_text(std::string_view text) {
  const std::size_t colon = text.find(':');
  // Refuses text without a colon, with an empty scheme (":x") or with a scheme that does not start
  // with a letter ("1a:x").
  if (colon == std::string_view::npos || colon == 0 || !sim_store_uri_alpha(text[0])) {
    return false;
  }
  // Starts at 1 because the first character was checked above. Digits, "+", "-" and "." are
  // allowed from here on, so "ms-appx:" passes and "my_app:" does not.
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!sim_store_uri_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  // The cast to unsigned matters where char is signed: bytes of non-ASCII UTF-8 text would be
  // negative there, count as below 0x20 and be refused.
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

// Keeps the text exactly as given, without normalising it. register_package accepts only this
// StoreUri type.
class SimStoreUriObject final : public StoreUri {
 public:
  explicit SimStoreUriObject(std::string text) : text_(std::move(text)) {}
  base::Result<std::string, WindowsError> absolute_uri() override { return text_; }

 private:
  std::string text_;
};

// A registration of one manifest: its scripted end, or the package that could not be opened.
class SimStoreRegistration final : public StoreDeployment {
 public:
  // As with a removal, creating this changes nothing; the registration takes place in
  // wait_for_results.
  SimStoreRegistration(std::shared_ptr<SimStoreState> state, std::string manifest_uri)
      : state_(std::move(state)), uri_(std::move(manifest_uri)) {}

  base::Result<std::unique_ptr<StoreDeploymentResult>, WindowsError> wait_for_results() override {
    SimRegistrationOutcome outcome;
    {
      std::lock_guard guard(state_->mutex);
      // The URI must match the scripted key character for character. Unlike a removal, a
      // registration without a script fails, since there is no package to add.
      if (auto found = state_->registrations.find(uri_); found != state_->registrations.end()) {
        outcome = found->second;
      } else {
        outcome.deployment.extended_error = kSimPackageNotOpened;
        outcome.deployment.error_text = "Package could not be opened.";
      }
      // Filled in on the failure path as well, because the result below dereferences the id
      // whatever the outcome.
      if (!outcome.deployment.activity_id) outcome.deployment.activity_id = state_->new_activity();
    }
    const SimDeploymentOutcome& deployment = outcome.deployment;
    if (deployment.duration.count() > 0) runtime::sleep_in_blocking_job(deployment.duration);
    if (auto fault = state_->fault("store_packages.deployment_wait", uri_)) {
      return Unexpected(*fault);
    }
    // The order of the conditions counts: add_package changes the caller's list, so it runs only
    // after a scripted success that names a package. If that package is already present, or none
    // is given, the result is still a success but no installing event is raised.
    if (deployment.extended_error == 0 && outcome.package && add_package(*outcome.package)) {
      SimStoreRemovalArgs under_way(state_, *outcome.package, *deployment.activity_id, 0.0, false);
      sim_store_call_handlers(state_, StoreCatalogEvent::kInstalling, under_way);
      SimStoreRemovalArgs done(state_, *outcome.package, *deployment.activity_id, 100.0, true);
      sim_store_call_handlers(state_, StoreCatalogEvent::kInstalling, done);
    }
    return std::unique_ptr<StoreDeploymentResult>(std::make_unique<SimStoreDeploymentResult>(
        state_, uri_, deployment.extended_error, deployment.error_text, *deployment.activity_id));
  }

 private:
  // Into the caller's list; false when a package of that full name is there already.
  bool add_package(const SimStorePackage& package) {
    std::lock_guard guard(state_->mutex);
    const std::string me = state_->current_user ? state_->current_user() : std::string();
    std::vector<SimStorePackage>* list = sim_store_user_list(state_->users, me);
    // The first package of an unknown user creates the user's entry. The lookup above comes first
    // so that a SID in other casing finds its existing list.
    if (list == nullptr) list = &state_->users[me];
    const bool present = std::any_of(list->begin(), list->end(), [&](const SimStorePackage& kept) {
      return kept.full_name == package.full_name;
    });
    if (present) return false;
    list->push_back(package);
    return true;
  }

  std::shared_ptr<SimStoreState> state_;
  std::string uri_;
};

// Holds no package data of its own, so managers activated separately see the same lists and logs.
class SimStorePackageManager final : public StorePackageManager {
 public:
  explicit SimStorePackageManager(std::shared_ptr<SimStoreState> state)
      : state_(std::move(state)) {}

  base::Result<StorePackageList, WindowsError> find_packages_for_user_with_types(
      std::string_view user_sid, std::uint32_t types) override {
    // Checked before the fault, so a fault scripted for this call is not asked for while the
    // interface is missing.
    if (!manager2()) return Unexpected(windows_error(kENoInterface));
    if (auto fault = state_->fault("store_packages.find_user_packages_with_types", user_sid)) {
      return Unexpected(*fault);
    }
    return list(user_sid, types);
  }
  base::Result<StorePackageList, WindowsError> find_packages_for_user(
      std::string_view user_sid) override {
    if (auto fault = state_->fault("store_packages.find_user_packages", user_sid)) {
      return Unexpected(*fault);
    }
    // All bits set means no filter by type, though a package whose type is 0 has no bit to match
    // and is still left out by list().
    return list(user_sid, 0xFFFFFFFFu);
  }
  base::Result<StorePackageList, WindowsError> find_packages_with_types(
      std::uint32_t types) override {
    if (!manager2()) return Unexpected(windows_error(kENoInterface));
    if (auto fault = state_->fault("store_packages.find_packages_with_types", "")) {
      return Unexpected(*fault);
    }
    return every_user(types);
  }
  base::Result<StorePackageList, WindowsError> find_packages() override {
    if (auto fault = state_->fault("store_packages.find_packages", "")) return Unexpected(*fault);
    return every_user(0xFFFFFFFFu);
  }
  base::Result<std::unique_ptr<StoreDeployment>, WindowsError> remove_package(
      std::string_view full_name) override {
    if (auto fault = state_->fault("store_packages.remove_package", full_name)) {
      return Unexpected(*fault);
    }
    return start(full_name, 0);
  }
  base::Result<std::unique_ptr<StoreDeployment>, WindowsError> remove_package_with_options(
      std::string_view full_name, std::uint32_t options) override {
    if (!manager2()) return Unexpected(windows_error(kENoInterface));
    if (auto fault = state_->fault("store_packages.remove_package_with_options", full_name)) {
      return Unexpected(*fault);
    }
    return start(full_name, options);
  }
  base::Result<std::unique_ptr<StoreDeployment>, WindowsError> register_package(
      StoreUri& manifest, std::uint32_t options) override {
    // Only a URI made by this simulation's create_uri is accepted; any other implementation of
    // StoreUri is an invalid argument.
    if (dynamic_cast<SimStoreUriObject*>(&manifest) == nullptr) {
      return Unexpected(windows_error(kEInvalidArg));
    }
    auto uri = manifest.absolute_uri();
    if (!uri) return Unexpected(uri.error());
    if (auto fault = state_->fault("store_packages.register_package", *uri)) {
      return Unexpected(*fault);
    }
    {
      std::lock_guard guard(state_->mutex);
      // Copies the text, which must happen before the move into the deployment below.
      state_->registration_requests.push_back({*uri, options});
    }
    return std::unique_ptr<StoreDeployment>(
        std::make_unique<SimStoreRegistration>(state_, std::move(*uri)));
  }

 private:
  // Locks the mutex itself, so call it before taking the lock. Being read on every call, the
  // setting also applies to managers that were activated earlier.
  bool manager2() const {
    std::lock_guard guard(state_->mutex);
    return state_->package_manager2;
  }
  // Logs the request first, then creates the deployment. It does not check that the package
  // exists; that shows in the result of the wait.
  std::unique_ptr<StoreDeployment> start(std::string_view full_name, std::uint32_t options) {
    {
      std::lock_guard guard(state_->mutex);
      state_->requests.push_back({std::string(full_name), options});
    }
    return std::make_unique<SimStoreDeployment>(state_, std::string(full_name),
                                                (options & kRemoveForAllUsers) != 0);
  }
  StorePackageList list(std::string_view sid, std::uint32_t types) {
    // Copied under the lock and turned into objects after it, which keeps the lock short and the
    // returned list independent of later changes. An unknown user gives an empty list, not an
    // error.
    std::vector<SimStorePackage> copies;
    {
      std::lock_guard guard(state_->mutex);
      if (auto* packages = sim_store_user_list(state_->users, sid)) copies = *packages;
    }
    StorePackageList out;
    for (SimStorePackage& package : copies) {
      // Types are a bit mask, and one shared bit is enough: type 4 is listed for mask 6 (4 and 2)
      // but not for mask 3.
      if ((package.type & types) == 0) continue;
      out.push_back(std::make_unique<SimStorePackageObject>(state_, std::move(package)));
    }
    return out;
  }
  // Each package once, in the order of the first user that has it.
  StorePackageList every_user(std::uint32_t types) {
    std::vector<SimStorePackage> copies;
    {
      std::lock_guard guard(state_->mutex);
      for (const auto& [sid, packages] : state_->users) {
        for (const SimStorePackage& package : packages) {
          // Compares full names among the packages kept so far. When two users hold differing
          // copies under one full name, the first user's copy that passes the type filter is
          // returned.
          const bool seen =
              std::any_of(copies.begin(), copies.end(), [&](const SimStorePackage& kept) {
                return kept.full_name == package.full_name;
              });
          if (!seen && (package.type & types) != 0) copies.push_back(package);
        }
      }
    }
    StorePackageList out;
    for (SimStorePackage& package : copies) {
      out.push_back(std::make_unique<SimStorePackageObject>(state_, std::move(package)));
    }
    return out;
  }

  std::shared_ptr<SimStoreState> state_;
};

// An open catalog is a number in the shared state, with its handlers stored under that number.
// Handlers stay registered as long as this object lives.
class SimStorePackageCatalog final : public StorePackageCatalog {
 public:
  SimStorePackageCatalog(std::shared_ptr<SimStoreState> state, std::uint64_t number)
      : state_(std::move(state)), number_(number) {}
  // Drops the remaining registrations together with the catalog, so handlers need not be removed
  // one by one. Like the other methods, it must not run while the same thread holds the mutex.
  ~SimStorePackageCatalog() override {
    std::lock_guard guard(state_->mutex);
    state_->catalogs.erase(number_);
  }
  base::Result<std::int64_t, WindowsError> add_handler(
      StoreCatalogEvent event, std::shared_ptr<const StoreCatalogHandler> handler) override {
    if (auto fault = state_->fault("store_packages.add_handler", store_catalog_event_name(event))) {
      return Unexpected(*fault);
    }
    // Refused here, so sim_store_call_handlers can call stored handlers without a null check.
    if (!handler) return Unexpected(windows_error(kEInvalidArg));
    std::lock_guard guard(state_->mutex);
    const std::int64_t token = state_->next_token++;
    state_->catalogs[number_][token] = {event, std::move(handler)};
    return token;
  }
  base::Result<void, WindowsError> remove_handler(StoreCatalogEvent event,
                                                  std::int64_t token) override {
    if (auto fault =
            state_->fault("store_packages.remove_handler", store_catalog_event_name(event))) {
      return Unexpected(*fault);
    }
    std::lock_guard guard(state_->mutex);
    // The entry exists from the moment the catalog is opened, so this finds it and does not add
    // one.
    auto& registrations = state_->catalogs[number_];
    auto found = registrations.find(token);
    // The runtime answers success for a token it does not hold.
    if (found != registrations.end() && found->second.event == event) registrations.erase(found);
    return {};
  }

 private:
  std::shared_ptr<SimStoreState> state_;
  std::uint64_t number_;
};

}  // namespace

SimStorePackages::SimStorePackages(std::shared_ptr<Faults> faults)
    : state_(std::make_shared<State>()) {
  state_->faults = std::move(faults);
}

SimStorePackages::~SimStorePackages() = default;

base::Result<std::unique_ptr<StorePackageManager>, WindowsError>
SimStorePackages::activate_package_manager() {
  if (auto fault = state_->fault("store_packages.activate_manager", "")) return Unexpected(*fault);
  return std::unique_ptr<StorePackageManager>(std::make_unique<SimStorePackageManager>(state_));
}

base::Result<std::unique_ptr<StorePackageCatalog>, WindowsError>
SimStorePackages::open_catalog_for_current_user() {
  if (auto fault = state_->fault("store_packages.open_catalog", "")) return Unexpected(*fault);
  std::uint64_t number = 0;
  {
    std::lock_guard guard(state_->mutex);
    number = state_->next_catalog++;
    // Creates the empty entry at once, so open_catalogs counts a catalog that has no handlers yet.
    state_->catalogs[number];
  }
  return std::unique_ptr<StorePackageCatalog>(
      std::make_unique<SimStorePackageCatalog>(state_, number));
}

base::Result<std::unique_ptr<StoreUri>, WindowsError> SimStorePackages::create_uri(
    std::string_view text) {
  if (auto fault = state_->fault("store_packages.create_uri", text)) return Unexpected(*fault);
  // Asked after the fault, so a scripted fault also shows for malformed text.
  if (!sim_store_uri_text(text)) return Unexpected(windows_error(kEInvalidArg));
  return std::unique_ptr<StoreUri>(std::make_unique<SimStoreUriObject>(std::string(text)));
}

void SimStorePackages::set_current_user(std::function<std::string()> sid) {
  std::lock_guard guard(state_->mutex);
  state_->current_user = std::move(sid);
}

std::string SimStorePackages::current_user() const {
  // Copied out so that the function itself runs with the mutex released. With none set, the answer
  // is an empty string.
  std::function<std::string()> source;
  {
    std::lock_guard guard(state_->mutex);
    source = state_->current_user;
  }
  return source ? source() : std::string();
}

void SimStorePackages::set_user_packages(std::string_view sid,
                                         std::vector<SimStorePackage> packages) {
  std::lock_guard guard(state_->mutex);
  // Replaces the whole list and keeps the spelling of the SID under which the user was first
  // stored. No catalog event is raised; use fire() for that.
  if (auto* list = sim_store_user_list(state_->users, sid)) {
    *list = std::move(packages);
    return;
  }
  state_->users.emplace(std::string(sid), std::move(packages));
}

std::vector<SimStorePackage> SimStorePackages::user_packages(std::string_view sid) const {
  std::lock_guard guard(state_->mutex);
  // Returns a copy made under the lock. An unknown user and a user without packages both give an
  // empty vector.
  if (auto* list = sim_store_user_list(state_->users, sid)) return *list;
  return {};
}

SimStorePackages::Users SimStorePackages::users() const {
  std::lock_guard guard(state_->mutex);
  return state_->users;
}

void SimStorePackages::set_removal_outcome(std::string_view full_name,
                                           SimDeploymentOutcome outcome) {
  std::lock_guard guard(state_->mutex);
  // Replaces an earlier script for the same name. It is looked up when the deployment is waited
  // on, so it may be set after the removal was requested, and it stays in force for later
  // removals.
  state_->outcomes[std::string(full_name)] = std::move(outcome);
}

SimStorePackages::Outcomes SimStorePackages::removal_outcomes() const {
  std::lock_guard guard(state_->mutex);
  return state_->outcomes;
}

void SimStorePackages::set_package_manager2(bool offered) {
  std::lock_guard guard(state_->mutex);
  state_->package_manager2 = offered;
}

bool SimStorePackages::package_manager2() const {
  std::lock_guard guard(state_->mutex);
  return state_->package_manager2;
}

// Reports an event without touching the package lists. It returns after the handlers have run,
// which is what keeps the reference to the event inside the arguments valid.
void SimStorePackages::fire(const SimCatalogEvent& event) {
  SimStoreFiredArgs args(state_, event);
  sim_store_call_handlers(state_, event.kind, args);
}

std::size_t SimStorePackages::open_catalogs() const {
  std::lock_guard guard(state_->mutex);
  return state_->catalogs.size();
}

std::size_t SimStorePackages::registered_handlers() const {
  std::lock_guard guard(state_->mutex);
  std::size_t count = 0;
  // Counts handlers of every event over all open catalogs; those of closed catalogs went with
  // their entries.
  for (const auto& [number, registrations] : state_->catalogs) count += registrations.size();
  return count;
}

std::vector<SimStorePackages::RemovalRequest> SimStorePackages::removal_requests() const {
  std::lock_guard guard(state_->mutex);
  return state_->requests;
}

void SimStorePackages::set_registration_outcome(std::string_view manifest_uri,
                                                SimRegistrationOutcome outcome) {
  std::lock_guard guard(state_->mutex);
  // The key has to equal the text passed to create_uri, since that text is looked up unchanged.
  state_->registrations[std::string(manifest_uri)] = std::move(outcome);
}

SimStorePackages::Registrations SimStorePackages::registration_outcomes() const {
  std::lock_guard guard(state_->mutex);
  return state_->registrations;
}

std::vector<SimStorePackages::RegistrationRequest> SimStorePackages::registration_requests()
    const {
  std::lock_guard guard(state_->mutex);
  return state_->registration_requests;
}

std::string store_version_text(const StorePackageVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.build) + "." + std::to_string(version.revision);
}

std::optional<StorePackageVersion> parse_store_version(std::string_view text) {
  std::uint16_t parts[4] = {};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const char* begin = text.data() + at;
    const char* end = text.data() + text.size();
    if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
    auto [stop, error] = std::from_chars(begin, end, parts[i]);
    // The parts are 16 bits wide, so 65535 is accepted and 65536 is refused as out of range
    // instead of wrapping to 0.
    if (error != std::errc()) return std::nullopt;
    at = static_cast<std::size_t>(stop - text.data());
  }
  // Refuses anything after the fourth part, such as a trailing dot or blank, where from_chars
  // simply stopped.
  if (at != text.size()) return std::nullopt;
  return StorePackageVersion{parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace pelmor::windows::sim
