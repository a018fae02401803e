// Toggling and removing extensions through the program's command table, over a simulated machine
// with browser trees, a real data folder and the runtime's virtual clock: the rewritten
// preferences byte for byte with their backups, the refusals that change nothing, the restore
// after a failed write, links inside and at the extension folder, the profile lock, the gate.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/install.hpp"
#include "context/context.hpp"
#include "context/feature_gate.hpp"
#include "support/feature_gates.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/parallel.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/user_folder_rule.hpp"
#include "extension_machine.hpp"
#include "features/uninstaller/extensions/discovery.hpp"
#include "support/dispatch_call.hpp"
#include "support/switchable_gate.hpp"
#include "support/temp_folder.hpp"
#include "support/zip_writer.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using log::Level;
using testing::at;
using testing::kLocal;
using testing::kRoaming;
using windows::sim::SimFileInfo;

// Checks that toggling or removing an extension changes what it must in a browser profile and
// nothing else. Tests lay out profile files on the simulated machine, dispatch a command with
// toggle() or uninstall(), and read the result back with content(), exists() or a before-and-after
// tree(). Faults added to the simulation make one chosen file call fail, wait or first run an
// action, which is how a test reaches the moment between a check and a write. Backup names depend
// on the virtual clock, so backup_of() must be asked before the clock moves on from the change it
// belongs to.
const std::string kChangeChrome = at(kLocal, "Google\\Chrome\\User Data");
const std::string kChangeDefault = at(kChangeChrome, "Default");
const std::string kChangeExtensions = at(kChangeDefault, "Extensions");
const std::string kChangePreferences = at(kChangeDefault, "Preferences");
const std::string kChangeSecure = at(kChangeDefault, "Secure Preferences");
const std::string kChangeFirefox = at(kRoaming, "Mozilla\\Firefox\\Profiles\\k3j5x0qa.default-release");
const std::string kChangeAddons = at(kChangeFirefox, "extensions");

// The three entries have a state of 0, a state of 1 and no state. The keys are out of alphabetical
// order and "z" mixes an integer with a fraction, so a byte comparison after a rewrite also shows
// how unrelated members and numbers come through.
constexpr std::string_view kChangePrefsText =
    R"({"profile":{"name":"x"},"extensions":{"settings":{"aaaa":{"state":0,"path":"p","z":[1,2.5]},)"
    R"("bbbb":{"state":1},"cccc":{}}}})";

class ExtensionChangeTest : public ::testing::Test {
 protected:
  // The runtime is built on clock_, so virtual time moves when a test advances it. The machine and
  // the gate are put into app_ before install_program, which installs the commands over that same
  // app_.
  ExtensionChangeTest() : runtime_(options(clock_)), table_(runtime_) {
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    // An aliasing shared_ptr: it points at the machine inside the ExtensionMachine but shares
    // ownership of the whole object, so the simulation stays alive as long as the app's state
    // holds this pointer.
    app_.state().manage(std::shared_ptr<windows::Machine>(machine_, &machine_->machine()));
    app_.state().manage<context::FeatureGate>(gate_);
    app_.state().manage(std::make_shared<runtime::ParallelPool>(1));
    for (const std::string& failure : app::install_program(table_, app_)) ADD_FAILURE() << failure;
  }
  // Stops the runtime while the clock, the data folder and the simulated machine still exist, as
  // members are destroyed only after this body.
  ~ExtensionChangeTest() override { runtime_.shutdown(); }

  // The options hold the address of the clock and not a copy, so the clock handed in must outlive
  // the runtime built from them.
  static runtime::RuntimeOptions options(runtime::VirtualClock& clock) {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    options.virtual_clock = &clock;
    return options;
  }

  InvokeReply call(std::string name, std::string_view arguments) {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }
  static std::string args(std::string_view browser, std::string_view profile,
                          std::string_view extension, std::string_view rest = "") {
    // Dumping a JSON object escapes the ids, which matters for one with backslashes. `rest` is raw
    // member text without braces: the final brace is cut off, a comma and the text are added and
    // the brace is put back, so `"enable":true` ends the result with ,"enable":true}.
    json::Value value = json::Value::object();
    value["browserId"] = browser;
    value["profileId"] = profile;
    value["extensionId"] = extension;
    std::string text = value.dump();
    if (!rest.empty()) text = text.substr(0, text.size() - 1) + "," + std::string(rest) + "}";
    return text;
  }
  InvokeReply toggle(std::string_view extension, bool enable,
                     std::string_view profile = "Default", std::string_view browser = "chrome") {
    return call("toggle_browser_extension",
                args(browser, profile, extension, enable ? R"("enable":true)" : R"("enable":false)"));
  }
  InvokeReply uninstall(std::string_view browser, std::string_view profile,
                        std::string_view extension, std::string_view rest = "") {
    return call("uninstall_browser_extension", args(browser, profile, extension, rest));
  }

  // A file that cannot be read adds a failure and gives an empty string, so the test runs on and
  // its later checks still report.
  std::string content(std::string_view path) {
    auto read = machine_->sim.files().read_content(path, true);
    EXPECT_TRUE(read) << path;
    return read ? *read : std::string();
  }
  bool exists(std::string_view path) { return machine_->sim.files().exists(path); }
  // Asks the program's own function for the name instead of spelling the format out here. The name
  // follows the clock: after advance() the same call names a different file, which a test uses to
  // give a second change its own backup.
  std::string backup_of(std::string_view path) {
    return preferences_backup_path(machine_->machine(), clock_, path);
  }
  // Every entry below `folder` with its content, to show that nothing changed.
  std::map<std::string, std::string> tree(std::string_view folder) {
    std::map<std::string, std::string> out;
    // The trailing backslash keeps siblings out: for "User Data", an entry under "User Data-real"
    // does not match. The folder itself is left out too. Subfolders are listed with a marker, so a
    // new empty folder also shows as a difference; attributes are not compared.
    const std::string prefix = std::string(folder) + "\\";
    for (const auto& entry : machine_->sim.files().entries()) {
      if (!entry.path.starts_with(prefix)) continue;
      out[entry.path] = entry.info.is_directory() ? "<folder>" : entry.info.content;
    }
    return out;
  }
  void chrome_extension(std::string_view id, std::string_view manifest) {
    machine_->extension(kChangeExtensions, id, "1.0", manifest);
  }
  // The stored extension list, kept in the real data folder and not on the simulated machine. A
  // toggle or a removal that succeeds must clear it, or the next listing could show the old state.
  std::filesystem::path snapshot() const {
    return data_.path() / "state" / "uninstaller" / "browser_extensions.json";
  }
  static std::string message_of(const InvokeReply& reply) {
    // Parses without exceptions. A body that is not JSON or has no "error" is returned whole, so a
    // reply such as null shows up in the failed comparison instead of throwing. In an error the
    // text sits two levels down, under message and then message again.
    auto value = json::Value::parse(reply.body, nullptr, false);
    if (value.is_discarded() || !value.contains("error")) return reply.body;
    return value["error"]["message"]["message"].get<std::string>();
  }

  // Declared first because runtime_ is constructed from it and must be destroyed before it.
  // machine_ and gate_ come last, yet the constructor may use them: its body runs after all
  // members are initialised.
  runtime::VirtualClock clock_;
  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::shared_ptr<testing::ExtensionMachine> machine_ = std::make_shared<testing::ExtensionMachine>();
  // Both flags start on, so the commands are open unless a test narrows the list with set().
  std::shared_ptr<pelmor::testing::SwitchableGate> gate_ =
      std::make_shared<pelmor::testing::SwitchableGate>(
          std::vector<std::string>{"uninstaller", "uninstaller_browser_extensions"});
};

