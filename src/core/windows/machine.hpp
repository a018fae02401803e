#pragma once

#include <memory>

#include "core/windows/facility_list.hpp"

namespace pelmor::windows {

// Every facility of a machine, real or simulated: one member per line of the facility list.
struct Facilities {
#define PELMOR_FACILITY_MEMBER(name, Interface, Sim) std::unique_ptr<Interface> name;
  PELMOR_WINDOWS_FACILITIES(PELMOR_FACILITY_MEMBER)
#undef PELMOR_FACILITY_MEMBER
};

// The machine the program works on. Features receive a Machine& and never learn whether it is the
// real one (make_real_machine, Windows build) or a simulated one (sim::SimMachine). The facilities
// may be used from any thread at once.
class Machine {
 public:
  // Every member of `facilities` must be set.
  explicit Machine(Facilities facilities);

#define PELMOR_FACILITY_ACCESSOR(name, Interface, Sim) \
  Interface& name() const { return *facilities_.name; }
  PELMOR_WINDOWS_FACILITIES(PELMOR_FACILITY_ACCESSOR)
#undef PELMOR_FACILITY_ACCESSOR

 private:
  Facilities facilities_;
};

}  // namespace pelmor::windows
