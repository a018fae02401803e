// MinGW's g++ sees the coroutine frames' own allocation and deletion as a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/experimental/awaitable_operators.hpp>

#include "features/system/inventory/bundle_items.hpp"
#include "features/system/inventory/record_readers.hpp"

namespace pelmor::system::bundle_detail {

asio::awaitable<void> collect_machine_texts(const context::AppContext* on, windows::Machine* m,
                                            SystemInformationBundle* b) {
  using namespace asio::experimental::awaitable_operators;
  co_await (
      collect_bundle_item(on, "hostname", machine_reader<&read_hostname_record>(m), &b->hostname) &&
      collect_bundle_item(on, "architecture_info", machine_reader<&read_architecture_record>(m),
                          &b->system_architecture) &&
      collect_bundle_item(on, "bios_info", machine_reader<&read_bios_record>(m), &b->bios) &&
      collect_bundle_item(on, "motherboard_info", machine_reader<&read_motherboard_record>(m),
                          &b->motherboard) &&
      collect_bundle_item(on, "processor_info", machine_reader<&read_processor_record>(m),
                          &b->processor) &&
      collect_bundle_item(on, "memory_info", machine_reader<&read_memory_record>(m), &b->memory) &&
      collect_bundle_item(on, "network_info", machine_reader<&read_network_record>(m),
                          &b->network) &&
      collect_bundle_item(on, "storage_info", machine_reader<&read_storage_record>(m),
                          &b->storage));
}

}  // namespace pelmor::system::bundle_detail
