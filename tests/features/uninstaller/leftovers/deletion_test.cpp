// The leftover search and `delete_leftover_items` through the program's command table, over a
// seeded simulated machine and a real data folder: the feature gate, the record of what the search
// reported, the guard's spellings and folders, links and junctions, locked files, the counts, the
// log lines and the cleared installed-software cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/install.hpp"
#include "commands/command_table.hpp"
#include "commands/ipc_commands.hpp"
#include "context/context.hpp"
#include "context/state_records.hpp"
#include "core/base/unicode.hpp"
#include "core/json/value.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/uninstaller/applications/uninstall_workflow.hpp"
#include "features/uninstaller/applications/workflow.hpp"
#include "features/uninstaller/leftovers/cleanup.hpp"
#include "features/uninstaller/leftovers/search.hpp"
#include "features/uninstaller/leftovers/user_scope.hpp"
#include "support/dispatch_call.hpp"
#include "support/expect_ok.hpp"
#include "support/feature_gates.hpp"
#include "support/switchable_gate.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::uninstaller {
namespace {

using commands::InvokeReply;
using log::Level;
using windows::sim::SimFileInfo;

// The path has no hive name in front: add_app joins it to a RegistryRoot, and machine_id and
// user_id put "HKLM\" or "HKCU\" before it. Adding a hive here would break both uses.
constexpr std::string_view kUninstallKeys =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kDeletionLocal = "C:\\Users\\Player\\AppData\\Local";
// Has to stay a direct child of kDeletionLocal, since that constant seeds LOCALAPPDATA and the
// known folder. The depth of this path also enters the confidence of 5 expected for it further
// down, so a longer path would change that number.
constexpr std::string_view kZeta = "C:\\Users\\Player\\AppData\\Local\\Zeta Forge";

// Puts exactly one backslash between the parts. The folder must come without a trailing one, or
// the result holds a doubled separator and no longer equals the paths the tests compare byte for
// byte.
std::string below(std::string_view folder, std::string_view name) {
  return std::string(folder) + "\\" + std::string(name);
}

// Builds a full program over a simulated machine. A test normally calls search(), which leaves
// behind a record of the reported items, and then remove(), which sends items through the real
// command and is answered with counts. Without an earlier search that reported the item, remove()
// counts it as skipped, so the order of the two calls matters. The tests then look at the
// simulated disk, the captured log and the snapshot in the data folder.
class LeftoverDeletionTest : public ::testing::Test {
 protected:
  // Initialised in declaration order, so sim_ and gate_ exist before this body runs. The machine
  // and the gate are put in the app state before install_program, so whatever it looks up there is
  // the simulated one. The checks are EXPECT because the ASSERT macros return, which a constructor
  // does not allow.
  LeftoverDeletionTest() : runtime_(options()), table_(runtime_) {
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    // Aliasing shared_ptr: it points at the machine inside the simulation but shares ownership of
    // the whole SimMachine, so the app state cannot be left with a machine whose simulation is
    // gone.
    app_.state().manage(std::shared_ptr<windows::Machine>(sim_, &sim_->machine()));
    app_.state().manage<context::FeatureGate>(gate_);
    EXPECT_TRUE(app::install_program(table_, app_).empty());
  }
  // Runs before any member is destroyed. app_, table_, sim_ and gate_ are declared after runtime_
  // and so go away before it; shutting the runtime down here stops it while they are all still
  // alive.
  ~LeftoverDeletionTest() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }

