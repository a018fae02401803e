/*
 * Reads the add-ons of a Firefox profile from its extensions folder, where an add-on is either an
 * .xpi archive or an unpacked folder, and removes one by its id. A listing first builds a map of
 * enabled states from the profile's extensions.json, then sorts the folder's entries into
 * candidates and reads these in parallel with that map shared read-only. Both readers take the id
 * from the file or folder name, prefer manifest.json to the older install.rdf, and answer with an
 * error, with nothing, or with a record. Removal runs its file work as blocking jobs in a fixed
 * order: find both forms, check both, delete the folder, delete the archive.
 */
#include "features/uninstaller/extensions/firefox.hpp"

#include <array>
#include <functional>
#include <memory>
#include <utility>

#include "core/archive/zip_reader.hpp"
#include "core/base/base64.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/path_text.hpp"
#include "core/windows/tree_removal.hpp"
#include "features/uninstaller/extensions/metadata.hpp"
#include "features/uninstaller/extensions/rdf_rules.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

constexpr std::string_view kFirefoxTarget = "pelmor::features::uninstaller::extensions::firefox";

// Tried from first to last by lookup_archive_message, which stops at the first entry that yields a
// message, so the order decides which text is shown when several entries hold the key.
constexpr std::array<std::string_view, 10> kFirefoxLocaleCandidates = {
    "_locales/en/messages.json",      "_locales/en-US/messages.json",
    "_locales/en_US/messages.json",   "locale/en-US/global.dtd",
    "locales/en-US.dtd",              "chrome/locale/en-US/global.dtd",
    "locales/en-US.json",             "locales/en-US/messages.json",
    "locale/en-US.dtd",               "chrome/locale/en-US.dtd"};

// Fallback names inside an archive, in order of preference; they are matched as entry names, hence
// forward slashes and no leading one.
constexpr std::array<std::string_view, 10> kFirefoxArchiveIcons = {
    "icon.png",         "icon64.png",         "icon48.png",       "icon32.png",
    "icons/icon.png",   "icons/icon64.png",   "icons/icon48.png", "icons/icon32.png",
    "skin/icon.png",    "skin/icon64.png"};

// The manifest icon sizes that are looked for, largest first. An icon listed only under another
// size, such as "96", is passed over and the common names are tried instead.
constexpr std::array<std::string_view, 4> kFirefoxIconSizes = {"128", "48", "32", "16"};
// File names tried on disk in each of the three base folders of find_directory_icon.
constexpr std::array<std::string_view, 4> kFirefoxIconNames = {"icon.png", "icon64.png",
                                                               "icon48.png", "icon32.png"};

// Follows links, so a link to a folder counts as one; a path whose metadata can't be read counts
// as no folder.
bool firefox_is_directory(windows::FileSystem& files, std::string_view path) {
  auto metadata = files.metadata(path, windows::LinkMode::follow);
  return metadata && metadata->is_directory();
}

bool firefox_exists(windows::FileSystem& files, std::string_view path) {
  return files.metadata(path, windows::LinkMode::follow).has_value();
}

// An opened file as the archive reader's byte source.
class FirefoxFileSource final : public archive::ByteSource {
 public:
  // Takes over the opened file, which lives as long as this source does.
  explicit FirefoxFileSource(std::unique_ptr<windows::ReadableFile> file) : file_(std::move(file)) {}
  std::uint64_t size() const override { return file_->size(); }
  base::Result<std::size_t, std::string> read_at(std::uint64_t offset,
                                                 std::span<std::uint8_t> buffer) override {
    // The reader expects errors as text, so the file system's error is turned into its display
    // form; a successful read passes on the count of bytes read.
    auto read = file_->read_at(offset, buffer);
    if (!read) return base::Unexpected(read.error().display());
    return *read;
  }

 private:
  std::unique_ptr<windows::ReadableFile> file_;
};

// "__MSG_" repeated at the start and "__" repeated at the end removed.
std::string firefox_message_key(std::string_view text) {
  while (text.starts_with("__MSG_")) text.remove_prefix(6);
  while (text.ends_with("__")) text.remove_suffix(2);
  // "__MSG_extName__" gives "extName". Text without the markers comes back unchanged, which
  // firefox_localise relies on when it looks up a plain name as a key.
  return std::string(text);
}

