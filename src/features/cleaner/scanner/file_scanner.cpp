#include "features/cleaner/scanner/file_scanner.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <type_traits>

#include "core/base/unicode.hpp"
#include "core/diagnostics/redaction.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/machine.hpp"
#include "core/log/log.hpp"
#include "features/cleaner/scanner/directory_scanner.hpp"
#include "features/cleaner/scanner/exclusions.hpp"
#include "features/cleaner/scanner/registry_scanner.hpp"
#include "features/cleaner/scanner/scan_findings.hpp"
#include "features/cleaner/scanner/wildcard_scanner.hpp"
#include "features/cleaner/winapp/parser.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kFileScannerTarget = "pelmor::features::cleaner::scanner::file_scanner";

void add_saturating_size(std::uint64_t& total, std::uint64_t amount) {
  total = amount > std::numeric_limits<std::uint64_t>::max() - total
              ? std::numeric_limits<std::uint64_t>::max()
              : total + amount;
}

std::string pattern_list(const std::vector<std::string>& patterns) {
  std::string out = "[";
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (i != 0) out += ", ";
    out += "\"" + patterns[i] + "\"";
  }
  return out + "]";
}

// The ASCII letter in lower case, any other unit as it is: path_match_key's folding.
template <class Unit>
Unit lower_ascii(Unit unit) {
  return unit >= Unit('A') && unit <= Unit('Z') ? static_cast<Unit>(unit - Unit('A') + Unit('a'))
                                                : unit;
}

// The paths kept so far, compared as path_match_key compares them (ASCII letters in either
// case), without building a key text per path: an open-addressing table of the kept items'
// indexes with each path's hash beside it. Folding ASCII alone gives the same equality in the
// path's native units (UTF-16 on Windows) as in its UTF-8 text.
class KeptPaths {
 public:
  explicit KeptPaths(const std::vector<ScanResult>& items) : items_(items) {}

