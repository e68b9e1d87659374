// mkmenuresources: makes the menu's pictures from the teletext glyphs.
//
//   mkmenuresources GLYPHS OUTPUT_DIR
//
// GLYPHS is the SAA5050 character table (tools/data/saa5050-glyphs.txt:
// per glyph a line "code 0xNN U+XXXX name" and 9 rows of 5 pixels, '#' lit).
// Written into OUTPUT_DIR:
// - menuWhiteFont.png and menuYellowFont.png: font strips of the characters
//   33-126 in order. Each glyph is the chip's 5x9 shape enlarged three times
//   with its diagonals rounded as the chip rounds them, in a cell 18 pixels
//   wide; the top row marks the one-pixel gaps between cells in magenta
//   (255, 0, 255); the background, and so the bottom-left pixel, is black,
//   the transparent colour.
// - banner.png: 640x96, the program's name and a line beneath it.
// The characters the chip draws differently from ASCII ([ \ ] ^ _ ` { | }
// ~, which it shows as arrows, fractions and bars) use shapes drawn here in
// the chip's style. The output is the same for the same input.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const int GlyphColumns = 5;
const int GlyphRows = 9;
using Glyph = std::vector<std::string>;  // GlyphRows strings of GlyphColumns

struct Rgb {
  uint8_t r, g, b;
};

struct Picture {
  int width, height;
  std::vector<uint8_t> rgb;
  Picture(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, 0) {}
  void Set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
};