  // A fatal failure here, also one inside add_app or put, makes the test framework skip the test
  // body, so a test never starts on a half-seeded machine.
  void SetUp() override {
    auto& environment = sim_->machine().environment();
    for (auto [name, value] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"USERPROFILE", "C:\\Users\\Player"},
             {"APPDATA", "C:\\Users\\Player\\AppData\\Roaming"},
             {"LOCALAPPDATA", kDeletionLocal},
             {"PROGRAMDATA", "C:\\ProgramData"},
             {"ProgramData", "C:\\ProgramData"},
             {"ProgramFiles", "C:\\Program Files"},
             {"PUBLIC", "C:\\Users\\Public"},
             {"WINDIR", "C:\\Windows"}}) {
      ASSERT_TRUE(environment.set(name, value));
    }
    // Where the search looks and what it keeps come from the known folders.
    for (auto [folder, path] :
         std::initializer_list<std::pair<windows::KnownFolder, std::string_view>>{
             {windows::KnownFolder::profile, "C:\\Users\\Player"},
             {windows::KnownFolder::user_profiles, "C:\\Users"},
             {windows::KnownFolder::public_profile, "C:\\Users\\Public"},
             {windows::KnownFolder::roaming_app_data, "C:\\Users\\Player\\AppData\\Roaming"},
             {windows::KnownFolder::local_app_data, kDeletionLocal},
             {windows::KnownFolder::desktop, "C:\\Users\\Player\\Desktop"},
             {windows::KnownFolder::documents, "C:\\Users\\Player\\Documents"},
             {windows::KnownFolder::start_menu,
              "C:\\Users\\Player\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
             {windows::KnownFolder::common_start_menu,
              "C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
             {windows::KnownFolder::program_data, "C:\\ProgramData"},
             {windows::KnownFolder::program_files, "C:\\Program Files"},
             {windows::KnownFolder::program_files_x86, "C:\\Program Files (x86)"},
             {windows::KnownFolder::windows, "C:\\Windows"},
             {windows::KnownFolder::system, "C:\\Windows\\System32"}}) {
      sim_->known_folders().set(folder, std::string(path));
    }
    // Zeta gives no InstallLocation; its folder under Program Files appears only in the uninstall
    // command. Later tests rely on that command to tie the folder to this product.
    add_app("Zeta", "Zeta Forge", "\"C:\\Program Files\\Zeta Forge\\unins000.exe\" /SILENT");
    add_app("Other", "Quill Notes", "MsiExec.exe /X{12345678-ABCD-1234-ABCD-123456789ABC}");
    put(below(kZeta, "settings.json"), {.size = 100});
    // The locked file is what makes deleting kZeta fail. The unlocked file beside it in the same
    // folder shows that a failure does not stop the removal of the rest.
    put(below(kZeta, "held\\db.sqlite"), {.size = 7, .locked = true});
    put(below(kZeta, "held\\other.dat"), {.size = 5});
    // Sits inside a folder the search reports but leads to the user's documents. It catches both a
    // walk and a recursive delete that follow links: either one would reach thesis.docx.
    put(below(kZeta, "docs"), SimFileInfo::junction_to("C:\\Users\\Player\\Documents"));
    put("C:\\Users\\Player\\Documents\\thesis.docx", {.size = 9});
    put("C:\\Program Files\\Zeta Forge\\readme.txt", {.size = 11});
    put("C:\\Users\\Player\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Zeta "
        "Forge.lnk",
        SimFileInfo::shortcut_to("C:\\Program Files\\Zeta Forge\\zeta.exe"));
    put("C:\\Windows\\Prefetch\\UNINS000.EXE-1A2B3C4D.pf", {.size = 30});
    put("C:\\Windows\\System32\\kernel32.dll", {.size = 500});
    // By its text this path is an ordinary entry below Temp, while it really leads to System32. A
    // check that looks only at the spelling could not tell the two apart.
    put("C:\\Users\\Player\\AppData\\Local\\Temp\\sys",
        SimFileInfo::junction_to("C:\\Windows\\System32"));
  }

  // An empty location writes no InstallLocation value at all, rather than an empty one, which is
  // how a product that left it out is simulated. Called from a test body, a failed write ends only
  // this helper and the test goes on. An entry added after a search needs the installed-software
  // cache cleared first, as the Nova row below does.
  void add_app(std::string_view subkey, std::string name, std::string uninstall,
               windows::RegistryRoot root = windows::RegistryRoot::local_machine,
               std::string location = "") {
    const std::string path = std::string(kUninstallKeys) + "\\" + std::string(subkey);
    auto& registry = sim_->machine().registry();
    ASSERT_TRUE(windows::write_registry_value(registry, root, path, "DisplayName",
                                              windows::RegSz{std::move(name)}));
    ASSERT_TRUE(windows::write_registry_value(registry, root, path, "UninstallString",
                                              windows::RegSz{std::move(uninstall)}));
    if (!location.empty()) {
      ASSERT_TRUE(windows::write_registry_value(registry, root, path, "InstallLocation",
                                                windows::RegSz{std::move(location)}));
    }
  }
  // Also used on paths that already exist: it replaces a folder with a junction in one test, and
  // gives C:\Program Files a short name in others while the files below it stay.
  void put(std::string_view path, SimFileInfo info = {}) {
    ASSERT_OK(sim_->files().put(path, info));
  }
  bool exists(std::string_view path) { return sim_->files().exists(path); }

  // Calls the search directly rather than through the command table, so the feature gate is not
  // asked here. On an error it records a failure and returns an empty list, so the caller still
  // runs and its lookups give null.
  std::vector<CleanupItem> search() {
    auto found =
        runtime::block_on(runtime_, search_leftovers(app_, SoftwareTarget{"", "Zeta Forge"}));
    EXPECT_TRUE(found) << (found ? "" : found.error().display());
    return found ? std::move(*found) : std::vector<CleanupItem>{};
  }
  // Makes an item by hand, for paths the search did not report or reported differently. It is
  // selected from the start, because an unselected item is ignored by the command and would prove
  // nothing about the guard.
  static CleanupItem item(std::string path, std::string type = "file") {
    CleanupItem out;
    out.path = std::move(path);
    out.name = "x";
    out.type = std::move(type);
    out.selected = true;
    return out;
  }
  // Goes through JSON and the command table, as a front-end call would, so argument parsing and
  // the feature gate are part of what is tested. Items are sent as they are; choosing them is up
  // to the caller through their selected flag.
  InvokeReply remove(const std::vector<CleanupItem>& items) {
    json::Value args = json::Value::object();
    args["items"] = *json::to_value(items);
    return pelmor::testing::call_command(table_, app_, "delete_leftover_items", args.dump());
  }
  // Gives the reply as exact text, so the field order counts as well as the values. counts(1, 0,
  // 4, 0) is {"deleted_count":1,"failed_count":0,"skipped_count":4,"bytes_freed":0}.
  static std::string counts(std::uint32_t deleted, std::uint32_t failed, std::uint32_t skipped,
                            std::uint64_t bytes) {
    return "{\"deleted_count\":" + std::to_string(deleted) +
           ",\"failed_count\":" + std::to_string(failed) +
           ",\"skipped_count\":" + std::to_string(skipped) +
           ",\"bytes_freed\":" + std::to_string(bytes) + "}";
  }
  // The saved list of installed software. It exists after a search and is gone after a delete
  // call, so its presence shows whether the cache was cleared.
  std::filesystem::path list_snapshot() const {
    return data_.path() / "state" / "uninstaller" / "installed_software.json";
  }

  // Declared first and so destroyed last: the data folder outlives the app and the runtime that
  // use it.
  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::shared_ptr<windows::sim::SimMachine> sim_ = std::make_shared<windows::sim::SimMachine>();
  // Starts with both features on. The gate test calls set() with a shorter list to take one away
  // while the program is running.
  std::shared_ptr<pelmor::testing::SwitchableGate> gate_ =
      std::make_shared<pelmor::testing::SwitchableGate>(
          std::vector<std::string>{"uninstaller", "uninstaller_software"});
};

// Compares byte for byte, so another letter case or a trailing backslash does not match; the tests
// need this to tell spellings apart. Null means not offered. The pointer leads into the given
// vector, so that vector must be a named one that outlives the pointer and is not resized
// meanwhile.
const CleanupItem* deletion_with_path(const std::vector<CleanupItem>& items,
                                      std::string_view path) {
  for (const CleanupItem& item : items) {
    if (item.path == path) return &item;
  }
  return nullptr;
}

TEST_F(LeftoverDeletionTest, TheCommandMatchesItsCatalogueRow) {
  // The check covers the whole table, so its list may name other commands; only a difference that
  // mentions this command fails the test.
  for (const std::string& difference : commands::check_registrations(table_).differences) {
    EXPECT_EQ(difference.find("delete_leftover_items"), std::string::npos) << difference;
  }
}

