#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// DXGI results the graphics enumeration tells apart.
inline constexpr std::uint32_t kDxgiErrorNotFound = 0x887A0002;
inline constexpr std::uint32_t kDxgiErrorUnsupported = 0x887A0004;
// DXGI_ADAPTER_FLAG_SOFTWARE: a renderer without hardware behind it.
inline constexpr std::uint32_t kDxgiAdapterFlagSoftware = 2;

// What GetDesc1 fills into a DXGI_ADAPTER_DESC1, the LUID as one number (high part shifted left by
// 32, or-ed with the low part).
struct DxgiAdapterDescription {
  std::string description;  // Description up to its first NUL
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t sub_sys_id = 0;
  std::uint32_t revision = 0;
  std::uint64_t dedicated_video_memory = 0;
  std::uint64_t dedicated_system_memory = 0;
  std::uint64_t shared_system_memory = 0;
  std::uint64_t adapter_luid = 0;
  std::uint32_t flags = 0;

  friend bool operator==(const DxgiAdapterDescription&, const DxgiAdapterDescription&) = default;
};

// One IDXGIAdapter1, released when dropped.
class DxgiAdapter {
 public:
  virtual ~DxgiAdapter() = default;

  // GetDesc1.
  virtual base::Result<DxgiAdapterDescription, WindowsError> description() = 0;
  // CheckInterfaceSupport with the identifier of ID3D11Device: the user-mode driver version,
  // four 16-bit parts, the most significant first.
  virtual base::Result<std::uint64_t, WindowsError> d3d11_user_mode_driver_version() = 0;
};

// One IDXGIFactory1, released when dropped.
class DxgiFactory {
 public:
  virtual ~DxgiFactory() = default;

  // EnumAdapters1: the adapter of that index; a null pointer when the call succeeded without
  // handing one back. Past the last adapter the error is kDxgiErrorNotFound.
  virtual base::Result<std::unique_ptr<DxgiAdapter>, WindowsError> adapter(std::uint32_t index) = 0;
  // The factory's IDXGIFactory5 and its CheckFeatureSupport of DXGI_FEATURE_PRESENT_ALLOW_TEARING
  // into a 4-byte BOOL that starts at 0: nothing when the factory has no IDXGIFactory5, else the
  // BOOL or the call's error. The second interface is released before it returns.
  virtual std::optional<base::Result<std::int32_t, WindowsError>> present_allow_tearing() = 0;
};

// DXGI's factories of the graphics adapters (dxgi.dll).
class GraphicsAdapters {
 public:
  virtual ~GraphicsAdapters() = default;

  // CreateDXGIFactory1 for IDXGIFactory1: the factory; a null pointer when the call succeeded
  // without handing one back.
  virtual base::Result<std::unique_ptr<DxgiFactory>, WindowsError> create_factory() = 0;
};

}  // namespace pelmor::windows
