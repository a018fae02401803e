#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace pelmor::base {

// Puts `items[order[i]]` at place i for every i, moving each item once or twice: the order is
// followed one cycle at a time. `order` must be a permutation of the places; it is used up (each
// entry ends naming its own place).
template <class T>
void apply_order(std::vector<T>& items, std::vector<std::size_t>& order) {
  for (std::size_t start = 0; start < items.size(); ++start) {
    if (order[start] == start) continue;
    T held = std::move(items[start]);
    std::size_t at = start;
    while (order[at] != start) {
      const std::size_t from = order[at];
      items[at] = std::move(items[from]);
      order[at] = at;
      at = from;
    }
    items[at] = std::move(held);
    order[at] = at;
  }
}

}  // namespace pelmor::base
