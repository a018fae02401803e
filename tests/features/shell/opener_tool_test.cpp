// open_url through the built pelmorctl, as a person runs it: on the default machine the address
// opens; on the same machine with no desktop shell running (an edited copy of its image) it opens
// nothing, since the browser would otherwise run with the program's elevated rights, and answers
// why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

ToolRun open_url_on(const std::string& machine) {
  ToolRun run = run_pelmorctl("--machine " + machine + " invoke open_url " +
                              quoted_argument(R"({"url":" https://example.com/help "})"));
  run.out = without_carriage_returns(run.out);
  if (run.out.ends_with('\n')) run.out.pop_back();
  return run;
}

TEST(OpenerToolTest, OpenUrlNeedsARunningDesktopShell) {
  const std::string default_machine = pelmor::checkout::source_path("tests/machines/default.json");
  std::ifstream in(default_machine, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), {});
  constexpr std::string_view kRunning = "\"shell_running\": true";
  const std::size_t at = image.find(kRunning);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(image.find(kRunning, at + 1), std::string::npos);
  image.replace(at, kRunning.size(), "\"shell_running\": false");
  pelmor::testing::TempFolder folder;
  const std::filesystem::path no_shell = folder.path() / "no-shell.json";
  pelmor::testing::write_text(no_shell, image);

  const ToolRun opened = open_url_on(default_machine);
  EXPECT_EQ(opened.exit_code, 0) << opened.err;
  EXPECT_EQ(opened.out, "null");

  const ToolRun refused = open_url_on(no_shell.string());
  EXPECT_EQ(refused.exit_code, 3) << refused.err;
  EXPECT_EQ(
      refused.out,
      R"x({"type":"Operation","message":{"message":"Failed to open URL: https://example.com/help )x"
      R"x((no running desktop shell to open it as the signed-in user: No desktop shell is )x"
      R"x(running (0x80004005))"}})x");
}

}  // namespace
}  // namespace pelmor::commands