// Both markers are needed, but they may overlap: "__MSG__" passes both tests, and
// firefox_message_key then makes the key "_" of it.
bool firefox_is_reference(std::string_view text) {
  return text.starts_with("__MSG_") && text.ends_with("__");
}

// Goes through the candidates until one gives a message. A case-insensitive match in an earlier
// entry wins over an exact match in a later one, because the search ends at the first hit.
std::optional<std::string> lookup_archive_message(const archive::ZipArchive& zip,
                                                  const std::string& key) {
  const std::string key_lower = base::to_full_lowercase(key);
  for (std::string_view candidate : kFirefoxLocaleCandidates) {
    const archive::ZipEntry* entry = zip.find(candidate);
    if (!entry) continue;
    // An entry that can't be read within the limit is treated like a missing one, so a single bad
    // locale entry doesn't end the search.
    auto text = zip.read_text(*entry, kManifestReadLimit);
    if (!text) continue;
    bool exact = false;
    auto message = json_locale_message(*text, key, key_lower, &exact);
    if (!message) continue;
    if (exact) {
      PELMOR_LOG_DEBUG(kFirefoxTarget, "Found localized message for '{}' in archive {}", key,
                       candidate);
    } else {
      PELMOR_LOG_DEBUG(kFirefoxTarget,
                       "Found localized message (case-insensitive) for '{}' in archive {}", key,
                       candidate);
    }
    return message;
  }
  return std::nullopt;
}

// Looks up only text that has the reference form. An unresolved reference is returned as it
// stands, so the user sees "__MSG_extName__" rather than an empty name.
std::string resolve_archive_message(const archive::ZipArchive& zip, std::string text) {
  if (!firefox_is_reference(text)) return text;
  if (auto message = lookup_archive_message(zip, firefox_message_key(text))) return *message;
  return text;
}

// With a default locale the text is looked up even when it is not a reference, so a name that is
// itself a message key is translated too. The result then goes through resolve_archive_message,
// which gives a message that is again a reference one further lookup, not an endless chain.
std::string firefox_localise(const archive::ZipArchive& zip, std::string text,
                             bool has_default_locale) {
  if (has_default_locale) {
    if (auto message = lookup_archive_message(zip, firefox_message_key(text))) {
      text = std::move(*message);
    }
  }
  return resolve_archive_message(zip, std::move(text));
}

// Gives the bare base64 text of the entry. Missing and unreadable entries both give nothing, so
// callers simply go on to the next name.
std::optional<std::string> firefox_read_archive_icon(const archive::ZipArchive& zip,
                                                     std::string_view name) {
  const archive::ZipEntry* entry = zip.find(name);
  if (!entry) return std::nullopt;
  auto bytes = zip.read(*entry, kIconReadLimit);
  if (!bytes) return std::nullopt;
  return base::base64_encode(*bytes);
}

std::optional<std::string> find_common_icon_in_archive(const archive::ZipArchive& zip) {
  for (std::string_view name : kFirefoxArchiveIcons) {
    if (auto icon = firefox_read_archive_icon(zip, name)) {
      PELMOR_LOG_DEBUG(kFirefoxTarget, "Found common icon in archive at {}", name);
      return icon;
    }
  }
  PELMOR_LOG_DEBUG(kFirefoxTarget, "No suitable common icon found in archive");
  return std::nullopt;
}

// Prefers an icon the manifest names and falls back to the common names when there is none it can
// use. With "48" set to "/icons/a.svg" and "32" to "/icons/b.png", size 128 is absent, 48 is
// skipped for its type, and 32 is read as "icons/b.png".
std::optional<std::string> firefox_manifest_archive_icon(
    const archive::ZipArchive& zip, const std::optional<std::map<std::string, std::string>>& icons) {
  if (icons && !icons->empty()) {
    for (std::string_view size : kFirefoxIconSizes) {
      auto found = icons->find(std::string(size));
      if (found == icons->end()) continue;
      std::string_view name = found->second;
      while (name.starts_with('/')) name.remove_prefix(1);
      // The lower-cased copy serves only the type test; the entry is looked up by the name in its
      // original case.
      const std::string lower = base::to_full_lowercase(name);
      if (!lower.ends_with(".png") && !lower.ends_with(".jpg") && !lower.ends_with(".jpeg")) {
        continue;
      }
      if (auto icon = firefox_read_archive_icon(zip, name)) {
        PELMOR_LOG_DEBUG(kFirefoxTarget, "Found manifest icon {} in archive at {}", size, name);
        return icon;
      }
    }
  }
  return find_common_icon_in_archive(zip);
}

