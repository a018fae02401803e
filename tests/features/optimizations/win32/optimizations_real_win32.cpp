// The tweak list on the real Windows layer under Wine: the version readers on the prefix's own
// CurrentVersion key, and the commands saving, listing and reverting two registry tweaks through
// the real dispatcher, over a real data folder, on the prefix's registry.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/invoke.hpp"
#include "context/context.hpp"
#include "core/events.hpp"
#include "support/feature_gates.hpp"
#include "core/json/json.hpp"
#include "core/runtime/runtime.hpp"
#include "core/storage/data_files.hpp"
#include "core/system/os_version.hpp"
#include "core/windows/real_machine.hpp"
#include "features/optimizations/events.hpp"
#include "features/optimizations/install.hpp"
#include "features/optimizations/types.hpp"
#include "support/dispatch_call.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::optimizations {
namespace {

constexpr const wchar_t* kRealCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const wchar_t* kRealPriorityControl = L"SYSTEM\\CurrentControlSet\\Control\\PriorityControl";
constexpr const wchar_t* kRealAdvertisingPolicy =
    L"SOFTWARE\\Policies\\Microsoft\\Windows\\AdvertisingInfo";
constexpr const wchar_t* kRealAdvertisingInfo =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\AdvertisingInfo";

LSTATUS real_set_string(const wchar_t* key, const wchar_t* name, DWORD type,
                        const std::wstring& data) {
  return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, type, data.c_str(),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}
LSTATUS real_set_dword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD data) {
  return RegSetKeyValueW(root, key, name, REG_DWORD, &data, sizeof(data));
}
std::optional<DWORD> real_dword(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (RegGetValueW(root, key, name, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return data;
}
std::optional<std::wstring> real_string(const wchar_t* key, const wchar_t* name) {
  wchar_t buffer[256];
  DWORD size = sizeof(buffer);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

windows::Machine& real_version_machine() {
  static windows::Machine machine = windows::make_real_machine();
  return machine;
}

// Each case writes CurrentBuildNumber itself; the prefix's own value comes back afterwards.
class RealVersionReaders : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = real_string(kRealCurrentVersion, L"CurrentBuildNumber"); }
  void TearDown() override {
    if (saved_) {
      ASSERT_EQ(real_set_string(kRealCurrentVersion, L"CurrentBuildNumber", REG_SZ, *saved_),
                ERROR_SUCCESS);
    }
  }
  std::optional<std::wstring> saved_;
};

TEST_F(RealVersionReaders, TheBuildNumberOnThePrefixsKey) {
  pelmor::testing::ScopedEnvironment variable("PELMOR_TEST_BUILD", "22631");
  struct Case {
    DWORD type;
    std::wstring stored;
    std::optional<std::uint32_t> build;
  };
  const std::vector<Case> cases = {
      {REG_SZ, L" 22631 ", 22631},
      {REG_SZ, L"+22631", 22631},
      {REG_SZ, L"++22631", std::nullopt},
      {REG_SZ, L"22631x", std::nullopt},
      {REG_SZ, L"", std::nullopt},
      {REG_EXPAND_SZ, L"%PELMOR_TEST_BUILD%", 22631},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored.begin(), c.stored.end()));
    ASSERT_EQ(real_set_string(kRealCurrentVersion, L"CurrentBuildNumber", c.type, c.stored),
              ERROR_SUCCESS);
    const auto build = core::read_windows_build_number(real_version_machine());
    ASSERT_TRUE(build) << build.error();
    EXPECT_EQ(*build, c.build);
  }
  // The string reader hands the text back as stored, blanks and all.
  ASSERT_EQ(real_set_string(kRealCurrentVersion, L"CurrentBuildNumber", REG_SZ, L" 22631 "),
            ERROR_SUCCESS);
  const auto text = core::read_current_version_value(real_version_machine(), "CurrentBuildNumber");
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, std::optional<std::string>(" 22631 "));
}

TEST_F(RealVersionReaders, AMissingOrMistypedValue) {
  ASSERT_EQ(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kRealCurrentVersion, L"CurrentBuildNumber"),
            ERROR_SUCCESS);
  auto missing = core::read_windows_build_number(real_version_machine());
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_EQ(real_set_dword(HKEY_LOCAL_MACHINE, kRealCurrentVersion, L"CurrentBuildNumber", 22631),
            ERROR_SUCCESS);
  auto mistyped = core::read_windows_build_number(real_version_machine());
  ASSERT_FALSE(mistyped);
  EXPECT_NE(mistyped.error().find("Failed to read registry value CurrentBuildNumber"),
            std::string::npos)
      << mistyped.error();
  // The DWORD reader takes it; a string is refused.
  auto number = core::open_current_version_key(real_version_machine(), "CurrentBuildNumber");
  ASSERT_TRUE(number) << number.error().display();
  EXPECT_EQ(*number, std::optional<std::uint32_t>(22631));
  ASSERT_EQ(real_set_string(kRealCurrentVersion, L"PelmorTestText", REG_SZ, L"3007"), ERROR_SUCCESS);
  EXPECT_FALSE(core::open_current_version_key(real_version_machine(), "PelmorTestText"));
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kRealCurrentVersion, L"PelmorTestText");
}

template <class T>
T real_reply_as(const commands::InvokeReply& reply) {
  EXPECT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  auto value = json::from_text<T>(reply.body);
  EXPECT_TRUE(value) << reply.body;
  return value ? *value : T{};
}

