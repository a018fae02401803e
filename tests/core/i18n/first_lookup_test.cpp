// The catalogue is built by the first lookup of the process: this binary's one case is that
// first lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

#include "core/i18n/catalogue.hpp"
#include "core/i18n/current_locale.hpp"
#include "core/i18n/lookup.hpp"
#include "core/log/testing/capture_output.hpp"

namespace pelmor::i18n {
namespace {

TEST(FirstLookupTest, AThousandFirstLookupsAtOnceBuildOneCatalogueAndLogNothing) {
  // Before anything set it, both places hold "en".
  EXPECT_EQ(current_locale(), "en");
  EXPECT_EQ(selected_locale(), "en");
  set_current_locale("de");
  ASSERT_EQ(translation_catalogue_builds(), 0u);

  log::testing::CaptureOutput capture;
  constexpr int kThreads = 1000;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<const MessageCatalogue*> seen(kThreads);
  std::vector<std::string_view> texts(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      texts[i] = try_translate(current_locale(), "booster.history.service_action").value_or("");
      seen[i] = &message_catalogue();
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(translation_catalogue_builds(), 1u);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(texts[i], "Aktion '%{action}' für Dienst '%{name}' versucht");
  }
  // The build left the locale as it was, and said nothing.
  EXPECT_EQ(current_locale(), "de");
  EXPECT_EQ(selected_locale(), "de");
  EXPECT_EQ(capture.size(), 0u);
}

}  // namespace
}  // namespace pelmor::i18n
