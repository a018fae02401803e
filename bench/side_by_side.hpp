#pragma once
// A step and its baseline timed in the same iteration, so that both see the same load on the
// machine; the benchmark's reported time is the step's, and the baseline is kept beside it to
// report the two as a ratio or a difference.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace pelmor::bench {

class SideBySide {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SideBySide(benchmark::State& state) : state_(state) {}

  // Runs `step`, then `baseline`, timing each.
  template <class Step, class Baseline>
  void run(Step&& step, Baseline&& baseline) {
    const auto start = Clock::now();
    step();
    const auto middle = Clock::now();
    baseline();
    const auto end = Clock::now();
    add(middle - start, end - middle);
  }

  // One iteration's times, measured by the caller (a step that must be awaited, say).
  void add(Clock::duration step, Clock::duration baseline) {
    step_ += step;
    baseline_ += baseline;
    state_.SetIterationTime(std::chrono::duration<double>(step).count());
  }

  // Counters: `baseline_name`, the baseline's mean in Unit (std::micro, std::milli), and
  // `ratio_name`, the step's total time over the baseline's.
  template <class Unit>
  void report_ratio(const std::string& baseline_name, const std::string& ratio_name) {
    state_.SetItemsProcessed(static_cast<std::int64_t>(state_.iterations()));
    if (state_.iterations() == 0 || baseline_.count() == 0) return;
    state_.counters[baseline_name] = mean<Unit>(baseline_);
    state_.counters[ratio_name] =
        static_cast<double>(step_.count()) / static_cast<double>(baseline_.count());
  }

  // Counters: `baseline_name`, the baseline's mean in µs, and `difference_name`, how many µs
  // the step takes beyond it.
  void report_difference_us(const std::string& baseline_name, const std::string& difference_name) {
    state_.SetItemsProcessed(static_cast<std::int64_t>(state_.iterations()));
    if (state_.iterations() == 0) return;
    state_.counters[baseline_name] = mean<std::micro>(baseline_);
    state_.counters[difference_name] = mean<std::micro>(step_) - mean<std::micro>(baseline_);
  }

 private:
  template <class Unit>
  double mean(Clock::duration total) const {
    return std::chrono::duration<double, Unit>(total).count() /
           static_cast<double>(state_.iterations());
  }

  benchmark::State& state_;
  Clock::duration step_{};
  Clock::duration baseline_{};
};

}  // namespace pelmor::bench
