#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelmor::i18n {

// The saved choice of locale as the locale commands see it: the entry "locale" of the settings
// store. The settings implement it and register it as managed state (under this type). Every
// call is blocking (it reads or writes the store file).
class LocaleStore {
 public:
  virtual ~LocaleStore() = default;
  // The saved supported code, or "en" when nothing usable is saved (a bad entry is logged and
  // removed); fails only when the store cannot be opened.
  virtual core::DomainResult<std::string> load_persisted_locale() = 0;
  // The same, but nothing where the load gives "en" for want of a usable entry.
  virtual core::DomainResult<std::optional<std::string>> find_persisted_locale() = 0;
  // Saves `locale` ("en" in place of an unsupported code). When the file cannot be written the
  // entry takes back what the file holds, so the next load gives the stored choice.
  virtual core::DomainResult<void> save_locale_setting(std::string_view locale) = 0;
};

}  // namespace pelmor::i18n
