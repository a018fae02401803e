// MinGW's g++ sees the coroutine frames' own allocation and deletion as a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/experimental/awaitable_operators.hpp>

#include "features/system/inventory/bundle_items.hpp"
#include "features/system/inventory/record_readers.hpp"

namespace pelmor::system::bundle_detail {

asio::awaitable<void> collect_graphics(const context::AppContext* on,
                                       const core::GraphicsSources* g, SystemInformationBundle* b) {
  using namespace asio::experimental::awaitable_operators;
  co_await (
      collect_bundle_item(on, "graphics_info", graphics_reader<&read_graphics_record>(g),
                          &b->graphics) &&
      collect_bundle_item(on, "detailed_gpu_info", graphics_reader<&read_gpu_details_record>(g),
                          &b->gpu_details) &&
      collect_bundle_item(on, "detailed_gpu_info_all", graphics_reader<&read_gpu_list_record>(g),
                          &b->gpu_details_all));
}

}  // namespace pelmor::system::bundle_detail
