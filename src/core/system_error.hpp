#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>

#include "core/json/json.hpp"

// The error of system information and monitoring: the hardware probes, the live-metric
// collectors and the graphics sources all report one of these.
namespace pelmor::core {

// A failed performance-counter call: its PDH status and what the program was doing.
struct PdhError {
  std::uint32_t code = 0;
  std::string context;

  // "{context} (0x{CODE:08X})".
  std::string display() const;

  friend bool operator==(const PdhError&, const PdhError&) = default;

  static auto json_record() {
    using R = PdhError;
    return json::record("PdhError", json::required("code", &R::code),
                        json::required("context", &R::context));
  }
};

// Why a graphics vendor's readings could not be had.
class GpuMetricsError {
 public:
  struct Unavailable {
    std::string vendor;
    std::string reason;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  struct Transient {
    std::string vendor;
    std::string reason;
    friend bool operator==(const Transient&, const Transient&) = default;
  };
  struct BackendFault {
    std::string vendor;
    std::string reason;
    friend bool operator==(const BackendFault&, const BackendFault&) = default;
  };
  using Variant = std::variant<Unavailable, Transient, BackendFault>;

  GpuMetricsError() = default;
  GpuMetricsError(Variant value) : value_(std::move(value)) {}

  static GpuMetricsError unavailable(std::string vendor, std::string reason) {
    return GpuMetricsError(Unavailable{std::move(vendor), std::move(reason)});
  }
  static GpuMetricsError transient(std::string vendor, std::string reason) {
    return GpuMetricsError(Transient{std::move(vendor), std::move(reason)});
  }
  static GpuMetricsError backend_fault(std::string vendor, std::string reason) {
    return GpuMetricsError(BackendFault{std::move(vendor), std::move(reason)});
  }

  const Variant& value() const { return value_; }
  const std::string& vendor() const;
  const std::string& reason() const;

  // "NVIDIA metrics unavailable: x", "... metrics temporarily unavailable: x",
  // "... metrics backend fault: x".
  std::string display() const;
  // Unavailable { vendor: "NVIDIA", reason: "x" }.
  std::string debug() const;

  friend bool operator==(const GpuMetricsError&, const GpuMetricsError&) = default;

  // {"type": "unavailable" | "transient" | "backendFault", "vendor": ..., "reason": ...}.
  static auto json_enum() {
    namespace json = pelmor::json;
    return json::tagged_enum(
        "GpuMetricsError", &GpuMetricsError::value_, json::internally_tagged("type"),
        json::struct_variant("unavailable", json::required("vendor", &Unavailable::vendor),
                             json::required("reason", &Unavailable::reason)),
        json::struct_variant("transient", json::required("vendor", &Transient::vendor),
                             json::required("reason", &Transient::reason)),
        json::struct_variant("backendFault", json::required("vendor", &BackendFault::vendor),
                             json::required("reason", &BackendFault::reason)));
  }

 private:
  Variant value_;
};

class SystemError {
 public:
  // Windows, Pdh, Monitoring, SystemInfo, Gpu, by position.
  using Variant = std::variant<std::string, PdhError, std::string, std::string, GpuMetricsError>;
  enum class Kind : std::uint8_t { kWindows, kPdh, kMonitoring, kSystemInfo, kGpu };

  SystemError() = default;

  static SystemError windows(std::string text) {
    return SystemError(Variant(std::in_place_index<0>, std::move(text)));
  }
  static SystemError pdh(PdhError error) {
    return SystemError(Variant(std::in_place_index<1>, std::move(error)));
  }
  static SystemError monitoring(std::string text) {
    return SystemError(Variant(std::in_place_index<2>, std::move(text)));
  }
  static SystemError system_info(std::string text) {
    return SystemError(Variant(std::in_place_index<3>, std::move(text)));
  }
  static SystemError gpu(GpuMetricsError error) {
    return SystemError(Variant(std::in_place_index<4>, std::move(error)));
  }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Variant& value() const { return value_; }
  // The text of the three text variants; empty for the others.
  const std::string& text() const;

  // "Windows API Error: x", "PDH Error: x", "Monitoring Error: x", "System Info Error: x",
  // "GPU Error: x", x being the text or the payload's display text.
  std::string display() const;
  // The form log fields carry: Windows("x"), Pdh(PdhError { code: 3221228473, context: "x" }),
  // Gpu(Unavailable { vendor: "AMD", reason: "x" }).
  std::string debug() const;

  // What a command that fails with it answers: the GPU error's own object for Gpu, the display
  // text as a JSON string for every other variant.
  json::Value reply_value() const;
  // The same as compact text, as a command's error body.
  std::string reply_body() const;

  friend bool operator==(const SystemError&, const SystemError&) = default;

  // The structured form for the bindings: {"Windows": "x"}, {"Pdh": {...}}, {"Gpu": {...}}.
  static auto json_enum() {
    namespace json = pelmor::json;
    return json::tagged_enum(
               "SystemError", &SystemError::value_, json::externally_tagged(),
               json::newtype_variant("Windows").doc(" Error from Windows API operations"),
               json::newtype_variant("Pdh").doc(
                   " Error from PDH (Performance Data Helper) operations"),
               json::newtype_variant("Monitoring").doc(" Error during system monitoring operations"),
               json::newtype_variant("SystemInfo")
                   .doc(" Error during system information retrieval"),
               json::newtype_variant("Gpu").doc(" Error specific to GPU capability or availability"))
        .doc(
            " Represents various system-related errors that can occur during system information "
            "retrieval and monitoring.");
  }

 private:
  explicit SystemError(Variant value) : value_(std::move(value)) {}
  Variant value_;
};

std::ostream& operator<<(std::ostream& out, const SystemError& error);

}  // namespace pelmor::core
