// What a translation request costs the features that word history entries: a hit in the current
// locale, the longest fallback chain ("zh-Hant-TW" down to "en"), and a whole request with two
// values, each timed beside a plain std::unordered_map find of the same key in the same run.
// Each step does a batch of lookups, so the clock's own cost does not swamp them.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "bench/side_by_side.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/i18n/catalogue_data.hpp"
#include "core/i18n/current_locale.hpp"
#include "core/i18n/lookup.hpp"
#include "tests/support/counting_new.hpp"

namespace {

using namespace pelmor;

constexpr int kBatch = 256;
constexpr std::string_view kKey = "booster.history.service_action";

// The baseline: the English texts in a plain map keyed by owned strings.
const std::unordered_map<std::string, std::string>& plain_map() {
  static const auto* map = [] {
    auto* built = new std::unordered_map<std::string, std::string>();
    for (const i18n::CatalogueEntry& entry : i18n::compiled_translation_entries()) {
      if (entry.locale == "en") built->emplace(entry.key, entry.text);
    }
    return built;
  }();
  return *map;
}

void baseline_finds(const std::string& key) {
  const auto& map = plain_map();
  for (int i = 0; i < kBatch; ++i) {
    benchmark::DoNotOptimize(map.find(key));
  }
}

void BM_TranslateHit(benchmark::State& state) {
  (void)i18n::message_catalogue();
  const std::string key(kKey);
  bench::SideBySide timing(state);
  std::size_t allocations = 0;
  for (auto _ : state) {
    timing.run(
        [&] {
          const pelmor::testing::CountedAllocations counted;
          for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(i18n::try_translate("de", kKey));
          allocations += counted.count();
        },
        [&] { baseline_finds(key); });
  }
  timing.report_ratio<std::nano>("map_find_batch_ns", "ratio_to_map_find");
  state.counters["allocations_per_hit"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * kBatch);
}
BENCHMARK(BM_TranslateHit)->UseManualTime();

void BM_TranslateThroughTheLongestChain(benchmark::State& state) {
  (void)i18n::message_catalogue();
  const std::string key(kKey);
  bench::SideBySide timing(state);
  for (auto _ : state) {
    timing.run(
        [&] {
          for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(i18n::try_translate("zh-Hant-TW", kKey));
          }
        },
        [&] { baseline_finds(key); });
  }
  timing.report_ratio<std::nano>("map_find_batch_ns", "ratio_to_map_find");
}
BENCHMARK(BM_TranslateThroughTheLongestChain)->UseManualTime();

void BM_TranslateMessageWithTwoValues(benchmark::State& state) {
  i18n::set_current_locale("de");
  (void)i18n::message_catalogue();
  const std::string key(kKey);
  const std::string_view name = "GameLauncherUpdate";
  bench::SideBySide timing(state);
  for (auto _ : state) {
    timing.run(
        [&] {
          for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(
                i18n::translate_message(kKey, {"action", "name"}, {"start", name}));
          }
        },
        [&] {
          // A find and one reserved string of the filled text's size.
          const auto& map = plain_map();
          for (int i = 0; i < kBatch; ++i) {
            const auto found = map.find(key);
            std::string text;
            text.reserve(found->second.size() + name.size() + 5);
            text.append(found->second);
            benchmark::DoNotOptimize(text);
          }
        });
  }
  timing.report_ratio<std::nano>("find_and_string_batch_ns", "ratio_to_find_and_string");
}
BENCHMARK(BM_TranslateMessageWithTwoValues)->UseManualTime();

}  // namespace

