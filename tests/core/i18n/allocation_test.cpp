// The catalogue's finds allocate nothing once it is built.
#include <gtest/gtest.h>

#include "core/i18n/catalogue.hpp"
#include "core/i18n/lookup.hpp"
#include "support/counting_new.hpp"

namespace pelmor::i18n {
namespace {

// Takes each locale and key through both finds inside a counting scope and reads the count before
// that scope ends, so whatever gtest allocates for a failure message stays out of it. The
// catalogue is built beforehand, since building it allocates.
TEST(AllocationTest, FindsAndTheWholeFallbackChainAllocateNothing) {
  const MessageCatalogue& catalogue = message_catalogue();  // built here, allocating
  struct Case {
    std::string_view locale;
    std::string_view key;
  };
  const Case cases[] = {
      {"de", "booster.history.service_action"},   // a hit
      {"zh-Hant-TW", "categories.ui"},            // three misses, then "en"
      {"de-x-custom", "restart.pc"},              // the language lacks it: "en"
      {"", "no.such_key"},                        // nothing at all
  };
  for (const Case& c : cases) {
    std::size_t allocations = 0;
    {
      const pelmor::testing::CountedAllocations counted;
      const auto found = catalogue.find_text(c.locale, c.key);
      const auto translated = try_translate(c.locale, c.key);
      allocations = counted.count();
      (void)found;
      (void)translated;
    }
    EXPECT_EQ(allocations, 0u) << c.locale << " / " << c.key;
  }
}

TEST(AllocationTest, ARequestAllocatesOnlyItsResult) {
  (void)message_catalogue();
  std::size_t allocations = 0;
  std::string text;
  {
    const pelmor::testing::CountedAllocations counted;
    // The result is 58 bytes, past the small-string buffer of the common standard libraries, so it
    // needs one heap block, which the move assignment hands over to the empty `text`.
    text = translate_message("booster.history.service_action", {"action", "name"},
                             {"stop", "A service name longer than SSO"});
    allocations = counted.count();
  }
  EXPECT_EQ(allocations, 1u);
  EXPECT_EQ(text, "Attempted to stop service 'A service name longer than SSO'");
}

}  // namespace
}  // namespace pelmor::i18n
