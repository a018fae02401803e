// The README's examples of the developer CLI, run as printed from the top of the tree: each
// answers with exit code 0 and one line of JSON (or a machine image), whatever the README says
// today.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"

namespace pelmor::commands {
namespace {

constexpr std::string_view kReadmeTool = "build/host/bin/pelmorctl ";

// The command lines of the README's shell blocks that start the host build's pelmorctl.
std::vector<std::string> readme_examples() {
  std::ifstream file(pelmor::checkout::source_path("README.md"));
  std::vector<std::string> lines;
  bool in_shell_block = false;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("```")) {
      in_shell_block = !in_shell_block && line == "```sh";
      continue;
    }
    if (in_shell_block && line.starts_with(kReadmeTool)) lines.push_back(line.substr(kReadmeTool.size()));
  }
  return lines;
}

class ReadmeTopFolder {
 public:
  explicit ReadmeTopFolder(const std::filesystem::path& folder)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ReadmeTopFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(ReadmeExamples, EachRunsAsPrinted) {
  const std::vector<std::string> examples = readme_examples();
  ASSERT_GE(examples.size(), 3u) << "the README shows no pelmorctl examples";
  const ReadmeTopFolder top(pelmor::checkout::source_dir());
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    // With a minute's limit, so an example that waits forever fails instead of hanging.
    const ToolRun run = run_pelmorctl_launched_by("timeout -k 5 60", example);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::istringstream out(run.out);
    std::string first;
    std::getline(out, first);
    const bool image = example.ends_with("machine dump");
    EXPECT_TRUE(json::Value::accept(image ? run.out : first)) << run.out.substr(0, 400);
    if (!image) {
      EXPECT_EQ(first.size() + 1, run.out.size()) << "more than one line: " << run.out;
    }
  }
}

}  // namespace
}  // namespace pelmor::commands
