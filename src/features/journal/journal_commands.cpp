/*
 * Binds two named commands to the journal functions of the context namespace, each as a coroutine
 * that awaits the context call and answers with its value or with its error turned into a domain
 * error.
 */
#include "features/journal/journal_commands.hpp"

#include <utility>

#include "context/journal.hpp"

namespace pelmor::journal {
namespace {

using history::OperationJournalEntry;
using history::OperationJournalFeature;
using history::Page;

// Gives the error side alone, so both handlers can return it although their results hold different
// value types.
base::Unexpected<core::DomainError> app_domain(core::AppError error) {
  return base::Unexpected(core::DomainError::app(std::move(error)));
}

}  // namespace

commands::InstallFailures install_journal(commands::CommandTable& table, commands::AppHandle&) {
  commands::Registrar commands(table);

  // The listed names follow the order of the handler's parameters. Page, page size and feature may
  // be absent and are passed on unset, since no default is chosen here.
  commands.add(
      "fetch_operation_journal", {"app", "page", "page_size", "feature"},
      [](commands::AppHandle app, std::optional<std::uint32_t> page,
         std::optional<std::uint32_t> page_size, std::optional<OperationJournalFeature> feature)
          -> asio::awaitable<core::DomainResult<Page<OperationJournalEntry>>> {
        auto read =
            co_await context::read_operation_journal_page(std::move(app), page, page_size, feature);
        if (!read) co_return app_domain(std::move(read.error()));
        co_return std::move(*read);
      });

  commands.add("add_operation_journal_entry", {"app", "entry"},
               [](commands::AppHandle app,
                  OperationJournalEntry entry) -> asio::awaitable<core::DomainResult<void>> {
                 auto appended =
                     co_await context::append_journal_entry(std::move(app), std::move(entry));
                 if (!appended) co_return app_domain(std::move(appended.error()));
                 co_return core::DomainResult<void>();
               });

  return std::move(commands).failures();
}

}  // namespace pelmor::journal
