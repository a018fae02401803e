/*
 * Pins the static command catalogue: its order, its names, how each command is run, what it
 * returns and which arguments it takes. Two helpers reduce the rows to a count or a sorted name
 * set, and the tests compare these with literal numbers and lists. The totals depend on one
 * another, since each split has to add up to the same 224 rows. Adding, removing or reclassifying
 * a command therefore means changing several expectations together. The last tests cover the
 * derived wire keys and the lookup by name.
 */
#include "commands/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace pelmor::commands {
namespace {

// Takes any callable that accepts a row. The rows are held in a local so that begin and end come
// from the same range.
std::size_t count_rows(auto&& predicate) {
  const auto rows = catalogue_rows();
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), predicate));
}

// Returning a set makes the comparison independent of catalogue order. It would also merge
// duplicate names, which is why uniqueness has a test of its own.
std::set<std::string> names_where(auto&& predicate) {
  std::set<std::string> names;
  for (const auto& row : catalogue_rows()) {
    if (predicate(row)) names.emplace(row.name);
  }
  return names;
}

TEST(Catalogue, HoldsEveryCommandOnceInRegistrationOrder) {
  const auto rows = catalogue_rows();
  // Fatal, because the fixed indexes below, up to 169, are valid only when the size is right.
  ASSERT_EQ(rows.size(), kCommandCount);
  // These positions are samples along the table; inserting a row shifts the ones after it,
  // including the 31 that the lookup test expects for login.
  EXPECT_EQ(rows.front().name, "get_build_info");
  EXPECT_EQ(rows[13].name, "format_task_result_code");
  EXPECT_EQ(rows[31].name, "login");
  EXPECT_EQ(rows[169].name, "is_atlas_os_installed");
  EXPECT_EQ(rows.back().name, "clear_pending_update");
  std::set<std::string_view> unique;
  for (const auto& row : rows) {
    // `second` is false when the name was already in the set, so the failure message names the
    // duplicate.
    EXPECT_TRUE(unique.insert(row.name).second) << row.name;
    // The bounds are the shortest and longest permitted name. `login` sits on the lower one, and
    // the lookup test probes 37 characters, one past the upper.
    EXPECT_GE(row.name.size(), 5u) << row.name;
    EXPECT_LE(row.name.size(), 36u) << row.name;
  }
}

TEST(Catalogue, DeclaresTwentyThreeCommandsSynchronous) {
  const std::set<std::string> expected = {"get_build_info",
                                          "restart_explorer",
                                          "restart_pc",
                                          "minimize_window",
                                          "maximize_window",
                                          "unmaximize_window",
                                          "toggle_maximize_window",
                                          "is_window_maximized",
                                          "close_window",
                                          "write_text_to_clipboard",
                                          "open_url",
                                          "open_path",
                                          "format_task_result_code",
                                          "validate_input",
                                          "get_locale_cmd",
                                          "get_persisted_locale_cmd",
                                          "set_locale_cmd",
                                          "get_cleanup_entries",
                                          "generate_cleanup_summary",
                                          "is_atlas_os_installed",
                                          "start_metrics_stream",
                                          "stop_metrics_stream",
                                          "get_current_version"};
  // These 23 names are exactly the kSyncHandler and kInlineAtOnce rows of the next test together,
  // 10 and 13. A command moved between synchronous and spawned has to change in both tests.
  EXPECT_EQ(names_where([](const auto& r) { return r.mode == DeclaredMode::kSync; }), expected);
}

