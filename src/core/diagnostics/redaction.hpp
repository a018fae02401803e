#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pelmor::core {

// Masks the account name in Windows user-profile paths before they reach a log: the folder
// right below "<drive>:\Users\" (either slash, any letter case) becomes "***". Every profile
// path in the text is masked, also one that ends right after the account name, since that
// name alone already says who the user is. Paths without a drive letter before Users (network
// shares) and other text are left as they are.
std::string redact_user_paths(std::string_view text);

// The same for a path's UTF-8 text.
std::string redact_path(const std::filesystem::path& path);

}  // namespace pelmor::core
