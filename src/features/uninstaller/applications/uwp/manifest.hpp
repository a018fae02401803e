#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The logo references of a store package's AppxManifest.xml and the files each one names, as
// pure text rules: the manifest and every reference in it are untrusted package content.
namespace pelmor::uninstaller {

// The VisualElements attributes that name logos.
inline constexpr std::string_view kManifestLogoAttributes[] = {
    "Square44x44Logo",    "Square150x150Logo", "SmallLogo",
    "StoreLogo",          "Square310x310Logo", "Wide310x150Logo"};
// Tried after a reference's base name, in this order.
inline constexpr std::string_view kLogoVariantSuffixes[] = {
    ".targetsize-48.png", ".targetsize-32.png", ".targetsize-24.png",
    ".scale-200.png",     ".scale-150.png",     ".scale-125.png",
    ".scale-100.png",     ".scale-400.png",     ".png"};
// Tried when the manifest yields no file.
inline constexpr std::string_view kDefaultLogoBases[] = {
    "Assets/Square44x44Logo", "Assets/Square150x150Logo", "Assets/StoreLogo",
    "Assets/AppList",         "Assets/Logo",              "Images/Square44x44Logo",
    "Images/StoreLogo",       "Images/Logo"};

// The cleaned relative path of a manifest logo reference: trimmed, "ms-appx:" forms and leading
// "/" removed, "\" made "/". Nothing for an empty reference, an "ms-resource:" one, or one that
// could leave the package: a ".." component, or a ":" (a drive, a stream or another scheme).
std::optional<std::string> normalize_logo_reference(std::string_view reference);
// The most distinct logo references one manifest may offer. A real package names a handful
// (its Logo and six per application, mostly the same files); each one costs up to ten file
// tries, so a manifest that names thousands would keep a lookup busy for minutes.
inline constexpr std::size_t kMaxManifestLogoCandidates = 64;

// The candidate list: normalized references in the order they came, each once (ASCII case
// ignored). At most kMaxManifestLogoCandidates are kept, so a new one is compared with a few
// dozen at most, in place, without a lowered copy of either.
struct LogoCandidates {
  std::vector<std::string> list;
};
// Appends the normalized reference unless it is unusable or already listed (ASCII case ignored).
void add_logo_candidate(LogoCandidates& candidates, std::string_view reference);
// The logo references of a manifest, in document order: the text of each Logo element and the
// logo attributes of each VisualElements element, at most kMaxManifestLogoCandidates distinct
// ones (reading stops at the last). A malformed attribute is skipped; a read error ends the
// reading and keeps what was read before it.
std::vector<std::string> read_manifest_logo_candidates(std::string_view manifest);
// The package-relative files one reference is tried as, in order: the reference alone when it
// names a size variant already, else its base with each of kLogoVariantSuffixes, then itself.
// Empty for a reference that normalizes to nothing.
std::vector<std::string> logo_file_tries(std::string_view reference);
// The sixteen references tried when the manifest gives no file: each default base + ".png", and
// its "en-us/" form, in order.
std::vector<std::string> default_logo_references();

}  // namespace pelmor::uninstaller
