#include "core/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace pelmor::core {
namespace {

std::string json_of(const AppError& e) { return *json::to_text(e); }
std::string json_of(const DomainError& e) { return *json::to_text(e); }

struct AppErrorCase {
  AppError error;
  std::string json;
  std::string display;
  std::string debug;
};

TEST(AppErrorTest, EveryVariantHasItsJsonDisplayAndDebugText) {
  const AppErrorCase cases[] = {
      {AppError::io("disk gone"), R"({"type":"Io","message":{"message":"disk gone"}})",
       "IO error: disk gone", R"(Io { message: "disk gone" })"},
      {AppError::operation("step 2"), R"({"type":"Operation","message":{"message":"step 2"}})",
       "Operation failed: step 2", R"(Operation { message: "step 2" })"},
      {AppError::feature_unavailable("This feature is not enabled in this beta release yet.",
                                     "feature_unavailable", {"cleaner", "booster"}),
       R"({"type":"FeatureUnavailable","message":{"message":"This feature is not enabled in this beta release yet.","code":"feature_unavailable","required_flags":["cleaner","booster"]}})",
       "This feature is not enabled in this beta release yet.",
       R"(FeatureUnavailable { message: "This feature is not enabled in this beta release yet.", code: "feature_unavailable", required_flags: ["cleaner", "booster"] })"},
      {AppError::feature_unavailable("off", "", {}),
       R"({"type":"FeatureUnavailable","message":{"message":"off","code":"","required_flags":[]}})",
       "off", R"(FeatureUnavailable { message: "off", code: "", required_flags: [] })"},
      {AppError::unexpected("Cache manager not initialized"),
       R"({"type":"Unexpected","message":{"message":"Cache manager not initialized"}})",
       "Unexpected error: Cache manager not initialized",
       R"(Unexpected { message: "Cache manager not initialized" })"},
      {AppError::cancelled(), R"({"type":"Cancelled"})", "Operation cancelled", "Cancelled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_of(c.error), c.json);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(AppErrorTest, TextsAreEscapedInJsonAndDebug) {
  const AppError e = AppError::io("a \"b\"\n\\c");
  EXPECT_EQ(json_of(e), R"({"type":"Io","message":{"message":"a \"b\"\n\\c"}})");
  EXPECT_EQ(e.debug(), R"(Io { message: "a \"b\"\n\\c" })");
}

TEST(AppErrorTest, PrettyDebugPutsEachFieldOnItsOwnLine) {
  EXPECT_EQ(AppError::io("x").debug(true), "Io {\n    message: \"x\",\n}");
  EXPECT_EQ(AppError::cancelled().debug(true), "Cancelled");
  EXPECT_EQ(AppError::feature_unavailable("m", "c", {"a"}).debug(true),
            "FeatureUnavailable {\n"
            "    message: \"m\",\n"
            "    code: \"c\",\n"
            "    required_flags: [\n"
            "        \"a\",\n"
            "    ],\n"
            "}");
}

TEST(AppErrorTest, KindAndMessage) {
  EXPECT_EQ(AppError::operation("x").kind(), AppError::Kind::kOperation);
  EXPECT_EQ(AppError::operation("x").message(), "x");
  EXPECT_EQ(AppError::cancelled().kind(), AppError::Kind::kCancelled);
  EXPECT_EQ(AppError::cancelled().message(), "");
}

TEST(AppErrorTest, PlatformErrorBecomesIoWithItsDisplayText) {
  const auto code = std::make_error_code(std::errc::no_such_file_or_directory);
  const AppError e = AppError::io(code);
  EXPECT_EQ(e.kind(), AppError::Kind::kIo);
  EXPECT_EQ(e.message(), code.message());
  EXPECT_FALSE(e.message().empty());
}

TEST(AppErrorTest, ValueTreeHasTheSameShape) {
  const auto value = json::to_value(AppError::cancelled());
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, json::Value::parse(R"({"type":"Cancelled"})"));
}

struct DomainCase {
  Domain domain;
  std::string name;
  std::string prefix;
};

TEST(DomainErrorTest, EveryDomainHasItsJsonAndDisplayText) {
  const DomainCase cases[] = {
      {Domain::kApp, "App", "Application error: "},
      {Domain::kAuth, "Auth", "Auth error: "},
      {Domain::kCleaner, "Cleaner", "Cleaner error: "},
      {Domain::kSystem, "System", "System error: "},
      {Domain::kOptimization, "Optimization", "Optimization error: "},
      {Domain::kBooster, "Booster", "Booster error: "},
      {Domain::kUninstaller, "Uninstaller", "Uninstaller error: "},
      {Domain::kDiscordRpc, "DiscordRpc", "Discord RPC error: "},
  };
  for (const auto& c : cases) {
    const DomainError e(c.domain, AppError::io("m"));
    EXPECT_EQ(e.domain(), c.domain);
    EXPECT_EQ(domain_name(c.domain), c.name);
    EXPECT_EQ(json_of(e),
              R"({"domain":")" + c.name + R"(","error":{"type":"Io","message":{"message":"m"}}})");
    EXPECT_EQ(e.display(), c.prefix + "IO error: m");
    EXPECT_EQ(e.debug(), c.name + R"((Io { message: "m" }))");
  }
}

