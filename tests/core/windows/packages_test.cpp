// The packages layer over the simulated package manager and catalog.
#include "core/windows/packages.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "core/log/testing/capture_output.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "machine_suite.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::windows {
namespace {

using sim::SimCatalogEvent;
using sim::SimDeploymentOutcome;
using sim::SimStorePackage;

SimStorePackage sim_package(std::string name, std::uint32_t type = kPackageTypesMain,
                            std::int32_t signature = 3) {
  SimStorePackage package;
  package.name = name;
  package.full_name = name + "_1.2.3.4_x64__8wekyb3d8bbwe";
  package.version = {1, 2, 3, 4};
  package.display_name = name + " display";
  package.publisher_display_name = "Publisher";
  package.type = type;
  package.signature_kind = signature;
  package.install_folder = "C:\\Program Files\\WindowsApps\\" + package.full_name;
  return package;
}

// Runs the layer against a simulated machine of its own for each test, with packages stored under
// the SID of the simulated current user. That is the SID the layer looks up itself, so seeded
// packages are the ones it finds.
class PackagesTest : public ::testing::Test {
 protected:
  void SetUp() override { sid_ = sim_.identity().token().sid; }
  void seed(std::vector<SimStorePackage> packages) {
    sim_.store_packages().set_user_packages(sid_, std::move(packages));
  }
  // Reads the simulated store directly instead of listing through the layer, so a check of what a
  // removal left does not rest on the listing code under test.
  std::vector<std::string> names_left() const {
    std::vector<std::string> names;
    for (const auto& package : sim_.store_packages().user_packages(sid_)) {
      names.push_back(package.name);
    }
    return names;
  }

  sim::SimMachine sim_;
  std::string sid_;
};

// The listing asks for main packages, so both the framework and the resource package drop out. The
// other two keep the store's order, although "Other.Tool" sorts before "Vendor.App".
TEST_F(PackagesTest, ListsMainPackagesMappedInOrderWithoutFrameworks) {
  SimStorePackage app = sim_package("Vendor.App");
  SimStorePackage framework = sim_package("Vendor.Framework", kPackageTypesFramework);
  SimStorePackage resource = sim_package("Vendor.App.Resources", kPackageTypesResource);
  SimStorePackage second = sim_package("Other.Tool");
  seed({app, framework, resource, second});

  auto listed = list_user_packages(sim_.machine());
  ASSERT_OK(listed);
  ASSERT_EQ(listed->size(), 2u);
  const UwpPackageInfo& first = (*listed)[0];
  EXPECT_EQ(first.full_name, app.full_name);
  EXPECT_EQ(first.name, "Vendor.App");
  EXPECT_EQ(first.display_name, "Vendor.App display");
  EXPECT_EQ(first.publisher_display_name, "Publisher");
  EXPECT_EQ(first.version, "1.2.3.4");
  EXPECT_EQ(first.install_location, app.install_folder);
  EXPECT_EQ(first.signature_kind, 3);
  EXPECT_FALSE(first.is_framework);
  EXPECT_FALSE(first.is_protected);
  EXPECT_EQ((*listed)[1].name, "Other.Tool");
}

// Without the newer manager interface the typed query fails and the layer falls back to the
// untyped one. It then drops frameworks itself, but resource packages pass: three are seeded and
// two are listed. Compare the test above, where the resource package is filtered out.
TEST_F(PackagesTest, WithoutTheTypeFilterEveryTypeButFrameworksIsListed) {
  seed({sim_package("Vendor.App"), sim_package("Vendor.Framework", kPackageTypesFramework),
        sim_package("Vendor.App.Resources", kPackageTypesResource)});
  sim_.store_packages().set_package_manager2(false);
  // The capture has to exist before the call, since it is what collects the log lines checked
  // below.
  log::testing::CaptureOutput capture;
  auto listed = list_user_packages(sim_.machine());
  ASSERT_OK(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].name, "Vendor.App.Resources");
  EXPECT_TRUE(capture.contains(log::Level::debug,
                               "FindPackagesByUserSecurityIdWithPackageTypes failed; falling back"));
  EXPECT_EQ(capture.find(log::Level::debug, "current-user enumeration completed")
                .at(0)
                .field_text("count"),
            "2");
}

TEST_F(PackagesTest, AFailedFallbackIsTheListingsError) {
  seed({sim_package("Vendor.App")});
  // Both queries fail with different codes, which shows whose error reaches the caller: the
  // fallback's 0x80070490, not the 0x80070005 that led to it.
  sim_.fail_next("store_packages.find_user_packages_with_types", 0x80070005);
  sim_.fail_next("store_packages.find_user_packages", 0x80070490);
  auto listed = list_user_packages(sim_.machine());
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().display().starts_with(
      "FindPackagesByUserSecurityId fallback failed: "));
  EXPECT_TRUE(listed.error().display().ends_with("(0x80070490)"));
}

// Each setup step that listing depends on puts its own context before the system's error, so the
// text tells which step failed.
TEST_F(PackagesTest, EarlyStepsFailWithTheirContexts) {
  struct Case {
    const char* call;
    const char* context;
  };
  for (const Case& c : {Case{"com.increment_mta_usage", "COM MTA usage initialization failed: "},
                        Case{"store_packages.activate_manager", "PackageManager init failed: "},
                        Case{"identity.current_user", "Failed to resolve current user SID: "}}) {
    SCOPED_TRACE(c.call);
    // The apartment remembers a failure to join it: a machine of its own for each case.
    sim::SimMachine fresh;
    fresh.fail_next(c.call, 0x80040154);
    auto listed = list_user_packages(fresh.machine());
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().display().starts_with(c.context)) << listed.error().display();
  }
}

