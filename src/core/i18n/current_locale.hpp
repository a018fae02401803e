#pragma once

#include <string>
#include <string_view>

// The current locale: the code whose texts the back end's requests get. It is always one of the
// 14 supported codes, "en" until something sets it, and it is kept in two places that every
// change writes together under one write lock:
// - the locale holder, read by every translation request without a lock or an allocation;
// - SELECTED_LOCALE, the system's own copy behind a reader-writer lock, read by the locale
//   commands, so a reader never sees a code that the holder does not hold yet.
// Log outputs must not call selected_locale: "Locale updated" is logged under the write lock.
namespace pelmor::i18n {

// Makes `locale` current when it is supported, else "en", and logs "Locale updated" (DEBUG)
// with the field `locale`, even when the code was already current. Never fails.
void set_current_locale(std::string_view locale);

// A snapshot of the locale holder: a view of one of the static codes, which a later change never
// alters. Takes no lock and never waits.
std::string_view current_locale();

// Puts `locale` into the locale holder ("en" for an unsupported code). Only set_current_locale
// calls it.
void store_current_locale(std::string_view locale);

// A copy of SELECTED_LOCALE, read under the shared lock: it waits for a change under way.
std::string selected_locale();

// Start-up: makes "en" current and logs that it did. Builds no catalogue.
void init_i18n();

}  // namespace pelmor::i18n
