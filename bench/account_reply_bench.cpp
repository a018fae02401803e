// Reading a reply of the account service: a `data`-wrapped User through the client's reply
// parser, against the strict reader on the bare record's text, side by side. The wrapper should
// cost little beyond the record itself (goal: a ratio within 1.3).
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "bench/side_by_side.hpp"
#include "core/account/client.hpp"

namespace {

using pelmor::account::User;

const std::string kUser =
    R"({"id":"6f1c0b7e-4c1a-4d8e-9b0a-2c3d4e5f6a7b","username":"ada_lovelace",)"
    R"("email":"ada@example.com","avatar_url":"https://cdn.example.com/a/ada.png",)"
    R"("avatar_presigned_url":null,"created_at":"2024-01-01T00:00:00Z",)"
    R"("updated_at":"2024-06-01T12:30:00Z","deleted_at":null,"last_active_at":"2024-06-02T08:00:00Z",)"
    R"("email_verified":true,"metadata":{"locale":"en-GB","theme":"dark"},)"
    R"("permissions":["cleaner","booster","booster_services","uninstaller","optimizations"],)"
    R"("preferences":{"notifications":true},"roles":["beta","user"],"status":"active",)"
    R"("beta_access":true,"beta_participant":true,"invitations_remaining":3,"tier":"pro",)"
    R"("tier_expires_at":"2025-01-01T00:00:00Z","tier_changed_at":"2024-01-01T00:00:00Z",)"
    R"("entitlements":["priority_support"],"badges":["early_adopter","bug_hunter"]})";

void BM_DataWrappedUserAgainstTheBareRecord(benchmark::State& state) {
  const std::string wrapped = R"({"success":true,"data":)" + kUser + "}";
  const auto via_reply = pelmor::account::parse_api_response<User>(wrapped);
  const auto bare = pelmor::json::from_text<User>(kUser);
  if (!via_reply || !bare || !(*via_reply == *bare)) throw std::runtime_error("the reads differ");

  pelmor::bench::SideBySide timing(state);
  for (auto _ : state) {
    timing.run([&] { benchmark::DoNotOptimize(pelmor::account::parse_api_response<User>(wrapped)); },
               [&] { benchmark::DoNotOptimize(pelmor::json::from_text<User>(kUser)); });
  }
  timing.report_ratio<std::micro>("bare_us", "over_bare");
}
BENCHMARK(BM_DataWrappedUserAgainstTheBareRecord)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
