/*
 * Answers the ADLX interfaces from a seed of GPUs and settings, and records what the program did
 * with them. SimAdlx::initialize opens a session; its system hands out the GPU list and the
 * performance monitoring, which in turn hand out GPUs, metrics support and sample histories. They
 * share one Shared block, whose mutex guards the seed, the clock and the observations. GPU lists
 * and what comes from them carry copies of the seed, so a later set_seed does not reach them.
 * Samples are not stored: the history is worked out from the clock on request, and is empty unless
 * start_tracking came first.
 */
#include "core/windows/sim/sim_adlx.hpp"

#include <algorithm>
#include <chrono>

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

// Handed-out objects hold this through a shared_ptr, so they may outlive the SimAdlx they came
// from. The mutex is not recursive: code that holds it must not create or destroy a LiveInterface,
// nor call another method that locks it.
struct SimAdlx::Shared {
  std::mutex mutex;
  SimAdlxSeed seed;
  // Borrowed, not owned: a clock set here must live as long as anything that may still ask for the
  // time.
  const base::Clock* clock = &base::system_clock();
  SimAdlxObservations seen;
  // Where the buffered history starts: the later of the start of tracking and the last clear.
  std::optional<base::MonoTime> history_from;
};

namespace {

using Shared = SimAdlx::Shared;

// ADLX's own settings before the program sets any.
constexpr std::int64_t kSimAdlxDefaultSamplingIntervalMs = 1000;
// A duration in seconds, not a number of samples; buffered() turns it into a count with the
// sampling interval.
constexpr std::int64_t kSimAdlxDefaultHistorySeconds = 100;

// Indexed by the numeric value of AdlxGpuMetric, so the order must follow that enum. The labels
// also end up in the subjects that scripted faults are matched with, so renaming one changes which
// faults apply.
constexpr std::string_view kMetricLabels[] = {"usage",       "temperature", "hotspot_temperature",
                                              "fan_speed",   "power",       "total_board_power",
                                              "clock_speed", "vram"};

// The ADLX_RESULT a scripted fault stands for.
std::optional<AdlxResult> fault(const std::shared_ptr<Faults>& faults, std::string_view call,
                                std::string_view subject) {
  // The script's code is cast as it is, with no translation from Windows codes, so a script for
  // these calls has to give the ADLX_RESULT number itself.
  if (auto taken = faults->take(call, subject)) {
    return static_cast<AdlxResult>(taken->win32_code());
  }
  return std::nullopt;
}

// An empty optional in the seed means the GPU does not offer the value. A seeded zero is a value
// like another and is returned.
template <class T>
AdlxOut<T> present_or_unsupported(const std::optional<T>& value) {
  if (!value) return base::Unexpected(kAdlxNotSupported);
  return *value;
}

// Counts itself among the library's live interfaces for as long as it exists.
class LiveInterface {
 public:
  // Takes the mutex, so the creator must have released it. As a base class it is built before the
  // members of the derived class and destroyed after them.
  explicit LiveInterface(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->seen.live_interfaces;
  }
  ~LiveInterface() {
    std::lock_guard lock(shared_->mutex);
    --shared_->seen.live_interfaces;
  }
  // A copy would not be counted when made but would be subtracted when destroyed: one object and
  // its copy would leave the count at -1.
  LiveInterface(const LiveInterface&) = delete;
  LiveInterface& operator=(const LiveInterface&) = delete;

 protected:
  std::shared_ptr<Shared> shared_;
};

// Its getters read a private copy of the seed and so need no lock. Each asks for a scripted fault
// under its own call name first, with the GPU's name as the subject.
class SimGpu final : public AdlxGpu, LiveInterface {
 public:
  SimGpu(std::shared_ptr<Shared> shared, std::shared_ptr<Faults> faults, std::size_t index,
         SimAdlxGpuSeed seed)
      : LiveInterface(std::move(shared)),
        faults_(std::move(faults)),
        index_(index),
        seed_(std::move(seed)) {}

  std::size_t index() const { return index_; }
  const SimAdlxGpuSeed& seed() const { return seed_; }
  // A GPU seeded without a name has the empty subject, the same one the calls that concern no GPU
  // use.
  std::string subject() const { return seed_.name.value_or(""); }
  std::string subject(std::string_view label) const {
    return subject() + "\\" + std::string(label);
  }

