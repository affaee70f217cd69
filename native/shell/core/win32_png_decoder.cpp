// PNG decoding with the Windows Imaging Component, which every Windows has
// (no libspng build exists for mingw-w64).
#include <wincodec.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdio>

#include "tray_pictures.h"

namespace vantrel::shell {
namespace {

using Microsoft::WRL::ComPtr;

// COM for the calling thread, whatever thread that is (a refresh thread, a
// command worker, the UI thread); undone only if this call did it.
class ComForThisThread {
 public:
  ComForThisThread() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComForThisThread() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComForThisThread(const ComForThisThread&) = delete;
  ComForThisThread& operator=(const ComForThisThread&) = delete;

 private:
  HRESULT result_;  // RPC_E_CHANGED_MODE: the thread already has COM (apartment)
};

DecodedPicture failure(const char* step, HRESULT result) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (0x%08lx)", step, static_cast<unsigned long>(result));
  return {std::nullopt, text};
}

}  // namespace

DecodedPicture decode_png(std::span<const std::uint8_t> png) {
  ComForThisThread com;
  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&factory));
  if (FAILED(hr)) return failure("creating the imaging factory", hr);
  ComPtr<IWICStream> stream;
  hr = factory->CreateStream(&stream);
  if (SUCCEEDED(hr)) {
    hr = stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
  }
  if (FAILED(hr)) return failure("reading the picture", hr);
  ComPtr<IWICBitmapDecoder> decoder;
  hr = factory->CreateDecoderFromStream(stream.Get(), &GUID_ContainerFormatPng,
                                        WICDecodeMetadataCacheOnDemand, &decoder);
  if (FAILED(hr)) return failure("decoding the PNG", hr);
  ComPtr<IWICBitmapFrameDecode> frame;
  hr = decoder->GetFrame(0, &frame);
  if (FAILED(hr)) return failure("decoding the PNG", hr);
  UINT width = 0, height = 0;
  hr = frame->GetSize(&width, &height);
  if (FAILED(hr)) return failure("decoding the PNG", hr);
  // The pictures are tiny; refuse anything that claims to be huge instead of
  // allocating for it.
  if (width == 0 || height == 0 || width > 1024 || height > 1024) {
    return {std::nullopt, "picture size out of range"};
  }
  ComPtr<IWICFormatConverter> converter;
  hr = factory->CreateFormatConverter(&converter);
  if (SUCCEEDED(hr)) {
    hr = converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone,
                               nullptr, 0.0, WICBitmapPaletteTypeCustom);
  }
  if (FAILED(hr)) return failure("converting the PNG to RGBA", hr);
  TrayPicture picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  hr = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(picture.rgba.size()),
                             picture.rgba.data());
  if (FAILED(hr)) return failure("converting the PNG to RGBA", hr);
  return {std::move(picture), {}};
}

}  // namespace vantrel::shell
