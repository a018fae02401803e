#pragma once

// A command table with the system-information commands over an application context and a
// simulated machine; the data folder is set up on request.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/system/inventory/system_commands.hpp"
#include "support/dispatch_call.hpp"
#include "support/managed_machine.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::system::testing {

class SystemAppTest : public ::testing::Test {
 protected:
  SystemAppTest() : runtime_(options()) {
    context_ = context::create_app_context("https://example.invalid", "https://example.invalid/api",
                                           "https://example.invalid/p.json", runtime_);
    app_.state().manage(context_);
    pelmor::testing::manage_machine(app_, sim_.machine());
    EXPECT_TRUE(install_system_information(table_, app_).empty());
  }
  ~SystemAppTest() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }

  void set_up_data_folder() {
    context::AppEnvironment environment;
    environment.resolve_data_folder = [this] {
      return base::Result<std::filesystem::path, std::string>(data_ / "pelmor");
    };
    environment.package_version = "0.1.0";
    ASSERT_TRUE(context::initialize_app_directories(*context_, environment));
  }

  commands::InvokeReply call(const std::string& command) {
    return pelmor::testing::call_command(table_, app_, command, "{}");
  }

  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::CommandTable table_{runtime_};
  commands::AppHandle app_;
  windows::sim::SimMachine sim_;
  std::shared_ptr<context::AppContext> context_;
};

}  // namespace pelmor::system::testing
