/*
 * Plays the PDH from a list of seeds: a query finds a seed by path, copies it, and gives its fixed
 * value once enough collections have been made. A caller adds counters, collects, then reads. The
 * seeds, the clock setting and the open count are shared by the facility and its queries under one
 * mutex, while a query's added counters and collection times are its own and are used without a
 * lock.
 */
#include "core/windows/sim/sim_performance_counters.hpp"

#include <algorithm>

#include "core/windows/sim/names.hpp"

namespace pelmor::windows::sim {
namespace {

constexpr std::uint32_t kPdhInvalidHandle = 0xC0000BBC;

// "\Processor(_Total)\% Processor Time" -> "\Processor(_Total)"
std::string_view counter_object(std::string_view path) {
  // The search starts at 1 to pass the leading backslash. A path without a second one is taken
  // whole as the object.
  const std::size_t end = path.find('\\', 1);
  return end == std::string_view::npos ? path : path.substr(0, end);
}

// The object without its instance: "\Processor(_Total)" -> "\Processor".
std::string_view object_name(std::string_view object) {
  // With no instance find() gives npos, and substr() then keeps the whole text.
  return object.substr(0, object.find('('));
}

}  // namespace

class SimPerformanceCounters::Query final : public PerformanceQuery {
 public:
  Query(std::shared_ptr<Faults> faults, std::shared_ptr<Shared> shared)
      : faults_(std::move(faults)), shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    // Taken once, so a later set_clock() leaves this query alone and its two collection times stay
    // comparable.
    clock_ = shared_->clock;
    ++shared_->open_queries;
  }
  ~Query() override {
    std::lock_guard lock(shared_->mutex);
    --shared_->open_queries;
  }

  std::uint32_t add_english_counter(std::string_view path,
                                    PerformanceCounterHandle& counter) override {
    if (auto fault = faults_->take("performance_counters.add_counter", path)) return fault->code();
    std::lock_guard lock(shared_->mutex);
    const auto& seeds = shared_->counters;
    const auto found = std::ranges::find_if(
        seeds, [path](const SimCounterSeed& seed) { return names_equal(seed.path, path); });
    if (found == seeds.end()) {
      // Instances are ignored here: with only "\Processor(_Total)\% Processor Time" seeded,
      // "\Processor(0)\% Idle Time" is a missing counter, but "\Memory\Available Bytes" is a
      // missing object.
      const bool object_known = std::ranges::any_of(seeds, [path](const SimCounterSeed& seed) {
        return names_equal(object_name(counter_object(seed.path)),
                           object_name(counter_object(path)));
      });
      return object_known ? kPdhCstatusNoCounter : kPdhCstatusNoObject;
    }
    if (found->add_status) return *found->add_status;
    added_.push_back(*found);
    // The handle is the position plus one. Nothing is removed from added_, so handles stay valid
    // for the query's life, and adding a path twice gives two handles.
    counter = added_.size();
    return 0;
  }

  std::uint32_t collect() override {
    if (auto fault = faults_->take("performance_counters.collect", "")) return fault->code();
    // Returns before the times move, so an empty collection does not count towards a rate.
    if (added_.empty()) return kPdhNoData;
    // The first collection leaves previous_ empty, which is what holds rate counters back until
    // the second.
    previous_ = last_;
    last_ = clock_->mono_now();
    return 0;
  }

  FormattedCounterValue formatted_double(PerformanceCounterHandle counter) override {
    if (counter == 0 || counter > added_.size()) return {kPdhInvalidHandle, 0, 0};
    const SimCounterSeed& seed = added_[counter - 1];
    if (auto fault = faults_->take("performance_counters.read", seed.path)) {
      return {fault->code(), kPdhCstatusInvalidData, 0};
    }
    // A rate needs the clock to have moved: collections at 5 s and 5 s are not ready, at 5 s and 6
    // s they are. The length of the gap does not change the value.
    const bool ready = seed.rate ? previous_ && last_ && *last_ > *previous_ : last_.has_value();
    if (!ready) return {kPdhInvalidData, kPdhCstatusInvalidData, 0};
    return {0, kPdhCstatusValidData, seed.value};
  }

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<Shared> shared_;
  const base::Clock* clock_ = nullptr;
  std::vector<SimCounterSeed> added_;
  std::optional<base::MonoTime> previous_;
  std::optional<base::MonoTime> last_;
};

SimPerformanceCounters::SimPerformanceCounters(std::shared_ptr<Faults> faults)
    : faults_(std::move(faults)), shared_(std::make_shared<Shared>()) {}

base::Result<std::unique_ptr<PerformanceQuery>, std::uint32_t>
SimPerformanceCounters::open_query() {
  if (auto fault = faults_->take("performance_counters.open_query", "")) {
    return base::Unexpected(fault->code());
  }
  return std::unique_ptr<PerformanceQuery>(std::make_unique<Query>(faults_, shared_));
}

void SimPerformanceCounters::set_clock(const base::Clock& clock) {
  std::lock_guard lock(shared_->mutex);
  shared_->clock = &clock;
}

// Affects counters added from now on; open queries keep the seeds they copied.
void SimPerformanceCounters::set_counters(std::vector<SimCounterSeed> counters) {
  std::lock_guard lock(shared_->mutex);
  shared_->counters = std::move(counters);
}

std::vector<SimCounterSeed> SimPerformanceCounters::counters() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->counters;
}

std::size_t SimPerformanceCounters::open_queries() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->open_queries;
}

}  // namespace pelmor::windows::sim
