// pelmor_service_double [--scenario FILE]: the account service's stand-in on 127.0.0.1. Prints
// its origin ("http://127.0.0.1:PORT") as the first line, then serves until standard input
// closes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/service_double/service_double.hpp"

int main(int argc, char** argv) {
  using pelmor::service_double::Scenario;
  Scenario scenario;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--scenario" && i + 1 < argc) {
      std::ifstream file(argv[++i], std::ios::binary);
      if (!file) {
        std::cerr << "pelmor_service_double: cannot read " << argv[i] << "\n";
        return 2;
      }
      std::stringstream text;
      text << file.rdbuf();
      auto parsed = pelmor::service_double::parse_scenario(text.str());
      if (!parsed) {
        std::cerr << "pelmor_service_double: " << parsed.error() << "\n";
        return 2;
      }
      scenario = std::move(*parsed);
    } else {
      std::cerr << "usage: pelmor_service_double [--scenario FILE]\n";
      return 2;
    }
  }
  auto service = pelmor::service_double::ServiceDouble::start(std::move(scenario));
  if (!service) {
    std::cerr << "pelmor_service_double: " << service.error() << "\n";
    return 1;
  }
  std::cout << (*service)->origin() << std::endl;
  // Serves on its own thread; standard input closing is the sign to stop.
  char buffer[256];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  (*service)->stop();
  return 0;
}
