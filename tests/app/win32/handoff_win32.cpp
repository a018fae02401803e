// The single-instance guard across real processes: this test program holds the session's mutex
// as the first instance would and listens on the real activation pipe; pelmor.exe is the later
// launch. Then the running instance's listener against clients that misbehave.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/activation.hpp"
#include "app/instance.hpp"
#include "core/base/utf.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/sim/faults.hpp"
#include "core/windows/sim/sim_shell.hpp"
#include "core/windows/win32/win32_facilities.hpp"
#include "support/checkout_paths.hpp"
#include "support/managed_machine.hpp"
#include "support/win32/child_process.hpp"

namespace pelmor::app {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::finish;
using testing::quoted;
using testing::start;

std::string utf8(const std::wstring& text) {
  return base::utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring wide(const std::string& text) {
  const std::u16string converted = base::utf8_to_utf16_lossy(text);
  return std::wstring(converted.begin(), converted.end());
}

// The first instance's side: the mutex is taken once and held for the rest of this process, as
// pelmor.exe's first launch holds it.
windows::SingleInstance& first_instance() {
  static const std::unique_ptr<windows::SingleInstance> instance = [] {
    auto made = windows::win32::make_single_instance();
    EXPECT_EQ(made->acquire_mutex(single_instance_mutex_name()), windows::MutexAcquisition::kFirst);
    return made;
  }();
  return *instance;
}

// The build of a Windows 10 (22H2), pinned so the launches pass the build gate whatever the
// prefix reports.
constexpr wchar_t kWindows10[] = L"19045";

TEST(SingleInstanceWineTest, ALaterLaunchHandsItsArgumentsToTheListenerAndExits0) {
  const testing::ScopedWindowsBuild build(kWindows10);
  ASSERT_TRUE(build.owned());
  windows::SingleInstance& instance = first_instance();
  const std::wstring pipe = wide(activation_pipe_name(instance.session_id()));
  const std::wstring folder = testing::temp_path(L"pelmor hand-off \u00e9t\u00e9");
  CreateDirectoryW(folder.c_str(), nullptr);

  std::optional<windows::ActivationRead> read;
  std::thread listener([&] {
    auto connection = instance.listen(activation_pipe_name(instance.session_id()));
    ASSERT_TRUE(connection) << connection.error().error.display();
    read = (*connection)->read_all(kActivationPayloadLimit, 20s);
  });
  // The launch finds the pipe at once or at one of its attempts within 3 s.
  std::this_thread::sleep_for(200ms);
  Child second = start(
      quoted(pelmor::checkout::built_program_wide("pelmor.exe")) + L" pelmor://open \"two words\"",
      {.directory = folder.c_str()});
  EXPECT_EQ(finish(second, 60000), 0u);
  // A listener still waiting for its client (the launch failed) is let go.
  HANDLE release = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (release != INVALID_HANDLE_VALUE) CloseHandle(release);
  listener.join();

  ASSERT_TRUE(read);
  ASSERT_EQ(read->kind, windows::ActivationRead::Kind::kData);
  const ActivationPayload expected{utf8(folder), {"pelmor://open", "two words"}};
  EXPECT_EQ(read->bytes, encode_activation_payload(expected));
  EXPECT_EQ(decode_activation_payload(read->bytes), expected);
  RemoveDirectoryW(folder.c_str());
}

TEST(SingleInstanceWineTest, WithNobodyListeningTheLaterLaunchGivesUpAfterThreeSeconds) {
  const testing::ScopedWindowsBuild build(kWindows10);
  ASSERT_TRUE(build.owned());
  first_instance();
  const auto started = std::chrono::steady_clock::now();
  Child second =
      start(quoted(pelmor::checkout::built_program_wide("pelmor.exe")) + L" --open-settings",
            {.capture_output = true, .capture_errors = true});
  const std::string printed = testing::read_all(second.output);
  EXPECT_EQ(finish(second, 60000), 1u) << printed;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2500ms);
  EXPECT_NE(printed.find("Failed to hand off activation to existing instance: Operation failed: "
                         "Timed out waiting for the existing instance to accept activation"),
            std::string::npos)
      << printed;
}

// The real pipe under a simulated shell, whose main window (there from the start) shows what a
// served client asked for.
class ActivationListenerWineTest : public ::testing::Test {
 protected:
  ActivationListenerWineTest() {
    windows::Facilities facilities;
#define PELMOR_MAKE_REAL(name, Interface, Sim) facilities.name = windows::win32::make_##name();
    PELMOR_WINDOWS_FACILITIES(PELMOR_MAKE_REAL)
#undef PELMOR_MAKE_REAL
    auto shell = std::make_unique<windows::sim::SimShell>(std::make_shared<windows::sim::Faults>(
        std::vector<std::string_view>(std::begin(windows::sim::SimShell::kFaultCalls),
                                      std::end(windows::sim::SimShell::kFaultCalls))));
    shell_ = shell.get();
    facilities.shell = std::move(shell);
    machine_ = std::make_unique<windows::Machine>(std::move(facilities));
    pelmor::testing::manage_machine(app_, *machine_);
  }

