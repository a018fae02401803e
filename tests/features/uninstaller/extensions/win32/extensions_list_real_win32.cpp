// The extension list through the dispatcher on the real machine: a Chrome tree and a Firefox
// profile with a packed add-on of zstd entries and an unpacked one, in the prefix's folders.
#include <gtest/gtest.h>

#include <memory>

#include "app/install.hpp"
#include "context/context.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/real_machine.hpp"
#include "support/dispatch_call.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"
#include "support/zip_writer.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

TEST(ExtensionListOnTheRealMachine, ListsChromeAndFirefoxThroughTheDispatcher) {
  pelmor::testing::TempFolder folder;
  pelmor::testing::TempFolder data;
  const std::string local = (folder / "AppData\\Local").string();
  const std::string roaming = (folder / "AppData\\Roaming").string();
  pelmor::testing::ScopedEnvironment local_variable("LOCALAPPDATA", local);
  pelmor::testing::ScopedEnvironment roaming_variable("APPDATA", roaming);
  using pelmor::testing::write_text;
  const std::string user_data = local + "\\Google\\Chrome\\User Data";
  write_text(user_data + "\\Local State", R"({"profile":{"info_cache":{"Default":{"name":"Me"}}}})");
  write_text(user_data + "\\Default\\Extensions\\abc\\1.0_0\\manifest.json",
             R"({"name":"Chrome Thing","version":"1.0"})");
  const std::string profile = roaming + "\\Mozilla\\Firefox\\Profiles\\ab12cd34.default-release";
  write_text(profile + "\\extensions\\packed@x.xpi",
             pelmor::testing::write_zip(
                 {{.name = "manifest.json",
                   .data = R"({"name":"__MSG_n__","version":"2.0","default_locale":"en"})",
                   .method = 93},
                  {.name = "_locales/en/messages.json", .data = R"({"n":{"message":"Packed One"}})",
                   .method = 93},
                  {.name = "icon.png", .data = "PNG", .method = 93}}));
  write_text(profile + "\\extensions\\loose@x\\manifest.json", R"({"name":"Loose One"})");
  write_text(profile + "\\extensions.json", R"({"addons":[{"id":"loose@x","active":false}]})");

  runtime::RuntimeOptions options;
  options.worker_threads = 2;
  runtime::Runtime runtime(options);
  commands::CommandTable table(runtime);
  commands::AppHandle app;
  EXPECT_TRUE(context::install_app_context(app, runtime, data.path()).empty());
  app.state().manage(std::make_shared<windows::Machine>(windows::make_real_machine()));
  EXPECT_TRUE(app::install_program(table, app).empty());
  const commands::InvokeReply reply =
      pelmor::testing::call_command(table, app, "get_browser_extensions", "{}");
  runtime.shutdown();
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  const std::string& body = reply.body;
  EXPECT_NE(body.find(R"("id":"Default","name":"Me")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("name":"Chrome Thing")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("id":"ab12cd34.default-release","name":"default release")"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("name":"Packed One","version":"2.0")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("icon_data":"UE5H")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("extension_type":"firefox_xpi")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("name":"Loose One")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("enabled":false)"), std::string::npos) << body;
  EXPECT_TRUE(std::filesystem::exists(data.path() / "state" / "uninstaller" / "browser_extensions.json"));
}

}  // namespace
}  // namespace pelmor::uninstaller::extensions
