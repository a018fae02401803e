// The rule parser on small texts and on the built-in text, the category rules, and the names an
// entry and its scan results get.
#include "features/cleaner/winapp/parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/log/testing/capture_output.hpp"
#include "features/cleaner/winapp/file_key.hpp"
#include "features/cleaner/winapp/rule_text.hpp"

namespace pelmor::cleaner {
namespace {

// Two ways lead to the item name. If the name starts with the subcategory, that prefix goes and
// the rest stands even when it is generic, as "Caches" for Google Chrome. Otherwise the first word
// goes, but if only a generic word such as "Cache" would be left, the whole name stays.
TEST(ExtractItemName, DropsTheApplicationUnlessOnlyAGenericWordIsLeft) {
  struct Case {
    const char* name;
    std::optional<std::string> subcategory;
    const char* item;
  };
  // Outer blanks and trailing stars never reach the result, so "Discord Logs * *" gives "Logs".
  // When the subcategory is the whole name nothing would remain, so "Steam" stays "Steam".
  const Case cases[] = {
      {"Google Chrome Caches", "Google Chrome", "Caches"},
      {"Microsoft Edge Caches", "Microsoft", "Edge Caches"},
      // The subcategory is not at the start, and the rest after the first word is generic.
      {"Chromium Caches", "Chromium Web Browser", "Chromium Caches"},
      {"Microsoft PowerToys Advanced Paste", "Microsoft PowerToys", "Advanced Paste"},
      {"Steam", "Steam", "Steam"},
      {".Thumbnails", std::nullopt, ".Thumbnails"},
      {"Discord Cache *", std::nullopt, "Discord Cache"},
      {"Discord CACHE", std::nullopt, "Discord CACHE"},
      {"Discord Logs * *", "Discord", "Logs"},
      {"  Epic Games Launcher Web Cache  ", std::nullopt, "Games Launcher Web Cache"},
      {"Firefox ", std::nullopt, "Firefox"},
      // The subcategory compares byte for byte.
      {"steam Shader Cache", "Steam", "Shader Cache"},
      {"Steam  ", "Steam", "Steam"},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // The quotes in the failure text make leading and trailing blanks of a name visible.
    EXPECT_EQ(extract_item_name(c.name, c.subcategory), c.item) << '"' << c.name << '"';
  }
}

// --- splitting the text -----------------------------------------------------------------------

std::vector<std::string> names_of(const std::vector<CleanupEntry>& entries) {
  // Keeps the order of the entries, so comparing the result checks both the names and their
  // sequence.
  std::vector<std::string> names;
  for (const CleanupEntry& entry : entries) names.push_back(entry.name);
  return names;
}

TEST(ParseContent, SectionsEndOnlyAtTheNextHeader) {
  // Blank lines and comments lie between the keys of the first section, yet both of its file keys
  // must be found. The text also mixes line ends: a carriage return after a header or a value must
  // not end up in the name or the path, and the last line has no line end at all.
  const std::vector<CleanupEntry> entries = parse_winapp2_content(
      "; Version: 1\n"
      "\n"
      "[First *]\n"
      "LangSecRef=3021\n"
      "; a comment between key lines\n"
      "\n"
      "   FileKey1 =  %AppData%\\First|*.log  \n"
      "\t\r\n"
      "FileKey2=%AppData%\\First\\Cache\r\n"
      "[Second *]\r\n"
      "  ; indented comment\n"
      "Section=Games\n"
      "RegKey1=HKCU\\Software\\Second|Value\n"
      "[Third *]\n"
      "LangSecRef=3025");
  ASSERT_EQ(names_of(entries), (std::vector<std::string>{"First", "Second", "Third"}));
  EXPECT_EQ(entries[0].category, Category::Applications);
  ASSERT_EQ(entries[0].file_keys.size(), 2u);
  // The blanks around the key and the value are dropped before the value is split at the bar, so
  // base and pattern come out clean of them.
  EXPECT_EQ(entries[0].file_keys[0], (FileKeyInfo{"%AppData%\\First", {"*.log"}, false, false}));
  // Without a bar the whole value is the base path.
  EXPECT_EQ(entries[0].file_keys[1].base_path, "%AppData%\\First\\Cache");
  EXPECT_EQ(entries[1].category, Category::Games);
  EXPECT_EQ(entries[1].high_level_category, HighLevelCategory::Games);
  EXPECT_EQ(entries[1].reg_keys, std::vector<std::string>{"HKCU\\Software\\Second|Value"});
  // Code 3025 gives Windows, and the wider group follows from that category.
  EXPECT_EQ(entries[2].category, Category::Windows);
  EXPECT_EQ(entries[2].high_level_category, HighLevelCategory::System);
}

TEST(ParseContent, LinesBeforeTheFirstHeaderFormASectionOfTheirOwn) {
  // The first stray line takes the place of a header and becomes the name. The section is kept
  // because the text "Tools", which names no category itself, falls back to Applications.
  const auto entries =
      parse_winapp2_content("Stray Name\nSection=Tools\n[Real *]\nLangSecRef=3024\n");
  EXPECT_EQ(names_of(entries), (std::vector<std::string>{"Stray Name", "Real"}));
  // With no lines, or only comments and blank lines, there is no section at all, so no nameless
  // entry may appear.
  EXPECT_TRUE(parse_winapp2_content("").empty());
  EXPECT_TRUE(parse_winapp2_content("; only\n;comments\n\n").empty());
}

TEST(ParseContent, ReadsEachSectionAsItsOwnTextReads) {
  // Every kind of key, several of a kind, and white space that is not ASCII around keys and
  // values: the whole text and the section alone give the same entry.
  const std::string section =
      "[Mixed Browser *]\n"
      "Section=Brave Web Browser\n"
      "Detect=HKCU\\Software\\Mixed\n"
      "Detect2=HKLM\\Software\\Mixed\n"
      "DetectFile=%AppData%\\|Mixed\n"
      "FileKey1=%AppData%\\Mixed|*.log;*.tmp; *.bak |RECURSE\n"
      "FileKey2=%AppData%\\Mixed\\Cache\n"
      "FileKey3=%LocalAppData%\\Mixed|*\n"
      "\u00a0FileKey4\u00a0=%Temp%\\Mixed|x.dat\u3000\n"
      "RegKey1=HKCU\\Software\\Mixed\\Recent\n"
      "ExcludeKey1=FILE|%AppData%\\Mixed\\|keep.log\n"
      "ExcludeKey2=PATH|%AppData%\\Mixed\\Keep\\|*.*\n"
      "Other=ignored\n"
      "Warning=Closes your session\n";
  // Reads the section alone first; this result is the yardstick for the same section inside a
  // longer text.
  const auto alone = parse_winapp2_entry(section);
  ASSERT_TRUE(alone);
  // Puts a comment and a blank line before the section and another header after it, so that any
  // line taken from a neighbour would break the equality below.
  const auto entries =
      parse_winapp2_content("; rules\n\n" + section + "[Next *]\nLangSecRef=3021\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], *alone);
  EXPECT_EQ(alone->name, "Mixed Browser");
  EXPECT_EQ(alone->category, Category::Brave);
  // Detect and Detect2 both count, with and without a number.
  EXPECT_EQ(alone->detection.registry_keys.size(), 2u);
  ASSERT_EQ(alone->file_keys.size(), 4u);
  // The patterns are split at semicolons and each is trimmed, so " *.bak " becomes "*.bak".
  EXPECT_EQ(alone->file_keys[0].file_patterns,
            (std::vector<std::string>{"*.log", "*.tmp", "*.bak"}));
  EXPECT_TRUE(alone->file_keys[0].recurse);
  // The key stands between two no-break spaces and the value ends in an ideographic space. If only
  // ASCII blanks were trimmed, the key would not match FileKey and the pattern would not be plain
  // "x.dat".
  EXPECT_EQ(alone->file_keys[3], (FileKeyInfo{"%Temp%\\Mixed", {"x.dat"}, false, false}));
  EXPECT_EQ(alone->exclude_keys.size(), 2u);
  EXPECT_EQ(alone->warning_message, std::optional<std::string>("Closes your session"));
}

TEST(ParseContent, ASectionWithoutCategoryOrSectionTextIsDropped) {
  // Set up ahead of the parse so that the warnings logged during it can be looked up afterwards.
  log::testing::CaptureOutput capture;
  // In the second section 3021 sets a category, then 3041, which is no known code, clears it
  // again. With no Section text to fall back on, the section is dropped just like the bare header.
  const auto entries = parse_winapp2_content(
      "[Only A Header *]\n[Unknown Code *]\nLangSecRef=3021\nLangSecRef=3041\n"
      "[Kept *]\nLangSecRef=3022\n");
  EXPECT_EQ(names_of(entries), std::vector<std::string>{"Kept"});
  const auto warnings = capture.find(log::Level::warn, "Failed to determine category");
  ASSERT_EQ(warnings.size(), 2u);
  // The log names the dropped section without its brackets and star.
  EXPECT_EQ(warnings[0].field_text("name"), "Only A Header");
  EXPECT_EQ(warnings[1].field_text("name"), "Unknown Code");
}

// --- one section -------------------------------------------------------------------------------

TEST(ParseEntry, HeaderGivesTheName) {
  // All leading brackets go, but at the end only the full marker, blank, star and bracket, is
  // removed, as often as it occurs. "[No Marker]" therefore keeps its last bracket, "[[Twice * *]
  // *]" loses the marker twice and ends as "Twice *", and "[Inner  *] *]" keeps one of its two
  // blanks because the name is not trimmed afterwards.
  const std::pair<const char*, const char*> cases[] = {
      {"[Google Chrome Caches *]", "Google Chrome Caches"},
      {"[No Marker]", "No Marker]"},
      {"[[Twice * *] *]", "Twice *"},
      {"[[Two Groups *] *]", "Two Groups"},
      {"[Inner  *] *]", "Inner "},
      {"Bare", "Bare"},
  };
  for (const auto& [header, name] : cases) {
    auto entry = parse_winapp2_entry(std::string(header) + "\nLangSecRef=3021\n");
    ASSERT_TRUE(entry) << header;
    EXPECT_EQ(entry->name, name) << header;
  }
  // Without a first line there is no name and so no entry.
  EXPECT_FALSE(parse_winapp2_entry(""));
}

TEST(ParseEntry, KeysByNameAndNumber) {
  // Each kind of key appears in valid form and in forms that must be passed over without losing
  // the entry: an empty value, a wrong case, a letter after the name or the number, an unknown key
  // and a line with no equals sign.
  auto entry = parse_winapp2_entry(
      "[Keys *]\n"
      "LangSecRef=3021\n"
      "Detect=\n"
      "Detect=HKCU\\Software\\A\n"
      "Detect2=HKLM\\Software\\%ProgramFiles%\n"
      "DetectFile3=%AppData%\\A\n"
      "DetectFile=\n"
      "DetectFileX=%AppData%\\Ignored\n"
      "filekey1=%AppData%\\Ignored\n"
      "FileKey1a=%AppData%\\Ignored\n"
      "FileKey9=%AppData%\\Nine\n"
      "FileKey1=%AppData%\\One\n"
      "FileKey2=\n"
      "FileKey3=|*.log\n"
      "FileKey007=%AppData%\\Seven\n"
      "RegKey1=\n"
      "RegKey5=HKCU\\Software\\A\n"
      "ExcludeKey1=FILE|%AppData%\\One\\|keep.log\n"
      "ExcludeKey2=nothing\n"
      "no equals sign here\n"
      "Unknown=value\n"
      "Warning1=numbered warnings are not warnings\n"
      "Warning=\n");
  ASSERT_TRUE(entry);
  // The single registry value is the first Detect that is not empty; the later Detect2 joins the
  // list but does not replace it.
  EXPECT_EQ(entry->detection.registry, "HKCU\\Software\\A");
  EXPECT_EQ(entry->detection.registry_keys,
            (std::vector<std::string>{"HKCU\\Software\\A", "HKLM\\Software\\%ProgramFiles%"}));
  // The number after a key need not start at 1 or be the only one of its kind: DetectFile3 counts,
  // while DetectFileX does not.
  EXPECT_EQ(entry->detection.files, std::vector<std::string>{"%AppData%\\A"});
  std::vector<std::string> bases;
  for (const FileKeyInfo& key : entry->file_keys) bases.push_back(key.base_path);
  // Keys keep the order of their lines, not of their numbers, so 9 comes before 1. FileKey3 is
  // missing because its value has no base path.
  EXPECT_EQ(bases,
            (std::vector<std::string>{"%AppData%\\Nine", "%AppData%\\One", "%AppData%\\Seven"}));
  EXPECT_EQ(entry->reg_keys, std::vector<std::string>{"HKCU\\Software\\A"});
  // "ExcludeKey2=nothing" has no bar, so it is refused while the entry itself survives.
  ASSERT_EQ(entry->exclude_keys.size(), 1u);
  EXPECT_EQ(entry->exclude_keys[0].base_path, "%AppData%\\One\\");
  // The flag and the text go together: neither a numbered warning nor an empty one sets either of
  // them.
  EXPECT_FALSE(entry->has_warning);
  EXPECT_EQ(entry->warning_message, std::nullopt);
}

TEST(ParseEntry, TheLastWarningAndTheLastSectionCount) {
  // The final empty Warning must not erase "second", which is stored without its blanks. For
  // Section the later line wins, and its text also becomes the subcategory.
  auto entry = parse_winapp2_entry(
      "[Warned *]\nSection=Tools\nWarning=first\nSection=Other Tools\nWarning=  second  "
      "\nWarning=\n");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->has_warning);
  EXPECT_EQ(entry->warning_message, "second");
  EXPECT_EQ(entry->subcategory_name, "Other Tools");
  EXPECT_EQ(entry->category, Category::Applications);
}

TEST(ParseEntry, CategoryFromLinesInOrder) {
  struct Case {
    const char* lines;
    std::optional<Category> category;  // nothing: no entry
  };
  // Lines take effect from top to bottom, so the same two lines give Brave or Applications
  // depending on which is last. The fallback on the Section text is used only when no category is
  // set at the end, which is why 3030 followed by "Mail Tools" stays Thunderbird.
  const Case cases[] = {
      {"LangSecRef=3029\n", Category::GoogleChrome},
      {"LangSecRef=3021\nSection=Brave Browser\n", Category::Brave},
      {"Section=Brave Browser\nLangSecRef=3021\n", Category::Applications},
      // An unknown code clears the category; the Section text then falls back.
      {"Section=Chromium Web Browser\nLangSecRef=9999\n", Category::OtherBrowser},
      {"LangSecRef=3021\nLangSecRef=3041\n", std::nullopt},
      // A Section that names no category leaves the one before it.
      {"LangSecRef=3030\nSection=Mail Tools\n", Category::Thunderbird},
      {"Section=Game Launchers\n", Category::Applications},
      {"Section=\n", Category::Applications},
      {"Section=My iTunes Things\n", Category::ITunes},
      {"Section=WhatsApp Desktop\n", Category::WhatsApp},
      {"Section=GAMES\n", Category::Games},
  };
  for (const Case& c : cases) {
    auto entry = parse_winapp2_entry(std::string("[Entry *]\n") + c.lines);
    // Compares presence first and stops on a mismatch; the entry is read below only if there is
    // one.
    ASSERT_EQ(entry.has_value(), c.category.has_value()) << c.lines;
    if (entry) {
      EXPECT_EQ(entry->category, *c.category) << c.lines;
      EXPECT_EQ(entry->high_level_category, high_level_category_of(*c.category)) << c.lines;
    }
  }
}

TEST(MatchesNumberedKey, NameThenDigitsOnly) {
  // A name with no digits matches, and leading zeros are allowed. After "Detect" the key
  // DetectFile3 goes on with a letter, so it is no Detect key; without that rule file paths would
  // land among the registry keys.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"FileKey", "FileKey", true},     {"FileKey1", "FileKey", true},
      {"FileKey12", "FileKey", true},   {"FileKey007", "FileKey", true},
      {"FileKeyA", "FileKey", false},   {"FileKey1a", "FileKey", false},
      {"filekey1", "FileKey", false},   {"FileKe", "FileKey", false},
      {"DetectFile3", "Detect", false}, {"DetectFile3", "DetectFile", true},
      {"Detect22", "Detect", true},     {"", "Detect", false},
  };
  for (const auto& [key, name, matches] : cases) {
    EXPECT_EQ(matches_numbered_key(key, name), matches) << key << " / " << name;
  }
}

// --- key values --------------------------------------------------------------------------------

TEST(ParseFileKey, BasePatternsAndFlags) {
  struct Case {
    const char* value;
    // Base path, patterns, recurse and remove_self, in that order; nothing when the base path is
    // blank.
    std::optional<FileKeyInfo> info;
  };
  // The first part is the base, the second the patterns, and the flag may stand in any later part,
  // as in "REMOVESELF|Recurse". A missing or blank pattern part means "*", but one made of
  // separators only, ";;", gives an empty list. REMOVESELF leaves remove_self false, and "RECURS"
  // is not taken for the flag.
  const Case cases[] = {
      {"%WinDir%\\Temp", FileKeyInfo{"%WinDir%\\Temp", {"*"}, false, false}},
      {"%LocalAppData%\\Vivaldi\\User Data|*.pma;LOG;LOG.old|RECURSE",
       FileKeyInfo{"%LocalAppData%\\Vivaldi\\User Data", {"*.pma", "LOG", "LOG.old"}, true, false}},
      {"%LocalAppData%\\Google\\Chrome*\\User Data\\MEIPreload|*|REMOVESELF",
       FileKeyInfo{"%LocalAppData%\\Google\\Chrome*\\User Data\\MEIPreload", {"*"}, false, false}},
      {"  C:\\A  |  |recurse", FileKeyInfo{"C:\\A", {"*"}, true, false}},
      {"C:\\A|*.log|REMOVESELF|Recurse", FileKeyInfo{"C:\\A", {"*.log"}, true, false}},
      // Full upper-casing: a long s (U+017F) upper-cases to S.
      {"C:\\A|*|RECUR\xC5\xBF"
       "E",
       FileKeyInfo{"C:\\A", {"*"}, true, false}},
      {"C:\\A|;;", FileKeyInfo{"C:\\A", {}, false, false}},
      {"C:\\A| a ; ;b |", FileKeyInfo{"C:\\A", {"a", "b"}, false, false}},
      {"C:\\A|*|RECURS", FileKeyInfo{"C:\\A", {"*"}, false, false}},
      {"|*.log|RECURSE", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_file_key(c.value), c.info) << c.value;
}

TEST(ParseFileKey, AnEmptyBasePathIsLogged) {
  log::testing::CaptureOutput capture;
  EXPECT_FALSE(parse_file_key(" |*.tmp"));
  const auto lines = capture.find(log::Level::debug, "FileKey has empty base path");
  ASSERT_EQ(lines.size(), 1u);
  // The value is logged as it was given, with its leading blank.
  EXPECT_EQ(lines[0].field_text("filekey"), " |*.tmp");
}

TEST(ParseExcludeKey, KindBaseAndPattern) {
  struct Case {
    const char* value;
    std::optional<ExcludeKeyInfo> info;
  };
  // The value is cut at the first two bars only, so "a.log|b.log" stays one pattern. No second bar
  // means no pattern, while a bar with nothing after it gives an empty one. The kind may be in any
  // case. The base keeps its blanks and may even be empty, unlike that of a file key.
  const Case cases[] = {
      {"REG|HKCU\\Software\\Microsoft\\Windows\\Shell\\Bags\\1\\Desktop",
       ExcludeKeyInfo{ExcludeType::Registry,
                      "HKCU\\Software\\Microsoft\\Windows\\Shell\\Bags\\1\\Desktop", std::nullopt}},
      {"PATH|%LocalAppData%\\Amazon\\Kindle\\Cache\\plugins\\*\\|*.db",
       ExcludeKeyInfo{ExcludeType::Path, "%LocalAppData%\\Amazon\\Kindle\\Cache\\plugins\\*\\",
                      "*.db"}},
      {"file| C:\\Keep \\|a.log|b.log",
       ExcludeKeyInfo{ExcludeType::File, " C:\\Keep \\", "a.log|b.log"}},
      {"FILE|C:\\Keep|", ExcludeKeyInfo{ExcludeType::File, "C:\\Keep", ""}},
      {"Path||*", ExcludeKeyInfo{ExcludeType::Path, "", "*"}},
      // The kind is not trimmed.
      {" FILE|C:\\Keep", std::nullopt},
      {"REGISTRY|HKCU\\X", std::nullopt},
      {"FILE", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_exclude_key(c.value), c.info) << c.value;
}

TEST(ParseExcludeKey, RefusalsAreLogged) {
  log::testing::CaptureOutput capture;
  EXPECT_FALSE(parse_exclude_key("folder|C:\\A"));
  EXPECT_FALSE(parse_exclude_key("C:\\A"));
  const auto unknown = capture.find(log::Level::warn, "Unknown ExcludeKey type");
  // Only the first value reaches the check of the kind; the one without a bar fails earlier with
  // the other warning, so each message occurs once.
  ASSERT_EQ(unknown.size(), 1u);
  // The kind is put in upper case before it is compared, and that form is logged.
  EXPECT_EQ(unknown[0].field_text("type_str"), "FOLDER");
  EXPECT_EQ(capture.find(log::Level::warn, "Invalid ExcludeKey format: insufficient parts").size(),
            1u);
}

TEST(DetectFilePath, JoinsTheTwoPartFormWithOneBackslash) {
  // Blanks and both kinds of slash are removed where the two parts meet, then one backslash is put
  // between them. If one side is empty the backslash remains, but two empty sides give an empty
  // path. Only the first bar splits, so "a|b|c" keeps its second bar, and a value without a bar is
  // returned unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"%WinDir%|SIGVERIF.TXT", "%WinDir%\\SIGVERIF.TXT"},
      {"%WinDir%\\\\/ | /\\SIGVERIF.TXT", "%WinDir%\\SIGVERIF.TXT"},
      {"%WinDir%\\|", "%WinDir%\\"},
      {"| \\name.txt", "\\name.txt"},
      {"|", ""},
      {"a|b|c", "a\\b|c"},
      {"%AppData%\\Plain", "%AppData%\\Plain"},
  };
  for (const auto& [value, path] : cases) EXPECT_EQ(detect_file_path(value), path) << value;
}

// --- categories --------------------------------------------------------------------------------

TEST(LangSecRefCategory, OnlyExactCodes) {
  EXPECT_EQ(lang_sec_ref_category("3029"), Category::GoogleChrome);
  EXPECT_EQ(lang_sec_ref_category("3040"), Category::ITunes);
  EXPECT_EQ(lang_sec_ref_category("3042"), Category::WhatsApp);
  EXPECT_EQ(lang_sec_ref_category("3043"), Category::NortonPrivateBrowser);
  EXPECT_EQ(lang_sec_ref_category("3044"), Category::AviraSecureBrowser);
  // Codes are compared as text, not as numbers, so "03029" and " 3029" fail although they hold the
  // digits of a valid code. 3041 is a gap between two known codes.
  for (const char* other : {"3041", "03029", "3029a", "30 29", " 3029", "", "3000", "3045"}) {
    EXPECT_EQ(lang_sec_ref_category(other), std::nullopt) << other;
  }
}

TEST(SectionCategory, FirstMatchingTestWins) {
  // "Games" must be the whole text in any case, so neither "PC Games" nor a trailing blank passes.
  // Other names are looked for inside the text, which makes the order matter: were Opera tested
  // before Opera GX, it would catch both. "Avast" alone is not enough, and the general web browser
  // test has to come after the specific ones.
  const std::pair<const char*, std::optional<Category>> cases[] = {
      {"Games", Category::Games},
      {"gAmEs", Category::Games},
      {"PC Games", std::nullopt},
      {"Games ", std::nullopt},
      {"Brave Opera Browser", Category::Brave},
      {"Search Browser", Category::ArcBrowser},  // "arc" inside "Search"
      {"Vivaldi", Category::Vivaldi},
      {"Norton Neo Web Browser", Category::NortonPrivateBrowser},
      {"Avira Browser", Category::AviraSecureBrowser},
      {"Opera GX", Category::OperaGX},
      {"Opera", Category::Opera},
      {"Mozilla Firefox", Category::Firefox},
      {"Google Chrome", Category::GoogleChrome},
      {"Chromium Web Browser", Category::OtherBrowser},
      {"Microsoft Edge Chromium", Category::EdgeChromium},
      {"Microsoft Edge", Category::MicrosoftEdge},
      {"Internet Explorer", Category::InternetExplorer},
      {"Safari", Category::Safari},
      {"CCleaner Browser", Category::CCleanerBrowser},
      {"Avast Secure Browser", Category::AvastSecureBrowser},
      {"AVG Secure Browser", Category::AVGSecureBrowser},
      {"Some Web Browser", Category::OtherBrowser},
      {"Avast Antivirus", std::nullopt},
      {"SeaMonkey Internet Suite", std::nullopt},
      {"Microsoft PowerToys", std::nullopt},
  };
  for (const auto& [value, category] : cases) {
    EXPECT_EQ(section_category(value), category) << value;
  }
}

TEST(FallbackSectionCategory, ByWordElseApplications) {
  // Unlike the section test, this one answers even when no word fits: the Outlook text gives
  // Applications. It also knows iTunes and WhatsApp, and ignores case.
  EXPECT_EQ(fallback_section_category("Apple iTunes"), Category::ITunes);
  EXPECT_EQ(fallback_section_category("WhatsApp"), Category::WhatsApp);
  EXPECT_EQ(fallback_section_category("Some BROWSER"), Category::OtherBrowser);
  EXPECT_EQ(fallback_section_category("Microsoft Outlook For Windows"), Category::Applications);
}

TEST(HighLevelCategoryOf, GroupsSomeCategories) {
  EXPECT_EQ(high_level_category_of(Category::OtherBrowser), HighLevelCategory::Browsers);
  EXPECT_EQ(high_level_category_of(Category::EdgeChromium), HighLevelCategory::Browsers);
  EXPECT_EQ(high_level_category_of(Category::WindowsStore), HighLevelCategory::System);
  EXPECT_EQ(high_level_category_of(Category::Games), HighLevelCategory::Games);
  // Spotify and Thunderbird have no group of their own and end up under Applications.
  EXPECT_EQ(high_level_category_of(Category::Spotify), HighLevelCategory::Applications);
  EXPECT_EQ(high_level_category_of(Category::Thunderbird), HighLevelCategory::Applications);
}

TEST(ExtractSubcategoryName, FromSectionElseFromTheName) {
  struct Case {
    // Used when the section gives nothing. Two words are taken if another follows, so "Google
    // Chrome Caches" gives "Google Chrome" but "Google Chrome" only "Google"; "Microsoft Edge
    // Caches" still gives one word. A doubled blank also leaves just the first word. A name
    // starting with a generic word, such as "Temp Files", gives nothing.
    const char* name;
    // Goes before the name unless it is empty once leading dots and then outer blanks are removed,
    // or is exactly "Games". That comparison minds the case, so "games" is taken as a subcategory.
    std::optional<std::string> section;
    std::optional<std::string> subcategory;
  };
  const Case cases[] = {
      {"Google Chrome Caches", std::nullopt, "Google Chrome"},
      {"Microsoft Edge Caches", std::nullopt, "Microsoft"},
      {"Google Chrome", std::nullopt, "Google"},
      {"Temp Files", std::nullopt, std::nullopt},
      {"CACHE Files", std::nullopt, std::nullopt},
      {".Thumbnails", std::nullopt, std::nullopt},
      {"Any Name", ".360 Secure Browser Web Browser", "360 Secure Browser Web Browser"},
      {"Steam Logs", "Games", "Steam"},
      {"Steam Logs", "", "Steam"},
      {"Steam Logs", ".. ", "Steam"},
      // Dots go before the blanks: these dots are not leading.
      {"Steam Logs", " .. ", ".."},
      {"Steam Logs", "games", "games"},
      {"Windows Tray Icons *", std::nullopt, "Windows Tray"},
      {"Windows  Tray Icons", std::nullopt, "Windows"},
      {"Windows Tray", std::nullopt, "Windows"},
      {"web Web Cache", std::nullopt, "web Web"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_subcategory_name(c.name, c.section), c.subcategory) << c.name;
  }
}

TEST(NeedsAdvancedOptIn, BrowsersUnlessExempt) {
  // The wider group is decisive first: outside the browsers even a history entry needs no opt-in.
  // Within them an entry needs it unless its name has an exempt word, here caches, crash reports,
  // telemetry or stability, in any case.
  EXPECT_FALSE(needs_advanced_opt_in("Google Chrome Caches", HighLevelCategory::Browsers));
  EXPECT_TRUE(
      needs_advanced_opt_in("Google Chrome Web Browsing History", HighLevelCategory::Browsers));
  EXPECT_FALSE(
      needs_advanced_opt_in("Lunascape Phoebe Crash Reports", HighLevelCategory::Browsers));
  EXPECT_FALSE(needs_advanced_opt_in("Edge TELEMETRY", HighLevelCategory::Browsers));
  EXPECT_FALSE(needs_advanced_opt_in("Opera Stability", HighLevelCategory::Browsers));
  EXPECT_FALSE(needs_advanced_opt_in("Steam History", HighLevelCategory::Applications));
  EXPECT_FALSE(needs_advanced_opt_in("Game History", HighLevelCategory::Games));
  EXPECT_FALSE(needs_advanced_opt_in("Shell History", HighLevelCategory::System));
}

// --- the built-in text -------------------------------------------------------------------------

TEST(BuiltInRules, ParseToTheKnownFigures) {
  log::testing::CaptureOutput capture;
  const std::vector<CleanupEntry> entries = parse_winapp2_content();
  // Called without an argument, the parser reads the built-in text. The figures below are tied to
  // that text and have to be counted anew when rules are added or removed.
  ASSERT_EQ(entries.size(), 3715u);
  std::map<HighLevelCategory, int> groups;
  int opt_in = 0;
  int warnings = 0;
  std::size_t file_keys = 0;
  std::size_t reg_keys = 0;
  std::size_t detect_files = 0;
  std::size_t detects = 0;
  std::size_t exclude_keys = 0;
  for (const CleanupEntry& entry : entries) {
    ++groups[entry.high_level_category];
    // A bool adds 0 or 1, so these sums count the entries with the flag set.
    opt_in += entry.requires_advanced_opt_in;
    warnings += entry.has_warning;
    EXPECT_EQ(entry.has_warning, entry.warning_message.has_value()) << entry.name;
    file_keys += entry.file_keys.size();
    reg_keys += entry.reg_keys.size();
    detect_files += entry.detection.files.size();
    detects += entry.detection.registry_keys.size();
    exclude_keys += entry.exclude_keys.size();
  }
  // The four groups add up to 3715, so every entry is in one of them.
  EXPECT_EQ(groups[HighLevelCategory::Applications], 2181);
  EXPECT_EQ(groups[HighLevelCategory::Browsers], 955);
  EXPECT_EQ(groups[HighLevelCategory::Games], 504);
  EXPECT_EQ(groups[HighLevelCategory::System], 75);
  EXPECT_EQ(opt_in, 854);
  EXPECT_EQ(warnings, 5);
  // Every key line of the text is kept.
  EXPECT_EQ(file_keys, 11058u);
  EXPECT_EQ(reg_keys, 3368u);
  EXPECT_EQ(detect_files, 2842u);
  EXPECT_EQ(detects, 1489u);
  EXPECT_EQ(exclude_keys, 84u);
  // Entries in the text's order: the headers, read straight from the text.
  std::vector<std::string> headers;
  const std::string_view text = winapp2_rule_text();
  // Finds each header by the line end before its bracket and resumes one character further on, so
  // the search always advances.
  for (std::size_t at = text.find("\n["); at != std::string_view::npos;
       at = text.find("\n[", at + 1)) {
    const std::size_t end = text.find(" *]\n", at);
    // Skips the line end and the bracket, then stops before the blank and star. For "Steam" with
    // the line end at 0, the marker is found at 7, and 7 - 0 - 2 gives the five characters from 2.
    headers.emplace_back(text.substr(at + 2, end - at - 2));
  }
  // Equal lists show that no section was dropped, split or moved, by a way of reading that does
  // not use the parser.
  EXPECT_EQ(names_of(entries), headers);

  auto count = [&](std::string_view message) {
    return std::ranges::count_if(capture.events(log::Level::trace),
                                 [&](const auto& event) { return event.message == message; });
  };
  // The four messages are alternatives, one for each entry: 755 + 177 + 1977 + 806 is again 3715.
  EXPECT_EQ(count("Extracted subcategory from Section field"), 755);
  EXPECT_EQ(count("Extracted two-word subcategory from entry name"), 177);
  EXPECT_EQ(count("Extracted single-word subcategory from entry name"), 1977);
  EXPECT_EQ(count("No subcategory name extracted"), 806);
  // A dropped section, an unknown exclusion kind and a malformed exclusion each log a warning, so
  // none of these may occur in the built-in text.
  EXPECT_EQ(capture.count(log::Level::warn), 0u);
}

TEST(BuiltInRules, AChromeSection) {
  const std::vector<CleanupEntry> entries = parse_winapp2_content();
  // Searches by the name member and returns the first match, which points into the list above.
  const auto found = std::ranges::find(entries, "Google Chrome Caches", &CleanupEntry::name);
  ASSERT_NE(found, entries.end());
  const CleanupEntry& first = *found;
  EXPECT_EQ(first.category, Category::GoogleChrome);
  EXPECT_EQ(first.high_level_category, HighLevelCategory::Browsers);
  EXPECT_EQ(first.subcategory_name, "Google Chrome");
  // A browser entry, but its name speaks of caches and is therefore exempt from the opt-in.
  EXPECT_FALSE(first.requires_advanced_opt_in);
  // The star in the path is kept as written; parsing does not expand it or the variable.
  EXPECT_EQ(first.detection.files, std::vector<std::string>{"%LocalAppData%\\Google\\Chrome*"});
  // Stops before the indexes up to 3 below could run past the end.
  ASSERT_GE(first.file_keys.size(), 4u);
  EXPECT_EQ(
      first.file_keys[0],
      (FileKeyInfo{"%LocalAppData%\\Google\\Chrome*\\User Data", {"*-journal"}, true, false}));
  EXPECT_EQ(
      first.file_keys[2].file_patterns,
      (std::vector<std::string>{"*.ldb", "CURRENT", "LOCK", "MANIFEST-*", "ServerCertificate"}));
  // REMOVESELF is not honoured.
  EXPECT_EQ(
      first.file_keys[3],
      (FileKeyInfo{"%LocalAppData%\\Google\\Chrome*\\User Data\\*\\*Cache*", {"*"}, false, false}));
}

}  // namespace
}  // namespace pelmor::cleaner
