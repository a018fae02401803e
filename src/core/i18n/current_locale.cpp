#include "core/i18n/current_locale.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/base/shared_mutex.hpp"
#include "core/i18n/locales.hpp"
#include "core/log/log.hpp"

namespace pelmor::i18n {
namespace {

constexpr std::string_view kTarget = "pelmor::core::i18n";

// The locale holder: an index into the static codes, so a snapshot is a view that never
// dangles and a change is one atomic store. Constant-initialised: it holds "en" from the start.
std::atomic<std::uint8_t> g_locale_holder{kDefaultLocaleIndex};

struct SelectedLocale {
  base::SharedMutex mutex;
  std::string code{kDefaultLocale};
};

// Created holding "en" by its first user; later users get the same one.
SelectedLocale& selected_locale_state() {
  static SelectedLocale selected;
  return selected;
}

}  // namespace

void store_current_locale(std::string_view locale) {
  const auto index = supported_locale_index(locale).value_or(kDefaultLocaleIndex);
  g_locale_holder.store(static_cast<std::uint8_t>(index), std::memory_order_release);
}

std::string_view current_locale() {
  return kSupportedLocales[g_locale_holder.load(std::memory_order_acquire)];
}

void set_current_locale(std::string_view locale) {
  const std::string_view chosen = supported_or_default(locale);
  SelectedLocale& selected = selected_locale_state();
  // Held to the end: the two stores and the event of one change never interleave with another's.
  const std::unique_lock lock(selected.mutex);
  selected.code.assign(chosen);
  store_current_locale(chosen);
  PELMOR_LOG_DEBUG(kTarget, "Locale updated", log::field("locale", chosen));
}

std::string selected_locale() {
  SelectedLocale& selected = selected_locale_state();
  const std::shared_lock lock(selected.mutex);
  return selected.code;
}

void init_i18n() {
  set_current_locale(kDefaultLocale);
  PELMOR_LOG_INFO(kTarget, "Initialized i18n system with default locale: {}", kDefaultLocale);
}

}  // namespace pelmor::i18n
