#pragma once

#include <memory>
#include <string_view>

#include "core/windows/com_apartment.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The simulated machine's own "windows-sta" worker: a real thread that runs the jobs one at a
// time, as on Windows. Entering its apartment fails when the call com.initialize_sta (subject "")
// has a fault, and then stays failed for the machine's life. Joining the multithreaded apartment
// fails likewise when com.increment_mta_usage (subject "") has a fault at the first ensure_mta.
class SimComApartments final : public ComApartments {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {"com.increment_mta_usage",
                                                     "com.initialize_sta"};

  explicit SimComApartments(std::shared_ptr<Faults> faults);
  StaWorker& sta_worker() override { return worker_; }
  base::Result<void, WindowsError> ensure_mta() override { return mta_.ensure(); }

 private:
  std::shared_ptr<Faults> faults_;
  StaWorker worker_;
  MtaMembership mta_;
};

}  // namespace pelmor::windows::sim
