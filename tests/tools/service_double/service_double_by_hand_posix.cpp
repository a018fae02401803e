// The README's recipe for signing in against the service double by hand, run as printed from the
// top of the tree with the built programs (only the build folder's path put in), so that the
// recipe cannot rot: the double started from the checked-in scenario, the variables that point
// pelmor at it, a pelmorctl session that signs in and meets the flags the double serves, and a
// later run of the same data folder still signed in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "support/checkout_paths.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::service_double {
namespace {

// The README's block, line for line. Its lines never start with the tool's path, which the
// README's own examples test would run one by one without the double.
constexpr std::string_view kRecipe =
    R"(dir=$(mktemp -d) && mkfifo "$dir/origin"
# The double prints its origin, then serves until its input, this shell's descriptor 3, closes.
exec 3> >(build/host/bin/pelmor_service_double --scenario src/tools/service_double/examples/signed_in_flags.json >"$dir/origin")
read -r origin <"$dir/origin"
at_double=(--machine-variable "PELMOR_SERVICE_ORIGIN=$origin" --machine-variable "PELMOR_ANALYTICS_ORIGIN=$origin"
  --machine-variable "PELMOR_ANALYTICS_PROJECT_KEY=phc_pelmorServiceDoubleExampleKeyNotForRealUse1")
printf '%s\n' '{"command":"login","arguments":{"email":"ada@example.com","password":"try-the-double"}}' \
  '{"command":"apply_dns_settings","arguments":{"serverId":"cloudflare-standard","useEncrypted":false,"isWindows11":false}}' \
  '{"command":"shred_files","arguments":{"paths":[],"method":"quick"}}' \
  '{"command":"get_feature_flags_snapshot","arguments":{}}' |
  build/host/bin/pelmorctl --machine tests/machines/default.json "${at_double[@]}" --data-dir "$dir/data" session
echo '{"command":"get_feature_flags_snapshot","arguments":{}}' |
  build/host/bin/pelmorctl --machine tests/machines/default.json "${at_double[@]}" --data-dir "$dir/data" session
exec 3>&-; rm -rf "$dir"
)";

constexpr std::string_view kPrintedBin = "build/host/bin/";

struct ScriptRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  // Processes of the run still there a while after the script ended (the double, when the
  // recipe's last line did not stop it).
  std::size_t left_running = 0;
};

std::string by_hand_read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The recipe with this build's bin folder where it prints the usual one.
std::string recipe_for_this_build() {
  const std::filesystem::path tool(pelmor::checkout::built_program("pelmorctl"));
  const std::string bin = tool.parent_path().string() + "/";
  std::string script(kRecipe);
  for (std::size_t at = script.find(kPrintedBin); at != std::string::npos;
       at = script.find(kPrintedBin, at + bin.size())) {
    script.replace(at, kPrintedBin.size(), bin);
  }
  return script;
}

// The text of a /proc file, or nothing when its process has ended meanwhile: reading the file of a
// process that is gone fails (ESRCH), which a file stream would throw as an exception.
std::string proc_file_text(const std::filesystem::path& path) {
  std::string text;
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(file, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) text.clear();
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(file);
  return text;
}

// The processes of group `group` but its leader, as /proc tells them.
std::size_t others_in_group(pid_t group) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stol(name) == group) continue;
    const std::string stat = proc_file_text(entry.path() / "stat");
    // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    long process_group = 0;
    if (fields >> state >> parent >> process_group && process_group == group && state != 'Z') {
      ++count;
    }
  }
  return count;
}

// A program found on PATH, as a full path (nothing when it is not there).
std::string program_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + std::string(name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Runs `script` with bash from the top of the tree, the temporary folder being `temporary`, in a
// process group of its own that is ended afterwards, so that a recipe that fails halfway leaves
// no double behind. Two minutes at most.
ScriptRun run_recipe(const std::string& script, const std::filesystem::path& temporary) {
  const std::filesystem::path script_file = temporary / "recipe.sh";
  const std::filesystem::path out_file = temporary / "recipe.out";
  const std::filesystem::path err_file = temporary / "recipe.err";
  std::ofstream(script_file, std::ios::binary) << script;
  std::filesystem::create_directories(temporary / "tmp");
  ScriptRun run;
  const std::string timeout = program_on_path("timeout");
  EXPECT_FALSE(timeout.empty()) << "no timeout program on PATH";
  if (timeout.empty()) return run;
  // Everything the child needs is made before the fork: it only calls what is safe after it.
  const std::string top = pelmor::checkout::source_dir();
  std::vector<std::string> arguments = {timeout, "-k", "5", "120", "bash", script_file.string()};
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("TMPDIR=")) environment.emplace_back(*entry);
  }
  environment.push_back("TMPDIR=" + (temporary / "tmp").string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(out, 0);
  EXPECT_GE(err, 0);
  if (out < 0 || err < 0) return run;

  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    if (chdir(top.c_str()) != 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out);
  close(err);
  EXPECT_GT(child, 0) << "fork failed";
  if (child <= 0) return run;
  setpgid(child, child);
  siginfo_t info{};
  // Ended but not yet reaped, so the group's id cannot have gone to another process yet.
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  // A double told to stop takes a moment to end its server.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((run.left_running = others_in_group(child)) != 0 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(-child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = by_hand_read_file(out_file);
  run.err = by_hand_read_file(err_file);
  return run;
}

