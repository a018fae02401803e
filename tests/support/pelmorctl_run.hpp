#pragma once

// Runs the built pelmorctl the way a person or a script does, for the end-to-end tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "support/checkout_paths.hpp"

namespace pelmor::commands {

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The folder a run given no --data-dir made and named on the first line of its standard error,
// or nothing.
inline std::filesystem::path fresh_data_folder_of(std::string_view err) {
  constexpr std::string_view kNote = "pelmorctl: data folder ";
  if (!err.starts_with(kNote)) return {};
  err.remove_prefix(kNote.size());
  const std::size_t end = err.find(" (made for this run");
  if (end == std::string_view::npos) return {};
  return std::filesystem::path(err.substr(0, end));
}

// Removes the fresh data folder a run made, so that the runs leave nothing in the temporary
// folder; only a folder of that name right in the temporary folder.
inline void remove_fresh_data_folder(std::string_view err) {
  const std::filesystem::path folder = fresh_data_folder_of(err);
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (folder.empty() || error || !folder.filename().string().starts_with("pelmorctl-") ||
      !std::filesystem::equivalent(folder.parent_path(), temporary, error)) {
    return;
  }
  std::filesystem::remove_all(folder, error);
}

inline ToolRun run_command_once(const std::string& command, const std::filesystem::path& err_file);

// `arguments` are written for both shells popen may use (sh, cmd.exe): double-quoted, with
// inner quotes escaped by a backslash, and no other character either shell treats specially.
// The tool's path stays unquoted: cmd.exe strips the quotes of a line that starts with one.
// `launcher`, when given, comes first on the command line and starts the tool (on the host,
// "timeout 60" stops a run that would wait forever, which then ends with exit code 124).
// The fresh data folder of a run given no --data-dir is removed after it, unless
// `keep_fresh_data_folder` (the caller then removes it).
inline ToolRun run_pelmorctl_launched_by(std::string_view launcher, const std::string& arguments,
                                         bool keep_fresh_data_folder = false) {
  const std::string tool = pelmor::checkout::pelmorctl_path();
  EXPECT_EQ(tool.find(' '), std::string::npos) << "the build folder's path holds a blank";
  // Parameterised tests are named "Name/Case"; the file name takes no folder.
  std::string test_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(test_name.begin(), test_name.end(), '/', '_');
  const std::filesystem::path err_file =
      std::filesystem::temp_directory_path() /
      ("pelmorctl-err-" + std::to_string(std::random_device()()) + "-" + test_name + ".txt");
  std::string command = launcher.empty() ? tool : std::string(launcher) + " " + tool;
  command += " " + arguments + " 2>\"" + err_file.string() + "\"";
  for (int attempt = 0;; ++attempt) {
    ToolRun run = run_command_once(command, err_file);
    // Starting a program can fail for a moment on a loaded machine under Wine, before the tool
    // ever runs: popen gives no stream, or the command shell says it cannot run the tool. The
    // tool did nothing then, so it is started again a few times.
    const bool not_started =
        run.err.starts_with("popen failed: ") ||
        run.err.find("as an internal or external command") != std::string::npos;
    if (!not_started || attempt == 3) {
      if (!keep_fresh_data_folder) remove_fresh_data_folder(run.err);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250 * (attempt + 1)));
  }
}

// One run of `command`, whose standard error goes to `err_file`.
inline ToolRun run_command_once(const std::string& command, const std::filesystem::path& err_file) {
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    run.err = "popen failed: " + std::string(std::strerror(errno));
    return run;
  }
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    run.out.append(buffer, n);
  const int status = pclose(pipe);
  const int close_error = errno;
  // A POSIX wait status keeps the exit code in its second byte; Windows gives the code itself.
  run.exit_code = status > 255 ? status >> 8 : status;
  std::ifstream err(err_file, std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  if (status == -1) run.err += "pclose failed: " + std::string(std::strerror(close_error));
  err.close();
  std::filesystem::remove(err_file);
  return run;
}

inline ToolRun run_pelmorctl(const std::string& arguments) {
  return run_pelmorctl_launched_by("", arguments);
}

// Standard error without the line a run given no --data-dir begins with, naming the fresh data
// folder it made.
inline std::string without_data_folder_note(std::string err) {
  if (err.starts_with("pelmorctl: data folder ")) {
    const std::size_t end = err.find('\n');
    err.erase(0, end == std::string::npos ? err.size() : end + 1);
  }
  return err;
}

// Line ends as the platform's text streams write them.
inline std::string without_carriage_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// A JSON text as one argument of run_pelmorctl: double-quoted, inner quotes escaped. The text
// must hold no backslash, "$", "%" or backquote.
inline std::string quoted_argument(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A run on a data folder, as a user types it; the reply without its line end.
inline ToolRun invoke_in(const std::filesystem::path& data, std::string_view name,
                         std::string_view arguments, std::string_view launcher = "") {
  ToolRun run =
      run_pelmorctl_launched_by(launcher, "--data-dir " + data.string() + " invoke " +
                                              std::string(name) + " " + quoted_argument(arguments));
  run.out = without_carriage_returns(run.out);
  if (run.out.ends_with('\n')) run.out.pop_back();
  return run;
}

// The arguments of add_operation_journal_entry for a finished clean with the identifier `id`.
inline std::string journal_entry_arguments(std::string_view id) {
  return R"({"entry":{"journalId":")" + std::string(id) +
         R"(","feature":"cleaner","actionType":"clean","targetLabel":"Temp","summary":"Cleaned",)"
         R"("status":"success","timestamp":"2024-05-01T12:00:00Z","risk":"safe",)"
         R"("revertability":"none"}})";
}

inline void add_journal_entry(const std::filesystem::path& data, std::string_view id) {
  const ToolRun run = invoke_in(data, "add_operation_journal_entry", journal_entry_arguments(id));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
}

}  // namespace pelmor::commands
