#include "features/booster/scheduled_tasks/models.hpp"

#include <algorithm>
#include <cstddef>

namespace pelmor::booster {
namespace {

unsigned char fold(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

}  // namespace

bool task_name_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(a[i]);
    const unsigned char y = fold(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

void sort_tasks_by_name(std::vector<ScheduledTask>& tasks) {
  std::stable_sort(tasks.begin(), tasks.end(), [](const ScheduledTask& x, const ScheduledTask& y) {
    return task_name_less(x.name, y.name);
  });
}

}  // namespace pelmor::booster
