// pelmorctl session: many calls in one process, one JSON line each way, so a clean can follow
// the scan it acts on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_line.hpp"
#include "core/json/json.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/booster/dns_optimizer/catalog.hpp"
#include "features/cleaner/scanner/scan_findings.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "tools/pelmorctl/cli.hpp"
#include "tools/pelmorctl/setup.hpp"

namespace pelmor::tools::pelmorctl {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Feeds a whole session as newline-separated text through string streams and checks the replies by
// their position, so adding or removing a request shifts the indexes below it. Most tests go
// through the tool's own entry point with command-line words. The test of a successful clean calls
// the session loop directly, because it has to put a rule list into the app state and look at the
// simulated disk afterwards. State carries over between the lines of one run, which is what the
// order of scans and cleans tests.
const std::string kPelmorctlSessionDefaultImage = pelmor::checkout::default_image_path();

// The rule of every line below: the user's Temp folder, its .LOG files.
constexpr std::string_view kEntry =
    R"({"name":"Session Logs","category":"Windows","high_level_category":"System",)"
    R"("detection":{},"reg_keys":[],"exclude_keys":[],"file_keys":[{"base_path":)"
    R"("C:\\Users\\Player\\AppData\\Local\\Temp","file_patterns":["*.LOG"],"recurse":false,)"
    R"("remove_self":false}]})";

// The newline that ends the last line adds no empty entry: "a\nb\n" gives two lines. An empty line
// in between is kept, so a stray blank reply would show up in the line count.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct SessionRun {
  int code;
  std::vector<std::string> lines;
  std::string err;
};

// Runs the tool's entry point inside the test process, with strings in place of the standard
// streams. The input has to hold every request beforehand, and its end is what ends the session.
SessionRun run_session_cli(std::vector<std::string> args, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int code = run(args, in, out, err, open_simulated_machine);
  // The error text is where the tool names a data folder it made for itself, so the removal works
  // from that text and has to wait until the run has returned.
  pelmor::commands::remove_fresh_data_folder(err.str());
  return {code, lines_of(out.str()), err.str()};
}

// Has no newline of its own: the caller ends the line, and without that two requests would run
// together into one.
std::string scan_line() {
  return std::string(R"({"command":"scan_cleanup_entry","arguments":{"entry":)") +
         std::string(kEntry) + "}}";
}

// A clean of the one .LOG file the scan finds, selected.
std::string clean_line() {
  // Written by hand and not taken from a scan's reply, so a test can send it before any scan has
  // run. The path and the size of 81920 have to match the file in the default image, and the
  // totals cover that single item.
  return R"({"command":"clean_scan_results","arguments":{"scanResults":[{"entry_name":)"
         R"("Session Logs","category":"Windows","high_level_category":"System",)"
         R"("subcategory_name":null,"item_name":"Logs","warning_message":null,"items":[{"path":)"
         R"("C:\\Users\\Player\\AppData\\Local\\Temp\\MSI4f2a1.LOG","size":81920,)"
         R"("is_directory":false,"name":"MSI4f2a1.LOG","icon":"","selected":true,)"
         R"("is_warning":false,"warning_message":null}],"registry_keys":[],"total_size":81920,)"
         R"("total_selected_size":81920,"total_selected_count":1}]}})";
}

// Ten lines go in and eight replies come out: the empty line and the one of three spaces are
// passed over without an answer, while each malformed line gets one of its own.
TEST(Session, AnswersEachLineWithOneLine) {
  const SessionRun run =
      run_session_cli({"--machine", kPelmorctlSessionDefaultImage, "session"},
                      R"({"command":"generate_cleanup_summary","arguments":{"results":[]}})"
                      "\n\n   \nnot json\n[1]\n{\"arguments\":{}}\n"
                      R"({"command":"no_such_command"})"
                      "\n"
                      R"({"command":"generate_cleanup_summary","arguments":[]})"
                      "\n"
                      R"({"command":"scan_cleanup_entry","arguments":{"entry":{"name":"x"}}})"
                      "\n"
                      R"({"command":"clean_scan_results","arguments":{"scanResults":[]}})"
                      "\n");
  // Refused and failed lines neither end the session nor change its exit code. They show only in
  // the "status" of their own reply.
  EXPECT_EQ(run.code, kExitReply) << run.err;
  // Stops the test here on a wrong count, since the checks below index up to lines[7].
  ASSERT_EQ(run.lines.size(), 8u) << run.err;
  EXPECT_EQ(run.lines[0],
            R"({"status":"ok","reply":{"file_count":0,"folder_count":0,"total_size":0,)"
            R"("failed_count":0,"category_stats":{},"high_level_stats":{}}})");
  // Only the start is compared, because the parser's own description of the error follows it.
  EXPECT_THAT(run.lines[1], StartsWith(R"({"status":"refused","message":"the line is not JSON)"));
  EXPECT_EQ(run.lines[2], R"({"status":"refused","message":"a line must be a JSON object"})");
  EXPECT_EQ(run.lines[3],
            R"({"status":"refused","message":"a line needs \"command\": the command's name"})");
  EXPECT_EQ(run.lines[4],
            R"({"status":"refused","message":"Command no_such_command not found"})");
  EXPECT_EQ(run.lines[5],
            R"({"status":"refused","message":"the arguments must be a JSON object"})");
  // The entry has a name and nothing else, so reading the arguments fails at the next required
  // field and no scan takes place.
  EXPECT_THAT(run.lines[6], HasSubstr("missing field `category`"));
  // Signed out: the gate refuses.
  EXPECT_EQ(run.lines[7], R"({"status":"error","reply":{"domain":"Cleaner","error":{"type":)"
                          R"("Operation","message":{"message":"Not authenticated"}}}})");
}

