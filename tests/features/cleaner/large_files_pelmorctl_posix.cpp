// The large-file finder and the shredder through the built pelmorctl on the default image, whose
// D: drive holds large files, a locked one and a junction back to C:.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"

namespace pelmor::commands {
namespace {

using Json = nlohmann::ordered_json;

// The runs below pass this path after --machine. The tests count on a run leaving the image file
// as it was: the session test deletes world.pak, and the scan test expects to find it.
const std::string kLargeFilesImage = pelmor::checkout::default_image_path();

// One run of the tool, split by stream: reply holds the parsed stdout and stays a null Json when
// stdout is empty, events holds the event lines of stderr, and err keeps the whole of stderr,
// events included, for failure messages.
struct LargeFilesRun {
  int exit_code;
  Json reply;
  std::vector<Json> events;
  std::string err;
};

// Runs one command in a process of its own. The JSON arguments travel through a shell inside
// single quotes, so a quote within them would end the text early; the first line reports that as a
// failure. State such as the list of reported files does not carry over to the next call.
LargeFilesRun invoke_large_files(std::string_view name, const std::string& arguments) {
  EXPECT_EQ(arguments.find('\''), std::string::npos);
  const ToolRun run = run_pelmorctl(std::string("--machine ") + kLargeFilesImage +
                                    " --feature-flags cleaner,cleaner_large_files,"
                                    "cleaner_file_shredder --events invoke " +
                                    std::string(name) + " '" + arguments + "'");
  LargeFilesRun outcome{run.exit_code, Json(), {}, run.err};
  // nlohmann's parse throws on an empty text, so a run that printed nothing has to skip it and
  // leave reply null.
  if (!run.out.empty()) outcome.reply = Json::parse(run.out);
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    // Other lines of stderr are passed over. The match is on the exact start of the line, so an
    // event written with a space or with another key first would not be collected.
    if (line.starts_with(R"({"event":)")) outcome.events.push_back(Json::parse(line));
  }
  return outcome;
}

// Keeps the order of the reply, so comparing the result also checks the ranking by size. Elements
// must carry a path, because the const index operator does not add a missing key.
std::vector<std::string> reported_paths_of(const Json& files) {
  std::vector<std::string> paths;
  for (const Json& file : files) paths.push_back(file["path"]);
  return paths;
}

TEST(LargeFilesViaPelmorctl, TheDriveListIsTheImagesTwoDrives) {
  // No --feature-flags here: the drive list has to answer without naming them. The comparison is
  // on raw text, so key order, spacing and the closing newline are part of what is checked.
  const ToolRun run =
      run_pelmorctl(std::string("--machine ") + kLargeFilesImage + " invoke get_available_drives");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            R"([{"name":"C:\\","volume_name":"Windows","used":386091164672,"total":998436843520,)"
            R"("drive_type":"Fixed"},{"name":"D:\\","volume_name":"Games","used":765813123072,)"
            R"("total":2000381014016,"drive_type":"Fixed"}])"
            "\n");
}

TEST(LargeFilesViaPelmorctl, TheScanFindsTheSeededFilesLargestFirstWithProgress) {
  const LargeFilesRun run = invoke_large_files("scan_drives", R"({"drives":["D:\\"]})");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The junction to C:\Users\Player\Videos is not entered, so the recording is not found here.
  EXPECT_EQ(reported_paths_of(run.reply),
            (std::vector<std::string>{"D:\\Games\\Archive\\backup-2023.zip",
                                      "D:\\Games\\Library\\world.pak",
                                      "D:\\Games\\Library\\session.log"}));
  // 1610612736 bytes are 1536 MiB, which is why this file also passes the threshold of 1000 in the
  // second scan.
  EXPECT_EQ(run.reply[0]["size"], 1610612736u);
  EXPECT_EQ(run.reply[0]["drive"], "D:\\");
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events[0]["event"], "large-file-scan-progress");
  EXPECT_EQ(run.events[0]["payload"]["drive"], "D:\\");

  const LargeFilesRun both =
      invoke_large_files("scan_drives", R"({"drives":["C:\\","d:\\"],"thresholdMb":1000})");
  ASSERT_EQ(both.exit_code, 0) << both.err;
  EXPECT_EQ(reported_paths_of(both.reply),
            (std::vector<std::string>{"C:\\Users\\Player\\Videos\\recording.mp4",
                                      "D:\\Games\\Archive\\backup-2023.zip"}));
}