// The whole file after "aaaa" is enabled: keys in alphabetical order, two spaces of indent, and
// one value changed, the state from 0 to 1. "cccc" gains no state, and 1 and 2.5 keep their form.
constexpr std::string_view kChangeToggledText = R"({
  "extensions": {
    "settings": {
      "aaaa": {
        "path": "p",
        "state": 1,
        "z": [
          1,
          2.5
        ]
      },
      "bbbb": {
        "state": 1
      },
      "cccc": {}
    }
  },
  "profile": {
    "name": "x"
  }
})";

TEST_F(ExtensionChangeTest, ToggleRewritesOnlyTheStateAndKeepsTheBytesReadAsBackup) {
  machine_->file(kChangePreferences, kChangePrefsText);
  chrome_extension("aaaa", R"({"name":"A"})");
  // The listing makes the snapshot file. Without it, the check below that the toggle removed the
  // snapshot would hold without proving anything.
  ASSERT_EQ(call("get_browser_extensions", "{}").status, ReplyStatus::kOk);
  ASSERT_TRUE(std::filesystem::exists(snapshot()));

  const InvokeReply reply = toggle("aaaa", true);
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(content(kChangePreferences), kChangeToggledText);
  EXPECT_EQ(content(backup_of(kChangePreferences)), kChangePrefsText);
  EXPECT_FALSE(std::filesystem::exists(snapshot()));

  // An entry without "state" gets one; an id with no folder is toggled all the same.
  clock_.advance(std::chrono::seconds(1));
  // A second later the backup has a new name, so this toggle does not overwrite the first backup.
  // It must hold the first toggle's output, as that is what this toggle read.
  ASSERT_EQ(toggle("cccc", false).body, "null");
  const std::string after = content(kChangePreferences);
  EXPECT_NE(after.find("\"cccc\": {\n        \"state\": 0\n      }"), std::string::npos) << after;
  EXPECT_EQ(content(backup_of(kChangePreferences)), kChangeToggledText);
}

TEST_F(ExtensionChangeTest, RefusedTogglesLeaveNoBackupAndNoChange) {
  // One refused toggle: the profile it names, the Preferences text put there beforehand, the ids
  // sent, and the start of the expected message.
  struct Case {
    std::string profile;
    std::optional<std::string> preferences;  // nothing: no file
    std::string browser;
    std::string extension;
    std::string message;  // the start of the refusal's text
  };
  // The rows follow the checks inward: bad ids, no profile folder, a folder without the file, text
  // that does not parse, "settings" as an array, an id that differs only in case ("Aaaa" against
  // "aaaa"), and an entry that is a number. The first three use a well-formed file, so the id
  // alone is what stops them.
  const std::vector<Case> cases = {
      {"P1", std::string(kChangePrefsText), "chrome", "../x",
       "extension_id must be a single path segment"},
      {"P1", std::string(kChangePrefsText), " ", "aaaa", "browser_id cannot be empty"},
      {"P1", std::string(kChangePrefsText), "chrome", "", "extension_id cannot be empty"},
      {"Missing", std::nullopt, "chrome", "aaaa", "Profile directory 'Missing' not found at "},
      {"P2", std::nullopt, "chrome", "aaaa", "Preferences file not found at: "},
      {"P3", "{\"extensions\":", "chrome", "aaaa", "Failed to parse "},
      {"P4", R"({"extensions":{"settings":[]}})", "chrome", "aaaa",
       "Could not find extensions.settings object in Preferences"},
      {"P5", R"({"extensions":{"settings":{"Aaaa":{}}}})", "chrome", "aaaa",
       "Extension 'aaaa' not found in preferences settings"},
      {"P6", R"({"extensions":{"settings":{"aaaa":3}}})", "chrome", "aaaa",
       "Extension setting for aaaa is not an object"},
  };
  // All profiles are laid out before the snapshot of the tree is taken, so one comparison at the
  // end covers every row. "Missing" gets no folder and P2 gets a folder without a file.
  for (const Case& c : cases) {
    const std::string profile = at(kChangeChrome, c.profile);
    if (c.profile != "Missing") machine_->folder(profile);
    if (c.preferences) machine_->file(at(profile, "Preferences"), *c.preferences);
  }
  const auto before = tree(kChangeChrome);
  for (const Case& c : cases) {
    const InvokeReply reply = toggle(c.extension, true, c.profile, c.browser);
    EXPECT_EQ(reply.status, ReplyStatus::kError) << c.profile;
    // Compared by its start, because some of the messages go on with a path or the parser's own
    // text.
    EXPECT_TRUE(message_of(reply).starts_with(c.message)) << c.profile << ": " << reply.body;
  }
  EXPECT_EQ(tree(kChangeChrome), before);
}

TEST_F(ExtensionChangeTest, FirefoxIsRefusedAfterItsWarning) {
  // The profile and its add-on folder exist, so the refusal is about the browser and not about
  // something that was not found.
  machine_->file(at(kChangeFirefox, "prefs.js"), "x");
  machine_->folder(kChangeAddons);
  const auto before = tree(kRoaming);
  log::testing::CaptureOutput capture;
  const InvokeReply reply = toggle("a@b", false, "k3j5x0qa.default-release", "firefox");
  EXPECT_EQ(reply.body,
            R"({"domain":"Uninstaller","error":{"type":"Operation","message":{"message":)"
            R"("Firefox extension toggling is not supported. Please use the Firefox Add-ons Manager."}}})");
  EXPECT_TRUE(capture.contains(Level::warn, "Firefox extension toggling is not supported for Mozilla Firefox"));
  EXPECT_EQ(tree(kRoaming), before);
}

TEST_F(ExtensionChangeTest, AFailedWriteRestoresFromTheBackupAndStillFails) {
  machine_->file(kChangePreferences, kChangePrefsText);
  // The first replace of the file fails; the restore that follows works.
  machine_->sim.add_fault({.call = "file_system.replace", .path = kChangePreferences, .code = 32});
  {
    // Kept in a block of its own, so this capture has ended before the second part of the test
    // starts another.
    log::testing::CaptureOutput capture;
    const InvokeReply reply = toggle("aaaa", true);
    EXPECT_EQ(reply.status, ReplyStatus::kError);
    EXPECT_TRUE(message_of(reply).starts_with("Failed to write updated Preferences file: ")) << reply.body;
    EXPECT_TRUE(capture.contains(Level::error, "Failed to write updated Preferences file: "));
    EXPECT_TRUE(capture.contains(Level::info, "Successfully restored preferences from backup at " +
                                                  backup_of(kChangePreferences)));
  }
  EXPECT_EQ(content(kChangePreferences), kChangePrefsText);
  // The restore copies from the backup and does not use it up: the backup is still there with the
  // original bytes.
  EXPECT_EQ(content(backup_of(kChangePreferences)), kChangePrefsText);

  // A read-only file can be neither replaced nor restored: it stays as it was.
  clock_.advance(std::chrono::seconds(1));
  // The attribute blocks the write and the restore alike, so the reply is an error and the log
  // names the backup that could not be put back. The backup itself, a new file under a new name,
  // is still written.
  ASSERT_TRUE(machine_->sim.files().set_attributes(kChangePreferences, windows::kAttributeReadOnly));
  log::testing::CaptureOutput capture;
  const InvokeReply reply = toggle("aaaa", true);
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_TRUE(capture.contains(Level::error, "Failed to restore preferences backup from " +
                                                 backup_of(kChangePreferences)));
  EXPECT_EQ(content(kChangePreferences), kChangePrefsText);
  EXPECT_EQ(content(backup_of(kChangePreferences)), kChangePrefsText);
}

