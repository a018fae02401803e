// The catalogue's finds allocate nothing once it is built.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/i18n/catalogue.hpp"
#include "core/i18n/lookup.hpp"

namespace {

std::atomic<std::size_t> g_allocations{0};

void* counted_allocation(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace pelmor::i18n {
namespace {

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
    const std::size_t before = g_allocations.load();
    const auto found = catalogue.find_text(c.locale, c.key);
    const auto translated = try_translate(c.locale, c.key);
    EXPECT_EQ(g_allocations.load(), before) << c.locale << " / " << c.key;
    (void)found;
    (void)translated;
  }
}

TEST(AllocationTest, ARequestAllocatesOnlyItsResult) {
  (void)message_catalogue();
  const std::size_t before = g_allocations.load();
  const std::string text = translate_message("booster.history.service_action", {"action", "name"},
                                             {"stop", "A service name longer than SSO"});
  EXPECT_EQ(g_allocations.load(), before + 1);
  EXPECT_EQ(text, "Attempted to stop service 'A service name longer than SSO'");
}

}  // namespace
}  // namespace pelmor::i18n
