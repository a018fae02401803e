/*
 * Gives each test a fixture that loads a simulated machine from the image file and builds the
 * script context over it, so scripts under test and the fixture's helpers act on the same
 * registry. Reads by value name pass through value(), where a failed read becomes nullopt, and
 * writes pass through put(), where a failed write is a fatal test failure. Reloading swaps both
 * machine and context, so references taken from them earlier must not be used afterwards. Warnings
 * are collected separately by a recorder attached to the log.
 */
#pragma once
// The simulated machine the script tests run on: the default image (a stock Windows 10 22H2 with
// no tweak in effect), a script context over it whose service waits run on a manual clock, and
// small readers and writers of its registry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/log/dispatch.hpp"
#include "core/log/event.hpp"
#include "core/log/output.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/optimizations/scripts/script_context.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::optimizations::scripts::testing {

using windows::RegistryRoot;

inline constexpr RegistryRoot HKLM = RegistryRoot::local_machine;
inline constexpr RegistryRoot HKCU = RegistryRoot::current_user;
// The signed-in player's SID on the scripts' test machines.
inline constexpr std::string_view kPlayerSid = "S-1-5-21-3623811015-3361044348-30300820-1001";

// The warnings logged while it is alive, as their message and "key=value" fields.
class WarningLog {
 public:
  struct Line {
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string field(std::string_view key) const {
      for (const auto& [k, v] : fields) {
        if (k == key) return v;
      }
      // A visible placeholder makes a comparison fail with readable text when the key is absent;
      // with duplicate keys, the first one wins.
      return "<missing>";
    }
  };

  static std::unique_ptr<WarningLog> attach_new() {
    auto log = std::make_unique<WarningLog>();
    log->attachment_ = log::attach(log->recorder_, log::Level::warn);
    return log;
  }
  std::vector<Line> lines() const { return recorder_->lines(); }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Line& line : lines()) out.push_back(line.message);
    return out;
  }

 private:
  class Recorder final : public log::Output {
   public:
    void write(const log::Event& event) override {
      // Keeps exact warn-level events, so an error is dropped here even if the attachment delivers
      // it.
      if (event.level != log::Level::warn) return;
      // Message and fields are copied into owned strings before the lock is taken, which keeps the
      // locked section down to the append.
      Line line{std::string(event.message), {}};
      for (const log::Field& field : event.fields) {
        line.fields.emplace_back(std::string(field.key), field.value.text());
      }
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    std::vector<Line> lines() const {
      std::lock_guard lock(mutex_);
      return lines_;
    }

   private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
  };

  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  // Declared after recorder_, so it is destroyed first, while the recorder still exists.
  log::Attachment attachment_;
};

class ScriptMachineTest : public ::testing::Test {
 protected:
  ScriptMachineTest() { reload(); }

  // A fresh default machine; the context follows it.
  void reload() {
    // The old context goes before the machine it was built over is replaced. clock_ is not reset,
    // so time carries on across reloads.
    context_.reset();
    auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    // A failed load returns from here with context_ null, so a test that reloads midway must check
    // for fatal failure before using context().
    ASSERT_TRUE(sim) << sim.error();
    sim_ = std::make_unique<windows::sim::SimMachine>(std::move(*sim));
    // Waiting costs no real time: a step of 500 ms just moves clock_ forward by 500 ms.
    context_ = std::make_unique<ScriptContext>(ScriptContext{
        sim_->machine(), core::system_tool_resolver(sim_->machine().known_folders()),
        windows::ServiceWaitClock{
            &clock_, [this](std::chrono::milliseconds step) { clock_.advance(step); }}});
  }

  windows::sim::SimMachine& sim() { return *sim_; }
  ScriptContext& context() { return *context_; }
  windows::Registry& registry() { return sim_->machine().registry(); }

  std::optional<windows::RegistryValue> value(RegistryRoot root, std::string_view path,
                                              std::string_view name) {
    auto read = windows::read_registry_value(registry(), root, path, name);
    if (!read) return std::nullopt;
    return *read;
  }
  // Yields nullopt for a failed read and for a value of another type, while a stored 0 comes back
  // as 0, so "unset" and "off" stay distinct.
  std::optional<std::uint32_t> dword(RegistryRoot root, std::string_view path,
                                     std::string_view name) {
    auto read = value(root, path, name);
    if (!read) return std::nullopt;
    const auto* number = std::get_if<windows::RegDword>(&*read);
    if (number == nullptr) return std::nullopt;
    return number->value;
  }
  std::optional<std::string> text(RegistryRoot root, std::string_view path, std::string_view name) {
    auto read = value(root, path, name);
    if (!read) return std::nullopt;
    return windows::registry_string(*read);
  }
  bool key_exists(RegistryRoot root, std::string_view path) {
    // False means the open failed for whatever reason, not necessarily that the key is absent.
    return registry().open_key(root, path).has_value();
  }
  void put(RegistryRoot root, std::string_view path, std::string_view name,
           const windows::RegistryValue& data) {
    ASSERT_TRUE(windows::write_registry_value(registry(), root, path, name, data));
  }
  void put_dword(RegistryRoot root, std::string_view path, std::string_view name,
                 std::uint32_t data) {
    put(root, path, name, windows::RegDword{data});
  }
  void remove_value(RegistryRoot root, std::string_view path, std::string_view name) {
    // A key that won't open and a failed delete are both ignored, so clearing something already
    // absent does not fail the test.
    auto key = registry().open_key(root, path, windows::RegistryAccess::write);
    if (key) (void)key->delete_value(name);
  }
  void fail(std::string call, std::string subject, std::uint32_t code,
            std::optional<std::size_t> times = 1) {
    // Faults belong to the current machine, so add them after reload(), not before.
    sim_->add_fault({std::move(call), std::move(subject), code, times});
  }
  std::vector<windows::sim::SimChildProcesses::Start> starts() {
    return sim_->child_processes().starts();
  }

  // Order matters: members are destroyed in reverse, so context_ goes before the machine and clock
  // it refers to.
  base::ManualClock clock_;
  std::unique_ptr<windows::sim::SimMachine> sim_;
  std::unique_ptr<ScriptContext> context_;
};

}  // namespace pelmor::optimizations::scripts::testing
