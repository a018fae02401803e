#pragma once

#include <memory>

#include "core/windows/environment.hpp"
#include "core/windows/known_folders.hpp"
#include "core/windows/registry.hpp"

namespace pelmor::windows::win32 {

std::unique_ptr<Registry> make_registry();
std::unique_ptr<Environment> make_environment();
std::unique_ptr<KnownFolders> make_known_folders();

}  // namespace pelmor::windows::win32