// Keeps a record's path valid UTF-8. For a path that wasn't, the text is for display and may no
// longer name the file.
std::string firefox_path_text(std::string_view path) {
  return base::is_valid_utf8(path) ? std::string(path) : base::utf8_lossy(path);
}

// Builds a record from the text of an install.rdf, for archives and folders alike. Permissions are
// not set here and keep the record's default.
BrowserExtension firefox_legacy_record(std::string_view text, std::string id,
                                       std::string_view path, bool enabled,
                                       std::string_view type, std::optional<std::string> icon) {
  BrowserExtension record;
  record.name = extract_rdf_value(text, "name").value_or(id);
  record.version = extract_rdf_value(text, "version").value_or("Unknown");
  record.description = extract_rdf_value(text, "description").value_or("");
  // The id is moved only now because the name above may still need it as its fallback; moving it
  // earlier would leave such a record with an emptied name.
  record.id = std::move(id);
  record.icon_data = std::move(icon);
  record.enabled = enabled;
  record.path = firefox_path_text(path);
  record.extension_type = std::string(type);
  return record;
}

FirefoxAddonOutcome read_firefox_addon(windows::FileSystem& files,
                                       const FirefoxAddonCandidate& candidate,
                                       const FirefoxEnabledMap& enabled) {
  if (candidate.kind == FirefoxAddonCandidate::Kind::archive) {
    return read_xpi_extension(files, candidate.path, enabled);
  }
  return read_directory_extension(files, candidate.path, enabled);
}

}  // namespace

// Entries without an id are skipped, as nothing could look them up. When an id occurs twice, the
// later entry overwrites the earlier one.
FirefoxEnabledMap firefox_enabled_map(const FirefoxExtensionsFile& file) {
  FirefoxEnabledMap map;
  for (const FirefoxAddonEntry& entry : file.addons) {
    if (!entry.id) continue;
    // A present `active` decides alone: true together with userDisabled true still gives enabled.
    // Only without it do the two disabled flags count, a missing flag being taken as false, so an
    // entry with neither is enabled.
    const bool enabled = entry.active ? *entry.active
                                      : !(entry.userDisabled.value_or(false) ||
                                          entry.appDisabled.value_or(false));
    map[*entry.id] = enabled;
  }
  return map;
}

// Whatever goes wrong here gives an empty map, which firefox_addon_enabled reads as everything
// enabled; a missing or damaged file therefore never stops a listing.
FirefoxEnabledMap read_firefox_enabled_map(windows::FileSystem& files,
                                           std::string_view extensions_folder) {
  // The file lies beside the extensions folder, not in it: for "...\abc.default\extensions" it is
  // "...\abc.default\extensions.json".
  const auto parent = windows::path_parent(extensions_folder);
  if (!parent) return {};
  const std::string path = windows::path_join(*parent, "extensions.json");
  auto text = read_text_file(files, path, kBrowserJsonReadLimit);
  if (!text) {
    PELMOR_LOG_DEBUG(kFirefoxTarget, "No Firefox extensions.json found at {}, defaulting enabled=true",
                     path);
    return {};
  }
  auto parsed = json::from_text<FirefoxExtensionsFile>(*text);
  if (!parsed) {
    PELMOR_LOG_WARN(kFirefoxTarget, "Failed to parse Firefox extensions.json ({}): {}", path,
                    parsed.error().message);
    return {};
  }
  return firefox_enabled_map(*parsed);
}

// An id the map doesn't hold counts as enabled, so only an explicit false disables an add-on.
bool firefox_addon_enabled(const FirefoxEnabledMap& enabled, std::string_view id) {
  const auto found = enabled.find(std::string(id));
  return found == enabled.end() || found->second;
}

// The element form is tried before the attribute form, so it wins when the text has both. If the
// match holds nothing but white space, the result is an empty text and not nothing, and the
// fallbacks of firefox_legacy_record don't apply.
std::optional<std::string> extract_rdf_value(std::string_view text, std::string_view element) {
  if (auto value = match_rdf_element(text, element)) {
    return std::string(base::trim_white_space(*value));
  }
  if (auto value = match_rdf_attribute(text, element)) {
    return std::string(base::trim_white_space(*value));
  }
  return std::nullopt;
}

