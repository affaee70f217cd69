/*
 * Turns a status picture into an icon of the size asked for. icon_from_picture picks the best
 * source, has it premultiplied and scaled if need be, then goes back to straight alpha and builds
 * the icon from a colour bitmap and a mask. The pixels are BGRA from the first conversion on, four
 * bytes each, rows from the top.
 */
#include "icon_pictures.h"

#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vantrel::shell {
namespace {

using Microsoft::WRL::ComPtr;

// The picture at exactly `size`, else the smallest larger one, else the
// largest.
const TrayPicture* source_for(const StatusPicture& picture, int size) {
  // With widths 16, 32 and 48, a size of 20 gives 32 and a size of 64 gives 48. An empty picture
  // gives nullptr.
  const TrayPicture* larger = nullptr;
  const TrayPicture* largest = nullptr;
  for (const TrayPicture& candidate : picture) {
    if (candidate.width == size) return &candidate;
    if (candidate.width > size && (!larger || candidate.width < larger->width)) larger = &candidate;
    if (!largest || candidate.width > largest->width) largest = &candidate;
  }
  return larger ? larger : largest;
}

// Straight RGBA to premultiplied BGRA, which WIC scales without dark fringes.
std::vector<BYTE> premultiplied_bgra(const TrayPicture& picture) {
  std::vector<BYTE> out(picture.rgba.size());
  // Red 255, green 128, blue 0 at alpha 128 become the bytes 0, 64, 128, 128: 128 * 128 / 255 is
  // 64, rounded down.
  for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
    const unsigned alpha = picture.rgba[i + 3];
    out[i + 0] = static_cast<BYTE>(picture.rgba[i + 2] * alpha / 255);
    out[i + 1] = static_cast<BYTE>(picture.rgba[i + 1] * alpha / 255);
    out[i + 2] = static_cast<BYTE>(picture.rgba[i + 0] * alpha / 255);
    out[i + 3] = static_cast<BYTE>(alpha);
  }
  return out;
}

// Premultiplied BGRA of `size` x `size`, scaled from `picture`.
bool scaled_pixels(const TrayPicture& picture, int size, std::vector<BYTE>& pixels) {
  std::vector<BYTE> source = premultiplied_bgra(picture);
  // The exact size needs no WIC, and so no COM either.
  if (picture.width == size && picture.height == size) {
    pixels = std::move(source);
    return true;
  }
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&factory)))) {
    return false;
  }
  ComPtr<IWICBitmap> bitmap;
  ComPtr<IWICBitmapScaler> scaler;
  if (FAILED(factory->CreateBitmapFromMemory(
          picture.width, picture.height, GUID_WICPixelFormat32bppPBGRA, picture.width * 4,
          static_cast<UINT>(source.size()), source.data(), &bitmap)) ||
      FAILED(factory->CreateBitmapScaler(&scaler)) ||
      FAILED(scaler->Initialize(bitmap.Get(), size, size, WICBitmapInterpolationModeFant))) {
    return false;
  }
  // Four bytes a pixel without padding between rows, which matches the stride of size * 4 passed
  // below.
  pixels.assign(static_cast<std::size_t>(size) * size * 4, 0);
  return SUCCEEDED(scaler->CopyPixels(nullptr, size * 4, static_cast<UINT>(pixels.size()),
                                      pixels.data()));
}

}  // namespace

HICON icon_from_picture(const StatusPicture& picture, int size) {
  const TrayPicture* source = source_for(picture, size);
  if (!source || size <= 0) return nullptr;
  std::vector<BYTE> pixels;
  if (!scaled_pixels(*source, size, pixels)) return nullptr;

  // Icons take straight alpha: undo the premultiplication.
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned alpha = pixels[i + 3];
    // Alpha 0 would divide by zero, and at 255 both forms are the same.
    if (alpha == 0 || alpha == 255) continue;
    for (int c = 0; c < 3; ++c) {
      // Undoes the example above: (64 * 255 + 64) / 128 is 128 again. Half of alpha is added to
      // round, and the cap keeps a colour above its alpha from overflowing the byte.
      pixels[i + c] = static_cast<BYTE>(std::min(255u, (pixels[i + c] * 255u + alpha / 2) / alpha));
    }
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // On a little-endian machine these masks match the byte order blue, green, red, alpha.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  // Rows of 32-bit pixels need no padding in a DIB, so one copy fills it.
  std::memcpy(bits, pixels.data(), pixels.size());
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded.
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  return icon;
}

}  // namespace vantrel::shell
