#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "test_records.hpp"

namespace pelmor::json::testing {
namespace {

using TD = TypeDescription;

struct PaginationMetadata {
  std::uint32_t page = 0;
  std::uint32_t page_size = 0;

  static auto json_record() {
    using R = PaginationMetadata;
    return json::record("PaginationMetadata", json::required("page", &R::page).doc(" Page."),
                        json::required("pageSize", &R::page_size));
  }
};

template <class T>
struct Page {
  std::vector<T> entries;
  PaginationMetadata pagination;

  using json_generics = json::GenericParameters<"T">;
  static auto json_record() {
    return json::record("Page", json::required("entries", &Page::entries),
                        json::required("pagination", &Page::pagination))
        .doc(" One page of entries.");
  }
};

// A record that refers to itself.
struct TreeNode {
  std::string name;
  std::vector<TreeNode> children;

  static auto json_record() {
    return json::record("TreeNode", json::required("name", &TreeNode::name),
                        json::required("children", &TreeNode::children));
  }
};

struct Flags {
  bool a = false;
  std::optional<std::string> b;
  int c = 7;
  std::optional<int> d;

  static auto json_record() {
    using R = Flags;
    return json::record("Flags", json::required("a", &R::a), json::nullable("b", &R::b),
                        json::defaulted("c", &R::c, 7), json::optional("d", &R::d));
  }
};

TEST(TypeDescriptionTest, PrimitivesAndContainers) {
  TypeCatalog c;
  EXPECT_EQ(describe<bool>(c), TD::of(Primitive::kBool));
  EXPECT_EQ(describe<std::int32_t>(c), TD::of(Primitive::kI32));
  EXPECT_EQ(describe<std::uint32_t>(c), TD::of(Primitive::kU32));
  EXPECT_EQ(describe<std::size_t>(c), TD::of(Primitive::kU64));
  EXPECT_EQ(describe<long long>(c), TD::of(Primitive::kI64));
  EXPECT_EQ(describe<float>(c), TD::of(Primitive::kF32));
  EXPECT_EQ(describe<double>(c), TD::of(Primitive::kF64));
  EXPECT_EQ(describe<std::string>(c), TD::of(Primitive::kString));
  EXPECT_EQ(describe<std::filesystem::path>(c), TD::of(Primitive::kString));
  EXPECT_EQ(describe<std::optional<std::uint32_t>>(c), TD::optional(TD::of(Primitive::kU32)));
  EXPECT_EQ(describe<std::vector<std::string>>(c), TD::list(TD::of(Primitive::kString)));
  EXPECT_EQ((describe<std::map<std::string, std::int32_t>>(c)),
            TD::map(TD::of(Primitive::kString), TD::of(Primitive::kI32)));
  EXPECT_EQ(describe<std::monostate>(c), TD::unit());
  EXPECT_TRUE(describe<std::monostate>(c).is_unit());
  EXPECT_EQ(describe<Value>(c), TD::any());
  EXPECT_EQ(c.size(), 0u);
}

TEST(TypeDescriptionTest, RecordDefinitionFromTheDeclaration) {
  TypeCatalog c;
  const TD type = describe<PendingChange>(c);
  ASSERT_EQ(type.kind, TD::Kind::kReference);
  EXPECT_EQ(type.reference.name, "PendingChange");
  EXPECT_TRUE(type.reference.generics.empty());
  // The record first, then the records it refers to.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c.definitions()[0].name, "PendingChange");
  EXPECT_EQ(c.definitions()[1].name, "OptimizationWarnings");

  const RecordDefinition* def = c.find(type.reference.type_id);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->shape, RecordDefinition::Shape::kStruct);
  ASSERT_EQ(def->fields.size(), 5u);
  const char* names[] = {"id", "newState", "enabled", "warnings", "lastEdited"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(def->fields[i].name, names[i]);
  EXPECT_EQ(def->fields[3].type, describe<OptimizationWarnings>(c));
  EXPECT_EQ(def->fields[4].type, TD::optional(TD::of(Primitive::kString)));
  EXPECT_EQ(c.size(), 2u);
}

TEST(TypeDescriptionTest, PresenceMarksOptionalFields) {
  TypeCatalog c;
  const auto* def = c.find(describe<Flags>(c).reference.type_id);
  ASSERT_NE(def, nullptr);
  EXPECT_FALSE(def->fields[0].optional);
  EXPECT_FALSE(def->fields[1].optional);  // nullable: always written, may be null
  EXPECT_EQ(def->fields[1].type, TD::optional(TD::of(Primitive::kString)));
  EXPECT_TRUE(def->fields[2].optional);  // defaulted: may be left out
  EXPECT_EQ(def->fields[2].type, TD::of(Primitive::kI32));
  EXPECT_TRUE(def->fields[3].optional);
}

TEST(TypeDescriptionTest, AdapterDescribesTheField) {
  TypeCatalog c;
  const auto* entry = c.find(describe<CleanerHistoryEntry>(c).reference.type_id);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->fields[1].name, "timestamp");
  EXPECT_EQ(entry->fields[1].type, TD::of(Primitive::kI64));
  EXPECT_TRUE(entry->fields[0].optional);
  EXPECT_EQ(entry->fields[2].name, "totalSize");
  const auto* category = c.find("CleanerHistoryCategory");
  ASSERT_NE(category, nullptr);
  EXPECT_EQ(category->fields[3].type, TD::optional(TD::of(Primitive::kI32)));
}

TEST(TypeDescriptionTest, GenericRecordHasOneDefinition) {
  TypeCatalog c;
  const TD a = describe<Page<SoftwareTarget>>(c);
  const TD b = describe<Page<CategoryStat>>(c);
  EXPECT_EQ(a.reference.name, "Page");
  EXPECT_EQ(a.reference.type_id, b.reference.type_id);
  ASSERT_EQ(a.reference.generics.size(), 1u);
  EXPECT_EQ(a.reference.generics[0].name, "T");
  EXPECT_EQ(a.reference.generics[0].type, describe<SoftwareTarget>(c));
  EXPECT_EQ(b.reference.generics[0].type, describe<CategoryStat>(c));

  const auto* page = c.find(a.reference.type_id);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->doc, " One page of entries.");
  EXPECT_EQ(page->generics, std::vector<std::string>{"T"});
  EXPECT_EQ(page->fields[0].type, TD::list(TD::generic_parameter("T")));
  EXPECT_EQ(page->fields[1].type, describe<PaginationMetadata>(c));
  EXPECT_EQ(c.find("PaginationMetadata")->fields[0].doc, " Page.");

