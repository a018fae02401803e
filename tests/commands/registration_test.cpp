/*
 * Follows a C++ handler on its way to a catalogued command signature. Tests on the fixture
 * register lambdas in a new table and read back either the stored entry or the refusal text, while
 * the others describe function types or parse type words with just a type catalogue, which gathers
 * record definitions as it goes. The last test joins the two sides: it registers handlers,
 * collects the whole command list and compares each signature with its catalogue row. Handler
 * types match a row by the names their records declare, so the types in test_records.hpp and the
 * catalogue have to agree.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/builtin_commands.hpp"
#include "commands/command_table.hpp"
#include "commands/ipc_commands.hpp"
#include "commands/signature.hpp"
#include "core/runtime/runtime.hpp"
#include "test_records.hpp"

namespace pelmor::commands {
namespace {

using namespace testing;  // the stand-in records

using DnsLatencies = std::map<std::string, double>;

// The table is built from the runtime, and members are constructed in declaration order, so the
// runtime has to stay first. GoogleTest makes a new fixture for each test, so registrations do not
// carry over.
class RegistrationTest : public ::testing::Test {
 protected:
  runtime::Runtime runtime_;
  CommandTable table_{runtime_};
};

// Each case pairs an attempt with the complete refusal text, so the wording is part of what is
// checked. Too many names have a message of their own, while too few show up as a wrong argument
// count: with only `app` named, the string parameter has no name left and 0 arguments are
// declared.
TEST_F(RegistrationTest, RefusesWhatDiffersFromTheCatalogue) {
  // Fits the open_url row exactly, as the accepted registration further down shows, so a case that
  // uses it can be refused only for the command name or the parameter names.
  const auto open_url = [](AppHandle, std::string) -> base::Result<void, AppError> { return {}; };
  // Holds an outcome, not a call: the registration has already run by the time a Case exists.
  struct Case {
    base::Result<void, std::string> result;
    std::string_view text;
  };
  // The registrations run from top to bottom while this array is initialised, all on the same
  // table. Argument numbers leave out the handle, so with `app` and `link` the string is argument
  // 1. The last case differs in argument and reply, and both differences come in one message,
  // joined by a semicolon; its argument has the right key, `skipLogging`, but the name is compared
  // too.
  const Case cases[] = {
      {table_.register_command("open_link", {"app", "url"}, open_url),
       "cannot register `open_link`: it is not in the command catalogue"},
      {table_.register_command("open_url", {"app", "link"}, open_url),
       "cannot register `open_url`: argument 1 is `link: string` (key `link`), the catalogue's "
       "`url: string` (key `url`)"},
      {table_.register_command("open_url", {"app"}, open_url),
       "cannot register `open_url`: 0 arguments declared, 1 in the catalogue"},
      {table_.register_command("open_url", {"app", "url", "extra"}, open_url),
       "cannot register `open_url`: more parameter names than parameters"},
      {table_.register_command(
           "open_url", {"app", "url"},
           [](AppHandle, std::string) -> base::Result<void, DomainError> { return {}; }),
       "cannot register `open_url`: the reply is `nothing` or the error `DomainError`, the "
       "catalogue's `nothing` or the error `AppError`"},
      {table_.register_command("open_url", {"app", "url"}, [](AppHandle, std::string) {}),
       "cannot register `open_url`: the reply is no declared reply, the catalogue's `nothing` or "
       "the error `AppError`"},
      {table_.register_command(
           "open_url", {"app", "url"},
           [](AppHandle, std::optional<std::string>) { return base::Result<void, AppError>(); }),
       "cannot register `open_url`: argument 1 is `url: optional string` (key `url`), the "
       "catalogue's `url: string` (key `url`)"},
      {table_.register_command(
           "open_url", {"app", "url"},
           [](AppHandle, std::string) -> asio::awaitable<base::Result<void, AppError>> {
             // This co_return makes the lambda a coroutine. The reply type inside the awaitable is
             // the catalogue's own, so what is refused is the awaiting form alone.
             co_return base::Result<void, AppError>();
           }),
       "cannot register `open_url`: it runs on the calling thread, so its body cannot await"},
      {table_.register_command(
           "get_startup_apps_summary", {"app", "skip_logging"},
           [](AppHandle, std::optional<bool>) { return base::Result<bool, std::string>(true); }),
       "cannot register `get_startup_apps_summary`: argument 1 is `skip_logging: optional bool` "
       "(key `skipLogging`), the catalogue's `_skip_logging: optional bool` (key `skipLogging`); "
       "the reply is `bool` or the error `string`, the catalogue's `StartupAppsSummary` or the "
       "error `StartupAppsError`"},
  };
  for (const Case& c : cases) {
    // Stops the test before error() is read from a result that holds none.
    ASSERT_FALSE(c.result) << c.text;
    EXPECT_EQ(c.result.error(), c.text);
  }
  // A refused attempt leaves nothing behind, even under a valid command name.
  EXPECT_EQ(table_.registered_count(), 0u);

  EXPECT_TRUE(table_.register_command("open_url", {"app", "url"}, open_url));
  // An identical second registration is refused as well: the check goes by name, and the entry
  // made first stays, so the count remains 1.
  const auto again = table_.register_command("open_url", {"app", "url"}, open_url);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "cannot register `open_url`: it is registered already");
  EXPECT_EQ(table_.registered_count(), 1u);
}

// One command gets a plain body and the other a coroutine. Both are accepted, and async_body
// records which form the stored body has.
TEST_F(RegistrationTest, TaskCommandsTakePlainAndAwaitingBodies) {
  EXPECT_TRUE(table_.register_command(
      "test_dns_latency", {"app", "server_ids", "test_encrypted", "skip_history"},
      [](AppHandle, std::vector<std::string>, bool,
         std::optional<bool>) -> base::Result<DnsLatencies, DomainError> { return {}; }));
  // An empty name list goes with a body without parameters; even the handle may be left out.
  EXPECT_TRUE(table_.register_command("invalidate_dns_cache", {},
                                      []() -> asio::awaitable<void> { co_return; }));
  EXPECT_FALSE(table_.registered("test_dns_latency")->async_body);
  EXPECT_TRUE(table_.registered("invalidate_dns_cache")->async_body);
}

// A body with the parameters of apply_dns_settings.
base::Result<ApplyDnsResult, DomainError> apply_dns_settings(AppHandle, State<DnsOptimizerState>,
                                                             std::string, bool, bool) {
  // The value is of no interest: the tests take only this function's type, through decltype, so
  // the order and types of its parameters are what they depend on.
  return ApplyDnsResult{};
}
// The success type is a record inside a vector, which has to come out as `list of
// OperationJournalEntry`.
base::Result<std::vector<OperationJournalEntry>, DomainError> fetch_optimizations(
    AppHandle, State<DnsOptimizerState>, CallingWindow) {
  return {};
}
base::Result<void, DomainError> save_onboarding(AppHandle, OperationJournalEntry) { return {}; }

// All the descriptions below write into one catalogue, so the order of the calls decides the order
// of the definitions checked at the end.
TEST(DescribeCommandSignature, WalksTheNamesWithTheParameters) {
  json::TypeCatalog catalog;
  // Names pair with parameters by position. The handle and the State parameter use up `app` and
  // `state` without becoming arguments, so five names leave three arguments and `server_id` gets
  // index 0.
  const std::vector<std::string> dns = {"app", "state", "server_id", "use_encrypted",
                                        "is_windows_11"};
  const auto apply = describe_command_signature<decltype(&apply_dns_settings)>(
      true, "apply_dns_settings", catalog, dns, "", std::nullopt, false);
  // An assertion that ends the test, since the lines below index into the vector.
  ASSERT_EQ(apply.arguments.size(), 3u);
  EXPECT_EQ(apply.arguments[0].name, "server_id");
  EXPECT_EQ(type_words(apply.arguments[0].type), "string");
  EXPECT_EQ(apply.arguments[1].name, "use_encrypted");
  EXPECT_EQ(apply.arguments[2].name, "is_windows_11");
  EXPECT_EQ(type_words(apply.arguments[2].type), "bool");
  // A Result return type is split in two: its first type becomes the success type, its second the
  // error type.
  EXPECT_EQ(apply.result.form, CommandResult::Form::kFallible);
  EXPECT_EQ(type_words(apply.result.success), "ApplyDnsResult");
  EXPECT_EQ(type_words(apply.result.error), "DomainError");
  EXPECT_TRUE(apply.asynchronous);

  // Every parameter supplied by the back end: no arguments.
  const std::vector<std::string> all_shell = {"app", "state", "context"};
  const auto optimizations = describe_command_signature<decltype(&fetch_optimizations)>(
      true, "fetch_optimizations", catalog, all_shell, "", std::nullopt, false);
  EXPECT_TRUE(optimizations.arguments.empty());
  EXPECT_EQ(type_words(optimizations.result.success), "list of OperationJournalEntry");

  // A front-end argument may be called `state`: it goes by the parameter's kind.
  const std::vector<std::string> onboarding = {"app", "state"};
  // The command name is passed separately and need not match the C++ function, of which only the
  // type is seen.
  const auto save = describe_command_signature<decltype(&save_onboarding)>(
      true, "save_ui_onboarding_state", catalog, onboarding, "", std::nullopt, false);
  ASSERT_EQ(save.arguments.size(), 1u);
  EXPECT_EQ(save.arguments[0].name, "state");
  EXPECT_TRUE(save.result.success.is_unit()) << "a fallible command without a value has unit";

  // Fewer names than parameters: the unnamed trailing ones are left out, without an error.
  const std::vector<std::string> short_list = {"app", "state", "server_id"};
  // `server_id` is the last name, so the two bools after it drop out and one argument remains.
  // Registration would notice such a gap through its count against the catalogue.
  const auto shortened = describe_command_signature<decltype(&apply_dns_settings)>(
      true, "apply_dns_settings", catalog, short_list, "", std::nullopt, false);
  ASSERT_EQ(shortened.arguments.size(), 1u);
  EXPECT_EQ(shortened.arguments[0].name, "server_id");

  // The no-result switch drops the result and keeps the arguments.
  const auto no_result = describe_command_signature<decltype(&apply_dns_settings)>(
      false, "apply_dns_settings", catalog, dns, " Doc.", Deprecation{"1.0", "gone"}, true);
  // Both flags are flipped against the calls above, so the result is absent and the command no
  // longer asynchronous, while the three arguments stay.
  EXPECT_EQ(no_result.arguments.size(), 3u);
  EXPECT_EQ(no_result.result.form, CommandResult::Form::kAbsent);
  EXPECT_FALSE(no_result.asynchronous);
  // Kept as given, with its leading blank; the catalogue's own texts begin with one too.
  EXPECT_EQ(no_result.documentation, " Doc.");
  ASSERT_TRUE(no_result.deprecation);
  EXPECT_EQ(no_result.deprecation->note, "gone");

  // Records enter the catalogue once, in order of first use.
  ASSERT_EQ(catalog.size(), 3u);
  // The first description brings in its success type and then its error type. The second adds
  // OperationJournalEntry and finds DomainError already there, and the later ones add nothing.
  EXPECT_EQ(catalog.definitions()[0].name, "ApplyDnsResult");
  EXPECT_EQ(catalog.definitions()[1].name, "DomainError");
  EXPECT_EQ(catalog.definitions()[2].name, "OperationJournalEntry");
}

// A round trip over the whole catalogue: the words of a row are parsed into a signature, which is
// then compared with that same row.
TEST(TypeWords, EveryCatalogueRowReadsAndWritesBack) {
  json::TypeCatalog catalog;
  for (const CatalogueRow& row : catalogue_rows()) {
    auto signature = describe_catalogue_row(row, catalog);
    ASSERT_TRUE(signature) << row.name << ": " << signature.error();
    // Comparing with an empty list, instead of asking whether it is empty, makes a failure print
    // the differences themselves.
    EXPECT_EQ(catalogue_differences(row, *signature), std::vector<std::string>{}) << row.name;
  }
  // Records named by words only are placeholders, one per name.
  EXPECT_NE(catalog.find("Page"), nullptr);
  // No C++ type is described in this test, so the catalogue knows Page by name only.
  EXPECT_EQ(catalog.find("Page")->shape, json::RecordDefinition::Shape::kPlaceholder);
}

TEST(TypeWords, ReadTheNotation) {
  json::TypeCatalog catalog;
  // Each text is in the form the writer produces, so reading and writing must return it unchanged.
  // Forms nest from left to right: `map of string to list of optional u64` is a map whose values
  // are lists of optional numbers.
  const std::string_view good[] = {"bool",
                                   "optional list of string",
                                   "map of string to i32",
                                   "Page<InstalledSoftware>",
                                   "MetricSnapshot<CpuMetricsResponse>",
                                   "channel of MetricStreamEvent",
                                   "optional any JSON value",
                                   "nothing",
                                   "map of string to list of optional u64",
                                   "list of Page<Browser>"};
  for (const std::string_view words : good) {
    auto type = parse_type_words(words, catalog);
    ASSERT_TRUE(type) << type.error();
    EXPECT_EQ(type_words(*type), words);
  }
  // The loop above has parsed the same words, so the result is dereferenced directly. The words
  // give only the generic's argument; its parameter name `T` is filled in by the parser.
  const auto page = *parse_type_words("Page<InstalledSoftware>", catalog);
  ASSERT_EQ(page.reference.generics.size(), 1u);
  EXPECT_EQ(page.reference.generics[0].name, "T");

  // Covers empty input, a missing element type, a generic left open, a map without its value type,
  // a doubled blank, a surplus word and a generic without a name.
  for (const std::string_view words :
       {"", "list of", "Page<", "Page<X", "map of string", "optional  bool", "bool extra", "<X>"}) {
    EXPECT_FALSE(parse_type_words(words, catalog)) << words;
  }
  // The message quotes the whole input, then what was left where reading stopped. Here all of it
  // is consumed when the closing bracket is missed, so the second quotation is empty.
  EXPECT_EQ(parse_type_words("Page<X", catalog).error(), "unreadable type words `Page<X` at ``");
}

TEST_F(RegistrationTest, CollectsEveryCommandInCatalogueOrder) {
  // This body brings the real Page, OperationJournalEntry and DomainError into the catalogue,
  // which the shape checks at the end rely on.
  ASSERT_TRUE(table_.register_command(
      "fetch_operation_journal", {"app", "page", "page_size", "feature"},
      [](AppHandle, std::optional<std::uint32_t>, std::optional<std::uint32_t>,
         std::optional<OperationJournalFeature>)
          -> base::Result<Page<OperationJournalEntry>, DomainError> { return {}; }));
  // A body returning plain void was refused for open_url as no declared reply. This row has no
  // reply either, so here it fits, and the collected result is absent.
  ASSERT_TRUE(
      table_.register_command("set_locale_cmd", {"app", "locale"}, [](AppHandle, std::string) {}));
  ASSERT_EQ(register_builtin_commands(table_), std::vector<std::string>{});

  json::TypeCatalog catalog;
  // The result covers every catalogue row, whether or not a body was registered for it.
  const auto signatures = collect_ipc_commands(table_, catalog);
  ASSERT_EQ(signatures.size(), kCommandCount);
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    // Position i must hold row i; the fixed indexes used below rest on this.
    EXPECT_EQ(signatures[i].name, catalogue_rows()[i].name);
    EXPECT_EQ(catalogue_differences(catalogue_rows()[i], signatures[i]), std::vector<std::string>{})
        << signatures[i].name;
    EXPECT_FALSE(signatures[i].deprecation);
  }

  // Row 29 is fetch_operation_journal. A row inserted before it in the catalogue would shift this
  // index and the others below.
  const CommandSignature& journal = signatures[29];
  EXPECT_TRUE(journal.asynchronous);
  ASSERT_EQ(journal.arguments.size(), 3u);
  EXPECT_EQ(journal.arguments[1].name, "page_size");
  EXPECT_EQ(signatures[28].result.form, CommandResult::Form::kAbsent);  // set_locale_cmd
  // No documentation is passed at registration, so this text comes from the catalogue row.
  EXPECT_NE(signatures[28].documentation.find(" Also invalidates the optimizer cache"),
            std::string::npos);
  EXPECT_EQ(signatures[2].documentation, " Restarts the PC at once with a reboot command.");
  EXPECT_FALSE(signatures[0].asynchronous);
  // Agrees with the refusal of an awaiting body for this command.
  EXPECT_FALSE(signatures[10].asynchronous);  // open_url

  // One definition per record; the registered commands' records are real definitions, and the
  // rows that name them refer to those.
  std::map<std::string, int> definitions;
  // A missing key starts at 0, so a count of 2 would mean a record entered twice, for instance
  // once from words and once from its C++ type.
  for (const auto& definition : catalog.definitions()) ++definitions[definition.name];
  for (const auto& [name, count] : definitions) EXPECT_EQ(count, 1) << name;
  const json::RecordDefinition* domain_error = catalog.find("DomainError");
  ASSERT_NE(domain_error, nullptr);
  EXPECT_EQ(domain_error->shape, json::RecordDefinition::Shape::kStruct);
  EXPECT_EQ(catalog.find("Page")->generics, std::vector<std::string>{"T"});
  EXPECT_EQ(catalog.find("BuildInfo")->shape, json::RecordDefinition::Shape::kStruct);
  const CommandSignature& logout = signatures[32];
  ASSERT_EQ(logout.name, "logout");
  // Equal names would not prove a shared definition, so the type ids are compared.
  EXPECT_EQ(logout.result.error.reference.type_id, domain_error->type_id);
  // No body registered here brings in a C++ type for User, so the name from the rows stays a
  // placeholder.
  EXPECT_EQ(catalog.find("User")->shape, json::RecordDefinition::Shape::kPlaceholder);
}

}  // namespace
}  // namespace pelmor::commands
