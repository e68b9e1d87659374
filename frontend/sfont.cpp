// Bitmap fonts for the menu. See sfont.h.
#include "frontend/sfont.h"

#include <cstring>

namespace {

// Glyph 0 belongs to character 33, so every byte below 33 has no glyph.
const int FirstCharacter = 33;
// At most 223 glyphs, one per byte value from 33 to 255; any further marker runs in a wider
// picture are ignored.
const int MaxGlyphs = 256 - FirstCharacter;  // bytes 33-255

// One pixel of a locked surface, whatever its depth.
Uint32 PixelAt(const SDL_Surface* s, int x, int y) {
  // Rows are pitch bytes apart, and the pitch can exceed width times depth.
  const Uint8* p = static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
  switch (s->format->BytesPerPixel) {
    case 1: return *p;
    case 2: { Uint16 v; std::memcpy(&v, p, 2); return v; }
    case 3:
      if (SDL_BYTEORDER == SDL_BIG_ENDIAN) return p[0] << 16 | p[1] << 8 | p[2];
      return p[0] | p[1] << 8 | p[2] << 16;
    default: { Uint32 v; std::memcpy(&v, p, 4); return v; }
  }
}

int FirstGlyphWidth(const FontRecord* font) {
  return font->glyphWidth.empty() ? 0 : font->glyphWidth[0];
}

// The glyph of a character, or -1 when it has none.
int GlyphIndex(const FontRecord* font, unsigned char c) {
  // For example, '!' (33) gives 0, 'A' (65) gives 32 and the blank (32) gives -1.
  int index = static_cast<int>(c) - FirstCharacter;
  if (index < 0 || index >= static_cast<int>(font->glyphWidth.size())) return -1;
  return index;
}

}  // namespace

FontRecord* FontInitFromMarkers(SDL_Surface* picture) {
  if (!picture || picture->w < 1 || picture->h < 2) return nullptr;
  // PixelAt reads the pixels directly, so the surface must stay locked while they are read.
  if (SDL_MUSTLOCK(picture) && SDL_LockSurface(picture) < 0) return nullptr;
  Uint32 marker = SDL_MapRGB(picture->format, 255, 0, 255);
  FontRecord* font = new FontRecord();
  int x = 0;
  while (x < picture->w && static_cast<int>(font->glyphX.size()) < MaxGlyphs) {
    while (x < picture->w && PixelAt(picture, x, 0) == marker) x++;
    if (x >= picture->w) break;
    // For example, a top row of marker, marker, a, a, marker, b gives a glyph at x 2 of width 2
    // and one at x 5 of width 1.
    int start = x;
    while (x < picture->w && PixelAt(picture, x, 0) != marker) x++;
    font->glyphX.push_back(start);
    font->glyphWidth.push_back(x - start);
  }
  // Read while the surface is still locked.
  Uint32 transparent = PixelAt(picture, 0, picture->h - 1);
  if (SDL_MUSTLOCK(picture)) SDL_UnlockSurface(picture);
  // With no glyph the picture is unlocked and untouched, so it stays the caller's to free.
  if (font->glyphX.empty()) {
    delete font;
    return nullptr;
  }
  SDL_SetColorKey(picture, SDL_SRCCOLORKEY, transparent);
  font->picture = picture;
  return font;
}

void FontFree(FontRecord* font) {
  if (!font) return;
  SDL_FreeSurface(font->picture);
  delete font;
}

void FontWriteText(SDL_Surface* target, int x, int y, const FontRecord* font, const std::string& text) {
  if (!target || !font) return;
  int height = FontTextHeight(font);
  for (unsigned char c : text) {
    if (x > target->w) break;  // the rest lies beyond the right edge
    int g = GlyphIndex(font, c);
    if (g < 0) {
      x += FirstGlyphWidth(font);
      continue;
    }
    // A glyph ending at or before column 0 is not drawn but still moves x on.
    if (x + font->glyphWidth[g] <= 0) {  // wholly left of the target
      x += font->glyphWidth[g];
      continue;
    }
    // Row 1 skips the marker row; the height already excludes it.
    SDL_Rect source = {static_cast<Sint16>(font->glyphX[g]), 1, static_cast<Uint16>(font->glyphWidth[g]),
                       static_cast<Uint16>(height)};
    SDL_Rect dest = {static_cast<Sint16>(x), static_cast<Sint16>(y), 0, 0};
    SDL_BlitSurface(font->picture, &source, target, &dest);
    x += font->glyphWidth[g];
  }
}

void FontWriteCentred(SDL_Surface* target, int y, const FontRecord* font, const std::string& text) {
  if (!target || !font) return;
  // For example, target 320 wide and text 100 wide gives x 110; text wider than the target starts
  // at a negative x.
  FontWriteText(target, (target->w - FontTextWidth(font, text)) / 2, y, font, text);
}

int FontTextWidth(const FontRecord* font, const std::string& text) {
  if (!font) return 0;
  int width = 0;
  for (unsigned char c : text) {
    int g = GlyphIndex(font, c);
    width += g < 0 ? FirstGlyphWidth(font) : font->glyphWidth[g];
  }
  return width;
}

int FontTextHeight(const FontRecord* font) { return font ? font->picture->h - 1 : 0; }
