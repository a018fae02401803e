#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/log/secrets.hpp"

namespace pelmor::core {

// Masks the account name in Windows user-profile paths before they reach a log: the folder
// right below "<drive>:\Users\" (either slash, any letter case) becomes "***". Every profile
// path in the text is masked, also one that ends right after the account name, since that
// name alone already says who the user is. Paths without a drive letter before Users (network
// shares) and other text are left as they are.
std::string redact_user_paths(std::string_view text);

// The same for a path's UTF-8 text.
std::string redact_path(const std::filesystem::path& path);

// Masks bearer tokens and the values of password, code, token, refresh_token, session_token,
// temporary_token, mfa_temporary_token and state (as JSON members or query pairs) with
// "[Filtered]". The log outputs apply it to every message and text field themselves (it lives
// with them, below this layer); code that sends text elsewhere (crash reports) calls it here.
using log::redact_secrets;

}  // namespace pelmor::core
