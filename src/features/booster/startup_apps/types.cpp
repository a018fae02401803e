#include "features/booster/startup_apps/types.hpp"

#include "features/booster/startup_apps/utils.hpp"

namespace pelmor::booster {
namespace {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view startup_scope_name(StartupScope scope) {
  return scope == StartupScope::kUser ? "User" : "Machine";
}

std::string_view startup_scope_text(StartupScope scope) {
  return scope == StartupScope::kUser ? "user" : "machine";
}

std::string_view folder_location_name(StartupFolderLocation location) {
  return location == StartupFolderLocation::kEnabled ? "Enabled" : "Disabled";
}

StartupScope StartupEntryId::scope() const {
  if (const Registry* id = registry()) return id->scope;
  return std::get<StartupFolder>(value).scope;
}

std::string StartupEntryId::debug() const {
  if (const Registry* id = registry()) {
    return "Registry { scope: " + std::string(startup_scope_name(id->scope)) +
           ", path: " + debug_quoted(id->path) + ", value_name: " + debug_quoted(id->value_name) +
           " }";
  }
  const StartupFolder& id = std::get<StartupFolder>(value);
  return "StartupFolder { scope: " + std::string(startup_scope_name(id.scope)) +
         ", location: " + std::string(folder_location_name(id.location)) +
         ", file_name: " + debug_quoted(id.file_name) + " }";
}

StartupAppsError StartupAppsError::from_app_error(const core::AppError& error) {
  if (const auto* refusal = std::get_if<core::AppError::FeatureUnavailable>(&error.value())) {
    return StartupAppsError(
        Variant(std::in_place_index<1>,
                FeatureUnavailable{refusal->message, refusal->code, refusal->required_flags}));
  }
  return unknown(error.display());
}

const std::string& StartupAppsError::message() const {
  return std::visit([](const auto& fields) -> const std::string& { return fields.message; },
                    value_);
}

std::string StartupAppsError::display() const {
  switch (kind()) {
    case Kind::kInvalidInput:
      return "Invalid input: " + message();
    case Kind::kRegistry:
      return "Registry error: " + message();
    case Kind::kFileSystem:
      return "File system error: " + message();
    case Kind::kWindowsApi: {
      const auto& e = std::get<4>(value_);
      return "Windows error in " + e.context + ": " + e.message;
    }
    case Kind::kCache:
      return "Cache error: " + message();
    case Kind::kFeatureUnavailable:
    case Kind::kUnknown:
      break;
  }
  return message();
}

std::string StartupAppsError::debug() const {
  static constexpr std::string_view kNames[] = {"InvalidInput", "FeatureUnavailable", "Registry",
                                                "FileSystem",   "WindowsApi",         "Cache",
                                                "Unknown"};
  std::string out(kNames[value_.index()]);
  if (const auto* refusal = std::get_if<1>(&value_)) {
    out += " { message: " + debug_quoted(refusal->message) +
           ", code: " + debug_quoted(refusal->code) + ", required_flags: [";
    for (std::size_t i = 0; i < refusal->required_flags.size(); ++i) {
      if (i != 0) out += ", ";
      out += debug_quoted(refusal->required_flags[i]);
    }
    return out + "] }";
  }
  if (const auto* api = std::get_if<4>(&value_)) {
    return out + " { context: " + debug_quoted(api->context) +
           ", message: " + debug_quoted(api->message) + " }";
  }
  return out + " { message: " + debug_quoted(message()) + " }";
}

void append_dedupe_key(std::string& out, const StartupEntryId& id) {
  if (const auto* registry = id.registry()) {
    out += "registry:";
    out += startup_scope_name(registry->scope);
    out += ':';
    out += registry->value_name;
    if (registry->path.find("WOW6432Node") != std::string::npos) out += ":wow64";
    return;
  }
  const auto& folder = *id.folder();
  out += "folder:";
  out += startup_scope_name(folder.scope);
  out += ':';
  out += folder.file_name;
}

std::string startup_entry_dedupe_key(const StartupEntryId& id) {
  std::string key;
  append_dedupe_key(key, id);
  return key;
}

std::string file_stem_of(std::string_view file_name) {
  const std::size_t slash = last_path_separator(file_name);
  std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  if (name.empty() || name == "..")
    return std::string(slash == std::string_view::npos ? file_name : name);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string startup_entry_display_name(const StartupEntryId& id) {
  if (const auto* registry = id.registry()) return registry->value_name;
  return file_stem_of(id.folder()->file_name);
}

}  // namespace pelmor::booster
