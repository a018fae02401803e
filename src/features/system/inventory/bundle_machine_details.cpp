// MinGW's g++ sees the coroutine frames' own allocation and deletion as a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/experimental/awaitable_operators.hpp>

#include "features/system/inventory/bundle_items.hpp"
#include "features/system/inventory/record_readers.hpp"

namespace pelmor::system::bundle_detail {

asio::awaitable<void> collect_machine_details(const context::AppContext* on,
                                              windows::Machine* m, SystemInformationBundle* b) {
  using namespace asio::experimental::awaitable_operators;
  co_await (
      collect_bundle_item(on, "os_info", machine_reader<&read_os_record>(m), &b->os_info) &&
      collect_bundle_item(on, "detailed_cpu_info", machine_reader<&read_cpu_details_record>(m),
                          &b->cpu_details) &&
      collect_memory_storage_details(on, m, b));
}

}  // namespace pelmor::system::bundle_detail
