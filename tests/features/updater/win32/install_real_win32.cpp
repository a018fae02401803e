// The application updater on the real Windows API: the description and a signed package over
// WinHTTP from a loopback server, the verified bytes written into a fresh folder and read back,
// and the package (the stand-in tool) started from there.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/http/testing/loopback_server.hpp"
#include "core/windows/real_machine.hpp"
#include "features/updater/package/application_updater.hpp"
#include "features/updater/signing.hpp"
#include "support/checkout_paths.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::updater {
namespace {

using http::testing::LoopbackServer;
using http::testing::ScriptedResponse;

// Returns an empty string when the file cannot be opened, which the wait for the record below
// relies on. Binary mode keeps the bytes from being translated, so they can be compared with the
// served package.
std::string install_read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(UpdaterOnWindows, DownloadsVerifiesAndStartsThePackageFromItsOwnFolder) {
  const std::string package =
      install_read(pelmor::checkout::built_program_wide("pelmor_stand_in_tool.exe"));
  // Windows executables begin with "MZ"; a tool that was not found reads as empty and ends the
  // test here.
  ASSERT_TRUE(package.starts_with("MZ"));
  const auto key = testing::TestKey::make();
  auto server = LoopbackServer::start().value();
  ScriptedResponse body;
  body.body = package;
  // A chunked reply carries no Content-Length, so the download has to find the end of the body
  // from the chunks.
  body.framing = ScriptedResponse::Framing::kChunked;
  body.chunk_size = 65536;
  server->route("/packages/setup.exe", std::move(body));
  // This description nests the URL and signature under a platform; the second one below has them
  // at the top level. The signature goes into the JSON unescaped because Base64 has no quotes or
  // backslashes.
  server->route("/windows/latest/exe.json",
                ScriptedResponse::text(200, R"({"version":"9.9.9","platforms":{"windows-x64":{"url":")" +
                                                server->url("/packages/setup.exe") +
                                                R"(","signature":")" + key.sign(package) + R"("}}})"));

  pelmor::testing::TempFolder folder;
  const std::filesystem::path record = folder.path() / "record.txt";
  // Set before the package starts, since a child process gets its environment at creation. The
  // wait below reads this same path.
  ASSERT_TRUE(SetEnvironmentVariableW(L"PELMOR_STAND_IN_RECORD", record.wstring().c_str()));

  windows::Machine machine = windows::make_real_machine();
  ApplicationUpdaterParts parts;
  parts.config.endpoints = {server->url("/windows/latest/exe.json")};
  parts.config.public_key = key.setting();
  parts.config.current_version = "1.0.0";
  parts.installer = make_machine_installer(machine, (folder.path() / "updates").string());
  int exits = 0;
  // Counts the request instead of ending the test's own process.
  parts.request_exit = [&exits] { ++exits; };
  const auto source = make_application_update_source(std::move(parts));

  // The result has two layers: the outer one holds an error if the check failed, the inner one is
  // empty if there is no update. Here 9.9.9 is offered over 1.0.0.
  auto found = source->check();
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_TRUE(*found);
  auto installed = (**found)->download_update_package();
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(exits, 1);

  // The package ran from a folder of its own, as the bytes that were verified.
  std::filesystem::path written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path() / "updates")) {
    if (entry.path().filename() == "pelmor-setup.exe") written = entry.path();
  }
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(install_read(written), package);
  std::string ran;
  // The package runs as a separate process, so its record may appear late: up to 100 waits of 100
  // ms, 10 seconds in all, ending at the first non-empty read.
  for (int wait = 0; wait < 100 && ran.empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ran = install_read(record);
  }
  EXPECT_NE(ran.find("pelmor-setup.exe"), std::string::npos) << ran;

  // A package signed by another key is not written or started.
  const auto other = testing::TestKey::make();
  // Same package and URL as before; the updater still holds the first key's setting, so the
  // signature is what makes this offer fail.
  server->route("/windows/latest/exe.json",
                ScriptedResponse::text(200, R"({"version":"9.9.9","url":")" +
                                                server->url("/packages/setup.exe") +
                                                R"(","signature":")" + other.sign(package) + R"("})"));
  auto again = source->check();
  // The check still finds the update: the signature is judged at the download.
  ASSERT_TRUE(again && *again);
  auto refused = (**again)->download_update_package();
  ASSERT_FALSE(refused);
  std::size_t folders = 0;
  // Looks only at direct children: the one folder is from the first install, and a second would
  // mean the refused package had got as far as making its own.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "updates")) {
    folders += entry.is_directory();
  }
  EXPECT_EQ(folders, 1u);
}

}  // namespace
}  // namespace pelmor::updater
