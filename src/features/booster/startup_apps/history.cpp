#include "features/booster/startup_apps/history.hpp"

#include "core/i18n/lookup.hpp"

namespace pelmor::booster {

std::string startup_toggle_description(std::string_view name, bool enable) {
  return i18n::translate_message(
      enable ? "booster.history.startup_enabled" : "booster.history.startup_disabled", {"name"},
      {name});
}

std::string startup_delete_description(std::string_view name) {
  return i18n::translate_message("booster.history.startup_deleted", {"name"}, {name});
}

std::string startup_toggle_failure_description(std::string_view name, bool enable) {
  return i18n::translate_message("booster.history.startup_failed_toggle", {"action", "name"},
                                 {enable ? "enable" : "disable", name});
}

std::string startup_delete_failure_description(std::string_view name) {
  return i18n::translate_message("booster.history.startup_failed_delete", {"name"}, {name});
}

json::Value folder_change_details(StartupScope scope, const ShortcutChange& change) {
  json::Value document = json::Value::object();
  document["location"] = std::string("startup_folder");
  document["path"] = change.new_path.value_or(change.path);
  document["scope"] = std::string(startup_scope_text(scope));
  return document;
}

json::Value folder_previous_state(const StartupEntryId& id, const ShortcutChange& change) {
  json::Value document = json::Value::object();
  document["enabled"] = change.previous_enabled;
  document["entry_id"] = json::to_value(id).value_or(json::Value());
  document["executable_path"] = change.path;
  document["name"] = change.name;
  return document;
}

json::Value folder_new_state(std::optional<bool> enable, const ShortcutChange& change) {
  json::Value document = json::Value::object();
  if (!enable) {
    document["deleted"] = true;
    document["name"] = change.name;
    return document;
  }
  document["enabled"] = *enable;
  document["executable_path"] = change.new_path.value_or(change.path);
  document["name"] = change.name;
  return document;
}

json::Value startup_app_snapshot(const StartupApp& app) {
  json::Value document = json::Value::object();
  document["command"] = app.command;
  document["enabled"] = app.enabled;
  document["entry_id"] = json::to_value(app.id).value_or(json::Value());
  document["executable_path"] = app.executable_path;
  document["name"] = app.name;
  document["registry_location"] = app.registry_location;
  document["registry_name"] = app.registry_name;
  return document;
}

json::Value registry_change_details(const StartupApp& app, const StartupEntryId& id) {
  json::Value document = json::Value::object();
  document["registry_location"] = app.registry_location;
  document["registry_name"] = app.registry_name;
  if (const auto* registry = id.registry()) {
    document["registry_path"] = registry->path;
  } else {
    document["registry_path"] = json::Value();
  }
  document["scope"] = std::string(startup_scope_text(id.scope()));
  return document;
}

std::optional<json::Value> registry_new_state(std::optional<bool> enable, const StartupApp& app) {
  if (!enable) return std::nullopt;
  json::Value document = json::Value::object();
  document["enabled"] = *enable;
  document["executable_path"] = app.executable_path;
  document["name"] = app.name;
  document["registry_location"] = app.registry_location;
  document["registry_name"] = app.registry_name;
  return document;
}

}  // namespace pelmor::booster
