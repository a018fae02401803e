#include "features/booster/scheduled_tasks/models.hpp"

#include <algorithm>
#include <cstddef>

#include "core/base/reorder.hpp"

namespace pelmor::booster {
namespace {

unsigned char fold(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

}  // namespace

int task_name_order(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(a[i]);
    const unsigned char y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool task_name_less(std::string_view a, std::string_view b) { return task_name_order(a, b) < 0; }

void sort_tasks_by_name(std::vector<ScheduledTask>& tasks) {
  // The order is worked out on indexes, equal names settled by their place, and each record
  // moved once or twice: a task record is large and a sort of the records moves it many times.
  std::vector<std::size_t> order(tasks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&tasks](std::size_t x, std::size_t y) {
    const int by_name = task_name_order(tasks[x].name, tasks[y].name);
    return by_name != 0 ? by_name < 0 : x < y;
  });
  base::apply_order(tasks, order);
}

}  // namespace pelmor::booster
