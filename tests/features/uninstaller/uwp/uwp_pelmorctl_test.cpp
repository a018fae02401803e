// The eight store-app commands through the built pelmorctl on the default machine image, as a
// user tries them: the list, icons, clearing, and a removal in one session that holds the
// package watcher, with its event and its history entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

const std::string kUwpDefaultImage = pelmor::checkout::default_image_path();
// The package that the session test removes. Its name is also spelled out in the JSON lines of the
// tests, so both must change together.
constexpr std::string_view kUwpTrail = "Fabrikam.TrailRunner_2.0.4.0_x64__q3n8v5d2e1f0a";

// Binary mode keeps the bytes as they are, which the comparisons of whole machine images need. A
// file that cannot be opened reads as an empty string.
std::string uwp_read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The icon files hold the PNG signature followed by a tag, so the encoded text tells which file
// answered.
std::string uwp_png(std::string_view tag) {
  return base::base64_encode("\x89PNG\r\n\x1a\n" + std::string(tag));
}

class UwpPelmorctlTest : public ::testing::Test {
 protected:
  // Each invoke is a new process that starts from the default image again, so a change to the
  // machine in one run is not seen by the next. What lasts between runs is the data folder.
  std::string machine_options() const {
    return "--data-dir " + data_.path().string() + " --machine " + kUwpDefaultImage +
           " --machine-out " + machine_out().string() +
           " --feature-flags uninstaller,uninstaller_uwp_apps";
  }
  std::filesystem::path machine_out() const { return data_.path() / "machine-out.json"; }
  ToolRun invoke(std::string_view name, std::string_view arguments) {
    ToolRun done = run_pelmorctl(machine_options() + " invoke " + std::string(name) + " " +
                                 quoted_argument(arguments));
    // Without the carriage returns and the one final newline, a reply can be compared as a whole
    // text such as null.
    done.out = without_carriage_returns(done.out);
    if (done.out.ends_with('\n')) done.out.pop_back();
    return done;
  }
  json::Value parsed(const ToolRun& run) {
    auto value = json::parse_value(run.out);
    // EXPECT and not ASSERT, since a fatal assertion cannot stand in a function that returns a
    // value. Bad JSON records a failure and gives a null value.
    EXPECT_TRUE(value) << run.out << run.err;
    return value ? std::move(*value) : json::Value();
  }

  pelmor::testing::TempFolder data_;
};

TEST_F(UwpPelmorctlTest, ListsTheUsersAppsAndFindsTheirIcons) {
  const ToolRun listed = invoke("get_uwp_apps", "{}");
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::vector<std::string> names;
  for (const json::Value& app : parsed(listed)) names.push_back(app["name"].get<std::string>());
  // The comparison covers the order of the list as well as its names.
  EXPECT_EQ(names, (std::vector<std::string>{"Microsoft Copilot", "Note Cards", "Pixel Paint",
                                             "Sketchbook", "Trail Runner", "Wingtip.Radio"}));
  // Listing writes nothing to the machine.
  EXPECT_EQ(uwp_read_text(machine_out()), uwp_read_text(kUwpDefaultImage));

  struct Case {
    const char* full_name;
    // Unset means that the command prints null and still exits with 0: an app without an icon, or
    // one that is not in the list, is no error.
    std::optional<std::string> icon;
  };
  const Case cases[] = {
      // A scale variant of the manifest's logo.
      {"Contoso.PixelPaint_3.2.1.0_x64__r7xk2mf0a1b2c", uwp_png("pixel-paint-store-logo-200")},
      // No manifest: the usual asset names.
      {"Fabrikam.TrailRunner_2.0.4.0_x64__q3n8v5d2e1f0a", uwp_png("trail-runner-store-logo-100")},
      // A UTF-16 manifest is not read: the usual names, not its own logo.
      {"Northwind.Sketchbook_5.1.0.0_x64__m1p4k7s9t2u3v", uwp_png("sketchbook-applist")},
      // Its logo is missing.
      {"Tailspin.NoteCards_1.8.0.0_x64__h6j2l4n8p0r1s", std::nullopt},
      // A blank display name; the logo by an app URI.
      {"Wingtip.Radio_4.0.2.0_x64__b5c7d9f1g3h5j", uwp_png("wingtip-radio")},
      // Not in the list: another user's app and a protected one.
      {"Litware.ChessClub_1.0.3.0_x64__6v8q1e2b3c4d5", std::nullopt},
      {"Microsoft.WindowsStore_22401.1400.6.0_x64__8wekyb3d8bbwe", std::nullopt},
  };
  for (const Case& c : cases) {
    const ToolRun icon = invoke("get_uwp_app_icon", R"({"fullName":")" + std::string(c.full_name) + R"("})");
    ASSERT_EQ(icon.exit_code, 0) << c.full_name << icon.err;
    // The reply is JSON text, so the icon comes in quotes. Base64 has no quote or backslash in it,
    // so adding the quotes by hand is enough.
    EXPECT_EQ(icon.out, c.icon ? "\"" + *c.icon + "\"" : "null") << c.full_name;
  }
  const ToolRun cleared = invoke("clear_uwp_apps_cache", "{}");
  EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "null");
  EXPECT_FALSE(std::filesystem::exists(data_.path() / "state" / "uninstaller" / "uwp_apps.json"));

  // Failures answer their forms with exit 3.
  const ToolRun blank = invoke("get_uwp_app_icon", R"({"fullName":" "})");
  // A name of one space counts as no name. Unlike an unknown package, which answers null with exit
  // 0, this is a failure, and its form is printed on standard output.
  EXPECT_EQ(blank.exit_code, 3);
  EXPECT_EQ(blank.out, R"({"type":"operation","message":{"message":"UWP app full name is required"}})");
  // The options are spelled out because this run leaves out the feature flags that
  // machine_options() adds.
  const ToolRun signed_out = run_pelmorctl(
      "--data-dir " + data_.path().string() + " --machine " + kUwpDefaultImage +
      " invoke uninstall_uwp_app " +
      quoted_argument(R"({"fullName":"Fabrikam.TrailRunner_2.0.4.0_x64__q3n8v5d2e1f0a","displayName":"Trail Runner"})"));
  EXPECT_EQ(signed_out.exit_code, 3) << signed_out.out << signed_out.err;
  EXPECT_NE(signed_out.out.find("Not authenticated"), std::string::npos) << signed_out.out;
}

