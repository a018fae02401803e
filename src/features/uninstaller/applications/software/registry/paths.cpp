/*
 * Works out which files and folders an uninstall entry's texts name, and which of them may be
 * used. Command and icon texts are trimmed, expanded in the entry's environment and cut down to a
 * path; a folder taken from them must then pass the text rules and the file system checks before
 * it is returned. The resolve functions try their sources in a fixed order and take the first
 * usable one, with an empty string meaning that a source gave nothing. Other functions judge
 * names, protection and uninstall commands, and tidy publisher names.
 */
#include "features/uninstaller/applications/software/registry/paths.hpp"

#include <array>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/windows/path_text.hpp"
#include "features/uninstaller/applications/uninstall_string.hpp"

namespace pelmor::uninstaller {
namespace {

// Matched with exact case, anywhere in the name.
constexpr std::array<std::string_view, 6> kSoftwareSkipList{"WindowsApps\\",
                                                            "Microsoft Store",
                                                            "Microsoft Update Health",
                                                            "Windows Feature Experience Pack",
                                                            "Windows Web Experience Pack",
                                                            "Microsoft Teams"};

// These are fragments too, matched with exact case: the entry "Windows" protects a name such as
// "Tool for Windows".
constexpr std::array<std::string_view, 8> kSoftwareProtectedNames{
    "Microsoft Edge", "Microsoft Edge Update", "Microsoft EdgeWebView", "Microsoft Edge WebView2",
    "Windows",        "Windows Security",      "Windows Defender",      "Microsoft Visual C++"};

// Whole file names in lower case, with and without ".exe", since a command may name a program
// either way.
constexpr std::array<std::string_view, 14> kSoftwareScriptHosts{
    "cmd",      "cmd.exe",   "powershell",  "powershell.exe", "pwsh",
    "pwsh.exe", "wscript",   "wscript.exe", "cscript",        "cscript.exe",
    "mshta",    "mshta.exe", "rundll32",    "rundll32.exe"};

// Lower case and without the dot, as is_script_host compares the text after the last dot.
constexpr std::array<std::string_view, 7> kSoftwareScriptExtensions{"js",  "bat", "cmd", "ps1",
                                                                    "vbs", "wsf", "hta"};

constexpr std::array<std::string_view, 6> kSoftwarePublisherMarks{"(R)",  "®",   "™",
                                                                  "(TM)", "(C)", "©"};

// Only the first match is cut, so the comma form has to stand before the plain one: with " inc."
// first, "Acme, Inc." would become "Acme,". The leading space or comma keeps a name like "Zinc"
// whole. Entries must be lower case.
constexpr std::array<std::string_view, 34> kSoftwarePublisherSuffixes{
    ", inc.",  ", inc",  " inc.",  " inc",  ", incorporated", " incorporated",
    ", corp.", ", corp", " corp.", " corp", ", corporation",  " corporation",
    ", ltd.",  ", ltd",  " ltd.",  " ltd",  ", limited",      " limited",
    ", llc",   " llc",   ", co.",  " co.",  ", gmbh",         " gmbh",
    ", s.a.",  " s.a.",  ", sa",   " sa",   ", ag",           " ag",
    ", b.v.",  " b.v.",  ", bv",   " bv"};

// Tried in this order, and the first extension found anywhere in the command decides, whatever its
// position relative to the others.
constexpr std::array<std::string_view, 6> kSoftwareCommandExtensions{".exe", ".msi", ".bat",
                                                                     ".cmd", ".ico", ".dll"};

bool software_contains_any(std::string_view text, std::span<const std::string_view> fragments) {
  for (std::string_view fragment : fragments) {
    if (text.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

bool software_is_one_of(std::string_view lower, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (lower == name) return true;
  }
  return false;
}

std::string_view software_trim(std::string_view text) { return base::trim_white_space(text); }

// Removes each quote at either end, paired or not.
std::string_view software_strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// A text whose expansion fails is used as written rather than lost.
std::string software_expand_or_keep(windows::Environment& environment, std::string_view text) {
  auto expanded = windows::expand_environment_strings(environment, text);
  return expanded ? std::move(*expanded) : std::string(text);
}

// Requires `at` to lie inside the text. It also reports how far to step, at least 1 even for bytes
// that do not decode, so the caller's loop moves on.
bool software_is_command_delimiter(std::string_view text, std::size_t at, std::size_t* length) {
  const base::Utf8Step step = base::decode_utf8(text.substr(at));
  *length = step.length == 0 ? 1 : step.length;
  if (step.valid && base::is_white_space(step.code_point)) return true;
  const char c = text[at];
  return c == ',' || c == ';' || c == '<' || c == '>' || c == '?' || c == '*' || c == '|';
}

// The suffix must already be lower case; only the text's ASCII letters are folded.
bool software_ends_with_ascii(std::string_view text, std::string_view lower_suffix) {
  return text.size() >= lower_suffix.size() &&
         base::equals_ascii_lowered(text.substr(text.size() - lower_suffix.size()), lower_suffix);
}

// A candidate folder: acceptable as written, existing, and acceptable again in its full long form
// and where its links lead, so "..", 8.3 names and junctions cannot reach a refused folder.
bool software_install_dir_holds(const SoftwarePathContext& context, std::string_view path) {
  // The text rules come first, so a remote or device path is refused before the file system is
  // touched.
  if (path.empty() || is_remote_or_device_path(path) || !is_acceptable_install_dir(path)) {
    return false;
  }
  if (!context.files.metadata(path, windows::LinkMode::follow)) return false;
  // "C:\Apps\.." passes as written, but its full form "C:\" is refused as a drive root.
  auto full = context.files.full_path(path);
  if (!full || is_remote_or_device_path(*full)) return false;
  auto long_form = context.files.long_path(*full);
  if (!long_form || !is_acceptable_install_dir(*long_form)) return false;
  auto final_path = context.files.resolved_path(path);
  if (!final_path) return false;
  std::string_view final_text = *final_path;
  // The verbatim prefix is four characters long and must go before the last test: "\\?\C:\" has
  // seven characters and would pass the length rule that refuses "C:\".
  if (windows::path_prefix(final_text).kind == windows::PathPrefixKind::kVerbatimDisk) {
    final_text.remove_prefix(4);
  } else if (final_text.starts_with("\\\\")) {
    // What still starts with two backslashes is not on a plain drive letter, for example a link
    // that ends on a network share.
    return false;
  }
  return is_acceptable_install_dir(final_text);
}

}  // namespace

bool is_skipped_software_name(std::string_view name) {
  return software_contains_any(name, kSoftwareSkipList);
}

// The fallback keeps the result from being empty, which is_protected_software depends on.
std::string windows_folder(windows::KnownFolders& known_folders) {
  auto folder = known_folders.path(windows::KnownFolder::windows);
  if (folder && !folder->empty()) return std::move(*folder);
  return "C:\\Windows";
}

// The Windows folder must not be empty, because an empty prefix would match each location that is
// known. With no location, only the flags and the name decide.
bool is_protected_software(std::string_view windows_folder, std::string_view name,
                           std::string_view location, bool system_component, bool no_remove) {
  if (system_component || no_remove) return true;
  if (!location.empty() && location.size() >= windows_folder.size() &&
      base::equals_ignoring_ascii_case(location.substr(0, windows_folder.size()), windows_folder)) {
    return true;
  }
  // Names on the skip list count as protected too.
  return software_contains_any(name, kSoftwareProtectedNames) ||
         software_contains_any(name, kSoftwareSkipList);
}

// Tells whether running this path would start a shell or script instead of an ordinary program.
// "C:\Tools\PowerShell.EXE." is read as "powershell.exe" and matches by name; "C:\App\Remove.BAT"
// matches by its extension "bat".
bool is_script_host(std::string_view program_path) {
  auto name = windows::path_file_name(program_path);
  if (!name || !base::is_valid_utf8(*name)) return false;
  // Windows drops the trailing dots and spaces of a name before it opens the file, so
  // "uninstall.bat." or "cmd.exe " runs the batch file or the shell: the name is judged as
  // Windows will open it.
  std::string_view seen = *name;
  while (!seen.empty() && (seen.back() == '.' || seen.back() == ' ')) seen.remove_suffix(1);
  const std::string lowered = base::ascii_lowered(seen);
  if (software_is_one_of(lowered, kSoftwareScriptHosts)) return true;
  // The last dot counts, so "setup.exe.cmd" is judged as "cmd".
  const std::size_t dot = lowered.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return software_is_one_of(std::string_view(lowered).substr(dot + 1), kSoftwareScriptExtensions);
}

// A command holds when it runs the Windows Installer, or when its program is an existing local
// file with an absolute path that is not a script host.
bool is_valid_uninstall_string(const SoftwarePathContext& context,
                               std::string_view uninstall_string) {
  if (software_trim(uninstall_string).empty()) return false;
  auto parsed = parse_uninstall_string(context.environment, context.files, uninstall_string);
  if (!parsed) return false;
  const std::string& program = parsed->executable;
  // Has to come before the path tests, since installer commands are commonly written with a bare
  // program name, as in "MsiExec.exe /X{...}", which is not absolute.
  if (is_windows_installer_command(context.files, uninstall_string, &*parsed)) return true;
  if (!windows::path_is_absolute(program) || is_remote_or_device_path(program)) return false;
  auto metadata = context.files.metadata(program, windows::LinkMode::follow);
  // A folder can exist under the program's path as well, but it cannot be run.
  if (!metadata || metadata->is_directory()) return false;
  return !is_script_host(program);
}

// "Acme® Software,  Inc." loses the mark, then the double space, then ", Inc.", and ends as "Acme
// Software". White space is collapsed before the suffix test because the suffixes are written with
// single spaces.
std::string clean_publisher(std::string_view publisher) {
  if (publisher.empty()) return {};
  std::string text(publisher);
  for (std::string_view mark : kSoftwarePublisherMarks) {
    // Erasing moves the rest of the text to `at`, so the search goes on from the same place and
    // finds marks that stand side by side.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.erase(at, mark.size());
    }
  }
  // Runs of white space become single spaces, the ends trimmed.
  std::string collapsed;
  std::size_t at = 0;
  bool pending_space = false;
  while (at < text.size()) {
    // An ASCII byte is its own code point; only the others are decoded.
    const auto byte = static_cast<unsigned char>(text[at]);
    const base::Utf8Step step = byte < 0x80 ? base::Utf8Step{byte, 1, true}
                                            : base::decode_utf8(std::string_view(text).substr(at));
    // A byte that does not decode is copied through on its own, and the loop still advances.
    const std::size_t length = step.length == 0 ? 1 : step.length;
    if (step.valid && base::is_white_space(step.code_point)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing white space drops out.
      pending_space = !collapsed.empty();
    } else {
      if (pending_space) collapsed += ' ';
      pending_space = false;
      collapsed.append(text, at, length);
    }
    at += length;
  }
  for (std::string_view suffix : kSoftwarePublisherSuffixes) {
    if (software_ends_with_ascii(collapsed, suffix)) {
      collapsed.resize(collapsed.size() - suffix.size());
      // One suffix at most is removed: "Acme Co., Ltd." becomes "Acme Co.".
      break;
    }
  }
  // Cutting the suffix can bare a space, as in "Acme , Inc.", hence the second trim.
  return std::string(software_trim(collapsed));
}

// Looks at the first opening brace and the next closing one only; a later pair is not tried.
std::optional<std::string> extract_product_code(std::string_view text) {
  const std::size_t open = text.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find('}', open);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view candidate = text.substr(open, close - open + 1);
  // A braced GUID has 32 digits, 4 hyphens and 2 braces, 38 characters in all. Its groups of 8, 4,
  // 4, 4 and 12 put the hyphens at 9, 14, 19 and 24, counting the brace as 0.
  if (candidate.size() != 38) return std::nullopt;
  if (candidate[9] != '-' || candidate[14] != '-' || candidate[19] != '-' || candidate[24] != '-') {
    return std::nullopt;
  }
  std::string code(candidate);
  // One case for all codes lets them be compared as plain text.
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return code;
}

// For "C:\App\app.exe",0 with the path in quotes, the opening quote goes first, then the index,
// and the closing quote last, once nothing follows it. Only a zero index is removed: "app.dll,3"
// keeps its number.
std::string clean_icon_text(windows::Environment& environment, std::string_view text) {
  std::string_view trimmed = software_trim(text);
  if (trimmed.empty()) return {};
  std::string cleaned = software_expand_or_keep(environment, software_strip_quotes(trimmed));
  for (;;) {
    if (cleaned.ends_with(",0")) {
      cleaned.resize(cleaned.size() - 2);
    } else {
      break;
    }
  }
  while (cleaned.ends_with(",-0")) cleaned.resize(cleaned.size() - 3);
  // A quoted path followed by its index ("app.exe",0) loses the closing quote too, so the text
  // names the file.
  std::string result(software_strip_quotes(software_trim(cleaned)));
  // Returning nothing for a remote or device path makes resolve_icon_path move on to its next
  // source.
  if (is_remote_or_device_path(result)) return {};
  return result;
}

// Cuts a command line down to its program without asking the file system whether it exists. A
// quoted program ends at its closing quote; an unquoted one is found by a known extension, then by
// a drive path, then by a slash. An empty result means no path was recognised.
std::string extract_command_path(windows::Environment& environment, std::string_view command) {
  const std::string expanded = software_expand_or_keep(environment, software_trim(command));
  std::string_view text = software_trim(expanded);
  if (text.empty()) return {};
  if (text.front() == '"') {
    const std::size_t close = text.find('"', 1);
    // An unclosed quote or an empty pair names no program.
    if (close == std::string_view::npos || close == 1) return {};
    return std::string(text.substr(1, close - 1));
  }
  // Lowering changes ASCII letters only and keeps the length, so offsets found here are valid in
  // `text`.
  const std::string lower = base::ascii_lowered(text);
  for (std::string_view extension : kSoftwareCommandExtensions) {
    const std::size_t found = lower.find(extension);
    if (found == std::string::npos) continue;
    std::size_t at = found + extension.size();
    while (at < text.size()) {
      std::size_t length = 1;
      if (software_is_command_delimiter(text, at, &length)) break;
      at += length;
    }
    return std::string(text.substr(0, at));
  }
  // Without a known extension a space may be part of the path, so it ends the program only when an
  // option follows: C:\My App\remove -q gives C:\My App\remove.
  if (const std::size_t drive = text.find(":\\"); drive != std::string_view::npos) {
    for (std::size_t at = drive + 2; at < text.size(); ++at) {
      const char c = text[at];
      if (c == ',' || c == ';' || c == '<' || c == '>' || c == '?' || c == '*' || c == '|') {
        return std::string(text.substr(0, at));
      }
      if (c == ' ' && at + 1 < text.size() && (text[at + 1] == '-' || text[at + 1] == '/')) {
        return std::string(text.substr(0, at));
      }
    }
  }
  if (text.find_first_of("\\/") != std::string_view::npos) {
    return std::string(text.substr(0, text.find(' ')));
  }
  // A bare word has no folder to work with, so it yields nothing.
  return {};
}

// A display icon that cleans to nothing counts as absent. The uninstall command's program comes
// last, and its existence is not checked here.
std::string resolve_icon_path(windows::Environment& environment, std::string_view display_icon,
                              std::string_view uninstall_string, std::string_view installer_icon) {
  if (std::string icon = clean_icon_text(environment, display_icon); !icon.empty()) return icon;
  if (std::string icon = clean_icon_text(environment, installer_icon); !icon.empty()) return icon;
  return clean_icon_text(environment, extract_command_path(environment, uninstall_string));
}

// Judges the text alone, so a caller that needs certainty about the real folder must test the
// resolved forms too, as software_install_dir_holds does.
bool is_acceptable_install_dir(std::string_view path) {
  // Compared without ASCII case and without a lowered copy: every marker starts with a
  // backslash, so only the path's backslashes can start one.
  static constexpr std::array<std::string_view, 5> kMarkers{
      "\\windows\\", "\\system32", "\\syswow64", "\\winsxs", "\\appdata\\local\\temp"};
  for (std::size_t at = path.find('\\'); at != std::string_view::npos;
       at = path.find('\\', at + 1)) {
    const std::string_view rest = path.substr(at);
    for (std::string_view marker : kMarkers) {
      if (rest.size() >= marker.size() &&
          base::equals_ascii_lowered(rest.substr(0, marker.size()), marker)) {
        return false;
      }
    }
  }
  // The marker for this folder needs a closing backslash, so the Windows folder itself, written
  // without one, is caught here.
  if (software_ends_with_ascii(path, "\\windows")) return false;
  if (path.size() > 4 && software_ends_with_ascii(path, "\\temp")) return false;
  if (base::equals_ascii_lowered(path, "c:") || base::equals_ascii_lowered(path, "c:\\")) {
    return false;
  }
  // Refuses the root of any drive: "D:\" has three characters, and the shortest folder below it,
  // "D:\A", has four.
  return path.size() > 3;
}

// Returns the expanded text as the entry spells it; the long and resolved forms serve only the
// checks. It is trimmed again because a variable's value may bring white space with it.
std::string location_from_text(const SoftwarePathContext& context, std::string_view text) {
  std::string_view stripped = software_strip_quotes(software_trim(text));
  const std::string expanded = software_expand_or_keep(context.environment, stripped);
  std::string candidate(software_trim(expanded));
  if (!software_install_dir_holds(context, candidate)) return {};
  return candidate;
}

std::string location_from_command(const SoftwarePathContext& context, std::string_view command) {
  const std::string expanded = software_expand_or_keep(context.environment, software_trim(command));
  if (expanded.empty()) return {};
  const std::string lower = base::ascii_lowered(expanded);
  // These commands start a system program, whose folder says nothing about where the application
  // is installed.
  if (lower.starts_with("msiexec") || lower.starts_with("rundll32") || lower.starts_with("cmd ") ||
      lower.starts_with("cmd.exe") || lower.find("msiexec.exe") != std::string::npos ||
      lower.find("rundll32.exe") != std::string::npos) {
    return {};
  }
  const std::string program = extract_command_path(context.environment, expanded);
  auto parent = windows::path_parent(program);
  // A program without a folder part gives no location.
  if (!parent || parent->empty()) return {};
  std::string folder(*parent);
  if (!software_install_dir_holds(context, folder)) return {};
  return folder;
}

// The sources run from the most direct to the least: the stated folder, the folder of the
// uninstaller, that of the icon file, then the installer's answer. A source whose folder is
// refused is passed over like a missing one.
std::string resolve_install_location(const SoftwarePathContext& context,
                                     std::string_view install_location,
                                     std::string_view uninstall_string,
                                     std::string_view display_icon,
                                     std::string_view installer_location) {
  if (std::string found = location_from_text(context, install_location); !found.empty()) {
    return found;
  }
  if (std::string found = location_from_command(context, uninstall_string); !found.empty()) {
    return found;
  }
  if (!software_trim(display_icon).empty()) {
    // An icon text can be read as a command because a comma ends the path: C:\App\app.exe,0 leads
    // to C:\App.
    if (std::string found = location_from_command(context, display_icon); !found.empty()) {
      return found;
    }
  }
  // An empty installer folder gives an empty result, which lets a caller ask first without one.
  return location_from_text(context, installer_location);
}

bool software_path_exists(const SoftwarePathContext& context, std::string_view path) {
  // Remote and device paths count as missing without being probed, so a check cannot stall on a
  // network share.
  if (path.empty() || is_remote_or_device_path(path)) return false;
  return context.files.metadata(path, windows::LinkMode::follow).has_value();
}

}  // namespace pelmor::uninstaller