std::vector<json::Value> reply_lines(const std::string& out) {
  std::vector<json::Value> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) {
    auto parsed = json::parse_value(line);
    EXPECT_TRUE(parsed.has_value()) << "not one JSON line: " << line;
    if (parsed) lines.push_back(std::move(*parsed));
  }
  return lines;
}

// The snapshot's flags by name.
std::map<std::string, bool> flags_of(const json::Value& snapshot) {
  std::map<std::string, bool> flags;
  if (!snapshot.contains("flags") || !snapshot["flags"].is_array()) return flags;
  for (const json::Value& flag : snapshot["flags"]) {
    flags[flag.value("name", std::string())] = flag.value("isEnabled", false);
  }
  return flags;
}

// What the checked-in scenario serves its account: booster and the DNS optimizer, nothing else.
void expect_served_flags(const json::Value& reply) {
  ASSERT_EQ(reply.value("status", std::string()), "ok") << reply.dump();
  const json::Value& snapshot = reply["reply"];
  EXPECT_EQ(snapshot["userId"], "ada-1");
  EXPECT_EQ(snapshot["distinctId"], "user:ada-1");
  EXPECT_TRUE(snapshot["error"].is_null()) << snapshot.dump();
  EXPECT_EQ(snapshot["stale"], false);
  const std::map<std::string, bool> flags = flags_of(snapshot);
  EXPECT_EQ(flags.size(), 24u);
  for (const auto& [name, enabled] : flags) {
    EXPECT_EQ(enabled, name == "booster" || name == "booster_dns_optimizer") << name;
  }
}

TEST(ServiceDoubleByHand, TheReadmeRecipeSignsInAndMeetsTheServedFlags) {
  testing::TempFolder folder;
  const ScriptRun run = run_recipe(recipe_for_this_build(), folder.path());
  ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
  const std::vector<json::Value> replies = reply_lines(run.out);
  ASSERT_EQ(replies.size(), 5u) << run.out << run.err;

  // The password sign-in of the scenario's account.
  EXPECT_EQ(replies[0]["status"], "ok") << replies[0].dump();
  EXPECT_EQ(replies[0]["reply"]["kind"], "success");
  EXPECT_EQ(replies[0]["reply"]["login"]["user"]["id"], "ada-1");
  // A command behind flags the double serves on runs.
  EXPECT_EQ(replies[1]["status"], "ok") << replies[1].dump();
  EXPECT_EQ(replies[1]["reply"]["success"], true);
  // One behind a flag it serves off is refused, naming what is missing.
  EXPECT_EQ(replies[2]["status"], "error") << replies[2].dump();
  EXPECT_EQ(replies[2]["reply"]["error"]["type"], "FeatureUnavailable") << replies[2].dump();
  EXPECT_EQ(replies[2]["reply"]["error"]["message"]["required_flags"],
            json::parse_value(R"(["cleaner","cleaner_file_shredder"])").value());
  {
    SCOPED_TRACE("the session's snapshot");
    expect_served_flags(replies[3]);
  }
  {
    // A new process on the same data folder and machine opens the sealed session and fetches
    // the flags again at its start.
    SCOPED_TRACE("the later run's snapshot");
    expect_served_flags(replies[4]);
  }
  // The recipe cleans up after itself: the double stopped, its folder gone.
  EXPECT_EQ(run.left_running, 0u) << "the recipe's last line left the double running";
  EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "tmp"));
}

// The README's shell block that starts the double, once the README has it.
std::optional<std::string> readme_recipe() {
  std::ifstream file(pelmor::checkout::source_path("README.md"));
  std::string block;
  bool in_shell_block = false;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("```")) {
      if (in_shell_block && block.find("pelmor_service_double --scenario") != std::string::npos) {
        return block;
      }
      in_shell_block = !in_shell_block && line == "```sh";
      block.clear();
      continue;
    }
    if (in_shell_block) block += line + "\n";
  }
  return std::nullopt;
}

TEST(ServiceDoubleByHand, TheReadmeShowsTheRecipeThisTestRuns) {
  const std::optional<std::string> shown = readme_recipe();
  ASSERT_TRUE(shown) << "README.md shows no recipe for the service double";
  EXPECT_EQ(*shown, kRecipe);
}

}  // namespace
}  // namespace pelmor::service_double
