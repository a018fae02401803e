// The installed-software commands through the built pelmorctl on the default machine image: one
// application of each installer kind, judged and completed as a user of the machine expects, and
// the image unchanged after every command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/json/json.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

// Runs the tool once per command and judges its printed JSON, exit code and machine output. run()
// puts the image, the data folder and the command's JSON arguments on one command line, and
// listing() builds on it to look records up by display name. The data folder belongs to the test,
// so what one run stores there is present for the next one in the same test. The last test runs
// its commands in such an order, with the clearing at the end.
const std::string kSoftwareDefaultImage = pelmor::checkout::default_image_path();

// Binary mode keeps line endings as they are, so images are compared byte for byte. A file that
// cannot be opened reads as empty text.
std::string software_read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SoftwarePelmorctlTest : public ::testing::Test {
 protected:
  ToolRun run(std::string_view name, std::string_view arguments) {
    const std::string out = (data_.path() / "machine-out.json").string();
    std::string command = "--data-dir " + data_.path().string() + " --machine " +
                          std::string(kSoftwareDefaultImage) + " --machine-out " + out;
    command += " invoke " + std::string(name) + " " + quoted_argument(arguments);
    ToolRun done = run_pelmorctl(command);
    // Carriage returns and one closing newline are removed so that tests can compare the output
    // with bare text such as "null".
    done.out = without_carriage_returns(done.out);
    if (done.out.ends_with('\n')) done.out.pop_back();
    // Nothing here writes to the machine.
    EXPECT_EQ(software_read_text(out), software_read_text(kSoftwareDefaultImage)) << name;
    return done;
  }
  // Records are keyed by name, so two with the same name would become one. The map's size equals
  // the length of the list only while the names in the image differ.
  std::map<std::string, json::Value> listing() {
    const ToolRun listed = run("get_installed_software", "{}");
    EXPECT_EQ(listed.exit_code, 0) << listed.out << listed.err;
    std::map<std::string, json::Value> by_name;
    for (const json::Value& record : json::Value::parse(listed.out)) {
      by_name[record["name"].get<std::string>()] = record;
    }
    return by_name;
  }

  pelmor::testing::TempFolder data_;
};

TEST_F(SoftwarePelmorctlTest, ListsEachKindAsTheUserExpects) {
  std::map<std::string, json::Value> apps = listing();
  // Hidden: a system component, a skip-listed name, and an entry without an uninstall command.
  EXPECT_FALSE(apps.contains("Contoso Audio Service"));
  EXPECT_FALSE(apps.contains("Microsoft Teams Meeting Add-in for Microsoft Office"));
  EXPECT_FALSE(apps.contains("Discord"));

  // operator[] on a std::map adds an empty value for an unknown name, so the name is checked first
  // and a missing one ends the test.
  ASSERT_TRUE(apps.contains("Quill Notes"));
  const json::Value& quill = apps["Quill Notes"];
  EXPECT_EQ(quill["location"], "C:\\Program Files\\Quill Notes\\");
  EXPECT_EQ(quill["icon_path"],
            "C:\\Windows\\Installer\\{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}\\quill.ico");
  EXPECT_EQ(quill["is_valid"], true);
  EXPECT_EQ(quill["publisher"], "Quill Software");
  // 20480 units of 1024 bytes, or 20971520: the record's size is in bytes.
  EXPECT_EQ(quill["size"], 20480u * 1024u);

  const json::Value& lantern = apps["Lantern Player 3.1"];
  EXPECT_EQ(lantern["location"], "C:\\Program Files (x86)\\Lantern Player\\");
  // A sum of four byte counts: 8192 + 4096 + 2048 = 14336, plus the 25 characters of the text,
  // gives 14361. std::string's size() leaves out the closing zero.
  EXPECT_EQ(lantern["size"], 8192u + 4096u + 2048u + std::string("MZ Inno Setup uninstaller").size());
  EXPECT_EQ(lantern["is_valid"], true);
  EXPECT_TRUE(lantern["icon_data"].is_string());

  EXPECT_EQ(apps["Marble Editor"]["size"], 10240u * 1024u);
  EXPECT_EQ(apps["Marble Editor"]["version"], "7");
  EXPECT_EQ(apps["Marble Editor"]["location"], "C:\\Program Files\\Marble Editor");

  EXPECT_EQ(apps["Harbor Sync"]["location"], "C:\\Program Files (x86)\\Harbor Sync\\");
  EXPECT_EQ(apps["Harbor Sync"]["publisher"], "Harbor Systems");
  EXPECT_EQ(apps["Beacon Runtime Bundle"]["is_valid"], true);
  // A PowerShell uninstaller is a script host: not runnable as it stands.
  EXPECT_EQ(apps["Pixel Tools"]["is_valid"], false);
  EXPECT_EQ(apps["Pixel Tools"]["location"], "C:\\Program Files\\Pixel Tools");
  // The command is kept whole, with its quotes and switches, and still counts as valid.
  EXPECT_EQ(apps["Comet Chat"]["uninstall_string"],
            "\"C:\\Users\\Player\\AppData\\Local\\Programs\\Comet Chat\\Uninstall Comet Chat.exe\" "
            "/currentuser /S");
  EXPECT_EQ(apps["Comet Chat"]["is_valid"], true);
  EXPECT_EQ(
      apps["Microsoft Visual C++ 2015-2022 Redistributable (x86) - 14.38.33135"]["is_protected"],
      true);
  // The 64-bit view's entry wins over the 32-bit one of the same subkey name.
  EXPECT_EQ(apps["Ember Launcher"]["version"], "2.0 (64-bit)");
  EXPECT_EQ(apps["7-Zip 23.01 (x64)"]["is_valid"], true);
  EXPECT_EQ(apps["Steam"]["is_valid"], false);
}

TEST_F(SoftwarePelmorctlTest, CountsPagesAndClears) {
  const std::size_t listed = listing().size();
  const ToolRun count = run("get_installed_software_count", "{}");
  ASSERT_EQ(count.exit_code, 0) << count.err;
  // The count is printed as a bare number, so it can be compared as text. It has to agree with the
  // list made just before in the same data folder.
  EXPECT_EQ(count.out, std::to_string(listed));
  const ToolRun page = run("get_installed_software_paginated", R"({"page":2,"pageSize":5})");
  ASSERT_EQ(page.exit_code, 0) << page.err;
  const json::Value paged = json::Value::parse(page.out);
  // Page 2 starts after the first five records: with 8 listed, it holds 3. The subtraction is
  // unsigned, so the image must list at least five applications.
  EXPECT_EQ(paged["entries"].size(), std::min<std::size_t>(5, listed - 5));
  EXPECT_EQ(paged["pagination"]["totalEntries"], listed);
  const ToolRun cleared = run("clear_installed_software_cache", "{}");
  EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "null");
  // The data folder outlives each run, so clearing has to leave no list file on disk for a later
  // run to find.
  EXPECT_FALSE(std::filesystem::exists(data_.path() / "state" / "uninstaller" /
                                       "installed_software.json"));
}

}  // namespace
}  // namespace pelmor::commands
