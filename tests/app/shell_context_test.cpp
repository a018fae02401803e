// The shell's configuration record: identity, window, security policy, plug-in settings.
#include "app/shell_context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/base/base64.hpp"
#include "core/windows/program_mark.hpp"
#include "core/windows/sim/sim_shell.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::app {
namespace {

// The expected version comes from the PELMOR_PACKAGE_VERSION macro, so raising the version needs
// no edit here. The names and the identifier are literals and have to be changed together with the
// configuration.
TEST(ShellContextTest, IdentityAndPackage) {
  const ShellContext context = build_shell_context({});
  EXPECT_EQ(context.config.product_name, "pelmor");
  EXPECT_EQ(context.config.main_binary_name, "pelmor");
  EXPECT_EQ(context.config.identifier, "app.pelmor.desktop");
  EXPECT_EQ(context.config.version, PELMOR_PACKAGE_VERSION);
  EXPECT_EQ(context.package.name, "pelmor");
  // The macro has to be a version the parser accepts: a two-part one such as 1.0 parses to
  // nothing, and value() then fails the test.
  EXPECT_EQ(context.package.version, parse_semantic_version(PELMOR_PACKAGE_VERSION).value());
  EXPECT_FALSE(context.package.authors.empty());
  EXPECT_FALSE(context.package.description.empty());
  EXPECT_FALSE(context.config.tray_icon);
}

TEST(ShellContextTest, TheOneWindowStartsHiddenUndecoratedAndCentred) {
  const ShellContext context = build_shell_context({});
  // An assertion and not an expectation, because indexing an empty list on the next line would be
  // undefined.
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowConfig& w = context.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "pelmor");
  EXPECT_EQ(w.width, 1080);
  EXPECT_EQ(w.height, 660);
  EXPECT_EQ(w.min_width, 792);
  EXPECT_EQ(w.min_height, 480);
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.x);
  EXPECT_FALSE(w.y);
  EXPECT_TRUE(w.create);
  // The window is created hidden. The startup steps show it later, or leave it hidden on an
  // autostart launch.
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.shadow);
  EXPECT_EQ(w.background_color, (Rgba{17, 17, 19, 255}));
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.focus && w.focusable);
  // The flags are joined into one condition, so a failure says that some flag is set but not which
  // one.
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top ||
               w.always_on_bottom || w.visible_on_all_workspaces || w.content_protected ||
               w.skip_taskbar);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.use_https_scheme);
  EXPECT_TRUE(w.javascript_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.incognito);
  EXPECT_TRUE(w.allow_link_preview);
  EXPECT_FALSE(w.theme);
}

// The simulated shell keeps its own values for the main window. This test ties them to the
// configuration, so a change to one side has to be made on the other too.
TEST(ShellContextTest, TheHeadlessShellStartsWithTheConfiguredMainWindow) {
  // The context is a temporary that ends with this statement, so the spec must hold its own copies
  // of what it takes from the window. at(0) throws on an empty list where [0] would be undefined.
  const windows::ShellWindowSpec made =
      shell_window_spec(build_shell_context({}).config.windows.at(0));
  const windows::ShellWindowSpec seeded = windows::sim::SimShell::default_main_window();
  EXPECT_EQ(made.label, seeded.label);
  EXPECT_EQ(made.title, seeded.title);
  EXPECT_EQ(made.width, seeded.width);
  EXPECT_EQ(made.height, seeded.height);
  EXPECT_EQ(made.min_width, seeded.min_width);
  EXPECT_EQ(made.min_height, seeded.min_height);
  EXPECT_EQ(made.center, seeded.center);
  EXPECT_EQ(made.visible, seeded.visible);
  EXPECT_EQ(made.decorations, seeded.decorations);
  EXPECT_EQ(made.resizable, seeded.resizable);
  // This form of std::equal reads as many elements from the second range as the first one has, so
  // it relies on both backgrounds having the same length.
  EXPECT_TRUE(std::equal(std::begin(made.background), std::end(made.background),
                         std::begin(seeded.background)));
}

// The comparison is by exact text: directives in alphabetical order, one space between sources, ";
// " between directives and none at the end. A reordering that means the same to a browser still
// fails here.
TEST(ShellContextTest, ThePolicyText) {
  const ShellContext context = build_shell_context({});
  EXPECT_EQ(content_security_policy_text(context.config.security.csp),
            "base-uri 'self'; "
            "connect-src ipc: http://ipc.localhost https://api.pelmor.app "
            "https://updates.pelmor.app https://*.ingest.sentry.io https://*.i.posthog.com "
            "https://analytics.pelmor.app; "
            "default-src 'self' customprotocol: asset:; "
            "font-src 'self'; "
            "frame-src 'none'; "
            "img-src 'self' data: https://pelmor.app https://*.pelmor.app; "
            "object-src 'none'; "
            "script-src 'self' asset: http://asset.localhost blob:; "
            "style-src 'unsafe-inline' 'self'");
  EXPECT_FALSE(context.config.security.dev_csp);
}