  AdlxOut<std::int32_t> unique_id() override {
    if (auto failed = fault(faults_, "adlx.unique_id", subject())) return base::Unexpected(*failed);
    return present_or_unsupported(seed_.unique_id);
  }
  AdlxOut<std::string> device_id() override {
    if (auto failed = fault(faults_, "adlx.device_id", subject())) return base::Unexpected(*failed);
    return present_or_unsupported(seed_.device_id);
  }
  AdlxOut<std::string> pnp_string() override {
    if (auto failed = fault(faults_, "adlx.pnp_string", subject())) {
      return base::Unexpected(*failed);
    }
    return present_or_unsupported(seed_.pnp_string);
  }
  AdlxOut<std::string> name() override {
    if (auto failed = fault(faults_, "adlx.name", subject())) return base::Unexpected(*failed);
    return present_or_unsupported(seed_.name);
  }
  AdlxOut<std::int32_t> type() override {
    if (auto failed = fault(faults_, "adlx.type", subject())) return base::Unexpected(*failed);
    // Type and external are plain values in the seed, so unlike the optional ones they are never
    // answered as not supported.
    return seed_.type;
  }
  AdlxOut<bool> is_external() override {
    if (auto failed = fault(faults_, "adlx.is_external", subject())) {
      return base::Unexpected(*failed);
    }
    return seed_.external;
  }
  AdlxOut<std::uint32_t> total_vram() override {
    if (auto failed = fault(faults_, "adlx.total_vram", subject())) {
      return base::Unexpected(*failed);
    }
    return present_or_unsupported(seed_.total_vram_mb);
  }

 private:
  std::shared_ptr<Faults> faults_;
  std::size_t index_;
  SimAdlxGpuSeed seed_;
};

class SimGpuList final : public AdlxGpuList, LiveInterface {
 public:
  SimGpuList(std::shared_ptr<Shared> shared, std::shared_ptr<Faults> faults,
             std::vector<SimAdlxGpuSeed> gpus)
      : LiveInterface(std::move(shared)), faults_(std::move(faults)), gpus_(std::move(gpus)) {}

  std::uint32_t size() override { return static_cast<std::uint32_t>(gpus_.size()); }
  AdlxOut<std::unique_ptr<AdlxGpu>> at(std::uint32_t index) override {
    // The range is checked before the fault because the fault's subject is read from gpus_[index].
    // With two GPUs, index 2 is refused here and no scripted fault is asked for.
    if (index >= gpus_.size()) return base::Unexpected(kAdlxInvalidArgs);
    if (auto failed = fault(faults_, "adlx.gpu_list_at", gpus_[index].name.value_or(""))) {
      return base::Unexpected(*failed);
    }
    // Asking twice for the same index gives two separate objects, each counted as live until its
    // owner destroys it.
    return std::unique_ptr<AdlxGpu>(
        std::make_unique<SimGpu>(shared_, faults_, index, gpus_[index]));
  }

 private:
  std::shared_ptr<Faults> faults_;
  std::vector<SimAdlxGpuSeed> gpus_;
};

// Whether a metric is supported is seeded apart from its value, so a GPU can claim a metric and
// still answer its reading as not supported, or the other way round.
class SimMetricsSupport final : public AdlxGpuMetricsSupport, LiveInterface {
 public:
  SimMetricsSupport(std::shared_ptr<Shared> shared, std::shared_ptr<Faults> faults,
                    SimAdlxGpuSeed seed)
      : LiveInterface(std::move(shared)), faults_(std::move(faults)), seed_(std::move(seed)) {}

  AdlxOut<bool> is_supported(AdlxGpuMetric metric) override {
    const std::string subject =
        seed_.name.value_or("") + "\\" + std::string(adlx_metric_label(metric));
    if (auto failed = fault(faults_, "adlx.is_supported", subject)) {
      return base::Unexpected(*failed);
    }
    return seed_.supported[static_cast<std::size_t>(metric)];
  }
  AdlxOut<AdlxIntRange> vram_range() override {
    if (auto failed = fault(faults_, "adlx.vram_range", seed_.name.value_or(""))) {
      return base::Unexpected(*failed);
    }
    return present_or_unsupported(seed_.vram_range);
  }

