#pragma once

// The headers that nearly every feature unit parses before its own code: the result and error
// types, logging, the record codec, the runtime on Asio, the machine interface, the application
// context and the command layer. The host and Windows builds compile them once, as the feature
// libraries' precompiled header (PELMOR_PRECOMPILED_HEADERS); no source includes this file, and
// each still includes what it uses, which the bench build, made without it, checks.
#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "context/context.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/machine.hpp"
