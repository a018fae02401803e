// The tests' own folder helpers: every test folder is removed with them, so they must never
// reach through a link and never leave a read-only file behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/link_maker.hpp"
#include "support/temp_folder.hpp"
#include "support/tree.hpp"

namespace pelmor::testing {
namespace {

namespace fs = std::filesystem;

TEST(TestFolders, ATreeGoesWholeAndALinkInItIsNotFollowed) {
  TempFolder outside;
  write_text(outside / "kept.txt", "mine");
  TempFolder scratch;
  const fs::path root = scratch / "root";
  write_text(root / "a" / "b" / "deep.txt", "x");
  write_text(root / "readonly.txt", "y");
  fs::permissions(root / "readonly.txt", fs::perms::owner_read, fs::perm_options::replace);
  const bool linked = !make_junction(outside.path(), root / "a" / "link");

  const auto entries = entries_under(root);
  const auto at = [&](const fs::path& path) {
    return std::find(entries.begin(), entries.end(), path.lexically_normal()) - entries.begin();
  };
  for (const auto& entry : entries) EXPECT_NE(entry.filename(), "kept.txt") << entry;
  ASSERT_LT(at(root / "a" / "b" / "deep.txt"), static_cast<std::ptrdiff_t>(entries.size()));
  EXPECT_LT(at(root / "a"), at(root / "a" / "b"));
  EXPECT_LT(at(root / "a" / "b"), at(root / "a" / "b" / "deep.txt"));

  EXPECT_FALSE(remove_tree(root));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  if (linked) {
    EXPECT_EQ(read_text(outside / "kept.txt"), "mine");
  }
  EXPECT_FALSE(remove_tree(root)) << "a missing path is no error";
}

}  // namespace
}  // namespace pelmor::testing