  // Whether `path` equals no kept path; when it is new, the item now at `index` (which holds it,
  // or will once moved there) is kept.
  bool keep(const std::filesystem::path& path, std::size_t index) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::uint64_t hash = hash_of(path.native());
    for (std::size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[at];
      if (slot.item == 0) {
        slot = {hash, index + 1};
        ++count_;
        return true;
      }
      if (slot.hash == hash && same_path(items_[slot.item - 1].path.native(), path.native())) {
        return false;
      }
    }
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t item = 0;  // the kept item's index plus one; 0 marks a free slot
  };

  // The folded units packed into 64-bit words, one multiply per word rather than per unit, and
  // mixed at the end so that the low bits that pick a slot depend on every unit.
  template <class Text>
  static std::uint64_t hash_of(const Text& text) {
    using Unit = std::make_unsigned_t<typename Text::value_type>;
    constexpr std::size_t kPerWord = sizeof(std::uint64_t) / sizeof(Unit);
    std::uint64_t hash = 14695981039346656037ull ^ text.size();
    std::uint64_t word = 0;
    std::size_t filled = 0;
    for (auto unit : text) {
      word = (word << (8 * sizeof(Unit))) | static_cast<Unit>(lower_ascii(unit));
      if (++filled == kPerWord) {
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
        word = 0;
        filled = 0;
      }
    }
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return hash;
  }

  template <class Text>
  static bool same_path(const Text& a, const Text& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    for (const Slot& slot : old) {
      if (slot.item == 0) continue;
      std::size_t at = slot.hash & (slots_.size() - 1);
      while (slots_[at].item != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = slot;
    }
  }

  const std::vector<ScanResult>& items_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// The items in byte order of their names (the UTF-8 text), equal names in the order found. The
// order is worked out on indexes and each item moved once or twice: a result is a large record,
// and sorting the records themselves moves each of them many times over. Each key also carries
// the name's first sixteen bytes packed high byte first into two integers, so that most
// comparisons, those of equal names among them, are settled without comparing texts. Keys are
// kept small (names and item counts fit 32 bits by far), so that the sort moves little.
std::vector<ScanResult> sorted_by_name(std::vector<ScanResult> items) {
  struct Key {
    std::uint64_t head;   // bytes 0 to 7
    std::uint64_t tail;   // bytes 8 to 15
    std::uint32_t size;   // the name's length, held at the largest value
    std::uint32_t index;  // the item's
  };
  const auto packed = [](std::string_view name, std::size_t from) {
    std::uint64_t bytes = 0;
    for (std::size_t i = from; i < from + 8; ++i) {
      bytes <<= 8;
      if (i < name.size()) bytes |= static_cast<unsigned char>(name[i]);
    }
    return bytes;
  };
  // More items than 32 bits count are beyond any machine's memory; a plain sort serves them.
  if (items.size() > std::numeric_limits<std::uint32_t>::max()) {
    std::stable_sort(items.begin(), items.end(), [](const ScanResult& a, const ScanResult& b) {
      return std::string_view(a.name) < std::string_view(b.name);
    });
    return items;
  }
  std::vector<Key> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string_view name = items[i].name;
    const auto size = static_cast<std::uint32_t>(
        std::min<std::size_t>(name.size(), std::numeric_limits<std::uint32_t>::max()));
    order.push_back({packed(name, 0), packed(name, 8), size, static_cast<std::uint32_t>(i)});
  }
  // Packed with zeros after the end, equal leading bytes leave the shorter name a prefix of the
  // longer one (names may hold a NUL): the bytes after the sixteenth (when both names have some)
  // and then the length settle the order.
  const auto rest = [&items](const Key& key) {
    return std::string_view(items[key.index].name).substr(16);
  };
  std::sort(order.begin(), order.end(), [&rest](const Key& a, const Key& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.tail != b.tail) return a.tail < b.tail;
    if (a.size > 16 && b.size > 16) {
      if (const int by_rest = rest(a).compare(rest(b)); by_rest != 0) return by_rest < 0;
    }
    if (a.size != b.size) return a.size < b.size;
    return a.index < b.index;
  });
  // The order applied in place, one cycle of moves at a time; a place filled is marked by its
  // key naming itself. (The names are not read past this point.)
  for (std::size_t start = 0; start < items.size(); ++start) {
    if (order[start].index == start) continue;
    ScanResult held = std::move(items[start]);
    std::size_t at = start;
    while (order[at].index != start) {
      const std::size_t from = order[at].index;
      items[at] = std::move(items[from]);
      order[at].index = static_cast<std::uint32_t>(at);
      at = from;
    }
    items[at] = std::move(held);
    order[at].index = static_cast<std::uint32_t>(at);
  }
  return items;
}

}  // namespace

bool is_network_or_device_path(std::string_view path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() < 2 || !separator(path[0]) || !separator(path[1])) return false;
  // "\\?\C:\..." is a local path in its extended-length form; every other "\\" form is a
  // share ("\\server\share", "\\?\UNC\") or a device ("\\.\", "\\?\GLOBALROOT").
  if (path.size() >= 4 && path[2] == '?' && separator(path[3])) {
    const std::string_view rest = path.substr(4);
    return !(rest.size() >= 2 && rest[1] == ':');
  }
  return true;
}