TEST_F(ExtensionChangeTest, ABackupNameTakenByALinkIsReplacedNotWrittenThrough) {
  machine_->file(kChangePreferences, kChangePrefsText);
  machine_->file(at(kLocal, "elsewhere.txt"), "keep");
  // The link can be placed in advance because the virtual clock stands still: the toggle works out
  // the same name. Writing through the link would overwrite "keep", while replacing the entry
  // leaves a plain file under the backup's name.
  machine_->symlink(backup_of(kChangePreferences), at(kLocal, "elsewhere.txt"));
  ASSERT_EQ(toggle("aaaa", true).body, "null");
  EXPECT_EQ(content(at(kLocal, "elsewhere.txt")), "keep");
  EXPECT_FALSE(machine_->sim.files().stat(backup_of(kChangePreferences))->is_link());
  EXPECT_EQ(content(backup_of(kChangePreferences)), kChangePrefsText);
}

// A profile, the folder above it or its Preferences reached through a junction or a symbolic link
// into a folder no process of the user could write: the toggle is refused, and the Preferences
// there are not rewritten nor a backup written beside them. One swap happens after the checks,
// as the file is opened for reading.
TEST_F(ExtensionChangeTest, AProfileReachedThroughALinkIsNeverToggled) {
  const std::string protected_folder = "C:\\ProgramData\\Vendor";
  const std::string protected_profile = at(protected_folder, "User Data\\Default");
  // `link` is what the user's path goes through and `target` the protected place behind it. An
  // empty `swap_at` means the link stands before the toggle starts; otherwise it is made in the
  // middle of it.
  struct Case {
    std::string name;
    std::string link;    // the entry made a link
    std::string target;  // where it points
    bool junction = true;
    std::string swap_at;  // a file opened for reading: the link is made only then
  };
  const std::vector<Case> cases = {
      {"the profile as a junction", kChangeDefault, protected_profile, true, ""},
      {"the profile as a symbolic link", kChangeDefault, protected_profile, false, ""},
      {"User Data as a junction", kChangeChrome, at(protected_folder, "User Data"), true, ""},
      {"Preferences as a symbolic link", kChangePreferences, at(protected_profile, "Preferences"),
       false, ""},
      {"the profile swapped as Preferences is opened", kChangeDefault, protected_profile, true,
       kChangePreferences},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are written again in each round, because the entry under the link's name was
    // replaced in the round before. The two hold the same text, so the file behind the link would
    // be a perfectly good one to toggle; only the link can be the reason for the refusal.
    machine_->file(at(protected_profile, "Preferences"), kChangePrefsText);
    machine_->file(kChangePreferences, kChangePrefsText);
    const auto make_link = [this, &c] {
      if (c.junction) {
        machine_->junction(c.link, c.target);
      } else {
        machine_->symlink(c.link, c.target);
      }
    };
    const std::string moved_away = c.link + "-real";
    if (c.swap_at.empty()) {
      make_link();
    } else {
      // Code 0 makes the call itself no failure; the fault is there for its action. As Preferences
      // is about to be opened, the real profile is renamed away and a junction takes its name, so
      // checks made on the path earlier no longer describe it.
      machine_->sim.add_fault({.call = "file_system.open_read",
                               .path = c.swap_at,
                               .code = 0,
                               .action = [this, &c, moved_away, make_link] {
                                 ASSERT_TRUE(machine_->sim.files().rename(c.link, moved_away));
                                 make_link();
                               }});
    }
    // Taken after an immediate link is made and before the toggle, so the comparison shows just
    // what the toggle did behind it.
    const auto before = tree("C:\\ProgramData");
    const InvokeReply reply = toggle("aaaa", true);
    EXPECT_EQ(reply.status, ReplyStatus::kError) << reply.body;
    EXPECT_TRUE(message_of(reply).ends_with("; not changing it")) << reply.body;
    EXPECT_NE(message_of(reply).find(" link or junction"), std::string::npos)
        << reply.body;
    // Proves the round tested something: had the fault's path not matched, no swap would have
    // happened and there would be no link here.
    EXPECT_TRUE(machine_->sim.files().stat(c.link)->is_link()) << "the link was not made";
    EXPECT_EQ(tree("C:\\ProgramData"), before);
    EXPECT_EQ(content(at(protected_profile, "Preferences")), kChangePrefsText);
    // Removes the link itself and not what it points to. After a swap the real profile then goes
    // back to its old name, which has to be free for the rename.
    ASSERT_TRUE(machine_->sim.files().remove(c.link));
    if (!c.swap_at.empty()) {
      ASSERT_TRUE(machine_->sim.files().rename(moved_away, c.link));
    }
  }
  // Without the links the same toggle goes through.
  ASSERT_EQ(toggle("aaaa", true).body, "null");
  EXPECT_EQ(content(kChangePreferences), kChangeToggledText);
}

