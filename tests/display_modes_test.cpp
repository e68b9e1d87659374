// Every display mode of a real Model B, drawn by BASIC and read back from
// the screen: each mode's character width, its colours, and teletext's
// coloured text and mosaics.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/headless.h"
#include "frontend/sdlscreen.h"
#include "tests/machine_test_support.h"

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

Rgb Pixel(int x, int y) {
  SDL_LockSurface(ScreenSurface);
  const auto* row = static_cast<const Uint8*>(ScreenSurface->pixels) + y * ScreenSurface->pitch;
  const Uint16 p = reinterpret_cast<const Uint16*>(row)[x];
  SDL_UnlockSurface(ScreenSurface);
  Uint8 r, g, b;
  SDL_GetRGB(p, ScreenSurface->format, &r, &g, &b);
  return {r, g, b};
}

bool Lit(const Rgb& c) { return c.r > 40 || c.g > 40 || c.b > 40; }
bool White(const Rgb& c) { return c.r > 200 && c.g > 200 && c.b > 200; }
bool Red(const Rgb& c) { return c.r > 200 && c.g < 60 && c.b < 60; }

class DisplayModes : public SharedRomMachine {
 protected:
  void SetUp() override {
    StartModel(0);
    if (IsSkipped() || HasFatalFailure()) return;
    HeadlessRunSeconds(3);
  }
  void Type(const std::string& text) { SharedRomMachine::Type(text, 0.5); }
  void Draw() {
    std::string error;
    ASSERT_TRUE(HeadlessScreenshot(dir_.path() + "/shot.png", error)) << error;
  }
  // The first screen row in [from, to) with a white pixel at the left edge,
  // and the length of the white run there.
  int WhiteRunAtTop(int from, int to, int& row) {
    for (row = from; row < to; ++row) {
      if (!White(Pixel(2, row))) continue;
      int x = 0;
      while (x < 640 && White(Pixel(x, row))) ++x;
      return x;
    }
    return -1;
  }
};

TEST_F(DisplayModes, BitmapAndTextModesHaveTheirGeometryAndColours) {
  struct Case {
    int mode;
    int columns;     // characters across the 640 screen pixels
    bool graphics;   // the mode draws graphics (3 and 6 do not)
    bool colourRed;  // graphics colour 1 is red (else white, the 2-colour modes)
  };
  const Case cases[] = {
      {0, 80, true, false}, {1, 40, true, true}, {2, 20, true, true}, {3, 80, false, false},
      {4, 40, true, false}, {5, 20, true, true}, {6, 40, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("MODE " + std::to_string(c.mode));
    // A solid character, ten of them on text row 2, and graphics colour 1
    // filling the lower left quarter of the screen.
    Type("MODE " + std::to_string(c.mode) + "\nVDU 23,224,255,255,255,255,255,255,255,255\n");
    Type("CLS:PRINT TAB(0,2) STRING$(10,CHR$224)\n");
    if (c.graphics) Type("GCOL 0,1:MOVE 0,0:MOVE 639,0:PLOT 85,0,500:PLOT 85,639,500\n");
    Draw();

    int row = 0;
    const int run = WhiteRunAtTop(0, 80, row);
    ASSERT_GT(run, 0) << "no white block near the top";
    const int expected = 10 * 640 / c.columns;
    EXPECT_NEAR(run, expected, 2) << "row " << row;
    // Scan lines are drawn on alternate screen rows: a black row follows.
    EXPECT_FALSE(Lit(Pixel(2, row + 1)));

    if (c.graphics) {
      int lit = -1;
      for (int y = 390; y < 410 && lit < 0; ++y) {
        if (Lit(Pixel(160, y))) lit = y;
      }
      ASSERT_GE(lit, 0) << "the filled quarter is not drawn";
      const Rgb fill = Pixel(160, lit);
      EXPECT_TRUE(c.colourRed ? Red(fill) : White(fill)) << fill.r << "," << fill.g << "," << fill.b;
      EXPECT_FALSE(Lit(Pixel(480, lit))) << "the fill reaches the right half";
    } else {
      EXPECT_FALSE(Lit(Pixel(160, 400))) << "a text mode drew graphics";
    }
  }
}

TEST_F(DisplayModes, TeletextColoursAndMosaics) {
  // Red alphanumerics, then white graphics with two full mosaic blocks, on
  // rows 2 and 4 of the cleared mode 7 screen.
  Type("MODE 7\n");
  Type("PRINT TAB(0,2);CHR$129;\"RED TEXT\"\n");
  Type("PRINT TAB(0,4);CHR$151;CHR$255;CHR$255\n");
  Draw();
  int redPixels = 0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 400; ++x) {
      const Rgb c = Pixel(x, y);
      if (Red(c)) ++redPixels;
      EXPECT_FALSE(Lit(c) && !Red(c) && !White(c)) << x << "," << y;
    }
  }
  EXPECT_GT(redPixels, 100);
  // Two solid mosaic cells make one unbroken white run two cells wide; the
  // 40 teletext cells span 480 screen pixels, 12 each.
  int best = 0;
  for (int y = 0; y < 200; ++y) {
    int run = 0;
    for (int x = 0; x < 640; ++x) {
      run = White(Pixel(x, y)) ? run + 1 : 0;
      if (run > best) best = run;
    }
  }
  EXPECT_GE(best, 2 * 12 - 1);
  EXPECT_LE(best, 2 * 12 + 1);
}

}  // namespace
