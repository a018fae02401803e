// The parse of the built-in rule text against a plain line scan of the same buffer that copies
// each line into its own string: the parse runs once per process, on the thread that first asks
// for the rules, so its cost should stay a small multiple of merely reading the lines: within 4,
// under load too.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/side_by_side.hpp"
#include "features/cleaner/winapp/parser.hpp"
#include "features/cleaner/winapp/rule_text.hpp"

namespace pelmor::cleaner {
namespace {

// Every line of the text copied out, as the least a parser of it must do.
std::size_t scan_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  benchmark::DoNotOptimize(lines.data());
  return lines.size();
}

void BM_ParseAgainstLineScan(benchmark::State& state) {
  const std::string_view text = winapp2_rule_text();
  bench::SideBySide timing(state);
  std::size_t entries = 0;
  std::size_t lines = 0;
  for (auto _ : state) {
    timing.run(
        [&] {
          const std::vector<CleanupEntry> parsed = parse_winapp2_content(text);
          entries = parsed.size();
          benchmark::DoNotOptimize(parsed.data());
        },
        [&] { lines = scan_lines(text); });
  }
  if (entries != 3715 || lines != 30030) state.SkipWithError("the rule text did not read whole");
  timing.report_ratio<std::milli>("line_scan_ms", "parse_over_line_scan");
}
BENCHMARK(BM_ParseAgainstLineScan)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmor::cleaner