// The full name is the one value used here that a record cannot do without: its failure drops that
// package and leaves the listing successful. A failed display name or version only empties its
// field.
TEST_F(PackagesTest, AnUnmappablePackageCostsOnlyItselfAndOptionalFieldsFallBack) {
  SimStorePackage broken = sim_package("Broken.App");
  SimStorePackage bare = sim_package("Bare.App");
  // A package object lacking these interfaces cannot give a display name, an install folder or a
  // signature kind. The record is still listed, with empty strings and 0 in their place.
  bare.missing_interfaces = {"IPackage2", "IPackage4", "IPackage8"};
  SimStorePackage quiet = sim_package("Quiet.App");
  seed({broken, bare, quiet});
  // The path ties a fault to the package of that full name, so the other two packages answer the
  // same call normally.
  sim_.add_fault({.call = "store_packages.full_name", .path = broken.full_name, .code = 0x80004005});
  sim_.add_fault({.call = "store_packages.display_name", .path = quiet.full_name, .code = 5});
  sim_.add_fault({.call = "store_packages.version", .path = quiet.full_name, .code = 5});
  log::testing::CaptureOutput capture;
  auto listed = list_user_packages(sim_.machine());
  ASSERT_OK(listed);
  ASSERT_EQ(listed->size(), 2u);
  // The dropped package leaves no gap: "Bare.App", seeded second, is now at index 0.
  EXPECT_EQ((*listed)[0].name, "Bare.App");
  EXPECT_EQ((*listed)[0].display_name, "");
  EXPECT_EQ((*listed)[0].install_location, "");
  EXPECT_EQ((*listed)[0].signature_kind, 0);
  EXPECT_EQ((*listed)[1].display_name, "");
  EXPECT_EQ((*listed)[1].version, "");
  EXPECT_EQ((*listed)[1].publisher_display_name, "Publisher");
  // One debug line for the lost package is the only trace the caller gets, since the listing
  // itself reports success.
  const auto failed = capture.find(log::Level::debug, "Failed to map UWP package");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].field_text("error")->starts_with("Package full name failed: "));
}

TEST(PackagesProtection, ProtectedNamesAndSignatures) {
  struct Case {
    const char* name;
    const char* full_name;
    std::int32_t signature;
    bool expected;
  };
  // A protected prefix must end where the name does or at a separator. "Microsoft.WindowsStore"
  // covers "Microsoft.WindowsStore_22401.1400.6.0_x64__8wekyb3d8bbwe" but not
  // "Microsoft.WindowsStoreBeta". Case and outer spaces do not count, the full name serves when
  // the name is empty, and signature 4 protects a package whatever it is called.
  const Case cases[] = {
      {"Microsoft.VCLibs.140.00", "", 3, true},
      {"Microsoft.VCLibsExtra", "", 3, false},
      {"MICROSOFT.WINDOWSSTORE", "", 3, true},
      {"", "Microsoft.WindowsStore_22401.1400.6.0_x64__8wekyb3d8bbwe", 3, true},
      {"Microsoft.WindowsStoreBeta", "Microsoft.WindowsStoreBeta_1.0.0.0_x64__abc", 3, false},
      {"MicrosoftWindows.Client.WebExperience", "", 3, true},
      {"MicrosoftWindows.ClientCore", "", 3, false},
      {"  microsoft.lockapp  ", "", 3, true},
      {"Contoso.Game", "Contoso.Game_1.0.0.0_x64__abc", 4, true},
      {"", "", 3, false},
      {"Contoso.Game", "Contoso.Game_1.0.0.0_x64__abc", 3, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_protected_package(c.name, c.full_name, c.signature), c.expected) << c.name;
  }
  // Pins the size and both ends of the list, so adding or dropping a prefix has to be done here as
  // well.
  ASSERT_EQ(kProtectedPackagePrefixes.size(), 50u);
  EXPECT_EQ(kProtectedPackagePrefixes.front(), "Microsoft.WindowsStore");
  EXPECT_EQ(kProtectedPackagePrefixes.back(), "Microsoft.Xbox.TCUI");
}

TEST_F(PackagesTest, RemovalFindsTheTrimmedExactNameOnly) {
  SimStorePackage app = sim_package("Vendor.App");
  SimStorePackage other = sim_package("Other.Tool");
  seed({app, other});
  log::testing::CaptureOutput capture;
  // Outer spaces and tabs are trimmed before the name is compared, and the request for one user
  // carries no option bits.
  EXPECT_OK(remove_user_package(sim_.machine(), "  " + app.full_name + "\t"));
  EXPECT_EQ(names_left(), std::vector<std::string>{"Other.Tool"});
  ASSERT_EQ(sim_.store_packages().removal_requests().size(), 1u);
  EXPECT_EQ(sim_.store_packages().removal_requests()[0].options, 0u);

  // The comparison keeps case. The upper-cased name finds nothing, which counts as already
  // removed: the call succeeds, the package stays, and a debug line gives the name that was asked
  // for.
  std::string upper = other.full_name;
  // toupper is undefined for negative values other than EOF, so the char goes through unsigned
  // char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_OK(remove_user_package(sim_.machine(), upper));
  EXPECT_EQ(names_left(), std::vector<std::string>{"Other.Tool"});
  EXPECT_EQ(capture.find(log::Level::debug, "Package already absent for current user")
                .at(0)
                .field_text("full_name"),
            upper);

  // A blank name succeeds without doing anything. The request count is still 1, from the first
  // removal, so the upper-cased name sent none either.
  EXPECT_OK(remove_user_package(sim_.machine(), "   "));
  EXPECT_EQ(sim_.store_packages().removal_requests().size(), 1u);
}