// The profile folder swapped for a junction into a folder no process of the user could write
// after its Preferences were read, just before the backup or the Preferences are written: the
// writes go through the folder that was checked (on Windows through its handle, wherever it was
// moved; here they are refused), so the folder behind the junction keeps every byte, for the
// toggle and for the removal alike.
TEST_F(ExtensionChangeTest, AProfileSwappedAfterTheReadChangesNothingBehindTheLink) {
  const std::string protected_profile = "C:\\ProgramData\\Vendor\\User Data\\Default";
  const std::string moved_away = kChangeDefault + "-real";
  // The two flags give four combinations: which command runs, and which of its two writes the swap
  // comes just ahead of.
  struct Case {
    std::string name;
    bool removal = false;
    bool before_backup = false;  // the backup's write swaps the folder first, else Preferences'
  };
  const std::vector<Case> cases = {
      {"a toggle swapped before the backup", false, true},
      {"a toggle swapped before Preferences", false, false},
      {"a removal swapped before the backup", true, true},
      {"a removal swapped before Preferences", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine_->file(at(protected_profile, "Preferences"), kChangePrefsText);
    machine_->file(kChangePreferences, kChangePrefsText);
    // A removal needs the extension's folder with its manifest; without it the command would
    // answer "not found" before it wrote anything, and the swap would never run.
    if (c.removal) chrome_extension("aaaa", R"({"name":"Alpha"})");
    // Both the backup and the new Preferences are put in place by a replace, the backup first, so
    // the path alone picks the moment. The backup's name can be worked out here because the clock
    // does not move until the round ends.
    machine_->sim.add_fault(
        {.call = "file_system.replace",
         .path = c.before_backup ? backup_of(kChangePreferences) : kChangePreferences,
         .code = 0,
         .action = [this, moved_away, protected_profile] {
           ASSERT_TRUE(machine_->sim.files().rename(kChangeDefault, moved_away));
           machine_->junction(kChangeDefault, protected_profile);
         }});
    const auto before = tree("C:\\ProgramData");
    const InvokeReply reply =
        c.removal ? uninstall("chrome", "Default", "aaaa") : toggle("aaaa", true);
    // Confirms that the swap took place. The reply's status is not checked, only printed; what the
    // test holds to is that the folder behind the junction keeps its bytes.
    ASSERT_TRUE(machine_->sim.files().stat(kChangeDefault)->is_link()) << "no swap: " << reply.body;
    EXPECT_EQ(tree("C:\\ProgramData"), before) << reply.body;
    EXPECT_EQ(content(at(protected_profile, "Preferences")), kChangePrefsText);
    ASSERT_TRUE(machine_->sim.files().remove(kChangeDefault));
    ASSERT_TRUE(machine_->sim.files().rename(moved_away, kChangeDefault));
    // Gives the next round a backup name of its own.
    clock_.advance(std::chrono::seconds(1));
  }
}

TEST_F(ExtensionChangeTest, TwoOverlappingTogglesOfOneProfileAreBothKept) {
  machine_->file(kChangePreferences, kChangePrefsText);
  // The first write of the file waits a second: without the profile's lock the other toggle reads
  // the old file meanwhile, and the later write loses its change.
  machine_->sim.add_fault({.call = "file_system.replace",
                           .path = kChangePreferences,
                           .code = 0,
                           .hold = std::chrono::seconds(1)});
  auto first = pelmor::testing::start_command(table_, app_, "toggle_browser_extension",
                                              args("chrome", "Default", "aaaa", R"("enable":true)"));
  // The same profile by another spelling of its folder.
  auto second = pelmor::testing::start_command(table_, app_, "toggle_browser_extension",
                                               args("chrome", "DEFAULT", "bbbb", R"("enable":false)"));
  // Two virtual seconds cover the one-second hold, so both commands can finish. This has to come
  // before the get() calls, which block until the replies are there.
  clock_.advance(std::chrono::seconds(2));
  EXPECT_EQ(first.get().body, "null");
  EXPECT_EQ(second.get().body, "null");
  const std::string after = content(kChangePreferences);
  // Each toggle flips a different entry, "aaaa" from 0 to 1 and "bbbb" from 1 to 0, so a lost
  // update would leave one of them at its old value.
  EXPECT_NE(after.find("\"aaaa\": {\n        \"path\": \"p\",\n        \"state\": 1"), std::string::npos)
      << after;
  EXPECT_NE(after.find("\"bbbb\": {\n        \"state\": 0"), std::string::npos) << after;
}

TEST_F(ExtensionChangeTest, TheGateRefusesEveryChangeBeforeItsValidation) {
  gate_->set({"uninstaller"});
  const std::string refusal =
      R"({"domain":"Uninstaller","error":{"type":"FeatureUnavailable","message":{"message":)"
      R"("This feature is not enabled in this beta release yet.","code":"feature_unavailable",)"
      R"("required_flags":["uninstaller_browser_extensions"]}}})";
  // The ids here and the empty browserId further down would fail validation. Getting the gate's
  // refusal instead proves that the gate comes first.
  EXPECT_EQ(toggle("../x", true).body, refusal);
  EXPECT_EQ(uninstall("chrome", "Default", "../x").body, refusal);
  EXPECT_EQ(call("terminate_specific_browser", R"({"browserId":""})").body, refusal);
  EXPECT_EQ(call("terminate_browser_processes", "{}").body, refusal);
  // The two checks need no gate.
  EXPECT_EQ(call("check_browser_processes", "{}").status, ReplyStatus::kOk);
  // The same empty id that the gate hid above now reaches validation, since this command is not
  // gated.
  EXPECT_EQ(message_of(call("check_specific_browser", R"({"browserId":""})")),
            "browser_id cannot be empty");
}

TEST_F(ExtensionChangeTest, ChromiumRemovalRewritesBothFilesWithBackupsAndDeletesTheFolder) {
  machine_->file(kChangePreferences, kChangePrefsText);
  // Written without spaces and with a second top-level key, so a rewrite is visible in the bytes
  // and must carry "protection" along.
  const std::string secure = R"({"extensions":{"settings":{"aaaa":{"x":1}}},"protection":{}})";
  machine_->file(kChangeSecure, secure);
  chrome_extension("aaaa", R"({"name":"Alpha"})");
  chrome_extension("bbbb", R"({"name":"Beta"})");
  const InvokeReply reply = uninstall("chrome", "Default", "aaaa");
  ASSERT_EQ(reply.body, "null");
  EXPECT_FALSE(exists(at(kChangeExtensions, "aaaa")));
  EXPECT_TRUE(exists(at(kChangeExtensions, "bbbb\\1.0\\manifest.json")));
  EXPECT_EQ(content(kChangePreferences).find("aaaa"), std::string::npos);
  EXPECT_NE(content(kChangePreferences).find("bbbb"), std::string::npos);
  // The entry goes but its empty "settings" object stays, and the file is written out in the
  // indented form.
  EXPECT_EQ(content(kChangeSecure), "{\n  \"extensions\": {\n    \"settings\": {}\n  },\n  \"protection\": {}\n}");
  EXPECT_EQ(content(backup_of(kChangePreferences)), kChangePrefsText);
  EXPECT_EQ(content(backup_of(kChangeSecure)), secure);

  // A file without the entry is neither rewritten nor backed up; a missing one is skipped.
  clock_.advance(std::chrono::seconds(1));
  // Sets up both ways of leaving a file alone in one call: Preferences is missing, and Secure
  // Preferences never held "bbbb". The advanced clock makes the check for no backup meaningful,
  // because the earlier backup has another name.
  ASSERT_TRUE(machine_->sim.files().remove(kChangePreferences));
  const std::string secure_now = content(kChangeSecure);
  log::testing::CaptureOutput capture;
  ASSERT_EQ(uninstall("chrome", "Default", "bbbb").body, "null");
  EXPECT_TRUE(capture.contains(Level::debug, "Preferences file not found, skipping update."));
  EXPECT_TRUE(capture.contains(Level::debug, "Extension bbbb not found in Secure Preferences settings"));
  EXPECT_EQ(content(kChangeSecure), secure_now);
  EXPECT_FALSE(exists(backup_of(kChangeSecure)));
  EXPECT_FALSE(exists(at(kChangeExtensions, "bbbb")));
}

// A preferences file that is a link is read as itself, never through it: it is skipped with its
// warning, so the file it points to is neither copied into a backup in the profile nor changed;
// the other file and the folder still go.
TEST_F(ExtensionChangeTest, ARemovalReadsNoPreferencesFileThroughALink) {
  // Holds the same extension id as the removal asks for, so a reader that followed the link would
  // find an entry to take out and a text to back up.
  const std::string secret = R"({"extensions":{"settings":{"aaaa":{}}},"secret":"s3"})";
  machine_->file("C:\\ProgramData\\Vendor\\config.json", secret);
  machine_->file(kChangePreferences, kChangePrefsText);
  machine_->symlink(kChangeSecure, "C:\\ProgramData\\Vendor\\config.json");
  chrome_extension("aaaa", R"({"name":"Alpha"})");
  log::testing::CaptureOutput capture;
  ASSERT_EQ(uninstall("chrome", "Default", "aaaa").body, "null");
  EXPECT_TRUE(capture.contains(Level::warn, "Could not read/parse Secure Preferences file at "));
  EXPECT_FALSE(exists(backup_of(kChangeSecure)));
  // The link is still there as a link, so it was neither replaced by a rewritten file nor removed.
  EXPECT_TRUE(machine_->sim.files().stat(kChangeSecure)->is_link());
  EXPECT_EQ(content("C:\\ProgramData\\Vendor\\config.json"), secret);
  EXPECT_EQ(content(kChangePreferences).find("aaaa"), std::string::npos);
  EXPECT_EQ(content(backup_of(kChangePreferences)), kChangePrefsText);
  EXPECT_FALSE(exists(at(kChangeExtensions, "aaaa")));
}

// Either preferences file may be missing: that file is skipped with its own line, the other one
// still loses the entry, and the folder goes.
TEST_F(ExtensionChangeTest, AMissingPreferencesFileIsSkippedWithItsOwnLine) {
  struct Case {
    std::string missing;
    std::string present;
    std::string line;
  };
  const std::vector<Case> cases = {
      {kChangePreferences, kChangeSecure, "Preferences file not found, skipping update."},
      {kChangeSecure, kChangePreferences, "Secure Preferences file not found, skipping update."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    // In the second round the file that must be missing is the one the first round wrote as
    // present, so it has to be deleted before the call.
    if (exists(c.missing)) {
      ASSERT_TRUE(machine_->sim.files().remove(c.missing));
    }
    machine_->file(c.present, R"({"extensions":{"settings":{"aaaa":{"x":1}}}})");
    chrome_extension("aaaa", R"({"name":"Alpha"})");
    log::testing::CaptureOutput capture;
    ASSERT_EQ(uninstall("chrome", "Default", "aaaa").body, "null");
    // The search text fits both lines, so a count of one shows that just one file was skipped. The
    // message is then compared in full: "Secure Preferences file not found, skipping update."
    // contains the other line, and a search could not tell them apart.
    const auto skipped = capture.find(Level::debug, "file not found, skipping update.");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].target, "pelmor::features::uninstaller::extensions::chromium");
    EXPECT_EQ(skipped[0].message, c.line);
    EXPECT_TRUE(skipped[0].fields.empty());
    EXPECT_FALSE(exists(c.missing));
    EXPECT_EQ(content(c.present), "{\n  \"extensions\": {\n    \"settings\": {}\n  }\n}");
    EXPECT_FALSE(exists(at(kChangeExtensions, "aaaa")));
    clock_.advance(std::chrono::seconds(1));
  }
}