 private:
  std::shared_ptr<Faults> faults_;
  SimAdlxGpuSeed seed_;
};

// One sample of the history. The readings are those of the seed, so the samples of one list differ
// only in their time stamps.
class SimMetrics final : public AdlxGpuMetrics, LiveInterface {
 public:
  SimMetrics(std::shared_ptr<Shared> shared, std::shared_ptr<Faults> faults, SimAdlxGpuSeed seed,
             std::int64_t time_stamp_ms)
      : LiveInterface(std::move(shared)),
        faults_(std::move(faults)),
        seed_(std::move(seed)),
        time_stamp_ms_(time_stamp_ms) {}

  AdlxOut<std::int64_t> time_stamp() override { return time_stamp_ms_; }

  AdlxOut<double> gpu_total_board_power() override {
    return read(AdlxGpuMetric::kTotalBoardPower, seed_.total_board_power);
  }
  AdlxOut<double> gpu_power() override { return read(AdlxGpuMetric::kPower, seed_.power); }
  AdlxOut<double> gpu_usage() override { return read(AdlxGpuMetric::kUsage, seed_.usage); }
  AdlxOut<double> gpu_temperature() override {
    return read(AdlxGpuMetric::kTemperature, seed_.temperature);
  }
  AdlxOut<double> gpu_hotspot_temperature() override {
    return read(AdlxGpuMetric::kHotspotTemperature, seed_.hotspot_temperature);
  }
  AdlxOut<std::int32_t> gpu_vram() override { return read(AdlxGpuMetric::kVram, seed_.vram_mb); }
  AdlxOut<std::int32_t> gpu_fan_speed() override {
    return read(AdlxGpuMetric::kFanSpeed, seed_.fan_speed_rpm);
  }
  AdlxOut<std::int32_t> gpu_clock_speed() override {
    return read(AdlxGpuMetric::kClockSpeed, seed_.clock_speed_mhz);
  }

 private:
  // The readings share the call name "adlx.metric", and only the label in the subject tells them
  // apart. A scripted fault goes before the seeded value, even where the seed has none.
  template <class T>
  AdlxOut<T> read(AdlxGpuMetric metric, const std::optional<T>& value) {
    const std::string subject =
        seed_.name.value_or("") + "\\" + std::string(adlx_metric_label(metric));
    if (auto failed = fault(faults_, "adlx.metric", subject)) return base::Unexpected(*failed);
    return present_or_unsupported(value);
  }

  std::shared_ptr<Faults> faults_;
  SimAdlxGpuSeed seed_;
  std::int64_t time_stamp_ms_;
};

// The buffered samples, the oldest first: when the oldest was taken and how far apart they are.
struct SimHistory {
  // The defaults describe an empty history, which is what buffered() returns when there is nothing
  // to give.
  std::uint32_t size = 0;
  std::int64_t oldest_ms = 0;
  std::int64_t interval_ms = 1;
};

// Holds the numbers that describe the samples and makes each sample when it is asked for. They are
// fixed at creation, so a list does not grow as the clock moves on.
class SimMetricsList final : public AdlxGpuMetricsList, LiveInterface {
 public:
  SimMetricsList(std::shared_ptr<Shared> shared, std::shared_ptr<Faults> faults,
                 SimAdlxGpuSeed seed, SimHistory history)
      : LiveInterface(std::move(shared)),
        faults_(std::move(faults)),
        seed_(std::move(seed)),
        history_(history) {}

  std::uint32_t size() override { return history_.size; }
  AdlxOut<std::unique_ptr<AdlxGpuMetrics>> at(std::uint32_t index) override {
    // Unlike in SimGpuList, the fault comes before the range check, so a scripted one answers even
    // when the history is empty.
    if (auto failed = fault(faults_, "adlx.metrics_list_at", seed_.name.value_or(""))) {
      return base::Unexpected(*failed);
    }
    if (index >= history_.size) return base::Unexpected(kAdlxInvalidArgs);
    // With the oldest at 5000 ms and an interval of 1000 ms, index 2 is stamped 7000.
    return std::unique_ptr<AdlxGpuMetrics>(std::make_unique<SimMetrics>(
        shared_, faults_, seed_, history_.oldest_ms + index * history_.interval_ms));
  }