// Decides by what the path leads to as well as by its name: a file needs the extension "xpi" in
// any ASCII case, while a folder is taken whatever its name, even one ending in ".xpi". Other
// files, and entries whose metadata can't be read, give nothing.
std::optional<FirefoxAddonCandidate> classify_addon_entry(windows::FileSystem& files,
                                                          std::string_view path) {
  auto metadata = files.metadata(path, windows::LinkMode::follow);
  if (!metadata) return std::nullopt;
  const auto extension = windows::path_extension(path);
  if (!metadata->is_directory() && extension && extension->size() == 3 &&
      base::equals_ignoring_ascii_case(*extension, "xpi")) {
    return FirefoxAddonCandidate{FirefoxAddonCandidate::Kind::archive, std::string(path)};
  }
  if (metadata->is_directory()) {
    return FirefoxAddonCandidate{FirefoxAddonCandidate::Kind::folder, std::string(path)};
  }
  return std::nullopt;
}

// An error means the archive couldn't be read, an empty success that it holds neither
// manifest.json nor install.rdf, and a record that it was read. Callers have to test both levels.
FirefoxAddonOutcome read_xpi_extension(windows::FileSystem& files, std::string_view path,
                                       const FirefoxEnabledMap& enabled) {
  const auto stem = windows::path_stem(path);
  if (!stem || stem->empty() || !base::is_valid_utf8(*stem)) {
    return base::Unexpected("Invalid XPI filename: " + std::string(path));
  }
  const std::string id(*stem);
  PELMOR_LOG_DEBUG(kFirefoxTarget, "Scanning XPI file: {}, ID: {}", path, id);
  auto file = files.open_for_read(path, windows::LinkMode::follow);
  if (!file) {
    return base::Unexpected("Failed to open XPI file " + std::string(path) + ": " +
                            file.error().display());
  }
  // Declared before `zip` so that it is destroyed after it; the archive was opened over this
  // source and its entries are read further down.
  FirefoxFileSource source(std::move(*file));
  auto zip = archive::ZipArchive::open(source);
  if (!zip) {
    std::string text =
        "Failed to open XPI as ZIP archive " + std::string(path) + ": " + zip.error();
    PELMOR_LOG_ERROR(kFirefoxTarget, "{}", text);
    return base::Unexpected(std::move(text));
  }
  const bool is_enabled = firefox_addon_enabled(enabled, id);
  // A manifest.json that is there settles the matter: if it can't be read or parsed, the result is
  // an error, and install.rdf is not tried in its place.
  if (const archive::ZipEntry* entry = zip->find("manifest.json")) {
    auto text = zip->read_text(*entry, kManifestReadLimit);
    if (!text) {
      return base::Unexpected("Failed to read manifest.json from XPI " + std::string(path) +
                              ": " + text.error());
    }
    auto manifest = parse_manifest_text(*text);
    if (!manifest) {
      return base::Unexpected("Failed to parse manifest.json from XPI " + std::string(path) +
                              ": " + manifest.error());
    }
    BrowserExtension record;
    record.id = id;
    // A declared default_locale is what lets firefox_localise look up text that lacks the "__MSG_"
    // form.
    const bool localised = manifest->default_locale.has_value();
    // Without a name in the manifest the id goes through the same localisation and normally comes
    // out unchanged.
    record.name = firefox_localise(*zip, manifest->name.value_or(id), localised);
    record.version = manifest->version.value_or("Unknown");
    record.description = firefox_localise(*zip, manifest->description.value_or(""), localised);
    record.permissions = manifest->permissions.value_or(std::vector<std::string>{});
    record.icon_data = firefox_manifest_archive_icon(*zip, manifest->icons);
    record.enabled = is_enabled;
    record.path = firefox_path_text(path);
    record.extension_type = std::string(kFirefoxXpi);
    return std::optional<BrowserExtension>(std::move(record));
  }
  if (const archive::ZipEntry* entry = zip->find("install.rdf")) {
    auto text = zip->read_text(*entry, kManifestReadLimit);
    if (!text) {
      return base::Unexpected("Failed to read install.rdf " + std::string(path) + ": " +
                              text.error());
    }
    return std::optional<BrowserExtension>(firefox_legacy_record(
        *text, id, path, is_enabled, kFirefoxXpiLegacy, find_common_icon_in_archive(*zip)));
  }
  PELMOR_LOG_WARN(kFirefoxTarget, "Could not find valid manifest or install.rdf in XPI: {}", path);
  // Success without a record: the listing leaves such an archive out without counting it as
  // failed.
  return std::optional<BrowserExtension>();
}

