// The teletext character generator: the font file and its rounding, the
// glyph and mosaic tables, and the control-code rules of a row.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/video_support.h"
#include "video_sound/teletext.h"
#include "video_sound/video_state.h"

using namespace videotest;

namespace {

const std::string FontPath = std::string(VANTRY_SOURCE_DIR) + "/resources/teletext.fnt";

std::vector<unsigned char> ReadWhole(const std::string& path) {
  std::vector<unsigned char> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  int c;
  while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
  std::fclose(file);
  return bytes;
}

// Font row `row` of character `code` as ten '#' and '.' characters.
std::string FontRow(const std::vector<unsigned char>& font, int code, int row) {
  const size_t at = static_cast<size_t>(code - 0x20) * 36 + 2 * row;
  const unsigned word = font[at] | font[at + 1] << 8;
  std::string out;
  for (int x = 9; x >= 0; --x) out += (word >> x) & 1 ? '#' : '.';
  return out;
}

TEST(TeletextFont, FileSizeAndRoundedShapes) {
  const std::vector<unsigned char> font = ReadWhole(FontPath);
  ASSERT_EQ(font.size(), 3456u);
  // Bits 10-15 of every row are clear.
  for (size_t i = 1; i < font.size(); i += 2) ASSERT_EQ(font[i] & 0xFC, 0) << i;
  // 'A': its apex is rounded (the diagonal steps gain half-pixels); its
  // upright strokes are plain doubled pixels.
  const std::vector<std::string> a = {"....##....", "...####...", "..######..", ".###..###.", "###....###",
                                      "##......##", "##......##"};
  for (int row = 0; row < 7; ++row) EXPECT_EQ(FontRow(font, 'A', row), a[row]) << row;
  // 'H' has no diagonals: pure doubling, two font rows per glyph row.
  const char* h[9] = {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", ".....", "....."};
  for (int row = 0; row < 18; ++row) {
    std::string doubled;
    for (const char* p = h[row / 2]; *p; ++p) doubled += std::string(2, *p);
    EXPECT_EQ(FontRow(font, 'H', row), doubled) << row;
  }
  // 'v' narrows to its point with filled corners on both sides.
  EXPECT_EQ(FontRow(font, 'v', 8), ".###..###.");
  EXPECT_EQ(FontRow(font, 'v', 12), "...####...");
  // The filled box 0x7F is seven solid rows.
  for (int row = 0; row < 14; ++row) EXPECT_EQ(FontRow(font, 0x7F, row), "##########");
  EXPECT_EQ(FontRow(font, 0x7F, 14), "..........");
}

TEST(TeletextFont, CommittedFontIsTheToolsOutput) {
  const std::string tool = std::string(VANTRY_BUILD_DIR) + "/mkteletextfont";
  struct stat info;
  if (stat(tool.c_str(), &info) != 0) GTEST_SKIP() << "mkteletextfont is not built in " << VANTRY_BUILD_DIR;
  const std::string out = std::string(VANTRY_BUILD_DIR) + "/teletext-regenerated.fnt";
  const std::string command =
      "'" + tool + "' '" + std::string(VANTRY_SOURCE_DIR) + "/tools/data/saa5050-glyphs.txt' '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadWhole(out), ReadWhole(FontPath));
  std::remove(out.c_str());
}

TEST(TeletextFont, GlyphAndMosaicTables) {
  EnsureVideoHost();
  TeletextLoadFont();
  const std::vector<unsigned char> font = ReadWhole(FontPath);
  ASSERT_EQ(font.size(), 3456u);
  // A letter: two blank lines, then the font's rows in pixels 0-9 of 12.
  const int a = 'A' - 0x20;
  EXPECT_EQ(AlphanumericGlyphs[a][0], 0u);
  EXPECT_EQ(AlphanumericGlyphs[a][1], 0u);
  for (int row = 0; row < 18; ++row) {
    const unsigned word = font[a * 36 + 2 * row] | font[a * 36 + 2 * row + 1] << 8;
    EXPECT_EQ(AlphanumericGlyphs[a][row + 2], word << 2) << row;
  }
  // Capitals stay letters in both mosaic sets.
  for (int row = 0; row < 20; ++row) {
    EXPECT_EQ(ContiguousMosaicGlyphs[a][row], AlphanumericGlyphs[a][row]);
    EXPECT_EQ(SeparatedMosaicGlyphs[a][row], AlphanumericGlyphs[a][row]);
  }
  // Mosaic 0x7F: all six blocks.
  for (int row = 0; row < 20; ++row) EXPECT_EQ(ContiguousMosaicGlyphs[0x7F - 0x20][row], 0xFFFu);
  const uint32_t separated[20] = {0x3CF, 0x3CF, 0x3CF, 0x3CF, 0,     0,     0x3CF, 0x3CF, 0x3CF, 0x3CF,
                                  0x3CF, 0x3CF, 0,     0,     0x3CF, 0x3CF, 0x3CF, 0x3CF, 0,     0};
  for (int row = 0; row < 20; ++row) EXPECT_EQ(SeparatedMosaicGlyphs[0x7F - 0x20][row], separated[row]) << row;
  // Bit 0 top left, bit 3 middle right, bit 6 bottom right.
  const struct {
    int code, row;
    uint32_t word;
  } bands[] = {{0x21, 0, 0xFC0}, {0x21, 6, 0},   {0x22, 5, 0x03F}, {0x28, 13, 0x03F},
               {0x24, 6, 0xFC0}, {0x30, 14, 0xFC0}, {0x60, 19, 0x03F}, {0x60, 0, 0}, {0x20, 10, 0}};
  for (const auto& b : bands) EXPECT_EQ(ContiguousMosaicGlyphs[b.code - 0x20][b.row], b.word) << b.code;
}

TEST(TeletextFont, ShortFileShowsLitPixelsForTheMissingRows) {
  EnsureVideoHost();
  const std::string dir = std::string(VANTRY_BUILD_DIR) + "/short-font";
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/resources").c_str(), 0755);
  std::vector<unsigned char> font = ReadWhole(FontPath);
  font.resize(100);
  FILE* file = std::fopen((dir + "/resources/teletext.fnt").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(font.data(), 1, font.size(), file);
  std::fclose(file);
  AppObject->appDirectory = dir;
  TeletextLoadFont();
  AppObject->appDirectory = VANTRY_SOURCE_DIR;
  EXPECT_EQ(AlphanumericGlyphs[0][2], 0u);           // the space, from the file
  EXPECT_EQ(AlphanumericGlyphs[2][2 + 17], 0xFFCu);  // past the end: pixels 0-9 lit
  EXPECT_EQ(AlphanumericGlyphs[95][19], 0xFFCu);
  TeletextLoadFont();
}

TEST(TeletextFontDeathTest, MissingFontEndsWithStatus1) {
  EnsureVideoHost();
  EXPECT_EXIT(
      {
        AppObject->appDirectory = "/nonexistent-directory";
        TeletextLoadFont();
      },
      ::testing::ExitedWithCode(1), "\\[ERROR\\] .*Cannot open Teletext font file teletext.fnt");
}

// What one cell should show.
enum GlyphSet { Alpha, Contiguous, Separated };
struct CellView {
  int code;
  GlyphSet set;
  int ink, paper;
};

const uint32_t* GlyphOf(const CellView& cell) {
  const uint32_t(*table)[20] =
      cell.set == Alpha ? AlphanumericGlyphs : cell.set == Contiguous ? ContiguousMosaicGlyphs : SeparatedMosaicGlyphs;
  return table[cell.code - 0x20];
}

constexpr int TopLine = 40;  // OutputLine of the rows drawn here

// Renders one row of bytes at OutputLine `top`.
void RenderRow(const std::vector<unsigned char>& bytes, int top) {
  CRTC_HorizontalDisplayed = static_cast<unsigned char>(bytes.size());
  RowScreenPointer = bytes.data();
  LastRowRequestLength = static_cast<int>(bytes.size());
  OutputLine = top;
  TeletextRenderRow();
}

// Checks cell i of the row drawn at `top`, glyph line by glyph line;
// `rowOf` maps a cell line to the glyph row shown there.
::testing::AssertionResult CellShows(int top, int i, const CellView& view, int (*rowOf)(int)) {
  const uint32_t* glyph = GlyphOf(view);
  for (int line = 0; line < 20; ++line) {
    const uint32_t word = glyph[rowOf(line)];
    const unsigned char* pixels = BufferLine(top + line - 2) + 72 + 12 * i;
    for (int k = 0; k < 12; ++k) {
      const int want = (word >> (11 - k)) & 1 ? view.ink : view.paper;
      if (pixels[k] != want)
        return ::testing::AssertionFailure() << "cell " << i << " line " << line << " pixel " << k << " is "
                                             << int(pixels[k]) << ", want " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

int NormalRow(int line) { return line; }
int UpperRow(int line) { return line >> 1; }
int LowerRow(int line) { return (line >> 1) + 10; }

// A teletext picture with mode 7's scan lines per row (R9 = 18) and one
// teletext line per buffer line, in the loaded font.
void StartTeletextRows() {
  EnsureVideoHost();
  TeletextLoadFont();
  TeletextFlag = 1;
  TeletextColumnStep = 1;
  CRTC_ScanLinesPerChar = 0x12;
}

struct RowCase {
  const char* name;
  std::vector<unsigned char> bytes;
  int flashOn;
  std::vector<CellView> cells;
};

TEST(TeletextRow, ControlCodesTable) {
  StartTeletextRows();
  const int W = 7, K = 0, R = 1, G = 2, Y = 3, B = 4;
  const RowCase cases[] = {
      {"plain letter", {0x41, 0xC1}, 1, {{'A', Alpha, W, K}, {'A', Alpha, W, K}}},
      {"low bytes are control codes", {0x01, 0x41}, 1, {{' ', Alpha, R, K}, {'A', Alpha, R, K}}},
      {"colour codes", {0x84, 0x42, 0x83, 0x43}, 1,
       {{' ', Alpha, B, K}, {'B', Alpha, B, K}, {' ', Alpha, Y, K}, {'C', Alpha, Y, K}}},
      // A colour code is set-after: the held block it shows is still white.
      {"hold graphics", {0x97, 0x9E, 0x7F, 0x92, 0x7F}, 1,
       {{' ', Contiguous, W, K}, {' ', Contiguous, W, K}, {0x7F, Contiguous, W, K}, {0x7F, Contiguous, W, K},
        {0x7F, Contiguous, G, K}}},
      {"hold ends with alphanumerics", {0x97, 0x9E, 0x7F, 0x81, 0x41}, 1,
       {{' ', Contiguous, W, K}, {' ', Contiguous, W, K}, {0x7F, Contiguous, W, K}, {0x7F, Contiguous, W, K},
        {'A', Alpha, R, K}}},
      // Release graphics is set-after too: its own cell still holds.
      {"hold off", {0x97, 0x9E, 0x7F, 0x9F, 0x92}, 1,
       {{' ', Contiguous, W, K}, {' ', Contiguous, W, K}, {0x7F, Contiguous, W, K}, {0x7F, Contiguous, W, K},
        {' ', Contiguous, G, K}}},
      {"separated graphics", {0x97, 0x9A, 0x7F, 0x99, 0x7F}, 1,
       {{' ', Contiguous, W, K}, {' ', Separated, W, K}, {0x7F, Separated, W, K}, {' ', Contiguous, W, K},
        {0x7F, Contiguous, W, K}}},
      {"capitals in graphics mode", {0x91, 0x41, 0x21}, 1,
       {{' ', Contiguous, R, K}, {'A', Contiguous, R, K}, {0x21, Contiguous, R, K}}},
      {"conceal until the next colour", {0x98, 0x41, 0x82, 0x41}, 1,
       {{' ', Alpha, K, K}, {'A', Alpha, K, K}, {' ', Alpha, G, K}, {'A', Alpha, G, K}}},
      {"new and black background", {0x81, 0x9D, 0x87, 0x41, 0x9C, 0x41}, 1,
       {{' ', Alpha, R, K}, {' ', Alpha, R, R}, {' ', Alpha, W, R}, {'A', Alpha, W, R}, {' ', Alpha, W, K},
        {'A', Alpha, W, K}}},
      {"flash, shown phase", {0x88, 0x41, 0x89, 0x41}, 1,
       {{' ', Alpha, W, K}, {'A', Alpha, W, K}, {' ', Alpha, W, K}, {'A', Alpha, W, K}}},
      {"flash, hidden phase", {0x88, 0x41, 0x89, 0x41}, 0,
       {{' ', Alpha, K, K}, {'A', Alpha, K, K}, {' ', Alpha, W, K}, {'A', Alpha, W, K}}},
      {"attributes start afresh on each row", {0x41}, 1, {{'A', Alpha, W, K}}},
  };
  for (const RowCase& c : cases) {
    ClearBuffer();
    DoubleHeightBottomRow = 0;
    TeletextFlashOn = c.flashOn;
    RenderRow(c.bytes, TopLine);
    ASSERT_EQ(c.cells.size(), c.bytes.size()) << c.name;
    for (size_t i = 0; i < c.cells.size(); ++i)
      EXPECT_TRUE(CellShows(TopLine, static_cast<int>(i), c.cells[i], NormalRow)) << c.name;
    // Nothing beyond the row.
    for (int line = TopLine - 2; line < TopLine + 18; ++line)
      EXPECT_EQ(BufferLine(line)[72 + 12 * c.bytes.size()], 0) << c.name;
  }
  TeletextFlashOn = 1;
  TeletextFlag = 0;
}

// Each control code in a held block: the set-at codes change the cell they
// stand in, the set-after codes only the cells after it.
TEST(TeletextRow, SetAtAndSetAfterCodesInAHeldBlock) {
  StartTeletextRows();
  const int K = 0, R = 1, G = 2, B = 4;
  struct Shown {
    CellView view;
    int (*rowOf)(int);
  };
  struct HeldCase {
    const char* name;
    std::vector<unsigned char> bytes;  // after blue graphics, hold on, a full block
    int flashOn;
    Shown code;                        // what the code's own cell shows
    Shown next;                        // what a full block after it shows
  };
  const Shown heldBlue = {{0x7F, Contiguous, B, K}, NormalRow};
  const HeldCase cases[] = {
      // set-after
      {"alphanumeric colour", {0x81, 0x7F}, 1, heldBlue, {{0x7F, Alpha, R, K}, NormalRow}},
      {"graphics colour", {0x92, 0x7F}, 1, heldBlue, {{0x7F, Contiguous, G, K}, NormalRow}},
      {"flash", {0x88, 0x7F}, 0, heldBlue, {{0x7F, Contiguous, K, K}, NormalRow}},
      {"end box", {0x8A, 0x7F}, 1, heldBlue, heldBlue},
      {"start box", {0x8B, 0x7F}, 1, heldBlue, heldBlue},
      {"double height", {0x9A, 0x8D, 0x7F}, 1, {{0x7F, Separated, B, K}, NormalRow},
       {{0x7F, Separated, B, K}, UpperRow}},
      {"release graphics", {0x9F, 0x7F}, 1, heldBlue, heldBlue},
      // set-at
      {"steady", {0x88, 0x89, 0x7F}, 0, heldBlue, heldBlue},
      {"normal height", {0x9A, 0x8D, 0x8C, 0x7F}, 1, {{0x7F, Separated, B, K}, NormalRow},
       {{0x7F, Separated, B, K}, NormalRow}},
      {"conceal", {0x98, 0x7F}, 1, {{0x7F, Contiguous, K, K}, NormalRow}, {{0x7F, Contiguous, K, K}, NormalRow}},
      {"contiguous", {0x9A, 0x99, 0x7F}, 1, heldBlue, heldBlue},
      {"separated", {0x9A, 0x7F}, 1, {{0x7F, Separated, B, K}, NormalRow}, {{0x7F, Separated, B, K}, NormalRow}},
      {"black background", {0x9D, 0x9C, 0x7F}, 1, heldBlue, heldBlue},
      {"new background", {0x9D, 0x7F}, 1, {{0x7F, Contiguous, B, B}, NormalRow},
       {{0x7F, Contiguous, B, B}, NormalRow}},
      {"hold graphics again", {0x9E, 0x7F}, 1, heldBlue, heldBlue},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes = {0x94, 0x9E, 0x7F};
    bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    ClearBuffer();
    DoubleHeightBottomRow = 0;
    TeletextFlashOn = c.flashOn;
    RenderRow(bytes, TopLine);
    const int last = static_cast<int>(bytes.size()) - 1;
    EXPECT_TRUE(CellShows(TopLine, 2, heldBlue.view, NormalRow));
    EXPECT_TRUE(CellShows(TopLine, last - 1, c.code.view, c.code.rowOf));
    EXPECT_TRUE(CellShows(TopLine, last, c.next.view, c.next.rowOf));
  }
  TeletextFlashOn = 1;
  DoubleHeightBottomRow = 0;
  DoubleHeightThisRow = 0;
  TeletextFlag = 0;
}

TEST(TeletextRow, DoubleHeightSpansTwoRows) {
  StartTeletextRows();
  DoubleHeightBottomRow = 0;
  DoubleHeightThisRow = 0;
  const std::vector<unsigned char> row = {0x41, 0x8D, 0x42, 0x8C, 0x43};
  const CellView a = {'A', Alpha, 7, 0}, b = {'B', Alpha, 7, 0}, c = {'C', Alpha, 7, 0}, space = {' ', Alpha, 7, 0};
  // The same three rows of a page that stands, each from its own place on
  // the screen, in one frame and again in the next: the pair's lower half
  // follows its upper half in both.
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(::testing::Message() << "frame " << frame);
    ClearBuffer();
    LastRowRequestAddress = 0x7C00;
    RenderRow(row, 40);
    EXPECT_TRUE(CellShows(40, 0, a, NormalRow));
    EXPECT_TRUE(CellShows(40, 1, space, NormalRow));
    EXPECT_TRUE(CellShows(40, 2, b, UpperRow));
    EXPECT_TRUE(CellShows(40, 4, c, NormalRow));
    EXPECT_EQ(DoubleHeightBottomRow, 1);
    // The same bytes on the next row: its lower half, where cells without
    // double height show spaces.
    LastRowRequestAddress = 0x7C28;
    RenderRow(row, 60);
    EXPECT_TRUE(CellShows(60, 0, space, NormalRow));
    EXPECT_TRUE(CellShows(60, 2, b, LowerRow));
    EXPECT_TRUE(CellShows(60, 4, space, NormalRow));
    EXPECT_EQ(DoubleHeightBottomRow, 0);  // a lower half starts no new pair
    // And the row after is normal again.
    LastRowRequestAddress = 0x7C50;
    RenderRow(row, 80);
    EXPECT_TRUE(CellShows(80, 0, a, NormalRow));
    EXPECT_TRUE(CellShows(80, 2, b, UpperRow));
    DoubleHeightBottomRow = 0;  // as the first frame began
  }
  TeletextFlag = 0;
}

// A row of 60 different cells (as many as fit a buffer line: glyphs in
// turn in each of seven colours, and mosaics): each shows its own picture
// however the cells before it were drawn, and the same row drawn again (its
// cells now known) shows the same.
TEST(TeletextRow, SixtyDifferentCellsEachShowTheirOwn) {
  StartTeletextRows();
  DoubleHeightBottomRow = 0;
  std::vector<unsigned char> bytes;
  std::vector<CellView> cells;
  int ink = 7;
  GlyphSet set = Alpha;
  for (int i = 0; bytes.size() < 60; ++i) {
    if (i % 9 == 8) {
      // A colour code (set-after: its own cell a space in the old colour).
      const int colour = 1 + (i / 9) % 7;
      const bool graphics = (i / 9) % 3 == 2;
      bytes.push_back(static_cast<unsigned char>((graphics ? 0x90 : 0x80) + colour));
      cells.push_back({' ', set, ink, 0});
      ink = colour;
      set = graphics ? Contiguous : Alpha;
      continue;
    }
    const int code = 0x21 + (i * 37) % 0x5E;
    bytes.push_back(static_cast<unsigned char>(code));
    cells.push_back({code, set, ink, 0});
  }
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0) TeletextLoadFont();  // nothing known of any cell
    ClearBuffer();
    RenderRow(bytes, TopLine);
    for (size_t i = 0; i < cells.size(); ++i)
      EXPECT_TRUE(CellShows(TopLine, static_cast<int>(i), cells[i], NormalRow)) << "pass " << pass;
  }
  TeletextFlag = 0;
}

// A row drawn again from the same screen address with one byte changed, in
// its first, a middle or its last column (a page that stands, with one
// character typed or printed over it): the changed cell shows the new
// character at once, the others what they showed, and the byte put back
// shows the old one again.
TEST(TeletextRow, AByteChangedAnywhereInARowDrawnBeforeShows) {
  StartTeletextRows();
  DoubleHeightBottomRow = 0;
  TeletextFlashOn = 1;
  LastRowRequestAddress = 0x7C28;  // the row's place on the screen, the same every time
  std::vector<unsigned char> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>('A' + i % 26);
  const auto shows = [&](size_t changed, int code) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const CellView view = {i == changed ? code : 'A' + static_cast<int>(i % 26), Alpha, 7, 0};
      if (!CellShows(TopLine, static_cast<int>(i), view, NormalRow)) return ::testing::AssertionFailure() << "cell " << i;
    }
    return ::testing::AssertionSuccess();
  };
  ClearBuffer();
  RenderRow(bytes, TopLine);
  RenderRow(bytes, TopLine);  // as the frame before drew it
  ASSERT_TRUE(shows(bytes.size(), 0));
  for (size_t column : {size_t{0}, size_t{19}, bytes.size() - 1}) {
    SCOPED_TRACE(::testing::Message() << "column " << column);
    const unsigned char was = bytes[column];
    bytes[column] = '#';
    RenderRow(bytes, TopLine);
    EXPECT_TRUE(shows(column, '#'));
    bytes[column] = was;
    RenderRow(bytes, TopLine);
    EXPECT_TRUE(shows(bytes.size(), 0));
  }
  TeletextFlag = 0;
}

TEST(TeletextRow, LineStepTwoDrawsOddGlyphLines) {
  EnsureVideoHost();
  TeletextLoadFont();
  TeletextFlag = 1;
  DoubleHeightBottomRow = 0;
  for (int mode = 0; mode < 2; ++mode) {
    // Nine scan lines per row, or the half mode, halve the picture.
    CRTC_ScanLinesPerChar = mode == 0 ? 9 : 0x12;
    TeletextHalfMode = mode;
    ClearBuffer();
    RenderRow({0x41}, 40);
    EXPECT_EQ(TeletextColumnStep, 2);
    const uint32_t* glyph = AlphanumericGlyphs['A' - 0x20];
    for (int line = 1; line < 20; line += 2) {
      const unsigned char* pixels = BufferLine((40 + line) / 2 - 2) + 72;
      for (int k = 0; k < 12; ++k) EXPECT_EQ(pixels[k], (glyph[line] >> (11 - k)) & 1 ? 7 : 0) << line;
    }
  }
  TeletextHalfMode = 0;
  CRTC_ScanLinesPerChar = 0x12;
  RenderRow({0x41}, 40);
  EXPECT_EQ(TeletextColumnStep, 1);
  TeletextFlag = 0;
}

TEST(TeletextRow, RowsWiderThan80AreNotDrawn) {
  EnsureVideoHost();
  TeletextLoadFont();
  TeletextFlag = 1;
  CRTC_ScanLinesPerChar = 0x12;
  DoubleHeightBottomRow = 0;
  ClearBuffer();
  DoubleHeightThisRow = 1;
  std::vector<unsigned char> wide(81, 0x7F);
  RenderRow(wide, 40);
  for (int p = 0; p < 800; ++p) ASSERT_EQ(BufferLine(50)[p], 0);
  EXPECT_EQ(DoubleHeightThisRow, 1);  // nothing else changes
  DoubleHeightThisRow = 0;
  // 80 cells reach past the row's end and are clipped there.
  std::vector<unsigned char> full(80, 0xFF);
  full[0] = 0x97;
  RenderRow(full, 40);
  EXPECT_EQ(BufferLine(50)[799], 7);
  TeletextFlag = 0;
}

}  // namespace