// Shapes for the ASCII characters the chip does not have.
const std::map<int, Glyph> ExtraGlyphs = {
    {'[', {".###.", ".#...", ".#...", ".#...", ".#...", ".#...", ".###.", ".....", "....."}},
    {'\\', {"#....", ".#...", ".#...", "..#..", "...#.", "...#.", "....#", ".....", "....."}},
    {']', {".###.", "...#.", "...#.", "...#.", "...#.", "...#.", ".###.", ".....", "....."}},
    {'^', {"..#..", ".#.#.", "#...#", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'_', {".....", ".....", ".....", ".....", ".....", ".....", ".....", ".....", "#####"}},
    {'`', {".#...", "..#..", ".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'{', {"..##.", ".#...", ".#...", "#....", ".#...", ".#...", "..##.", ".....", "....."}},
    {'|', {"..#..", "..#..", "..#..", "..#..", "..#..", "..#..", "..#..", ".....", "....."}},
    {'}', {".##..", "...#.", "...#.", "....#", "...#.", "...#.", ".##..", ".....", "....."}},
    {'~', {".....", ".....", ".##.#", "#.##.", ".....", ".....", ".....", ".....", "....."}},
};

bool Fail(const std::string& message) {
  std::fprintf(stderr, "mkmenuresources: %s\n", message.c_str());
  return false;
}

// Reads the glyph table into shapes by Unicode code point.
bool ReadGlyphs(const std::string& path, std::map<int, Glyph>* glyphs) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return Fail("cannot open " + path);
  char line[256];
  int lineNumber = 0;
  bool ok = true;
  while (ok && std::fgets(line, sizeof line, file)) {
    lineNumber++;
    if (std::strncmp(line, "code ", 5) != 0) continue;
    unsigned code = 0, unicode = 0;
    if (std::sscanf(line, "code 0x%x U+%x", &code, &unicode) != 2 || code < 0x20 || code > 0x7F ||
        unicode > 0x10FFFF) {
      ok = Fail("bad glyph header at line " + std::to_string(lineNumber));
      break;
    }
    Glyph glyph;
    for (int row = 0; row < GlyphRows; row++) {
      if (!std::fgets(line, sizeof line, file)) {
        ok = Fail("glyph cut short at line " + std::to_string(lineNumber));
        break;
      }
      lineNumber++;
      std::string bits(line);
      while (!bits.empty() && (bits.back() == '\n' || bits.back() == '\r')) bits.pop_back();
      if (bits.size() != GlyphColumns || bits.find_first_not_of("#.") != std::string::npos) {
        ok = Fail("bad glyph row at line " + std::to_string(lineNumber));
        break;
      }
      glyph.push_back(bits);
    }
    if (ok) (*glyphs)[static_cast<int>(unicode)] = glyph;
  }
  std::fclose(file);
  return ok;
}

bool Lit(const Glyph& g, int x, int y) {
  return x >= 0 && y >= 0 && x < GlyphColumns && y < GlyphRows && g[y][x] == '#';
}

// Draws a glyph enlarged scale times at (left, top). Where two lit pixels
// touch only at a corner, the two dark cells beside that corner get a
// triangle of half the cell's side, as the teletext chip's rounding does on
// its doubled grid.
void DrawGlyph(Picture* p, const Glyph& g, int left, int top, int scale, Rgb colour) {
  int leg = scale / 2;
  for (int y = 0; y < GlyphRows; y++)
    for (int x = 0; x < GlyphColumns; x++) {
      int cx = left + x * scale, cy = top + y * scale;
      if (Lit(g, x, y)) {
        for (int j = 0; j < scale; j++)
          for (int i = 0; i < scale; i++) p->Set(cx + i, cy + j, colour);
        continue;
      }
      // For each corner of this dark cell: the lit neighbours that meet there
      // diagonally, with this cell's other neighbour at that corner dark.
      for (int dy = -1; dy <= 1; dy += 2)
        for (int dx = -1; dx <= 1; dx += 2) {
          if (!Lit(g, x + dx, y) || !Lit(g, x, y + dy) || Lit(g, x + dx, y + dy)) continue;
          // Lit pixels to the side and above/below: fill the corner toward them.
          for (int j = 0; j < scale; j++)
            for (int i = 0; i < scale; i++) {
              int fromX = dx < 0 ? i : scale - 1 - i;
              int fromY = dy < 0 ? j : scale - 1 - j;
              if (fromX + fromY < leg) p->Set(cx + i, cy + j, colour);
            }
        }
    }
}

bool WritePng(const std::string& path, const Picture& p) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return Fail("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return Fail("cannot encode " + path);
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, p.width, p.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < p.height; y++)
    png_write_row(png, const_cast<png_bytep>(&p.rgb[static_cast<size_t>(y) * p.width * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 || Fail("cannot finish " + path);
}

const Glyph* ShapeOf(const std::map<int, Glyph>& glyphs, int c) {
  auto extra = ExtraGlyphs.find(c);
  if (extra != ExtraGlyphs.end()) return &extra->second;
  auto found = glyphs.find(c);
  return found == glyphs.end() ? nullptr : &found->second;
}

// Font strip: a one-pixel marker gap, then per character a cell 18 wide
// (1 blank, 15 glyph, 2 blank) and another gap. Height 31: the marker row,
// 2 blank rows, 27 glyph rows, 1 blank row.
bool WriteFont(const std::string& path, const std::map<int, Glyph>& glyphs, Rgb colour) {
  const int first = 33, last = 126, scale = 3, cell = 18;
  const int count = last - first + 1;
  const Rgb magenta = {255, 0, 255};
  Picture p(1 + count * (cell + 1), 1 + 2 + GlyphRows * scale + 1);
  for (int i = 0; i < count; i++) {
    const Glyph* g = ShapeOf(glyphs, first + i);
    if (!g) return Fail("no shape for character " + std::to_string(first + i));
    int left = 1 + i * (cell + 1);
    p.Set(left - 1, 0, magenta);
    DrawGlyph(&p, *g, left + 1, 3, scale, colour);
  }
  p.Set(p.width - 1, 0, magenta);
  return WritePng(path, p);
}

void DrawText(Picture* p, const std::map<int, Glyph>& glyphs, const std::string& text, int left, int top,
              int scale, const std::vector<Rgb>& colours) {
  int advance = (GlyphColumns + 1) * scale;
  for (size_t i = 0; i < text.size(); i++) {
    const Glyph* g = ShapeOf(glyphs, static_cast<unsigned char>(text[i]));
    if (g) DrawGlyph(p, *g, left + static_cast<int>(i) * advance, top, scale, colours[i % colours.size()]);
  }
}

int TextWidth(const std::string& text, int scale) {
  return static_cast<int>(text.size()) * (GlyphColumns + 1) * scale - scale;
}

// The banner: the name in large letters in the machine's colours, a line of
// text beneath, and a stripe of the seven colours along the bottom.
bool WriteBanner(const std::string& path, const std::map<int, Glyph>& glyphs) {
  Picture p(640, 96);
  const Rgb red = {255, 0, 0}, green = {0, 255, 0}, yellow = {255, 255, 0}, blue = {0, 0, 255},
            magenta = {255, 0, 255}, cyan = {0, 255, 255}, white = {255, 255, 255};
  const std::string name = "Vantry";
  DrawText(&p, glyphs, name, (640 - TextWidth(name, 6)) / 2, 4, 6, {red, yellow, green, cyan, magenta, white});
  const std::string line = "BBC Microcomputer emulator";
  DrawText(&p, glyphs, line, (640 - TextWidth(line, 2)) / 2, 64, 2, {cyan});
  const Rgb stripe[7] = {red, green, yellow, blue, magenta, cyan, white};
  for (int x = 0; x < 640; x++)
    for (int y = 88; y < 92; y++) p.Set(x, y, stripe[x * 7 / 640]);
  return WritePng(path, p);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkmenuresources GLYPHS OUTPUT_DIR\n");
    return 2;
  }
  std::map<int, Glyph> glyphs;
  const std::string out = argv[2];
  bool ok = ReadGlyphs(argv[1], &glyphs) && WriteFont(out + "/menuWhiteFont.png", glyphs, {255, 255, 255}) &&
            WriteFont(out + "/menuYellowFont.png", glyphs, {255, 255, 0}) &&
            WriteBanner(out + "/banner.png", glyphs);
  return ok ? 0 : 1;
}