TEST_F(LeftoverDeletionTest, TheSearchFindsFoldersShortcutsAndPrefetchFiles) {
  const std::vector<CleanupItem> items = search();
  const CleanupItem* folder = deletion_with_path(items, kZeta);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->type, "directory");
  const CleanupItem* program = deletion_with_path(items, "C:\\Program Files\\Zeta Forge");
  ASSERT_NE(program, nullptr);
  // By the sum in the next comment, a full name match gives 15 and each level costs 2. At two
  // levels that makes 15 - 4 = 11, the value expected below for folders in ProgramData; a folder
  // in Program Files is expected 3 higher, at 14.
  EXPECT_EQ(program->confidence, 14);
  EXPECT_TRUE(program->selected);
  // Shortcut: similarity 10 (15), depth 9 (-18), ".lnk" (+1): below 0, not offered.
  EXPECT_EQ(deletion_with_path(items,
                               "C:\\Users\\Player\\AppData\\Roaming\\Microsoft\\Windows\\Start "
                               "Menu\\Programs\\Zeta Forge.lnk"),
            nullptr);
  for (std::size_t i = 1; i < items.size(); ++i) {
    EXPECT_GE(items[i - 1].confidence, items[i].confidence);
  }
  for (const CleanupItem& item : items) {
    EXPECT_GE(item.confidence, 0) << item.path;
    EXPECT_EQ(item.path.find("Documents"), std::string::npos) << "never walked through a junction";
  }
}

TEST_F(LeftoverDeletionTest, KeepsTheFiftyMostLikelyInTheirOrder) {
  // Makes 60 folders, numbered 10 to 69, enough to pass the limit of 50 on their own. Two-digit
  // numbers keep text order and number order the same, which the sorted check below relies on.
  for (int i = 10; i < 70; ++i) {
    put("C:\\ProgramData\\Zeta Forge " + std::to_string(i), SimFileInfo::folder());
  }
  log::testing::CaptureOutput capture;
  const std::vector<CleanupItem> items = search();
  ASSERT_EQ(items.size(), kMaxLeftoverItems);
  EXPECT_EQ(capture.find(Level::info, "Limited results to top 50 items by confidence").size(), 1u);
  // The highest score stays first even though the limit drops items, so the cut is made after
  // sorting and not while walking.
  EXPECT_EQ(items[0].path, "C:\\Program Files\\Zeta Forge");
  // Equal confidences keep the walk's order.
  std::vector<std::string> numbered;
  for (const CleanupItem& item : items) {
    if (item.path.starts_with("C:\\ProgramData\\Zeta Forge ")) numbered.push_back(item.path);
  }
  ASSERT_FALSE(numbered.empty());
  EXPECT_TRUE(std::ranges::is_sorted(numbered));
  // The first folder walked is still there, so among equals the limit drops the later ones.
  EXPECT_EQ(numbered.front(), "C:\\ProgramData\\Zeta Forge 10");
}

TEST_F(LeftoverDeletionTest, AScanRootIsNeverOfferedWhateverTheName) {
  // The product is named exactly like one of the folders the search starts from, so that root
  // would be a perfect match by name. The folder below it shows that the search did run there and
  // that only the root itself is held back.
  add_app("PD", "ProgramData", "MsiExec.exe /X{87654321-ABCD-1234-ABCD-123456789ABC}");
  put("C:\\ProgramData\\ProgramData Tools", SimFileInfo::folder());
  auto found =
      runtime::block_on(runtime_, search_leftovers(app_, SoftwareTarget{"", "ProgramData"}));
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(deletion_with_path(*found, "C:\\ProgramData"), nullptr);
  EXPECT_NE(deletion_with_path(*found, "C:\\ProgramData\\ProgramData Tools"), nullptr);
}

TEST_F(LeftoverDeletionTest, ASharedFolderIsNeverOfferedNorAFolderThatHoldsOne) {
  // Entries any process of the user can write, named like folders every product shares.
  struct Case {
    std::string name;
    std::string shared;  // the folder of that name the walk meets
  };
  const std::vector<Case> cases = {
      {"Package Cache", "C:\\ProgramData\\Package Cache"},
      {"Common Files", "C:\\Program Files\\Common Files"},
      {"Internet Explorer", "C:\\Program Files\\Internet Explorer"},
      {"Packages", below(kDeletionLocal, "Packages")},
      {"Programs", below(kDeletionLocal, "Programs")},
      {"Temp", below(kDeletionLocal, "Temp")},
  };
  for (const Case& c : cases) {
    // The helper folder resembles the product name and lies inside the shared folder, so the
    // search has something to find there. Without it the loop over the results could pass on an
    // empty list.
    put(below(c.shared, c.name + " Helper\\data.bin"), {.size = 3});
    put(below(c.shared, "other.bin"), {.size = 3});
    // Registered under the current user, the hive that needs no elevation to write.
    add_app("U " + c.name, c.name, "\"C:\\Tools\\u.exe\"", windows::RegistryRoot::current_user);
  }
  // Another product's install location: the folder that holds it is not offered.
  add_app("Harbor", "Harbor Sync", "\"C:\\Tools\\h.exe\"", windows::RegistryRoot::local_machine,
          "\"C:\\Program Files\\Zeta Forge\\Harbor\"");
  put("C:\\Program Files\\Zeta Forge\\Harbor\\harbor.dll", {.size = 2});
  for (const Case& c : cases) {
    auto found = runtime::block_on(runtime_, search_leftovers(app_, SoftwareTarget{"", c.name}));
    ASSERT_TRUE(found) << c.name << ": " << found.error().display();
    for (const CleanupItem& item : *found) {
      EXPECT_FALSE(
          windows::key_is_or_inside(windows::guard_key(c.shared), windows::guard_key(item.path)))
          << c.name << " offers " << item.path;
      // What is still offered below a shared folder has to score low and start unticked, so
      // accepting the list unchanged removes none of it.
      EXPECT_LE(item.confidence, 4) << c.name << ": " << item.path;
      EXPECT_FALSE(item.selected) << c.name << ": " << item.path;
    }
  }
  const std::vector<CleanupItem> zeta = search();
  // Harbor's registered folder lies inside this one, so deleting it would take another product
  // along. The AppData folder of the same product holds nothing of Harbor and stays on offer.
  EXPECT_EQ(deletion_with_path(zeta, "C:\\Program Files\\Zeta Forge"), nullptr);
  EXPECT_NE(deletion_with_path(zeta, kZeta), nullptr) << *json::to_text(zeta);
}