TEST_F(UwpPelmorctlTest, ASessionWatchesARemovalAndRecordsIt) {
  // One session runs all these lines, since the held watcher and the removal must last from one
  // command to the next. The watcher is taken before the removal so that its events are reported,
  // and the list is asked for on both sides of it. The second release has nothing left to release
  // and must still answer ok.
  const std::string lines[] = {
      R"({"command":"retain_uwp_package_watcher","arguments":{}})",
      R"({"command":"get_uwp_apps","arguments":{}})",
      R"({"command":"uninstall_uwp_app","arguments":{"fullName":"Fabrikam.TrailRunner_2.0.4.0_x64__q3n8v5d2e1f0a","displayName":"Trail Runner"}})",
      R"({"command":"fetch_uninstaller_history","arguments":{}})",
      R"({"command":"get_uwp_apps","arguments":{}})",
      R"({"command":"release_uwp_package_watcher","arguments":{}})",
      R"({"command":"release_uwp_package_watcher","arguments":{}})",
  };
  pelmor::testing::TempFolder script;
  const std::filesystem::path input = script.path() / "session.jsonl";
  {
    // The inner block closes the stream, so the whole script is on disk before the tool reads it.
    std::ofstream out(input, std::ios::binary);
    for (const std::string& line : lines) out << line << '\n';
  }
  ToolRun session = run_pelmorctl(machine_options() + " --events session < " + input.string());
  ASSERT_EQ(session.exit_code, 0) << session.out << session.err;
  std::vector<json::Value> replies;
  std::istringstream out(without_carriage_returns(session.out));
  for (std::string line; std::getline(out, line);) replies.push_back(*json::parse_value(line));
  // Fatal, because the checks below reach into the replies by index: reply 2 belongs to the
  // removal, reply 3 to the history.
  ASSERT_EQ(replies.size(), std::size(lines)) << session.out;
  for (const json::Value& reply : replies) EXPECT_EQ(reply["status"], "ok") << reply.dump();
  EXPECT_EQ(replies[1]["reply"].size(), 6u);
  // The removal itself answers null. Its effect shows in the history entry, the shorter list and
  // the events.
  EXPECT_EQ(replies[2]["reply"], nullptr);
  const json::Value entry = replies[3]["reply"]["entries"][0];
  EXPECT_EQ(entry["itemName"], "Trail Runner");
  EXPECT_EQ(entry["description"], "Uninstalled UWP app Trail Runner");
  EXPECT_EQ(entry["status"], "success");
  // Compared as a whole value, so an extra key in the details would fail too.
  EXPECT_EQ(entry["details"], *json::parse_value(R"({"full_name":")" + std::string(kUwpTrail) +
                                                  R"(","type":"uwp"})"));
  EXPECT_EQ(replies[4]["reply"].size(), 5u);

  // The events: the removal's two uninstalling reports, on standard error.
  std::vector<json::Value> events;
  std::istringstream err(without_carriage_returns(session.err));
  for (std::string line; std::getline(err, line);) {
    // Standard error may carry other lines, so lines without the event's name are dropped before
    // anything is parsed.
    if (line.find("uwp-packages-changed-event") == std::string::npos) continue;
    events.push_back(*json::parse_value(line));
  }
  ASSERT_EQ(events.size(), 2u) << session.err;
  EXPECT_EQ(events[0]["payload"]["kind"], "uninstalling");
  EXPECT_EQ(events[0]["payload"]["packageFullName"], kUwpTrail);
  EXPECT_EQ(events[0]["payload"]["isComplete"], false);
  EXPECT_EQ(events[1]["payload"]["isComplete"], true);

  // The machine lost that package and nothing else.
  std::string expected = uwp_read_text(kUwpDefaultImage);
  const std::size_t at = expected.find(R"({"full_name": ")" + std::string(kUwpTrail) + "\"");
  ASSERT_NE(at, std::string::npos);
  // Cuts from the start of the entry through the "}, " that ends it. With the entry at 100 and
  // that text at 250, 250 + 3 - 100 = 153 characters go. This needs a flat entry with another one
  // after it.
  expected.erase(at, expected.find("}, ", at) + 3 - at);
  // A comparison byte for byte, so the tool must also write the image with the spacing and key
  // order of the default one.
  EXPECT_EQ(uwp_read_text(machine_out()), expected);
}

}  // namespace
}  // namespace pelmor::commands
