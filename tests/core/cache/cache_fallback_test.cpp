// Cache reads whose fetch may answer a fallback that stands for a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/cache/cache.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::core {
namespace {

using namespace std::chrono_literals;

class CacheFallbackTest : public ::testing::Test {
 protected:
  // Stops the runtime while the other members are still alive. The manager is declared after the
  // runtime and would otherwise be destroyed first.
  ~CacheFallbackTest() override { runtime_.shutdown(); }

  base::Result<std::string, AppError> get() {
    auto fetch = [this]() -> asio::awaitable<base::Result<Fetched<std::string>, AppError>> {
      ++runs_;
      if (fail_) co_return base::Unexpected(AppError::operation("probe failed"));
      // The second member says whether the value may be kept, so a fallback is answered but marked
      // as not for storing.
      co_return Fetched<std::string>{fallback_ ? "Unknown" : "1 TB", !fallback_};
    };
    CacheSpec spec{"system", "cache/system/x.bin", "k", 60s};
    return runtime::block_on(runtime_, get_or_fetch_cached_keeping<std::string>(
                                           manager_, std::move(spec), std::move(fetch)));
  }

  // Folds value and error into one string, so that an unexpected error shows its text in the
  // failed comparison.
  std::string text() {
    auto value = get();
    return value ? *value : "error: " + value.error().display();
  }

  // Looks at the file itself and not at the cache. A file that exists but lacks the key, or does
  // not parse, counts as not stored.
  bool stored() const {
    const auto file = data_.path() / "cache/system/x.bin";
    if (!std::filesystem::exists(file)) return false;
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = json::parse_value(text);
    return parsed && parsed->contains("k");
  }

  pelmor::testing::TempFolder data_;
  runtime::VirtualClock clock_;
  runtime::Runtime runtime_;
  CacheManager manager_{std::make_shared<KvStoreFiles>(KvStoreOptions{data_.path()}), clock_};
  int runs_ = 0;
  bool fallback_ = false;
  bool fail_ = false;
};

// The second "1 TB" must come from the cache: one run for the fallback and one for the genuine
// value make two runs over three reads.
TEST_F(CacheFallbackTest, FallbackIsAnsweredOnceAndNotKept) {
  fallback_ = true;
  EXPECT_EQ(text(), "Unknown");
  EXPECT_EQ(runs_, 1);  // not run a second time outside the cache
  EXPECT_FALSE(stored());
  fallback_ = false;
  EXPECT_EQ(text(), "1 TB");
  EXPECT_EQ(text(), "1 TB");
  EXPECT_EQ(runs_, 2);
  EXPECT_TRUE(stored());
}

// An error, unlike a fallback, makes the helper run the fetch again outside the cache, hence two
// runs for a single read.
TEST_F(CacheFallbackTest, ErrorsStillRunOnceMoreAndAreNotKept) {
  fail_ = true;
  auto failed = get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Operation failed: probe failed");
  EXPECT_EQ(runs_, 2);
  EXPECT_FALSE(stored());
}

}  // namespace
}  // namespace pelmor::core
