#pragma once

#include <memory>

#include "core/windows/com_apartment.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The simulated machine's own "windows-sta" worker: a real thread that runs the jobs one at a
// time, as on Windows. Entering its apartment fails when the call com.initialize_sta (subject "")
// has a fault, and then stays failed for the machine's life.
class SimComApartments final : public ComApartments {
 public:
  explicit SimComApartments(std::shared_ptr<Faults> faults);
  StaWorker& sta_worker() override { return worker_; }

 private:
  std::shared_ptr<Faults> faults_;
  StaWorker worker_;
};

}  // namespace pelmor::windows::sim