TEST_F(LeftoverDeletionTest, TheGuardRefusesWhatIsOrHoldsAProtectedFolder) {
  windows::Machine& machine = sim_->machine();
  // Built without a list of installed products, so it holds just the folders protected on any
  // machine. The test further down passes such a list to add the folders of other products.
  const std::vector<std::string> folders = leftover_protected_folders(
      leftover_folders(machine), machine.known_folders(), machine.file_system());
  struct Case {
    std::string path;
    bool refused;
  };
  // Three things decide a row: letter case is ignored, a folder above a protected one is refused
  // too, and the comparison goes by whole components. So "Package Cache Tools" passes although it
  // begins with "Package Cache", and so does anything below a protected folder. Package Cache was
  // not created on the simulated disk, so the refusal does not depend on the folder being there.
  const std::vector<Case> cases = {
      {"C:\\ProgramData\\Package Cache", true},
      {"C:\\PROGRAMDATA\\package cache", true},
      {"C:\\Program Files\\Common Files", true},
      {"C:\\Program Files\\Internet Explorer", true},
      {below(kDeletionLocal, "Packages"), true},
      {below(kDeletionLocal, "Programs"), true},
      {below(kDeletionLocal, "Temp"), true},
      {"C:\\Users\\Player\\AppData", true},  // holds the roots
      {"C:\\Users\\Player\\Documents", true},
      {"C:\\ProgramData\\Package Cache\\{0A1B}", false},
      {below(kDeletionLocal, "Programs\\Zeta Forge"), false},
      {below(kDeletionLocal, "Temp\\Zeta Setup"), false},
      {"C:\\Program Files\\Zeta Forge", false},
      {"C:\\ProgramData\\Package Cache Tools", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_or_holds_protected_folder(c.path, folders), c.refused) << c.path;
  }
}

TEST_F(LeftoverDeletionTest, ARestoredWorkflowDeletesOnlyWhatTheSearchFindsAgain) {
  // The workflow file of an earlier run, as this program wrote it, with three entries any
  // process of the user could have added to it.
  UninstallWorkflowSnapshot stored;
  stored.job_id = "11111111-2222-4333-8444-555555555555";
  stored.target = {"", "Zeta Forge"};
  stored.stage = UninstallWorkflowStage::kComplete;
  stored.status_text = "Review leftover files";
  stored.is_terminal = true;
  stored.had_leftover_items = true;
  // Gives the entries the product's name, so that a forged one looks like a search result in
  // everything but its path.
  const auto listed = [](std::string path, std::string type) {
    CleanupItem out = item(std::move(path), std::move(type));
    out.name = "Zeta Forge";
    return out;
  };
  stored.leftover_items = {
      listed("C:\\Program Files\\Zeta Forge", "directory"),
      listed("C:\\Users\\Player\\Documents\\thesis.docx", "file"),
      listed(below(kDeletionLocal, "Temp"), "directory"),
      listed("c:\\program files\\zeta forge", "directory"),
  };
  auto file = uninstall_workflow_file_path(app_);
  ASSERT_TRUE(file);
  // An output file stream does not create missing folders; without this the write below would fail
  // silently.
  std::filesystem::create_directories(file->parent_path());
  // Stored as the program stores it, bound to its record, so that the restore takes it.
  const std::string text =
      *json::to_indented_text(PersistedUninstallWorkflowSnapshot{stored, std::nullopt});
  // The text handed over for the record and the text the callback writes must be the same bytes.
  // The stream is a temporary, so the file is closed and complete before the callback returns
  // true.
  auto bound = context::store_bound_state(app_, context::kUninstallWorkflowRecord, text, [&] {
    std::ofstream(*file) << text;
    return true;
  });
  // Two separate outcomes: the call itself went through, and it reports the state as stored.
  ASSERT_TRUE(bound && *bound);
  auto supervisor = context::managed_task_supervisor(app_);
  ASSERT_TRUE(supervisor);
  runtime::block_on(runtime_, restore_uninstall_workflow(app_, *supervisor));
  // The restore takes all four entries, the forged ones included. The refusals below therefore
  // come from the delete command and not from the loading.
  ASSERT_EQ(uninstall_workflow_state_of(app_)->current(), stored);

  // A path the front end adds is refused though the search would find it.
  std::vector<CleanupItem> asked = stored.leftover_items;
  asked.push_back(item(std::string(kZeta), "directory"));
  json::Value args = json::Value::object();
  args["jobId"] = stored.job_id;
  args["items"] = *json::to_value(asked);
  const InvokeReply reply = pelmor::testing::call_command(
      table_, app_, "delete_uninstall_workflow_leftovers", args.dump());
  // Five items are asked for. Only the Program Files folder goes; the document, Temp, the
  // lower-case spelling and the added kZeta are skipped. The byte count is expected to be 0
  // although the deleted folder held an 11-byte file.
  EXPECT_EQ(reply.body, counts(1, 0, 4, 0));
  EXPECT_FALSE(exists("C:\\Program Files\\Zeta Forge"));
  EXPECT_TRUE(exists("C:\\Users\\Player\\Documents\\thesis.docx"));
  EXPECT_TRUE(exists(below(kDeletionLocal, "Temp\\sys")));
  EXPECT_TRUE(exists(below(kZeta, "settings.json")));
  const auto after = uninstall_workflow_state_of(app_)->current();
  ASSERT_TRUE(after);
  EXPECT_EQ(deletion_with_path(after->leftover_items, "C:\\Program Files\\Zeta Forge"), nullptr);
  // The look-alike names what is gone now: it leaves the list too; the forged entries stay.
  EXPECT_EQ(after->leftover_items.size(), 2u);
}