  std::size_t pages = 0;
  for (const auto& d : c.definitions()) pages += d.name == "Page";
  EXPECT_EQ(pages, 1u);
}

TEST(TypeDescriptionTest, GenericRecordStillReadsAndWrites) {
  Page<SoftwareTarget> page{{{"a", "A"}}, {1, 20}};
  const std::string text = *to_text(page);
  EXPECT_EQ(text, R"({"entries":[{"id":"a","name":"A"}],"pagination":{"page":1,"pageSize":20}})");
  auto back = from_text<Page<SoftwareTarget>>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries[0].name, "A");
}

TEST(TypeDescriptionTest, SelfReferenceTerminates) {
  TypeCatalog c;
  const TD type = describe<TreeNode>(c);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c.definitions()[0].fields[1].type, TD::list(type));
}

TEST(TypeDescriptionTest, StringEnumIsAnEnumerationOfUnitVariants) {
  TypeCatalog c;
  const auto* def = c.find(describe<ServiceStartupType>(c).reference.type_id);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->shape, RecordDefinition::Shape::kEnum);
  EXPECT_EQ(def->tagging, Tagging::kExternal);
  ASSERT_EQ(def->variants.size(), 4u);
  EXPECT_EQ(def->variants[1].name, "AutomaticDelayed");
  EXPECT_EQ(def->variants[1].shape, VariantDefinition::Shape::kUnit);
}

TEST(TypeDescriptionTest, IdentifiersTellTypesApart) {
  EXPECT_EQ(type_id<PendingChange>(), type_id<PendingChange>());
  EXPECT_NE(type_id<PendingChange>(), type_id<OptimizationWarnings>());
  EXPECT_NE(type_id<Page<int>>(), type_id<Page<long>>());
}

TEST(TypeDescriptionTest, CatalogRemovesADefinition) {
  TypeCatalog c;
  const TD warnings = describe<OptimizationWarnings>(c);
  const TD target = describe<SoftwareTarget>(c);
  EXPECT_TRUE(c.remove(warnings.reference.type_id));
  EXPECT_FALSE(c.remove(warnings.reference.type_id));
  EXPECT_EQ(c.size(), 1u);
  EXPECT_NE(c.find(target.reference.type_id), nullptr);
  EXPECT_EQ(c.find(warnings.reference.type_id), nullptr);
}

// A flattened member's fields stand in the outer object.
struct Flattened {
  std::string id;
  SoftwareTarget target;

  static auto json_record() {
    return json::record("Flattened", json::required("workflowId", &Flattened::id),
                        json::flatten(&Flattened::target));
  }
};

TEST(FlattenTest, ReadWriteAndDescribe) {
  const Flattened f{"w", {"i", "n"}};
  EXPECT_EQ(*to_text(f), R"({"workflowId":"w","id":"i","name":"n"})");
  auto back = from_text<Flattened>(R"({"name":"n","workflowId":"w","id":"i"})");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->target.id, "i");
  EXPECT_EQ(text_error<Flattened>(R"({"workflowId":"w","id":"i"})"),
            "missing field `name` at line 1 column 27");
  EXPECT_EQ(text_error<Flattened>(R"({"workflowId":"w","id":"i","name":"n","id":"j"})"),
            "duplicate field `id` at line 1 column 42");
  EXPECT_EQ(value_error<Flattened>(R"(["w","i","n"])"),
            "invalid type: sequence, expected struct Flattened");

  TypeCatalog c;
  const auto* def = c.find(describe<Flattened>(c).reference.type_id);
  ASSERT_NE(def, nullptr);
  ASSERT_EQ(def->fields.size(), 2u);
  EXPECT_TRUE(def->fields[1].flatten);
  EXPECT_EQ(def->fields[1].type, describe<SoftwareTarget>(c));
}

}  // namespace
}  // namespace pelmor::json::testing