TEST(Session, CleansNothingThatNoScanOfABuiltInRuleReported) {
  // No rule list is offered to this run, so its scans record nothing: the scan answers and the
  // clean refuses the item (failed, not listed), which the next scan still finds.
  const SessionRun run =
      run_session_cli({"--machine", kPelmorctlSessionDefaultImage, "--feature-flags",
                       "cleaner,cleaner_junk_cleanup", "session"},
                      scan_line() + "\n" + clean_line() + "\n" + scan_line() + "\n");
  // The clean in the middle fails its item and still takes exactly one line, so the second scan is
  // lines[2].
  ASSERT_EQ(run.lines.size(), 3u) << run.err;
  EXPECT_THAT(run.lines[0], HasSubstr("MSI4f2a1.LOG"));
  EXPECT_THAT(run.lines[1], HasSubstr(R"("cleaned_items":[],"failed_items":[])"));
  EXPECT_THAT(run.lines[1], HasSubstr(R"("failed_count":1)"));
  // Comparing the whole line shows that the file is still there with the same size, and that the
  // refused clean changed nothing else the scan reports.
  EXPECT_EQ(run.lines[2], run.lines[0]);
}

// Stands in for the prepared rule list with the session's one rule.
class SessionRule final : public cleaner::BuiltInRules {
 public:
  std::optional<cleaner::CleanupEntry> find(std::string_view name) const override {
    // The same text that scan_line() sends, so the offered rule and the scanned entry can't drift
    // apart. If it failed to parse, find() would return nothing, as for an unknown name, and the
    // test would see a refused clean and no parse error.
    auto entry = json::from_text<cleaner::CleanupEntry>(kEntry);
    if (!entry || entry->name != name) return std::nullopt;
    return *entry;
  }
};

TEST(Session, ACleanFollowsTheScanOfABuiltInRule) {
  // The test keeps the simulated machine itself. `setup` holds only a pointer into it, so `sim`
  // has to outlive the session, and its files can be checked at the end.
  auto sim = windows::sim::SimMachine::from_image_file(kPelmorctlSessionDefaultImage);
  ASSERT_TRUE(sim) << sim.error();
  CommandLineSetup setup;
  setup.machine = &sim->machine();
  setup.feature_flags = std::vector<std::string>{"cleaner", "cleaner_junk_cleanup"};
  // Clean, scan, clean, clean: the same request is sent three times, and only its place relative
  // to the scan decides the outcome.
  std::istringstream in(clean_line() + "\n" + scan_line() + "\n" + clean_line() + "\n" +
                        clean_line() + "\n");
  std::ostringstream out;
  std::ostringstream err;
  const int code = commands::run_command_session(
      in, out, err, [&](commands::CommandTable& table, commands::AppHandle& app) {
        // Registered under the interface type BuiltInRules, not SessionRule, and before the
        // commands are installed, so the list is already in the app state when the installation
        // runs.
        app.state().manage<cleaner::BuiltInRules>(std::make_shared<SessionRule>());
        return install_command_line_run(table, app, setup);
      });
  EXPECT_EQ(code, kExitReply);
  const std::vector<std::string> lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 4u) << err.str();
  // Before the scan: refused. After it: removed, and gone from the record.
  EXPECT_THAT(lines[0], HasSubstr(R"("cleaned_items":[],"failed_items":[])"));
  // The same request that failed as lines[0] now succeeds, since the scan between them reported
  // the file.
  EXPECT_THAT(lines[2], HasSubstr(R"({"status":"ok","reply":{"cleaned_items":[{"path":)"));
  EXPECT_THAT(lines[2], HasSubstr(R"("file_count":1,"folder_count":0,"total_size":81920,)"
                                  R"("failed_count":0)"));
  // A scan's report is good for one clean: the repeated request fails again with no new scan
  // before it.
  EXPECT_THAT(lines[3], HasSubstr(R"("cleaned_items":[],"failed_items":[])"));
  EXPECT_THAT(lines[3], HasSubstr(R"("failed_count":1)"));
  // Looks at the simulated disk itself, so a reply that only claims the removal would not pass.
  EXPECT_FALSE(sim->files().exists("C:\\Users\\Player\\AppData\\Local\\Temp\\MSI4f2a1.LOG"));
}

}  // namespace
}  // namespace pelmor::tools::pelmorctl