TEST_F(LeftoverDeletionTest, TheGateRefusesBeforeAnythingIsTouched) {
  // Searches while both features are on, so the items sent afterwards are properly reported ones
  // and the gate is the only thing left to refuse them.
  const std::vector<CleanupItem> items = search();
  gate_->set({"uninstaller"});
  const InvokeReply missing = remove(items);
  EXPECT_EQ(missing.status, commands::ReplyStatus::kError);
  // Names only the missing flag: "uninstaller" is still on and must not be listed. The body is
  // compared as text, so a changed message or field order fails here.
  EXPECT_EQ(
      missing.body,
      R"({"type":"featureUnavailable","message":{"message":"This feature is not enabled in this beta release yet.","code":"feature_unavailable","required_flags":["uninstaller_software"]}})");
  EXPECT_TRUE(exists(kZeta));
}

TEST_F(LeftoverDeletionTest, OnlyReportedItemsInTheirOwnSpellingAreDeleted) {
  const std::vector<CleanupItem> found = search();
  ASSERT_NE(deletion_with_path(found, "C:\\Program Files\\Zeta Forge"), nullptr);
  // Gives the folder its short name, so that the PROGRA~1 spelling below really leads to the
  // reported folder and is not refused merely for naming nothing.
  put("C:\\Program Files",
      {.kind = windows::sim::SimFileKind::directory, .short_name = "PROGRA~1"});
  ASSERT_TRUE(std::filesystem::exists(list_snapshot()));
  EXPECT_EQ(remove({}).body, counts(0, 0, 0, 0));
  EXPECT_FALSE(std::filesystem::exists(list_snapshot())) << "cleared after an empty call too";
  const std::vector<CleanupItem> refused = {
      item("C:\\Windows\\System32\\kernel32.dll"),
      item("C:\\Users\\Player\\AppData\\Local\\Temp\\sys", "directory"),
      item("C:\\", "directory"),
      item("C:\\Program Files\\Zeta Forge\\", "directory"),
      item("C:/Program Files/Zeta Forge", "directory"),
      item("C:\\Program Files\\Zeta Forge.", "directory"),
      item("C:\\Program Files\\x\\..\\Zeta Forge", "directory"),
      item("\\\\?\\C:\\Program Files\\Zeta Forge", "directory"),
      item("C:\\PROGRA~1\\Zeta Forge", "directory"),
      item("c:\\program files\\zeta forge", "directory"),  // another letter case
      item("C:\\Program Files\\Zeta Forge", "file"),       // reported as a folder
      item("C:\\Program Files", "directory"),
      item("C:\\Users\\Player\\AppData\\Local", "directory"),
  };
  log::testing::CaptureOutput capture;
  EXPECT_EQ(remove(refused).body, counts(0, 0, static_cast<std::uint32_t>(refused.size()), 0));
  EXPECT_TRUE(exists("C:\\Program Files\\Zeta Forge\\readme.txt"));
  EXPECT_TRUE(exists("C:\\Windows\\System32\\kernel32.dll"));
  // One warning for each refused item, so no refusal goes unlogged and none is logged twice.
  EXPECT_EQ(capture.find(Level::warn, "Skipping unsafe cleanup path").size(), refused.size());
  // Unselected items and other kinds are neither deleted nor counted.
  CleanupItem unselected = *deletion_with_path(found, "C:\\Program Files\\Zeta Forge");
  unselected.selected = false;
  CleanupItem registry = unselected;
  registry.selected = true;
  // The type is compared with its letter case, so "Directory" is an unknown kind and is left out
  // of the counts. This differs from the known but wrong type "file" above, which counts as
  // skipped.
  registry.type = "Directory";
  EXPECT_EQ(remove({unselected, registry}).body, counts(0, 0, 0, 0));
  EXPECT_TRUE(exists("C:\\Program Files\\Zeta Forge"));
}

TEST_F(LeftoverDeletionTest, DeletesTheReportedItemsAndKeepsWhatLinksLeadTo) {
  std::vector<CleanupItem> found = search();
  // Ticks every item, since the search leaves low scores unticked: kZeta, with a confidence of 5,
  // would otherwise not be deleted and its locked file never met.
  for (CleanupItem& item : found) item.selected = true;
  log::testing::CaptureOutput capture;
  const InvokeReply reply = remove(found);
  // The call succeeds even though one item fails; failures of single items show up in the counts
  // and in the log, not in the status.
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  // The AppData folder fails on its held file; everything else below it goes, the junction
  // as itself; what it leads to stays.
  EXPECT_TRUE(exists(below(kZeta, "held\\db.sqlite")));
  EXPECT_FALSE(exists(below(kZeta, "held\\other.dat")));
  EXPECT_FALSE(exists(below(kZeta, "settings.json")));
  EXPECT_FALSE(exists(below(kZeta, "docs")));
  EXPECT_TRUE(exists("C:\\Users\\Player\\Documents\\thesis.docx"));
  EXPECT_FALSE(exists("C:\\Program Files\\Zeta Forge"));
  const auto errors = capture.find(Level::error, "Failed to delete ");
  // Exactly one error for the whole folder, not one for each file left inside it.
  ASSERT_EQ(errors.size(), 1u);
  // Log lines hide the user name in a path. The next check makes sure the name does not slip into
  // an error in some other place.
  EXPECT_TRUE(capture.contains(Level::error, "C:\\Users\\***\\AppData\\Local\\Zeta Forge"));
  EXPECT_FALSE(capture.contains(Level::error, "Player"));
  EXPECT_TRUE(capture.contains(Level::debug, "Deleted: C:\\Program Files\\Zeta Forge"));
  EXPECT_TRUE(capture.contains(Level::info, "Leftover cleanup complete:"));
  EXPECT_FALSE(std::filesystem::exists(list_snapshot())) << "the installed list is cleared";
  // A deleted item leaves the record; a second call skips it, the failed one is tried again.
  log::testing::CaptureOutput again;
  // Sends the same list again, so the items deleted before are now unreported paths. Only the
  // folder with the locked file is still on record, and it fails once more.
  const InvokeReply second = remove(found);
  EXPECT_NE(second.body.find("\"failed_count\":1"), std::string::npos) << second.body;
  EXPECT_NE(second.body.find("\"deleted_count\":0"), std::string::npos) << second.body;
}