// Tries the manifest's icons by size first, then the common names. Pass no icons, as the
// install.rdf path does, to go straight to the common names.
std::optional<std::string> find_directory_icon(
    windows::FileSystem& files, const std::optional<std::map<std::string, std::string>>& icons,
    std::string_view folder) {
  if (icons && !icons->empty()) {
    for (std::string_view size : kFirefoxIconSizes) {
      auto found = icons->find(std::string(size));
      if (found == icons->end()) continue;
      // Refuses "..", roots, drives and links out of the folder.
      auto file = icon_file_in_folder(files, folder, found->second);
      if (!file) continue;
      // Only PNG files are taken from a folder's manifest icons, whereas the archive counterpart
      // also accepts JPEG.
      const auto extension = windows::path_extension(*file);
      if (!extension || extension->size() != 3 ||
          !base::equals_ignoring_ascii_case(*extension, "png")) {
        continue;
      }
      if (auto icon = read_icon_data(files, *file)) {
        PELMOR_LOG_DEBUG(kFirefoxTarget, "Found manifest icon {} at {}", size, *file);
        return icon;
      }
    }
  }
  // The folder itself comes first, then "icons", then "skin". All four names are tried in one base
  // before the next, so "icon32.png" in the folder beats "icons\icon.png".
  const std::array<std::string, 3> bases = {std::string(folder), windows::path_join(folder, "icons"),
                                            windows::path_join(folder, "skin")};
  for (const std::string& base : bases) {
    for (std::string_view name : kFirefoxIconNames) {
      const std::string path = windows::path_join(base, name);
      if (!firefox_exists(files, path)) continue;
      if (auto icon = read_icon_data(files, path)) {
        PELMOR_LOG_DEBUG(kFirefoxTarget, "Found common icon at {}", path);
        return icon;
      }
    }
  }
  PELMOR_LOG_DEBUG(kFirefoxTarget, "No suitable icon found in directory {}", folder);
  return std::nullopt;
}

// The folder counterpart of read_xpi_extension, with the same three outcomes. The whole folder
// name is the id, dots included, since a folder has no extension to drop.
FirefoxAddonOutcome read_directory_extension(windows::FileSystem& files, std::string_view folder,
                                             const FirefoxEnabledMap& enabled) {
  const auto name = windows::path_file_name(folder);
  if (!name || !base::is_valid_utf8(*name)) {
    return base::Unexpected("Invalid directory name: " + std::string(folder));
  }
  const std::string id(*name);
  PELMOR_LOG_DEBUG(kFirefoxTarget, "Scanning directory extension: {}, ID: {}", folder, id);
  const std::string manifest_path = windows::path_join(folder, "manifest.json");
  // As with archives, an existing manifest.json that fails to read is an error and doesn't lead on
  // to install.rdf.
  if (firefox_exists(files, manifest_path)) {
    auto manifest = read_manifest(files, manifest_path);
    if (!manifest) return base::Unexpected(std::move(manifest.error()));
    // The icon has to be found before the record is built, because the manifest is moved into
    // build_extension_record and its icons can't be relied on afterwards.
    auto icon = find_directory_icon(files, manifest->icons, folder);
    const bool is_enabled = firefox_addon_enabled(enabled, id);
    return std::optional<BrowserExtension>(
        build_extension_record(files, std::move(*manifest), id, folder, is_enabled,
                               std::string(kFirefoxDirectory), std::move(icon)));
  }
  const std::string rdf_path = windows::path_join(folder, "install.rdf");
  if (firefox_exists(files, rdf_path)) {
    auto text = read_text_file(files, rdf_path, kManifestReadLimit);
    if (!text) {
      return base::Unexpected("Failed to read install.rdf " + rdf_path + ": " + text.error());
    }
    auto icon = find_directory_icon(files, std::nullopt, folder);
    return std::optional<BrowserExtension>(firefox_legacy_record(
        *text, id, folder, firefox_addon_enabled(enabled, id), kFirefoxDirectoryLegacy,
        std::move(icon)));
  }
  PELMOR_LOG_DEBUG(kFirefoxTarget, "No manifest or install.rdf found in directory {}", folder);
  return std::optional<BrowserExtension>();
}

