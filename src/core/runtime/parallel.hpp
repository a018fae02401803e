#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/result.hpp"

namespace pelmor::runtime {

// A data-parallel pool: a job over a list is spread over the pool's threads and the calling
// thread, which waits until every element is done. A map of few elements (at most two per
// thread) is handed out at once; a longer one is begun by the caller alone, which hands the rest
// out once it looks long enough to be worth waking a worker (a fifth of a millisecond), so a map
// of a few dozen quick elements costs no wake-up. The results keep the list's order whatever
// the timing. A job that throws fails alone: its element's result is the exception's text and
// every other element still runs.
//
// The size counts the calling thread: a pool of 1 runs every element on the caller, in order
// (tests and benchmarks). A job may itself map over the pool: the caller takes elements as the
// workers do, so a nested map finishes even when every worker is busy.
class ParallelPool {
 public:
  // `threads` of 0 means one per logical processor.
  explicit ParallelPool(std::size_t threads = 0);
  ~ParallelPool();
  ParallelPool(const ParallelPool&) = delete;
  ParallelPool& operator=(const ParallelPool&) = delete;

  std::size_t size() const { return workers_ + 1; }

  // Calls job(i) for every i below `count`, then returns. Every call has returned or thrown by
  // then; the thrown error of element i is in failures[i] (the text of std::exception::what, or
  // "unknown exception").
  void for_each_index(std::size_t count, const std::function<void(std::size_t)>& job,
                      std::vector<std::optional<std::string>>* failures);

  // The results of f(item) for every item, in the items' order.
  template <class T, class F>
  auto map(std::span<T> items, F&& f)
      -> std::vector<base::Result<std::invoke_result_t<F&, T&>, std::string>> {
    using R = std::invoke_result_t<F&, T&>;
    std::vector<std::optional<R>> values(items.size());
    std::vector<std::optional<std::string>> failures;
    for_each_index(
        items.size(), [&](std::size_t i) { values[i].emplace(f(items[i])); }, &failures);
    std::vector<base::Result<R, std::string>> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (failures[i]) {
        out.emplace_back(base::Unexpected(std::move(*failures[i])));
      } else {
        out.emplace_back(std::move(*values[i]));
      }
    }
    return out;
  }
  template <class T, class F>
  auto map(std::vector<T>& items, F&& f) {
    return map(std::span<T>(items), std::forward<F>(f));
  }

 private:
  struct Shared;
  std::size_t workers_ = 0;
  std::shared_ptr<Shared> shared_;
};

// The process's pool, one thread per logical processor, made on first use.
ParallelPool& default_parallel_pool();

}  // namespace pelmor::runtime
