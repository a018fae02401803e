#include "features/settings/ui_state.hpp"

#include <array>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/storage/store_values.hpp"

namespace pelmor::settings {
namespace {

constexpr std::string_view kUiStateTarget = "pelmor::core::ui_state";

base::Unexpected<DomainError> ui_state_failed(std::string message) {
  return base::Unexpected(DomainError::app(AppError::operation(std::move(message))));
}

// Trimmed of Unicode white space, with A-Z lower-cased and every other character kept: a page
// name with a non-ASCII letter must not turn into a known one.
std::string clean_key(std::string_view text) {
  std::string out(base::trim_white_space(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

DomainResult<KvStore> ui_state_store(const KvStoreFilesSource& files) {
  auto facility = files ? files()
                        : base::Result<std::shared_ptr<KvStoreFiles>, AppError>(
                              base::Unexpected(AppError::unexpected("no store files")));
  if (!facility)
    return ui_state_failed("Failed to open UI state store: " + facility.error().display());
  auto store = (*facility)->open(std::string(kUiStateStorePath));
  if (!store) return ui_state_failed("Failed to open UI state store: " + store.error().message);
  return std::move(*store);
}

// The texts of one key's save and load.
struct KeyTexts {
  std::string_view key;
  std::string_view serialize;     // "Failed to serialize ...: "
  std::string_view save;          // "Failed to save ...: "
  std::string_view decode_event;  // the WARN of a value that does not decode
};

constexpr KeyTexts kOnboardingTexts{
    kOnboardingKey, "Failed to serialize onboarding state: ", "Failed to save onboarding state: ",
    "Failed to decode onboarding state; clearing corrupted data"};
constexpr KeyTexts kAppRatingsTexts{
    kAppRatingsKey, "Failed to serialize app ratings state: ", "Failed to save app ratings state: ",
    "Failed to decode app ratings state; clearing corrupted data"};

template <class T>
DomainResult<void> save_value(const KvStoreFilesSource& files, const KeyTexts& texts,
                              const T& normalized) {
  auto store = ui_state_store(files);
  if (!store) return base::Unexpected(std::move(store.error()));
  auto value = json::to_value(normalized);
  if (!value) return ui_state_failed(std::string(texts.serialize) + value.error().message);
  const json::Value unsaved = *value;
  store->set(texts.key, std::move(*value));
  if (auto saved = store->save(); !saved) {
    // The caller is told it is not stored, so it must not show up in a later load or save.
    store->restore_saved(texts.key, unsaved);
    return ui_state_failed(std::string(texts.save) + saved.error().message);
  }
  return {};
}

template <class T, class Normalize>
DomainResult<T> load_value(const KvStoreFilesSource& files, const KeyTexts& texts, T defaults,
                           Normalize normalize) {
  auto store = ui_state_store(files);
  if (!store) return base::Unexpected(std::move(store.error()));
  auto stored = get_store_value<T>(*store, texts.key);
  if (!stored) {
    const std::optional<json::Value> raw = store->get(texts.key);
    PELMOR_LOG_WARN(kUiStateTarget, "{}", texts.decode_event,
                    log::field("message", texts.decode_event),
                    log::field("error", stored.error().source()),
                    log::field("value", raw ? core::stored_value_for_log(*raw) : std::string()));
    store->remove(texts.key);
    if (auto saved = store->save(); !saved) {
      PELMOR_LOG_DEBUG(kUiStateTarget, "Failed to save UI state after clearing a corrupt value",
                       log::field("key", texts.key), log::field("error", saved.error().message));
    }
    return defaults;
  }
  if (!*stored) return defaults;
  return normalize(**stored);
}

}  // namespace

UiOnboardingState normalize_onboarding_state(const UiOnboardingState& state) {
  constexpr std::size_t kPages = std::size(kOnboardingPages);
  std::array<bool, kPages> done{};
  for (const std::string& entry : state.completed) {
    const std::string cleaned = clean_key(entry);
    for (std::size_t i = 0; i < kPages; ++i) {
      if (cleaned == kOnboardingPages[i]) done[i] = true;
    }
  }
  UiOnboardingState out;
  for (std::size_t i = 0; i < kPages; ++i) {
    if (done[i]) out.completed.emplace_back(kOnboardingPages[i]);
  }
  out.hasSeenWelcome = state.hasSeenWelcome;
  out.isFeatureOnboardingEnabled = state.isFeatureOnboardingEnabled;
  return out;
}

UiAppRatings normalize_app_ratings(const UiAppRatings& ratings) {
  UiAppRatings out;
  for (const auto& [key, rating] : ratings) {
    if (rating < 1 || rating > 5) continue;
    std::string cleaned = clean_key(key);
    if (cleaned.empty()) continue;
    out.insert_or_assign(std::move(cleaned), rating);
  }
  return out;
}

DomainResult<void> save_ui_onboarding_state(const KvStoreFilesSource& files,
                                            const UiOnboardingState& state) {
  return save_value(files, kOnboardingTexts, normalize_onboarding_state(state));
}

DomainResult<UiOnboardingState> load_ui_onboarding_state(const KvStoreFilesSource& files) {
  return load_value(files, kOnboardingTexts, UiOnboardingState{}, normalize_onboarding_state);
}

DomainResult<void> save_ui_app_ratings_state(const KvStoreFilesSource& files,
                                             const UiAppRatings& ratings) {
  return save_value(files, kAppRatingsTexts, normalize_app_ratings(ratings));
}

DomainResult<UiAppRatings> load_ui_app_ratings_state(const KvStoreFilesSource& files) {
  return load_value(files, kAppRatingsTexts, UiAppRatings{}, normalize_app_ratings);
}

}  // namespace pelmor::settings