std::string real_change(std::string_view id, bool enabled) {
  return std::string(R"({"id":")") + std::string(id) + R"(","enabled":)" +
         (enabled ? "true" : "false") +
         R"(,"warnings":{"isFeatureBreaking":false,"isBetaTweak":false,"isEnergyDraining":false},"lastEdited":"2026-01-02T03:04:05.000Z"})";
}

std::optional<bool> real_listed(const std::vector<Optimization>& list, std::string_view id) {
  for (const Optimization& o : list) {
    if (o.id == id) return o.enabled;
  }
  return std::nullopt;
}

class RealOptimizationCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Neither tweak in effect to begin with.
    ASSERT_EQ(real_set_dword(HKEY_LOCAL_MACHINE, kRealPriorityControl, L"Win32PrioritySeparation", 2),
              ERROR_SUCCESS);
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kRealAdvertisingPolicy, L"DisabledByGroupPolicy");
    ASSERT_EQ(real_set_dword(HKEY_CURRENT_USER, kRealAdvertisingInfo, L"Enabled", 1), ERROR_SUCCESS);

    std::ofstream(data_.path() / std::string(core::kDataFolderMarkFile), std::ios::binary) << "";
    app_.state().manage(machine_);
    app_.state().manage<core::EventSink>(events_);
    app_.state().manage<context::FeatureGate>(gate_);
    const auto failures = context::install_app_context(app_, runtime_, data_.path());
    ASSERT_TRUE(failures.empty()) << failures.front();
    const auto installed = install_optimizations(table_, app_);
    ASSERT_TRUE(installed.empty()) << installed.front();
  }
  void TearDown() override { runtime_.shutdown(); }

  commands::InvokeReply call(std::string command, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(command), arguments);
  }
  std::vector<Optimization> fetch() {
    return real_reply_as<std::vector<Optimization>>(call("fetch_optimizations"));
  }
  std::vector<OptimizationApplyResult> save(const std::string& changes) {
    return real_reply_as<std::vector<OptimizationApplyResult>>(
        call("save_optimization_changes", R"({"changes":[)" + changes + "]}"));
  }

  std::shared_ptr<windows::Machine> machine_ =
      std::make_shared<windows::Machine>(windows::make_real_machine());
  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::AppHandle app_;
  commands::CommandTable table_{runtime_};
  std::shared_ptr<core::RecordingEventSink> events_ = std::make_shared<core::RecordingEventSink>();
  std::shared_ptr<pelmor::testing::FlagSnapshotGate> gate_ =
      std::make_shared<pelmor::testing::FlagSnapshotGate>(std::vector<std::string>{"optimizer"});
};

TEST_F(RealOptimizationCommands, SaveListAndRevertOnThePrefixsRegistry) {
  const auto before = fetch();
  EXPECT_EQ(real_listed(before, "prioritize_foreground"), false);
  EXPECT_EQ(real_listed(before, "advertising_id"), false);

  auto first = save(real_change("prioritize_foreground", true));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].success) << first[0].error.value_or("");
  EXPECT_EQ(real_dword(HKEY_LOCAL_MACHINE, kRealPriorityControl, L"Win32PrioritySeparation"), 38u);

  auto second = save(real_change("advertising_id", true));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0].success) << second[0].error.value_or("");
  // The inverted tweak: on means the advertising ID is turned off, for the user and by policy.
  EXPECT_EQ(real_dword(HKEY_LOCAL_MACHINE, kRealAdvertisingPolicy, L"DisabledByGroupPolicy"), 1u);
  EXPECT_EQ(real_dword(HKEY_CURRENT_USER, kRealAdvertisingInfo, L"Enabled"), 0u);

  // The list, recomputed by the saves, detects both on the real keys.
  const auto during = fetch();
  EXPECT_EQ(real_listed(during, "prioritize_foreground"), true);
  EXPECT_EQ(real_listed(during, "advertising_id"), true);

  const auto entries =
      real_reply_as<std::vector<OptimizationHistoryEntry>>(call("fetch_optimization_history"));
  ASSERT_EQ(entries.size(), 2u);
  std::string latest;
  for (const auto& entry : entries) {
    if (entry.id == "advertising_id") latest = entry.history_id;
  }
  ASSERT_FALSE(latest.empty());

  const auto reverted = real_reply_as<OptimizationsAppliedEvent>(
      call("revert_optimization_history_entry", R"({"historyId":")" + latest + R"("})"));
  ASSERT_EQ(reverted.results.size(), 1u);
  EXPECT_TRUE(reverted.results[0].success) << reverted.results[0].error.value_or("");
  EXPECT_NE(real_dword(HKEY_LOCAL_MACHINE, kRealAdvertisingPolicy, L"DisabledByGroupPolicy"), 1u);
  EXPECT_EQ(real_listed(reverted.updated_optimizations, "advertising_id"), false);
  EXPECT_EQ(real_listed(reverted.updated_optimizations, "prioritize_foreground"), true);
  EXPECT_EQ(real_dword(HKEY_LOCAL_MACHINE, kRealPriorityControl, L"Win32PrioritySeparation"), 38u);
  EXPECT_EQ(real_listed(fetch(), "advertising_id"), false);
}

}  // namespace
}  // namespace pelmor::optimizations