TEST_F(ExtensionChangeTest, FirefoxRemovalTakesTheFolderTheArchiveOrBoth) {
  // A real ZIP with one stored, uncompressed manifest, shared by the archive-only and the
  // both-forms cases.
  const std::string xpi =
      pelmor::testing::write_zip({{.name = "manifest.json", .data = R"({"name":"Zed"})", .method = 0}});
  machine_->file(at(kChangeAddons, "both@x\\manifest.json"), R"({"name":"Both"})");
  machine_->file(at(kChangeAddons, "both@x.xpi"), xpi);
  machine_->file(at(kChangeAddons, "dir@x\\manifest.json"), R"({"name":"Dir"})");
  machine_->file(at(kChangeAddons, "zip@x.xpi"), xpi);
  machine_->file(at(kChangeAddons, "keep@x.xpi"), xpi);
  // A read-only archive goes as the cleanup removes one.
  ASSERT_TRUE(machine_->sim.files().set_attributes(at(kChangeAddons, "zip@x.xpi"),
                                                   windows::kAttributeReadOnly));
  const std::string profile = "k3j5x0qa.default-release";
  for (std::string_view id : {"both@x", "dir@x", "zip@x"}) {
    const InvokeReply reply = uninstall("firefox", profile, id);
    EXPECT_EQ(reply.body, "null") << id;
    EXPECT_FALSE(exists(at(kChangeAddons, id))) << id;
    EXPECT_FALSE(exists(at(kChangeAddons, std::string(id) + ".xpi"))) << id;
  }
  EXPECT_TRUE(exists(at(kChangeAddons, "keep@x.xpi")));
  // Two different failures: here the extension folder exists but holds neither form, while the
  // profile below has no such folder and gets a message of its own.
  const InvokeReply missing = uninstall("firefox", profile, "gone@x");
  EXPECT_EQ(message_of(missing), "Firefox extension 'gone@x' not found as directory or .xpi file in " +
                                     kChangeAddons);
  machine_->folder(at(kRoaming, "Mozilla\\Firefox\\Profiles\\bare.default"));
  EXPECT_EQ(message_of(uninstall("firefox", "bare.default", "a@b")),
            "Extensions directory not found for profile bare.default at " +
                at(kRoaming, "Mozilla\\Firefox\\Profiles\\bare.default\\extensions"));
}

