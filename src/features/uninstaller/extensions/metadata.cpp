/*
 * Reads an extension's manifest, icon and localized texts out of its folder, fills the record
 * shown for it, and checks and deletes such folders. Text is read through read_text_file, which
 * caps the size and demands valid UTF-8, so the JSON and DTD lookups work on checked input.
 * build_extension_record hands name and description to resolve_directory_message, which swaps a
 * "__MSG_key__" placeholder for a message from the folder's locale files. The functions keep no
 * state between calls; the file system is passed in each time. Removal has a separate check and
 * delete step, so a caller can check several paths before the first one goes.
 */
#include "features/uninstaller/extensions/metadata.hpp"

#include <array>
#include <functional>

#include "core/base/base64.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/path_text.hpp"
#include "core/windows/tree_removal.hpp"
#include "features/uninstaller/extensions/text_rules.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

constexpr std::string_view kMetadataTarget = "pelmor::features::uninstaller::extensions::metadata";

// Only the message text is taken from an entry, and it is handed out as written: placeholders such
// as $1 inside it are not filled in.
struct LocaleMessage {
  std::string message;

  static auto json_record() {
    return json::record("LocaleMessage", json::required("message", &LocaleMessage::message));
  }
};

using LocaleMessages = std::map<std::string, LocaleMessage>;

// A locale file read as the typed messages: a key given twice keeps its later entry.
std::optional<LocaleMessages> read_locale_messages(windows::FileSystem& files,
                                                   const std::string& path) {
  // A file that cannot be read, is not JSON or does not fit the typed map gives the same empty
  // result, because the caller's answer is the same each time: try the next file.
  auto text = read_text_file(files, path, kManifestReadLimit);
  if (!text) return std::nullopt;
  auto value = json::parse_value(without_byte_order_mark(*text));
  if (!value) return std::nullopt;
  auto messages = json::from_value<LocaleMessages>(*value);
  if (!messages) return std::nullopt;
  return std::move(*messages);
}

// An exact key wins over one that differs only in case. `key_lower` must be `key` already passed
// through to_full_lowercase, since it is compared as it stands.
std::optional<std::string> message_in(const LocaleMessages& messages, std::string_view key,
                                      std::string_view key_lower) {
  if (auto exact = messages.find(std::string(key)); exact != messages.end()) {
    return exact->second.message;
  }
  // The map is sorted by bytes, so among several case variants the first in that order decides:
  // for "appname", "APPNAME" is taken before "AppName".
  for (const auto& [name, entry] : messages) {
    if (base::to_full_lowercase(name) == key_lower) return entry.message;
  }
  return std::nullopt;
}

