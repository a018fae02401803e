// Manifests, icons, the "__MSG_" localisation passes and the record built from them.
#include "features/uninstaller/extensions/metadata.hpp"

#include <gtest/gtest.h>

#include "core/log/testing/capture_output.hpp"
#include "extension_machine.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

using testing::ExtensionMachine;

// Extension folders are written into a simulated file system and read back, from single manifest
// texts up to the finished record. A manifest's texts may be references into locale files, which
// the localisation passes try in a fixed order until one answers; a reference that none answers
// stays as it is. The record builder and the display-name reader sit on top of both steps. Where a
// failure is answered with nullopt, the captured log tells which cause it had.
constexpr std::string_view kFolder = "C:\\Ext\\abc\\1.0_0";

std::string in_folder(std::string_view relative) { return testing::at(kFolder, relative); }

TEST(ManifestReading, OptionalFieldsAndStrictTypes) {
  // The text begins with the three bytes of a UTF-8 byte order mark, which the parser has to step
  // over before the JSON.
  auto full = parse_manifest_text(
      "\xEF\xBB\xBF"
      R"({"name":"N","version":"2.1","description":null,"icons":{"16":"a.png"},)"
      R"("permissions":["tabs"],"default_locale":"en","manifest_version":3})");
  ASSERT_OK(full);
  EXPECT_EQ(full->name, "N");
  // A null reads as an absent field, not as an empty text.
  EXPECT_EQ(full->description, std::nullopt);
  EXPECT_EQ(full->icons->at("16"), "a.png");
  EXPECT_EQ(full->default_locale, "en");
  EXPECT_TRUE(parse_manifest_text("{}"));
  // Refused in turn: a number as the name, an object among the permissions, a number as an icon
  // path, a repeated key, unfinished JSON, and text after the closing brace.
  for (std::string_view bad : {R"({"name":3})", R"({"permissions":[{}]})", R"({"icons":{"16":1}})",
                               R"({"name":"a","name":"b"})", "[", "{} x"}) {
    auto parsed = parse_manifest_text(bad);
    EXPECT_FALSE(parsed) << bad;
  }
  EXPECT_NE(parse_manifest_text("7").error().find("struct ExtensionManifest"), std::string::npos);
}

