#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/base/result.hpp"
#include "core/windows/nvml.hpp"
#include "features/graphics/nvidia_details.hpp"

// The program's access to NVIDIA's management library: one initialised instance for the whole
// process, the choice of the one NVIDIA GPU the program reports on, and the details read.
namespace pelmor::graphics {

inline constexpr std::string_view kNvidiaTarget = "pelmor::features::system::graphics::nvidia";

// The failure of one NVML operation: a status other than success, or a failure of the library
// layer around the calls.
class NvmlCallError {
 public:
  struct Status {
    std::uint32_t code = 0;
    bool operator==(const Status&) const = default;
  };
  struct LibraryNotLoaded {  // nvml.dll itself could not be loaded; the loader's text
    std::string text;
    bool operator==(const LibraryNotLoaded&) const = default;
  };
  struct MissingFunction {  // the loaded library does not export it
    std::string function;
    bool operator==(const MissingFunction&) const = default;
  };
  struct InvalidUtf8 {
    bool operator==(const InvalidUtf8&) const = default;
  };
  struct NulInText {
    bool operator==(const NulInText&) const = default;
  };
  struct UnexpectedVariant {  // an enumeration value that is none of the known ones
    std::uint32_t value = 0;
    bool operator==(const UnexpectedVariant&) const = default;
  };
  using Variant =
      std::variant<Status, LibraryNotLoaded, MissingFunction, InvalidUtf8, NulInText, UnexpectedVariant>;

  NvmlCallError(Variant value) : value_(std::move(value)) {}  // NOLINT
  static NvmlCallError status(std::uint32_t code) { return NvmlCallError(Status{code}); }
  static NvmlCallError from(const windows::NvmlCallFailure& failure);

  const Variant& value() const { return value_; }
  // The NVML status, for a failure that is one.
  std::optional<std::uint32_t> nvml_status() const;
  // The form log lines carry: NotFound, GpuLost, FailedToLoadSymbol("..."), UnexpectedVariant(5).
  std::string debug() const;
  // NVML's own wording of a status ("a query to find an object was unsuccessful"); the library
  // layer's text otherwise.
  std::string display() const;

  bool operator==(const NvmlCallError&) const = default;

 private:
  Variant value_;
};

// Why the shared instance could not be had.
class NvmlInitFailure {
 public:
  enum class Kind : std::uint8_t { kDriverNotLoaded, kLibraryNotFound, kNotSupported, kOther };

  // Statuses 9, 12 and 3 of nvmlInit_v2 are named; anything else is Other with its description.
  static NvmlInitFailure classify(NvmlCallError cause);

  Kind kind() const { return kind_; }
  const NvmlCallError& cause() const { return cause_; }
  // nvml.dll itself could not be loaded.
  bool library_not_loaded() const;
  // "NVIDIA driver not loaded", "NVML library not found", "NVML not supported on this system", or
  // the text of Other.
  std::string display() const;
  // DriverNotLoaded, LibraryNotFound, NotSupported, Other("text").
  std::string debug() const;

  bool operator==(const NvmlInitFailure&) const = default;

 private:
  NvmlInitFailure(Kind kind, NvmlCallError cause) : kind_(kind), cause_(std::move(cause)) {}
  Kind kind_;
  NvmlCallError cause_;
};

// The loaded and initialised library.
struct NvmlInstance {
  std::unique_ptr<windows::NvmlLibrary> library;
};

// An open device of the shared instance. The program never closes device handles.
struct NvidiaDevice {
  NvmlInstance* instance = nullptr;
  windows::NvmlDevice handle = 0;

  windows::NvmlLibrary& nvml() const { return *instance->library; }
};

// What identifies the bootstrap device across calls, most stable first.
struct NvidiaDeviceIdentity {
  std::optional<std::string> uuid;
  std::optional<std::string> pci_bus_id;
  std::uint32_t bootstrap_index = 0;
  bool operator==(const NvidiaDeviceIdentity&) const = default;
};

struct NvidiaBootstrapDevice {
  NvidiaDeviceIdentity identity;
  NvidiaDevice device;
};

// "UUID:<uuid>", else "PCI:<bus id>", else "Index:<n>".
std::string nvidia_device_label(const NvidiaDeviceIdentity& identity);

// The GPU that drives a display, else the lowest index that opens; NotFound without one.
base::Result<std::uint32_t, NvmlCallError> select_bootstrap_index(NvmlInstance& instance);

// The UUID and PCI bus ID of `device` (each absent when it cannot be read as a text inside its
// buffer), with `index` as the bootstrap index.
NvidiaDeviceIdentity read_nvidia_device_identity(const NvidiaDevice& device, std::uint32_t index);

// The process's NVML: loaded on first use, initialised once, never shut down. Failures are not
// remembered: the next call loads and initialises again. Any thread may call at once.
class NvmlAccess {
 public:
  // `owner` keeps the facility's machine alive as long as this.
  explicit NvmlAccess(windows::Nvml& nvml, std::shared_ptr<const void> owner = {});
  ~NvmlAccess();
  NvmlAccess(const NvmlAccess&) = delete;
  NvmlAccess& operator=(const NvmlAccess&) = delete;

  base::Result<NvmlInstance*, NvmlInitFailure> init_nvml();
  std::optional<NvidiaDevice> nvidia_device_by_index(std::uint32_t index);
  // Selected again on every call.
  std::optional<NvidiaBootstrapDevice> preferred_nvidia_bootstrap_device();
  // By UUID, else by PCI bus ID, else by the bootstrap index.
  std::optional<NvidiaDevice> open_nvidia_bootstrap_device(const NvidiaDeviceIdentity& identity);

 private:
  windows::Nvml& nvml_;
  std::shared_ptr<const void> owner_;
  std::atomic<NvmlInstance*> instance_{nullptr};
};

// The names of nvmlDeviceGetArchitecture's values; nothing for a value that is none of them.
std::optional<std::string> nvidia_architecture_name(std::uint32_t value);

std::optional<std::uint64_t> read_nvidia_memory_total(const NvidiaBootstrapDevice& device);
std::optional<std::uint32_t> read_nvidia_max_graphics_clock(const NvidiaBootstrapDevice& device);

// One blocking read of the bootstrap device's total memory, maximum graphics clock and
// architecture; nothing without the total memory.
std::optional<NvidiaGpuDetails> gather_nvidia_gpu_details(NvmlAccess& nvml);

}  // namespace pelmor::graphics
