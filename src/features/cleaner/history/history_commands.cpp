/*
 * Serves the cleaner history straight from the operation journal. The read commands ask the
 * journal for entries of the feature `kCleaner`, convert them to history entries and hand journal
 * errors on in the domain Cleaner; the add command goes through persist_cleaner_history_entry. A
 * separate reader, placed in the managed state, reduces the same journal entries to their times.
 * Nothing is cached here, so each call reads the journal again.
 */
#include "features/cleaner/history/history_commands.hpp"

#include <asio/awaitable.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "context/journal.hpp"
#include "context/presence_sources.hpp"
#include "core/history/pagination.hpp"
#include "features/cleaner/history/cleaner_history.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::uint32_t kDefaultPageSize = 20;

asio::awaitable<core::DomainResult<history::Page<CleanerHistoryEntry>>> fetch_page(
    commands::AppHandle app, std::optional<std::uint32_t> page,
    std::optional<std::uint32_t> page_size) {
  // A missing page and page 0 both read as page 1, which also keeps `number - 1` below from
  // wrapping.
  const std::uint32_t number = std::max<std::uint32_t>(page.value_or(1), 1);
  // A page size of 0 reads as the default, and is reported so.
  const std::uint32_t given = page_size.value_or(kDefaultPageSize);
  const std::uint32_t size = given == 0 ? kDefaultPageSize : given;
  // A page that starts beyond what 32 bits count lies past every list: the totals of the first
  // page, no entries, the page as asked.
  const bool beyond =
      std::uint64_t{number - 1} * size > std::numeric_limits<std::uint32_t>::max();
  // With a size of 20, page 214748365 starts at 4294967280 and is read as asked; page 214748366
  // would start at 4294967300, past 4294967295, so page 1 is read instead, for its totals alone.
  auto read = co_await context::read_operation_journal_page(
      app, beyond ? 1u : number, size, history::OperationJournalFeature::kCleaner);
  if (!read) co_return base::Unexpected(core::DomainError::cleaner(std::move(read.error())));
  history::Page<CleanerHistoryEntry> reply;
  reply.pagination = read->pagination;
  if (beyond) {
    // The pagination came from reading page 1, so the number asked for is put back; `entries`
    // stays empty.
    reply.pagination.page = number;
  } else {
    reply.entries = cleaner_history_from_store_entries(read->entries);
  }
  co_return reply;
}

asio::awaitable<core::DomainResult<std::vector<CleanerHistoryEntry>>> fetch_all(
    commands::AppHandle app) {
  auto read = co_await context::read_journal_entries(std::move(app),
                                                     history::OperationJournalFeature::kCleaner);
  if (!read) co_return base::Unexpected(core::DomainError::cleaner(std::move(read.error())));
  co_return cleaner_history_from_store_entries(*read);
}

// The whole history read as fetch_cleaner_history reads it, down to each clean's time.
class JournalCleanerHistoryTimes final : public context::CleanerHistoryTimes {
 public:
  asio::awaitable<base::Result<std::vector<std::int64_t>, std::string>> clean_times(
      commands::AppHandle app) override {
    auto read = co_await context::read_journal_entries(std::move(app),
                                                       history::OperationJournalFeature::kCleaner);
    if (!read) co_return base::Unexpected(read.error().display());
    std::vector<std::int64_t> times;
    times.reserve(read->size());
    for (const history::OperationJournalEntry& entry : *read) {
      // Converting the whole entry, rather than reading its time directly, keeps these times equal
      // to those fetch_cleaner_history returns. There is one time per journal entry, in the
      // journal's order, with equal times kept.
      times.push_back(cleaner_history_from_store_entry(entry).timestamp.unix_seconds());
    }
    co_return times;
  }
};

}  // namespace

void manage_cleaner_history_times(commands::ManagedState& state) {
  // Managed under the interface type, not the class in this file, since that is the type readers
  // look it up by.
  state.manage<context::CleanerHistoryTimes>(std::make_shared<JournalCleanerHistoryTimes>());
}

void register_cleaner_history(commands::Registrar& commands) {
  // The names stand in the order of the lambda's parameters; change both together.
  commands.add("fetch_cleaner_history_paginated", {"app", "page", "page_size"},
               [](commands::AppHandle app, std::optional<std::uint32_t> page,
                  std::optional<std::uint32_t> page_size) {
                 return fetch_page(std::move(app), page, page_size);
               });
  commands.add("fetch_cleaner_history", {"app"},
               [](commands::AppHandle app) { return fetch_all(std::move(app)); });
  commands.add("add_cleaner_history_entry", {"app", "entry"},
               [](commands::AppHandle app, CleanerHistoryEntry entry) {
                 return persist_cleaner_history_entry(std::move(entry), std::move(app));
               });
}

}  // namespace pelmor::cleaner
