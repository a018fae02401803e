// The image section "shell": the windows the machine has and the shell calls that always fail.
#include <algorithm>

#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_shell.hpp"

namespace pelmor::windows::sim {
namespace {

using Json = ImageJson;

ImageLoaded shell_image_fail(std::string text) { return base::Unexpected(std::move(text)); }

// A missing member leaves `out` alone, so the value the caller put there is the default. A member
// that is present must be a boolean; null is refused too.
ImageLoaded read_bool(const Json& object, std::string_view name, bool& out,
                      const std::string& where) {
  auto it = object.find(name);
  if (it == object.end()) return {};
  if (!it->is_boolean())
    return shell_image_fail(where + ": member `" + std::string(name) + "` must be true or false");
  out = it->get<bool>();
  return {};
}

ImageLoaded load_window(const std::string& label, const Json& body, SimShell& shell) {
  const std::string where = "\"shell\" window `" + label + "`";
  if (auto checked = only_members(body, {"visible", "state", "focused"}, where); !checked) {
    return checked;
  }
  // With the state below, these are the defaults: an empty object describes a hidden, unfocused,
  // restored window.
  bool visible = false, focused = false;
  if (auto read = read_bool(body, "visible", visible, where); !read) return read;
  if (auto read = read_bool(body, "focused", focused, where); !read) return read;
  std::string state = "restored";
  if (auto it = body.find("state"); it != body.end()) {
    if (!it->is_string()) return shell_image_fail(where + ": member `state` must be a string");
    state = it->get<std::string>();
  }
  // The state is checked before the shell is touched, so a window with an unknown state is neither
  // made nor changed.
  if (state != "restored" && state != "maximized" && state != "minimized") {
    return shell_image_fail(where + ": `state` must be \"restored\", \"maximized\" or \"minimized\"");
  }
  // Every window an image names is made as the configuration makes the main window.
  ShellWindowSpec spec = SimShell::default_main_window();
  spec.label = label;
  // A label the shell already has is not made again; only its state is set.
  if (!shell.has_window(label)) {
    if (auto made = shell.create_window(spec); !made)
      return shell_image_fail(where + ": " + made.error().display());
  }
  // The one word becomes two flags, of which at most one is true: "minimized" gives false and
  // true, "restored" gives false and false.
  if (auto set =
          shell.set_state(label, visible, state == "maximized", state == "minimized", focused);
      !set) {
    return shell_image_fail(where + ": " + set.error().display());
  }
  return {};
}

ImageLoaded load_shell(const Json& content, SimShell& shell) {
  const std::string where = "\"shell\"";
  if (auto checked = only_members(content, {"windows", "failures"}, where); !checked)
    return checked;
  if (auto windows = content.find("windows"); windows != content.end()) {
    if (!windows->is_object()) return shell_image_fail(where + ": `windows` must be an object");
    // The image's list replaces the windows the shell had instead of adding to them. Without a
    // `windows` member this is skipped and they stay.
    shell.clear_windows();
    for (const auto& [label, body] : windows->items()) {
      if (auto loaded = load_window(label, body, shell); !loaded) return loaded;
    }
  }
  if (auto failures = content.find("failures"); failures != content.end()) {
    if (!failures->is_object()) return shell_image_fail(where + ": `failures` must be an object");
    for (const auto& [call, code] : failures->items()) {
      // The JSON parser stores a whole number without a sign as unsigned, so 5 passes while -5 and
      // 5.0 are refused.
      if (!code.is_number_unsigned()) {
        return shell_image_fail(where + ": failure `" + call + "` must be a non-negative code");
      }
      if (!call.starts_with("shell.")) return shell_image_fail(where + ": `" + call + "` is not a shell call");
      // The shell can still refuse a name that has the right prefix, and its own text then becomes
      // the reason.
      if (auto added = shell.fail_always(call, code.get<std::uint32_t>()); !added) {
        return shell_image_fail(where + ": " + added.error());
      }
    }
  }
  return {};
}

// The windows, when they are not the one hidden, restored main window every machine starts with.
void dump_shell(const SimShell& shell, Json& image) {
  const auto states = shell.window_states();
  // The size is tested first because states[0] exists only when there is a window. A machine with
  // no windows is not as made, so it dumps an empty `windows` object, which makes the next load
  // clear the starting window.
  const bool as_made = states.size() == 1 && states[0].first == "main" &&
                       !states[0].second.visible && !states[0].second.maximized &&
                       !states[0].second.minimized && !states[0].second.focused;
  if (as_made) return;
  Json windows = Json::object();
  for (const auto& [label, state] : states) {
    // Maximized is asked first, so a window with both flags set is written as "maximized".
    windows[label] = Json{{"visible", state.visible},
                          {"state", state.maximized   ? "maximized"
                                    : state.minimized ? "minimized"
                                                      : "restored"},
                          {"focused", state.focused}};
  }
  image["shell"] = Json{{"windows", std::move(windows)}};
}

}  // namespace

std::span<const ImageSection<SimShell>> image_sections(std::type_identity<SimShell>) {
  // The span returned below refers to this table, hence the static storage.
  static constexpr ImageSection<SimShell> kSections[] = {{"shell", load_shell, dump_shell}};
  return kSections;
}

}  // namespace pelmor::windows::sim
