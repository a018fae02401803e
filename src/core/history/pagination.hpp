#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/json/json.hpp"

// Paged results: every list the front end pages through comes back as a Page of its entries.
// Paging happens in memory, over the caller's complete list in its final order.
namespace pelmor::history {

struct PaginationMetadata {
  std::uint32_t page = 1;
  std::uint32_t page_size = 0;
  std::uint32_t total_entries = 0;
  std::uint32_t total_pages = 1;

  friend bool operator==(const PaginationMetadata&, const PaginationMetadata&) = default;

  static auto json_record() {
    using R = PaginationMetadata;
    return json::record(
               "PaginationMetadata",
               json::required("page", &R::page).doc(" The current page (1-indexed)"),
               json::required("pageSize", &R::page_size).doc(" The number of entries per page"),
               json::required("totalEntries", &R::total_entries)
                   .doc(" The total number of entries"),
               json::required("totalPages", &R::total_pages).doc(" The total number of pages"))
        .doc(" Represents pagination metadata for history entries");
  }
};

// One page of entries; it owns copies of the caller's records, in the caller's order.
template <class T>
struct Page {
  std::vector<T> entries;
  PaginationMetadata pagination;

  friend bool operator==(const Page&, const Page&) = default;

  using json_generics = json::GenericParameters<"T">;
  static auto json_record() {
    using R = Page;
    return json::record(
               "Page",
               json::required("entries", &R::entries).doc(" The entries for the requested page"),
               json::required("pagination", &R::pagination).doc(" Pagination metadata"))
        .doc(" Generic paginated response container");
  }
};

// Page `page` (0 counts as 1; a page past the last is empty, not pulled back) of `page_size`
// entries. `totalPages` is 1 for an empty list. A page size of 0 over entries would divide by
// nothing, so it pages by 1 and says so in `pageSize`; over an empty list it stays 0.
template <class T>
Page<T> paginate(std::span<const T> entries, std::uint32_t page, std::uint32_t page_size) {
  const auto count = static_cast<std::uint32_t>(entries.size());
  if (count > 0 && page_size == 0) page_size = 1;
  Page<T> result;
  result.pagination.page = page == 0 ? 1 : page;
  result.pagination.page_size = page_size;
  result.pagination.total_entries = count;
  result.pagination.total_pages =
      count == 0 ? 1 : count / page_size + (count % page_size != 0 ? 1 : 0);
  const std::uint64_t start = static_cast<std::uint64_t>(result.pagination.page - 1) *
                              static_cast<std::uint64_t>(page_size);
  const std::uint64_t end = std::min<std::uint64_t>(count, start + page_size);
  if (start < end) {
    result.entries.reserve(static_cast<std::size_t>(end - start));
    result.entries.assign(entries.begin() + static_cast<std::ptrdiff_t>(start),
                          entries.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return result;
}

template <class T>
Page<T> paginate(const std::vector<T>& entries, std::uint32_t page, std::uint32_t page_size) {
  return paginate(std::span<const T>(entries), page, page_size);
}

// The reply of a paged command: {"entries":[...],"pagination":{"page":..,"pageSize":..,
// "totalEntries":..,"totalPages":..}} without whitespace, each entry by its record's own
// writer. An entry that cannot be written makes the whole reply that error.
template <class T>
json::Result<std::string> page_reply_body(Page<T> page) {
  return json::to_text(page);
}

}  // namespace pelmor::history