TEST_F(PackagesTest, AProtectedRecordIsRefusedBeforeAnyCall) {
  auto manager = sim_.store_packages().activate_package_manager();
  ASSERT_OK(manager);
  // The record is made by hand and no such package is seeded. The refusal therefore rests on the
  // record's own flag, and it comes before a request or a log line is made.
  UwpPackageInfo record;
  record.full_name = "Microsoft.WindowsStore_1_x64__8wekyb3d8bbwe";
  record.is_protected = true;
  log::testing::CaptureOutput capture;
  auto removed = remove_package(**manager, record, false);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().display(),
            "package Microsoft.WindowsStore_1_x64__8wekyb3d8bbwe is protected and cannot be removed");
  EXPECT_TRUE(sim_.store_packages().removal_requests().empty());
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(PackagesTest, AFailedDeploymentIsKindDeploymentAndKeepsThePackage) {
  SimStorePackage app = sim_package("Vendor.App");
  seed({app});
  // The outcome is scripted by full name. The removal request itself is accepted, and the failure
  // shows only in the deployment's result, which is why the error is of the Deployment kind and
  // not a plain Windows one.
  sim_.store_packages().set_removal_outcome(
      app.full_name, SimDeploymentOutcome{.extended_error = static_cast<std::int32_t>(0x80073CFA),
                                          .error_text = "Removal failed.",
                                          .activity_id = *parse_store_guid(
                                              "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")});
  log::testing::CaptureOutput capture;
  auto removed = remove_user_package(sim_.machine(), app.full_name);
  ASSERT_FALSE(removed);
  const auto* failed = std::get_if<PackagesError::Deployment>(&removed.error().value());
  ASSERT_NE(failed, nullptr);
  // The identifier was parsed from lower case and is given back in upper case without braces.
  EXPECT_EQ(failed->activity_id, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
  EXPECT_EQ(failed->error.code(), 0x80073CFAu);
  EXPECT_TRUE(removed.error().display().starts_with("deployment failed with "));
  EXPECT_NE(removed.error().display().find("0x80073CFA"), std::string::npos);
  EXPECT_TRUE(removed.error().display().ends_with(
      "(activity_id: 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9, error_text: Removal failed.)"));
  EXPECT_EQ(names_left(), std::vector<std::string>{"Vendor.App"});
  const auto warned = capture.find(log::Level::warn, "UWP package removal failed");
  ASSERT_EQ(warned.size(), 1u);
  // The log field writes the code in lower-case hex, while the error's display writes it in upper
  // case. Searching for one form will not find the other.
  EXPECT_EQ(warned[0].field_text("extended_error"), "0x80073cfa");
}

TEST_F(PackagesTest, UnreadableResultValuesFallBackAndAnUnreadableCodeFails) {
  SimStorePackage app = sim_package("Vendor.App");
  SimStorePackage second = sim_package("Other.Tool");
  seed({app, second});
  sim_.store_packages().set_removal_outcome(
      app.full_name, SimDeploymentOutcome{.extended_error = static_cast<std::int32_t>(0x80004005)});
  // The activity id and the text only describe a failure. When they cannot be read, fixed words
  // take their place and the deployment error is still reported.
  sim_.fail_next("store_packages.activity_id", 5);
  sim_.fail_next("store_packages.error_text", 5);
  auto removed = remove_user_package(sim_.machine(), app.full_name);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().display().ends_with(
      "(activity_id: unknown, error_text: unknown deployment error)"));

  // The error code decides whether the removal worked, so when it cannot be read the call must
  // fail, even though the package is gone by then.
  sim_.fail_next("store_packages.extended_error_code", 5);
  removed = remove_user_package(sim_.machine(), second.full_name);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().display().starts_with("Deployment ExtendedErrorCode failed: "));
  // The removal itself went through; only its result could not be read.
  EXPECT_EQ(names_left(), std::vector<std::string>{"Vendor.App"});
  seed({second});
  // Here waiting for the started operation fails, a step between the request and its result, with
  // a context of its own.
  sim_.fail_next("store_packages.deployment_wait", 5);
  removed = remove_user_package(sim_.machine(), second.full_name);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().display().starts_with("Deployment operation failed: "));
  // An absent package would have returned success before this call was made. Getting its error
  // shows that the failed wait above left the package in place.
  sim_.fail_next("store_packages.remove_package", 5);
  removed = remove_user_package(sim_.machine(), second.full_name);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().display().starts_with("RemovePackageAsync failed: "));
}

