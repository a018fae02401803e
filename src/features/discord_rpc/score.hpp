#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <vector>

#include "commands/managed_state.hpp"
#include "features/discord_rpc/presets.hpp"

// The machine score of the PelmorScore preset: how many tweaks are on, how recently the junk
// cleaner ran and how few startup entries are enabled, out of 100.
namespace pelmor::discord_rpc {

// The weight of each component, the double nearest to 0.3.
inline constexpr double kScoreWeight = 0.3;

// The points of a newest clean `elapsed_seconds` ago; a clean later than now (a clock set back)
// counts as one just made.
double cleaning_points(std::int64_t elapsed_seconds);

// The score from its three terms' inputs: the cleaning points (none: no usable history), the
// optimization share in percent, and the startup entries' flags (none: no list).
std::uint32_t combine_pelmor_score(std::optional<double> cleaning, double optimization_share,
                                   const std::optional<std::vector<bool>>& startup_flags);

// The newest of the clean times; none for an empty history.
std::optional<std::int64_t> newest_clean_time(const std::vector<std::int64_t>& times);

PresetContent pelmor_score_content(std::uint32_t score);

// Reads the three inputs through the managed state (each missing one logged at DEBUG and
// replaced) and returns the preset's texts; `now_seconds` is the current Unix time.
asio::awaitable<PresetContent> compute_pelmor_score(const commands::AppHandle& app,
                                                    std::int64_t now_seconds);

}  // namespace pelmor::discord_rpc
