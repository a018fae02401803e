// The flags on the real machine (under Wine): the snapshot sealed with DPAPI and opened again,
// an altered byte refused, the flags request through WinHTTP against the in-process double, and a
// second start reading the protected file the first one wrote.
#include <gtest/gtest.h>

#include <fstream>

#include "context/context.hpp"
#include "core/account/session.hpp"
#include "core/base/base64.hpp"
#include "core/runtime/task.hpp"
#include "core/storage/data_files.hpp"
#include "core/windows/real_machine.hpp"
#include "features/feature_flags/feature_flags.hpp"
#include "features/feature_flags/service.hpp"
#include "features/feature_flags/storage.hpp"
#include "../flags_fixture.hpp"

namespace pelmor::feature_flags::testing {
namespace {

// A round trip proves that the sealed form opens to an equal snapshot, and a single changed bit
// proves that damaged data gives an error instead of wrong flags.
TEST(FlagsReal, DpapiSealsTheSnapshotAndRefusesAnAlteredByte) {
  windows::Machine machine = windows::make_real_machine();
  const FeatureFlagsSnapshot snapshot = build_feature_flags_snapshot(
      "u1", "user:u1", {{"cleaner", true}}, false, std::nullopt, std::chrono::system_clock::now());
  auto payload = encode_protected_flags_snapshot(machine.data_protection(), snapshot);
  ASSERT_TRUE(payload) << payload.error();
  auto opened = decode_protected_flags_snapshot(machine.data_protection(), *payload);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, snapshot);

  // The change is made on the decoded bytes and encoded again, so the text stays valid base64 and
  // the refusal has to come from the unprotect step, as the expected message says.
  std::string sealed = base::base64_decode_to_string((*payload)["ciphertext"].get<std::string>()).value();
  // XOR with a nonzero value always changes the byte, whatever it was, and leaves the length as it
  // is.
  sealed[sealed.size() - 4] = static_cast<char>(sealed[sealed.size() - 4] ^ 0x20);
  json::Value altered = *payload;
  altered["ciphertext"] = base::base64_encode(sealed);
  auto refused = decode_protected_flags_snapshot(machine.data_protection(), altered);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to unprotect feature flags payload: "))
      << refused.error();
}

// Two app handles share one data folder and run one after the other. The first fetches and writes
// the file; the second gets no session and sends no fetch, so its flags can come from that file
// alone.
TEST(FlagsReal, AStartRefreshesThroughWinHttpAndTheNextReadsTheProtectedFile) {
  auto machine = std::make_shared<windows::Machine>(windows::make_real_machine());
  auto double_service = service_double::ServiceDouble::start().value();
  double_service->set_flags_project_key(std::string(kProjectKey));
  double_service->set_flags_answer(
      "user:u1", R"({"flags":{"cleaner":{"key":"cleaner","enabled":true,"variant":"beta"}}})");
  pelmor::testing::TempFolder data;
  // The temporary stream is closed at the end of this statement, so the empty mark file is on disk
  // before the folder is handed to install_app_context.
  std::ofstream(data.path() / std::string(core::kDataFolderMarkFile), std::ios::binary) << "";
  // The origin gets an extra slash on purpose; the request target checked below must still begin
  // with a single one.
  const FeatureFlagsSettings settings{std::string(kProjectKey), double_service->origin() + "/"};
  auto session = std::make_shared<StandInSession>();
  session->sign_in(flags_user());

  runtime::Runtime runtime;
  {
    // The inner scope destroys the first app and its service before the file is read and the
    // second start begins.
    commands::AppHandle app;
    app.state().manage(machine);
    ASSERT_TRUE(context::install_app_context(app, runtime, data.path()).empty());
    runtime::block_on(runtime, account::auth_handle_of(app.state())->install(session));
    auto created = runtime::block_on(runtime, create_feature_flags_service(app, runtime, settings));
    ASSERT_TRUE(created) << created.error().display();
    auto fetched = runtime::block_on(runtime, (*created)->fetch_feature_flags(flags_user()));
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_TRUE(flag_on(*fetched, "cleaner"));
    const auto requests = double_service->requests();
    // One request in all: creating the service sends nothing, and the fetch asks once.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/flags/?v=2");
    EXPECT_EQ(json::Value::parse(requests[0].body)["distinct_id"], "user:u1");
  }
  // The file holds no flag in the clear.
  std::ifstream file(data.path() / std::string(kFeatureFlagsStorePath), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  // This check also guards the next one, because a file that could not be read gives an empty
  // text, in which "cleaner" would be absent as well.
  EXPECT_NE(text.find("ciphertext"), std::string::npos);
  EXPECT_EQ(text.find("cleaner"), std::string::npos);

  commands::AppHandle next;
  next.state().manage(machine);
  ASSERT_TRUE(context::install_app_context(next, runtime, data.path()).empty());
  auto restarted = runtime::block_on(runtime, create_feature_flags_service(next, runtime, settings));
  ASSERT_TRUE(restarted) << restarted.error().display();
  // The snapshot is read without a refresh. Being restored from the file does not make it stale;
  // that mark belongs to failed refreshes.
  const FeatureFlagsSnapshot restored = runtime::block_on(runtime, (*restarted)->current_snapshot());
  EXPECT_EQ(restored.user_id, "u1");
  EXPECT_TRUE(flag_on(restored, "cleaner"));
  EXPECT_FALSE(restored.stale);
  // The runtime is stopped while the second app and its service still exist. They are destroyed
  // afterwards, ahead of the runtime, which was declared before them.
  runtime.shutdown();
}

}  // namespace
}  // namespace pelmor::feature_flags::testing
