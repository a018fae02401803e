/*
 * Checks that dropping the optimizer's cached list removes just its own key from the cache file,
 * and that failures end in the log instead of reaching the caller. The tests go through an app
 * handle: its managed context leads to the cache manager, which works on a file under a temp data
 * folder. Log capture starts after the setup, so the counts cover the invalidation alone.
 */
#include "context/optimizer_cache.hpp"

#include <gtest/gtest.h>

#include "context/context.hpp"
#include "core/json/parse.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::context {
namespace {

using log::Level;
using log::testing::CaptureOutput;

TEST(OptimizerCacheTest, TheListLeavesItsFileAndOtherKeysStay) {
  runtime::Runtime runtime;
  pelmor::testing::TempFolder data;
  commands::AppHandle app;
  ASSERT_TRUE(install_app_context(app, runtime, data.path()).empty());
  const auto file = data / "cache/optimizer/optimizations.cache.bin";
  // Two keys share the file: "optimizations" has to go, while "other" must keep its value 2.
  pelmor::testing::write_text(
      file, R"({"optimizations": {"expires_at": 99999999999, "value": [1]}, "other": 2})");
  CaptureOutput capture;
  invalidate_optimizer_cache(app);
  EXPECT_EQ(*json::parse_value(pelmor::testing::read_text(file)), (json::Value{{"other", 2}}));
  EXPECT_EQ(capture.count(Level::error), 0u);
  runtime.shutdown();
}

TEST(OptimizerCacheTest, FailuresAreLoggedAndGoNoFurther) {
  runtime::Runtime runtime;
  {
    // No context: nothing happens.
    commands::AppHandle app;
    // Each block has a capture of its own, so an event of one case is not counted in the next.
    CaptureOutput capture;
    invalidate_optimizer_cache(app);
    EXPECT_EQ(capture.size(), 0u);
  }
  {
    // A context whose folders are not made yet has no cache manager.
    commands::AppHandle app;
    // Managed without the step that makes the folders, so the context is found but the cache
    // manager is not.
    app.state().manage(create_app_context("", "", "", runtime));
    CaptureOutput capture;
    invalidate_optimizer_cache(app);
    const auto errors = capture.events(Level::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message,
              "Failed to access cache manager for optimizer: Unexpected error: Cache manager not "
              "initialized");
  }
  {
    // A file that cannot be written.
    pelmor::testing::TempFolder data;
    commands::AppHandle app;
    ASSERT_TRUE(install_app_context(app, runtime, data.path()).empty());
    // A directory now stands at the path of the cache file, so it cannot be replaced by a file.
    std::filesystem::create_directories(data / "cache/optimizer/optimizations.cache.bin");
    CaptureOutput capture;
    invalidate_optimizer_cache(app);
    const auto errors = capture.events(Level::error);
    ASSERT_EQ(errors.size(), 1u);
    // Only the prefix is compared, since the rest depends on the error met underneath.
    EXPECT_TRUE(errors[0].message.starts_with("Failed to invalidate optimizer cache: "))
        << errors[0].message;
  }
  runtime.shutdown();
}

}  // namespace
}  // namespace pelmor::context