TEST(ManifestReading, NamesThePathInItsErrors) {
  ExtensionMachine m;
  // Valid JSON with a wrong element type: the file is read without trouble, so the failure must
  // come from the parse step and carry its wording.
  m.file(in_folder("manifest.json"), R"({"permissions":[{}]})");
  auto broken = read_manifest(m.files(), in_folder("manifest.json"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(
      broken.error().starts_with("Failed to parse manifest " + in_folder("manifest.json") + ": "));
  auto missing = read_manifest(m.files(), in_folder("none.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().starts_with("Failed to read manifest " + in_folder("none.json") + ": "));
  // A lone 0xE9 byte is no valid UTF-8. It is refused while the file is read as text, before any
  // JSON parsing, hence "read" and not "parse" in the message.
  m.file(in_folder("latin1.json"), "{\"name\":\"\xE9\"}");
  EXPECT_TRUE(read_manifest(m.files(), in_folder("latin1.json"))
                  .error()
                  .starts_with("Failed to read manifest "));
}

TEST(ReadCaps, ALongerFileFailsWithTheLimitNamed) {
  ExtensionMachine m;
  windows::sim::SimFileInfo huge;
  // One byte over the limit. Only the size is set and no content is supplied, so the test need not
  // build a file of more than 4 MiB.
  huge.size = kManifestReadLimit + 1;
  ASSERT_TRUE(m.sim.files().put(in_folder("manifest.json"), huge));
  auto read = read_manifest(m.files(), in_folder("manifest.json"));
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("larger than the 4 MiB read limit"), std::string::npos);
  // Icons have their own, smaller limit. An icon over it gives no error to the caller, just
  // nullopt and a warning.
  huge.size = kIconReadLimit + 1;
  ASSERT_TRUE(m.sim.files().put(in_folder("big.png"), huge));
  log::testing::CaptureOutput capture;
  EXPECT_EQ(read_icon_data(m.files(), in_folder("big.png")), std::nullopt);
  EXPECT_TRUE(capture.contains(log::Level::warn, "larger than the 2 MiB read limit"));
}

TEST(IconData, IsTheBase64OfAPlainNonSvgFile) {
  ExtensionMachine m;
  m.file(in_folder("icon.png"), "abc");
  m.file(in_folder("empty.png"), "");
  // The upper-case extension shows that SVG files are recognised in any case.
  m.file(in_folder("icon.SVG"), "<svg/>");
  m.folder(in_folder("folder.png"));
  // Three bytes make exactly four base64 characters, so "abc" becomes "YWJj" with no padding.
  EXPECT_EQ(read_icon_data(m.files(), in_folder("icon.png")), "YWJj");
  // An empty file is still an icon that was read: it gives an empty text, which callers can tell
  // from nullopt.
  EXPECT_EQ(read_icon_data(m.files(), in_folder("empty.png")), "");
  log::testing::CaptureOutput capture;
  EXPECT_EQ(read_icon_data(m.files(), in_folder("icon.SVG")), std::nullopt);
  EXPECT_TRUE(capture.contains(log::Level::trace, "Skipping SVG icon file: "));
  EXPECT_EQ(read_icon_data(m.files(), in_folder("folder.png")), std::nullopt);
  EXPECT_EQ(read_icon_data(m.files(), in_folder("missing.png")), std::nullopt);
  EXPECT_TRUE(capture.contains(log::Level::trace, "Icon file does not exist or is not a file: "));
  // The fault is taken by the next read. The same icon was read without trouble above, so nullopt
  // can now come only from the failure, and it is logged as a warning where a skipped file leaves
  // just a trace.
  m.sim.fail_next("file_system.read", 5);
  EXPECT_EQ(read_icon_data(m.files(), in_folder("icon.png")), std::nullopt);
  EXPECT_TRUE(capture.contains(log::Level::warn, "Failed to read icon file "));
}

TEST(IconFiles, StayInsideTheExtensionFolder) {
  ExtensionMachine m;
  m.file(in_folder("images\\icon.png"), "x");
  // This file lies one level above the version folder, so it belongs to the same extension and is
  // still out of reach.
  m.file("C:\\Ext\\abc\\secret.txt", "s");
  m.file("C:\\Windows\\win.ini", "w");
  m.symlink(in_folder("link.png"), "C:\\Windows\\win.ini");
  m.junction(in_folder("out"), "C:\\Windows");
  // One leading separator is dropped, and the separators further in stay as the manifest wrote
  // them, so this result mixes "\\" and "/".
  EXPECT_EQ(icon_file_in_folder(m.files(), kFolder, "/images/icon.png"),
            in_folder("images/icon.png"));
  EXPECT_EQ(icon_file_in_folder(m.files(), kFolder, "\\images\\icon.png"),
            in_folder("images\\icon.png"));
  // Two paths climb out, one of them only after entering a folder; then come a full drive path, a
  // drive-relative one and a network share. "link.png" and "out/win.ini" look as if they were
  // inside and are caught only when links are followed. The last two are a named stream and an
  // empty path.
  for (std::string_view refused :
       {"../secret.txt", "images/../../secret.txt", "C:/Windows/win.ini", "C:win.ini",
        "//server/share/icon.png", "link.png", "out/win.ini", "icon.png:stream", ""}) {
    EXPECT_EQ(icon_file_in_folder(m.files(), kFolder, refused), std::nullopt) << refused;
  }
  // The length of 6 keeps the null character and what follows it in the string; without it the
  // text would end after "a".
  EXPECT_EQ(icon_file_in_folder(m.files(), kFolder, std::string("a\0.png", 6)), std::nullopt);
}

TEST(Localisation, PassOneReadsTypedMessagesWithCaseFolding) {
  ExtensionMachine m;
  m.file(in_folder("_locales\\en\\messages.json"),
         R"({"appName":{"message":"My App","description":"shown"},"dup":{"message":"first"},)"
         R"("dup":{"message":"later"}})");
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG_appName__", kFolder), "My App");
  // The key is found in another case than the file has it.
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG_APPNAME__", kFolder), "My App");
  // Here a whole reference is wrapped in another one. Both layers are taken off, which leaves
  // "appName".
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG___MSG_appName____", kFolder), "My App");
  // In a message file the later of two equal keys wins, whereas a manifest with a repeated key is
  // refused.
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG_dup__", kFolder), "later");
  // en-US comes before en.
  m.file(in_folder("_locales\\en-US\\messages.json"), R"({"appName":{"message":"US App"}})");
  // The same reference gave "My App" a moment ago, so the files are looked up afresh and no
  // earlier answer is kept.
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG_appName__", kFolder), "US App");
}

TEST(Localisation, TextsThatAreNoReferenceStayWithoutReadingAnything) {
  ExtensionMachine m;
  m.sim.fail_next("file_system.open_read", 5);  // would be taken by any read
  // None of these has both the exact prefix and the closing "__": a plain word, a prefix cut
  // short, a leading blank, a lower-case prefix, one underscore at the end, and an empty text.
  for (std::string_view text : {"Plain", "__MSG", " __MSG_a__", "__msg_a__", "__MSG_a_", ""}) {
    EXPECT_EQ(resolve_directory_message(m.files(), text, kFolder), text);
  }
  // The fault is still there: nothing was read.
  auto untouched = m.files().open_for_read("C:\\x", windows::LinkMode::follow);
  // Nothing was created at this path, so the code 5 below can come only from the fault armed at
  // the start. Had a lookup opened a file, that open would have used the fault up.
  ASSERT_FALSE(untouched);
  EXPECT_EQ(untouched.error().win32_code(), 5u);
}

TEST(Localisation, PassTwoReadsLooseJsonWhenTheTypedFormFails) {
  ExtensionMachine m;
  // One entry without "message" makes the typed read fail; pass 2 still finds the others.
  m.file(in_folder("_locales\\en\\messages.json"),
         R"({"broken":{"text":"x"},"Zeta":{"message":"Z"},"zeta":{"message":"z"}})");
  // No key is spelled "ZETA", so case is ignored and the first match in file order, "Zeta", gives
  // "Z".
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG_ZETA__", kFolder), "Z");
  // An exact match goes before a folded one: "zeta" gives "z" although "Zeta" stands earlier in
  // the file.
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG_zeta__", kFolder), "z");
  // The first file stays in place and has no "other", so a file without the key does not end the
  // search.
  m.file(in_folder("locales\\en-US.json"), R"({"other":{"message":"O"}})");
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG_other__", kFolder), "O");
}

TEST(Localisation, EntityFilesByAllThreeMethods) {
  ExtensionMachine m;
  // 1: the pattern, keyword and name in any ASCII case.
  m.file(in_folder("locale\\en-US\\global.dtd"), "<!-- names -->\n<!entity EXTNAME 'My Add-on'>\n");
  // "EXTNAME" in the file answers "extName" in the reference, and the value stands in single
  // quotes.
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG_extName__", kFolder), "My Add-on");
  // 2: the exact declaration, whose value may span lines, which the pattern's value cannot.
  m.file(in_folder("locales\\en-US.dtd"), "<!ENTITY desc \"two\nlines\">");
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG_desc__", kFolder), "two\nlines");
  // 3: line by line, for names the pattern's "\w+" cannot take, compared in lower case; a value
  // needs its quotes and ">", and its words are joined by one blank.
  m.file(in_folder("chrome\\locale\\en-US\\global.dtd"),
         "  <!ENTITY <!ENTITY Tip.Text \">\r\n  <!ENTITY Tip.Text  \"Hello   there\">  \r\n");
  // The first line of the file names Tip.Text too but has a single quote mark and so no complete
  // value; the search goes on to the second line. There the three blanks between the words shrink
  // to one.
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG_tip.text__", kFolder), "Hello there");
}

TEST(Localisation, DefaultLocaleIsTheLastStepAndLogsTheMiss) {
  ExtensionMachine m;
  m.file(in_folder("manifest.json"), R"({"name":"__MSG_n__","default_locale":"fr"})");
  m.file(in_folder("_locales\\fr\\messages.json"), R"({"n":{"message":"Nom"}})");
  log::testing::CaptureOutput capture;
  // "fr" is found only through the manifest's default_locale, so this call has to get past the
  // earlier steps.
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG_n__", kFolder), "Nom");
  // The miss is logged although the call succeeds: it tells of the steps before the default
  // locale.
  EXPECT_TRUE(
      capture.contains(log::Level::debug, "No localized string found for key: __MSG_n__ (n)"));
  // No case folding in this step.
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG_N__", kFolder), "__MSG_N__");
  // A default locale that is not one segment is never joined.
  m.file(in_folder("manifest.json"), R"({"default_locale":"..\\..\\other"})");
  m.file("C:\\Ext\\other\\messages.json", R"({"n":{"message":"Escaped"}})");
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG_n__", kFolder), "__MSG_n__");
  // An empty key stays unresolved when no file has it.
  EXPECT_EQ(resolve_directory_message(m.files(), "__MSG___", kFolder), "__MSG___");
}

TEST(ExtensionRecords, FallBackWhereTheManifestIsSilent) {
  ExtensionMachine m;
  m.file(in_folder("_locales\\en\\messages.json"),
         R"({"n":{"message":"Named"},"d":{"message":"Described"}})");
  // With an empty manifest the id stands in for the name, the version becomes "Unknown" and the
  // description is empty. The folder, type, icon and enabled flag are passed in by the caller and
  // taken over.
  const BrowserExtension plain =
      build_extension_record(m.files(), {}, "abc", kFolder, false, "chromium_extension", "ic");
  EXPECT_EQ(plain, (BrowserExtension{.id = "abc",
                                     .name = "abc",
                                     .version = "Unknown",
                                     .description = "",
                                     .permissions = {},
                                     .icon_data = "ic",
                                     .enabled = false,
                                     .path = std::string(kFolder),
                                     .extension_type = "chromium_extension"}));
  ExtensionManifest manifest;
  manifest.name = "__MSG_n__";
  // The message file has no "v", so the version keeps this text, while the name and the
  // description are replaced.
  manifest.version = "__MSG_v__";
  manifest.description = "__MSG_d__";
  manifest.permissions = std::vector<std::string>{"b", "a"};
  const BrowserExtension localised = build_extension_record(
      m.files(), manifest, "abc", kFolder, true, "firefox_directory", std::nullopt);
  EXPECT_EQ(localised.name, "Named");
  EXPECT_EQ(localised.description, "Described");
  EXPECT_EQ(localised.version, "__MSG_v__");
  // The permissions keep the manifest's order; they are not sorted.
  EXPECT_EQ(localised.permissions, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(localised.icon_data, std::nullopt);
}

TEST(DisplayNames, ComeFromTheInstalledManifest) {
  ExtensionMachine m;
  const std::string extensions = "C:\\Ext";
  // Here the manifest lies directly in the folder named by the id, with no version folder between.
  m.file("C:\\Ext\\abc\\manifest.json", R"({"name":"__MSG_n__"})");
  m.file("C:\\Ext\\abc\\_locales\\en\\messages.json", R"({"n":{"message":"Shown"}})");
  m.file("C:\\Ext\\noname\\manifest.json", "{}");
  m.file("C:\\Ext\\broken\\manifest.json", "{");
  EXPECT_EQ(read_extension_display_name(m.files(), extensions, "abc"), "Shown");
  // A readable manifest without a name gives the id, while a missing manifest gives nullopt, so
  // the two can be told apart.
  EXPECT_EQ(read_extension_display_name(m.files(), extensions, "noname"), "noname");
  EXPECT_EQ(read_extension_display_name(m.files(), extensions, "missing"), std::nullopt);
  EXPECT_EQ(read_extension_display_name(m.files(), extensions, ".."), std::nullopt);
  // The capture starts after the calls above, so the line found below belongs to the broken
  // manifest.
  log::testing::CaptureOutput capture;
  EXPECT_EQ(read_extension_display_name(m.files(), extensions, "broken"), std::nullopt);
  EXPECT_TRUE(
      capture.contains(log::Level::debug, "Failed to parse manifest for extension broken: "));
}

}  // namespace
}  // namespace pelmor::uninstaller::extensions
