#include "features/cleaner/scanner/categorized_scanner.hpp"

#include <functional>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "features/cleaner/winapp/prepared_entries.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kCategorizedScannerTarget =
    "pelmor::features::cleaner::scanner::categorized_scanner";

std::string names_text(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += ", ";
    text += "\"" + names[i] + "\"";
  }
  return text + "]";
}

// Runs the loader it holds; a plain object so the blocking pool may take it by reference.
struct LoadJob {
  const CleanupEntryLoader* load;
  base::Result<std::vector<CleanupEntry>, std::string> operator()() const { return (*load)(); }
};

}  // namespace

std::vector<CleanupEntry> filter_entries_by_category_names(std::vector<CleanupEntry> entries,
                                                           const std::vector<std::string>& names) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view category = category_name(entries[i].category);
    const std::string_view high = category_name(entries[i].high_level_category);
    bool matches = false;
    for (const std::string& name : names) {
      if (base::equals_ignoring_ascii_case(name, category) ||
          base::equals_ignoring_ascii_case(name, high)) {
        matches = true;
        break;
      }
    }
    if (!matches) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  return entries;
}

asio::awaitable<core::DomainResult<ScanResults>> scan_by_categories(
    ScanEnvironment environment, std::shared_ptr<const CleanupEntryLoader> load,
    std::vector<std::string> names) {
  {
    // Spans belong to a thread; this one marks the call where it starts.
    const auto span = PELMOR_SPAN_INFO(kCategorizedScannerTarget, "scan_by_categories",
                                       log::field("category_count", names.size()),
                                       log::field("categories", names_text(names)));
    PELMOR_LOG_INFO(kCategorizedScannerTarget, "Starting scan by categories",
                    log::field("category_count", names.size()));
    PELMOR_LOG_DEBUG(kCategorizedScannerTarget, "Categories to scan",
                     log::field("categories", names_text(names)));
  }
  const LoadJob job{load.get()};
  auto loaded = co_await runtime::run_blocking(job);
  if (!loaded) {
    co_return base::Unexpected(core::DomainError::cleaner(core::AppError::unexpected(
        "Failed to load cleanup entries: task panicked: " + loaded.error().message)));
  }
  if (!*loaded) {
    co_return base::Unexpected(core::DomainError::cleaner(
        core::AppError::operation("Failed to parse cleanup entries: " + loaded->error())));
  }
  std::vector<CleanupEntry> kept = filter_entries_by_category_names(std::move(**loaded), names);
  auto results = co_await run_cleanup_scan(std::move(environment), std::move(kept), std::nullopt);
  if (!results) co_return base::Unexpected(std::move(results.error()));
  PELMOR_LOG_INFO(kCategorizedScannerTarget, "Completed scan by categories",
                  log::field("result_count", results->size()));
  co_return std::move(*results);
}

asio::awaitable<core::DomainResult<ScanResults>> scan_by_categories(
    commands::AppHandle app, std::vector<std::string> names) {
  std::shared_ptr<RuleDatabase> rules = app.state().get<RuleDatabase>();
  auto load = std::make_shared<const CleanupEntryLoader>(
      [rules]() -> base::Result<std::vector<CleanupEntry>, std::string> {
        if (!rules) return base::Unexpected(std::string("the rule database is not available"));
        return prepare_cleanup_entries(*rules);
      });
  return scan_by_categories(scan_environment(app), std::move(load), std::move(names));
}

}  // namespace pelmor::cleaner
