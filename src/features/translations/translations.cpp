#include "features/translations/translations.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "context/optimizer_cache.hpp"
#include "core/i18n/current_locale.hpp"
#include "core/i18n/locale_store.hpp"
#include "core/i18n/locales.hpp"
#include "core/log/log.hpp"

namespace pelmor::translations {
namespace {

constexpr std::string_view kTarget = "pelmor::core::i18n";

using core::DomainResult;

// The store of the saved choice; a run without the settings behaves as a store that cannot be
// opened.
class SavedLocale {
 public:
  explicit SavedLocale(const commands::AppHandle& app)
      : store_(app.state().get<i18n::LocaleStore>()) {}

  DomainResult<std::string> load() const {
    if (!store_) return missing();
    return store_->load_persisted_locale();
  }
  DomainResult<std::optional<std::string>> find() const {
    if (!store_) return missing();
    return store_->find_persisted_locale();
  }
  DomainResult<void> save(std::string_view locale) const {
    if (!store_) return missing();
    return store_->save_locale_setting(locale);
  }

 private:
  static base::Unexpected<core::DomainError> missing() {
    return base::Unexpected(core::DomainError::app(core::AppError::operation(
        "Failed to access settings store: the settings store is not registered")));
  }

  std::shared_ptr<i18n::LocaleStore> store_;
};

// The locale in force, taken afresh from the saved choice; the code in force, unchanged, when
// the store cannot be read.
std::string get_locale(const commands::AppHandle& app) {
  auto loaded = SavedLocale(app).load();
  if (!loaded) {
    PELMOR_LOG_WARN(kTarget, "Failed to read locale from settings store",
                    log::field("error", loaded.error().display()));
    return i18n::selected_locale();
  }
  i18n::set_current_locale(*loaded);
  return std::move(*loaded);
}

// Saves the choice ("en" for an unsupported code), makes it current and drops the optimizer's
// cached list, whose texts are worded in the locale. The front end is not told of a failed save:
// the store takes the unsaved value back, so the next get_locale_cmd restores the stored one.
void set_locale(const commands::AppHandle& app, std::string_view locale) {
  const std::string_view chosen = i18n::supported_or_default(locale);
  if (auto saved = SavedLocale(app).save(chosen); !saved) {
    PELMOR_LOG_WARN(kTarget, "Failed to persist locale to settings store",
                    log::field("error", saved.error().display()), log::field("locale", chosen));
  }
  i18n::set_current_locale(chosen);
  context::invalidate_optimizer_cache(app);
}

std::optional<std::string> get_persisted_locale(const commands::AppHandle& app) {
  auto found = SavedLocale(app).find();
  if (!found) {
    PELMOR_LOG_WARN(kTarget, "Failed to read persisted locale from settings store",
                    log::field("error", found.error().display()));
    return std::nullopt;
  }
  return std::move(*found);
}

}  // namespace

commands::InstallFailures install_translations(commands::CommandTable& table,
                                               commands::AppHandle&) {
  commands::Registrar commands(table);
  commands.add("get_locale_cmd", {"app"}, [](commands::AppHandle app) { return get_locale(app); });
  commands.add("set_locale_cmd", {"app", "locale"},
               [](commands::AppHandle app, std::string locale) { set_locale(app, locale); });
  commands.add("get_persisted_locale_cmd", {"app"},
               [](commands::AppHandle app) { return get_persisted_locale(app); });
  return std::move(commands).failures();
}

void restore_persisted_locale(const commands::AppHandle& app) {
  auto loaded = SavedLocale(app).load();
  if (!loaded) {
    PELMOR_LOG_WARN(kTarget, "Failed to restore locale from settings store",
                    log::field("error", loaded.error().display()));
    i18n::set_current_locale(i18n::kDefaultLocale);
    return;
  }
  i18n::set_current_locale(*loaded);
  PELMOR_LOG_INFO(kTarget, "Restored locale from settings store", log::field("locale", *loaded));
}

}  // namespace pelmor::translations
