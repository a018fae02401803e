// Store-app icons through the built pelmorctl, as a user or another program of the user could
// try them: a list cache edited on disk between two runs, and a session that asks for the icon of
// a package whose manifest names 20,000 logos.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

constexpr std::string_view kIconPaint = "Contoso.PixelPaint_3.2.1.0_x64__r7xk2mf0a1b2c";
constexpr std::string_view kIconPaintFolder =
    "C:\\Program Files\\WindowsApps\\Contoso.PixelPaint_3.2.1.0_x64__r7xk2mf0a1b2c";
constexpr std::string_view kIconPublicDocuments = "C:\\Users\\Public\\Documents";

std::string icon_read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string icon_png(std::string_view tag) {
  return base::base64_encode("\x89PNG\r\n\x1a\n" + std::string(tag));
}

// JSON text of a string, without its quotes: how a path stands in a JSON file.
std::string icon_json_inner(std::string_view text) {
  const std::string quoted = json::Value(std::string(text)).dump();
  return quoted.substr(1, quoted.size() - 2);
}

class UwpIconPelmorctlTest : public ::testing::Test {
 protected:
  // The default image with these files added (or replaced), written beside the data folder.
  void write_image(const std::vector<std::pair<std::string, std::string>>& files) {
    auto image = json::parse_value(icon_read_text(pelmor::checkout::default_image_path()));
    ASSERT_TRUE(image);
    for (const auto& [path, content] : files) {
      json::Value entry = json::Value::object();
      entry["content"] = content;
      entry["size"] = content.size();
      (*image)["files"][path] = std::move(entry);
    }
    std::ofstream(image_path(), std::ios::binary) << image->dump();
  }
  std::filesystem::path image_path() const { return work_.path() / "machine.json"; }
  std::string options() const {
    return "--data-dir " + data_.path().string() + " --machine " + image_path().string();
  }
  ToolRun invoke(std::string_view name, std::string_view arguments) {
    ToolRun done = run_pelmorctl_launched_by(
        "timeout 120", options() + " invoke " + std::string(name) + " " + quoted_argument(arguments));
    done.out = without_carriage_returns(done.out);
    if (done.out.ends_with('\n')) done.out.pop_back();
    return done;
  }
  std::filesystem::path list_cache() const {
    return data_.path() / "cache" / "uninstaller" / "uwp_apps_cache.bin";
  }
  std::filesystem::path icon_cache() const {
    return data_.path() / "cache" / "uninstaller" / "uwp_icons_cache.bin";
  }

  pelmor::testing::TempFolder data_;
  pelmor::testing::TempFolder work_;
};

TEST_F(UwpIconPelmorctlTest, AnEditedListCacheGetsNoIconFromOutsideThePackage) {
  const std::string planted(kIconPublicDocuments);
  write_image({{planted + "\\AppxManifest.xml",
                "<Package><Properties><Logo>Assets\\StoreLogo.png</Logo></Properties></Package>"},
               {planted + "\\Assets\\StoreLogo.png", "planted"}});
  const ToolRun listed = invoke("get_uwp_apps", "{}");
  ASSERT_EQ(listed.exit_code, 0) << listed.err;

  // Another program of the user points the cached Pixel Paint at a folder it can write.
  std::string cached = icon_read_text(list_cache());
  const std::string folder = icon_json_inner(kIconPaintFolder);
  const std::size_t at = cached.find(folder);
  ASSERT_NE(at, std::string::npos) << cached;
  cached.replace(at, folder.size(), icon_json_inner(kIconPublicDocuments));
  std::ofstream(list_cache(), std::ios::binary) << cached;

  const ToolRun icon = invoke("get_uwp_app_icon", R"({"fullName":")" + std::string(kIconPaint) + R"("})");
  ASSERT_EQ(icon.exit_code, 0) << icon.out << icon.err;
  EXPECT_EQ(icon.out, "\"" + icon_png("pixel-paint-store-logo-200") + "\"");
  const std::string planted_text = base::base64_encode(std::string_view("planted"));
  EXPECT_EQ(icon.out.find(planted_text), std::string::npos);
  EXPECT_EQ(icon_read_text(icon_cache()).find(planted_text), std::string::npos);
}

TEST_F(UwpIconPelmorctlTest, ASessionAskingForTheIconOfACrowdedManifestEnds) {
  std::string manifest = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Package><Properties>";
  for (int i = 0; i < 20000; ++i) {
    manifest += "<Logo>Assets\\Missing" + std::to_string(i) + ".png</Logo>";
  }
  manifest += "</Properties></Package>";
  write_image({{std::string(kIconPaintFolder) + "\\AppxManifest.xml", manifest}});
  const std::filesystem::path input = work_.path() / "session.jsonl";
  std::ofstream(input, std::ios::binary)
      << R"({"command":"get_uwp_app_icon","arguments":{"fullName":")" << kIconPaint << "\"}}\n";
  // The limit only stops a run that would not end; the answer comes in well under a second.
  ToolRun session =
      run_pelmorctl_launched_by("timeout 120", options() + " session < " + input.string());
  ASSERT_EQ(session.exit_code, 0) << session.out << session.err;
  auto reply = json::parse_value(without_carriage_returns(session.out));
  ASSERT_TRUE(reply) << session.out;
  EXPECT_EQ((*reply)["status"], "ok") << session.out;
  // The manifest's first 64 logos are missing; the first of the usual names is there.
  EXPECT_EQ((*reply)["reply"], icon_png("pixel-paint-44-48")) << session.out;
}

}  // namespace
}  // namespace pelmor::commands