TEST_F(LeftoverDeletionTest, DeletesTheEntryOnDiskNotItsLoweredLookAlike) {
  // U+212A lowers to "k", U+0130 to "i" and a combining dot: neither lowered text names the
  // folder, and "...kits" names another one.
  const std::string kelvin = "C:\\ProgramData\\Zeta Forge \xE2\x84\xAAits";
  const std::string dotted = "C:\\ProgramData\\Zeta Forge \xC4\xB0nfo";
  const std::string ascii = "C:\\ProgramData\\Zeta Forge kits";
  put(below(kelvin, "a.dat"), {.size = 4});
  put(below(dotted, "b.dat"), {.size = 4});
  put(below(ascii, "c.dat"), {.size = 4});
  const std::vector<CleanupItem> found = search();
  std::vector<CleanupItem> chosen;
  for (const std::string& path : {kelvin, dotted}) {
    const CleanupItem* item = deletion_with_path(found, path);
    ASSERT_NE(item, nullptr) << path;
    chosen.push_back(*item);
    chosen.back().selected = true;
  }
  std::vector<CleanupItem> lowered = chosen;
  // Ignoring letter case, this names the plain "kits" folder, which exists. Lowering paths before
  // comparing them would delete that one in place of the folder the user chose.
  lowered[0].path = "c:\\programdata\\zeta forge kits";
  lowered[1].path = "c:\\programdata\\zeta forge i\xCC\x87nfo";
  // Both are skipped, and the skipped call leaves the record as it was: the same two folders in
  // their true spelling are deleted right after.
  EXPECT_EQ(remove(lowered).body, counts(0, 0, 2, 0));
  for (const std::string& path : {kelvin, dotted, ascii}) EXPECT_TRUE(exists(path)) << path;
  EXPECT_EQ(remove(chosen).body, counts(2, 0, 0, 0));
  EXPECT_FALSE(exists(kelvin));
  EXPECT_FALSE(exists(dotted));
  EXPECT_TRUE(exists(below(ascii, "c.dat"))) << "the look-alike stays";
}

TEST_F(LeftoverDeletionTest, AFolderSwappedForAJunctionFailsAndAGoneOneCounts) {
  std::vector<CleanupItem> found = search();
  const CleanupItem* folder = deletion_with_path(found, kZeta);
  const CleanupItem* program = deletion_with_path(found, "C:\\Program Files\\Zeta Forge");
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(program, nullptr);
  // Copies of the two items, so the list sent is exactly one that will be a junction and one that
  // will be gone.
  std::vector<CleanupItem> chosen = {*folder, *program};
  for (CleanupItem& item : chosen) item.selected = true;
  // Changed after the search, so the record still says "directory" while the disk now holds a
  // link. The deletion has to look at the disk again at that moment; trusting the record would
  // lead it into the documents.
  put(kZeta, SimFileInfo::junction_to("C:\\Users\\Player\\Documents"));
  ASSERT_OK(sim_->files().rename("C:\\Program Files\\Zeta Forge", "C:\\Moved away"));
  log::testing::CaptureOutput capture;
  // The folder that was moved away counts as deleted, because nothing is left at its path. The
  // junction counts as failed, not skipped: its path and type were reported, but the entry is no
  // longer what was found.
  EXPECT_EQ(remove(chosen).body, counts(1, 1, 0, 0));
  EXPECT_TRUE(exists("C:\\Users\\Player\\Documents\\thesis.docx"));
  EXPECT_TRUE(exists(kZeta));
  EXPECT_TRUE(capture.contains(Level::error, "Failed to delete C:\\Users\\***\\AppData"));
}

// Entries of the user's own hive, which any process of the user can write, beside the products
// of the machine. A per-user entry's search claims nothing of another product, and pre-selects
// nothing outside the user's profile; a machine-wide entry's is searched as before.
class PerUserLeftoverTest : public LeftoverDeletionTest {
 protected:
  // Serves as the registry subkey and inside the uninstall command, so the two always agree.
  static constexpr std::string_view kContosoCode = "{C0A70000-1111-2222-3333-444455556666}";
  static constexpr std::string_view kNovaPrograms =
      "C:\\Users\\Player\\AppData\\Local\\Programs\\Nova Notes";

  void SetUp() override {
    // The base seeding has to come first: it sets the folders and the Zeta entry that the entries
    // below build on.
    LeftoverDeletionTest::SetUp();
    sim_->known_folders().set(windows::KnownFolder::profile, "C:\\Users\\Player");
    // A Windows Installer product of the machine that left its location out, and a per-user
    // entry that took its name.
    add_app(kContosoCode, "Contoso Suite", "MsiExec.exe /X" + std::string(kContosoCode));
    add_app("Bait", "Contoso Suite", "\"C:\\Users\\Player\\AppData\\Local\\Bait\\u.exe\"",
            windows::RegistryRoot::current_user);
    // A per-user product with its own folders, and entries named like it and like Zeta Forge.
    add_app("Nova", "Nova Notes", "\"" + below(kNovaPrograms, "uninstall.exe") + "\"",
            windows::RegistryRoot::current_user, std::string(kNovaPrograms));
    add_app("ZetaBait", "Zeta Forge", "\"C:\\Tools\\z.exe\"", windows::RegistryRoot::current_user);
    // Contoso has one folder in the user's profile and two outside it; Nova has two of each. This
    // lets the tests tell apart what is withheld, what is offered unticked and what is ticked.
    for (std::string_view file :
         {"C:\\Program Files\\Contoso Suite\\contoso.exe",
          "C:\\ProgramData\\Contoso Suite\\license.dat",
          "C:\\Users\\Player\\AppData\\Roaming\\Contoso Suite\\prefs.ini",
          "C:\\Users\\Player\\AppData\\Local\\Programs\\Nova Notes\\uninstall.exe",
          "C:\\Users\\Player\\AppData\\Roaming\\Nova Notes\\notes.db",
          "C:\\ProgramData\\Nova Notes\\cache.bin", "C:\\Program Files\\Nova Notes\\helper.dll"}) {
      put(file, {.size = 10});
    }
  }

