#include "app/journal_commands.hpp"

#include <utility>

#include "app/context.hpp"

namespace pelmor::app {
namespace {

using history::OperationJournalEntry;
using history::OperationJournalFeature;
using history::Page;

base::Unexpected<core::DomainError> app_domain(core::AppError error) {
  return base::Unexpected(core::DomainError::app(std::move(error)));
}

}  // namespace

base::Result<std::shared_ptr<history::HistoryStore>, core::AppError> history_store_of(
    const commands::AppHandle& app) {
  const auto context = app.state().get<AppContext>();
  if (!context) {
    return base::Unexpected(core::AppError::unexpected("History store not initialized"));
  }
  return context->history_store();
}

asio::awaitable<base::Result<void, core::AppError>> append_journal_entry(
    commands::AppHandle app, OperationJournalEntry entry) {
  auto store = history_store_of(app);
  if (!store) co_return base::Unexpected(std::move(store.error()));
  const auto context = app.state().get<AppContext>();
  co_return co_await history::append_journal_entry(**store, std::move(entry), context->clock());
}

asio::awaitable<base::Result<std::vector<OperationJournalEntry>, core::AppError>>
read_journal_entries(commands::AppHandle app, std::optional<OperationJournalFeature> feature) {
  auto store = history_store_of(app);
  if (!store) co_return base::Unexpected(std::move(store.error()));
  co_return co_await history::read_journal_entries(**store, feature);
}

asio::awaitable<base::Result<Page<OperationJournalEntry>, core::AppError>>
read_operation_journal_page(commands::AppHandle app, std::optional<std::uint32_t> page,
                            std::optional<std::uint32_t> page_size,
                            std::optional<OperationJournalFeature> feature) {
  auto store = history_store_of(app);
  if (!store) co_return base::Unexpected(std::move(store.error()));
  co_return co_await history::read_operation_journal_page(**store, page, page_size, feature);
}

asio::awaitable<base::Result<void, core::AppError>> update_journal_entry(
    commands::AppHandle app, std::string entry_id, history::JournalEntryChange change) {
  auto store = history_store_of(app);
  if (!store) co_return base::Unexpected(std::move(store.error()));
  co_return co_await history::update_journal_entry(**store, std::move(entry_id), std::move(change));
}

asio::awaitable<base::Result<OperationJournalEntry, core::AppError>>
find_journal_entry_by_source_history(commands::AppHandle app, std::string source_history_id,
                                     std::optional<OperationJournalFeature> feature) {
  auto store = history_store_of(app);
  if (!store) co_return base::Unexpected(std::move(store.error()));
  co_return co_await history::find_journal_entry_by_source_history(
      **store, std::move(source_history_id), feature);
}

std::vector<std::string> install_journal_commands(commands::CommandTable& table,
                                                  commands::AppHandle& app,
                                                  const commands::CommandLineSetup& setup) {
  (void)app;
  (void)setup;
  std::vector<std::string> failures;
  auto keep = [&failures](base::Result<void, std::string> registered) {
    if (!registered) failures.push_back(std::move(registered.error()));
  };

  keep(table.register_command(
      "fetch_operation_journal", {"app", "page", "page_size", "feature"},
      [](commands::AppHandle app, std::optional<std::uint32_t> page,
         std::optional<std::uint32_t> page_size, std::optional<OperationJournalFeature> feature)
          -> asio::awaitable<core::DomainResult<Page<OperationJournalEntry>>> {
        auto read = co_await read_operation_journal_page(std::move(app), page, page_size, feature);
        if (!read) co_return app_domain(std::move(read.error()));
        co_return std::move(*read);
      }));

  keep(table.register_command(
      "add_operation_journal_entry", {"app", "entry"},
      [](commands::AppHandle app,
         OperationJournalEntry entry) -> asio::awaitable<core::DomainResult<void>> {
        auto appended = co_await append_journal_entry(std::move(app), std::move(entry));
        if (!appended) co_return app_domain(std::move(appended.error()));
        co_return core::DomainResult<void>();
      }));

  return failures;
}

}  // namespace pelmor::app
