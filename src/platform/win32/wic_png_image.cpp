// PNG images in the Windows build through the system's image codecs (WIC): the PNG
// encoder and decoder over 32-bit BGRA, the channels swapped to RGBA here.
#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstring>
#include <limits>
#include <utility>

#include "games/icons/png_image.h"
#include "platform/win32/com_scope.h"

namespace kova::games {
namespace {

using Microsoft::WRL::ComPtr;
using platform::win32::ComScope;

ComPtr<IWICImagingFactory> imaging_factory() {
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&factory))))
    return nullptr;
  return factory;
}

// RGBA and BGRA differ in the order of red and blue: the swap goes both ways.
void swap_red_and_blue(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) std::swap(pixels[i * 4], pixels[i * 4 + 2]);
}

bool write_png(IWICImagingFactory& factory, IStream& stream, std::vector<std::uint8_t>& bgra,
               std::uint32_t width, std::uint32_t height) {
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  const UINT stride = width * 4;
  return SUCCEEDED(factory.CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
         SUCCEEDED(encoder->Initialize(&stream, WICBitmapEncoderNoCache)) &&
         SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
         SUCCEEDED(frame->SetSize(width, height)) && SUCCEEDED(frame->SetPixelFormat(&format)) &&
         IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) &&
         SUCCEEDED(frame->WritePixels(height, stride, static_cast<UINT>(bgra.size()), bgra.data())) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

// The stream's bytes from its start to its end.
bool stream_bytes(IStream& stream, std::vector<std::uint8_t>& out) {
  STATSTG stat{};
  if (FAILED(stream.Stat(&stat, STATFLAG_NONAME))) return false;
  out.resize(static_cast<std::size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER start{};
  if (FAILED(stream.Seek(start, STREAM_SEEK_SET, nullptr))) return false;
  ULONG got = 0;
  return out.empty() ||
         (SUCCEEDED(stream.Read(out.data(), static_cast<ULONG>(out.size()), &got)) && got == out.size());
}

bool read_png(IWICImagingFactory& factory, std::span<const std::uint8_t> png, RgbaImage& out) {
  if (png.empty() || png.size() > std::numeric_limits<DWORD>::max()) return false;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  UINT width = 0;
  UINT height = 0;
  if (FAILED(factory.CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()))) ||
      FAILED(factory.CreateDecoder(GUID_ContainerFormatPng, nullptr, &decoder)) ||
      FAILED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand)) ||
      FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&width, &height)) ||
      FAILED(factory.CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                   nullptr, 0.0, WICBitmapPaletteTypeCustom)))
    return false;
  // The pixels are copied in one call that takes a 32-bit size.
  const std::uint64_t size = std::uint64_t{width} * height * 4;
  if (width == 0 || height == 0 || size > std::numeric_limits<UINT>::max()) return false;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(size));
  if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(size), out.rgba.data()))) return false;
  swap_red_and_blue(out.rgba.data(), static_cast<std::size_t>(width) * height);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height) {
  if (width == 0 || height == 0 || rgba.size() / 4 / width < height) return fail("PNG 像素数据不足");
  if (std::uint64_t{width} * height * 4 > std::numeric_limits<UINT>::max()) return fail("PNG 编码失败");
  std::vector<std::uint8_t> bgra(rgba.begin(), rgba.begin() + std::size_t{width} * height * 4);
  swap_red_and_blue(bgra.data(), std::size_t{width} * height);
  ComScope com;
  ComPtr<IWICImagingFactory> factory = com.usable() ? imaging_factory() : nullptr;
  ComPtr<IStream> stream;
  std::vector<std::uint8_t> bytes;
  if (!factory || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) ||
      !write_png(*factory.Get(), *stream.Get(), bgra, width, height) || !stream_bytes(*stream.Get(), bytes))
    return fail("PNG 编码失败");
  return bytes;
}

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  ComScope com;
  ComPtr<IWICImagingFactory> factory = com.usable() ? imaging_factory() : nullptr;
  RgbaImage image;
  if (!factory || !read_png(*factory.Get(), png, image)) return fail("PNG 解码失败");
  return image;
}

}  // namespace kova::games
