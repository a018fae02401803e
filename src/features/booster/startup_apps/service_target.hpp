#pragma once

// What the files of the startup-apps service share: the reads (the list, the summary, their
// caches and the durable snapshot), the changes (toggle, delete, restore, with their history) and
// the commands are three files, as one file holding all of them was one of the heaviest of the
// build (each a set of coroutines and the cache and codec code of the types they answer), and an
// edit of any of them compiled them all again.
#include <string_view>

namespace pelmor::booster {

// The log target of the whole service.
inline constexpr std::string_view kStartupAppsTarget = "pelmor::features::booster::startup_apps";

}  // namespace pelmor::booster
