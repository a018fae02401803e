// Steps of the data folder that make, rename or remove, with one of its folders (or the data
// folder itself) swapped for a junction to a copy of it outside while the program runs: each goes
// through the data folder's verified folders, so nothing behind the junction is made, moved or
// removed, and what lands anywhere lands in the folder that was checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "context/state_records.hpp"
#include "core/account/protected_store.hpp"
#include "core/history/store.hpp"
#include "core/storage/kv_store.hpp"
#include "core/windows/data_files.hpp"
#include "features/auth/service/session_store.hpp"
#include "features/optimizations/store.hpp"
#include "program_fixture.hpp"
#include "support/link_maker.hpp"

namespace pelmor::app {
namespace {

namespace fs = std::filesystem;
using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::write_text;

// Every entry under `folder` with its bytes ("<folder>" for a folder).
std::map<std::string, std::string> entries_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(item.path(), folder).generic_string();
    out[name] = item.is_directory() ? "<folder>" : read_text(item.path());
  }
  return out;
}

// A copy of the tree `from` made in the folder `to`, one entry at a time (fs::copy of a folder
// into an existing one fails on MinGW's library).
void copy_tree(const fs::path& from, const fs::path& to) {
  for (const auto& item : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(item.path(), from);
    if (item.is_directory()) {
      fs::create_directories(target);
    } else {
      write_text(target, read_text(item.path()));
    }
  }
}

constexpr std::string_view kTornHealth = R"({"last_start_at": 5, "consecu)";

// What a step is given: the program's state, the data folder by its path (now leading through
// the junction), the folder that was swapped away (where the checked folders now are) and the
// session's store (opened before the swap).
struct Step {
  testing::ProgramFixture& program;
  fs::path data;
  fs::path moved;
  core::KvStore session;
};

struct LinkCase {
  std::string name;
  // The folder of the data folder swapped for the junction; empty: the data folder itself.
  std::string swapped;
  // Run before the swap, on the real data folder.
  std::function<void(testing::ProgramFixture&, const fs::path& data)> before;
  std::function<void(Step&)> step;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class DataFolderLinks : public testing::ProgramFixture,
                        public ::testing::WithParamInterface<LinkCase> {};

TEST_P(DataFolderLinks, NothingBehindTheJunctionIsMadeMovedOrRemoved) {
  const LinkCase& c = GetParam();
  prepare();
  make_data_folder();
  const fs::path data = data_folder();
  write_text(data / std::string(account::kAuthSessionStorePath), R"({"auth_state":{}})");
  auto files = context_->kv_store_files();
  ASSERT_TRUE(files) << files.error().display();
  auto session = (*files)->open(std::string(account::kAuthSessionStorePath));
  ASSERT_TRUE(session) << session.error().message;
  if (c.before) c.before(*this, data);
  ASSERT_FALSE(HasFatalFailure());

  // Outside: a copy of the swapped folder, so a step by path through the junction shows.
  const fs::path swapped = c.swapped.empty() ? data : data / c.swapped;
  TempFolder outside;
  copy_tree(swapped, outside.path());
  const auto before = entries_of(outside.path());
  const fs::path moved = fs::path(swapped) += ".moved";
  std::error_code renamed;
  fs::rename(swapped, moved, renamed);
  ASSERT_FALSE(renamed) << renamed.message();
  if (auto error = pelmor::testing::make_junction(outside.path(), swapped)) {
    GTEST_SKIP() << "no junction can be made here: " << error.message();
  }

  Step step{*this, data, moved, std::move(*session)};
  c.step(step);
  EXPECT_EQ(entries_of(outside.path()), before);
  const auto kind = windows::entry_kind(swapped);
  EXPECT_TRUE(kind && *kind == windows::EntryKind::kLink);
  // The junction goes as itself before the data folder does, so that no removal enters the copy.
  EXPECT_FALSE(windows::remove_entry(swapped));
}

void remove_folder(const fs::path& folder) { ASSERT_FALSE(pelmor::testing::remove_tree(folder)); }

const LinkCase kLinkCases[] = {
    {"StateTheOptimizationStatesMakeTheirFolder", "state",
     [](testing::ProgramFixture&, const fs::path& data) {
       remove_folder(data / "state/optimizer");
     },
     [](Step& s) {
       EXPECT_FALSE(optimizations::write_optimization_states_blocking(
           s.data / "state/optimizer/optimizations.json", {}));
     }},
    {"TopTheOptimizationStatesMakeTheirFolder", "",
     [](testing::ProgramFixture&, const fs::path& data) {
       remove_folder(data / "state/optimizer");
     },
     [](Step& s) {
       EXPECT_TRUE(optimizations::write_optimization_states_blocking(
           s.data / "state/optimizer/optimizations.json", {}));
       EXPECT_TRUE(fs::exists(s.moved / "state/optimizer/optimizations.json"));
     }},
    {"StateTheSessionStoreDiscardsItsFile",
     "state",
     {},
     [](Step& s) { EXPECT_FALSE(auth::kv_session_store(std::move(s.session))->discard_file()); }},
    {"TopTheSessionStoreDiscardsItsFile",
     "",
     {},
     [](Step& s) {
       EXPECT_TRUE(auth::kv_session_store(std::move(s.session))->discard_file());
       EXPECT_FALSE(fs::exists(s.moved / std::string(account::kAuthSessionStorePath)));
     }},
    // The folder is made where it was checked; the database itself, opened by its path, is
    // refused as reached through a link.
    {"TopTheHistoryMakesItsFolder", "",
     [](testing::ProgramFixture&, const fs::path& data) { remove_folder(data / "history"); },
     [](Step& s) {
       auto store =
           history::open_history_store(s.data / "history/history.db", history::PoolSettings{});
       ASSERT_FALSE(store);
       EXPECT_NE(store.error().display().find("through a link"), std::string::npos)
           << store.error().display();
       EXPECT_TRUE(fs::is_directory(s.moved / "history"));
     }},
    {"TopTheStartupHealthMakesItsFolder", "",
     [](testing::ProgramFixture&, const fs::path& data) { remove_folder(data / "runtime"); },
     [](Step& s) {
       EXPECT_TRUE(save_startup_health(s.program.app_, {}));
       EXPECT_TRUE(fs::exists(s.moved / "runtime/startup-health.json"));
     }},
    // The unreadable record is moved aside in the folder it was read from.
    {"TopTheStartupHealthMovesAnUnreadableRecordAside", "",
     [](testing::ProgramFixture& program, const fs::path& data) {
       ASSERT_TRUE(context::store_bound_state(
           program.app_, context::kStartupHealthRecord, std::string(kTornHealth), [&] {
             write_text(data / "runtime/startup-health.json", kTornHealth);
             return true;
           }));
     },
     [](Step& s) {
       auto loaded = load_startup_health_for_update(s.program.app_);
       ASSERT_TRUE(loaded) << loaded.error().display();
       EXPECT_EQ(read_text(s.moved / "runtime/startup-health.json.corrupt"), kTornHealth);
     }},
};

INSTANTIATE_TEST_SUITE_P(Steps, DataFolderLinks, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pelmor::app