// The text member "message" of an object member.
std::optional<std::string> message_member(const json::Value& entry) {
  // The type checks come first so that an entry of another shape, such as a bare string or a
  // number as "message", counts as having no message.
  if (!entry.is_object()) return std::nullopt;
  const auto message = entry.find("message");
  if (message == entry.end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}


// Splits at runs of Unicode white space and gives no empty words. The words are views into `text`,
// so they must not outlive it. Bytes that do not decode are treated as part of a word.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const base::Utf8Step step = base::decode_utf8(text.substr(at));
    if (step.valid && base::is_white_space(step.code_point)) {
      at += step.length;
      continue;
    }
    std::size_t end = at;
    while (end < text.size()) {
      const base::Utf8Step inner = base::decode_utf8(text.substr(end));
      if (inner.valid && base::is_white_space(inner.code_point)) break;
      end += inner.length;
    }
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Read as typed messages, where the whole file must fit. The order is the priority: the first file
// with the key decides.
constexpr std::array<std::string_view, 3> kFirstPassFiles = {"_locales\\en-US\\messages.json",
                                                             "_locales\\en\\messages.json",
                                                             "_locales\\default\\messages.json"};

// Tried only after the first pass found nothing, and entry by entry, so a JSON file refused there
// because of one malformed entry can still give its good ones here. That is why some paths stand
// in both lists.
constexpr std::array<std::string_view, 10> kSecondPassFiles = {"_locales\\en\\messages.json",
                                                               "_locales\\en_US\\messages.json",
                                                               "_locales\\en-US\\messages.json",
                                                               "locale\\en-US\\global.dtd",
                                                               "locales\\en-US.dtd",
                                                               "chrome\\locale\\en-US\\global.dtd",
                                                               "locales\\en-US.json",
                                                               "locales\\en-US\\messages.json",
                                                               "locale\\en-US.dtd",
                                                               "chrome\\locale\\en-US.dtd"};

// Drops the prefix as often as it repeats: "__MSG___MSG_title" becomes "title". `prefix` must not
// be empty, since every text starts with an empty one and the loop would not end.
std::string_view strip_repeated_prefix(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

}  // namespace

// Looks up one message in JSON text without requiring the other entries to be well formed.
// `exact_match` may be null; it is written only when a message is returned, so its value means
// nothing after an empty result.
std::optional<std::string> json_locale_message(std::string_view text, std::string_view key,
                                               std::string_view key_lower, bool* exact_match) {
  auto value = json::parse_value(without_byte_order_mark(text));
  if (!value || !value->is_object()) return std::nullopt;
  // An exact key whose entry holds no text message does not end the search; a case variant of the
  // key may still supply one.
  if (auto exact = value->find(std::string(key)); exact != value->end()) {
    if (auto message = message_member(*exact)) {
      if (exact_match) *exact_match = true;
      return message;
    }
  }
  // Members are held in ascending byte order of their keys.
  for (const auto& [name, entry] : value->items()) {
    if (base::to_full_lowercase(name) != key_lower) continue;
    if (auto message = message_member(entry)) {
      if (exact_match) *exact_match = false;
      return message;
    }
  }
  return std::nullopt;
}

// Removes one UTF-8 byte order mark, which a JSON parser need not accept. The result is a view
// into the same text.
std::string_view without_byte_order_mark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// Gives the whole file as valid UTF-8, or a text saying why not. A file over `limit` is an error,
// not a shortened result, so callers never parse half a document.
base::Result<std::string, std::string> read_text_file(windows::FileSystem& files,
                                                      std::string_view path, std::uint64_t limit) {
  auto bytes = windows::read_file(files, path, limit);
  if (!bytes) {
    // The size error gets its own wording with the limit in whole MiB: a limit of 2097152 bytes
    // reads as "2 MiB".
    if (bytes.error().win32_code() == windows::kErrorFileTooLarge) {
      return base::Unexpected("the file is larger than the " +
                              std::to_string(limit / (1024 * 1024)) + " MiB read limit");
    }
    return base::Unexpected(bytes.error().display());
  }
  if (!base::is_valid_utf8(*bytes)) {
    return base::Unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return std::move(*bytes);
}

base::Result<ExtensionManifest, std::string> parse_manifest_text(std::string_view text) {
  auto manifest = json::from_text<ExtensionManifest>(without_byte_order_mark(text));
  if (!manifest) return base::Unexpected(std::move(manifest.error().message));
  return std::move(*manifest);
}

// Names the path in the error and keeps reading and parsing failures apart, so callers can log the
// text without adding context.
base::Result<ExtensionManifest, std::string> read_manifest(windows::FileSystem& files,
                                                           std::string_view path) {
  auto text = read_text_file(files, path, kManifestReadLimit);
  if (!text) {
    return base::Unexpected("Failed to read manifest " + std::string(path) + ": " + text.error());
  }
  auto manifest = parse_manifest_text(*text);
  if (!manifest) {
    return base::Unexpected("Failed to parse manifest " + std::string(path) + ": " +
                            manifest.error());
  }
  return manifest;
}

// The icon as Base64 text, or nothing. A missing file, a folder and an SVG are ordinary cases
// logged at TRACE; only an existing file that fails to read is a warning.
std::optional<std::string> read_icon_data(windows::FileSystem& files, std::string_view path) {
  // Asked before reading, so that an absent icon does not end up as a warning from the read below.
  // Links are followed, so the answer is about the target.
  auto metadata = files.metadata(path, windows::LinkMode::follow);
  if (!metadata || metadata->is_directory()) {
    PELMOR_LOG_TRACE(kMetadataTarget, "Icon file does not exist or is not a file: {}", path);
    return std::nullopt;
  }
  if (auto extension = windows::path_extension(path);
      extension && base::equals_ignoring_ascii_case(*extension, "svg")) {
    PELMOR_LOG_TRACE(kMetadataTarget, "Skipping SVG icon file: {}", path);
    return std::nullopt;
  }
  auto bytes = windows::read_file(files, path, kIconReadLimit);
  if (!bytes) {
    const std::string error = bytes.error().win32_code() == windows::kErrorFileTooLarge
                                  ? "the file is larger than the " +
                                        std::to_string(kIconReadLimit / (1024 * 1024)) +
                                        " MiB read limit"
                                  : bytes.error().display();
    PELMOR_LOG_WARN(kMetadataTarget, "Failed to read icon file {}: {}", path, error);
    return std::nullopt;
  }
  return base::base64_encode(*bytes);
}

// Turns an icon path from a manifest into a file path under `folder`, or nothing when it would
// lead elsewhere. Leading separators are dropped first, so "/icons/48.png" means "icons/48.png" in
// the folder, and "//host/share/a.png" becomes the relative "host/share/a.png".
std::optional<std::string> icon_file_in_folder(windows::FileSystem& files, std::string_view folder,
                                               std::string_view value) {
  while (!value.empty() && (value.front() == '/' || value.front() == '\\')) value.remove_prefix(1);
  // On Windows a colon can introduce a drive ("C:x.png") or a named stream of a file, and a NUL
  // would end the path early in system calls.
  if (value.empty() || value.find(':') != std::string_view::npos ||
      value.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  if (windows::path_prefix(value).kind != windows::PathPrefixKind::kNone ||
      windows::path_has_root(value)) {
    return std::nullopt;
  }
  // Only plain names and "." pass. A ".." is refused even where it would stay inside, as in
  // "icons/../48.png".
  for (const windows::PathComponent& component : windows::path_components(value)) {
    if (component.kind != windows::PathComponentKind::kNormal &&
        component.kind != windows::PathComponentKind::kCurrent) {
      return std::nullopt;
    }
  }
  std::string file = windows::path_join(folder, value);
  // The file itself is never a link, and where it really lies is inside the folder.
  auto own = files.metadata(file, windows::LinkMode::no_follow);
  if (!own || own->is_reparse_point()) return std::nullopt;
  // The text checks above cannot see a linked folder along the way, so both paths are resolved and
  // compared as they really lie. Either one failing to resolve means no icon.
  auto inside = files.resolved_path(folder);
  auto resolved = files.resolved_path(file);
  if (!inside || !resolved) return std::nullopt;
  std::string prefix = *inside;
  // The closing separator keeps a sibling with a longer name out: without it, "C:\ext\abc\i.png"
  // would count as inside "C:\ext\ab".
  if (!prefix.ends_with('\\')) prefix += '\\';
  // The size test excludes the folder itself, and case is ignored as Windows file names usually
  // do.
  if (resolved->size() <= prefix.size() || !base::starts_with_ignore_case(*resolved, prefix)) {
    return std::nullopt;
  }
  // The joined path is returned, not the resolved one.
  return file;
}

// Finds an entity's value in DTD text in three attempts, each one run only when those before it
// gave nothing. The name is matched without regard to ASCII case first, then exactly, then by full
// lowercase.
std::optional<std::string> entity_message(std::string_view text, std::string_view key,
                                          std::string_view key_lower) {
  // 1: the declarations the pattern finds, in order.
  for (std::size_t from = 0;;) {
    const auto match = find_dtd_entity(text, from);
    if (!match) break;
    if (base::equals_ignoring_ascii_case(match->name, key)) return std::string(match->value);
    // Continuing after the match moves the search forward, so each declaration is looked at once
    // and the first with the name wins.
    from = match->end;
  }
  // 2: the exact declaration with a double-quoted value.
  const std::string needle = "<!ENTITY " + std::string(key) + " \"";
  if (const std::size_t at = text.find(needle); at != std::string_view::npos) {
    const std::size_t start = at + needle.size();
    // Without a closing quote there is no value here, and the line-by-line attempt still follows.
    if (const std::size_t end = text.find('"', start); end != std::string_view::npos) {
      return std::string(text.substr(start, end - start));
    }
  }
  // 3: line by line.
  std::size_t line_start = 0;
  // The bound includes text.size() so that empty text, or the empty line after a final newline, is
  // an ordinary last round that ends at the break below.
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim_white_space(line);
    if (line.starts_with("<!ENTITY ")) {
      // Joining the words with single spaces collapses white space inside the value: `appName "My
      // App">` gives the value `"My App">`, and cutting one character in front and two behind
      // leaves `My App`.
      const std::vector<std::string_view> words =
          words_of(strip_repeated_prefix(line, "<!ENTITY "));
      if (words.size() >= 2 && base::to_full_lowercase(words[0]) == key_lower) {
        std::string value;
        for (std::size_t i = 1; i < words.size(); ++i) {
          if (i > 1) value += ' ';
          value += words[i];
        }
        // The size test matters for the two characters `">`, which pass both other tests; size() -
        // 3 would then wrap around to a huge count. Three characters, `"">`, give an empty
        // message.
        if (value.size() >= 3 && value.front() == '"' && value.ends_with("\">")) {
          return value.substr(1, value.size() - 3);
        }
      }
    }
    if (line_end == text.size()) break;
    line_start = line_end + 1;
  }
  return std::nullopt;
}

// Replaces a text that is one whole placeholder; any other text, an empty one included, comes back
// unchanged. English files are tried first, then the manifest's default locale, so an extension
// with "de" as its default still shows its English message when it has one. A message found is not
// resolved again.
std::string resolve_directory_message(windows::FileSystem& files, std::string_view text,
                                      std::string_view folder) {
  if (text.size() < 6 || !text.starts_with("__MSG_") || !text.ends_with("__")) {
    return std::string(text);
  }
  // "__MSG_appName__" leaves the key "appName". The closing underscores go in pairs, as often as
  // they repeat.
  std::string_view key = strip_repeated_prefix(text, "__MSG_");
  while (key.ends_with("__")) key.remove_suffix(2);
  const std::string key_lower = base::to_full_lowercase(key);

  for (std::string_view relative : kFirstPassFiles) {
    const auto messages = read_locale_messages(files, windows::path_join(folder, relative));
    if (!messages) continue;
    if (auto message = message_in(*messages, key, key_lower)) return std::move(*message);
  }
  for (std::string_view relative : kSecondPassFiles) {
    auto content = read_text_file(files, windows::path_join(folder, relative), kManifestReadLimit);
    if (!content) continue;
    const bool entity_file = relative.ends_with(".dtd");
    // DTD files declare entities and the others hold JSON, so the file name's ending picks the
    // lookup.
    auto message = entity_file ? entity_message(*content, key, key_lower)
                               : json_locale_message(*content, key, key_lower);
    if (message) return std::move(*message);
  }
  PELMOR_LOG_DEBUG(kMetadataTarget, "No localized string found for key: {} ({})", text, key);

  // Last resort, reached only when both lists failed, so the manifest is read again only then. The
  // locale name comes from the extension and becomes part of a path, hence its check as a single
  // segment. Here the key must match exactly.
  auto manifest = read_manifest(files, windows::path_join(folder, "manifest.json"));
  if (manifest && manifest->default_locale &&
      validate_path_segment(*manifest->default_locale, "default_locale")) {
    const std::string path = windows::path_join(
        windows::path_join(windows::path_join(folder, "_locales"), *manifest->default_locale),
        "messages.json");
    if (const auto messages = read_locale_messages(files, path)) {
      if (auto exact = messages->find(std::string(key)); exact != messages->end()) {
        return exact->second.message;
      }
    }
  }
  // With no message found, the placeholder itself is the answer, so a caller can still see it in
  // the result.
  return std::string(text);
}

// Fills a record from a manifest that is already parsed. `folder` serves both as the recorded path
// and as the place where locale files are looked up, so it must be the extension's own folder for
// placeholders to resolve.
BrowserExtension build_extension_record(windows::FileSystem& files, ExtensionManifest manifest,
                                        std::string id, std::string_view folder, bool enabled,
                                        std::string extension_type,
                                        std::optional<std::string> icon_data) {
  BrowserExtension record;
  // A missing name falls back to the id. This must stay ahead of the move of `id` below, which
  // leaves it unspecified.
  record.name = resolve_directory_message(files, manifest.name.value_or(id), folder);
  record.description = resolve_directory_message(files, manifest.description.value_or(""), folder);
  record.id = std::move(id);
  record.version = manifest.version.value_or("Unknown");
  record.permissions = std::move(manifest.permissions).value_or(std::vector<std::string>{});
  record.icon_data = std::move(icon_data);
  record.enabled = enabled;
  record.path = std::string(folder);
  record.extension_type = std::move(extension_type);
  return record;
}

// The localized name of one installed extension, or the id when its manifest has no name. Nothing
// is returned for an id that is not a single path segment or for a manifest that is absent or
// unreadable.
std::optional<std::string> read_extension_display_name(windows::FileSystem& files,
                                                       std::string_view extensions_folder,
                                                       std::string_view id) {
  if (!validate_path_segment(id, "extension_id")) return std::nullopt;
  const std::string folder = windows::path_join(extensions_folder, id);
  const std::string manifest_path = windows::path_join(folder, "manifest.json");
  // An absent manifest returns without a log line; the message below is kept for one that exists
  // but does not read.
  if (!files.metadata(manifest_path, windows::LinkMode::follow)) return std::nullopt;
  auto manifest = read_manifest(files, manifest_path);
  if (!manifest) {
    PELMOR_LOG_DEBUG(kMetadataTarget, "Failed to parse manifest for extension {}: {}", id,
                     manifest.error());
    return std::nullopt;
  }
  return resolve_directory_message(files, manifest->name.value_or(std::string(id)), folder);
}

// Builds the path only; whether the folder exists is not checked. The id is checked first because
// it is joined into the path as it stands.
base::Result<std::string, std::string> extension_folder_path(std::string_view extensions_folder,
                                                             std::string_view id) {
  if (auto valid = validate_path_segment(id, "extension_id"); !valid) {
    return base::Unexpected(std::move(valid.error()));
  }
  return windows::path_join(extensions_folder, id);
}

// Looks the name up in the folder's listing instead of opening the path, so the comparison is byte
// for byte: "Abc" does not match "abc", though Windows would normally open either. A folder that
// cannot be listed gives the same empty result as a missing entry.
std::optional<windows::DirectoryEntry> find_listed_entry(windows::FileSystem& files,
                                                         std::string_view folder,
                                                         std::string_view name) {
  auto entries = files.list_directory(folder);
  if (!entries) {
    PELMOR_LOG_DEBUG(kMetadataTarget, "Failed to read directory {}: {}", folder,
                     entries.error().display());
    return std::nullopt;
  }
  for (windows::DirectoryEntry& entry : *entries) {
    // An entry flagged name_replaced is passed over even if its text equals `name`.
    if (!entry.name_replaced && entry.name == name) return std::move(entry);
  }
  return std::nullopt;
}

// Tells whether `path` can be opened for deletion, without keeping what was opened. The answer
// holds for that moment, so the later removal reports its own failures. `failure` is put directly
// before the path and must bring its own trailing space.
base::Result<void, std::string> check_extension_removable(windows::FileSystem& files,
                                                          const std::string& path,
                                                          std::string_view failure) {
  if (auto opened = windows::open_for_delete_checked(files, path); !opened) {
    std::string text = std::string(failure) + path + ": " + opened.error().display();
    PELMOR_LOG_ERROR(kMetadataTarget, "{}", text);
    return base::Unexpected(std::move(text));
  }
  return {};
}

// Removes the folder with its contents off the calling thread. `dir` is taken by value so that it
// lives in the coroutine while it is suspended; `files` is a reference and must outlive the whole
// operation.
asio::awaitable<base::Result<void, std::string>> delete_extension_directory(
    windows::FileSystem& files, std::string dir) {
  const auto job = [&]() -> base::Result<void, std::string> {
    if (auto removed = windows::remove_tree(files, dir); !removed) {
      std::string text =
          "Failed to delete extension directory " + dir + ": " + removed.error().display();
      PELMOR_LOG_ERROR(kMetadataTarget, "{}", text);
      return base::Unexpected(std::move(text));
    }
    return {};
  };
  // The job is passed by reference and itself refers to `dir` and `files`, so it has to be awaited
  // here while they are alive. The outer result tells whether the job ran through, the inner one
  // whether the deletion succeeded.
  auto outcome = co_await runtime::run_blocking(std::ref(job));
  if (!outcome) {
    co_return base::Unexpected("Task join error for directory deletion: " +
                               outcome.error().message);
  }
  co_return std::move(*outcome);
}

}  // namespace pelmor::uninstaller::extensions