TEST(ShellContextTest, OtherSecuritySettings) {
  const SecurityConfig security = build_shell_context({}).config.security;
  // The whole map is compared, so an additional header fails the test as much as a missing one.
  EXPECT_EQ(security.headers, (std::map<std::string, std::string, std::less<>>{
                                  {"Cross-Origin-Opener-Policy", "same-origin"}}));
  EXPECT_FALSE(security.asset_protocol_enabled);
  EXPECT_TRUE(security.asset_protocol_scope.empty());
  EXPECT_FALSE(security.dangerous_disable_asset_csp_modification);
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_FALSE(security.isolation_pattern);
  EXPECT_FALSE(security.with_global_script_interface);
  // Equality with a one-element list also catches a further capability being granted to the shell.
  EXPECT_EQ(security.capabilities, std::vector<std::string>{"desktop-capability"});
}

TEST(ShellContextTest, TheUpdaterSettings) {
  const ShellContext context = build_shell_context({});
  // The settings are compared as dumped text, so key order and the absence of spaces count. The
  // key can be spliced in unescaped because the Base64 alphabet has no quote or backslash.
  EXPECT_EQ(context.config.plugins.dump(),
            R"({"updater":{"endpoints":["https://updates.pelmor.app/windows/latest/exe.json"],)"
            R"("pubkey":")" +
                std::string(updater_public_key()) + R"(","windows":{"installMode":"passive"}}})");
}

TEST(ShellContextTest, TheUpdaterKeyIsAWellFormedPublicKeyFile) {
  const std::string_view key = updater_public_key();
  // The file has 39 bytes of prefix, 16 of id, a newline, 56 of Base64 and a newline: 113 bytes,
  // which encode to 38 groups of 4, or 152 characters.
  EXPECT_EQ(key.size(), 152u);
  auto file = base::base64_decode_to_string(key);
  ASSERT_TRUE(file) << "not Base64";
  // Two lines: the comment naming the key id, and "Ed", the id and the 32-byte key in Base64.
  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(file->starts_with(prefix)) << *file;
  const std::size_t end_of_comment = file->find('\n');
  ASSERT_NE(end_of_comment, std::string::npos);
  const std::string id_hex = file->substr(prefix.size(), end_of_comment - prefix.size());
  ASSERT_EQ(id_hex.size(), 16u);
  // The slice below drops the last character unseen, so it must be known to be a newline and not
  // part of the key.
  ASSERT_TRUE(file->ends_with("\n"));
  // The 2 stands for the two newlines. With the first at index 55 of 113 bytes, 113 - 55 - 2
  // leaves 56 characters, which decode to the 42 bytes expected below: 2 for "Ed", 8 for the id
  // and 32 for the key.
  auto key_bytes = base::base64_decode_to_string(
      file->substr(end_of_comment + 1, file->size() - end_of_comment - 2));
  ASSERT_TRUE(key_bytes);
  ASSERT_EQ(key_bytes->size(), 42u);
  EXPECT_EQ(key_bytes->substr(0, 2), "Ed");
  // The id is written as a little-endian number, so the comment reads its bytes backwards.
  std::string id_from_key;
  // Bytes 2 to 9 hold the id, after the two of "Ed". Taking them from the last to the first gives
  // the 16 digits in the comment's order.
  for (int i = 9; i >= 2; --i) {
    constexpr char kHex[] = "0123456789ABCDEF";
    // Without the cast a byte of 0x80 or more could be negative where char is signed, and the
    // shift would give an index outside kHex. 0x9C gives '9', then 'C'.
    const auto byte = static_cast<unsigned char>((*key_bytes)[i]);
    id_from_key += kHex[byte >> 4];
    id_from_key += kHex[byte & 15];
  }
  EXPECT_EQ(id_from_key, id_hex);
}