// A missing folder or a failed listing gives an empty list. Candidates are collected one after
// another and only the reading of them is spread over the pool.
std::vector<BrowserExtension> read_firefox_profile_extensions(windows::FileSystem& files,
                                                              runtime::ParallelPool& pool,
                                                              std::string_view extensions_folder) {
  if (!firefox_is_directory(files, extensions_folder)) return {};
  const FirefoxEnabledMap enabled = read_firefox_enabled_map(files, extensions_folder);
  auto listing = files.list_directory(extensions_folder);
  if (!listing) return {};
  std::vector<FirefoxAddonCandidate> candidates;
  for (const windows::DirectoryEntry& entry : *listing) {
    // The path is joined from the entry's name, so an entry whose name was altered in the listing
    // can't be reached by it and is skipped.
    if (entry.name_replaced) continue;
    if (auto candidate =
            classify_addon_entry(files, windows::path_join(extensions_folder, entry.name))) {
      candidates.push_back(std::move(*candidate));
    }
  }
  // The jobs hold `files` and `enabled` by reference, so the map must not change while they run,
  // and `files` has to allow use from several threads at once.
  auto results = pool.map(candidates, [&files, &enabled](const FirefoxAddonCandidate& candidate) {
    return read_firefox_addon(files, candidate, enabled);
  });
  std::vector<BrowserExtension> extensions;
  extensions.reserve(results.size());
  // results[i] belongs to candidates[i]; the error message below depends on this pairing to name
  // the right path.
  for (std::size_t i = 0; i < results.size(); ++i) {
    // A job that threw fails with its exception's text, as a failed read does.
    FirefoxAddonOutcome outcome = results[i].has_value()
                                      ? std::move(*results[i])
                                      : FirefoxAddonOutcome(base::Unexpected(results[i].error()));
    // A failed add-on costs only its own record; the others are still returned.
    if (!outcome) {
      const bool archive = candidates[i].kind == FirefoxAddonCandidate::Kind::archive;
      PELMOR_LOG_ERROR(kFirefoxTarget, "Failed to process {} {}: {}",
                       archive ? "XPI file" : "directory", candidates[i].path, outcome.error());
      continue;
    }
    // The outer level was tested above; this one drops add-ons that were read without error but
    // hold no manifest or install.rdf.
    if (*outcome) extensions.push_back(std::move(**outcome));
  }
  return extensions;
}

base::Result<void, std::string> delete_xpi_file(windows::FileSystem& files, std::string_view xpi) {
  if (auto removed = windows::delete_file_checked(files, std::string(xpi)); !removed) {
    std::string text = "Failed to delete Firefox extension XPI file " + std::string(xpi) + ": " +
                       removed.error().display();
    PELMOR_LOG_ERROR(kFirefoxTarget, "{}", text);
    return base::Unexpected(std::move(text));
  }
  PELMOR_LOG_DEBUG(kFirefoxTarget, "Successfully deleted Firefox extension XPI file: {}", xpi);
  return {};
}

