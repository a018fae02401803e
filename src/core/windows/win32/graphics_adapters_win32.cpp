#include <windows.h>
#include <d3d11.h>
#include <dxgi1_5.h>

#include "core/windows/win32/com_object.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

// {DB6F6DDB-AC77-4E88-8253-819DF9BBF140}, spelled out so no Direct3D import library is needed.
constexpr GUID kIdD3D11Device = {
    0xDB6F6DDB, 0xAC77, 0x4E88, {0x82, 0x53, 0x81, 0x9D, 0xF9, 0xBB, 0xF1, 0x40}};
constexpr GUID kIdDxgiFactory1 = {
    0x770AAE78, 0xF26F, 0x4DBA, {0xA8, 0x29, 0x25, 0x3C, 0x83, 0xD1, 0xB3, 0x87}};
constexpr GUID kIdDxgiFactory5 = {
    0x7632E1F5, 0xEE65, 0x4DCA, {0x87, 0xFD, 0x84, 0xCD, 0x75, 0xF8, 0x83, 0x8D}};

std::uint64_t luid_number(const LUID& luid) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(luid.HighPart)) << 32) |
         luid.LowPart;
}

class Win32Adapter final : public DxgiAdapter {
 public:
  explicit Win32Adapter(ComPtr<IDXGIAdapter1> adapter) : adapter_(std::move(adapter)) {}

  base::Result<DxgiAdapterDescription, WindowsError> description() override {
    DXGI_ADAPTER_DESC1 desc;
    ZeroMemory(&desc, sizeof desc);
    const HRESULT hr = adapter_->GetDesc1(&desc);
    if (FAILED(hr)) return Unexpected(com_error(hr));
    DxgiAdapterDescription out;
    out.description = from_wide_buffer(desc.Description, std::size(desc.Description));
    out.vendor_id = desc.VendorId;
    out.device_id = desc.DeviceId;
    out.sub_sys_id = desc.SubSysId;
    out.revision = desc.Revision;
    out.dedicated_video_memory = desc.DedicatedVideoMemory;
    out.dedicated_system_memory = desc.DedicatedSystemMemory;
    out.shared_system_memory = desc.SharedSystemMemory;
    out.adapter_luid = luid_number(desc.AdapterLuid);
    out.flags = desc.Flags;
    return out;
  }

  base::Result<std::uint64_t, WindowsError> d3d11_user_mode_driver_version() override {
    LARGE_INTEGER version;
    version.QuadPart = 0;
    const HRESULT hr = adapter_->CheckInterfaceSupport(kIdD3D11Device, &version);
    if (FAILED(hr)) return Unexpected(com_error(hr));
    return static_cast<std::uint64_t>(version.QuadPart);
  }

 private:
  ComPtr<IDXGIAdapter1> adapter_;
};

class Win32Factory final : public DxgiFactory {
 public:
  explicit Win32Factory(ComPtr<IDXGIFactory1> factory) : factory_(std::move(factory)) {}

  base::Result<std::unique_ptr<DxgiAdapter>, WindowsError> adapter(std::uint32_t index) override {
    ComPtr<IDXGIAdapter1> adapter;
    const HRESULT hr = factory_->EnumAdapters1(index, adapter.put());
    if (FAILED(hr)) return Unexpected(com_error(hr));
    if (!adapter) return std::unique_ptr<DxgiAdapter>();
    return std::unique_ptr<DxgiAdapter>(std::make_unique<Win32Adapter>(std::move(adapter)));
  }

  std::optional<base::Result<std::int32_t, WindowsError>> present_allow_tearing() override {
    ComPtr<IDXGIFactory5> factory5;
    if (FAILED(factory_->QueryInterface(kIdDxgiFactory5, factory5.put_void())) || !factory5) {
      return std::nullopt;
    }
    BOOL allow = FALSE;
    const HRESULT hr =
        factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allow, sizeof allow);
    if (FAILED(hr)) return base::Result<std::int32_t, WindowsError>(Unexpected(com_error(hr)));
    return base::Result<std::int32_t, WindowsError>(static_cast<std::int32_t>(allow));
  }

 private:
  ComPtr<IDXGIFactory1> factory_;
};

class Win32GraphicsAdapters final : public GraphicsAdapters {
 public:
  base::Result<std::unique_ptr<DxgiFactory>, WindowsError> create_factory() override {
    ComPtr<IDXGIFactory1> factory;
    const HRESULT hr = CreateDXGIFactory1(kIdDxgiFactory1, factory.put_void());
    if (FAILED(hr)) return Unexpected(com_error(hr));
    if (!factory) return std::unique_ptr<DxgiFactory>();
    return std::unique_ptr<DxgiFactory>(std::make_unique<Win32Factory>(std::move(factory)));
  }
};

}  // namespace

std::unique_ptr<GraphicsAdapters> make_graphics_adapters() {
  return std::make_unique<Win32GraphicsAdapters>();
}

}  // namespace pelmor::windows::win32