// Each form the profile holds goes whether or not its manifest reads; a removal that cannot take
// one answers its failure, records nothing, and a refusal found before either goes leaves both.
TEST_F(ExtensionChangeTest, FirefoxRemovalNeverAnswersSuccessOverAFormItLeft) {
  const std::string zip = pelmor::testing::write_zip(
      {{.name = "manifest.json", .data = R"({"name":"Zed"})", .method = 0}});
  const std::string profile = "k3j5x0qa.default-release";
  struct Case {
    std::string name;
    std::string id;
    bool folder;           // the folder form {id} beside the archive {id}.xpi
    std::string archive;   // "zip" (reads), "damaged" (not a ZIP)
    std::string held;      // "": nothing; "locked": the browser holds the archive; "unreadable":
                           // it cannot be opened for reading but can go; "undeletable": its
                           // access list refuses deletion; "delete fails": the deletion itself
                           // fails after the check; "folder undeletable"
    std::string answer;    // "null", else the start of the failure's message
    std::string recorded;  // the history entry's item name; "": none
    bool folder_left;
    bool archive_left;
  };
  const auto xpi = [](std::string_view id) { return at(kChangeAddons, std::string(id) + ".xpi"); };
  const auto dir = [](std::string_view id) { return at(kChangeAddons, id); };
  // The recorded name comes from the folder's manifest ("Both") when there is a folder, and is the
  // id for a damaged archive alone ("lone@x"). Where deletion is refused up front both forms stay.
  // In the "late@x" row the check passes, the folder goes first and the archive's deletion then
  // fails, so the folder is gone, the archive remains, the answer is an error and nothing is
  // recorded.
  const std::vector<Case> cases = {
      {"archive locked", "locked@x", true, "zip", "locked",
       "Failed to delete Firefox extension XPI file " + xpi("locked@x") + ": ", "", true, true},
      {"archive unreadable", "unread@x", true, "zip", "unreadable", "null", "Both", false, false},
      {"archive damaged", "damaged@x", true, "damaged", "", "null", "Both", false, false},
      {"damaged archive alone", "lone@x", false, "damaged", "", "null", "lone@x", false, false},
      {"archive not deletable", "stuck@x", true, "zip", "undeletable",
       "Failed to delete Firefox extension XPI file " + xpi("stuck@x") + ": ", "", true, true},
      {"archive deletion fails", "late@x", true, "zip", "delete fails",
       "Failed to delete Firefox extension XPI file " + xpi("late@x") + ": ", "", false, true},
      {"folder not deletable", "dirstuck@x", true, "zip", "folder undeletable",
       "Failed to delete extension directory " + dir("dirstuck@x") + ": ", "", true, true},
      {"both forms fine", "fine@x", true, "zip", "", "null", "Both", false, false},
  };
  // History entries pile up over the rows, so each row compares with the count so far: one more
  // after a success, the same after a failure.
  std::size_t recorded_before = 0;
  for (const Case& c : cases) {
    machine_->sim.clear_faults();
    if (c.held == "folder undeletable") {
      // The folder is put first with its deletion refused, and the manifest is then added inside
      // it.
      SimFileInfo folder = SimFileInfo::folder();
      folder.deny_delete = true;
      ASSERT_TRUE(machine_->sim.files().put(dir(c.id), folder)) << c.name;
    }
    if (c.folder) machine_->file(at(dir(c.id), "manifest.json"), R"({"name":"Both"})");
    SimFileInfo archive;
    // The damaged archive begins like a ZIP but has no valid content after that, so the start of
    // the file alone would not give it away.
    archive.content = c.archive == "zip" ? zip : std::string("PK\x03\x04 not really");
    archive.size = archive.content.size();
    archive.locked = c.held == "locked";
    archive.deny_delete = c.held == "undeletable";
    ASSERT_TRUE(machine_->sim.files().put(xpi(c.id), archive)) << c.name;
    if (c.held == "unreadable") {
      machine_->sim.add_fault(
          {.call = "file_system.open_read", .path = xpi(c.id), .code = 32, .times = std::nullopt});
    }
    if (c.held == "delete fails") {
      // The fault is on the deletion itself and not on opening for deletion, so a check made
      // beforehand passes and the failure comes after the folder has gone.
      machine_->sim.add_fault(
          {.call = "file_system.delete", .path = xpi(c.id), .code = 5, .times = std::nullopt});
    }

    const InvokeReply reply = uninstall("firefox", profile, c.id);
    if (c.answer == "null") {
      EXPECT_EQ(reply.body, "null") << c.name;
    } else {
      EXPECT_EQ(reply.status, ReplyStatus::kError) << c.name;
      EXPECT_TRUE(message_of(reply).starts_with(c.answer)) << c.name << ": " << reply.body;
    }
    EXPECT_EQ(exists(dir(c.id)), c.folder_left) << c.name;
    EXPECT_EQ(exists(xpi(c.id)), c.archive_left) << c.name;
    const InvokeReply fetched = call("fetch_uninstaller_history", R"({"pageSize":50})");
    ASSERT_EQ(fetched.status, ReplyStatus::kOk) << fetched.body;
    const json::Value entries = json::Value::parse(fetched.body)["entries"];
    ASSERT_EQ(entries.size(), recorded_before + (c.recorded.empty() ? 0 : 1)) << c.name;
    if (!c.recorded.empty()) {
      recorded_before = entries.size();
      bool found = false;
      for (const auto& entry : entries) {
        // Entries of earlier rows are passed over by their extension id, so the test does not rely
        // on the order in which the history lists them.
        if (entry["details"]["extension_id"] != c.id) continue;
        found = true;
        EXPECT_EQ(entry["itemName"], c.recorded) << c.name;
        EXPECT_EQ(entry["status"], "success") << c.name;
      }
      EXPECT_TRUE(found) << c.name << ": " << fetched.body;
    }
    // A second call after a success finds nothing left to take.
    if (c.answer == "null") {
      // The faults are cleared first, so a "not found" here comes from the files being gone and
      // not from a fault still in place.
      machine_->sim.clear_faults();
      EXPECT_EQ(message_of(uninstall("firefox", profile, c.id)),
                "Firefox extension '" + c.id + "' not found as directory or .xpi file in " +
                    kChangeAddons)
          << c.name;
    }
  }
  machine_->sim.clear_faults();
}

TEST_F(ExtensionChangeTest, ARefusedRemovalChangesNothing) {
  machine_->file(kChangePreferences, kChangePrefsText);
  // Both files hold the entry, so a rewrite or a backup of either one before the refusal would
  // show in the tree.
  machine_->file(kChangeSecure, kChangePrefsText);
  chrome_extension("aaaa", R"({"name":"Alpha"})");
  const std::string xpi =
      pelmor::testing::write_zip({{.name = "manifest.json", .data = R"({"name":"Zed"})", .method = 0}});
  machine_->file(at(kChangeAddons, "both@x\\manifest.json"), R"({"name":"Both"})");
  machine_->file(at(kChangeAddons, "both@x.xpi"), xpi);
  const auto chrome_before = tree(kChangeChrome);
  const auto firefox_before = tree(kChangeFirefox);
  // The folder (or the archive) cannot be opened for deletion: held by the browser, say.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
      {"chrome", "Default", "aaaa", at(kChangeExtensions, "aaaa")},
      {"firefox", "k3j5x0qa.default-release", "both@x", at(kChangeAddons, "both@x.xpi")},
  };
  for (const auto& [browser, profile, id, refused_path] : cases) {
    const std::string message = (browser == "chrome" ? "Failed to delete extension directory "
                                                     : "Failed to delete Firefox extension XPI file ") +
                                refused_path;
    machine_->sim.clear_faults();
    // Fails the opening for deletion, with `times` unset so that one call does not use the fault
    // up. For "chrome" this must be found before the preferences are written, and for "firefox"
    // before the folder form goes, or the trees below would differ.
    machine_->sim.add_fault(
        {.call = "file_system.open_for_delete", .path = refused_path, .code = 32, .times = std::nullopt});
    const InvokeReply reply = uninstall(browser, profile, id);
    EXPECT_EQ(reply.status, ReplyStatus::kError) << id;
    EXPECT_TRUE(message_of(reply).starts_with(message + ": ")) << reply.body;
  }
  machine_->sim.clear_faults();
  // Neither preferences file rewritten nor backed up, no folder or archive touched.
  EXPECT_EQ(tree(kChangeChrome), chrome_before);
  EXPECT_EQ(tree(kChangeFirefox), firefox_before);
}

// LOCALAPPDATA and APPDATA are the user's to set: a profile they lead to in another user's folder
// (P's, while the program runs as Q) is neither changed nor removed from; the user's own is.
TEST_F(ExtensionChangeTest, AProfileInAnotherUsersFolderIsNeitherChangedNorRemovedFrom) {
  auto& known = machine_->sim.known_folders();
  known.set(windows::KnownFolder::user_profiles, "C:\\Users");
  // The files stay under P's folder while the known folders say the program runs for Q, so the
  // environment values lead into someone else's profile.
  known.set(windows::KnownFolder::profile, "C:\\Users\\Q");
  machine_->file(kChangePreferences, kChangePrefsText);
  chrome_extension("aaaa", R"({"name":"Alpha"})");
  machine_->file(at(kChangeAddons, "zed@x\\manifest.json"), R"({"name":"Zed"})");
  const auto chrome_before = tree(kChangeChrome);
  const auto firefox_before = tree(kChangeFirefox);
  // A braced list is evaluated from left to right, so the three commands run in this order, and
  // the trees are compared once after all of them.
  for (const InvokeReply& reply : {uninstall("chrome", "Default", "aaaa"), toggle("aaaa", true),
                                   uninstall("firefox", "k3j5x0qa.default-release", "zed@x")}) {
    EXPECT_EQ(reply.status, ReplyStatus::kError) << reply.body;
    EXPECT_TRUE(message_of(reply).starts_with(
        "Refusing to change a browser profile outside the user's folders: C:\\Users\\P\\"))
        << reply.body;
  }
  EXPECT_EQ(tree(kChangeChrome), chrome_before);
  EXPECT_EQ(tree(kChangeFirefox), firefox_before);

  // The known profile folder is the one thing changed, and the same removal now goes through, so
  // the refusals above came from that comparison.
  known.set(windows::KnownFolder::profile, "C:\\Users\\P");
  ASSERT_EQ(uninstall("chrome", "Default", "aaaa").body, "null");
  EXPECT_FALSE(exists(at(kChangeExtensions, "aaaa")));
}