 private:
  std::shared_ptr<Faults> faults_;
  SimAdlxGpuSeed seed_;
  SimHistory history_;
};

class SimPerformanceMonitoring final : public AdlxPerformanceMonitoring, LiveInterface {
 public:
  SimPerformanceMonitoring(std::shared_ptr<Shared> shared, std::shared_ptr<Faults> faults)
      : LiveInterface(std::move(shared)), faults_(std::move(faults)) {}

  AdlxOut<std::unique_ptr<AdlxGpuMetricsSupport>> supported_gpu_metrics(AdlxGpu& gpu) override {
    // Only a GPU of this simulation carries a seed. Another implementation of AdlxGpu is refused
    // as an invalid argument before any fault is asked for.
    auto* sim = dynamic_cast<SimGpu*>(&gpu);
    if (sim == nullptr) return base::Unexpected(kAdlxInvalidArgs);
    if (auto failed = fault(faults_, "adlx.supported_gpu_metrics", sim->subject())) {
      return base::Unexpected(*failed);
    }
    return std::unique_ptr<AdlxGpuMetricsSupport>(
        std::make_unique<SimMetricsSupport>(shared_, faults_, sim->seed()));
  }
  AdlxOut<AdlxIntRange> sampling_interval_range() override {
    return read_range("adlx.sampling_interval_range", &SimAdlxSeed::sampling_interval_range);
  }
  AdlxResult set_sampling_interval(std::int32_t interval_ms) override {
    return set_in_range("adlx.set_sampling_interval", &SimAdlxSeed::sampling_interval_range,
                        &SimAdlxObservations::sampling_interval_ms, interval_ms);
  }
  AdlxOut<AdlxIntRange> max_history_size_range() override {
    return read_range("adlx.history_size_range", &SimAdlxSeed::history_size_range);
  }
  AdlxResult set_max_history_size(std::int32_t size) override {
    return set_in_range("adlx.set_history_size", &SimAdlxSeed::history_size_range,
                        &SimAdlxObservations::history_size, size);
  }
  AdlxResult clear_history() override {
    if (auto failed = fault(faults_, "adlx.clear_history", "")) return *failed;
    std::lock_guard lock(shared_->mutex);
    // Clearing only moves the start of the history to now. The next sample then comes after the
    // seed's first-sample delay, as it does after the start of tracking.
    shared_->history_from = shared_->clock->mono_now();
    return kAdlxOk;
  }
  AdlxResult start_tracking() override {
    if (auto failed = fault(faults_, "adlx.start_tracking", "")) return *failed;
    std::lock_guard lock(shared_->mutex);
    // Starting again while already tracking keeps the old start, so the samples buffered so far
    // are not lost.
    if (!shared_->seen.tracking) shared_->history_from = shared_->clock->mono_now();
    shared_->seen.tracking = true;
    return kAdlxOk;
  }
  AdlxResult stop_tracking() override {
    if (auto failed = fault(faults_, "adlx.stop_tracking", "")) return *failed;
    std::lock_guard lock(shared_->mutex);
    shared_->seen.tracking = false;
    // Stopping drops the history: a later start begins with an empty one.
    shared_->history_from.reset();
    return kAdlxOk;
  }
  AdlxOut<std::unique_ptr<AdlxGpuMetricsList>> gpu_metrics_history(AdlxGpu& gpu, std::int32_t,
                                                                   std::int32_t) override {
    auto* sim = dynamic_cast<SimGpu*>(&gpu);
    if (sim == nullptr) return base::Unexpected(kAdlxInvalidArgs);
    if (auto failed = fault(faults_, "adlx.metrics_history", sim->subject())) {
      return base::Unexpected(*failed);
    }
    // buffered() has released the mutex by the time the list is built, which matters because the
    // list's constructor takes it again.
    return std::unique_ptr<AdlxGpuMetricsList>(
        std::make_unique<SimMetricsList>(shared_, faults_, sim->seed(), buffered()));
  }

