#pragma once

// The headers that most test units parse before their own cases: GoogleTest and GoogleMock, the
// standard headers the fixtures use, and the product's common headers (results and errors,
// logging, the record codec, the runtime on Asio, the machine interface and the simulated
// machine, the context and the command layer). Nothing that declares a namespace `testing`
// inside pelmor (the helpers of tests/support, the log's capture): it would hide GoogleTest's
// `testing` from test files that do not include it. The host and Windows builds compile these
// once, as the test programs' precompiled header (PELMOR_PRECOMPILED_HEADERS); no source
// includes this file, and each test file still includes what it uses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "context/context.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/checkout_paths.hpp"