TEST(DomainErrorTest, DisplayTextsNest) {
  EXPECT_EQ(DomainError::app(AppError::operation("x")).display(),
            "Application error: Operation failed: x");
  EXPECT_EQ(DomainError::uninstaller(AppError::io("m")).display(),
            "Uninstaller error: IO error: m");
  EXPECT_EQ(DomainError::discord_rpc(AppError::cancelled()).display(),
            "Discord RPC error: Operation cancelled");
  EXPECT_EQ(json_of(DomainError::discord_rpc(AppError::cancelled())),
            R"({"domain":"DiscordRpc","error":{"type":"Cancelled"}})");
}

TEST(DomainErrorTest, PrettyDebugIndentsTheCarriedError) {
  EXPECT_EQ(DomainError::app(AppError::io("x")).debug(true),
            "App(\n    Io {\n        message: \"x\",\n    },\n)");
  EXPECT_EQ(DomainError::booster(AppError::cancelled()).debug(true), "Booster(\n    Cancelled,\n)");
}

TEST(DomainErrorTest, CarriesItsErrorAndCompares) {
  const DomainError e = DomainError::cleaner(AppError::unexpected("u"));
  EXPECT_EQ(e.error(), AppError::unexpected("u"));
  EXPECT_EQ(e, DomainError(Domain::kCleaner, AppError::unexpected("u")));
  EXPECT_NE(e, DomainError(Domain::kSystem, AppError::unexpected("u")));
}

TEST(ErrorTypeDescriptionTest, AppErrorIsAnAdjacentlyTaggedEnumeration) {
  json::TypeCatalog catalog;
  const auto type = app_error_type_description(catalog);
  ASSERT_EQ(type.kind, json::TypeDescription::Kind::kReference);
  EXPECT_EQ(type.reference.name, "AppError");
  const auto* def = catalog.find(type.reference.type_id);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->shape, json::RecordDefinition::Shape::kEnum);
  EXPECT_EQ(def->tagging, json::Tagging::kAdjacent);
  EXPECT_EQ(def->tag, "type");
  EXPECT_EQ(def->content, "message");
  EXPECT_NE(def->doc.find("Base application error"), std::string::npos);
  ASSERT_EQ(def->variants.size(), 5u);
  const std::string names[] = {"Io", "Operation", "FeatureUnavailable", "Unexpected", "Cancelled"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(def->variants[i].name, names[i]);
  const auto& feature = def->variants[2];
  ASSERT_EQ(feature.shape, json::VariantDefinition::Shape::kNamed);
  ASSERT_EQ(feature.fields.size(), 3u);
  EXPECT_EQ(feature.fields[2].name, "required_flags");
  EXPECT_EQ(feature.fields[2].type,
            json::TypeDescription::list(json::TypeDescription::of(json::Primitive::kString)));
  for (const auto& field : feature.fields) EXPECT_FALSE(field.optional);
  EXPECT_EQ(def->variants[0].fields.size(), 1u);
  EXPECT_EQ(def->variants[0].fields[0].name, "message");
  EXPECT_EQ(def->variants[4].shape, json::VariantDefinition::Shape::kUnit);
}

TEST(ErrorTypeDescriptionTest, DomainErrorRefersToOneAppErrorDefinition) {
  json::TypeCatalog catalog;
  const auto domain = domain_error_type_description(catalog);
  const auto app = app_error_type_description(catalog);
  domain_error_type_description(catalog);
  EXPECT_EQ(catalog.size(), 2u);
  const auto* def = catalog.find(domain.reference.type_id);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->tag, "domain");
  EXPECT_EQ(def->content, "error");
  EXPECT_NE(def->doc.find("Domain-tagged error"), std::string::npos);
  ASSERT_EQ(def->variants.size(), 8u);
  EXPECT_EQ(def->variants[7].name, "DiscordRpc");
  for (const auto& v : def->variants) {
    ASSERT_EQ(v.shape, json::VariantDefinition::Shape::kUnnamed);
    ASSERT_EQ(v.unnamed.size(), 1u);
    EXPECT_EQ(v.unnamed[0], app);
  }
}

}  // namespace
}  // namespace pelmor::core