TEST(ShellContextTest, PackagingIconAndAuthority) {
  const ShellContext context = build_shell_context({});
  EXPECT_EQ(
      context.config.packaging.icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(context.config.packaging.licence, "pelmor End User Licence Agreement");
  EXPECT_EQ(context.config.packaging.licence_file, "./LICENSE.txt");
  EXPECT_EQ(context.default_window_icon.width, 32u);
  EXPECT_EQ(context.default_window_icon.height, 32u);
  EXPECT_EQ(context.default_window_icon.rgba, windows::program_mark_rgba());
  EXPECT_EQ(context.authority.allowed, resolve_desktop_capability().allowed);
}

TEST(ShellContextTest, TheContextServesTheEmbeddedFrontEndItself) {
  const assets::AssetCatalog& front_end = assets::embedded_front_end();
  const ShellContext context = build_shell_context(front_end);
  // The same table, not a copy of its bytes.
  EXPECT_EQ(context.assets.assets.data(), front_end.assets.data());
  // These are pointers, so equality means the same entry. Two null results would be equal as well,
  // which the next assertion rules out.
  EXPECT_EQ(context.assets.find("/index.html"), front_end.find("/index.html"));
  ASSERT_NE(context.assets.find("/index.html"), nullptr);
  const auto page = assets::serve_asset(context.assets, context.config.security.csp,
                                        context.config.security.headers, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  // An unknown path yields no response at all; it does not fall back to the index page.
  EXPECT_FALSE(assets::serve_asset(context.assets, context.config.security.csp,
                                   context.config.security.headers, "/missing.js"));
}

TEST(ProgramMarkTest, AnOpaqueMarkWithTransparentCorners) {
  const std::vector<std::uint8_t> pixels = windows::program_mark_rgba();
  ASSERT_EQ(pixels.size(), 4096u);
  // Pixels are stored by rows, 32 to a row and 4 bytes each, with alpha last: alpha(16, 0) reads
  // byte 67 and alpha(31, 31) byte 4095, the final one.
  auto alpha = [&](int x, int y) { return pixels[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 0), 255);
  EXPECT_EQ(alpha(16, 16), 255);
  // The letter is white on the violet ground.
  EXPECT_EQ(pixels[(16 * 32 + 10) * 4], 0xFF);
  // With no offset added, this reads the first byte of the pixel, its red value, at x 20 and y 28.
  EXPECT_EQ(pixels[(28 * 32 + 20) * 4], 0x6C);
}

TEST(ProgramMarkTest, TheExecutablesIconIsTheMark) {
  // The resource file is the mark's .ico form; PELMOR_WRITE_ICON=1 writes it after a change.
  const std::filesystem::path file =
      std::filesystem::path(pelmor::checkout::source_dir()) / "src" / "app" / "icons" / "pelmor.ico";
  const std::vector<std::uint8_t> expected = windows::program_mark_ico();
  // The file is rewritten only when the variable is exactly "1". The comparison below still runs
  // and then reads back what was just written.
  if (const char* write = std::getenv("PELMOR_WRITE_ICON"); write && std::string(write) == "1") {
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps Windows from turning each 0x0A byte of the image into two. The stream is a
    // temporary, so the file is flushed and closed before it is read.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(expected.data()),
               static_cast<std::streamsize>(expected.size()));
  }
  std::ifstream in(file, std::ios::binary);
  // The buffer iterator takes raw bytes and skips no whitespace. A missing file gives an empty
  // vector, which fails the comparison.
  const std::vector<std::uint8_t> stored{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(stored, expected);
  // An icon directory with one entry takes 6 + 16 bytes, the bitmap header 40, the pixels 32 * 32
  // * 4, and the mask one bit per pixel: 32 rows of 4 bytes.
  ASSERT_EQ(expected.size(), 22u + 40u + 4096u + 128u);
  // The mask marks the transparent corner and leaves the opaque centre.
  const std::size_t mask = 22 + 40 + 4096;
  // Bitmap rows run from the bottom up and the high bit is the leftmost pixel, so the first bit of
  // the mask is the bottom-left corner. A set bit means transparent.
  EXPECT_EQ(expected[mask] & 0x80, 0x80);            // bottom-left pixel
  // Row 16 from the bottom starts at byte 64. Its byte 2 covers x 16 to 23, so the high bit is x
  // 16.
  EXPECT_EQ(expected[mask + 16 * 4 + 2] & 0x80, 0);  // a pixel of the middle row
}

struct VersionCase {
  const char* text;
  // Empty when the text must be rejected.
  std::optional<SemanticVersion> parsed;
};

// Exactly three numbers are needed, without a leading zero or sign. Text after "-" is the
// pre-release and text after "+" the build; either may be absent, but an empty one after its mark,
// or an empty part between dots, rejects the whole version.
TEST(SemanticVersionTest, Parses) {
  const VersionCase cases[] = {
      {"0.2.4", SemanticVersion{0, 2, 4, "", ""}},
      {"10.20.30", SemanticVersion{10, 20, 30, "", ""}},
      {"1.0.0-beta.1", SemanticVersion{1, 0, 0, "beta.1", ""}},
      {"1.2.3-rc.1+build.5", SemanticVersion{1, 2, 3, "rc.1", "build.5"}},
      {"1.2.3+", std::nullopt},
      {"1.0.0-a..b", std::nullopt},
      {"1.0", std::nullopt},
      {"1.0.0.0", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1.-1.0", std::nullopt},
      {"1.0.0-", std::nullopt},
      {"", std::nullopt},
      {"a.b.c", std::nullopt},
  };
  for (const VersionCase& c : cases) EXPECT_EQ(parse_semantic_version(c.text), c.parsed) << c.text;
}

}  // namespace
}  // namespace pelmor::app