// The folder and id are taken by value because the coroutine suspends and must own its text;
// `files` is only referenced and has to outlive the whole operation.
asio::awaitable<base::Result<BrowserExtension, std::string>> uninstall_firefox_extension(
    windows::FileSystem& files, std::string folder, std::string id) {
  PELMOR_LOG_DEBUG(kFirefoxTarget, "Attempting Firefox extension uninstallation for ID: {} in {}",
                   id, folder);
  // Judges the id before anything is looked up, so an id it refuses ends here, before the archive
  // path is built from the same id.
  auto dir = extension_folder_path(folder, id);
  if (!dir) co_return base::Unexpected(std::move(dir.error()));
  const std::string archive_name = id + ".xpi";
  const std::string xpi = windows::path_join(folder, archive_name);

  // Each form by its listed name exactly. A form that is there goes whether or not its manifest
  // reads: an archive the browser holds open, or a damaged one, is still the add-on, and a
  // removal that left it would answer success over it. The record only names the history entry.
  struct Form {
    bool present = false;
    std::optional<BrowserExtension> record;
  };
  struct Found {
    Form directory;
    Form archive;
  };
  const auto find = [&]() {
    Found found;
    // Left empty on purpose of the lookup: the records read here all say enabled, and
    // extensions.json isn't read for a removal.
    const FirefoxEnabledMap enabled;
    // Turns a failed read into a logged error and an empty record, so that reading trouble can't
    // stop the removal.
    const auto record_of = [](FirefoxAddonOutcome outcome, const std::string& path) {
      if (!outcome) {
        PELMOR_LOG_ERROR(kFirefoxTarget, "Failed to read extension at {}: {}", path,
                         outcome.error());
        return std::optional<BrowserExtension>();
      }
      return std::move(*outcome);
    };
    // The kind must fit the form: a plain file named exactly like the id is not the folder form,
    // and below, a folder named "{id}.xpi" is not the archive form.
    if (auto entry = find_listed_entry(files, folder, id); entry && entry->is_directory()) {
      found.directory.present = true;
      found.directory.record = record_of(read_directory_extension(files, *dir, enabled), *dir);
    }
    if (auto entry = find_listed_entry(files, folder, archive_name);
        entry && !entry->is_directory()) {
      found.archive.present = true;
      found.archive.record = record_of(read_xpi_extension(files, xpi, enabled), xpi);
    }
    return found;
  };
  // std::ref hands over the lambda without a copy. It and the locals it refers to live in the
  // coroutine's frame, which stays alive while the job runs.
  auto found = co_await runtime::run_blocking(std::ref(find));
  if (!found) {
    co_return base::Unexpected("Task join error for extension lookup: " + found.error().message);
  }
  if (!found->directory.present && !found->archive.present) {
    co_return base::Unexpected("Firefox extension '" + id +
                               "' not found as directory or .xpi file in " + folder);
  }
  // Both forms are checked before either goes: a refusal of one leaves the other in place.
  const auto check = [&]() -> base::Result<void, std::string> {
    if (found->directory.present) {
      auto removable =
          check_extension_removable(files, *dir, "Failed to delete extension directory ");
      if (!removable) return removable;
    }
    // Reached only when the folder, if present, passed; the archive's own result is then the
    // answer for both.
    if (found->archive.present) {
      return check_extension_removable(files, xpi, "Failed to delete Firefox extension XPI file ");
    }
    return {};
  };
  // Two levels of failure come back: the outer one says the job itself didn't finish, the inner
  // one that a form may not be removed. Both end the removal before anything is deleted.
  auto checked = co_await runtime::run_blocking(std::ref(check));
  if (!checked) {
    co_return base::Unexpected("Task join error for extension lookup: " + checked.error().message);
  }
  if (!*checked) co_return base::Unexpected(std::move(checked->error()));
  if (found->directory.present) {
    PELMOR_LOG_DEBUG(kFirefoxTarget, "Found Firefox extension as directory: {}", *dir);
    // The folder goes first, and a failure returns at once, with the archive not yet touched.
    if (auto deleted = co_await delete_extension_directory(files, *dir); !deleted) {
      co_return base::Unexpected(std::move(deleted.error()));
    }
  }
  if (found->archive.present) {
    PELMOR_LOG_DEBUG(kFirefoxTarget, "Found Firefox extension as XPI file: {}", xpi);
    // Refers to `xpi` in the coroutine's frame, which outlives the job because the next line waits
    // for it.
    const auto job = [&]() { return delete_xpi_file(files, xpi); };
    auto deleted = co_await runtime::run_blocking(std::ref(job));
    if (!deleted) {
      co_return base::Unexpected("Task join error for XPI deletion: " + deleted.error().message);
    }
    if (!*deleted) co_return base::Unexpected(std::move(deleted->error()));
  }
  PELMOR_LOG_INFO(kFirefoxTarget, "Firefox extension {} removed successfully from {}", id, folder);
  // The record read first (the folder's, else the archive's); without one, an unnamed record, and
  // the history entry takes the id.
  if (found->directory.record) co_return std::move(*found->directory.record);
  // Reached when the folder form was absent or gave no record, for instance because its manifest
  // was damaged.
  if (found->archive.record) co_return std::move(*found->archive.record);
  co_return BrowserExtension{};
}

}  // namespace pelmor::uninstaller::extensions
