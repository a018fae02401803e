// The toast's XML, its sender's identity and the glyph, on the simulated machine.
#include "core/windows/toast.hpp"

#include <gtest/gtest.h>

#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::windows {
namespace {

// Checks how a toast is put together, from its smallest parts to the request the simulated shell
// receives. The escaping, the file URL and the sender's identity are tested as plain functions of
// their input, and toast_xml against whole documents, spaces and line breaks included. The fixture
// at the end runs show_toast_notification, which joins them: it looks for the glyph among the
// machine's resources, builds the XML and hands it to the shell.
TEST(ToastXmlTest, WithTargetAndGlyph) {
  EXPECT_EQ(toast_xml("pelmor is running in background",
                      "Click here to open pelmor, or click the system tray icon.", "pelmor://open",
                      "file:///C:/Program%20Files/pelmor/icons/toast-glyph.png"),
            "<toast activationType=\"protocol\" launch=\"pelmor://open\">\n"
            "            <visual>\n"
            "                <binding template=\"ToastGeneric\">\n"
            "                    <image placement=\"appLogoOverride\" "
            "src=\"file:///C:/Program%20Files/pelmor/icons/toast-glyph.png\"/>\n"
            "                    <text>pelmor is running in background</text>\n"
            "                    <text>Click here to open pelmor, or click the system tray "
            "icon.</text>\n"
            "                </binding>\n"
            "            </visual>\n"
            "        </toast>");
}

TEST(ToastXmlTest, WithoutTargetOrGlyph) {
  // Without a target both attributes go, not just `launch`. Without a glyph its line remains as
  // bare indentation, so the text must match even in that blank line.
  EXPECT_EQ(toast_xml("Title", "Body", std::nullopt, std::nullopt),
            "<toast>\n"
            "            <visual>\n"
            "                <binding template=\"ToastGeneric\">\n"
            "                    \n"
            "                    <text>Title</text>\n"
            "                    <text>Body</text>\n"
            "                </binding>\n"
            "            </visual>\n"
            "        </toast>");
}

TEST(ToastXmlTest, EveryTextIsEscapedAndEmptyTextsStayEmpty) {
  // The same characters are tried in a text, in the launch attribute and in the glyph's URL. An
  // empty body still yields a `text` element.
  const std::string xml = toast_xml("&<>\"'", "", "pelmor://open?a=1&b=\"2\"",
                                    "file:///C:/Games%20&%20Tools/pelmor/icons/toast-glyph.png");
  EXPECT_EQ(xml,
            "<toast activationType=\"protocol\" launch=\"pelmor://open?a=1&amp;b=&quot;2&quot;\">\n"
            "            <visual>\n"
            "                <binding template=\"ToastGeneric\">\n"
            "                    <image placement=\"appLogoOverride\" "
            "src=\"file:///C:/Games%20&amp;%20Tools/pelmor/icons/toast-glyph.png\"/>\n"
            "                    <text>&amp;&lt;&gt;&quot;&apos;</text>\n"
            "                    <text></text>\n"
            "                </binding>\n"
            "            </visual>\n"
            "        </toast>");
}

TEST(EscapeXmlTextTest, TheFiveEntitiesAmpersandFirst) {
  // If `&` were replaced last, `<` would first become `&lt;` and then `&amp;lt;`. Text that
  // already looks escaped is escaped again, so callers must pass plain text. Tabs, line breaks and
  // UTF-8 bytes pass unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
      {"&amp;", "&amp;amp;"},
      {"", ""},
      {"plain text", "plain text"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"\xC3\xA9t\xC3\xA9 & co", "\xC3\xA9t\xC3\xA9 &amp; co"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_xml_text(text), escaped) << text;
}

TEST(FileUrlTest, WindowsPathsAsFileUrls) {
  // `#` and `%` are encoded because they have a meaning in a URL, while `&` stays for the XML
  // step. Other letters are encoded byte by byte from UTF-8. A network path's server becomes the
  // URL's host, hence two slashes instead of three. Paths that aren't absolute give no URL, and
  // that includes `C:icons`, which depends on the drive's current folder.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"C:\\Program Files\\pelmor\\icons\\toast-glyph.png",
       "file:///C:/Program%20Files/pelmor/icons/toast-glyph.png"},
      {"D:\\Games & Tools\\x#1%.png", "file:///D:/Games%20&%20Tools/x%231%25.png"},
      {"C:\\caf\xC3\xA9\\a.png", "file:///C:/caf%C3%A9/a.png"},
      {"\\\\server\\share\\icons\\a.png", "file://server/share/icons/a.png"},
      {"C:\\", "file:///C:/"},
      {"icons\\a.png", std::nullopt},
      {"C:icons", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(file_url_of_path(path), url) << path;
}

TEST(ToastIdentityTest, FallsBackToTheProductNameThenPelmor) {
  struct Case {
    const char* identifier;
    std::optional<std::string> product;
    const char* expected;
  };
  // White space only decides whether a value counts as blank. A value that is chosen keeps its
  // outer spaces, as in ` app.pelmor.desktop `.
  const Case cases[] = {
      {"app.pelmor.desktop", "pelmor", "app.pelmor.desktop"},
      {" app.pelmor.desktop ", "pelmor", " app.pelmor.desktop "},
      {"   ", "pelmor Beta", "pelmor Beta"},
      {"", " Product ", " Product "},
      {"\t\n", "  ", "pelmor"},
      {"\xE2\x80\x83", std::nullopt, "pelmor"},  // an em space is white space too
      {"", std::nullopt, "pelmor"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toast_app_user_model_id(c.identifier, c.product), c.expected) << c.identifier;
  }
}

// Supplies an identity with both names filled in and a machine of its own for each test, where
// files can be placed before the toast is shown.
class ShowToastTest : public ::testing::Test {
 protected:
  // Makes the entry with the folders on the way.
  void make(const std::string& path, sim::SimFileInfo info) {
    auto made = sim_.files().put(path, info);
    ASSERT_TRUE(made) << path << ": " << made.error().display();
  }