// LOCALAPPDATA and APPDATA leading where the user's own folders are not: written with the 8.3 name
// of ProgramData (C:\PROGRA~3\Kiosk) or of another user's profile, on a share, through a junction
// in the user's own profile, or into a profile the machine's profile list puts on another drive.
// The profile is judged where it lies, and no Preferences file there is rewritten nor removed
// from, no extension folder deleted.
TEST_F(ExtensionChangeTest, AProfileWhereAUserValueReallyLeadsIsNeitherChangedNorRemovedFrom) {
  auto& known = machine_->sim.known_folders();
  known.set(windows::KnownFolder::program_data, "C:\\ProgramData");
  known.set(windows::KnownFolder::user_profiles, "C:\\Users");
  known.set(windows::KnownFolder::profile, "C:\\Users\\P");
  ASSERT_TRUE(machine_->sim.files().put(
      "C:\\ProgramData", {.kind = windows::sim::SimFileKind::directory, .short_name = "PROGRA~3"}));
  ASSERT_TRUE(machine_->sim.files().put(
      "C:\\Users\\Other User",
      {.kind = windows::sim::SimFileKind::directory, .short_name = "OTHERU~1"}));
  // Puts another account's profile at D:\Ann, outside C:\Users, so a check that looks only below
  // the common profiles folder would miss it.
  ASSERT_TRUE(windows::write_registry_value(
      machine_->sim.machine().registry(), windows::RegistryRoot::local_machine,
      std::string(windows::kProfileListKey) + "\\S-1-5-21-1-2-3-1002", "ProfileImagePath",
      windows::RegExpandSz{"D:\\Ann"}));
  // `value` is what the variable is set to and `lands_in` the folder it really names. For plain
  // paths they are the same, for short names and junctions they differ.
  struct Case {
    const char* variable;  // LOCALAPPDATA (Chrome) or APPDATA (Firefox)
    const char* value;
    const char* lands_in;   // the folder the value really names
    bool junction = false;  // the value is a junction to `lands_in`
  };
  const Case cases[] = {
      {"LOCALAPPDATA", "C:\\PROGRA~3\\Kiosk", "C:\\ProgramData\\Kiosk"},
      {"APPDATA", "C:\\PROGRA~3\\Kiosk", "C:\\ProgramData\\Kiosk"},
      {"LOCALAPPDATA", "C:\\Users\\OTHERU~1\\AppData\\Local",
       "C:\\Users\\Other User\\AppData\\Local"},
      {"APPDATA", "C:\\Users\\OTHERU~1\\AppData\\Roaming",
       "C:\\Users\\Other User\\AppData\\Roaming"},
      {"LOCALAPPDATA", "\\\\localhost\\C$\\Users\\Other\\AppData\\Local",
       "\\\\localhost\\C$\\Users\\Other\\AppData\\Local"},
      {"LOCALAPPDATA", "C:\\Users\\P\\AppData\\Elsewhere", "C:\\Users\\Other\\AppData\\Local",
       true},
      {"APPDATA", "C:\\Users\\P\\AppData\\Elsewhere", "C:\\ProgramData\\Kiosk", true},
      {"LOCALAPPDATA", "D:\\Ann\\AppData\\Local", "D:\\Ann\\AppData\\Local"},
      {"APPDATA", "D:\\Ann\\AppData\\Roaming", "D:\\Ann\\AppData\\Roaming"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    const bool chrome = std::string_view(c.variable) == "LOCALAPPDATA";
    if (chrome) {
      // The profile is laid out in the folder where the value lands. It is complete, with the
      // entry and the extension in place, so nothing but the location can make the commands fail.
      const std::string profile = at(c.lands_in, "Google\\Chrome\\User Data\\Default");
      machine_->file(at(profile, "Preferences"), kChangePrefsText);
      machine_->extension(at(profile, "Extensions"), "aaaa", "1.0", R"({"name":"Alpha"})");
    } else {
      machine_->file(at(c.lands_in,
                        "Mozilla\\Firefox\\Profiles\\k3j5x0qa.default-release\\"
                        "extensions\\zed@x\\manifest.json"),
                     R"({"name":"Zed"})");
    }
    if (c.junction) machine_->junction(c.value, c.lands_in);
    ASSERT_TRUE(machine_->env().set(c.variable, c.value));
    const auto before = tree(c.lands_in);
    const std::vector<InvokeReply> replies =
        chrome
            ? std::vector<InvokeReply>{toggle("aaaa", false),
                                       uninstall("chrome", "Default", "aaaa")}
            : std::vector<InvokeReply>{uninstall("firefox", "k3j5x0qa.default-release", "zed@x")};
    for (const InvokeReply& reply : replies) {
      EXPECT_EQ(reply.status, ReplyStatus::kError) << reply.body;
      // The message shows the path as the variable spelled it, not the resolved one: for
      // C:\PROGRA~3\Kiosk it starts with that short name, although the decision was made on
      // C:\ProgramData\Kiosk.
      EXPECT_TRUE(message_of(reply).starts_with(
          "Refusing to change a browser profile outside the user's folders: " +
          std::string(c.value) + "\\"))
          << reply.body;
    }
    EXPECT_EQ(tree(c.lands_in), before);
    if (c.junction) {
      // Two rows use the same junction path with different targets, so it has to be free again for
      // the second.
      ASSERT_TRUE(machine_->sim.files().remove(c.value));
    }
    // Both variables go back after each row, so a row has one of them changed at most and the
    // final toggle runs with the usual folders.
    ASSERT_TRUE(machine_->env().set("LOCALAPPDATA", kLocal));
    ASSERT_TRUE(machine_->env().set("APPDATA", kRoaming));
  }
  // The user's own profile, reached as ever.
  machine_->file(kChangePreferences, kChangePrefsText);
  chrome_extension("aaaa", R"({"name":"Alpha"})");
  ASSERT_EQ(toggle("aaaa", true).body, "null");
  EXPECT_EQ(content(kChangePreferences), kChangeToggledText);
}

TEST_F(ExtensionChangeTest, OnlyTheExtensionTheReaderReportsIsRemoved) {
  machine_->file(kChangePreferences, kChangePrefsText);
  SimFileInfo manifest;
  manifest.content = R"({"name":"Alpha"})";
  manifest.size = manifest.content.size();
  SimFileInfo folder = SimFileInfo::folder();
  // On Windows the short name and another letter case would open this same folder, so a path
  // lookup alone would accept them. The test wants the id compared with the name the reader
  // reports.
  folder.short_name = "AAAAAA~1";
  ASSERT_TRUE(machine_->sim.files().put(at(kChangeExtensions, "aaaaaaaaaa"), folder));
  ASSERT_TRUE(machine_->sim.files().put(at(kChangeExtensions, "aaaaaaaaaa\\1.0\\manifest.json"), manifest));
  // A folder the reader gives no record for: no manifest.
  machine_->folder(at(kChangeExtensions, "bbbb\\1.0"));
  const auto before = tree(kChangeChrome);
  // The first three fail as ids: dots alone, or a full path. The others are valid single segments
  // but match no reported extension: a short name, a different case, and a folder without a
  // manifest.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"...", "extension_id must be a single path segment"},
      {"..", "extension_id must be a single path segment"},
      {"\\\\?\\" + at(kChangeExtensions, "aaaaaaaaaa"), "extension_id must be a single path segment"},
      {"AAAAAA~1", "Chromium extension directory not found at " + at(kChangeExtensions, "AAAAAA~1")},
      {"AAAAAAAAAA", "Chromium extension directory not found at " + at(kChangeExtensions, "AAAAAAAAAA")},
      {"bbbb", "Chromium extension directory not found at " + at(kChangeExtensions, "bbbb")},
  };
  for (const auto& [id, message] : refusals) {
    EXPECT_EQ(message_of(uninstall("chrome", "Default", id)), message) << id;
  }
  EXPECT_EQ(tree(kChangeChrome), before);
}