TEST_F(PackagesTest, PrefixRemovalSkipsProtectedAndStopsAtTheFirstFailure) {
  // Three packages can be removed under the prefix. "Microsoft.CopilotSystem" carries signature 4
  // and is protected, and "Other.Tool" does not match.
  seed({sim_package("Microsoft.Copilot"), sim_package("Other.Tool"),
        sim_package("microsoft.copilot.Extra"), sim_package("Microsoft.CopilotSystem", 1, 4),
        sim_package("Microsoft.Copilot.Third")});
  // A blank prefix removes nothing and returns 0. Taken literally, an empty prefix would match
  // each package the user has.
  EXPECT_EQ(remove_user_packages_by_prefix(sim_.machine(), "  "), PackagesResult<std::size_t>(0));
  EXPECT_TRUE(sim_.store_packages().removal_requests().empty());

  sim_.store_packages().set_removal_outcome(
      sim_package("Microsoft.Copilot.Third").full_name,
      SimDeploymentOutcome{.extended_error = 5});
  // The third removal is scripted to fail. "Microsoft.Copilot" and "microsoft.copilot.Extra" are
  // already gone by then and are not put back, and the error comes back in place of a count.
  auto removed = remove_user_packages_by_prefix(sim_.machine(), " MICROSOFT.COPILOT ");
  ASSERT_FALSE(removed);
  EXPECT_EQ(names_left(),
            (std::vector<std::string>{"Other.Tool", "Microsoft.CopilotSystem",
                                      "Microsoft.Copilot.Third"}));
  // With the scripted failure cleared, a repeated call picks up what was left. It returns 1, since
  // the count covers this call's removals and not the earlier two.
  sim_.store_packages().set_removal_outcome(sim_package("Microsoft.Copilot.Third").full_name, {});
  EXPECT_EQ(remove_user_packages_by_prefix(sim_.machine(), "microsoft.copilot"),
            PackagesResult<std::size_t>(1));
  EXPECT_EQ(names_left(), (std::vector<std::string>{"Other.Tool", "Microsoft.CopilotSystem"}));
}

TEST_F(PackagesTest, AllUserRemovalTakesThePackageFromEveryUserAndOnlyIt) {
  SimStorePackage widgets = sim_package("MicrosoftWindows.Widgets");
  SimStorePackage other = sim_package("Other.Tool");
  seed({widgets, other});
  // A second user holds the same two packages in another order, which shows that the removal picks
  // by full name and not by position.
  sim_.store_packages().set_user_packages("S-1-5-21-9-9-9-1002", {other, widgets});
  EXPECT_OK(remove_package_for_all_users(sim_.machine(), widgets.full_name + " "));
  EXPECT_EQ(names_left(), std::vector<std::string>{"Other.Tool"});
  ASSERT_EQ(sim_.store_packages().user_packages("S-1-5-21-9-9-9-1002").size(), 1u);
  // The all-users option is what tells this request from a current-user removal, whose options are
  // 0.
  EXPECT_EQ(sim_.store_packages().removal_requests().at(0).options, kRemoveForAllUsers);
  log::testing::CaptureOutput capture;
  // Removing it again succeeds, as for a single user, so callers can repeat the call.
  EXPECT_OK(remove_package_for_all_users(sim_.machine(), widgets.full_name));
  EXPECT_TRUE(capture.contains(log::Level::debug, "Package already absent for all users"));
  // Removal with options needs the newer manager interface. Unlike the listing there is no
  // fallback here: the call fails rather than removing the package for the current user alone.
  sim_.store_packages().set_package_manager2(false);
  auto refused = remove_package_for_all_users(sim_.machine(), other.full_name);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("RemovePackageWithOptionsAsync failed: "));
}

TEST(PackagesLists, NormalizeDedupeAndFind) {
  const std::vector<std::string> names{"  Microsoft.Widgets ", "", "  ", "ABC"};
  // Names are trimmed and lower-cased, and blank ones are dropped, so four inputs give two names
  // in their original order.
  EXPECT_EQ(normalize_package_names(names),
            (std::vector<std::string>{"microsoft.widgets", "abc"}));
  UwpPackageInfo a{.full_name = "A_1", .name = "first"};
  UwpPackageInfo b{.full_name = "B_1"};
  UwpPackageInfo again{.full_name = "A_1", .name = "second"};
  // The first record of a full name wins and the order is kept: "second" is dropped although it
  // came last.
  const auto kept = dedupe_packages_by_full_name({a, b, again});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "first");
  // The lookup is exact in case. It returns a pointer into the vector it was given, so the result
  // is good only while that vector lives and is not resized.
  EXPECT_EQ(find_package_by_full_name(kept, "a_1"), nullptr);
  EXPECT_EQ(find_package_by_full_name(kept, "B_1"), &kept[1]);
}

// Removals on the test clock: the deployment takes its time on the runtime's clock.
asio::awaitable<void> packages_remove_in_job(Machine* machine, std::string name,
                                             std::optional<PackagesResult<void>>* out) {
  // The lambda holds the name by reference. The name is a coroutine parameter and lives in the
  // frame, which stays alive while this await is pending.
  auto done = co_await runtime::run_blocking(
      [machine, &name] { return remove_user_package(*machine, name); });
  // If the blocking call gives no result, the output stays empty and the test sees that as a
  // missing value.
  if (done) out->emplace(std::move(*done));
}

