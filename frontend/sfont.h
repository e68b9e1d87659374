// Bitmap fonts for the menu, drawn from PNG font pictures.
//
// A font picture is one strip holding the glyphs of the characters from 33
// ('!') upward, in order. Its top row is a marker row: magenta (255, 0, 255)
// pixels mark the gaps between glyphs, and each run of other pixels is one
// glyph, as wide as the run. The rest of the picture holds the glyphs; the
// colour of its bottom-left pixel is the transparent colour. A line of text
// is as high as the picture less its marker row.
//
// Use: load the picture (SDL_image), convert it to the screen's format, and
// hand it to FontInitFromMarkers, which takes it over; draw with
// FontWriteText or FontWriteCentred; FontFree releases font and picture.
// Characters are looked up as unsigned bytes: one at or below the blank, or
// beyond the last glyph, draws nothing and advances by the width of the
// first glyph, so any text (a file name of any bytes) is safe to draw. Every
// operation accepts a null font and then draws nothing and measures 0.
#pragma once

#include <SDL/SDL.h>

#include <string>
#include <vector>

struct FontRecord {
  SDL_Surface* picture;
  std::vector<int> glyphX;      // first column of each glyph
  std::vector<int> glyphWidth;  // width (and advance) of each glyph
};

// Builds a font from a picture already in the screen's format, or null when
// the picture holds no glyph (the picture is then left to the caller).
FontRecord* FontInitFromMarkers(SDL_Surface* picture);
void FontFree(FontRecord* font);

// Draws text left to right from (x, y).
void FontWriteText(SDL_Surface* target, int x, int y, const FontRecord* font, const std::string& text);
// Draws text at y, centred on the target's width.
void FontWriteCentred(SDL_Surface* target, int y, const FontRecord* font, const std::string& text);
// The width in pixels FontWriteText covers.
int FontTextWidth(const FontRecord* font, const std::string& text);
// The height of a line: the picture's height less the marker row.
int FontTextHeight(const FontRecord* font);