TEST_F(ExtensionChangeTest, LinksAreRemovedAsThemselvesAndTheirTargetsStay) {
  const std::string documents = "C:\\Users\\P\\Documents";
  machine_->file(at(documents, "thesis.docx"), "mine");
  chrome_extension("aaaa", R"({"name":"Alpha"})");
  // A recursive delete that followed this junction would empty the user's documents; it has to
  // remove the junction as an entry and go no further.
  machine_->junction(at(kChangeExtensions, "aaaa\\1.0\\docs"), documents);
  // An extension folder that is itself a junction.
  const std::string elsewhere = "C:\\Elsewhere\\bbbb";
  // The manifest of "bbbb" lies behind the junction. The removal still answers null, so the
  // extension is reported through the link while just the link is deleted.
  machine_->file(at(elsewhere, "1.0\\manifest.json"), R"({"name":"Beta"})");
  machine_->junction(at(kChangeExtensions, "bbbb"), elsewhere);
  ASSERT_EQ(uninstall("chrome", "Default", "aaaa").body, "null");
  ASSERT_EQ(uninstall("chrome", "Default", "bbbb").body, "null");
  EXPECT_FALSE(exists(at(kChangeExtensions, "aaaa")));
  EXPECT_FALSE(exists(at(kChangeExtensions, "bbbb")));
  EXPECT_EQ(content(at(documents, "thesis.docx")), "mine");
  EXPECT_EQ(content(at(elsewhere, "1.0\\manifest.json")), R"({"name":"Beta"})");
}

TEST_F(ExtensionChangeTest, AFailedClearingStillAnswersNull) {
  machine_->file(kChangePreferences, kChangePrefsText);
  chrome_extension("aaaa", R"({"name":"Alpha"})");
  // A folder that holds a file where the stored list lives cannot be deleted as the snapshot.
  std::filesystem::create_directories(snapshot());
  // A file inside keeps the folder from being empty, so deleting the path as if it were the
  // snapshot file fails.
  std::ofstream(snapshot() / "held") << "x";
  log::testing::CaptureOutput capture;
  // Clearing the stored list comes after the change and is best effort: its failure is logged as a
  // warning, while the reply stays null because the extension itself was changed.
  EXPECT_EQ(toggle("aaaa", true).body, "null");
  EXPECT_TRUE(capture.contains(Level::warn,
                               "Failed to invalidate extensions cache after toggle: Uninstaller error: "));
  EXPECT_EQ(uninstall("chrome", "Default", "aaaa").body, "null");
  EXPECT_TRUE(capture.contains(Level::warn,
                               "Failed to invalidate extensions cache after uninstall: Uninstaller error: "));
  EXPECT_FALSE(exists(at(kChangeExtensions, "aaaa")));
}

TEST_F(ExtensionChangeTest, EachRemovalLeavesItsHistoryEntry) {
  chrome_extension("aaaa", R"({"name":"Alpha"})");
  chrome_extension("bbbb", R"({"name":"Beta"})");
  // A manifest without a name, used below together with an explicit null for extensionName.
  chrome_extension("cccc", R"({"version":"1"})");
  chrome_extension("dddd", R"({"name":"Delta"})");
  ASSERT_EQ(uninstall("chrome", "Default", "aaaa").body, "null");
  // Four ways to send the name. Left out, it is read from the extension ("Alpha"); given, it wins
  // over the manifest ("Given", not "Beta"); null counts as left out; an empty string counts as
  // given and is recorded empty.
  ASSERT_EQ(uninstall("chrome", "Default", "bbbb", R"("extensionName":"Given")").body, "null");
  ASSERT_EQ(uninstall("chrome", "Default", "cccc", R"("extensionName":null)").body, "null");
  ASSERT_EQ(uninstall("chrome", "Default", "dddd", R"("extensionName":"")").body, "null");
  const InvokeReply fetched = call("fetch_uninstaller_history", R"({"pageSize":10})");
  ASSERT_EQ(fetched.status, ReplyStatus::kOk) << fetched.body;
  const json::Value page = json::Value::parse(fetched.body);
  ASSERT_EQ(page["entries"].size(), 4u) << fetched.body;
  // Everything after the new id and the time, as the history gives it back.
  const auto expected = [](std::string_view name, std::string_view id) {
    return R"(,"actionType":"browserExtension","itemName":")" + std::string(name) +
           R"(","description":"Uninstalled browser extension \")" + std::string(name) +
           R"(\" from chrome","status":"success","details":{"browser_id":"chrome","extension_id":")" +
           std::string(id) + R"(","profile_id":"Default"},"isRevertable":false})";
  };
  const std::string& body = fetched.body;
  EXPECT_NE(body.find(expected("Alpha", "aaaa")), std::string::npos) << body;
  EXPECT_NE(body.find(expected("Given", "bbbb")), std::string::npos) << body;
  // A manifest without a name: the reader's record is named by its id.
  EXPECT_NE(body.find(expected("cccc", "cccc")), std::string::npos) << body;
  EXPECT_NE(body.find(expected("", "dddd")), std::string::npos) << body;
}

TEST_F(ExtensionChangeTest, AFailedRefusalOrRemovalLeavesNoHistoryButAFailedEntryLeavesTheRemoval) {
  // No such extension exists, so the removal fails; the history fetched next must be empty.
  EXPECT_EQ(uninstall("chrome", "Default", "nope").status, ReplyStatus::kError);
  const json::Value page = json::Value::parse(call("fetch_uninstaller_history", "{}").body);
  EXPECT_EQ(page["entries"].size(), 0u);

  // Without the application context there is no history to write to.
  commands::CommandTable table(runtime_);
  commands::AppHandle app;
  // This second handle gets the machine and the gate but no install_app_context, so the removal
  // can work on the files while its history entry has nowhere to go.
  app.state().manage(std::shared_ptr<windows::Machine>(machine_, &machine_->machine()));
  app.state().manage<context::FeatureGate>(gate_);
  ASSERT_TRUE(app::install_program(table, app).empty());
  chrome_extension("aaaa", R"({"name":"Alpha"})");
  log::testing::CaptureOutput capture;
  const InvokeReply reply = pelmor::testing::call_command(
      table, app, "uninstall_browser_extension", args("chrome", "Default", "aaaa"));
  // The removal is done before the entry is written, so a failure to record it is a warning and
  // does not turn the answer into an error.
  EXPECT_EQ(reply.body, "null");
  EXPECT_TRUE(capture.contains(Level::warn, "Failed to record uninstall history for extension aaaa: "));
  EXPECT_FALSE(exists(at(kChangeExtensions, "aaaa")));
}

}  // namespace
}  // namespace pelmor::uninstaller::extensions