  // The hive at the start of the id is what separates two entries with the same display name, such
  // as Zeta and ZetaBait, so a test can search for precisely one of them.
  static std::string machine_id(std::string_view subkey) {
    return "HKLM\\" + std::string(kUninstallKeys) + "\\" + std::string(subkey);
  }
  static std::string user_id(std::string_view subkey) {
    return "HKCU\\" + std::string(kUninstallKeys) + "\\" + std::string(subkey);
  }
  // Differs from search() in taking a full target, so a test can pick the per-user or the
  // machine-wide entry of one name.
  std::vector<CleanupItem> search_for(const SoftwareTarget& target) {
    auto found = runtime::block_on(runtime_, search_leftovers(app_, target));
    EXPECT_TRUE(found) << target.name << ": " << (found ? "" : found.error().display());
    return found ? std::move(*found) : std::vector<CleanupItem>{};
  }
};

TEST_F(PerUserLeftoverTest, APerUserEntryClaimsNothingOfAnotherProduct) {
  // Two questions in one: whether the item is offered at all, and if so whether it is ticked. The
  // confidence is compared only for offered items.
  enum class Offer { kAbsent, kUnselected, kSelected };
  struct Expected {
    std::string path;
    Offer offer;
    std::int32_t confidence = 0;  // for offered items
  };
  struct Case {
    std::string label;
    SoftwareTarget target;
    std::vector<Expected> expected;
    // No offered item's path holds this text (ASCII case aside).
    std::string nothing_of;
  };
  // The scores follow the depth: 15 for the name, less 2 for each level. ProgramData has 2 levels,
  // so 11; AppData\Roaming has 5, so 5; Local\Programs has 6, so 3; Program Files gets 14. The
  // Contoso and Nova rows expect equal scores for equal places, but 14 and 11 are ticked only for
  // the machine product, so the difference lies in the per-user rule and not in the score.
  const std::vector<Case> cases = {
      {"per-user entry named like a machine product without a location",
       {user_id("Bait"), "Contoso Suite"},
       {{"C:\\Program Files\\Contoso Suite", Offer::kAbsent},
        {"C:\\ProgramData\\Contoso Suite", Offer::kAbsent},
        {"C:\\Users\\Player\\AppData\\Roaming\\Contoso Suite", Offer::kAbsent}},
       "contoso suite"},
      {"the machine product itself, as before",
       {machine_id(kContosoCode), "Contoso Suite"},
       {{"C:\\Program Files\\Contoso Suite", Offer::kSelected, 14},
        {"C:\\ProgramData\\Contoso Suite", Offer::kSelected, 11},
        {"C:\\Users\\Player\\AppData\\Roaming\\Contoso Suite", Offer::kUnselected, 5}},
       ""},
      {"per-user entry named like a machine product whose uninstaller names its folder",
       {user_id("ZetaBait"), "Zeta Forge"},
       {{"C:\\Program Files\\Zeta Forge", Offer::kAbsent}, {std::string(kZeta), Offer::kAbsent}},
       "zeta forge"},
      {"the machine product Zeta Forge, as before",
       {machine_id("Zeta"), "Zeta Forge"},
       {{"C:\\Program Files\\Zeta Forge", Offer::kSelected, 14},
        {std::string(kZeta), Offer::kUnselected, 5}},
       ""},
      {"per-user product: its own folders found, the machine's offered unselected",
       {user_id("Nova"), "Nova Notes"},
       {{"C:\\Users\\Player\\AppData\\Roaming\\Nova Notes", Offer::kUnselected, 5},
        {std::string(kNovaPrograms), Offer::kUnselected, 3},
        {"C:\\ProgramData\\Nova Notes", Offer::kUnselected, 11},
        {"C:\\Program Files\\Nova Notes", Offer::kUnselected, 14}},
       ""},
      // Registered for this row (and kept): "Nova Notes" resembles it by name as well.
      {"per-user entry named like another per-user product",
       {user_id("NovaBait"), "Nova"},
       {{std::string(kNovaPrograms), Offer::kAbsent},
        {"C:\\ProgramData\\Nova Notes", Offer::kAbsent}},
       "nova notes"},
  };
  for (const Case& c : cases) {
    // This row has to stay last: its entry is added when the loop reaches it and is not removed,
    // so rows after it would run with one more product installed.
    if (c.target.name == "Nova") {
      add_app("NovaBait", "Nova", "\"C:\\Tools\\n.exe\"", windows::RegistryRoot::current_user);
      // The rows before have already searched and left a cached list of installed software.
      // Without clearing it, the new entry might not be seen.
      ASSERT_EQ(pelmor::testing::call_command(table_, app_, "clear_installed_software_cache", "{}")
                    .status,
                commands::ReplyStatus::kOk);
    }
    const std::vector<CleanupItem> items = search_for(c.target);
    for (const Expected& e : c.expected) {
      const CleanupItem* item = deletion_with_path(items, e.path);
      if (e.offer == Offer::kAbsent) {
        EXPECT_EQ(item, nullptr) << c.label << " offers " << e.path;
        continue;
      }
      // Null is tested with ASSERT because the next two checks read through the pointer; a missing
      // item therefore ends the whole test, not just this row.
      ASSERT_NE(item, nullptr) << c.label << " leaves out " << e.path << ": "
                               << *json::to_text(items);
      EXPECT_EQ(item->selected, e.offer == Offer::kSelected) << c.label << ": " << e.path;
      EXPECT_EQ(item->confidence, e.confidence) << c.label << ": " << e.path;
    }
    if (c.nothing_of.empty()) continue;
    for (const CleanupItem& item : items) {
      EXPECT_EQ(base::to_full_lowercase(item.path).find(c.nothing_of), std::string::npos)
          << c.label << " offers " << item.path;
    }
  }
}