  bool main_visible() {
    auto state = shell_->window_state("main");
    return state && state->visible;
  }

  // One pass of the listener with `client` on the other end; the time the pass took.
  std::chrono::milliseconds serve(const std::function<void(HANDLE)>& client) {
    std::thread server([&] { serve_one_activation(app_, *machine_); });
    const std::wstring pipe = wide(activation_pipe_name(machine_->single_instance().session_id()));
    HANDLE handle = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(testing::wait_until(
        [&] {
          handle = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
          return handle != INVALID_HANDLE_VALUE;
        },
        10s));
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
      if (handle != INVALID_HANDLE_VALUE) client(handle);
    });
    server.join();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // A write the listener no longer reads fails once it has dropped the client.
    writer.join();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return took;
  }

  commands::AppHandle app_;
  std::unique_ptr<windows::Machine> machine_;
  windows::sim::SimShell* shell_ = nullptr;
};

void write_and_close(HANDLE pipe, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - sent, 65536));
    if (!WriteFile(pipe, bytes.data() + sent, chunk, &written, nullptr) || written == 0) return;
    sent += written;
  }
  // The end of the payload is the client closing its end.
  CloseHandle(pipe);
}

// A payload that shows the main window, padded in its cwd to exactly `size` bytes.
std::string show_payload(std::size_t size) {
  const std::string empty = encode_activation_payload({"", {}});
  return encode_activation_payload({std::string(size - empty.size(), 'a'), {}});
}

struct DroppedCase {
  const char* name;
  std::function<void(HANDLE)> client;
  const char* warning;
  std::chrono::milliseconds at_least;
};

TEST_F(ActivationListenerWineTest, AClientThatMisbehavesIsDroppedAndTheNextOneIsServed) {
  const DroppedCase cases[] = {
      // Connects and sends nothing, and keeps its end open well past the limit.
      {"silent", [](HANDLE) { std::this_thread::sleep_for(3500ms); },
       "Activation pipe read timed out", 1500ms},
      {"oversized",
       [](HANDLE pipe) {
         std::string bytes = show_payload(kActivationPayloadLimit + 1);
         DWORD written = 0;
         WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
       },
       "Activation payload exceeds 262144 bytes", 0ms},
  };
  for (const DroppedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(shell_->hide("main"));
    {
      log::testing::CaptureOutput capture;
      const auto took = serve(c.client);
      EXPECT_GE(took, c.at_least);
      EXPECT_EQ(capture.find(log::Level::warn, c.warning).size(), 1u);
      EXPECT_FALSE(main_visible());
    }
    log::testing::CaptureOutput capture;
    serve([](HANDLE pipe) { write_and_close(pipe, show_payload(200)); });
    EXPECT_TRUE(capture.find(log::Level::warn, "").empty());
    EXPECT_TRUE(main_visible());
  }
}

TEST_F(ActivationListenerWineTest, APayloadOfExactlyTheLimitIsServed) {
  ASSERT_TRUE(shell_->hide("main"));
  log::testing::CaptureOutput capture;
  serve([](HANDLE pipe) { write_and_close(pipe, show_payload(kActivationPayloadLimit)); });
  EXPECT_TRUE(capture.find(log::Level::warn, "").empty());
  EXPECT_TRUE(main_visible());
}

}  // namespace
}  // namespace pelmor::app
