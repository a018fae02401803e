#include "features/discord_rpc/score.hpp"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <cmath>
#include <limits>
#include <tuple>

#include "context/optimization_state.hpp"
#include "context/presence_sources.hpp"
#include "core/log/log.hpp"

namespace pelmor::discord_rpc {
namespace {

constexpr std::string_view kScoreTarget = "pelmor::features::discord_rpc::score";
constexpr std::int64_t kDay = 86400;

using TimesResult = base::Result<std::vector<std::int64_t>, std::string>;
using FlagsResult = base::Result<std::vector<bool>, std::string>;

asio::awaitable<TimesResult> score_read_times(commands::AppHandle app) {
  const auto source = app.state().get<context::CleanerHistoryTimes>();
  if (!source) co_return TimesResult(base::Unexpected(std::string("Cleaner history not available")));
  co_return co_await source->clean_times(std::move(app));
}

asio::awaitable<FlagsResult> score_read_flags(commands::AppHandle app) {
  const auto source = app.state().get<context::StartupEntryFlags>();
  if (!source) co_return FlagsResult(base::Unexpected(std::string("Startup apps not available")));
  co_return co_await source->enabled_flags(std::move(app));
}

}  // namespace

double cleaning_points(std::int64_t elapsed_seconds) {
  const std::int64_t elapsed = std::max<std::int64_t>(elapsed_seconds, 0);
  const std::int64_t days = elapsed / kDay;
  if (elapsed < kDay) return 100;
  if (elapsed < 2 * kDay) return 95;
  if (elapsed < 8 * kDay) return static_cast<double>(std::max<std::int64_t>(95 - 4 * (days - 1), 70));
  if (elapsed < 31 * kDay) return static_cast<double>(std::max<std::int64_t>(70 - 2 * (days - 7), 30));
  return static_cast<double>(std::max<std::int64_t>(30 - 5 * ((days - 30) / 10), 5));
}

std::uint32_t combine_pelmor_score(std::optional<double> cleaning, double optimization_share,
                                   const std::optional<std::vector<bool>>& startup_flags) {
  const double cleaning_term = cleaning ? kScoreWeight * *cleaning : 0.0;
  double startup_term = 30.0;
  if (startup_flags && !startup_flags->empty()) {
    const auto enabled = std::count(startup_flags->begin(), startup_flags->end(), true);
    const double share =
        static_cast<double>(enabled) / static_cast<double>(startup_flags->size()) * 100.0;
    startup_term = kScoreWeight * std::max(100.0 - share, 0.0);
  }
  const double sum = cleaning_term + kScoreWeight * optimization_share + startup_term + 10.0;
  const double rounded = std::round(sum);
  if (!(rounded > 0)) return 0;
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(rounded);
}

std::optional<std::int64_t> newest_clean_time(const std::vector<std::int64_t>& times) {
  if (times.empty()) return std::nullopt;
  return *std::max_element(times.begin(), times.end());
}

PresetContent pelmor_score_content(std::uint32_t score) {
  return {"pelmor Score: " + std::to_string(score) + "/100", "Optimizing with pelmor", "sparkles",
          "pelmor Score"};
}

asio::awaitable<PresetContent> compute_pelmor_score(const commands::AppHandle& app,
                                                    std::int64_t now_seconds) {
  using namespace asio::experimental::awaitable_operators;
  double optimization_share = 0;
  if (const auto state = app.state().get<context::OptimizationState>()) {
    std::size_t total = 0;
    std::size_t on = 0;
    {
      auto guard = co_await state->lock.read();
      total = state->optimizations.size();
      for (const context::Optimization& optimization : state->optimizations) {
        if (optimization.enabled) ++on;
      }
    }
    if (total == 0) {
      PELMOR_LOG_DEBUG(kScoreTarget, "No cached optimizer data available for pelmor score");
    } else {
      optimization_share = static_cast<double>(on) / static_cast<double>(total) * 100.0;
    }
  } else {
    PELMOR_LOG_DEBUG(kScoreTarget, "OptimizationState not available for pelmor score calculation");
  }

  // Both reads run together, and neither stops the other.
  auto [times, flags] = co_await (score_read_times(app) && score_read_flags(app));

  std::optional<double> cleaning;
  if (!times) {
    PELMOR_LOG_DEBUG(kScoreTarget, "Failed to fetch cleaner history for pelmor score",
                     log::field("error", times.error()));
  } else if (auto newest = newest_clean_time(*times)) {
    std::int64_t elapsed = 0;
    if (__builtin_sub_overflow(now_seconds, *newest, &elapsed)) {
      elapsed = *newest > now_seconds ? 0 : std::numeric_limits<std::int64_t>::max();
    }
    cleaning = cleaning_points(elapsed);
  }
  std::optional<std::vector<bool>> startup;
  if (!flags) {
    PELMOR_LOG_DEBUG(kScoreTarget, "Failed to fetch startup apps for pelmor score",
                     log::field("error", flags.error()));
  } else {
    startup = std::move(*flags);
  }
  co_return pelmor_score_content(combine_pelmor_score(cleaning, optimization_share, startup));
}

}  // namespace pelmor::discord_rpc