TEST_F(PerUserLeftoverTest, OnlyTheProfileKnownFolderDecidesWhatIsPreselected) {
  // A roaming folder at a short path: its candidates score high enough to be pre-selected. The
  // AppData known folder is the user's to move (HKCU's User Shell Folders); the profile is not.
  sim_->known_folders().set(windows::KnownFolder::roaming_app_data, "C:\\Roam");
  put("C:\\Roam\\Nova Notes\\notes.db", {.size = 4});
  struct Case {
    std::string profile;
    bool selected;
  };
  // The same folder with the same score is asked about twice, and only the profile changes.
  // C:\Roam\Nova Notes lies outside C:\Users\Player and is unticked, and becomes ticked once
  // C:\Roam itself is the profile.
  for (const Case& c : {Case{"C:\\Users\\Player", false}, Case{"C:\\Roam", true}}) {
    sim_->known_folders().set(windows::KnownFolder::profile, c.profile);
    const std::vector<CleanupItem> items = search_for({user_id("Nova"), "Nova Notes"});
    const CleanupItem* item = deletion_with_path(items, "C:\\Roam\\Nova Notes");
    ASSERT_NE(item, nullptr) << *json::to_text(items);
    // Two levels deep, so 15 - 4 = 11, the score at which a machine product's ProgramData folder
    // is ticked. A low score can therefore not be the reason for the unticked result.
    EXPECT_EQ(item->confidence, 11);
    EXPECT_EQ(item->selected, c.selected) << c.profile;
  }
  // Without a profile folder nothing is pre-selected.
  sim_->known_folders().set(windows::KnownFolder::profile, std::nullopt);
  for (const CleanupItem& item : search_for({user_id("Nova"), "Nova Notes"})) {
    EXPECT_FALSE(item.selected) << item.path;
  }
}

// Another product's folder, however its record spells it (its short name, the dots and blanks
// that end a component, which Windows drops, quotes, another letter case), is kept by a
// machine-wide search and claimed by a per-user entry's, and so is every folder that holds it.
TEST_F(PerUserLeftoverTest, AnotherProductsFolderIsKnownInEverySpelling) {
  put("C:\\Program Files",
      {.kind = windows::sim::SimFileKind::directory, .short_name = "PROGRA~1"});
  put("C:\\Program Files\\APS\\studio.exe", {.size = 4});
  windows::Machine& machine = sim_->machine();
  const LeftoverFolders folders = leftover_folders(machine);
  // Target and product are built by hand and passed straight to the rules, so neither has to be in
  // the registry and no search runs.
  InstalledSoftware target;
  target.id = user_id("APS");
  target.name = "APS";
  for (std::string_view location :
       {"C:\\PROGRA~1\\APS", "C:\\Program Files\\APS.", "C:\\Program Files\\APS. ",
        "C:\\Program Files\\APS .", "\"C:\\PROGRA~1\\APS.\"", "c:\\progra~1\\aps\\",
        "C:\\PROGRA~1.\\APS"}) {
    // Adds the spelling to every failure message in this round, as the checks below name only the
    // path they ask about.
    SCOPED_TRACE(location);
    InstalledSoftware other;
    other.id = machine_id("Studio");
    // The name does not contain "APS", so the claim on the folder has to come from the location,
    // in whatever spelling it is given.
    other.name = "Audio Production Studio";
    other.location = std::string(location);
    const std::vector<InstalledSoftware> installed = {other};
    // Passing the installed products and the target adds the folders of other products to the
    // protected ones. The target goes in as well, so that its own entry can be told from the
    // others.
    const std::vector<std::string> kept = leftover_protected_folders(
        folders, machine.known_folders(), machine.file_system(), &installed, &target);
    const PerUserLeftoverRules rules(target, installed, machine, folders.system.own_profile, {});
    for (std::string_view path : {"C:\\Program Files\\APS", "C:\\Program Files\\aps"}) {
      EXPECT_TRUE(is_or_holds_protected_folder(path, kept)) << path;
      EXPECT_TRUE(rules.claimed_by_another_product(path)) << path;
    }
    // The claim reaches down to the files inside the other product's folder. The protected-folder
    // check works the other way, for the folder itself and what holds it, so it is not asked about
    // this file.
    EXPECT_TRUE(rules.claimed_by_another_product("C:\\Program Files\\APS\\studio.exe"));
    // A sibling that merely starts with the same letters belongs to nobody here; both rules must
    // compare whole components to let it through.
    EXPECT_FALSE(is_or_holds_protected_folder("C:\\Program Files\\APS Tools", kept));
    EXPECT_FALSE(rules.claimed_by_another_product("C:\\Program Files\\APS Tools"));
  }
}

TEST_F(PerUserLeftoverTest, AcceptingThePerUserListDeletesNoOtherProduct) {
  std::vector<CleanupItem> accepted = search_for({user_id("Bait"), "Contoso Suite"});
  // Plays a user who ticks everything offered, the worst case for a list made from a misleading
  // entry.
  for (CleanupItem& item : accepted) item.selected = true;
  // The machine product's folders, asked for as if they had been offered.
  for (std::string_view folder :
       {"C:\\Program Files\\Contoso Suite", "C:\\ProgramData\\Contoso Suite",
        "C:\\Users\\Player\\AppData\\Roaming\\Contoso Suite"}) {
    accepted.push_back(item(std::string(folder), "directory"));
  }
  const InvokeReply reply = remove(accepted);
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  // Only the skipped count is checked, since the three added folders fix that number while the
  // rest of the reply depends on what the search offered.
  EXPECT_NE(reply.body.find("\"skipped_count\":3"), std::string::npos) << reply.body;
  EXPECT_TRUE(exists("C:\\Program Files\\Contoso Suite\\contoso.exe"));
  EXPECT_TRUE(exists("C:\\ProgramData\\Contoso Suite\\license.dat"));
  EXPECT_TRUE(exists("C:\\Users\\Player\\AppData\\Roaming\\Contoso Suite\\prefs.ini"));

  // A per-user product's machine-wide leftover is deleted only when the user picks it.
  std::vector<CleanupItem> nova = search_for({user_id("Nova"), "Nova Notes"});
  // Unticked items are not counted as skipped either, so all four numbers are 0. The call leaves
  // the reported items on record, which the next deletion needs.
  EXPECT_EQ(remove(nova).body, counts(0, 0, 0, 0)) << "nothing is pre-selected";
  EXPECT_TRUE(exists("C:\\ProgramData\\Nova Notes\\cache.bin"));
  // Ticks a single item and sends the whole list, so the count of 1 also shows that the unticked
  // Program Files folder beside it was left alone.
  for (CleanupItem& item : nova) item.selected = item.path == "C:\\ProgramData\\Nova Notes";
  EXPECT_EQ(remove(nova).body, counts(1, 0, 0, 0));
  EXPECT_FALSE(exists("C:\\ProgramData\\Nova Notes"));
  EXPECT_TRUE(exists("C:\\Program Files\\Nova Notes\\helper.dll"));
}

}  // namespace
}  // namespace pelmor::uninstaller