// Removals run against a virtual clock, so a five-second deployment takes no real waiting and the
// threshold can be met to the millisecond.
TEST_F(PackagesTest, ASlowRemovalIsLoggedAtWarnFromFiveSeconds) {
  // The runtime keeps using the clock through the pointer in its options, so the clock is declared
  // first and destroyed last.
  runtime::VirtualClock clock;
  runtime::RuntimeOptions options;
  options.virtual_clock = &clock;
  runtime::Runtime runtime(options);
  struct Case {
    std::int64_t duration_ms;
    log::Level level;
    const char* message;
  };
  for (const Case& c : {Case{4900, log::Level::debug, "UWP package removal completed"},
                        Case{5000, log::Level::warn, "UWP package removal completed slowly"}}) {
    // The duration is part of the name ("Vendor.Slow4900"), so the two cases do not share a
    // scripted outcome.
    SimStorePackage app = sim_package("Vendor.Slow" + std::to_string(c.duration_ms));
    seed({app});
    sim_.store_packages().set_removal_outcome(
        app.full_name, SimDeploymentOutcome{.duration = std::chrono::milliseconds(c.duration_ms)});
    log::testing::CaptureOutput capture;
    std::optional<PackagesResult<void>> result;
    runtime::spawn(runtime, packages_remove_in_job(&sim_.machine(), app.full_name, &result));
    // One millisecond short of the duration the removal must still be pending. The next step
    // completes it, and waiting for the runtime to go idle lets the job store its result before it
    // is read.
    clock.advance(std::chrono::milliseconds(c.duration_ms - 1));
    EXPECT_FALSE(result.has_value());
    clock.advance(std::chrono::milliseconds(1));
    runtime.wait_idle();
    ASSERT_TRUE(result.has_value());
    EXPECT_OK(*result);
    const auto found = capture.find(c.level, c.message);
    ASSERT_EQ(found.size(), 1u) << c.message;
    // The quick message is the beginning of the slow one, so the whole text is compared, not just
    // a match within it.
    EXPECT_EQ(found[0].message, c.message);
    EXPECT_EQ(found[0].field_text("elapsed_ms"), std::to_string(c.duration_ms));
  }
}

// ---- The watcher ----

struct PackagesChanges {
  // Guards the list, which the watcher's callback fills and the test reads.
  std::mutex mutex;
  std::vector<PackageChangeEvent> seen;
  // The callback holds a plain pointer to this object, so the object must outlive the watcher. The
  // tests declare it first for that reason.
  std::shared_ptr<const PackageChangeCallback> callback() {
    return std::make_shared<const PackageChangeCallback>([this](const PackageChangeEvent& change) {
      std::lock_guard guard(mutex);
      seen.push_back(change);
    });
  }
  // Returns a copy made under the lock and leaves the list as it is: a second call gives the same
  // events again, plus newer ones.
  std::vector<PackageChangeEvent> taken() {
    std::lock_guard guard(mutex);
    return seen;
  }
};

