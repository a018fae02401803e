// The updater's records, its state, and the small readers and writers of versions, dates,
// descriptions and policies.
#include <gtest/gtest.h>

#include "core/base/semantic_version.hpp"
#include "core/json/json.hpp"
#include "features/updater/package/application_updater.hpp"
#include "features/updater/service.hpp"
#include "features/updater/state.hpp"

namespace pelmor::updater {
namespace {

// Pins the JSON text, the state transitions and the parsing results of the updater's records and
// helpers, without a server or a disk. FixedRelease stands in for a found update: its version is
// given, and its download succeeds without doing anything, so UpdaterState can hold a handle whose
// lifetime the test observes. Records pass through text_of and are compared as exact strings,
// which makes key order and null values part of the contract. Versions, dates, descriptions and
// policies are checked mostly through tables of accepted and refused input.
class FixedRelease final : public PendingUpdate {
 public:
  explicit FixedRelease(std::string version) : version_(std::move(version)) {}
  std::string version() const override { return version_; }
  std::optional<std::string> body() const override { return "notes"; }
  std::optional<std::string> date() const override { return std::nullopt; }
  base::Result<void, core::AppError> download_update_package() const override { return {}; }

 private:
  std::string version_;
};

// Takes whole records as well as bare enums; an enum comes out as a JSON string with its quotes,
// which is why the expected texts below carry escaped quotes.
template <class T>
std::string text_of(const T& value) {
  return json::to_text(value).value();
}

// The wire forms, every key present and in order.
TEST(UpdaterRecords, WireForms) {
  // A new state already knows the running version from its constructor, but has no check result
  // and an emergency state of "unknown".
  UpdaterState state("0.2.4");
  EXPECT_EQ(text_of(state.get_status()),
            R"({"update_available":false,"update_info":null,"download_status":"idle"})");
  EXPECT_EQ(text_of(state.get_emergency_status()),
            R"({"state":"unknown","currentVersion":"0.2.4","minimumVersion":null,)"
            R"("recommendedVersion":null,"rollbackVersion":null,"message":null})");
  // Absent values are written as null and their keys are kept, so a reader can rely on finding
  // them.
  const UpdateInfo none{false, std::nullopt, "0.2.4", std::nullopt, std::nullopt};
  EXPECT_EQ(text_of(none),
            R"({"available":false,"version":null,"current_version":"0.2.4","body":null,"date":null})");
  UpdaterSnapshot snapshot{state.get_status(), state.get_emergency_status()};
  // The first 15 characters are the brace, two quotes and the 12 letters of updateStatus; this
  // pins only the first key, since both nested records were compared above.
  EXPECT_EQ(text_of(snapshot).substr(0, 15), R"({"updateStatus")");

  // A download of unknown length still carries the contentLength key, with null in it.
  EXPECT_EQ(text_of(DownloadEvent{DownloadEvent::Started{std::nullopt}}),
            R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_EQ(text_of(DownloadEvent{DownloadEvent::Started{42}}),
            R"({"event":"Started","data":{"contentLength":42}})");
  EXPECT_EQ(text_of(DownloadEvent{DownloadEvent::Progress{7}}),
            R"({"event":"Progress","data":{"chunkLength":7}})");
  // Unlike the other two events, this one has no "data" key.
  EXPECT_EQ(text_of(DownloadEvent{DownloadEvent::Finished{}}), R"({"event":"Finished"})");

  // These spellings are what readers of the JSON match on, so renaming an enumerator must leave
  // its text alone.
  const struct {
    EmergencyUpdateState state;
    const char* text;
  } states[] = {{EmergencyUpdateState::kUnknown, "\"unknown\""},
                {EmergencyUpdateState::kNotRequired, "\"notRequired\""},
                {EmergencyUpdateState::kRequired, "\"required\""},
                {EmergencyUpdateState::kInstalling, "\"installing\""},
                {EmergencyUpdateState::kRollbackRequired, "\"rollbackRequired\""},
                {EmergencyUpdateState::kRollbackInstalling, "\"rollbackInstalling\""},
                {EmergencyUpdateState::kFailed, "\"failed\""}};
  for (const auto& s : states) EXPECT_EQ(text_of(s.state), s.text);
  EXPECT_EQ(text_of(DownloadStatus::kDownloading), "\"downloading\"");
  EXPECT_EQ(text_of(DownloadStatus::kReady), "\"ready\"");
}

TEST(UpdaterStateTest, StoresReplacesAndReleasesHandles) {
  UpdaterState state("1.0.0");
  auto first = std::make_shared<const FixedRelease>("1.1.0");
  // Observes the handle without keeping it alive.
  std::weak_ptr<const FixedRelease> first_weak = first;
  // Moving gives away the test's only strong reference; from here on the handle lives only as long
  // as the state holds it.
  state.store_check_result({true, "1.1.0", "1.0.0", "notes", std::nullopt}, std::move(first));
  EXPECT_FALSE(first_weak.expired());
  state.store_check_result({true, "1.2.0", "1.0.0", "notes", std::nullopt},
                           std::make_shared<const FixedRelease>("1.2.0"));
  EXPECT_TRUE(first_weak.expired());  // the second found update released the first
  EXPECT_TRUE(state.get_status().update_available);
  EXPECT_EQ(state.get_status().update_info->version, "1.2.0");

  // Drops the handle together with the record: nothing is left to take, and update_info is empty
  // because no info was passed.
  state.store_no_update(std::nullopt);
  EXPECT_FALSE(state.take_pending_update());
  EXPECT_EQ(state.get_status(), (UpdateStatus{false, std::nullopt, DownloadStatus::kIdle}));

  // One installation at a time; a check meanwhile leaves installing in place.
  ASSERT_TRUE(state.begin_installation());
  const auto second = state.begin_installation();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(),
            "Operation failed: An update installation is already in progress");
  // A check that finds nothing may replace the record, but it must not reset the installing
  // status, or a second installation could begin beside the first.
  state.store_no_update(std::nullopt);
  EXPECT_EQ(state.get_status().download_status, DownloadStatus::kInstalling);
  // Clearing what the check found leaves the running installation the only one.
  state.clear_pending();
  EXPECT_EQ(state.get_status().download_status, DownloadStatus::kInstalling);
  EXPECT_FALSE(state.begin_installation());
  // Only this ends the installation; neither store_no_update nor clear_pending did so above.
  state.finish_installation();
  EXPECT_EQ(state.get_status(), (UpdateStatus{false, std::nullopt, DownloadStatus::kIdle}));
  // With no installation running, clearing leaves the status idle.
  state.clear_pending();
  EXPECT_EQ(state.get_status().download_status, DownloadStatus::kIdle);

  EmergencyUpdatePolicy policy;
  policy.minimum_version = "0.9.0";
  policy.rollback_version = "0.8.0";
  // The versions are taken from the policy; recommended_version was never set in it and so appears
  // as null.
  state.set_emergency_status(EmergencyUpdateState::kNotRequired, "1.0.0", &policy, "hello");
  EXPECT_EQ(text_of(state.get_emergency_status()),
            R"({"state":"notRequired","currentVersion":"1.0.0","minimumVersion":"0.9.0",)"
            R"("recommendedVersion":null,"rollbackVersion":"0.8.0","message":"hello"})");
}

TEST(UpdaterVersions, TripletAndPrecedence) {
  using Triplet = std::array<std::uint64_t, 3>;
  // Missing parts count as zero, a fourth part is ignored, and pre-release and build suffixes are
  // cut off, as are surrounding spaces. A leading "v", an empty part or a letter refuses the whole
  // text. The last row is 2^64, one above the largest 64-bit value, and must be refused, not
  // wrapped to 0.
  const struct {
    const char* text;
    std::optional<Triplet> parsed;
  } triplets[] = {
      {"1", Triplet{1, 0, 0}},
      {"1.2.3.9", Triplet{1, 2, 3}},
      {"0.2.4-beta.1", Triplet{0, 2, 4}},
      {" 0.10.0+build ", Triplet{0, 10, 0}},
      {"v1.2.3", std::nullopt},
      {"1..2", std::nullopt},
      {"", std::nullopt},
      {"1.2.x", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : triplets) EXPECT_EQ(parse_version_triplet(c.text), c.parsed) << c.text;

  // Numeric identifiers compare as numbers, so beta.2 is below beta.11 although "2" sorts after
  // "1" as text; they also rank below identifiers with letters. A pre-release comes before its
  // release, and a longer identifier list after its own prefix.
  const struct {
    const char* lower;
    const char* higher;
  } ordered[] = {{"1.0.0-alpha", "1.0.0"},         {"1.0.0-alpha", "1.0.0-alpha.1"},
                 {"1.0.0-alpha.1", "1.0.0-beta"},  {"1.0.0-beta.2", "1.0.0-beta.11"},
                 {"1.0.0-1", "1.0.0-alpha"},       {"0.9.9", "0.10.0"},
                 {"1.0.0-rc.1", "1.0.0"}};
  for (const auto& c : ordered) {
    const auto a = base::parse_semantic_version(c.lower).value();
    const auto b = base::parse_semantic_version(c.higher).value();
    EXPECT_TRUE(base::compare_precedence(a, b) < 0) << c.lower << " < " << c.higher;
    // Asking in both directions catches a comparison that gets only one side right.
    EXPECT_TRUE(base::compare_precedence(b, a) > 0) << c.higher << " > " << c.lower;
  }
  // Build metadata has no weight: 1.2.3+1 and 1.2.3 are equal here, although their texts differ.
  EXPECT_TRUE(base::compare_precedence(base::parse_semantic_version("1.2.3+1").value(),
                                       base::parse_semantic_version("1.2.3").value()) == 0);
}

TEST(UpdaterDates, WrittenAsDateTimeAndOffset) {
  // The hour loses its leading zero (03 becomes 3) while minutes and seconds keep theirs. The
  // fraction loses trailing zeros but keeps at least one digit: .250 becomes .25, and no fraction
  // becomes .0. The offset gains seconds, and the time is not converted to UTC, as the +02:30 row
  // shows.
  const struct {
    const char* rfc3339;
    const char* written;
  } cases[] = {
      {"2024-01-02T03:04:05Z", "2024-01-02 3:04:05.0 +00:00:00"},
      {"2024-01-02T13:04:05.250Z", "2024-01-02 13:04:05.25 +00:00:00"},
      {"2024-11-30T00:00:09.000000001+02:30", "2024-11-30 0:00:09.000000001 +02:30:00"},
      {"2024-11-30T23:59:59-05:00", "2024-11-30 23:59:59.0 -05:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_update_date(c.rfc3339).value(), c.written);
  // Text that is no date yields an error, not an empty string.
  EXPECT_FALSE(format_update_date("yesterday"));
}

TEST(UpdaterDescription, TopLevelOrPlatformAndRefusals) {
  // Without a "platforms" object, the address and signature are read from the top level.
  auto top = read_update_description(
      R"({"version":"1.2.0","notes":"n","pub_date":"2024-01-02T03:04:05Z",)"
      R"("url":"https://u.test/p.exe","signature":"c2ln"})");
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->url, "https://u.test/p.exe");
  EXPECT_EQ(top->date, "2024-01-02 3:04:05.0 +00:00:00");

  // The linux-x64 entry comes first, so a reader that merely took the first platform would return
  // the wrong address. Notes that are missing stay empty and cause no error.
  auto platform = read_update_description(
      R"({"version":"1.2.0","platforms":{"linux-x64":{"url":"https://u.test/l","signature":"a"},)"
      R"("windows-x64":{"url":"http://127.0.0.1:9/p.msi","signature":"b"}}})");
  ASSERT_TRUE(platform) << platform.error();
  EXPECT_EQ(platform->url, "http://127.0.0.1:9/p.msi");
  EXPECT_EQ(platform->signature, "b");
  EXPECT_EQ(platform->notes, std::nullopt);

  // A missing address, a missing signature and a bad date have messages of their own; the last row
  // lacks the version and gets the general one.
  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {R"({"version":"1.2.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"https://u.test/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"https://u.test/p","signature":"s","pub_date":"soon"})",
       "invalid pub_date"},
      {R"({"notes":"x"})", "invalid update description"},
  };
  for (const auto& c : refused) {
    auto read = read_update_description(c.text);
    ASSERT_FALSE(read) << c.text;
    // Matched as a fragment, so further detail around the message does not break the test.
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
}

TEST(UpdaterDescription, PackageAddressesAreHttpsOrLoopback) {
  EXPECT_TRUE(checked_endpoint_url("https://u.test/p.exe"));
  EXPECT_TRUE(checked_endpoint_url("http://127.0.0.1:9/p.exe"));
  EXPECT_TRUE(checked_endpoint_url("http://localhost:9/p.exe"));
  // Plain http is refused off the local machine, and so are other schemes and an address without a
  // scheme.
  for (const char* bad : {"http://u.test/p.exe", "ftp://u.test/p", "p.exe", "file:///C:/p.exe"}) {
    auto refused = checked_endpoint_url(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with("Invalid endpoint URL: ")) << refused.error();
  }
}

TEST(UpdaterPolicy, ReadsDefaultsAndRefusesRepeatsAndMissingKeys) {
  // The unknown key "extra" is ignored, so a policy may carry keys this reader does not know; an
  // optional number that is left out stays unset.
  auto policy = read_emergency_policy(R"({"minimumVersion":"0.2.0","forceInstall":true,"extra":1})");
  ASSERT_TRUE(policy);
  EXPECT_TRUE(policy->force_install);
  EXPECT_EQ(policy->rollback_after_failures, std::nullopt);

  // A repeated key is refused even though both values are valid, because either choice would
  // silently drop one of two contradicting orders. A missing forceInstall, a version given as a
  // number and a negative failure count are refused as well.
  const char* refused[] = {
      R"({"minimumVersion":"0.2.0"})",
      R"({"minimumVersion":"0.2.0","forceInstall":true,"forceInstall":false})",
      R"({"minimumVersion":2,"forceInstall":true})",
      R"({"minimumVersion":"0.2.0","forceInstall":true,"rollbackAfterFailures":-1})",
      R"(not json)",
  };
  for (const char* text : refused) {
    auto read = read_emergency_policy(text);
    ASSERT_FALSE(read) << text;
    EXPECT_TRUE(read.error().display().starts_with(
        "Operation failed: Emergency policy parse failed: "))
        << read.error().display();
  }
}

TEST(UpdaterPolicy, RollbackEndpointsAreAbsoluteAndSafe) {
  // The placeholder is replaced wherever it stands in the path, and the order of the templates is
  // kept in the result.
  auto built = build_rollback_endpoints(
      {"https://u.test/{{rollback_version}}/exe.json", "http://127.0.0.1:8/{{rollback_version}}"},
      "0.2.3");
  ASSERT_TRUE(built);
  EXPECT_EQ(*built, (std::vector<std::string>{"https://u.test/0.2.3/exe.json",
                                              "http://127.0.0.1:8/0.2.3"}));
  // Filling in the version does not excuse a bad address: the relative one and the plain http one
  // fail with the same prefix as any other endpoint.
  for (const char* bad : {"releases/{{rollback_version}}.json", "http://u.test/{{rollback_version}}"}) {
    auto refused = build_rollback_endpoints({bad}, "0.2.3");
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().display().starts_with("Operation failed: Invalid endpoint URL: "))
        << refused.error().display();
  }
}

TEST(UpdaterErrors, BareMessage) {
  EXPECT_EQ(app_error_message(core::AppError::cancelled()), "Operation cancelled");
  // The bare text comes back, without the "Operation failed: " that display() puts before the
  // updater's errors in these tests.
  EXPECT_EQ(app_error_message(core::AppError::operation("boom")), "boom");
}

}  // namespace
}  // namespace pelmor::updater
