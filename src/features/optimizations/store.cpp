#include "features/optimizations/store.hpp"

#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/storage/data_files.hpp"
#include "core/system/os_version.hpp"
#include "features/optimizations/catalogue.hpp"
#include "features/optimizations/scripts/script_context.hpp"

namespace pelmor::optimizations {
namespace {

constexpr std::string_view kStoreTarget = "pelmor::features::optimizations";

core::AppError store_io_error(const std::error_code& error) {
  return core::AppError::io(error.message());
}

}  // namespace

base::Result<std::filesystem::path, core::AppError> optimizations_state_path(
    const context::AppContext& context) {
  auto directories = context.directories();
  if (!directories) return base::Unexpected(std::move(directories.error()));
  return directories->app_data_dir / "state" / "optimizer" / "optimizations.json";
}

std::vector<OptimizationStateEntry> keep_last_entry_per_id(
    std::vector<OptimizationStateEntry> entries) {
  std::set<std::string> seen;
  std::vector<OptimizationStateEntry> kept;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (seen.insert(it->id).second) kept.push_back(std::move(*it));
  }
  return {std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend())};
}

base::Result<std::vector<OptimizationStateEntry>, core::AppError> load_optimization_states_blocking(
    const std::filesystem::path& path) {
  auto bytes = core::read_file(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) {
      return std::vector<OptimizationStateEntry>();
    }
    return base::Unexpected(store_io_error(bytes.error()));
  }
  auto entries = json::from_text<std::vector<OptimizationStateEntry>>(*bytes);
  if (!entries) {
    return base::Unexpected(
        core::AppError::operation("Invalid optimizations file: " + entries.error().message));
  }
  return keep_last_entry_per_id(std::move(*entries));
}

asio::awaitable<base::Result<std::vector<OptimizationStateEntry>, core::AppError>>
load_optimization_states(std::filesystem::path path) {
  const auto job = [&] { return load_optimization_states_blocking(path); };
  auto loaded = co_await runtime::run_blocking(std::ref(job));
  if (!loaded) co_return base::Unexpected(core::AppError::io("background task failed"));
  co_return std::move(*loaded);
}

base::Result<void, core::AppError> write_optimization_states_blocking(
    const std::filesystem::path& path, std::vector<OptimizationStateEntry> entries) {
  // Made from the data folder's kept top, never beyond a folder swapped for a link.
  if (path.has_parent_path()) {
    if (std::error_code error = core::make_folders(path.parent_path())) {
      return base::Unexpected(store_io_error(error));
    }
  }
  auto text = json::to_indented_text(keep_last_entry_per_id(std::move(entries)));
  if (!text) {
    return base::Unexpected(
        core::AppError::operation("Failed to serialize optimizations: " + text.error().message));
  }
  if (std::error_code error = core::write_file_atomically(path, *text)) {
    return base::Unexpected(store_io_error(error));
  }
  return {};
}

asio::awaitable<base::Result<void, core::AppError>> write_optimization_states(
    std::filesystem::path path, std::vector<OptimizationStateEntry> entries) {
  const auto job = [&] { return write_optimization_states_blocking(path, std::move(entries)); };
  auto written = co_await runtime::run_blocking(std::ref(job));
  if (!written) co_return base::Unexpected(core::AppError::io("background task failed"));
  co_return std::move(*written);
}

std::optional<std::uint32_t> windows_build(windows::Machine& machine) {
  auto build = core::read_windows_build_number(machine);
  if (!build) return std::nullopt;
  return *build;
}

Optimization detect_optimization_state(windows::Machine& machine,
                                       const std::vector<OptimizationStateEntry>& stored,
                                       const OptimizationScriptInfo& info) {
  bool enabled = false;
  for (const OptimizationStateEntry& entry : stored) {
    if (entry.id == info.id) enabled = entry.enabled;
  }
  if (const OptimizationScript* script = find_optimization_script(info.id)) {
    scripts::ScriptContext script_context = scripts::script_context(machine);
    auto detected = script->detect(script_context);
    if (detected) {
      enabled = *detected;
    } else {
      PELMOR_LOG_DEBUG(kStoreTarget, "Detection failed for optimization, defaulting to stored state",
                       log::field("optimization_id", info.id),
                       log::field("error", detected.error()));
    }
  }
  Optimization record;
  record.id = info.id;
  record.enabled = enabled;
  record.categories = info.categories;
  record.warnings = info.warnings;
  record.restart_requirements = info.restart_requirements;
  return record;
}

std::vector<Optimization> compute_optimization_list(
    windows::Machine& machine, runtime::ParallelPool& pool,
    const std::vector<OptimizationStateEntry>& stored) {
  std::map<std::string, std::optional<std::string>> last_edited;
  for (const OptimizationStateEntry& entry : stored) last_edited[entry.id] = entry.last_edited;
  const std::optional<std::uint32_t> build = windows_build(machine);
  std::vector<const OptimizationScriptInfo*> supported;
  for (const OptimizationScriptInfo& info : optimization_script_infos()) {
    if (passes_build_gate(info.min_build, build)) supported.push_back(&info);
  }
  auto detected = pool.map(std::span<const OptimizationScriptInfo*>(supported),
                           [&](const OptimizationScriptInfo* info) {
                             return detect_optimization_state(machine, stored, *info);
                           });
  std::vector<Optimization> list;
  list.reserve(detected.size());
  for (std::size_t i = 0; i < detected.size(); ++i) {
    Optimization record;
    if (detected[i]) {
      record = std::move(*detected[i]);
    } else {
      // A detect that threw counts as a failed detection: the stored state stands.
      PELMOR_LOG_DEBUG(kStoreTarget, "Detection failed for optimization, defaulting to stored state",
                       log::field("optimization_id", supported[i]->id),
                       log::field("error", detected[i].error()));
      record.id = supported[i]->id;
      for (const OptimizationStateEntry& entry : stored) {
        if (entry.id == record.id) record.enabled = entry.enabled;
      }
      record.categories = supported[i]->categories;
      record.warnings = supported[i]->warnings;
      record.restart_requirements = supported[i]->restart_requirements;
    }
    if (auto found = last_edited.find(record.id); found != last_edited.end()) {
      record.last_edited = found->second;
    }
    list.push_back(std::move(record));
  }
  return list;
}

asio::awaitable<base::Result<std::vector<Optimization>, core::AppError>> build_optimization_list(
    windows::Machine& machine, runtime::ParallelPool& pool,
    std::vector<OptimizationStateEntry> stored) {
  const auto job = [&] { return compute_optimization_list(machine, pool, stored); };
  auto list = co_await runtime::run_blocking(std::ref(job));
  if (!list) {
    co_return base::Unexpected(
        core::AppError::unexpected("Failed to compute optimizations: " + list.error().message));
  }
  co_return std::move(*list);
}

}  // namespace pelmor::optimizations
