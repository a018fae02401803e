#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/base/result.hpp"

namespace pelmor::windows {

// PDH statuses the program tells apart.
inline constexpr std::uint32_t kPdhCstatusValidData = 0x00000000;
inline constexpr std::uint32_t kPdhCstatusNewData = 0x00000001;
inline constexpr std::uint32_t kPdhNoData = 0x800007D5;
inline constexpr std::uint32_t kPdhCstatusNoObject = 0xC0000BB8;
inline constexpr std::uint32_t kPdhCstatusNoCounter = 0xC0000BB9;
inline constexpr std::uint32_t kPdhCstatusInvalidData = 0xC0000BBA;
inline constexpr std::uint32_t kPdhInvalidArgument = 0xC0000BBD;
inline constexpr std::uint32_t kPdhInvalidData = 0xC0000BC6;

// A counter of one query, as PdhAddEnglishCounterW handed it out.
using PerformanceCounterHandle = std::uintptr_t;

// PdhGetFormattedCounterValue(counter, PDH_FMT_DOUBLE, no type, &value): the call's status, the
// value's CStatus and its double.
struct FormattedCounterValue {
  std::uint32_t status = 0;
  std::uint32_t c_status = 0;
  double value = 0;
};

// An open real-time PDH query; dropping it closes it (PdhCloseQuery), which releases its
// counters. One thread uses a query at a time.
class PerformanceQuery {
 public:
  virtual ~PerformanceQuery() = default;

  // PdhAddEnglishCounterW(query, path, 0, &counter): the status; on 0 `counter` is set.
  virtual std::uint32_t add_english_counter(std::string_view path,
                                            PerformanceCounterHandle& counter) = 0;
  // PdhCollectQueryData: the status. Rate counters read from the last two collections.
  virtual std::uint32_t collect() = 0;
  virtual FormattedCounterValue formatted_double(PerformanceCounterHandle counter) = 0;
};

// The performance counters of PDH (pdh.dll), read by their English paths.
class PerformanceCounters {
 public:
  virtual ~PerformanceCounters() = default;

  // PdhOpenQueryW(no data source, 0, &query): the query, or the non-zero status.
  virtual base::Result<std::unique_ptr<PerformanceQuery>, std::uint32_t> open_query() = 0;
};

}  // namespace pelmor::windows
