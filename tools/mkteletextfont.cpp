// mkteletextfont: builds the teletext font file from the character shapes of
// the SAA5050 teletext character generator.
//
//   mkteletextfont GLYPHS.txt OUT.fnt
//
// GLYPHS.txt holds the 96 characters 0x20-0x7F as 5 x 9 pixel shapes: a
// line "code 0xNN ...", then 9 rows of 5 characters, '#' lit and '.' dark
// ('#' lines before the first "code" line are comments). OUT.fnt receives
// the shapes as the chip displays them: each pixel doubled to 2 x 2, giving
// 10 x 18, with the chip's character rounding, which fills in the corner
// half-pixels where two lit pixels touch only diagonally, so that diagonal
// strokes are smooth instead of stepped. The file is 96 glyphs of 18 rows,
// each row one 16-bit little-endian word whose bits 9 to 0 are the ten
// pixels from the left: 3456 bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int SourceWidth = 5, SourceHeight = 9;
constexpr int FontWidth = 10, FontHeight = 18;

struct Shape {
  bool present = false;
  bool pixel[SourceHeight][SourceWidth] = {};
};

bool Fail(const std::string& message) {
  std::fprintf(stderr, "mkteletextfont: %s\n", message.c_str());
  return false;
}

bool ReadShapes(const std::string& path, Shape shapes[96]) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return Fail("cannot open " + path);
  char text[256];
  int code = -1, row = 0, lineNumber = 0;
  bool ok = true;
  while (ok && std::fgets(text, sizeof text, file)) {
    ++lineNumber;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
    if (line.compare(0, 5, "code ") == 0) {
      if (code >= 0 && row != SourceHeight) ok = Fail(where + "previous glyph is short");
      unsigned value = 0;
      if (std::sscanf(line.c_str(), "code 0x%x", &value) != 1 || value < 0x20 || value > 0x7F)
        ok = Fail(where + "bad code line");
      else if (shapes[value - 0x20].present)
        ok = Fail(where + "code given twice");
      code = static_cast<int>(value);
      row = 0;
      if (ok) shapes[code - 0x20].present = true;
      continue;
    }
    if (code < 0 || line.empty()) continue;  // comments before the first glyph, blank lines
    if (row >= SourceHeight || line.size() != SourceWidth) {
      ok = Fail(where + "expected a row of 5 pixels");
      break;
    }
    for (int x = 0; x < SourceWidth; ++x) {
      if (line[x] != '#' && line[x] != '.') ok = Fail(where + "pixels are '#' or '.'");
      shapes[code - 0x20].pixel[row][x] = line[x] == '#';
    }
    ++row;
  }
  std::fclose(file);
  if (ok && code >= 0 && row != SourceHeight) ok = Fail(path + ": last glyph is short");
  for (int i = 0; ok && i < 96; ++i) {
    if (shapes[i].present) continue;
    char name[8];
    std::snprintf(name, sizeof name, "0x%02X", i + 0x20);
    ok = Fail(path + ": code " + name + " missing");
  }
  return ok;
}

// Doubles a shape and rounds its diagonals. Where pixels (r, c) and
// (r + 1, c + 1) are lit and (r, c + 1) and (r + 1, c) are dark, the dark
// pixels' half-pixels nearest the diagonal are lit: the lower-left quarter
// of (r, c + 1) and the upper-right quarter of (r + 1, c); the other
// diagonal likewise.
void Round(const Shape& shape, bool out[FontHeight][FontWidth]) {
  for (int y = 0; y < FontHeight; ++y)
    for (int x = 0; x < FontWidth; ++x) out[y][x] = shape.pixel[y / 2][x / 2];
  for (int r = 0; r + 1 < SourceHeight; ++r) {
    for (int c = 0; c + 1 < SourceWidth; ++c) {
      const bool a = shape.pixel[r][c], b = shape.pixel[r][c + 1];
      const bool d = shape.pixel[r + 1][c], e = shape.pixel[r + 1][c + 1];
      if (a && e && !b && !d) {  // falling diagonal: top-left to bottom-right
        out[2 * r + 1][2 * c + 2] = true;
        out[2 * r + 2][2 * c + 1] = true;
      }
      if (b && d && !a && !e) {  // rising diagonal: top-right to bottom-left
        out[2 * r + 1][2 * c + 1] = true;
        out[2 * r + 2][2 * c + 2] = true;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkteletextfont GLYPHS.txt OUT.fnt\n");
    return 2;
  }
  static Shape shapes[96];
  if (!ReadShapes(argv[1], shapes)) return 1;
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    Fail(std::string("cannot write ") + argv[2]);
    return 1;
  }
  for (const Shape& shape : shapes) {
    bool pixels[FontHeight][FontWidth];
    Round(shape, pixels);
    for (int y = 0; y < FontHeight; ++y) {
      unsigned word = 0;
      for (int x = 0; x < FontWidth; ++x)
        if (pixels[y][x]) word |= 1u << (FontWidth - 1 - x);
      std::fputc(word & 0xFF, out);
      std::fputc(word >> 8, out);
    }
  }
  if (std::fclose(out) != 0) {
    Fail(std::string("cannot write ") + argv[2]);
    return 1;
  }
  return 0;
}
