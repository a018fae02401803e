#include "features/cleaner/winapp/detection.hpp"

#include <chrono>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/log/log.hpp"
#include "features/cleaner/scanner/registry_scanner.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kDetectionTarget = "pelmor::features::cleaner::winapp::detection";

using base::ascii_lower;
using base::equals_ignoring_ascii_case;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Text as code points; bytes that are not valid UTF-8 become U+FFFD.
std::u32string code_points(std::string_view text) {
  std::u32string points;
  points.reserve(text.size());
  while (!text.empty()) {
    const base::Utf8Step step = base::decode_utf8(text);
    points.push_back(step.valid ? step.code_point : base::kReplacementCharacter);
    text.remove_prefix(step.valid ? step.length : 1);
  }
  return points;
}

// Anchored at both ends; "*" any run of characters, "?" exactly one, the rest literal and
// case-sensitive. Greedy with one saved star, so linear in practice.
bool wildcard_matches(const std::u32string& pattern, const std::u32string& name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::u32string::npos;
  std::size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == U'?' || (pattern[p] != U'*' && pattern[p] == name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_n = n;
    } else if (star != std::u32string::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

struct SplitPath {
  std::string parent;
  std::string_view name;
};

// The parent folder and the last component, separators at the end ignored; nothing when the
// path has no parent or no last component.
std::optional<SplitPath> split_last_component(std::string_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  const std::size_t at = path.find_last_of("\\/");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view name = path.substr(at + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string_view parent = path.substr(0, at);
  while (!parent.empty() && is_separator(parent.back())) parent.remove_suffix(1);
  std::string parent_text(parent);
  // The root of a drive or of the current drive keeps its backslash.
  if (parent_text.empty() || (parent_text.size() == 2 && parent_text[1] == ':')) {
    parent_text.push_back('\\');
  }
  return SplitPath{std::move(parent_text), name};
}

bool wildcard_path_exists(windows::FileSystem& files, std::string_view path) {
  const auto split = split_last_component(path);
  if (!split || !files.metadata(split->parent, windows::LinkMode::follow)) return false;
  auto listing = files.list_directory(split->parent);
  if (!listing) return false;
  const std::u32string pattern = code_points(split->name);
  for (const windows::DirectoryEntry& item : *listing) {
    if (!wildcard_matches(pattern, code_points(item.name))) continue;
    std::string matched = split->parent;
    if (!matched.ends_with('\\')) matched.push_back('\\');
    matched += item.name;
    PELMOR_LOG_TRACE(kDetectionTarget, "DetectFile matched with wildcard",
                     log::field("detect_file", path), log::field("matched", matched));
    return true;
  }
  return false;
}

}  // namespace

// --- the cache -------------------------------------------------------------------------------

DetectionCache::Map& DetectionCache::map() {
  std::call_once(once_, [this] { map_.emplace(); });
  return *map_;
}

std::optional<bool> DetectionCache::fresh(const std::string& key) {
  Map& cache = map();
  std::shared_lock lock(cache.mutex);
  const auto found = cache.records.find(key);
  if (found == cache.records.end()) return std::nullopt;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_.mono_now() -
                                                                    found->second.checked_at);
  if (age.count() >= DETECTION_CACHE_TTL_SECS) return std::nullopt;
  return found->second.detected;
}

void DetectionCache::store(std::string key, bool detected) {
  const CachedDetection record{clock_.mono_now(), detected};
  Map& cache = map();
  std::unique_lock lock(cache.mutex);
  cache.records.insert_or_assign(std::move(key), record);
}

// --- rules -----------------------------------------------------------------------------------

std::vector<std::string> detection_registry_paths(const DetectionRules& detection) {
  std::vector<std::string> paths;
  if (detection.registry) {
    const std::string_view first = base::trim_white_space(*detection.registry);
    if (!first.empty()) paths.emplace_back(first);
  }
  for (const std::string& key : detection.registry_keys) {
    const std::string_view path = base::trim_white_space(key);
    if (path.empty()) continue;
    bool repeated = false;
    for (const std::string& kept : paths)
      repeated = repeated || equals_ignoring_ascii_case(kept, path);
    if (!repeated) paths.emplace_back(path);
  }
  return paths;
}

namespace {

std::string cache_key(const CleanupEntry& entry, const std::vector<std::string>& registry_paths) {
  std::size_t size = entry.name.size();
  for (const std::string& path : registry_paths) size += path.size() + 1;
  for (const std::string& file : entry.detection.files) size += file.size() + 1;
  std::string key;
  key.reserve(size);
  key += entry.name;
  for (const std::string& path : registry_paths) (key += '|') += path;
  for (const std::string& file : entry.detection.files) (key += '|') += file;
  for (char& c : key) c = ascii_lower(c);
  return key;
}

}  // namespace

std::string detection_cache_key(const CleanupEntry& entry) {
  return cache_key(entry, detection_registry_paths(entry.detection));
}

bool detect_file_exists(windows::FileSystem& files, std::string_view path) {
  if (path.find_first_of("*?") != std::string_view::npos) {
    if (wildcard_path_exists(files, path)) return true;
    PELMOR_LOG_TRACE(kDetectionTarget, "DetectFile with wildcard did not match",
                     log::field("detect_file", path));
    return false;
  }
  const bool exists = files.metadata(path, windows::LinkMode::follow).has_value();
  PELMOR_LOG_TRACE(kDetectionTarget, "DetectFile check", log::field("detect_file", path),
                   log::field("exists", exists));
  return exists;
}

bool is_entry_detected(DetectionProbes& probes, const CleanupEntry& entry) {
  const std::vector<std::string> registry_paths = detection_registry_paths(entry.detection);
  const std::vector<std::string>& files = entry.detection.files;
  if (registry_paths.empty() && files.empty()) {
    PELMOR_LOG_TRACE(kDetectionTarget, "No detection criteria specified, entry is valid",
                     log::field("entry_name", entry.name));
    return true;
  }
  std::string key = cache_key(entry, registry_paths);
  if (const std::optional<bool> cached = probes.cache.fresh(key)) {
    PELMOR_LOG_TRACE(kDetectionTarget, "Using cached detection result",
                     log::field("entry_name", entry.name), log::field("detected", *cached));
    return *cached;
  }
  bool detected = false;
  for (const std::string& path : registry_paths) {
    if (!registry_key_exists(probes.registry, path)) continue;
    PELMOR_LOG_DEBUG(kDetectionTarget, "Entry detection succeeded via registry",
                     log::field("entry_name", entry.name), log::field("registry_path", path));
    detected = true;
    break;
  }
  if (!detected) {
    for (const std::string& file : files) {
      if (!detect_file_exists(probes.files, file)) continue;
      PELMOR_LOG_DEBUG(kDetectionTarget, "Entry detection succeeded via file",
                       log::field("entry_name", entry.name), log::field("detect_file", file));
      detected = true;
      break;
    }
  }
  if (!detected) {
    PELMOR_LOG_DEBUG(kDetectionTarget, "Entry detection failed, entry will not be shown",
                     log::field("entry_name", entry.name),
                     log::field("registry_checks", registry_paths.size()),
                     log::field("file_checks", files.size()));
  }
  probes.cache.store(std::move(key), detected);
  return detected;
}

std::vector<CleanupEntry> filter_entries_by_detection(DetectionProbes& probes,
                                                      std::vector<CleanupEntry> entries) {
  const std::size_t total = entries.size();
  std::vector<CleanupEntry> kept;
  kept.reserve(total);
  for (CleanupEntry& entry : entries) {
    if (is_entry_detected(probes, entry)) kept.push_back(std::move(entry));
  }
  PELMOR_LOG_DEBUG(kDetectionTarget, "Filtered cleanup entries by detection criteria",
                   log::field("total_entries", total), log::field("detected_entries", kept.size()));
  return kept;
}

}  // namespace pelmor::cleaner
