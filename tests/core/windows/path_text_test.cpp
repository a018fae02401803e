// Windows path text, read the same on both builds.
#include "core/windows/path_text.hpp"

#include <gtest/gtest.h>

namespace pelmor::windows {
namespace {

// Flattens a component list into one string, so a single comparison checks kinds, order and text
// together. Root, current and parent entries print only a mark, so their text is not compared
// here.
std::string kinds(std::string_view path) {
  std::string out;
  for (const PathComponent& c : path_components(path)) {
    switch (c.kind) {
      case PathComponentKind::kPrefix:
        out += "P(" + std::string(c.text) + ")";
        break;
      case PathComponentKind::kRoot:
        out += "R";
        break;
      case PathComponentKind::kCurrent:
        out += ".";
        break;
      case PathComponentKind::kParent:
        out += "^";
        break;
      case PathComponentKind::kNormal:
        out += "[" + std::string(c.text) + "]";
        break;
    }
  }
  return out;
}

TEST(PathText, ComponentsOfEveryForm) {
  EXPECT_EQ(kinds("C:\\Users\\P"), "P(C:)R[Users][P]");
  EXPECT_EQ(kinds("C:x"), "P(C:)[x]");
  // Repeated separators and an inner "." yield no component, while a leading "." does, as in
  // "./a/../b". There ".." also stays, with "a" still before it.
  EXPECT_EQ(kinds("c:/a//b/./c/"), "P(c:)R[a][b][c]");
  EXPECT_EQ(kinds("\\\\server\\share\\x"), "P(\\\\server\\share)R[x]");
  EXPECT_EQ(kinds("//server/share"), "P(//server/share)");
  EXPECT_EQ(kinds("\\\\?\\C:\\a/b\\."), "P(\\\\?\\C:)R[a/b].");
  EXPECT_EQ(kinds("\\\\?\\UNC\\s\\h\\x"), "P(\\\\?\\UNC\\s\\h)R[x]");
  EXPECT_EQ(kinds("\\\\?\\Volume{1}\\x"), "P(\\\\?\\Volume{1})R[x]");
  EXPECT_EQ(kinds("\\\\.\\pipe\\name"), "P(\\\\.\\pipe)R[name]");
  EXPECT_EQ(kinds("\\x"), "R[x]");
  EXPECT_EQ(kinds("./a/../b"), ".[a]^[b]");
  EXPECT_EQ(kinds("a/."), "[a]");
  EXPECT_EQ(kinds(""), "");
}

TEST(PathText, AbsoluteAndRooted) {
  EXPECT_TRUE(path_is_absolute("C:\\x"));
  EXPECT_FALSE(path_is_absolute("C:x"));
  // A root without a drive still depends on the current drive, so having a root is not enough to
  // be absolute.
  EXPECT_FALSE(path_is_absolute("\\x"));
  EXPECT_TRUE(path_has_root("\\x"));
  // A share counts as absolute with nothing after it, though its component list can be a prefix
  // with no root.
  EXPECT_TRUE(path_is_absolute("\\\\server\\share"));
  EXPECT_TRUE(path_is_absolute("\\\\?\\C:\\x"));
  EXPECT_FALSE(path_is_absolute("x\\y"));
}

TEST(PathText, JoinParentNameStemExtension) {
  EXPECT_EQ(path_join("C:\\Users", "P"), "C:\\Users\\P");
  EXPECT_EQ(path_join("C:\\Users\\", "P"), "C:\\Users\\P");
  // No separator goes in after a bare drive: "C:x" is relative to that drive's current folder, and
  // "C:\x" would name another place.
  EXPECT_EQ(path_join("C:", "x"), "C:x");
  EXPECT_EQ(path_join("C:\\Users", "D:\\x"), "D:\\x");
  // A rooted second part replaces all but the prefix of the first.
  EXPECT_EQ(path_join("C:\\Users", "\\x"), "C:\\x");
  EXPECT_EQ(path_join("", "x"), "x");
  EXPECT_EQ(path_parent("C:\\Users\\P"), "C:\\Users");
  EXPECT_EQ(path_parent("C:\\Users"), "C:\\");
  EXPECT_EQ(path_parent("C:\\"), std::nullopt);
  // A lone relative name has an empty parent, which differs from the nullopt of a bare root.
  EXPECT_EQ(path_parent("x"), "");
  EXPECT_EQ(path_parent("a\\b\\\\"), "a");
  EXPECT_EQ(path_parent("\\\\s\\h\\x"), "\\\\s\\h\\");
  EXPECT_EQ(path_file_name("C:\\a\\b.txt\\"), "b.txt");
  EXPECT_EQ(path_file_name("C:\\a\\.."), std::nullopt);
  EXPECT_EQ(path_file_name("C:\\"), std::nullopt);
  EXPECT_EQ(path_stem("C:\\a.tar.gz"), "a.tar");
  EXPECT_EQ(path_extension("C:\\a.tar.gz"), "gz");
  EXPECT_EQ(path_stem("C:\\.profile"), ".profile");
  EXPECT_EQ(path_extension("C:\\.profile"), std::nullopt);
  // A closing dot gives an empty extension; nullopt means that no dot splits the name.
  EXPECT_EQ(path_extension("C:\\name."), "");
  EXPECT_EQ(path_extension("C:\\Preferences"), std::nullopt);
  EXPECT_EQ(path_with_extension("C:\\Preferences", "bak"), "C:\\Preferences.bak");
  EXPECT_EQ(path_with_extension("C:\\a.json", "bak"), "C:\\a.bak");
  EXPECT_EQ(path_with_extension("C:\\.rc", "bak"), "C:\\.rc.bak");
  EXPECT_EQ(path_with_extension("C:\\", "bak"), "C:\\");
}

// The file name is found from the end of the path without listing its components; over every
// mix of prefix, separators and special names it is still the last component when that is a
// name, and the extension is replaced at that component's place.
TEST(PathText, TheFileNameIsTheLastComponentOfEveryForm) {
  const std::vector<std::string> starts = {"",         "C:",          "C:\\",  "\\",
                                           "/",        "\\\\?\\C:\\", "\\\\?\\",
                                           "\\\\s\\h", "\\\\.\\",  "//s/h/",
                                           "\\\\?\\UNC\\s\\h"};
  const std::vector<std::string> pieces = {"a", ".", "..", "b.txt", ".p", "x."};
  const std::vector<std::string> separators = {"\\", "/", "\\\\"};
  std::vector<std::string> paths;
  for (const std::string& start : starts) {
    paths.push_back(start);
    for (const std::string& first : pieces) {
      for (const std::string& separator : separators) {
        for (const std::string& second : pieces) {
          // The start is glued on without a separator, so "\\s\h" with "a" lengthens the share
          // name instead of adding a component. The last form below puts the separator in.
          paths.push_back(start + first);
          paths.push_back(start + first + separator + second);
          paths.push_back(start + first + separator + second + separator);
          paths.push_back(start + separator + first + separator + second);
        }
      }
    }
  }
  for (const std::string& path : paths) {
    const std::vector<PathComponent> components = path_components(path);
    std::optional<std::string_view> expected;
    if (!components.empty() && components.back().kind == PathComponentKind::kNormal) {
      expected = components.back().text;
    }
    const std::optional<std::string_view> name = path_file_name(path);
    ASSERT_EQ(name, expected) << path;
    if (name) {
      // Equal text could come from the wrong place, as in "a\a", so the view must also begin at
      // the same byte of the path.
      EXPECT_EQ(name->data(), expected->data()) << path;
      const std::size_t at = static_cast<std::size_t>(expected->data() - path.data());
      const std::size_t dot = expected->rfind('.');
      // A dot at index 0 belongs to the stem. For "C:\b.txt\", at is 3 and keep is 1, giving
      // "C:\b.dat" without the trailing separator; ".p" keeps both characters and becomes
      // ".p.dat".
      const std::size_t keep = dot == std::string_view::npos || dot == 0 ? expected->size() : dot;
      EXPECT_EQ(path_with_extension(path, "dat"), path.substr(0, at + keep) + ".dat") << path;
    } else {
      // With no file name to extend, the path comes back unchanged, trailing separators included.
      EXPECT_EQ(path_with_extension(path, "dat"), path) << path;
    }
  }
}

}  // namespace
}  // namespace pelmor::windows
