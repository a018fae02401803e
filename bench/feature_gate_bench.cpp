// A gated command's check through the program's gate, signed in with a snapshot of the user in
// memory, against a plain read of the cached flag in the same iteration: the baseline takes a
// read lock, copies the snapshot, scans it for the keys and reads the signed-in user, which the
// gate must do as well. Goal: a ratio within 1.5.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "bench/side_by_side.hpp"
#include "commands/command_table.hpp"
#include "core/account/session.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/runtime/task.hpp"
#include "core/system/client_identity.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/auth/service/auth_service.hpp"
#include "features/feature_flags/feature_flags.hpp"
#include "features/feature_flags/gate.hpp"
#include "features/feature_flags/service.hpp"

namespace pelmor::feature_flags {
namespace {

struct GateWorld {
  GateWorld() {
    auto client = account::create_auth_client(
        {"http://127.0.0.1:9", core::build_client_identity(machine.machine(), "0.2.4"), nullptr});
    if (!client) throw std::runtime_error(client.error().display());
    auth::AuthServiceParts auth_parts;
    auth_parts.runtime = &runtime;
    auth_parts.client = std::make_shared<const account::AuthClient>(std::move(*client));
    auth_parts.store = auth::memory_session_store();
    auth_parts.protection = &machine.machine().data_protection();
    session = auth::AuthService::create(std::move(auth_parts));
    account::User user;
    user.id = "u1";
    user.username = "ada";
    user.email = "ada@example.com";
    user.roles = {"member"};
    user.permissions = {"scan", "clean"};
    runtime::block_on(runtime, session->sign_in_locally(user));

    snapshot = build_feature_flags_snapshot("u1", "user:u1", {{"booster", true}, {"booster_services", true}},
                                            false, std::nullopt, std::chrono::system_clock::now());
    FeatureFlagsServiceParts parts;
    parts.store = memory_flags_store();
    parts.protection = &machine.machine().data_protection();
    parts.initial = snapshot;
    service = std::make_shared<FeatureFlagsService>(std::move(parts));

    if (!install_feature_flags(table, app).empty()) throw std::runtime_error("install failed");
    runtime::block_on(runtime, account::auth_handle_of(app.state())->install(session));
    runtime::block_on(runtime, feature_flags_handle_of(app.state())->install(service));
    if (!runtime::block_on(runtime, context::require_feature_flag(app, keys))) {
      throw std::runtime_error("the gate refused");
    }
  }
  ~GateWorld() {
    service.reset();
    session.reset();
    runtime.shutdown();
  }

  // The cached flag read plainly: the read lock, a copy, the keys scanned, the user read.
  asio::awaitable<bool> baseline() {
    FeatureFlagsSnapshot copy;
    {
      auto guard = co_await lock.read();
      copy = snapshot;
    }
    const bool enabled = collect_missing_feature_flags(keys, copy).empty();
    const std::optional<account::User> user = co_await session->snapshot_auth_state();
    co_return enabled && user.has_value();
  }

  runtime::Runtime runtime;
  windows::sim::SimMachine machine;
  commands::AppHandle app;
  commands::CommandTable table{runtime};
  std::shared_ptr<auth::AuthService> session;
  std::shared_ptr<FeatureFlagsService> service;
  FeatureFlagsSnapshot snapshot;
  runtime::RwLock lock;
  const std::vector<std::string> keys{"booster", "booster_services"};
};

GateWorld& gate_world() {
  static GateWorld world;
  return world;
}

void BM_GateCheckAgainstAPlainReadOfTheCachedFlag(benchmark::State& state) {
  GateWorld& world = gate_world();
  bench::SideBySide timing(state);
  for (auto _ : state) {
    bool allowed = false;
    bool read = false;
    timing.run(
        [&] { allowed = runtime::block_on(world.runtime, context::require_feature_flag(world.app, world.keys)).has_value(); },
        [&] { read = runtime::block_on(world.runtime, world.baseline()); });
    if (!allowed || !read) state.SkipWithError("the gate or the baseline refused");
  }
  timing.report_ratio<std::micro>("baseline_us", "over_baseline");
}
BENCHMARK(BM_GateCheckAgainstAPlainReadOfTheCachedFlag)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelmor::feature_flags