core::DomainResult<CleanupScanResult> scan_cleanup_entry_files(
    windows::FileSystem& files, windows::Registry& registry, CleanupEntry entry,
    std::shared_ptr<const std::atomic<bool>> cancel) {
  PELMOR_LOG_INFO(kFileScannerTarget, "Starting scan of cleanup entry",
                  log::field("entry_name", entry.name));
  const auto started = std::chrono::steady_clock::now();
  std::vector<ScanResult> items;
  KeptPaths kept_paths(items);
  std::uint64_t total_size = 0;
  std::uint64_t selected_size = 0;
  std::uint64_t selected_count = 0;

  const ScanExclusions exclusions = build_scan_exclusions(entry.exclude_keys);
  std::vector<std::string> registry_exclusions;
  for (const ExcludeKeyInfo& key : entry.exclude_keys) {
    if (key.exclude_type == ExcludeType::Registry) registry_exclusions.push_back(key.base_path);
  }

  for (const FileKeyInfo& file_key : entry.file_keys) {
    if (cancel && cancel->load()) {
      PELMOR_LOG_DEBUG(kFileScannerTarget, "Scan entry cancelled",
                       log::field("entry_name", entry.name));
      return base::Unexpected(core::DomainError::cleaner(core::AppError::cancelled()));
    }
    PELMOR_LOG_DEBUG(kFileScannerTarget, "Scanning file key", log::field("entry_name", entry.name),
                     log::field("base_path", file_key.base_path),
                     log::field("patterns", pattern_list(file_key.file_patterns)),
                     log::field("recurse", file_key.recurse),
                     log::field("remove_self", file_key.remove_self));
    const FileKeyScanContext context{.entry_name = entry.name,
                                     .warning_message = entry.warning_message,
                                     .has_warning = entry.has_warning,
                                     .requires_advanced_opt_in = entry.requires_advanced_opt_in,
                                     .file_key = file_key,
                                     .exclusions = &exclusions};
    // The rule's finds are added to the items, and those already found dropped below.
    const std::size_t first_found = items.size();
    // Each rule enters folders afresh: a later rule with other patterns must see the files in
    // subfolders an earlier rule entered.
    VisitedDirectories visited_directories;
    const std::string& base_path = file_key.base_path;
    if (is_network_or_device_path(base_path)) {
      PELMOR_LOG_WARN(kFileScannerTarget, "Skipping network or device base path",
                      log::field("entry_name", entry.name), log::field("path", base_path));
    } else if (base_path.find_first_of("*?") != std::string::npos) {
      PELMOR_LOG_DEBUG(kFileScannerTarget, "Processing wildcard base path",
                       log::field("entry_name", entry.name), log::field("path", base_path));
      const WildcardBasePath split = split_wildcard_base_path(base_path);
      PELMOR_LOG_TRACE(kFileScannerTarget, "Starting wildcard scan from root component",
                       log::field("entry_name", entry.name), log::field("path", split.root));
      scan_wildcard_path(files, split.root, split.components, context, items, visited_directories);
    } else {
      PELMOR_LOG_DEBUG(kFileScannerTarget, "Checking literal base path",
                       log::field("entry_name", entry.name), log::field("path", base_path));
      if (files.metadata(base_path, windows::LinkMode::follow)) {
        scan_directory_contents(files, base_path, context, items, visited_directories);
      } else {
        PELMOR_LOG_TRACE(kFileScannerTarget, "Literal base path does not exist, skipping scan",
                         log::field("entry_name", entry.name), log::field("path", base_path));
      }
    }
    PELMOR_LOG_TRACE(kFileScannerTarget, "Finished scanning file key",
                     log::field("entry_name", entry.name), log::field("base_path", base_path),
                     log::field("items_found", items.size() - first_found));
    std::size_t kept = first_found;
    for (std::size_t i = first_found; i < items.size(); ++i) {
      ScanResult& item = items[i];
      if (!kept_paths.keep(item.path, kept)) continue;
      add_saturating_size(total_size, item.size);
      if (item.selected) {
        add_saturating_size(selected_size, item.size);
        add_saturating_size(selected_count, 1);
      }
      if (kept != i) items[kept] = std::move(item);
      ++kept;
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
  }

  std::vector<RegistryKeyResult> registry_keys =
      scan_entry_registry_keys(registry, entry.reg_keys, registry_exclusions);
  if (items.empty() && registry_keys.empty()) {
    PELMOR_LOG_DEBUG(kFileScannerTarget,
                     "Skipping entry result: contains no files or registry keys",
                     log::field("entry_name", entry.name));
    return base::Unexpected(core::DomainError::cleaner(
        core::AppError::operation("Skipped entry " + entry.name + " - contains no items")));
  }
  items = sorted_by_name(std::move(items));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  PELMOR_LOG_INFO(kFileScannerTarget, "Finished scanning cleanup entry",
                  log::field("entry_name", entry.name),
                  log::field("duration_ms", static_cast<std::uint64_t>(elapsed.count())),
                  log::field("items_found", items.size()),
                  log::field("registry_keys_found", registry_keys.size()),
                  log::field("total_size_bytes", total_size));
  std::string item_name = extract_item_name(entry.name, entry.subcategory_name);
  return CleanupScanResult{
      .entry_name = std::move(entry.name),
      .category = std::string(category_name(entry.category)),
      .high_level_category = std::string(category_name(entry.high_level_category)),
      .subcategory_name = std::move(entry.subcategory_name),
      .item_name = std::move(item_name),
      .warning_message = std::move(entry.warning_message),
      .requires_advanced_opt_in = entry.requires_advanced_opt_in,
      .items = std::move(items),
      .registry_keys = std::move(registry_keys),
      .total_size = total_size,
      .total_selected_size = selected_size,
      .total_selected_count = selected_count};
}

namespace {

core::DomainError scan_task_failure(const std::string& name, std::string_view why) {
  return core::DomainError::cleaner(core::AppError::unexpected(
      "Cleanup scan task for " + name + " panicked: " + std::string(why)));
}

// What the job of one entry scan works with, looked up before it starts.
struct EntryScanJob {
  std::shared_ptr<windows::Machine> machine;
  std::shared_ptr<BuiltInRules> rules;
  std::shared_ptr<ScanFindings> findings;
  CleanupEntry entry;
  std::shared_ptr<const std::atomic<bool>> cancel;
  // Opens the INFO span of scan_cleanup_entry around the work (spans belong to a thread, so it
  // opens on the thread that scans).
  bool command_span = false;

  core::DomainResult<CleanupScanResult> operator()() {
    if (!machine) return base::Unexpected(scan_task_failure(entry.name, "no machine to scan"));
    const log::Span span =
        command_span
            ? PELMOR_SPAN_INFO(kFileScannerTarget, "scan_cleanup_entry",
                               log::field("entry", core::redact_user_paths(debug_text(entry))),
                               log::field("entry_name", entry.name))
            : log::Span();
    const bool built_in = rules && is_built_in_rule(*rules, entry);
    auto outcome = scan_cleanup_entry_files(machine->file_system(), machine->registry(),
                                            std::move(entry), std::move(cancel));
    if (outcome && built_in) findings->record(*outcome);
    return outcome;
  }
};

asio::awaitable<core::DomainResult<CleanupScanResult>> run_entry_scan_task(EntryScanJob job) {
  const std::string name = job.entry.name;
  auto finished = co_await runtime::run_blocking(std::ref(job));
  if (!finished) co_return base::Unexpected(scan_task_failure(name, finished.error().message));
  co_return std::move(*finished);
}

EntryScanJob entry_scan_job(const commands::AppHandle& app, CleanupEntry entry,
                            std::shared_ptr<const std::atomic<bool>> cancel, bool command_span) {
  return EntryScanJob{.machine = app.state().get<windows::Machine>(),
                      .rules = app.state().get<BuiltInRules>(),
                      .findings = scan_findings_of(app.state()),
                      .entry = std::move(entry),
                      .cancel = std::move(cancel),
                      .command_span = command_span};
}

}  // namespace

asio::awaitable<core::DomainResult<CleanupScanResult>> scan_entry_in_background(
    commands::AppHandle app, CleanupEntry entry, std::shared_ptr<const std::atomic<bool>> cancel) {
  return run_entry_scan_task(entry_scan_job(app, std::move(entry), std::move(cancel), false));
}

asio::awaitable<core::DomainResult<CleanupScanResult>> scan_single_cleanup_entry(
    commands::AppHandle app, CleanupEntry entry) {
  return run_entry_scan_task(entry_scan_job(app, std::move(entry), nullptr, true));
}

}  // namespace pelmor::cleaner
