// Steps of the data folder that make, rename or remove, with "state" swapped for a link to a
// folder outside it while the program runs: each goes through the data folder's verified folders,
// so nothing behind the link is made, moved or removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/account/protected_store.hpp"
#include "core/storage/data_files.hpp"
#include "core/storage/kv_store.hpp"
#include "core/windows/data_files.hpp"
#include "features/auth/service/session_store.hpp"
#include "features/optimizations/store.hpp"
#include "support/link_maker.hpp"
#include "support/temp_folder.hpp"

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

TEST(DataFolderLinks, AStateFolderSwappedForALinkGetsNothingMadeOrRemovedBehindIt) {
  struct Case {
    const char* name;
    // The step, over the data folder and the session's store (opened before the swap).
    std::function<void(const fs::path& data, core::KvStore session)> step;
  };
  const Case cases[] = {
      {"the optimization states' write makes its folder",
       [](const fs::path& data, core::KvStore) {
         EXPECT_FALSE(optimizations::write_optimization_states_blocking(
             data / "state/optimizer/optimizations.json", {}));
       }},
      {"the session store's discard removes its file",
       [](const fs::path&, core::KvStore session) {
         EXPECT_FALSE(auth::kv_session_store(std::move(session))->discard_file());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    TempFolder outside;
    auto root = windows::VerifiedFolder::open(data.path());
    ASSERT_TRUE(root) << root.error().message();
    const auto trust = windows::trust_data_folder(*root);
    ASSERT_FALSE(core::make_folders(data / "state/security"));
    write_text(data / std::string(account::kAuthSessionStorePath), R"({"auth_state":{}})");
    core::KvStoreOptions options;
    options.data_folder = data.path();
    core::KvStoreFiles files(std::move(options));
    auto session = files.open(std::string(account::kAuthSessionStorePath));
    ASSERT_TRUE(session) << session.error().message;
    // The outside folder holds what a step through the link would take: the session's file.
    write_text(outside / "security/auth_session.dat", "outside");
    const auto before = entries_of(outside.path());

    fs::rename(data / "state", data / "state.moved");
    if (auto error = pelmor::testing::make_directory_symlink(outside.path(), data / "state")) {
      GTEST_SKIP() << "a folder symlink cannot be made here: " << error.message();
    }
    c.step(data.path(), std::move(*session));
    EXPECT_EQ(entries_of(outside.path()), before);
    EXPECT_TRUE(fs::is_symlink(data / "state"));
  }
}

}  // namespace
}  // namespace pelmor::app
