#pragma once

// Toast notifications of the program: a title, a body, the program's glyph as the logo and,
// optionally, a URI of the program's own scheme that Windows opens when the toast is clicked.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

class Machine;

// & < > " ' as entities, the ampersand first so the later entities are not escaped again.
std::string escape_xml_text(std::string_view text);

// The absolute file URL of a Windows path: "file:///C:/Program%20Files/x.png" for a drive path,
// "file://server/share/x.png" for a share; nullopt for a path that is not absolute. Blanks, quotes,
// '#', '%', '<', '>', '?', '`', braces, controls and non-ASCII bytes are percent-encoded; '&'
// stays as it is, as URLs leave it.
std::optional<std::string> file_url_of_path(std::string_view windows_path);

// The toast's XML. `glyph_url` is the logo's file URL (escaped here like every other text, so a
// program folder with "&" in its name still makes a document that loads); without one the
// logo's line holds only its indentation.
std::string toast_xml(std::string_view title, std::string_view body,
                      const std::optional<std::string>& launch,
                      const std::optional<std::string>& glyph_url);

// The sender's identity: the application identifier unless it is empty or white space, else the
// product name under the same rule, else "pelmor". The value is used untrimmed.
std::string toast_app_user_model_id(std::string_view identifier,
                                    const std::optional<std::string>& product_name);

struct ToastIdentity {
  std::string identifier;
  std::optional<std::string> product_name;
};

// The glyph "icons\toast-glyph.png" under the shell's resource folder, when it is an existing
// regular file (links followed), as a file URL.
std::optional<std::string> toast_glyph_url(Machine& machine);

// Builds the toast and hands it to the shell's notifier. Blocks until the system has it; the
// first failing step's error is returned, nothing is retried.
base::Result<void, WindowsError> show_toast_notification(Machine& machine,
                                                         const ToastIdentity& identity,
                                                         std::string_view title,
                                                         std::string_view body,
                                                         const std::optional<std::string>& launch);

}  // namespace pelmor::windows
