// The scan's time limits on a test clock: the icon wait, the scan-wide deadline, the folder walk's
// file cap, and a clear that overtakes a running scan. Slow calls are fault rules that hold on the
// runtime's VirtualClock, so nothing here waits in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/install.hpp"
#include "commands/ipc_commands.hpp"
#include "context/context.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/uninstaller/applications/software/source.hpp"
#include "support/dispatch_call.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::uninstaller {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTimingUninstall =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kTimingIcon = "iVBORw0KGgo=";

runtime::RuntimeOptions timing_options(runtime::VirtualClock& clock) {
  runtime::RuntimeOptions options;
  options.worker_threads = 2;
  options.max_blocking_threads = 8;
  options.virtual_clock = &clock;
  return options;
}

template <typename T>
asio::awaitable<void> timing_blocking(std::function<T()>* job, std::optional<T>* out,
                                      std::atomic<bool>* done) {
  auto result = co_await runtime::run_blocking([job] { return (*job)(); });
  if (result) *out = std::move(*result);
  done->store(true);
}

class SoftwareTimingTest : public ::testing::Test {
 protected:
  SoftwareTimingTest() : runtime_(timing_options(clock_)) {}
  ~SoftwareTimingTest() override { runtime_.shutdown(); }

  // An application whose uninstaller exists and has an icon; `hold` makes its icon slow.
  void app(std::string subkey, std::chrono::milliseconds hold = 0ms, bool sized = true) {
    const std::string folder = "C:\\Program Files\\" + subkey;
    const std::string program = folder + "\\u.exe";
    windows::sim::SimFileInfo file;
    file.size = 4000;
    file.icon = std::string(kTimingIcon);
    ASSERT_TRUE(sim_->files().put(program, file));
    const std::string key = std::string(kTimingUninstall) + "\\" + subkey;
    auto put = [&](std::string_view name, windows::RegistryValue value) {
      ASSERT_TRUE(windows::write_registry_value(sim_->machine().registry(),
                                                windows::RegistryRoot::local_machine, key, name,
                                                std::move(value)));
    };
    put("DisplayName", windows::RegSz{subkey});
    put("UninstallString", windows::RegSz{"\"" + program + "\" /S"});
    put("InstallLocation", windows::RegSz{folder});
    if (sized) put("EstimatedSize", windows::RegDword{1});
    if (hold > 0ms) {
      windows::sim::FaultRule rule;
      rule.call = "icons.extract";
      rule.path = program;
      rule.hold = hold;
      sim_->add_fault(std::move(rule));
    }
  }

  // Runs `job` as a blocking job of the runtime, moving the clock on in small steps until it has
  // ended; `elapsed` is the test time it took.
  template <typename T>
  T on_clock(std::function<T()> job, std::chrono::nanoseconds* elapsed = nullptr) {
    std::optional<T> out;
    std::atomic<bool> done{false};
    const base::MonoTime start = clock_.mono_now();
    runtime::spawn(runtime_, timing_blocking<T>(&job, &out, &done));
    for (int step = 0; !done.load() && step < 100000; ++step) clock_.advance(10ms);
    EXPECT_TRUE(done.load());
    if (elapsed) *elapsed = clock_.mono_now() - start;
    return out ? std::move(*out) : T{};
  }

  std::vector<InstalledSoftware> scan(std::chrono::nanoseconds* elapsed = nullptr) {
    std::function<std::vector<InstalledSoftware>()> job = [this] {
      SoftwareScanMachine machine{std::shared_ptr<windows::Machine>(sim_, &sim_->machine()),
                                  clock_};
      SoftwareScanOptions options{clock_.mono_now() + 3s, false};
      return read_installed_software(machine, options);
    };
    return on_clock(std::move(job), elapsed);
  }

  static const InstalledSoftware* find(const std::vector<InstalledSoftware>& list,
                                       std::string_view name) {
    for (const InstalledSoftware& record : list) {
      if (record.name == name) return &record;
    }
    return nullptr;
  }

  runtime::VirtualClock clock_;
  runtime::Runtime runtime_;
  std::shared_ptr<windows::sim::SimMachine> sim_ = std::make_shared<windows::sim::SimMachine>();
};

TEST_F(SoftwareTimingTest, AnIconLaterThanItsWaitIsDroppedAndTheScanGoesOn) {
  app("Late", 1s);
  app("Slow", 500ms);
  app("Quick");
  std::chrono::nanoseconds elapsed{};
  const auto list = scan(&elapsed);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(find(list, "Late")->icon_data, std::nullopt);
  EXPECT_EQ(find(list, "Slow")->icon_data, kTimingIcon);
  EXPECT_EQ(find(list, "Quick")->icon_data, kTimingIcon);
  // 750 ms for the late icon and 500 ms for the slow one; the late helper did not hold the scan.
  EXPECT_GE(elapsed, 1250ms);
  EXPECT_LT(elapsed, 1300ms);
}