class PackagesWatcherTest : public PackagesTest {
 protected:
  // The fixture owns the machine, so the shared pointer gets a deleter that does nothing. A
  // watcher must not outlive the fixture.
  std::shared_ptr<Machine> shared_machine() {
    return std::shared_ptr<Machine>(&sim_.machine(), [](Machine*) {});
  }
  // The watcher registers on its own thread, so a test has to wait before it fires events: one
  // fired earlier would meet no handler. It polls up to 2000 times, a millisecond apart. The
  // failed assertion returns from this helper only, not from the calling test.
  void wait_for_handlers(std::size_t count) {
    for (int i = 0; i < 2000 && sim_.store_packages().registered_handlers() != count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(sim_.store_packages().registered_handlers(), count);
  }
};

TEST_F(PackagesWatcherTest, ReportsEachKindUntilStoppedThenRemovesItsHandlers) {
  PackagesChanges changes;
  auto watcher = start_package_catalog_watcher(shared_machine(), changes.callback());
  ASSERT_OK(watcher);
  // One handler each for installing, updating, uninstalling and status changes.
  wait_for_handlers(4);
  const StoreGuid activity = *parse_store_guid("{01234567-89ab-cdef-0123-456789abcdef}");
  SimStorePackage source = sim_package("Vendor.App");
  SimStorePackage target = sim_package("Vendor.App");
  // Source and target must differ in full name, or the events below could not show which of them
  // was reported.
  target.full_name = "Vendor.App_2.0.0.0_x64__8wekyb3d8bbwe";
  sim_.store_packages().fire({.kind = StoreCatalogEvent::kInstalling, .package = source,
                              .progress = 12.5, .is_complete = false, .activity_id = activity,
                              .error_code = 0});
  sim_.store_packages().fire(
      {.kind = StoreCatalogEvent::kUpdating, .package = target, .source = source, .progress = 1.0});
  // The target cannot be read: the source is reported.
  sim_.store_packages().fire(
      {.kind = StoreCatalogEvent::kUpdating, .package = std::nullopt, .source = source});
  // A status change carries a progress of 3.0 here, but the report leaves the progress out and
  // marks the change complete.
  sim_.store_packages().fire({.kind = StoreCatalogEvent::kStatusChanged, .package = source,
                              .progress = 3.0});
  // No package, or a full name that cannot be read: nothing is reported.
  sim_.store_packages().fire({.kind = StoreCatalogEvent::kUninstalling});
  // The fault makes the target's full name unreadable from here on, so it has to come after the
  // update event that needs that name.
  sim_.add_fault({.call = "store_packages.full_name", .path = target.full_name, .code = 5});
  sim_.store_packages().fire({.kind = StoreCatalogEvent::kUninstalling, .package = target});

  const auto seen = changes.taken();
  // Six events are fired and four reported: the last two have no package name to give.
  ASSERT_EQ(seen.size(), 4u);
  // An error code of 0 that was sent arrives as 0, while values the event did not carry arrive as
  // nullopt, as the next event shows.
  EXPECT_EQ(seen[0], (PackageChangeEvent{PackageChangeKind::kInstalling, source.full_name, 12.5,
                                         false, "01234567-89AB-CDEF-0123-456789ABCDEF", 0}));
  EXPECT_EQ(seen[1], (PackageChangeEvent{PackageChangeKind::kUpdating, target.full_name, 1.0,
                                         std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(seen[2].full_name, source.full_name);
  EXPECT_EQ(seen[3], (PackageChangeEvent{PackageChangeKind::kStatusChanged, source.full_name,
                                         std::nullopt, true, std::nullopt, std::nullopt}));

  // Stopping returns only once the handlers are removed and the catalog is closed, so both counts
  // can be checked at once.
  stop_package_catalog_watcher(*watcher);
  EXPECT_EQ(sim_.store_packages().registered_handlers(), 0u);
  EXPECT_EQ(sim_.store_packages().open_catalogs(), 0u);
  EXPECT_FALSE(watcher->running());
  stop_package_catalog_watcher(*watcher);  // a second stop does nothing
}

TEST_F(PackagesWatcherTest, AFailedStartEndsTheThreadWithAWarningAndAStopJustJoins) {
  struct Case {
    const char* call;
    const char* context;
  };
  for (const Case& c :
       {Case{"store_packages.open_catalog", "PackageCatalog::OpenForCurrentUser failed"},
        Case{"store_packages.add_handler", "PackageCatalog::PackageInstalling failed"}}) {
    SCOPED_TRACE(c.call);
    // The start itself still succeeds, because the catalog is opened on the watcher's own thread.
    // The failure shows up later, as a thread that has ended and a warning in the log.
    sim_.fail_next(c.call, 0x80040154);
    log::testing::CaptureOutput capture;
    PackagesChanges changes;
    auto watcher = start_package_catalog_watcher(shared_machine(), changes.callback());
    ASSERT_OK(watcher);
    // Waits for the thread to end by itself. Stopping earlier would not show whether the failure
    // or the stop ended it.
    for (int i = 0; i < 2000 && watcher->running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(watcher->running());
    stop_package_catalog_watcher(*watcher);
    const auto warned = capture.find(log::Level::warn, "UWP package catalog watcher stopped");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].field_text("error")->starts_with(c.context));
    // Whichever step failed, no handler is left behind.
    EXPECT_EQ(sim_.store_packages().registered_handlers(), 0u);
  }
}

TEST_F(PackagesWatcherTest, DroppingTheHandleStopsAndAFailedRemovalIsOnlyLogged) {
  PackagesChanges changes;
  log::testing::CaptureOutput capture;
  {
    auto watcher = start_package_catalog_watcher(shared_machine(), changes.callback());
    ASSERT_OK(watcher);
    wait_for_handlers(4);
    // The path limits the fault to the updating handler, so the other three are removed normally
    // and exactly one warning is expected.
    sim_.add_fault({.call = "store_packages.remove_handler", .path = "updating", .code = 5});
    // Moving passes the duty to stop to the new handle. Its destructor at the end of the block
    // stops the watcher, and the emptied handle must then do nothing.
    PackageCatalogWatcher dropped = std::move(*watcher);
    (void)dropped;
  }
  // A handler that cannot be removed does not keep the catalog from being closed.
  EXPECT_EQ(sim_.store_packages().open_catalogs(), 0u);
  EXPECT_EQ(capture.find(log::Level::warn, "Failed to remove PackageCatalog event subscription")
                .size(),
            1u);
  // A removal's uninstalling events reach a watcher; nothing arrives after it stopped.
  SimStorePackage app = sim_package("Vendor.App");
  seed({app});
  // This removal raises uninstalling events after the watcher is gone, and the recorder must stay
  // empty.
  EXPECT_OK(remove_user_package(sim_.machine(), app.full_name));
  EXPECT_TRUE(changes.taken().empty());

  auto watcher = start_package_catalog_watcher(shared_machine(), changes.callback());
  ASSERT_OK(watcher);
  // The wait is for exactly four, so it would also fail if a handler of the dropped watcher were
  // still counted.
  wait_for_handlers(4);
  SimStorePackage second = sim_package("Other.Tool");
  seed({second});
  EXPECT_OK(remove_user_package(sim_.machine(), second.full_name));
  const auto seen = changes.taken();
  // One removal gives two uninstalling events, a start and a completion. Both have been delivered
  // by the time the removal returns, so no wait is needed here.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, PackageChangeKind::kUninstalling);
  EXPECT_EQ(seen[0].full_name, second.full_name);
  EXPECT_EQ(seen[1].is_complete, true);
}

TEST(PackagesManifestUri, AbsoluteDiskPathsBecomeFileUris) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> uri;
  };
  // Backslashes become slashes, doubled ones collapse, and the drive letter keeps its case.
  // Letters, digits and marks such as "~" stay, while other bytes are percent-encoded one at a
  // time, so the two UTF-8 bytes of an accented letter give "%C3%A9". Paths with "..", without a
  // drive and root, or on a share, device or "\\?\" prefix give no URI.
  const Case cases[] = {
      {"C:\\Program Files\\WindowsApps\\A_1.0.0.0_x64__abc\\AppxManifest.xml",
       "file:///C:/Program%20Files/WindowsApps/A_1.0.0.0_x64__abc/AppxManifest.xml"},
      {"d:\\x#y\\100%\\a?b c~", "file:///d:/x%23y/100%25/a%3Fb%20c~"},
      {"C:\\Caf\xC3\xA9\\(1)+[2]", "file:///C:/Caf%C3%A9/%281%29%2B%5B2%5D"},
      {"C:/forward/slashes//AppxManifest.xml", "file:///C:/forward/slashes/AppxManifest.xml"},
      {"C:\\", "file:///C:/"},
      {"C:\\a\\..\\b", std::nullopt},
      {"relative\\AppxManifest.xml", std::nullopt},
      {"C:relative", std::nullopt},
      {"\\\\server\\share\\AppxManifest.xml", std::nullopt},
      {"\\\\?\\C:\\AppxManifest.xml", std::nullopt},
      {"\\\\.\\pipe\\x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const auto uri = file_uri_from_path(c.path);
    if (c.uri) {
      EXPECT_EQ(uri, std::optional<std::string>(std::string(*c.uri)));
    } else {
      EXPECT_EQ(uri, std::nullopt);
    }
  }
}

TEST_F(PackagesTest, ARegistrationIsScriptedByItsManifestUri) {
  const std::string manifest = "C:\\Program Files\\WindowsApps\\Vendor.App_1.2.3.4_x64__8wekyb3d8bbwe\\AppxManifest.xml";
  const std::string uri = *file_uri_from_path(manifest);
  SimStorePackage app = sim_package("Vendor.App");
  // The outcome is stored under the URI, not the path, so it is found only if the layer turns the
  // path into exactly this text.
  sim_.store_packages().set_registration_outcome(uri, {.package = app});
  struct Changes {
    std::mutex mutex;
    std::vector<PackageChangeEvent> seen;
  } changes;
  auto watcher = start_package_catalog_watcher(
      std::shared_ptr<Machine>(std::shared_ptr<void>(), &sim_.machine()),
      std::make_shared<const PackageChangeCallback>([&changes](const PackageChangeEvent& change) {
        std::lock_guard guard(changes.mutex);
        changes.seen.push_back(change);
      }));
  ASSERT_OK(watcher);
  for (int i = 0; i < 2000 && sim_.store_packages().registered_handlers() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(sim_.store_packages().registered_handlers(), 4u);
  auto registered = register_package_manifest(sim_.machine(), manifest);
  ASSERT_OK(registered);
  EXPECT_EQ(names_left(), std::vector<std::string>{"Vendor.App"});
  // Registered again: already there, nothing more is added.
  EXPECT_OK(register_package_manifest(sim_.machine(), manifest));
  EXPECT_EQ(names_left(), std::vector<std::string>{"Vendor.App"});
  ASSERT_EQ(sim_.store_packages().registration_requests().size(), 2u);
  EXPECT_EQ(sim_.store_packages().registration_requests()[0].manifest_uri, uri);
  EXPECT_EQ(sim_.store_packages().registration_requests()[0].options, kDeploymentOptionsNone);
  // Stops the watcher before the events are counted, so none can arrive late. The two seen are the
  // start and the completion of the first registration.
  watcher->stop();
  {
    std::lock_guard guard(changes.mutex);
    ASSERT_EQ(changes.seen.size(), 2u);
    EXPECT_EQ(changes.seen[0].kind, PackageChangeKind::kInstalling);
    EXPECT_EQ(changes.seen[0].full_name, app.full_name);
    EXPECT_EQ(changes.seen[1].is_complete, true);
  }

  // A manifest with no scripted outcome fails like a real deployment: the request is accepted, and
  // the error comes with a code and a text.
  auto unscripted = register_package_manifest(sim_.machine(), "C:\\Elsewhere\\AppxManifest.xml");
  ASSERT_FALSE(unscripted);
  const auto* failed = std::get_if<PackagesError::Deployment>(&unscripted.error().value());
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.code(), 0x80073CF0u);
  EXPECT_EQ(failed->error_text, "Package could not be opened.");

  // A relative path cannot become a URI. The failure comes from the conversion and names the path
  // that was given.
  auto relative = register_package_manifest(sim_.machine(), "AppxManifest.xml");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().display(),
            "Failed to convert AppX manifest path to file URI: AppxManifest.xml (0x80070057)");
}

TEST_F(PackagesTest, TheFacilityRefusesWhatIsNoUriAndAUriOfAnotherMaker) {
  StorePackages& store = sim_.store_packages();
  // A scheme must be there, must start with a letter and must not be empty. Spaces and tabs are
  // refused as well, where a lenient parser might have escaped them.
  for (std::string_view text : {"", "no scheme", "1x:y", ":x", "file:///a b", "file:///a\tb"}) {
    auto refused = store.create_uri(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().code(), kEInvalidArg) << text;
  }
  // Plus, dot and hyphen are allowed in a scheme after its first letter, and the text comes back
  // unchanged.
  auto made = store.create_uri("ms-appx+x.y:/z");
  ASSERT_OK(made);
  auto absolute = (*made)->absolute_uri();
  ASSERT_OK(absolute);
  EXPECT_EQ(*absolute, "ms-appx+x.y:/z");
  // Its text is a well-formed URI, so the refusal below can only be about the object: the store
  // takes URIs it created itself. No request is recorded either.
  class ForeignUri final : public StoreUri {
   public:
    base::Result<std::string, WindowsError> absolute_uri() override { return std::string("file:///C:/x"); }
  } foreign;
  auto manager = store.activate_package_manager();
  ASSERT_OK(manager);
  auto started = (*manager)->register_package(foreign, 0);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code(), kEInvalidArg);
  EXPECT_TRUE(sim_.store_packages().registration_requests().empty());
}

