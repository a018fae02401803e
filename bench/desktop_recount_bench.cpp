// The desktop device recount over 10,000 sessions against a plain pass that does the recount's
// own work: trim each device id, parse each expiry and insert into a hash set. Goal: a ratio
// within 1.5.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "bench/side_by_side.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/unicode.hpp"
#include "features/auth/commands/desktop_recount.hpp"

namespace pelmor::auth {
namespace {

std::vector<account::AuthUserSession> desktop_recount_sessions() {
  std::vector<account::AuthUserSession> sessions;
  sessions.reserve(10'000);
  for (int i = 0; i < 10'000; ++i) {
    account::AuthUserSession session;
    session.id = "session-" + std::to_string(i);
    session.session_type = i % 4 == 0 ? "web" : (i % 4 == 1 ? "Desktop" : "desktop");
    if (i % 10 != 0) session.device_id = "  device-" + std::to_string(i % 2'500) + " ";
    session.expires_at = i % 7 == 0 ? "2020-01-01T00:00:00Z" : "2099-01-01T00:00:00.250+02:00";
    sessions.push_back(std::move(session));
  }
  return sessions;
}

void BM_DesktopRecountAgainstAPlainPass(benchmark::State& state) {
  const auto sessions = desktop_recount_sessions();
  const auto now = base::parse_rfc3339("2030-06-01T12:00:00Z").value();
  bench::SideBySide timing(state);
  for (auto _ : state) {
    std::int32_t counted = 0;
    std::size_t plain = 0;
    timing.run([&] { counted = count_active_desktop_devices(sessions, now); },
               [&] {
                 std::unordered_set<std::string_view> keys;
                 keys.reserve(sessions.size());
                 for (const auto& session : sessions) {
                   const auto expires = base::parse_rfc3339(session.expires_at);
                   if (!expires) continue;
                   keys.insert(session.device_id ? base::trim_white_space(*session.device_id)
                                                 : std::string_view(session.id));
                 }
                 plain = keys.size();
               });
    benchmark::DoNotOptimize(counted);
    benchmark::DoNotOptimize(plain);
  }
  timing.report_ratio<std::micro>("baseline_us", "over_baseline");
}
BENCHMARK(BM_DesktopRecountAgainstAPlainPass)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelmor::auth
