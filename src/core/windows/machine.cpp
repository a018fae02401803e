#include "core/windows/machine.hpp"

#include <cstdio>
#include <cstdlib>

namespace pelmor::windows {
namespace {

template <class T>
void require(const std::unique_ptr<T>& facility, const char* name) {
  if (facility) return;
  // A machine without one of its facilities is a programming error in its maker.
  std::fprintf(stderr, "pelmor: Machine made without its %s facility\n", name);
  std::abort();
}

}  // namespace

Machine::Machine(Facilities facilities) : facilities_(std::move(facilities)) {
#define PELMOR_REQUIRE_FACILITY(name, Interface, Sim) require(facilities_.name, #name);
  PELMOR_WINDOWS_FACILITIES(PELMOR_REQUIRE_FACILITY)
#undef PELMOR_REQUIRE_FACILITY
}

}  // namespace pelmor::windows