 private:
  // The pointer to member picks the range, so both range calls share one path. The seed is read at
  // the time of the call, so a set_seed after this object was made does count here.
  AdlxOut<AdlxIntRange> read_range(std::string_view call, AdlxIntRange SimAdlxSeed::*range) {
    if (auto failed = fault(faults_, call, "")) return base::Unexpected(*failed);
    std::lock_guard lock(shared_->mutex);
    return shared_->seed.*range;
  }
  // Records `value` when the seeded range holds it; ADLX refuses anything outside.
  AdlxResult set_in_range(std::string_view call, AdlxIntRange SimAdlxSeed::*range,
                          std::optional<std::int32_t> SimAdlxObservations::*seen,
                          std::int32_t value) {
    if (auto failed = fault(faults_, call, "")) return *failed;
    std::lock_guard lock(shared_->mutex);
    const AdlxIntRange allowed = shared_->seed.*range;
    // Both ends are allowed: a range of 100 to 1000 takes 100 and 1000 and refuses 99 and 1001. A
    // refused value leaves the one recorded before it in force.
    if (value < allowed.minimum || value > allowed.maximum) return kAdlxInvalidArgs;
    shared_->seen.*seen = value;
    return kAdlxOk;
  }

  // As ADLX keeps it: one sample per sampling interval (1000 ms unless set), and as many as
  // the history's duration holds (100 s unless set), the oldest dropped first.
  SimHistory buffered() {
    // Held for the whole calculation so that the tracking state, the start, the clock and the
    // settings belong together. The settings in force now apply to the whole history, so a new
    // interval also respaces the samples from before it was set.
    std::lock_guard lock(shared_->mutex);
    SimHistory history;
    if (!shared_->seen.tracking || !shared_->history_from) return history;
    const auto from_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             shared_->history_from->time_since_epoch())
                             .count();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             shared_->clock->mono_now() - *shared_->history_from)
                             .count();
    const std::int64_t first = shared_->seed.first_sample_after_ms;
    // With a first-sample delay of 500 ms, the history is empty at 499 ms and holds one sample at
    // 500 ms.
    if (elapsed < first) return history;
    // The lower bound of 1 matters because the interval is a divisor below.
    const std::int64_t interval = std::max<std::int64_t>(
        1, shared_->seen.sampling_interval_ms.value_or(kSimAdlxDefaultSamplingIntervalMs));
    const std::int64_t seconds = std::max<std::int64_t>(
        1, shared_->seen.history_size.value_or(kSimAdlxDefaultHistorySeconds));
    // 100 seconds at 1000 ms hold 100 samples. One second at 2000 ms would come to 0 by whole
    // division, so it is raised to 1 and the newest sample is still kept.
    const std::int64_t capacity = std::max<std::int64_t>(1, seconds * 1000 / interval);
    // The first sample counts as one, and each full interval after it adds another: 2500 ms
    // elapsed with a delay of 500 and an interval of 1000 gives 1 + 2 = 3.
    const std::int64_t taken = 1 + (elapsed - first) / interval;
    const std::int64_t held = std::min(capacity, taken);
    history.size = static_cast<std::uint32_t>(held);
    history.interval_ms = interval;
    // Skips the samples that no longer fit. With 150 taken, 100 held, an interval of 1000 and no
    // delay, the oldest lies 50000 ms after the start and the newest, at index 99, 149000 ms after
    // it.
    history.oldest_ms = from_ms + first + (taken - held) * interval;
    return history;
  }

  std::shared_ptr<Faults> faults_;
};

// Not counted as a live interface: it is a part of its session and goes away with it, so
// references to it are good only while the session exists.
class SimSystem final : public AdlxSystem {
 public:
  SimSystem(std::shared_ptr<Shared> shared, std::shared_ptr<Faults> faults)
      : shared_(std::move(shared)), faults_(std::move(faults)) {}

