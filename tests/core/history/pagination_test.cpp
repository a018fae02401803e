/*
 * Checks how a list is cut into pages, how a page becomes a JSON reply, and how the page types
 * describe themselves in a type catalog. The cutting is tested with a table of cases over numbered
 * lists; the replies use small local record types, so no journal is needed.
 */
#include "core/history/pagination.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace pelmor::history {
namespace {

// Each value equals its position counted from 1, so the expected entries can be read off the page
// arithmetic.
std::vector<int> numbers(int count) {
  std::vector<int> list(static_cast<std::size_t>(count));
  std::iota(list.begin(), list.end(), 1);
  return list;
}

// Both ends are included.
std::vector<int> numbers_from(int first, int last) {
  std::vector<int> list;
  for (int n = first; n <= last; ++n) list.push_back(n);
  return list;
}

struct PageCase {
  int count;
  std::uint32_t page;
  std::uint32_t page_size;
  std::vector<int> entries;
  PaginationMetadata metadata;
};

TEST(Paginate, CutsOnePageOfTheList) {
  // For 57 entries, page 3 of 20 skips 40 and holds 41 to 57. Page 0 counts as page 1. The largest
  // page numbers guard against overflow: in 32 bits, 4294967294 times 4294967295 wraps round to 2,
  // which would wrongly return the third entry instead of none. A size of 0 is reported unchanged
  // for an empty list, but as 1 once there are entries.
  const PageCase cases[] = {
      {0, 0, 20, {}, {1, 20, 0, 1}},
      {0, 1, 0, {}, {1, 0, 0, 1}},
      {57, 3, 20, numbers_from(41, 57), {3, 20, 57, 3}},
      {57, 4, 20, {}, {4, 20, 57, 3}},
      {40, 2, 20, numbers_from(21, 40), {2, 20, 40, 2}},
      {1, 1, 1000, {1}, {1, 1000, 1, 1}},
      {3, 0, 2, {1, 2}, {1, 2, 3, 2}},
      {3, 4294967295u, 20, {}, {4294967295u, 20, 3, 1}},
      {3, 4294967295u, 4294967295u, {}, {4294967295u, 4294967295u, 3, 1}},
      // A size of 0 over entries pages one at a time instead of dividing by zero.
      {3, 2, 0, {2}, {2, 1, 3, 3}},
  };
  for (const auto& c : cases) {
    const auto list = numbers(c.count);
    const Page<int> page = paginate(list, c.page, c.page_size);
    EXPECT_EQ(page.entries, c.entries) << c.count << " entries, page " << c.page;
    EXPECT_EQ(page.pagination, c.metadata) << c.count << " entries, page " << c.page;
  }
}

struct Named {
  std::string name;
  static auto json_record() { return json::record("Named", json::required("name", &Named::name)); }
};

// The second reply asks for page 0 of nothing and still answers as page 1 of 1.
TEST(PageReply, IsOneCompactObjectWithEntriesThenPagination) {
  const std::vector<Named> list = {{"a"}, {"b"}};
  EXPECT_EQ(*page_reply_body(paginate(list, 1, 20)),
            R"({"entries":[{"name":"a"},{"name":"b"}],)"
            R"("pagination":{"page":1,"pageSize":20,"totalEntries":2,"totalPages":1}})");
  EXPECT_EQ(
      *page_reply_body(paginate(std::vector<Named>{}, 0, 20)),
      R"({"entries":[],"pagination":{"page":1,"pageSize":20,"totalEntries":0,"totalPages":1}})");
}

// Has the same shape as Named but a name of its own, which gives the catalog test a second element
// type.
struct Unwritable {
  std::string text;
  static auto json_record() {
    return json::record("Unwritable", json::required("text", &Unwritable::text));
  }
};

// The first entry could be written, but the reply is all or nothing: the caller gets the error and
// no partial text.
TEST(PageReply, AnEntryThatCannotBeWrittenIsTheWholeReply) {
  const std::vector<Unwritable> list = {{"fine"}, {"\xff"}};
  const auto body = page_reply_body(paginate(list, 1, 20));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "string contains invalid UTF-8 characters");
}

// Both element types share the single catalog entry "Page", whose parameter is T. The concrete
// type appears only in the reference, as the argument for T.
TEST(PageTypes, DescribeAGenericPageAndItsMetadataOnce) {
  json::TypeCatalog catalog;
  const auto first = json::describe<Page<Named>>(catalog);
  const auto second = json::describe<Page<Unwritable>>(catalog);
  EXPECT_EQ(first.reference.name, "Page");
  ASSERT_EQ(first.reference.generics.size(), 1u);
  EXPECT_EQ(first.reference.generics[0].name, "T");
  EXPECT_EQ(second.reference.generics[0].type.reference.name, "Unwritable");

  const auto* page = catalog.find("Page");
  ASSERT_NE(page, nullptr);
  // The leading space is part of the stored doc text, so the comparison includes it.
  EXPECT_EQ(page->doc, " Generic paginated response container");
  EXPECT_EQ(page->generics, std::vector<std::string>{"T"});
  ASSERT_EQ(page->fields.size(), 2u);
  EXPECT_EQ(page->fields[0].name, "entries");
  EXPECT_EQ(page->fields[0].doc, " The entries for the requested page");
  EXPECT_FALSE(page->fields[0].optional);
  EXPECT_EQ(page->fields[1].type.reference.name, "PaginationMetadata");

  const auto* metadata = catalog.find("PaginationMetadata");
  ASSERT_NE(metadata, nullptr);
  EXPECT_EQ(metadata->doc, " Represents pagination metadata for history entries");
  ASSERT_EQ(metadata->fields.size(), 4u);
  const char* names[] = {"page", "pageSize", "totalEntries", "totalPages"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(metadata->fields[i].name, names[i]);
    EXPECT_EQ(metadata->fields[i].type.primitive, json::Primitive::kU32);
    EXPECT_FALSE(metadata->fields[i].optional);
  }
  EXPECT_EQ(metadata->fields[0].doc, " The current page (1-indexed)");
}

}  // namespace
}  // namespace pelmor::history
