// The journal as the features reach it: through the history store of the managed context.
#include "context/journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "context/context.hpp"
#include "core/history/store.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::context {
namespace {

// Walks one entry through its life: an append that fails while nothing is managed, then append,
// change and lookup once the context is managed.
TEST(JournalHelpers, ReachTheStoreOfTheContextInTheManagedState) {
  pelmor::testing::TempFolder data;
  runtime::Runtime runtime;
  commands::AppHandle app;
  // Built anew for each append. The entry carries two keys: the change below finds it by "j-1",
  // the lookup by "booster-7" together with the feature.
  const auto entry = [] {
    history::OperationJournalEntry e;
    e.journal_id = "j-1";
    e.feature = history::OperationJournalFeature::kBooster;
    e.action_type = "service";
    e.target_label = "Spooler";
    e.summary = "Stopped";
    e.source_history_id = "booster-7";
    return e;
  };
  // The handle has no context yet, so the append must come back as an error value.
  const auto missing = runtime::block_on(runtime, append_journal_entry(app, entry()));
  EXPECT_EQ(missing.error(), core::AppError::unexpected("History store not initialized"));

  auto context = create_app_context("", "", "", runtime);
  AppEnvironment environment;
  // Holds the temp folder by reference, so `data` has to outlive the calls made through this
  // environment.
  environment.resolve_data_folder = [&data] {
    return base::Result<std::filesystem::path, std::string>(data.path());
  };
  environment.open_history_store = [](const std::filesystem::path& file) {
    return history::open_history_store(file);
  };
  ASSERT_TRUE(initialize_app_directories(*context, environment));
  app.state().manage(context);

  ASSERT_TRUE(runtime::block_on(runtime, append_journal_entry(app, entry())));
  // Edits the entry in place; the lookup afterwards has to see the new status, which shows that
  // the change reached the store.
  history::JournalEntryChange revert = [](history::OperationJournalEntry& e) {
    e.status = history::ActionStatus::kReverted;
  };
  ASSERT_TRUE(runtime::block_on(runtime, update_journal_entry(app, "j-1", revert)));
  const auto found =
      runtime::block_on(runtime, find_journal_entry_by_source_history(
                                     app, "booster-7", history::OperationJournalFeature::kBooster));
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(found->status, history::ActionStatus::kReverted);
  // The path lies under the temp folder, so the resolver above decided where the database went.
  EXPECT_TRUE(std::filesystem::exists(data / "history/history.db"));
  runtime.shutdown();
}

}  // namespace
}  // namespace pelmor::context
