// The embedded front end: every file found by its path and decoded to its own bytes, pages served
// with their type, the opener policy and the content policy with their own inline hashes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/embedded_assets.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::assets {
namespace {

// A file of the page as the build made it: frontend/'s own files, and its TypeScript compiled.
std::string source_file(std::string_view name) {
  std::ifstream in(pelmor::checkout::frontend_build_dir() + "/" + std::string(name),
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(EmbeddedAssetsTest, EveryFileDecodesToItsSourceBytes) {
  const AssetCatalog& catalog = embedded_front_end();
  ASSERT_FALSE(catalog.assets.empty());
  for (const EmbeddedAsset& asset : catalog.assets) {
    SCOPED_TRACE(asset.path);
    EXPECT_EQ(catalog.find(asset.path), &asset);
    auto decoded = decode_asset(asset);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, source_file(asset.path.substr(1)));
    EXPECT_LT(asset.brotli.size(), asset.size + 16);
  }
  for (std::string_view missing : {"", "/", "/INDEX.HTML", "/index.html/", "index.html", "/nope"}) {
    EXPECT_EQ(catalog.find(missing), nullptr) << missing;
  }
}

TEST(EmbeddedAssetsTest, TheScriptsAreTheCompiledTypeScript) {
  const AssetCatalog& catalog = embedded_front_end();
  for (std::string_view source : {"/pelmor.ts", "/main.ts", "/tsconfig.json"}) {
    EXPECT_EQ(catalog.find(source), nullptr) << source;
  }
  for (std::string_view script : {"/pelmor.js", "/main.js"}) {
    const EmbeddedAsset* asset = catalog.find(script);
    ASSERT_NE(asset, nullptr) << script;
    auto decoded = decode_asset(*asset);
    ASSERT_TRUE(decoded) << decoded.error();
    // Type annotations do not survive the compiler.
    EXPECT_EQ(decoded->find(": string"), std::string::npos) << *decoded;
  }
  auto library = decode_asset(*catalog.find("/pelmor.js"));
  ASSERT_TRUE(library);
  EXPECT_NE(library->find("export async function invoke(command, args = {})"), std::string::npos)
      << *library;
}

TEST(EmbeddedAssetsTest, BytesThatDoNotDecodeAreAnError) {
  const std::uint8_t junk[] = {0xff, 0x00, 0x13};
  EmbeddedAsset broken{"/x.js", "text/javascript", junk, 10, {}, {}};
  EXPECT_FALSE(decode_asset(broken));
  EmbeddedAsset real = *embedded_front_end().find("/index.html");
  real.size += 1;  // a file that decodes shorter than recorded is refused too
  EXPECT_FALSE(decode_asset(real));
}

TEST(EmbeddedAssetsTest, PagesCarryThePolicyWithTheirHashes) {
  struct {
    std::map<std::string, std::string, std::less<>> csp{{"default-src", "'self'"},
                                                        {"script-src", "'self' blob:"}};
    std::map<std::string, std::string, std::less<>> headers{
        {"Cross-Origin-Opener-Policy", "same-origin"}};
  } security;
  auto page = serve_asset(embedded_front_end(), security.csp, security.headers, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->header("Cross-Origin-Opener-Policy"), "same-origin");
  EXPECT_EQ(page->body, source_file("index.html"));
  // The page has no inline content: the policy as configured.
  EXPECT_EQ(page->header("Content-Security-Policy"), "default-src 'self'; script-src 'self' blob:");

  auto script = serve_asset(embedded_front_end(), security.csp, security.headers, "/pelmor.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(script->header("Content-Security-Policy"), std::nullopt);
  EXPECT_EQ(serve_asset(embedded_front_end(), security.csp, security.headers, "/missing.css"),
            std::nullopt);

  // A page with inline content gets its hashes after the directive's own sources.
  const std::string_view scripts[] = {"'sha256-AAA='"};
  const std::string_view styles[] = {"'sha256-BBB='", "'sha256-CCC='"};
  const EmbeddedAsset inline_page{"/p.html", "text/html", {}, 0, scripts, styles};
  const std::map<std::string, std::string, std::less<>> csp{
      {"default-src", "'self'"}, {"script-src", "'self'"}, {"style-src", "'unsafe-inline' 'self'"}};
  EXPECT_EQ(page_policy(csp, inline_page),
            "default-src 'self'; script-src 'self' 'sha256-AAA='; style-src 'unsafe-inline' "
            "'self' 'sha256-BBB=' 'sha256-CCC='");
}

}  // namespace
}  // namespace pelmor::assets