namespace pelmor::tools::pelmorctl {
namespace {

// The DNS road on the default machine with no data folder named: every catalogue server
// measured against the image's resolvers in seconds (one refuses every question), then an apply
// that the current DNS follows and a reset that gives the old resolvers back.
TEST(Session, TheDefaultMachineMeasuresTheCatalogueAndFollowsApplyAndReset) {
  // Builds the inside of a JSON array: the first id gets an opening quote, later ones a comma
  // before it, so a and b give "a","b". The ids are not escaped.
  std::string ids;
  for (const booster::dns::DnsServer& server : booster::dns::builtin_dns_servers()) {
    ids += (ids.empty() ? "\"" : ",\"") + server.id + "\"";
  }
  const std::string current = R"({"command":"get_current_dns","arguments":{}})";
  // Six requests, answered in order: current DNS, latency, apply, current DNS, reset, current DNS.
  // The three current answers at 0, 3 and 5 show the state before, between and after the changes.
  const std::string input =
      current + "\n" + R"({"command":"test_dns_latency","arguments":{"serverIds":[)" + ids +
      R"(],"testEncrypted":false}})" + "\n" +
      R"({"command":"apply_dns_settings","arguments":{"serverId":"cloudflare-standard",)"
      R"("useEncrypted":false,"isWindows11":false}})" + "\n" + current + "\n" +
      R"({"command":"reset_dns_settings","arguments":{}})" + "\n" + current + "\n";
  // A steady clock, so a change of the system time during the run can't bend the result. The limit
  // is checked only after the run has returned: it catches a slow run but does not stop a hanging
  // one.
  const auto start = std::chrono::steady_clock::now();
  const SessionRun run = run_session_cli({"--machine", kPelmorctlSessionDefaultImage,
                                          "--feature-flags", "booster,booster_dns_optimizer",
                                          "session"},
                                         input);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  ASSERT_EQ(run.lines.size(), 6u) << run.err;
  EXPECT_EQ(run.lines[0], R"({"status":"ok","reply":["127.0.0.1"]})");

  const json::Value latency = json::Value::parse(run.lines[1]);
  // Has to hold before "reply" is read, as an error reply carries an object of another shape
  // there.
  ASSERT_EQ(latency["status"].get<std::string>(), "ok") << run.lines[1];
  const json::Value& results = latency["reply"];
  // Every server but the refusing one, the slow one slowest.
  EXPECT_EQ(results.size(), booster::dns::builtin_dns_servers().size() - 1) << run.lines[1];
  // Together with the count this pins down which server is missing: it is left out of the reply,
  // not listed with a zero or a null.
  EXPECT_FALSE(results.contains("opendns-sandbox"));
  for (const auto& [id, value] : results.items()) {
    EXPECT_GT(value.get<double>(), 0.0) << id;
    // The slowest server is not compared with itself. For the others the comparison is strict, so
    // a tie fails.
    if (id != "hurricane-electric-dns") {
      EXPECT_LT(value.get<double>(), results["hurricane-electric-dns"].get<double>()) << id;
    }
  }

  EXPECT_THAT(run.lines[2], StartsWith(R"({"status":"ok","reply":{)")) << run.lines[2];
  EXPECT_EQ(run.lines[3], R"({"status":"ok","reply":["1.1.1.1","1.0.0.1"]})");
  EXPECT_EQ(run.lines[4], R"({"status":"ok","reply":true})");
  // The same answer as before the apply, so the reset restores the earlier resolver and does not
  // merely clear the list.
  EXPECT_EQ(run.lines[5], R"({"status":"ok","reply":["127.0.0.1"]})");
  // The run made a data folder of its own and said where.
  EXPECT_THAT(run.err, HasSubstr("pelmorctl: data folder "));
}

}  // namespace
}  // namespace pelmor::tools::pelmorctl