TEST(SimStorePackagesImage, FamilyNamesAndRegistrationsRoundTrip) {
  // JSON holds the error code as a signed decimal: -2147009296 is 0x80073CF0 read as a signed
  // 32-bit number.
  constexpr std::string_view kImage = R"({"store_packages": {
    "users": {"S-1-5-21-1-2-3-1001": [{"full_name": "A.B_1.0.0.0_x64__abc", "name": "A.B",
                                        "family_name": "A.B_abc", "version": "1.0.0.0"}]},
    "registrations": {
      "file:///C:/A/AppxManifest.xml": {"package": {"full_name": "A.C_1.0.0.0_x64__abc",
                                                     "name": "A.C", "version": "1.0.0.0"}},
      "file:///C:/B/AppxManifest.xml": {"extended_error": -2147009296, "error_text": "No.",
                                         "duration_ms": 10}}}})";
  auto sim = sim::SimMachine::from_image(kImage);
  ASSERT_TRUE(sim) << sim.error();
  EXPECT_EQ(sim->store_packages().user_packages("S-1-5-21-1-2-3-1001").at(0).family_name, "A.B_abc");
  const auto registrations = sim->store_packages().registration_outcomes();
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_EQ(registrations.at("file:///C:/A/AppxManifest.xml").package->name, "A.C");
  EXPECT_EQ(registrations.at("file:///C:/B/AppxManifest.xml").deployment.extended_error,
            static_cast<std::int32_t>(0x80073CF0));
  // Dumps the machine and loads the dump again. A member that the writer or the reader forgot
  // would make the two sides differ below.
  auto again = sim::SimMachine::from_image(sim->dump_image());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->store_packages().registration_outcomes(), registrations);
  EXPECT_EQ(again->store_packages().users(), sim->store_packages().users());

  // Each image breaks one rule: registrations must be an object, a misspelt member is refused
  // rather than ignored, a package needs its full name, and "package" belongs to registrations and
  // not to removals.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"store_packages": {"registrations": []}})", "`registrations`: must be an object"},
      {R"({"store_packages": {"registrations": {"file:///x": {"packages": {}}}}})",
       "unknown member"},
      {R"({"store_packages": {"registrations": {"file:///x": {"package": {"name": "A"}}}}})",
       "member `full_name` is missing"},
      {R"({"store_packages": {"removals": {"A": {"package": {}}}}})", "unknown member"},
  };
  for (const auto& [image, message] : refused) {
    auto loaded = sim::SimMachine::from_image(image);
    ASSERT_FALSE(loaded) << image;
    EXPECT_NE(loaded.error().find(message), std::string::npos) << loaded.error();
  }
}

}  // namespace