  const ToastIdentity identity_{"app.pelmor.desktop", "pelmor"};
  sim::SimMachine sim_;
};

TEST_F(ShowToastTest, TheShellGetsTheXmlWithTheGlyphAndTheIdentity) {
  // The folder name has a space and an ampersand, so it must pass both encodings in order: the URL
  // turns the space into `%20`, then the XML turns `&` into `&amp;`.
  sim_.shell().set_resource_dir("C:\\Program Files\\pelmor & co");
  make("C:\\Program Files\\pelmor & co\\icons\\toast-glyph.png", {.size = 10});
  ASSERT_TRUE(show_toast_notification(sim_.machine(), identity_, "T", "B", "pelmor://open"));
  ASSERT_EQ(sim_.shell().toasts().size(), 1u);
  const ToastRequest sent = sim_.shell().toasts()[0];
  EXPECT_EQ(sent.app_user_model_id, "app.pelmor.desktop");
  EXPECT_EQ(sent.xml,
            toast_xml("T", "B", "pelmor://open",
                      "file:///C:/Program%20Files/pelmor%20&%20co/icons/toast-glyph.png"));
  // The expected XML above comes from toast_xml itself, so this looks for the escaped text
  // literally.
  EXPECT_NE(sent.xml.find("pelmor%20&amp;%20co"), std::string::npos);
}

TEST_F(ShowToastTest, AMissingGlyphOrAFolderInItsPlaceLeavesTheLogoOut) {
  ASSERT_TRUE(show_toast_notification(sim_.machine(), identity_, "T", "B", std::nullopt));
  // First there is nothing at the glyph's path, then a folder. Neither may stop the toast or end
  // up as its image.
  make("C:\\Program Files\\pelmor\\icons\\toast-glyph.png", sim::SimFileInfo::folder());
  ASSERT_TRUE(show_toast_notification(sim_.machine(), identity_, "T", "B", std::nullopt));
  for (const ToastRequest& sent : sim_.shell().toasts()) {
    EXPECT_EQ(sent.xml, toast_xml("T", "B", std::nullopt, std::nullopt));
  }
}

TEST_F(ShowToastTest, TheNotifiersErrorIsReturned) {
  // The failure is planted for one call only, so the same request made again below goes through.
  sim_.fail_next("shell.toast", 0x80040154);
  auto shown =
      show_toast_notification(sim_.machine(), {"  ", std::nullopt}, "T", "B", std::nullopt);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().display(), "Class not registered (0x80040154)");
  // A refused toast is not recorded, which makes the later one the first in the list.
  EXPECT_TRUE(sim_.shell().toasts().empty());
  ASSERT_TRUE(
      show_toast_notification(sim_.machine(), {"  ", std::nullopt}, "T", "B", std::nullopt));
  // Both the identifier and the product name are missing here, so the last fallback is what
  // reaches the shell.
  EXPECT_EQ(sim_.shell().toasts().at(0).app_user_model_id, "pelmor");
}

}  // namespace
}  // namespace pelmor::windows
