// Windows entry point: the wide-character main, so arguments arrive as UTF-16.
#include "app/entry.hpp"

int wmain(int, wchar_t**) { return pelmor::app::run(); }