TEST(Catalogue, SplitsCommandsByHowTheDispatcherRunsThem) {
  // Builds a predicate for one handling; `h` is captured by value because the inner lambda
  // outlives this call.
  const auto with = [](Handling h) { return [h](const auto& r) { return r.handling == h; }; };
  // The four groups cover the catalogue: 198 + 10 + 13 + 3 = 224. The calling thread runs 10 + 13
  // = 23 and tasks run 198 + 3 = 201.
  EXPECT_EQ(count_rows(with(Handling::kSpawnedWrapper)), 198u);
  EXPECT_EQ(
      names_where(with(Handling::kSyncHandler)),
      (std::set<std::string>{"close_window", "is_window_maximized", "toggle_maximize_window",
                             "start_metrics_stream", "stop_metrics_stream", "get_cleanup_entries",
                             "generate_cleanup_summary", "is_atlas_os_installed",
                             "get_persisted_locale_cmd", "get_current_version"}));
  EXPECT_EQ(
      names_where(with(Handling::kInlineAtOnce)),
      (std::set<std::string>{"minimize_window", "maximize_window", "unmaximize_window", "open_url",
                             "open_path", "write_text_to_clipboard", "get_build_info",
                             "format_task_result_code", "restart_pc", "restart_explorer",
                             "validate_input", "get_locale_cmd", "set_locale_cmd"}));
  EXPECT_EQ(names_where(with(Handling::kInlineSpawned)),
            (std::set<std::string>{"pick_files", "fetch_operation_journal",
                                   "add_operation_journal_entry"}));
  // 23 commands run on the calling thread, 201 as tasks.
  EXPECT_EQ(count_rows([](const auto& r) { return runs_at_once(r.handling); }), 23u);
}

TEST(Catalogue, ResultKindsAndErrorTypes) {
  const auto kind = [](ResultKind k) { return [k](const auto& r) { return result_kind(r) == k; }; };
  // 215 fallible rows, 7 with a plain value and 2 with none again make 224.
  EXPECT_EQ(count_rows(kind(ResultKind::kFallible)), 215u);
  EXPECT_EQ(names_where(kind(ResultKind::kValue)),
            (std::set<std::string>{"format_task_result_code", "validate_input", "get_locale_cmd",
                                   "get_persisted_locale_cmd", "generate_cleanup_summary",
                                   "is_atlas_os_installed", "get_current_version"}));
  EXPECT_EQ(names_where(kind(ResultKind::kNoValue)),
            (std::set<std::string>{"set_locale_cmd", "invalidate_dns_cache"}));

  std::map<std::string, int> errors;
  for (const auto& row : catalogue_rows()) {
    // Rows that cannot fail have an empty error name and are left out, so the counts below sum to
    // the 215 fallible rows: 150 + 17 + 15 + 13 + 11 + 5 + 4.
    if (!row.error.empty()) ++errors[std::string(row.error)];
  }
  const std::map<std::string, int> expected = {
      {"DomainError", 150}, {"string", 17},          {"UninstallerError", 15}, {"AppError", 13},
      {"SystemError", 11},  {"StartupAppsError", 5}, {"AuthError", 4}};
  EXPECT_EQ(errors, expected);
}

TEST(Catalogue, ArgumentCounts) {
  EXPECT_EQ(count_rows([](const auto& r) { return r.arguments.empty(); }), 125u);
  std::size_t most = 0;
  std::set<std::string> holders;
  for (const auto& row : catalogue_rows()) {
    const auto n = row_arguments(row).size();
    // The comma expression puts both steps under the `if`: a longer argument list drops the
    // earlier holders and raises the maximum. The next line then adds the current row, so ties are
    // collected as well.
    if (n > most) holders.clear(), most = n;
    if (n == most) holders.emplace(row.name);
  }
  EXPECT_EQ(most, 7u);
  EXPECT_EQ(holders, (std::set<std::string>{"submit_app_review", "submit_startup_app_rating"}));
}

