// Host entry point, for running the program's start-up on the simulated machine.
#include "app/entry.hpp"

int main() { return pelmor::app::run(); }