TEST_F(SoftwareTimingTest, EntriesReachedAfterTheDeadlineGetNoIconAndNoMeasuredSize) {
  // Five late icons take the scan to 3.75 s; the fifth still starts, at exactly 3 s.
  for (const char* name : {"A1", "A2", "A3", "A4", "A5"}) app(name, 1s);
  app("Zed", 0ms, false);
  windows::sim::SimFileInfo data;
  data.size = 96;
  ASSERT_TRUE(sim_->files().put("C:\\Program Files\\Zed\\data.bin", data));

  std::chrono::nanoseconds elapsed{};
  const auto late = scan(&elapsed);
  ASSERT_EQ(late.size(), 6u);
  EXPECT_GE(elapsed, 3750ms);
  EXPECT_LT(elapsed, 3800ms);
  EXPECT_EQ(find(late, "Zed")->icon_data, std::nullopt);
  EXPECT_EQ(find(late, "Zed")->size, 0u);

  // Without the slow icons the same entry is complete.
  sim_->clear_faults();
  const auto timely = scan();
  EXPECT_EQ(find(timely, "Zed")->icon_data, kTimingIcon);
  EXPECT_EQ(find(timely, "Zed")->size, 4096u);
  EXPECT_EQ(find(timely, "A5")->icon_data, kTimingIcon);
}

TEST_F(SoftwareTimingTest, TheFolderWalkStopsAtFiftyThousandFiles) {
  windows::sim::SimFileInfo one;
  one.size = 1;
  for (int n = 0; n < 50'010; ++n) {
    ASSERT_TRUE(sim_->files().put("C:\\Big\\f" + std::to_string(100000 + n), one));
  }
  windows::sim::SimFileInfo big;
  big.size = 1'000'000;
  ASSERT_TRUE(sim_->files().put("C:\\Big\\zz\\big.bin", big));
  // Listing the folder the walk never reaches would outlast its budget.
  windows::sim::FaultRule slow;
  slow.call = "file_system.list_directory";
  slow.path = "C:\\Big\\zz";
  slow.hold = 1s;
  sim_->add_fault(std::move(slow));

  std::function<std::optional<std::uint64_t>()> job = [this] {
    SoftwarePathContext context{sim_->machine().environment(), sim_->machine().file_system()};
    return measure_folder_size(context, clock_, "C:\\Big", kFolderSizeBudget);
  };
  std::chrono::nanoseconds elapsed{};
  EXPECT_EQ(on_clock(std::move(job), &elapsed), std::optional<std::uint64_t>(50'000));
  EXPECT_LT(elapsed, 100ms);
}

TEST_F(SoftwareTimingTest, AFolderListingPastTheBudgetMeasuresNothing) {
  windows::sim::SimFileInfo file;
  file.size = 10;
  ASSERT_TRUE(sim_->files().put("C:\\Slow\\a\\one.bin", file));
  ASSERT_TRUE(sim_->files().put("C:\\Slow\\b\\two.bin", file));
  windows::sim::FaultRule slow;
  slow.call = "file_system.list_directory";
  slow.path = "C:\\Slow\\a";
  slow.hold = 800ms;
  sim_->add_fault(std::move(slow));
  std::function<std::optional<std::uint64_t>()> job = [this] {
    SoftwarePathContext context{sim_->machine().environment(), sim_->machine().file_system()};
    return measure_folder_size(context, clock_, "C:\\Slow", kFolderSizeBudget);
  };
  EXPECT_EQ(on_clock(job), std::nullopt);
  // The hold is spent: the same walk now counts both files.
  EXPECT_EQ(on_clock(job), std::optional<std::uint64_t>(20));
}

// The commands on the same clock, with a data folder.
class SoftwareClearTimingTest : public SoftwareTimingTest {
 protected:
  SoftwareClearTimingTest() : table_(runtime_) {
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    app_.state().manage(std::shared_ptr<windows::Machine>(sim_, &sim_->machine()));
    EXPECT_TRUE(app::install_program(table_, app_).empty());
  }

  std::filesystem::path snapshot(std::string_view name) const {
    return data_.path() / "state" / "uninstaller" / name;
  }

  pelmor::testing::TempFolder data_;
  commands::CommandTable table_;
  commands::AppHandle app_;
};

TEST_F(SoftwareClearTimingTest, AClearWhileAListScanRunsWinsOverTheScan) {
  app("Alpha", 1s);
  auto listed = pelmor::testing::start_command(table_, app_, "get_installed_software", "{}");
  // The scan now waits for Alpha's icon.
  clock_.advance(100ms);
  ASSERT_EQ(listed.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(pelmor::testing::call_command(table_, app_, "clear_installed_software_cache", "{}").body,
            "null");
  app("Beta");
  for (int step = 0; step < 200 && listed.wait_for(0s) != std::future_status::ready; ++step) {
    clock_.advance(10ms);
  }
  ASSERT_EQ(listed.wait_for(0s), std::future_status::ready);
  // The overtaken scan answers its caller with what it saw...
  const commands::InvokeReply first = listed.get();
  EXPECT_NE(first.body.find(R"("name":"Alpha")"), std::string::npos) << first.body;
  EXPECT_EQ(first.body.find(R"("name":"Beta")"), std::string::npos) << first.body;
  // ...and brings back neither a snapshot nor a cached list or count.
  EXPECT_FALSE(std::filesystem::exists(snapshot("installed_software.json")));
  EXPECT_FALSE(std::filesystem::exists(snapshot("installed_software_count.json")));
  auto count = pelmor::testing::start_command(table_, app_, "get_installed_software_count", "{}");
  clock_.advance(0ms);
  EXPECT_EQ(count.get().body, "2");
  auto again = pelmor::testing::start_command(table_, app_, "get_installed_software", "{}");
  for (int step = 0; step < 200 && again.wait_for(0s) != std::future_status::ready; ++step) {
    clock_.advance(10ms);
  }
  const commands::InvokeReply second = again.get();
  EXPECT_NE(second.body.find(R"("name":"Beta")"), std::string::npos) << second.body;
  EXPECT_TRUE(std::filesystem::exists(snapshot("installed_software.json")));
}

}  // namespace
}  // namespace pelmor::uninstaller
