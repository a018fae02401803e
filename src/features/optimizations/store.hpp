#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "context/context.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/runtime/parallel.hpp"
#include "core/windows/machine.hpp"
#include "features/optimizations/catalogue.hpp"
#include "features/optimizations/types.hpp"

// The stored tweak state ("state/optimizer/optimizations.json") and the detection that turns the
// catalogue into the tweak list.
namespace pelmor::optimizations {

// The data folder joined with "state/optimizer/optimizations.json"; "AppContext directories not
// initialized" before setup.
base::Result<std::filesystem::path, core::AppError> optimizations_state_path(
    const context::AppContext& context);

// The entries of the file, the last one of each id at its position. A missing file is empty;
// Io with the system's text when it cannot be read; "Invalid optimizations file: {}" when it is
// not an array of entries. Blocking.
base::Result<std::vector<OptimizationStateEntry>, core::AppError> load_optimization_states_blocking(
    const std::filesystem::path& path);
asio::awaitable<base::Result<std::vector<OptimizationStateEntry>, core::AppError>>
load_optimization_states(std::filesystem::path path);

// The last entry of each id, at its position.
std::vector<OptimizationStateEntry> keep_last_entry_per_id(std::vector<OptimizationStateEntry> entries);

// Replaces the file with the entries (one per id), indented, through a flushed temporary file
// moved over it in one step: a failed write leaves the old file. Blocking.
base::Result<void, core::AppError> write_optimization_states_blocking(
    const std::filesystem::path& path, std::vector<OptimizationStateEntry> entries);
asio::awaitable<base::Result<void, core::AppError>> write_optimization_states(
    std::filesystem::path path, std::vector<OptimizationStateEntry> entries);

// The Windows build, or nothing when it cannot be read or is not a number.
std::optional<std::uint32_t> windows_build(windows::Machine& machine);

// One supported script's record: `enabled` from its detect, else the stored state, else false.
Optimization detect_optimization_state(windows::Machine& machine,
                                       const std::vector<OptimizationStateEntry>& stored,
                                       const OptimizationScriptInfo& info);

// The list of every script the build gate lets in, in catalogue order, detected on `pool` with
// the stored `lastEdited` of each. Blocking.
std::vector<Optimization> compute_optimization_list(windows::Machine& machine,
                                                    runtime::ParallelPool& pool,
                                                    const std::vector<OptimizationStateEntry>& stored);

// The same on the pool for blocking work; "Failed to compute optimizations: {}" when that job
// gives no result.
asio::awaitable<base::Result<std::vector<Optimization>, core::AppError>> build_optimization_list(
    windows::Machine& machine, runtime::ParallelPool& pool,
    std::vector<OptimizationStateEntry> stored);

}  // namespace pelmor::optimizations