TEST(LargeFilesViaPelmorctl, RefusalsHold) {
  // A drive that is not there, a folder in place of a drive root, and a threshold of zero. Exit
  // code 3 marks a refused command, and the absence of events shows that no walk had started.
  for (std::string_view arguments : {R"({"drives":["Q:\\"]})", R"({"drives":["D:\\Games"]})",
                                     R"({"drives":["D:\\"],"thresholdMb":0})"}) {
    const LargeFilesRun run = invoke_large_files("scan_drives", std::string(arguments));
    EXPECT_EQ(run.exit_code, 3) << arguments;
    EXPECT_TRUE(run.events.empty());
  }
  // Nothing was reported in this process, so nothing may be deleted.
  EXPECT_EQ(invoke_large_files("delete_large_files",
                               R"({"files":["D:\\Games\\Library\\world.pak"],"method":"quick"})")
                .exit_code,
            3);
  // Unlike the scan, the shredder answers per path: the command succeeds with exit code 0 and
  // lists its six refusals in failures.
  const LargeFilesRun shred = invoke_large_files(
      "shred_files",
      R"({"paths":["C:\\Windows","D:\\","D:\\Games\\Videos\\recording.mp4","D:\\Games\\Videos",)"
      R"("C:\\Users\\Player","C:\\Program Files\\pelmor\\pelmor.exe"],"method":"secure"})");
  ASSERT_EQ(shred.exit_code, 0) << shred.err;
  EXPECT_EQ(shred.reply["shredded"], Json::array());
  EXPECT_EQ(shred.reply["bytes_overwritten"], 0);
  EXPECT_EQ(shred.reply["failures"].size(), 6u);
}

// A session keeps one process for its input lines, so the deletions can rely on what the scan
// before them reported.
TEST(LargeFilesViaPelmorctl, ASessionScansCancelsAndDeletesWhatItFound) {
  // The random number keeps runs at the same time from sharing an input file.
  const std::filesystem::path input =
      std::filesystem::temp_directory_path() /
      ("pelmorctl-large-files-" + std::to_string(std::random_device()()) + ".txt");
  {
    // The block closes the stream, so the commands are flushed to disk before the shell reads
    // them.
    std::ofstream out(input);
    out << R"({"command":"scan_drives","arguments":{"drives":["D:\\"],"sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e"}})"
        << "\n"
        << R"({"command":"cancel_drive_scan","arguments":{"sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e"}})"
        << "\n"
        << R"({"command":"cancel_drive_scan","arguments":{}})" << "\n"
        << R"({"command":"delete_large_files","arguments":{"files":["D:\\Games\\Library\\world.pak"],"method":"secure"}})"
        << "\n"
        << R"({"command":"delete_large_files","arguments":{"files":["D:\\Games\\Library\\session.log"],"method":"quick"}})"
        << "\n"
        << R"({"command":"scan_drives","arguments":{"drives":["D:\\"]}})" << "\n";
  }
  // The shredder's flag is left out: deleting a large file with the secure method needs just the
  // large-file flag.
  const ToolRun run =
      run_pelmorctl(std::string("--machine ") + kLargeFilesImage +
                    " --feature-flags cleaner,cleaner_large_files session < " + input.string());
  // Removed before the assertions, as a failing ASSERT would return and leave the file behind.
  std::filesystem::remove(input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<Json> replies;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) replies.push_back(Json::parse(line));
  // Six commands, six lines, in the order they were sent. The indexes below depend on that.
  ASSERT_EQ(replies.size(), 6u) << run.out;
  EXPECT_EQ(replies[0]["status"], "ok");
  // A cancel answers ok with null, with an id and without one. The scan before it must still have
  // found world.pak, since reply 3 is that file's deletion.
  EXPECT_EQ(replies[1], Json::parse(R"({"status":"ok","reply":null})"));
  EXPECT_EQ(replies[2], Json::parse(R"({"status":"ok","reply":null})"));
  EXPECT_EQ(replies[3], Json::parse(R"({"status":"ok","reply":null})")) << run.err;
  // The locked file fails and stays.
  EXPECT_EQ(replies[4]["status"], "error");
  // The second scan shows the outcome on disk: world.pak is gone, and session.log is still listed
  // after its failed deletion.
  EXPECT_EQ(reported_paths_of(replies[5]["reply"]),
            (std::vector<std::string>{"D:\\Games\\Archive\\backup-2023.zip",
                                      "D:\\Games\\Library\\session.log"}));
}

}  // namespace
}  // namespace pelmor::commands
