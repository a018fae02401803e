#include "features/booster/dns_optimizer/install.hpp"

#include <memory>

#include "core/error.hpp"
#include "core/log/span.hpp"
#include "features/booster/dns_optimizer/catalog.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster {

commands::InstallFailures install_dns_optimizer(commands::CommandTable& table,
                                                commands::AppHandle& app) {
  using dns::DnsOptimizerState;
  using DnsState = commands::State<DnsOptimizerState>;
  app.state().manage(dns::init_dns_optimizer_state());

  commands::Registrar commands(table);
  commands.add(
      "get_dns_servers", {"state"},
      [](DnsState state) -> asio::awaitable<core::DomainResult<std::vector<dns::DnsServer>>> {
        log::Span span(log::Level::info, "pelmor::commands", "get_dns_servers");
        co_return co_await dns::list_dns_servers(*state);
      });
  commands.add("cancel_dns_test", {"state"},
               [](DnsState state) -> asio::awaitable<core::DomainResult<bool>> {
                 co_return state->test->cancel();
               });
  return std::move(commands).failures();
}

}  // namespace pelmor::booster
