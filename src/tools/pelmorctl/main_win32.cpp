// The wide entry point, so arguments arrive as UTF-16 and are passed on as UTF-8.
#include <cwchar>
#include <iostream>
#include <string>
#include <vector>

#include "core/base/utf.hpp"
#include "tools/pelmorctl/cli.hpp"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::u16string units(argv[i], argv[i] + std::wcslen(argv[i]));
    args.push_back(pelmor::base::utf16_to_utf8_lossy(units));
  }
  return pelmor::tools::pelmorctl::run(args, std::cout, std::cerr,
                                       pelmor::tools::pelmorctl::open_platform_machine);
}
