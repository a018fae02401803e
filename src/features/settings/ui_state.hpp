#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "features/settings/settings.hpp"

// Two small pieces of the front end's own state that survive a restart: the progress through
// the onboarding pages and the ratings the user gave in the rating prompts, kept in
// "state/ui/ui_state.dat" under "onboarding" and "app_ratings". The back end only cleans them
// (known pages only, ratings 1 to 5 only) on every save and every load. Blocking.
namespace pelmor::settings {

inline constexpr std::string_view kUiStateStorePath = "state/ui/ui_state.dat";
inline constexpr std::string_view kOnboardingKey = "onboarding";
inline constexpr std::string_view kAppRatingsKey = "app_ratings";

// The onboarding pages in the order the front end shows them.
inline constexpr std::string_view kOnboardingPages[] = {
    "welcome", "dashboard", "optimizer", "cleaner", "booster", "your-pc", "uninstaller"};

struct UiOnboardingState {
  std::vector<std::string> completed;
  bool hasSeenWelcome = false;
  bool isFeatureOnboardingEnabled = true;

  friend bool operator==(const UiOnboardingState&, const UiOnboardingState&) = default;

  static auto json_record() {
    using R = UiOnboardingState;
    return json::record(
        "UiOnboardingState", json::required("completed", &R::completed),
        json::required("hasSeenWelcome", &R::hasSeenWelcome),
        json::required("isFeatureOnboardingEnabled", &R::isFeatureOnboardingEnabled));
  }
};

// What was rated (the front end's names) to a rating; only 1 to 5 are kept.
using UiAppRatings = std::map<std::string, std::int32_t>;

// Known pages only, each once, in page order; the two switches unchanged.
UiOnboardingState normalize_onboarding_state(const UiOnboardingState& state);
// Keys trimmed and with ASCII letters lower-cased; empty keys and ratings outside 1..5 dropped.
// When two keys clean to the same key, the rating of the later one in key order wins.
UiAppRatings normalize_app_ratings(const UiAppRatings& ratings);

DomainResult<void> save_ui_onboarding_state(const KvStoreFilesSource& files,
                                            const UiOnboardingState& state);
DomainResult<UiOnboardingState> load_ui_onboarding_state(const KvStoreFilesSource& files);
DomainResult<void> save_ui_app_ratings_state(const KvStoreFilesSource& files,
                                             const UiAppRatings& ratings);
DomainResult<UiAppRatings> load_ui_app_ratings_state(const KvStoreFilesSource& files);

}  // namespace pelmor::settings
