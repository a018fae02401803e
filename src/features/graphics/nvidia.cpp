/*
 * Wraps NVML for the rest of the program: it loads and initialises the library on demand, picks
 * one GPU to report on and reads a few facts about it. Raw call results pass through checked(),
 * which turns a failure into an NvmlCallError; init failures are further sorted into an
 * NvmlInitFailure. Threads share the one instance held by NvmlAccess, published through an atomic
 * pointer, and the device-opening methods call init_nvml() first. gather_nvidia_gpu_details() runs
 * the full path: instance, bootstrap index, handle, identity, then the reads. Below init_nvml(),
 * failures are mostly logged and become an empty optional, so callers learn that a value is absent
 * but not why.
 */
#include "features/graphics/nvidia.hpp"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/base/try.hpp"
#include "core/base/utf.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"

namespace pelmor::graphics {
namespace {

// One row of the status table: `kind` feeds NvmlCallError::debug() and `text` feeds display(), so
// a new row changes both forms at once.
struct StatusText {
  std::uint32_t code;
  std::string_view kind;
  std::string_view text;
};

// NVML's statuses with its own wording of each.
constexpr std::array kStatuses = {
    StatusText{1, "Uninitialized", "NVML was not first initialized with nvmlInit()"},
    StatusText{2, "InvalidArg", "a supplied argument is invalid"},
    StatusText{3, "NotSupported", "the requested operation is not available on the target device"},
    StatusText{4, "NoPermission", "the current user does not have permission for operation"},
    StatusText{5, "AlreadyInitialized", "NVML has already been initialized"},
    StatusText{6, "NotFound", "a query to find an object was unsuccessful"},
    StatusText{7, "InsufficientSize", "an input argument is not large enough"},
    StatusText{8, "InsufficientPower",
               "a device's external power cables are not properly attached"},
    StatusText{9, "DriverNotLoaded", "NVIDIA driver is not loaded"},
    StatusText{10, "Timeout", "user provided timeout passed"},
    StatusText{11, "IrqIssue", "NVIDIA Kernel detected an interrupt issue with a GPU"},
    StatusText{12, "LibraryNotFound", "a shared library couldn't be found or loaded"},
    StatusText{13, "FunctionNotFound", "a function couldn't be found in a shared library"},
    StatusText{14, "CorruptedInfoROM", "the infoROM is corrupted"},
    // NVML's own spelling.
    StatusText{15, "GpuLost", "device fell off the bus or has otherwise become inacessible"},
    StatusText{16, "ResetRequired", "device requires a reset before it can be used again"},
    StatusText{17, "OperatingSystem",
               "the GPU control device has been blocked by the operating system/cgroups"},
    StatusText{18, "LibRmVersionMismatch", "RM detects a driver/library version mismatch"},
    StatusText{19, "InUse",
               "an operation cannot be performed because the GPU is currently in use"},
    StatusText{20, "InsufficientMemory", "insufficient memory"},
    StatusText{21, "NoData", "no data"},
    StatusText{22, "VgpuEccNotSupported",
               "the requested vgpu operation is not available on target device, because ECC is "
               "enabled"},
    StatusText{999, "Unknown", "an internal driver error occurred"},
};

// Scans the table by code, because the codes have a gap (22 is followed by 999) and cannot serve
// as an index. The pointer refers to a static row and stays valid; null means a code without a
// row, which debug() and display() then print as a number.
const StatusText* find_status(std::uint32_t code) {
  for (const StatusText& status : kStatuses) {
    if (status.code == code) return &status;
  }
  return nullptr;
}

// Wraps a text in double quotes and puts a backslash before each inner quote or backslash, so the
// end of the text stays unambiguous in a log line: a\b becomes "a\\b". Other characters, line
// breaks included, pass unchanged.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Joins several lambdas into one visitor for std::visit. Each alternative of
// NvmlCallError::Variant needs a matching lambda, so adding an alternative without extending
// debug() and display() stops the build. The lambdas of one visit must also share a return type,
// which is why literals are wrapped in std::string.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The text NVML wrote into a buffer, up to its NUL; a buffer without one, or bytes that are not
// UTF-8, are no text.
template <std::size_t N>
std::optional<std::string> buffer_text(const std::array<char, N>& buffer) {
  // The search is bounded by N, so a buffer that NVML left without a terminator is rejected
  // instead of being read past its end. A buffer that starts with NUL yields an empty string,
  // which is a present value and not nullopt.
  const void* nul = std::memchr(buffer.data(), '\0', N);
  if (nul == nullptr) return std::nullopt;
  std::string text(buffer.data(), static_cast<const char*>(nul));
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// A text for NVML: it goes over as a C string, so an inner NUL would cut it short.
base::Result<void, NvmlCallError> c_string(const std::string& text) {
  if (text.find('\0') != std::string::npos) return base::Unexpected(NvmlCallError(NvmlCallError::NulInText{}));
  return {};
}

// Moves a wrapper result into this module's error type, so that callers can log it with debug()
// and pass it on with PELMOR_TRY. The value is moved out, which lets T be a type that is costly to
// copy; the void case has no value to move and returns plain success.
template <class T>
base::Result<T, NvmlCallError> checked(windows::NvmlResult<T> result) {
  if (!result) return base::Unexpected(NvmlCallError::from(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Log fields need a string, so an absent value is written as the word unset.
std::string text_or_unset(const std::optional<std::string>& text) {
  return text ? *text : std::string("unset");
}

}  // namespace

// A missing function is tested first, since in that case the call never reached NVML and the
// status says nothing about the device.
NvmlCallError NvmlCallError::from(const windows::NvmlCallFailure& failure) {
  if (failure.function_missing()) return NvmlCallError(MissingFunction{failure.missing_function});
  return status(failure.status);
}

// Only the Status alternative yields a number. UnexpectedVariant also carries one, but that is an
// enumeration value and must not be compared with NVML status codes.
std::optional<std::uint32_t> NvmlCallError::nvml_status() const {
  if (const auto* status = std::get_if<Status>(&value_)) return status->code;
  return std::nullopt;
}

std::string NvmlCallError::debug() const {
  return std::visit(
      Overloaded{
          [](const Status& s) {
            if (const StatusText* known = find_status(s.code)) return std::string(known->kind);
            // A status without a table row takes the same form as an enumeration value outside the
            // known ones: code 23 prints as UnexpectedVariant(23).
            return fmt::format("UnexpectedVariant({})", s.code);
          },
          [](const LibraryNotLoaded& l) { return "LibloadingError(" + debug_quoted(l.text) + ")"; },
          [](const MissingFunction& m) {
            return "FailedToLoadSymbol(" + debug_quoted("the library does not export " + m.function) +
                   ")";
          },
          [](const InvalidUtf8&) { return std::string("Utf8Error"); },
          [](const NulInText&) { return std::string("NulError"); },
          [](const UnexpectedVariant& u) { return fmt::format("UnexpectedVariant({})", u.value); },
      },
      value_);
}

std::string NvmlCallError::display() const {
  return std::visit(
      Overloaded{
          [](const Status& s) {
            if (const StatusText* known = find_status(s.code)) return std::string(known->text);
            return fmt::format("an unexpected NVML status was returned: {}", s.code);
          },
          [](const LibraryNotLoaded& l) { return l.text; },
          [](const MissingFunction& m) {
            return "a function was not found in the NVML library: " + m.function;
          },
          [](const InvalidUtf8&) { return std::string("NVML returned a text that is not UTF-8"); },
          [](const NulInText&) {
            return std::string("a text passed to NVML contains a NUL character");
          },
          [](const UnexpectedVariant& u) {
            return fmt::format("NVML returned an unexpected enumeration value: {}", u.value);
          },
      },
      value_);
}

// Failures without an NVML status count as 0, which matches no case and ends as kOther. So an
// nvml.dll that could not be loaded is kOther, while kLibraryNotFound means that NVML itself
// answered with that status; library_not_loaded() tells the former apart. The cause is kept whole
// in either case, and moved only after the switch has read it.
NvmlInitFailure NvmlInitFailure::classify(NvmlCallError cause) {
  Kind kind = Kind::kOther;
  switch (cause.nvml_status().value_or(0)) {
    case windows::kNvmlErrorDriverNotLoaded: kind = Kind::kDriverNotLoaded; break;
    case windows::kNvmlErrorLibraryNotFound: kind = Kind::kLibraryNotFound; break;
    case windows::kNvmlErrorNotSupported: kind = Kind::kNotSupported; break;
    default: break;
  }
  return NvmlInitFailure(kind, std::move(cause));
}

bool NvmlInitFailure::library_not_loaded() const {
  return std::holds_alternative<NvmlCallError::LibraryNotLoaded>(cause_.value());
}

std::string NvmlInitFailure::display() const {
  switch (kind_) {
    case Kind::kDriverNotLoaded: return "NVIDIA driver not loaded";
    case Kind::kLibraryNotFound: return "NVML library not found";
    case Kind::kNotSupported: return "NVML not supported on this system";
    case Kind::kOther: break;
  }
  // Only kOther gets here, where the kind says nothing by itself and the text of the cause has to.
  return cause_.display();
}

std::string NvmlInitFailure::debug() const {
  switch (kind_) {
    case Kind::kDriverNotLoaded: return "DriverNotLoaded";
    case Kind::kLibraryNotFound: return "LibraryNotFound";
    case Kind::kNotSupported: return "NotSupported";
    case Kind::kOther: break;
  }
  return "Other(" + debug_quoted(cause_.display()) + ")";
}

std::string nvidia_device_label(const NvidiaDeviceIdentity& identity) {
  if (identity.uuid) return "UUID:" + *identity.uuid;
  if (identity.pci_bus_id) return "PCI:" + *identity.pci_bus_id;
  return fmt::format("Index:{}", identity.bootstrap_index);
}

// Walks the indexes in ascending order and stops at the first device with an active display; the
// first one that opened is kept as the fallback. With three GPUs where 0 fails to open, 1 opens
// without a display and 2 has one, the result is 2; if 2 had none either, it would be 1. A failed
// device count is returned as its own error, while zero devices become NotFound.
base::Result<std::uint32_t, NvmlCallError> select_bootstrap_index(NvmlInstance& instance) {
  windows::NvmlLibrary& nvml = *instance.library;
  const std::uint32_t count = PELMOR_TRY(checked(nvml.device_count()));
  if (count == 0) return base::Unexpected(NvmlCallError::status(windows::kNvmlErrorNotFound));
  std::optional<std::uint32_t> fallback;
  for (std::uint32_t index = 0; index < count; ++index) {
    auto handle = checked(nvml.handle_by_index(index));
    if (!handle) {
      PELMOR_LOG_TRACE(kNvidiaTarget, "Failed to inspect NVIDIA device during bootstrap",
                       log::field("err", handle.error().debug()), log::field("index", index));
      // One GPU that cannot be opened must not hide the others, so the loop goes on and the error
      // survives only in the log.
      continue;
    }
    // Set once, so the lowest index that opens wins over later ones. An optional is needed because
    // 0 is a valid index.
    if (!fallback) fallback = index;
    // A failed display query, or a state other than 0 and 1, only passes this device over.
    auto active = nvml.display_active(*handle);
    if (active && *active == 1) return index;
  }
  if (fallback) return *fallback;
  // Reached when there were devices but none could be opened; the separate errors are replaced by
  // the same NotFound as for no devices.
  return base::Unexpected(NvmlCallError::status(windows::kNvmlErrorNotFound));
}

// Each text is read on its own, so a failed UUID query still leaves the bus ID. Even with both
// absent the identity is usable, because the index is always filled in.
NvidiaDeviceIdentity read_nvidia_device_identity(const NvidiaDevice& device, std::uint32_t index) {
  NvidiaDeviceIdentity identity;
  identity.bootstrap_index = index;
  if (auto uuid = device.nvml().uuid(device.handle)) identity.uuid = buffer_text(*uuid);
  if (auto bus_id = device.nvml().pci_bus_id(device.handle)) {
    identity.pci_bus_id = buffer_text(*bus_id);
  }
  return identity;
}

NvmlAccess::NvmlAccess(windows::Nvml& nvml, std::shared_ptr<const void> owner)
    : nvml_(nvml), owner_(std::move(owner)) {}

// The atomic holds a raw pointer, so this object must free it by hand; null is fine for delete. It
// happens before the members are destroyed, so the library goes while `owner_` is still held. Each
// NvidiaDevice handed out points into this instance and must not be used afterwards.
NvmlAccess::~NvmlAccess() { delete instance_.load(); }

base::Result<NvmlInstance*, NvmlInitFailure> NvmlAccess::init_nvml() {
  // The acquire load pairs with the exchange below, so a thread that sees the pointer also sees
  // the finished instance behind it. After the first success every call ends here.
  if (NvmlInstance* instance = instance_.load(std::memory_order_acquire)) return instance;
  auto loaded = nvml_.load();
  // Gathers the two ways to fail, loading and initialising, so that both are classified and logged
  // in one place. On either one `instance_` is left untouched.
  std::optional<NvmlCallError> failure;
  if (!loaded) {
    failure.emplace(NvmlCallError::LibraryNotLoaded{std::move(loaded.error())});
  } else if (auto initialised = checked((*loaded)->init()); !initialised) {
    failure.emplace(std::move(initialised.error()));
    loaded->reset();  // releases the library again
  }
  if (failure) {
    // Classifies a copy, because the original is still needed for its debug text on the next line.
    NvmlInitFailure classified = NvmlInitFailure::classify(*failure);
    const std::string err = failure->debug();
    switch (classified.kind()) {
      case NvmlInitFailure::Kind::kDriverNotLoaded:
        PELMOR_LOG_DEBUG(kNvidiaTarget, "NVML driver not loaded", log::field("err", err));
        break;
      case NvmlInitFailure::Kind::kLibraryNotFound:
        PELMOR_LOG_DEBUG(kNvidiaTarget, "NVML library not found", log::field("err", err));
        break;
      case NvmlInitFailure::Kind::kNotSupported:
        PELMOR_LOG_DEBUG(kNvidiaTarget, "NVML not supported on this system",
                         log::field("err", err));
        break;
      case NvmlInitFailure::Kind::kOther:
        PELMOR_LOG_DEBUG(kNvidiaTarget, "NVML initialization failed", log::field("err", err));
        break;
    }
    return base::Unexpected(std::move(classified));
  }
  PELMOR_LOG_DEBUG(kNvidiaTarget, "NVML initialized successfully");
  auto fresh = std::make_unique<NvmlInstance>(NvmlInstance{std::move(*loaded)});
  // No lock is held while loading, so several threads may each get this far with an instance of
  // their own. The exchange succeeds only while the pointer is still null, which lets exactly one
  // of them be stored.
  NvmlInstance* expected = nullptr;
  if (instance_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
    // Ownership passes to `instance_`; without release() the unique_ptr would free the instance
    // that was just published.
    return fresh.release();
  }
  // Another thread stored its instance first: this one is shut down and released.
  (void)fresh->library->shutdown();
  fresh.reset();
  // The failed exchange wrote the winner's pointer into `expected`, so all racing threads return
  // the same instance.
  return expected;
}

std::optional<NvidiaDevice> NvmlAccess::nvidia_device_by_index(std::uint32_t index) {
  auto instance = init_nvml();
  if (!instance) {
    PELMOR_LOG_DEBUG(kNvidiaTarget, "NVML not available",
                     log::field("err", instance.error().debug()));
    return std::nullopt;
  }
  auto handle = checked((*instance)->library->handle_by_index(index));
  if (!handle) {
    PELMOR_LOG_DEBUG(kNvidiaTarget, "Failed to get NVIDIA device by index",
                     log::field("err", handle.error().debug()), log::field("index", index));
    return std::nullopt;
  }
  return NvidiaDevice{*instance, *handle};
}

// Selection yields just an index, so the handle is opened anew here, and that call can fail even
// though the same index opened a moment before. The identity is read while the handle is at hand,
// so that open_nvidia_bootstrap_device() can find the device again later.
std::optional<NvidiaBootstrapDevice> NvmlAccess::preferred_nvidia_bootstrap_device() {
  auto instance = init_nvml();
  if (!instance) {
    PELMOR_LOG_DEBUG(kNvidiaTarget, "NVML not available",
                     log::field("err", instance.error().debug()));
    return std::nullopt;
  }
  auto index = select_bootstrap_index(**instance);
  if (!index) {
    PELMOR_LOG_DEBUG(kNvidiaTarget, "Failed to select preferred NVIDIA bootstrap device",
                     log::field("err", index.error().debug()));
    return std::nullopt;
  }
  auto handle = (*instance)->library->handle_by_index(*index);
  if (!handle) return std::nullopt;
  const NvidiaDevice device{*instance, *handle};
  return NvidiaBootstrapDevice{read_nvidia_device_identity(device, *index), device};
}

// Tries the identifiers from most to least specific and returns the first handle that opens. A
// failed step is not final: with a UUID that no longer resolves and a valid bus ID, the device
// comes from the bus ID. The index comes last because it is a mere position in the enumeration.
std::optional<NvidiaDevice> NvmlAccess::open_nvidia_bootstrap_device(
    const NvidiaDeviceIdentity& identity) {
  const std::string label = nvidia_device_label(identity);
  auto instance = init_nvml();
  if (!instance) {
    PELMOR_LOG_DEBUG(kNvidiaTarget, "NVML not available",
                     log::field("err", instance.error().debug()), log::field("device_id", label));
    return std::nullopt;
  }
  windows::NvmlLibrary& nvml = *(*instance)->library;
  // Checks for an inner NUL before either lookup, so a text that would be cut short is an error
  // and cannot match some other device.
  const auto by_text = [&nvml](const std::string& text, bool uuid)
      -> base::Result<windows::NvmlDevice, NvmlCallError> {
    PELMOR_TRY(c_string(text));
    return checked(uuid ? nvml.handle_by_uuid(text) : nvml.handle_by_pci_bus_id(text));
  };
  if (identity.uuid) {
    auto handle = by_text(*identity.uuid, true);
    if (handle) return NvidiaDevice{*instance, *handle};
    PELMOR_LOG_TRACE(kNvidiaTarget, "Failed to open NVIDIA device by UUID",
                     log::field("err", handle.error().debug()), log::field("device_id", label));
  }
  if (identity.pci_bus_id) {
    auto handle = by_text(*identity.pci_bus_id, false);
    if (handle) return NvidiaDevice{*instance, *handle};
    PELMOR_LOG_TRACE(kNvidiaTarget, "Failed to open NVIDIA device by PCI bus ID",
                     log::field("err", handle.error().debug()), log::field("device_id", label));
  }
  auto handle = checked(nvml.handle_by_index(identity.bootstrap_index));
  if (handle) return NvidiaDevice{*instance, *handle};
  // Logged at debug level, unlike the trace lines above, because no further identifier is left to
  // try. The label still shows the best one: an identity with a UUID is logged as UUID:...
  // although it was the index that failed here.
  PELMOR_LOG_DEBUG(kNvidiaTarget, "Failed to get NVIDIA device by bootstrap index",
                   log::field("err", handle.error().debug()), log::field("device_id", label));
  return std::nullopt;
}

std::optional<std::string> nvidia_architecture_name(std::uint32_t value) {
  switch (value) {
    case 2: return "Kepler";
    case 3: return "Maxwell";
    case 4: return "Pascal";
    case 5: return "Volta";
    case 6: return "Turing";
    case 7: return "Ampere";
    case 8: return "Ada";
    case 9: return "Hopper";
    case 10: return "Blackwell";
    // NVML's own value for an unknown architecture is a real answer and gets a name, whereas a
    // number missing from this table gives nullopt.
    case 0xFFFFFFFFu: return "Unknown";
    default: return std::nullopt;
  }
}

// Returns the total in bytes, as the caller stores it in memory_total_bytes. A failed call gives
// nullopt and not 0, so the caller can tell an unread size from a real one.
std::optional<std::uint64_t> read_nvidia_memory_total(const NvidiaBootstrapDevice& bootstrap) {
  auto memory = checked(bootstrap.device.nvml().memory_info(bootstrap.device.handle));
  if (!memory) {
    PELMOR_LOG_TRACE(kNvidiaTarget, "Failed to get NVIDIA memory info",
                     log::field("err", memory.error().debug()),
                     log::field("device_id", nvidia_device_label(bootstrap.identity)));
    return std::nullopt;
  }
  return memory->total;
}

std::optional<std::uint32_t> read_nvidia_max_graphics_clock(
    const NvidiaBootstrapDevice& bootstrap) {
  // Asks for the maximum of the graphics clock domain, not the current speed;
  // gather_nvidia_gpu_details() reports it as the boost clock in MHz.
  auto clock = checked(
      bootstrap.device.nvml().max_clock(bootstrap.device.handle, windows::kNvmlClockGraphics));
  if (!clock) {
    PELMOR_LOG_TRACE(kNvidiaTarget, "Failed to get NVIDIA clock info",
                     log::field("err", clock.error().debug()),
                     log::field("device_id", nvidia_device_label(bootstrap.identity)));
    return std::nullopt;
  }
  return *clock;
}

std::optional<NvidiaGpuDetails> gather_nvidia_gpu_details(NvmlAccess& nvml) {
  auto bootstrap = nvml.preferred_nvidia_bootstrap_device();
  if (!bootstrap) return std::nullopt;
  auto memory_total = read_nvidia_memory_total(*bootstrap);
  // Total memory is the one required reading, so it is taken first and its absence ends the whole
  // read. The clock and the architecture may be missing, and the details are still returned with
  // those fields empty.
  if (!memory_total) return std::nullopt;
  NvidiaGpuDetails details;
  details.memory_total_bytes = *memory_total;
  details.boost_clock_mhz = read_nvidia_max_graphics_clock(*bootstrap);
  // A value outside the table is a failed call: no architecture, not "Unknown".
  if (auto value = bootstrap->device.nvml().architecture(bootstrap->device.handle)) {
    details.architecture = nvidia_architecture_name(*value);
  }
  PELMOR_LOG_DEBUG(kNvidiaTarget, "NVIDIA GPU info gathered",
                   log::field("device_id", nvidia_device_label(bootstrap->identity)),
                   log::field("architecture", text_or_unset(details.architecture)),
                   log::field("memory_total_bytes", details.memory_total_bytes),
                   log::field("memory_type", text_or_unset(details.memory_type)),
                   log::field("rebar_enabled", "None"));
  return details;
}

}  // namespace pelmor::graphics
