/*
 * Gives the worker thread and the multithreaded-apartment membership start steps that only ask the
 * fault list for their result.
 */
#include "core/windows/sim/sim_com_apartment.hpp"

namespace pelmor::windows::sim {

// faults_ is declared before worker_ and mta_, so it is set when their lambdas copy it.
SimComApartments::SimComApartments(std::shared_ptr<Faults> faults)
    : faults_(std::move(faults)),
      worker_(
          "windows-sta",
          [faults = faults_]() -> std::uint32_t {
            auto failure = faults->take("com.initialize_sta", "");
            return failure ? failure->code() : 0;
          },
          nullptr),
      mta_([faults = faults_]() -> base::Result<void, WindowsError> {
        if (auto failure = faults->take("com.increment_mta_usage", "")) {
          return base::Unexpected(std::move(*failure));
        }
        return {};
      }) {}

}  // namespace pelmor::windows::sim
