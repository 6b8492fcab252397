#include "platform/win32/gpu/win32_direct3d11.h"

#include <windows.h>

#include <d3d11.h>
#include <wrl/client.h>

namespace kova::platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

using CreateDeviceAndSwapChainCall = HRESULT(WINAPI*)(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT,
                                                      const D3D_FEATURE_LEVEL*, UINT, UINT,
                                                      const DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain**,
                                                      ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);

std::uint32_t hresult_of(HRESULT result) { return static_cast<std::uint32_t>(result); }

class D3dRenderTargetView final : public RenderTargetView {
 public:
  explicit D3dRenderTargetView(ComPtr<ID3D11RenderTargetView> view) : view_(std::move(view)) {}
  ID3D11RenderTargetView* get() const { return view_.Get(); }

 private:
  ComPtr<ID3D11RenderTargetView> view_;
};

class D3dSwapChainBuffer final : public SwapChainBuffer {
 public:
  explicit D3dSwapChainBuffer(ComPtr<ID3D11Texture2D> texture) : texture_(std::move(texture)) {}
  ID3D11Texture2D* get() const { return texture_.Get(); }

 private:
  ComPtr<ID3D11Texture2D> texture_;
};

class D3dDevice final : public GraphicsDevice {
 public:
  explicit D3dDevice(ComPtr<ID3D11Device> device) : device_(std::move(device)) {}
  std::uint32_t create_render_target_view(SwapChainBuffer& buffer, std::unique_ptr<RenderTargetView>& view) override {
    ComPtr<ID3D11RenderTargetView> created;
    const HRESULT result =
        device_->CreateRenderTargetView(static_cast<D3dSwapChainBuffer&>(buffer).get(), nullptr, &created);
    if (SUCCEEDED(result)) view = std::make_unique<D3dRenderTargetView>(std::move(created));
    return hresult_of(result);
  }

 private:
  ComPtr<ID3D11Device> device_;
};

class D3dContext final : public GraphicsContext {
 public:
  explicit D3dContext(ComPtr<ID3D11DeviceContext> context) : context_(std::move(context)) {}
  void clear_render_target_view(RenderTargetView& view, const std::array<float, 4>& rgba) override {
    context_->ClearRenderTargetView(static_cast<D3dRenderTargetView&>(view).get(), rgba.data());
  }

 private:
  ComPtr<ID3D11DeviceContext> context_;
};

class DxgiSwapChain final : public SwapChain {
 public:
  explicit DxgiSwapChain(ComPtr<IDXGISwapChain> chain) : chain_(std::move(chain)) {}
  std::uint32_t buffer(std::uint32_t index, std::unique_ptr<SwapChainBuffer>& buffer) override {
    ComPtr<ID3D11Texture2D> texture;
    const HRESULT result = chain_->GetBuffer(index, IID_PPV_ARGS(&texture));
    if (SUCCEEDED(result)) buffer = std::make_unique<D3dSwapChainBuffer>(std::move(texture));
    return hresult_of(result);
  }
  std::uint32_t present(std::uint32_t sync_interval, std::uint32_t flags) override {
    return hresult_of(chain_->Present(sync_interval, flags));
  }

 private:
  ComPtr<IDXGISwapChain> chain_;
};

DXGI_SWAP_CHAIN_DESC native_description(const SwapChainDescription& d) {
  DXGI_SWAP_CHAIN_DESC out{};
  out.BufferDesc.Width = d.width;
  out.BufferDesc.Height = d.height;
  out.BufferDesc.RefreshRate = {d.refresh_numerator, d.refresh_denominator};
  out.BufferDesc.Format = static_cast<DXGI_FORMAT>(d.format);
  out.SampleDesc = {d.sample_count, d.sample_quality};
  out.BufferUsage = d.buffer_usage;
  out.BufferCount = d.buffer_count;
  out.OutputWindow = reinterpret_cast<HWND>(d.output_window.value);
  out.Windowed = d.windowed ? TRUE : FALSE;
  out.SwapEffect = static_cast<DXGI_SWAP_EFFECT>(d.swap_effect);
  out.Flags = d.flags;
  return out;
}

}  // namespace

DeviceAndSwapChain Win32Direct3D11::create_device_and_swap_chain(const DeviceCreation& creation) {
  static const auto create = [] {
    HMODULE d3d11 = LoadLibraryExW(L"d3d11.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return d3d11 ? reinterpret_cast<CreateDeviceAndSwapChainCall>(
                       reinterpret_cast<void*>(GetProcAddress(d3d11, "D3D11CreateDeviceAndSwapChain")))
                 : nullptr;
  }();
  if (!create) return DeviceAndSwapChain{.hresult = hresult_of(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND))};
  const DXGI_SWAP_CHAIN_DESC description = native_description(creation.swap_chain);
  ComPtr<IDXGISwapChain> chain;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  D3D_FEATURE_LEVEL level{};
  DeviceAndSwapChain out;
  out.hresult = hresult_of(create(nullptr, static_cast<D3D_DRIVER_TYPE>(creation.driver_type), nullptr,
                                  creation.flags, nullptr, 0, D3D11_SDK_VERSION, &description, &chain, &device,
                                  &level, &context));
  if (device) out.device = std::make_unique<D3dDevice>(std::move(device));
  if (context) out.context = std::make_unique<D3dContext>(std::move(context));
  if (chain) out.swap_chain = std::make_unique<DxgiSwapChain>(std::move(chain));
  out.feature_level = static_cast<std::uint32_t>(level);
  return out;
}

}  // namespace kova::platform::win32
