// MinGW's g++ sees the coroutine frames' own allocation and deletion as a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/experimental/awaitable_operators.hpp>

#include "features/system/inventory/bundle_items.hpp"
#include "features/system/inventory/record_readers.hpp"

namespace pelmor::system::bundle_detail {

asio::awaitable<void> collect_memory_storage_details(const context::AppContext* on,
                                                     windows::Machine* m,
                                                     SystemInformationBundle* b) {
  using namespace asio::experimental::awaitable_operators;
  co_await (collect_bundle_item(on, "detailed_memory_info",
                                machine_reader<&read_memory_details_record>(m),
                                &b->memory_details) &&
            collect_bundle_item(on, "detailed_storage_info",
                                machine_reader<&read_storage_details_record>(m),
                                &b->storage_details));
}

}  // namespace pelmor::system::bundle_detail