namespace testing {

// Where the machine has a store package manager: a manifest's file URI is taken as it is, text
// that is no URI is refused, and a manifest that is not there registers nothing.
TEST_P(MachineTest, StorePackagesMakeManifestUrisAndRegisterOnlyRealManifests) {
  StorePackages& store = machine().store_packages();
  auto manager = store.activate_package_manager();
  // A machine on which the manager's class is not registered skips the test. Any other activation
  // error falls through to the assertion and fails it.
  if (!manager && manager.error().code() == kRegdbEClassNotReg) {
    GTEST_SKIP() << "no store package manager here: " << manager.error().display();
  }
  ASSERT_TRUE(manager) << manager.error().display();
  ASSERT_NE(*manager, nullptr);
  const std::string manifest = "C:\\Pelmor Test\\No Such Package\\AppxManifest.xml";
  const std::string text = *file_uri_from_path(manifest);
  auto uri = store.create_uri(text);
  ASSERT_TRUE(uri) << uri.error().display();
  ASSERT_NE(*uri, nullptr);
  auto absolute = (*uri)->absolute_uri();
  ASSERT_TRUE(absolute) << absolute.error().display();
  // The text must come back exactly, since file_uri_from_path has already encoded it: a second
  // encoding would turn "%20" into "%2520".
  EXPECT_EQ(*absolute, text);
  auto refused = store.create_uri("no scheme here");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), kEInvalidArg);
  // Only the failure is checked, not its code, because this test runs on more than one
  // implementation.
  auto registered = register_package_manifest(machine(), manifest);
  EXPECT_FALSE(registered) << "a manifest that is not there was registered";
}

// A package's family name is its name and its publisher's identifier, the last part of its full
// name.
TEST_P(MachineTest, StorePackageFamilyNamesJoinNameAndPublisher) {
  auto context = open_package_context(machine());
  // The error is a variant, and std::get throws on the wrong alternative, so the kind is tested
  // before the code is read.
  if (!context && std::holds_alternative<PackagesError::Windows>(context.error().value()) &&
      std::get<PackagesError::Windows>(context.error().value()).error.code() ==
          kRegdbEClassNotReg) {
    GTEST_SKIP() << "no store package manager here: " << context.error().display();
  }
  ASSERT_TRUE(context) << context.error().display();
  auto packages = context->manager->find_packages_for_user(context->user_sid);
  ASSERT_TRUE(packages) << packages.error().display();
  // A user without packages passes with nothing checked.
  for (auto& package : *packages) {
    auto id = package->id();
    ASSERT_TRUE(id && *id);
    auto name = (*id)->name();
    auto full_name = (*id)->full_name();
    auto family = (*id)->family_name();
    ASSERT_TRUE(name && full_name && family) << (full_name ? *full_name : "?");
    SCOPED_TRACE(*full_name);
    EXPECT_TRUE(family->starts_with(*name + "_"));
    const std::string publisher = family->substr(name->size());
    EXPECT_TRUE(full_name->ends_with(publisher));
    // The layer's own helper must agree with the family name that the package's identity reports.
    EXPECT_EQ(package_family_name(*package), *family);
  }
}

}  // namespace testing
}  // namespace pelmor::windows
