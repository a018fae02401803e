#pragma once

#include <cstdint>

// What the stand-in amdadlx64.dll saw, read by the tests through its export fake_adlx_counts.
struct FakeAdlxCounts {
  std::int32_t initializes;      // ADLXInitialize calls
  std::int32_t terminates;       // ADLXTerminate calls
  std::int32_t version_queries;  // ADLXQueryFullVersion calls made before an ADLXInitialize
  std::int32_t created;          // interfaces handed out, each holding one reference
  std::int32_t acquires;
  std::int32_t releases;
  std::int32_t over_releases;               // Release on an interface with no reference left
  std::int32_t outstanding_at_terminate;    // references still held at the last ADLXTerminate
  std::int32_t tracking_at_terminate;       // tracking starts not stopped at the last ADLXTerminate
  std::int32_t calls_after_terminate;       // calls into an interface of a terminated session
  std::int32_t foreign_arguments;           // an interface argument that is not a live adapter
  std::int32_t sampling_interval_ms;        // the last SetSamplingInterval, 0 for none
  std::int32_t history_seconds;             // the last SetMaxPerformanceMetricsHistorySize
  std::uint64_t last_version;               // the version the last ADLXInitialize asked for
};

using FakeAdlxCountsFn = void (*)(FakeAdlxCounts*);
