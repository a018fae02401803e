/*
 * Builds the GPU inventory in steps: enumerate, make the records, add NVIDIA details, then set the
 * tearing flag. Only a failed enumeration fails the whole; trouble in the later steps leaves the
 * records with the values they had. The blocking reads run on the pool, and the NVIDIA one is tied
 * to its waiter by a shared handoff, so the waiter can leave at the limit while the job goes on.
 */
#include "features/graphics/inventory.hpp"

#include <exception>
#include <memory>

#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/external_work.hpp"
#include "core/runtime/handoff.hpp"
#include "features/graphics/nvidia.hpp"

namespace pelmor::graphics {
namespace {

// The NVIDIA read and its wait log under kNvidiaTarget, with the NVIDIA code.

// The job's result, or why it gave none.
using NvidiaJobResult = base::Result<std::optional<NvidiaGpuDetails>, std::string>;

// Turns exceptions into error results, so the handoff is completed with a reason even when the
// reader throws.
NvidiaJobResult run_reader(const NvidiaDetailsReader& reader) {
  try {
    return reader();
  } catch (const std::exception& error) {
    return base::Unexpected(std::string(error.what()));
  } catch (...) {
    return base::Unexpected(std::string("an exception that is not a std::exception"));
  }
}

}  // namespace

asio::awaitable<NvidiaDetailsWait> wait_for_nvidia_details(NvidiaDetailsReader reader,
                                                           std::chrono::milliseconds limit) {
  // Owned by both the job and this coroutine, since either may finish first: after a time-out the
  // job still needs somewhere to put its result.
  auto handoff = std::make_shared<runtime::Handoff<NvidiaJobResult>>();
  runtime::submit_blocking_detached([handoff, reader = std::move(reader)](bool run) {
    if (!run) {
      handoff->complete(base::Unexpected(std::string("the pool for blocking work has shut down")));
      return;
    }
    // Let go before it started: it never runs.
    if (handoff->abandoned()) return;
    handoff->complete(run_reader(reader));
  });

  const base::Clock& clock = runtime::ExternalWork::in_current_task().clock();
  std::optional<NvidiaJobResult> result;
  // The deadline is fixed after the job was submitted, so time spent queued in the pool counts
  // against the limit.
  const auto outcome = co_await handoff->wait_until(clock.mono_now() + limit, clock, result);
  NvidiaDetailsWait wait;
  if (outcome == runtime::Handoff<NvidiaJobResult>::Outcome::kTimedOut) {
    handoff->abandon();
    PELMOR_LOG_WARN(kNvidiaTarget, "Timed out waiting for NVIDIA info",
                    log::field("timeout_ms", static_cast<std::uint64_t>(limit.count())));
    wait.outcome = NvidiaDetailsWait::Outcome::kTimedOut;
    co_return wait;
  }
  // Three layers are unwrapped in turn: whether the job delivered anything, whether the reader
  // ended without an exception, and, further down, whether it had details to give.
  if (!result || !*result) {
    wait.outcome = NvidiaDetailsWait::Outcome::kFailed;
    wait.failure = result ? result->error() : "the job ended without a result";
    PELMOR_LOG_WARN(kNvidiaTarget, "NVIDIA info task failed", log::field("join_err", wait.failure));
    co_return wait;
  }
  if (!**result) {
    wait.outcome = NvidiaDetailsWait::Outcome::kNone;
    co_return wait;
  }
  wait.outcome = NvidiaDetailsWait::Outcome::kDetails;
  wait.details = std::move(**result);
  co_return wait;
}

asio::awaitable<base::Result<std::vector<core::GpuInformation>, windows::WindowsError>>
enrich_nvidia_gpu_information(const GpuInventorySources& sources) {
  GraphicsEnumeration adapters = co_await sources.enumerate();
  // Passed on before any other work, so a failed enumeration starts neither the NVIDIA nor the
  // tearing job.
  if (!adapters) co_return base::Unexpected(std::move(adapters.error()));

  std::vector<core::GpuInformation> records;
  records.reserve(adapters->size());
  for (const GraphicsAdapterRecord& adapter : *adapters) {
    records.push_back(build_gpu_information(adapter));
  }
  if (records.empty()) co_return records;

  // The details name no adapter, so they go only where one NVIDIA record can be meant: with two
  // or more, the record the choice picks need not be the device the library read, and a wrong
  // merge would be cached for a day.
  const std::optional<std::size_t> chosen = select_nvidia_adapter(records, *adapters);
  // select_nvidia_adapter also answers when there are several NVIDIA records, so the count has to
  // be checked separately.
  if (chosen && nvidia_gpu_indices(records).size() == 1 && sources.read_nvidia_details) {
    NvidiaDetailsWait wait =
        co_await wait_for_nvidia_details(sources.read_nvidia_details, kNvidiaDetailsTimeout);
    // No details, a failure and a time-out all end here alike: the record keeps its Windows
    // values.
    if (wait.details && *chosen < records.size()) {
      merge_nvidia_details(records[*chosen], *wait.details);
    }
  }

  if (sources.query_tearing) {
    const TearingQuery& query = sources.query_tearing;
    const auto job = [&query] { return query(); };
    // The job is passed by reference and itself refers to `sources`; both must stay alive until
    // this await resumes.
    auto tearing = co_await runtime::run_blocking(std::ref(job));
    // When the job could not be run, the flag keeps the value the record was built with.
    if (tearing) {
      for (core::GpuInformation& record : records) record.tearing_supported = *tearing;
    }
  }
  co_return records;
}

asio::awaitable<base::Result<core::GpuInformation, core::AppError>> fetch_detailed_gpu_information(
    const GpuInventorySources& sources) {
  auto records = co_await enrich_nvidia_gpu_information(sources);
  if (!records) {
    co_return base::Unexpected(
        core::AppError::operation("Failed to fetch detailed GPU info: " + records.error().display()));
  }
  // No adapters is a success with a default record, which callers can't tell from an error by the
  // result alone.
  if (records->empty()) co_return core::GpuInformation{};
  co_return std::move(records->front());
}

}  // namespace pelmor::graphics
