/*
 * Saves PNG screenshots of two surfaces: the screen, read back through its own pixel format into
 * packed 8-bit RGB, and the 8-bit picture buffer, whose raw bytes are written as grey levels. Each
 * public call builds a tightly packed pixel vector and passes it to SavePng, which has ReplaceFile
 * run WritePng on the opened file. The default reason in `why` stands unless SavePng replaces it.
 */
#include "frontend/screenshot.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include "core/safewrite.h"
#include "frontend/sdlscreen.h"

namespace {

// The screen's pixels as 8-bit RGB rows.
std::vector<unsigned char> ScreenRgb(SDL_Surface* surface) {
  std::vector<unsigned char> rgb(static_cast<size_t>(surface->w) * surface->h * 3);
  // The surface is locked only where SDL_MUSTLOCK asks for it; `locked` records whether the unlock
  // at the end is due.
  const bool locked = SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) == 0;
  const int bytes = surface->format->BytesPerPixel;
  size_t out = 0;
  for (int y = 0; y < surface->h; ++y) {
    // Rows step by the pitch, which can exceed w times the bytes per pixel; the output vector has
    // no such padding.
    const unsigned char* row = static_cast<const unsigned char*>(surface->pixels) + y * surface->pitch;
    for (int x = 0; x < surface->w; ++x) {
      const unsigned char* p = row + x * bytes;
      Uint32 value = 0;
      switch (bytes) {
        case 1: value = *p; break;
        case 2: value = *reinterpret_cast<const Uint16*>(p); break;
        // Three-byte pixels are assembled low byte first: bytes 0x10, 0x20, 0x30 give 0x302010,
        // which SDL_GetRGB then splits by the format's masks.
        case 3: value = p[0] | p[1] << 8 | p[2] << 16; break;
        default: value = *reinterpret_cast<const Uint32*>(p); break;
      }
      Uint8 r, g, b;
      SDL_GetRGB(value, surface->format, &r, &g, &b);
      rgb[out++] = r;
      rgb[out++] = g;
      rgb[out++] = b;
    }
  }
  if (locked) SDL_UnlockSurface(surface);
  return rgb;
}

// The buffer's bytes, row after row, without the rows' padding.
std::vector<unsigned char> SurfaceBytes(SDL_Surface* surface) {
  // One byte per pixel, w bytes a row; SavePictureBufferPng calls this only for a
  // one-byte-per-pixel buffer.
  std::vector<unsigned char> bytes(static_cast<size_t>(surface->w) * surface->h);
  const bool locked = SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) == 0;
  for (int y = 0; y < surface->h; ++y) {
    const unsigned char* row = static_cast<const unsigned char*>(surface->pixels) + y * surface->pitch;
    std::copy(row, row + surface->w, bytes.begin() + static_cast<size_t>(y) * surface->w);
  }
  if (locked) SDL_UnlockSurface(surface);
  return bytes;
}

// `channels` bytes a pixel: 3 for RGB, 1 for grey.
bool WritePng(FILE* file, const std::vector<unsigned char>& pixels, int width, int height, int channels) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  std::vector<png_bytep> rows(height);
  // libpng jumps back here on any error during writing; both structs are freed and the save
  // reports false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  for (int y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(pixels.data() + static_cast<size_t>(y) * width * channels);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Writes `pixels` to `path` as every save is written (core/safewrite);
// false with the reason in `why`.
bool SavePng(const std::string& path, const std::vector<unsigned char>& pixels, int width, int height, int channels,
             std::string& why) {
  return ReplaceFile(path, [&](FILE* file) { return WritePng(file, pixels, width, height, channels); }, why);
}

}  // namespace

bool SaveScreenPng(const std::string& path, std::string* error) {
  std::string why = "there is no screen yet";
  bool ok = false;
  if (ScreenSurface) ok = SavePng(path, ScreenRgb(ScreenSurface), ScreenSurface->w, ScreenSurface->h, 3, why);
  if (!ok && error) *error = why;
  return ok;
}

bool SavePictureBufferPng(const std::string& path, std::string* error) {
  std::string why = "there is no picture buffer yet";
  bool ok = false;
  // A buffer with other than one byte per pixel is also reported with the "no picture buffer yet"
  // reason.
  if (BitmapBuffer && BitmapBuffer->format->BytesPerPixel == 1)
    ok = SavePng(path, SurfaceBytes(BitmapBuffer), BitmapBuffer->w, BitmapBuffer->h, 1, why);
  if (!ok && error) *error = why;
  return ok;
}
