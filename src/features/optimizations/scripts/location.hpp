#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "features/optimizations/scripts/script_context.hpp"

namespace pelmor::optimizations::scripts {

// The Settings page visibility policy as Windows reads it: "hide:" or "showonly:" (the prefix in
// any ASCII case) and page names between semicolons. A value with neither prefix is no policy.
struct SettingsPageVisibility {
  std::string prefix;  // as written, "" for no policy
  std::vector<std::string> pages;
  bool hides() const;  // a hide list (false for a showonly list or none)
  friend bool operator==(const SettingsPageVisibility&, const SettingsPageVisibility&) = default;
};

SettingsPageVisibility parse_settings_page_visibility(std::string_view text);
// The value's text, "" when the list is empty.
std::string format_settings_page_visibility(const SettingsPageVisibility& visibility);

// "SettingsPageVisibility" under HKLM
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\Explorer", read with KEY_READ: a missing key
// or value is no policy; another failure is its display text.
base::Result<SettingsPageVisibility, std::string> read_settings_page_visibility(
    ScriptContext& context);

// Hides the page (adds it to a hide list, takes it out of a showonly list) or shows it (the
// reverse); the prefix and the other pages stay, and an empty list deletes the value. When the
// policy already says so nothing is written and the Settings app is left running; otherwise it
// is ended, so that it reads the new policy when it opens again.
ApplyResult set_settings_page_hidden(ScriptContext& context, std::string_view page, bool hidden);

}  // namespace pelmor::optimizations::scripts
