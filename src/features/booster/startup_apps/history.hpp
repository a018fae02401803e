#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "features/booster/startup_apps/changes.hpp"
#include "features/booster/startup_apps/types.hpp"

// The booster history entries of startup changes: their descriptions and their JSON documents
// (members in name order).
namespace pelmor::booster {

// Worded from the translation catalogue in the locale current at the call, with the entry's name
// (and the English action word "enable" or "disable") filled in verbatim.
std::string startup_toggle_description(std::string_view name, bool enable);
std::string startup_delete_description(std::string_view name);
std::string startup_toggle_failure_description(std::string_view name, bool enable);
std::string startup_delete_failure_description(std::string_view name);

json::Value folder_change_details(StartupScope scope, const ShortcutChange& change);
// Holds the shortcut's entry id, so the history revert can find it again (entries written before
// it was recorded have none, and their revert answers that it is missing).
json::Value folder_previous_state(const StartupEntryId& id, const ShortcutChange& change);
// A delete when `enable` is nothing.
json::Value folder_new_state(std::optional<bool> enable, const ShortcutChange& change);
json::Value startup_app_snapshot(const StartupApp& app);
json::Value registry_change_details(const StartupApp& app, const StartupEntryId& id);
std::optional<json::Value> registry_new_state(std::optional<bool> enable, const StartupApp& app);

}  // namespace pelmor::booster