TEST(Catalogue, WireKeysAreLowerCamelCaseOfTheDeclaredNames) {
  // Underscores are dropped and the character after them is capitalised, except at the start of
  // the key. A run counts as one separator, so `a__b` gives `aB`, and a leading or trailing run
  // leaves nothing behind. Digits have no upper case, so `two_2fa` becomes `two2fa`.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"result_code_str", "resultCodeStr"},
      {"_skip_logging", "skipLogging"},
      {"is_windows_11", "isWindows11"},
      {"page_size", "pageSize"},
      {"url", "url"},
      {"", ""},
      {"a__b", "aB"},
      {"__leading", "leading"},
      {"trailing_", "trailing"},
      {"two_2fa", "two2fa"},
  };
  for (const auto& [declared, wire] : cases) {
    EXPECT_EQ(camel_case_key(declared), wire) << declared;
  }
}

TEST(Catalogue, ListsOnlyTheArgumentsTheFrontEndSends) {
  // find_row is dereferenced unchecked, so only names present in the catalogue may be passed.
  const auto keys = [](std::string_view name) {
    std::vector<std::string> out;
    for (const auto& a : row_arguments(*find_row(name))) out.push_back(a.wire_key);
    return out;
  };
  EXPECT_EQ(keys("open_url"), std::vector<std::string>{"url"});
  EXPECT_EQ(keys("open_path"), std::vector<std::string>{"path"});
  EXPECT_EQ(keys("get_startup_apps_summary"), std::vector<std::string>{"skipLogging"});
  EXPECT_EQ(keys("get_startup_apps"), std::vector<std::string>{"skipLogging"});
  // Only values read from the JSON appear. The application handle and the managed state that a
  // handler for this command also takes are supplied by the dispatcher and have no wire key.
  EXPECT_EQ(keys("apply_dns_settings"),
            (std::vector<std::string>{"serverId", "useEncrypted", "isWindows11"}));
  EXPECT_EQ(keys("start_metrics_stream"), (std::vector<std::string>{"metricTypes", "channel"}));
  EXPECT_TRUE(keys("fetch_optimizations").empty());

  const auto summary = row_arguments(*find_row("get_startup_apps_summary"));
  // The declared name keeps its leading underscore; only the wire key loses it.
  EXPECT_EQ(summary[0].declared_name, "_skip_logging");
  EXPECT_EQ(summary[0].type, "optional bool");
  const auto review = row_arguments(*find_row("submit_app_review"));
  // Fatal, since the checks below read index 6.
  ASSERT_EQ(review.size(), 7u);
  EXPECT_EQ(review[6].wire_key, "targetContext");
  EXPECT_EQ(review[6].type, "optional any JSON value");
}

TEST(Catalogue, FindsNamesExactlyAndNothingElse) {
  const auto rows = catalogue_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Looking up each row's own name must give its own index, which would fail for the later of
    // two equal names.
    EXPECT_EQ(find_command(rows[i].name), i) << rows[i].name;
  }
  EXPECT_EQ(find_command("login"), 31u);
  // Near misses in case, spacing and length. The last entry is the view `scan_cleanup_entr`, whose
  // following bytes in memory are still `ies`, so a lookup that read past the view's length could
  // find the full name.
  const std::string_view unknown[] = {"Login",
                                      "LOGIN",
                                      "login ",
                                      " login",
                                      "logi",
                                      "loginx",
                                      "",
                                      "scan_cleanup_entries_streaming_and_more_than_36_b",
                                      std::string_view("scan_cleanup_entries").substr(0, 17)};
  for (const auto name : unknown) EXPECT_EQ(find_command(name), std::nullopt) << name;
  // The view is six bytes long and includes the NUL. A comparison that stopped at the terminator
  // would take it for `login`.
  EXPECT_EQ(find_command(std::string_view("login\0", 6)), std::nullopt);
  EXPECT_EQ(find_command(std::string(37, 'a')), std::nullopt);

  // One name is a prefix of the other, so a lookup that matched on the shorter length would return
  // the same row for both.
  const auto plain = find_command("scan_cleanup_entries");
  const auto streaming = find_command("scan_cleanup_entries_streaming");
  ASSERT_TRUE(plain && streaming);
  EXPECT_NE(*plain, *streaming);
}

}  // namespace
}  // namespace pelmor::commands
