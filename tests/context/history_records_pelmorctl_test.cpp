// The revert through the built pelmorctl, as the problem was met: one run makes the change, the
// history database is edited between runs as any process of the user could (SQLite on the file),
// and the next run reverts. Each run starts from the machine the one before wrote out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/json/value.hpp"
#include "context/history_rows.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

using json::Value;

constexpr std::string_view kChangedOutside =
    "This history entry was changed outside pelmor and cannot be reverted";

class RevertPelmorctlTest : public ::testing::Test {
 protected:
  // One run on the machine the last run left (the default image first), writing the next.
  ToolRun run(std::string_view name, std::string_view arguments) {
    const std::filesystem::path next = folder_.path() / ("machine-" + std::to_string(++runs_) + ".json");
    ToolRun done = run_pelmorctl("--data-dir " + (folder_.path() / "data").string() +
                                 " --machine " + machine_ + " --machine-out " + next.string() +
                                 " --feature-flags all invoke " + std::string(name) + " " +
                                 quoted_argument(arguments));
    done.out = without_carriage_returns(done.out);
    if (done.out.ends_with('\n')) done.out.pop_back();
    machine_ = next.string();
    return done;
  }
  Value machine() const {
    std::ifstream in(machine_);
    return Value::parse(in);
  }
  std::filesystem::path database() const {
    return folder_.path() / "data" / "history" / "history.db";
  }
  // The id of the only entry the history holds, after the change.
  std::string only_entry_id() {
    pelmor::testing::HistoryFile history(database());
    const auto rows = history.rows();
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? std::string() : rows[0].payload["sourceHistoryId"].get<std::string>();
  }
  void edit_previous_state(const std::string& id, const std::function<void(Value&)>& edit) {
    pelmor::testing::HistoryFile history(database());
    auto row = history.row_of(id);
    ASSERT_TRUE(row);
    edit(row->payload["details"]["previousState"]);
    history.write(*row);
  }
  // Keeps the data folder as it is now, to run the untouched revert from it afterwards.
  void keep_data() {
    std::filesystem::copy(folder_.path() / "data", folder_.path() / "kept",
                          std::filesystem::copy_options::recursive);
    kept_machine_ = machine_;
  }
  void back_to_kept() {
    std::filesystem::remove_all(folder_.path() / "data");
    std::filesystem::rename(folder_.path() / "kept", folder_.path() / "data");
    machine_ = kept_machine_;
  }
  std::string revert(const std::string& id) {
    return R"({"entryId":")" + id + R"("})";
  }

  pelmor::testing::TempFolder folder_;
  std::string machine_ = pelmor::checkout::default_image_path();
  std::string kept_machine_;
  int runs_ = 0;
};

TEST_F(RevertPelmorctlTest, AServiceRowRewrittenToAnotherServiceChangesNothing) {
  ToolRun changed = run("update_service_startup_type",
                        R"({"serviceName":"BITS","startupType":"Disabled"})");
  ASSERT_EQ(changed.exit_code, 0) << changed.out << changed.err;
  ASSERT_EQ(machine()["services"]["BITS"]["start_type"], 4);
  const std::string id = only_entry_id();
  keep_data();

  edit_previous_state(id, [](Value& state) {
    state["name"] = "wuauserv";
    state["startup_type"] = "Disabled";
  });
  const Value before = machine();
  const ToolRun refused = run("revert_booster_history_entry", revert(id));
  EXPECT_EQ(refused.exit_code, 3) << refused.out << refused.err;
  EXPECT_NE(refused.out.find(kChangedOutside), std::string::npos) << refused.out;
  EXPECT_EQ(machine(), before);
  EXPECT_EQ(machine()["services"]["wuauserv"]["start_type"], 3);

  // The row as the program wrote it gives BITS back its Manual start.
  back_to_kept();
  const ToolRun reverted = run("revert_booster_history_entry", revert(id));
  ASSERT_EQ(reverted.exit_code, 0) << reverted.out << reverted.err;
  EXPECT_EQ(reverted.out, "null");
  EXPECT_EQ(machine()["services"]["BITS"]["start_type"], 3);
  EXPECT_EQ(machine()["services"]["wuauserv"]["start_type"], 3);
}

TEST_F(RevertPelmorctlTest, ADnsRowNamingAnotherResolverChangesNothing) {
  const auto ethernet_servers = [](const Value& image) {
    for (const Value& row : image["network_interfaces"]["rows"]) {
      if (row["alias"] == "Ethernet") return row["dns_servers"];
    }
    return Value();
  };
  const Value original = ethernet_servers(machine());
  ToolRun changed = run("apply_dns_settings",
                        R"({"serverId":"adguard-default","useEncrypted":false,"isWindows11":false})");
  ASSERT_EQ(changed.exit_code, 0) << changed.out << changed.err;
  const std::string id = only_entry_id();
  keep_data();

  edit_previous_state(id, [](Value& state) { state["previous_dns"] = {"203.0.113.66"}; });
  const Value before = machine();
  const ToolRun refused = run("revert_booster_history_entry", revert(id));
  EXPECT_EQ(refused.exit_code, 3) << refused.out << refused.err;
  EXPECT_NE(refused.out.find(kChangedOutside), std::string::npos) << refused.out;
  EXPECT_EQ(machine(), before);
  EXPECT_EQ(ethernet_servers(machine()).dump().find("203.0.113.66"), std::string::npos);

  // The row as the program wrote it puts the adapter's resolver back.
  back_to_kept();
  const ToolRun reverted = run("revert_booster_history_entry", revert(id));
  ASSERT_EQ(reverted.exit_code, 0) << reverted.out << reverted.err;
  const Value servers = ethernet_servers(machine());
  EXPECT_NE(servers.dump().find("127.0.0.1"), std::string::npos) << servers;
  EXPECT_EQ(servers.dump().find("94.140.14.14"), std::string::npos) << servers;
  EXPECT_EQ(servers.size(), original.size()) << servers;
}

}  // namespace
}  // namespace pelmor::commands
