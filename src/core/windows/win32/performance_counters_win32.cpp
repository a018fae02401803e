#include <windows.h>
#include <pdh.h>

#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

class Win32PerformanceQuery final : public PerformanceQuery {
 public:
  explicit Win32PerformanceQuery(PDH_HQUERY query) : query_(query) {}
  ~Win32PerformanceQuery() override { PdhCloseQuery(query_); }
  Win32PerformanceQuery(const Win32PerformanceQuery&) = delete;
  Win32PerformanceQuery& operator=(const Win32PerformanceQuery&) = delete;

  std::uint32_t add_english_counter(std::string_view path,
                                    PerformanceCounterHandle& counter) override {
    auto wide = to_wide(path);
    if (!wide) return kPdhInvalidArgument;
    PDH_HCOUNTER handle = nullptr;
    const PDH_STATUS status = PdhAddEnglishCounterW(query_, wide->c_str(), 0, &handle);
    if (status == ERROR_SUCCESS) counter = reinterpret_cast<PerformanceCounterHandle>(handle);
    return static_cast<std::uint32_t>(status);
  }

  std::uint32_t collect() override {
    return static_cast<std::uint32_t>(PdhCollectQueryData(query_));
  }

  FormattedCounterValue formatted_double(PerformanceCounterHandle counter) override {
    PDH_FMT_COUNTERVALUE value{};
    const PDH_STATUS status = PdhGetFormattedCounterValue(reinterpret_cast<PDH_HCOUNTER>(counter),
                                                          PDH_FMT_DOUBLE, nullptr, &value);
    return {static_cast<std::uint32_t>(status), static_cast<std::uint32_t>(value.CStatus),
            value.doubleValue};
  }

 private:
  PDH_HQUERY query_;
};

class Win32PerformanceCounters final : public PerformanceCounters {
 public:
  base::Result<std::unique_ptr<PerformanceQuery>, std::uint32_t> open_query() override {
    PDH_HQUERY query = nullptr;
    const PDH_STATUS status = PdhOpenQueryW(nullptr, 0, &query);
    if (status != ERROR_SUCCESS) return base::Unexpected(static_cast<std::uint32_t>(status));
    return std::unique_ptr<PerformanceQuery>(std::make_unique<Win32PerformanceQuery>(query));
  }
};

}  // namespace

std::unique_ptr<PerformanceCounters> make_performance_counters() {
  return std::make_unique<Win32PerformanceCounters>();
}

}  // namespace pelmor::windows::win32
