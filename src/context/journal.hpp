#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/history/entry_with_id.hpp"
#include "core/history/operation_journal.hpp"

// The operation journal as the features reach it: through the history store of the application
// context in the managed state.
namespace pelmor::context {

// The context's history store; "History store not initialized" (Unexpected) while the context
// is missing or has not opened it.
base::Result<std::shared_ptr<history::HistoryStore>, core::AppError> history_store_of(
    const commands::AppHandle& app);

// The journal operations over the context's store.
asio::awaitable<base::Result<void, core::AppError>> append_journal_entry(
    commands::AppHandle app, history::OperationJournalEntry entry);
asio::awaitable<base::Result<std::vector<history::OperationJournalEntry>, core::AppError>>
read_journal_entries(commands::AppHandle app,
                     std::optional<history::OperationJournalFeature> feature);
asio::awaitable<base::Result<history::Page<history::OperationJournalEntry>, core::AppError>>
read_operation_journal_page(commands::AppHandle app, std::optional<std::uint32_t> page,
                            std::optional<std::uint32_t> page_size,
                            std::optional<history::OperationJournalFeature> feature);

// Stores a revert's mark, the entry as the revert verified it with the mark set, in place of its
// row: the revert has already spent the row's record for it (spend_journal_record).
asio::awaitable<base::Result<void, core::AppError>> store_marked_journal_entry(
    commands::AppHandle app, history::OperationJournalEntry marked);

// Reads the entry stored under `entry_id`, applies `change` and stores it back; a row of a bound
// feature is bound again only when the row it started from was the one bound.
asio::awaitable<base::Result<void, core::AppError>> update_journal_entry(
    commands::AppHandle app, std::string entry_id, history::JournalEntryChange change);
asio::awaitable<base::Result<history::OperationJournalEntry, core::AppError>>
find_journal_entry_by_source_history(commands::AppHandle app, std::string source_history_id,
                                     std::optional<history::OperationJournalFeature> feature);

}  // namespace pelmor::context