  AdlxOut<std::unique_ptr<AdlxGpuList>> gpus() override {
    if (auto failed = fault(faults_, "adlx.get_gpus", "")) return base::Unexpected(*failed);
    std::vector<SimAdlxGpuSeed> seeds;
    {
      // The inner scope ends the lock before the list is made. SimGpuList's constructor locks the
      // same mutex, so holding it any longer would deadlock.
      std::lock_guard lock(shared_->mutex);
      seeds = shared_->seed.gpus;
    }
    return std::unique_ptr<AdlxGpuList>(
        std::make_unique<SimGpuList>(shared_, faults_, std::move(seeds)));
  }
  AdlxOut<std::unique_ptr<AdlxPerformanceMonitoring>> performance_monitoring_services() override {
    if (auto failed = fault(faults_, "adlx.performance_services", "")) {
      return base::Unexpected(*failed);
    }
    return std::unique_ptr<AdlxPerformanceMonitoring>(
        std::make_unique<SimPerformanceMonitoring>(shared_, faults_));
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Faults> faults_;
};

class SimSession final : public AdlxSession {
 public:
  // The pointer is copied into shared_ first and moved into system_ after. Members are initialized
  // in the order of their declaration, so shared_ has to stay declared ahead of system_.
  SimSession(std::shared_ptr<Shared> shared, std::shared_ptr<Faults> faults)
      : shared_(shared), system_(std::move(shared), std::move(faults)) {}
  ~SimSession() override {
    std::lock_guard lock(shared_->mutex);
    --shared_->seen.sessions_open;
    // Adds one for the session, however many interfaces are still alive. The live count covers the
    // whole library, so interfaces obtained through another open session count here as well.
    if (shared_->seen.live_interfaces > 0) ++shared_->seen.terminated_with_live_interfaces;
  }

  AdlxSystem& system() override { return system_; }

 private:
  std::shared_ptr<Shared> shared_;
  SimSystem system_;
};

}  // namespace

// The value is used as an index without a check, so it must be one of the metrics the table has a
// label for.
std::string_view adlx_metric_label(AdlxGpuMetric metric) {
  return kMetricLabels[static_cast<std::size_t>(metric)];
}

SimAdlx::SimAdlx(std::shared_ptr<Faults> faults)
    : shared_(std::make_shared<Shared>()), faults_(std::move(faults)) {}

base::Result<std::unique_ptr<AdlxSession>, std::string> SimAdlx::initialize(
    std::uint64_t full_version) {
  // Stays locked while the session is made below. That works because the constructors of
  // SimSession and SimSystem do not lock; making either a LiveInterface would deadlock here.
  std::lock_guard lock(shared_->mutex);
  // Windows' own text, whatever system the simulation runs on.
  if (!shared_->seed.installed) {
    return base::Unexpected(adlx_load_failure_text(126, standard_message(126)));
  }
  // Recorded before the outcome is known, so a failed initialization also shows which version was
  // asked for.
  shared_->seen.last_version = full_version;
  AdlxResult result = shared_->seed.initialize_result;
  // A scripted fault takes the place of the seeded result, whatever that was.
  if (auto taken = faults_->take("adlx.initialize", "")) {
    result = static_cast<AdlxResult>(taken->win32_code());
  }
  if (result != kAdlxOk) return base::Unexpected(adlx_result_text(result));
  // Only successful calls are counted. The first number is a running total; the second goes down
  // again when the session is destroyed.
  ++shared_->seen.sessions_opened;
  ++shared_->seen.sessions_open;
  return std::unique_ptr<AdlxSession>(std::make_unique<SimSession>(shared_, faults_));
}

// Meant to be called before tracking starts: a start already recorded was read from the previous
// clock, and the elapsed time would then be taken between two clocks.
void SimAdlx::set_clock(const base::Clock& clock) {
  std::lock_guard lock(shared_->mutex);
  shared_->clock = &clock;
}

// Replaces the seed as a whole but leaves the observations alone, so recorded settings stay even
// when a new range would not allow them.
void SimAdlx::set_seed(SimAdlxSeed seed) {
  std::lock_guard lock(shared_->mutex);
  shared_->seed = std::move(seed);
}

// Returns a copy made under the lock; changes to it take effect only when it is passed to
// set_seed.
SimAdlxSeed SimAdlx::seed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->seed;
}

// A snapshot of one moment: it does not follow later calls, so ask again after the program has
// done more.
SimAdlxObservations SimAdlx::observations() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->seen;
}

}  // namespace pelmor::windows::sim
