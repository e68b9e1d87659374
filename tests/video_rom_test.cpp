// The picture of a real machine: the Model B's ROMs boot through the
// program's own start-up and draw through the CRTC, the ULA and the
// renderers; the tests compare what lands in the picture buffer and on the
// screen with the font and with the colours BASIC asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/devices.h"
#include "frontend/headless.h"
#include "frontend/screenshot.h"
#include "frontend/sdlscreen.h"
#include "frontend/tarnwin.h"
#include "tests/machine_test_support.h"
#include "video_sound/teletext.h"
#include "video_sound/video.h"
#include "video_sound/video_state.h"

namespace {

class MachinePicture : public SharedRomMachine {
 protected:
  void Boot(int model = 0) {
    if (program_.running())
      StartAgain(model);
    else
      StartModel(model);
    if (IsSkipped() || HasFatalFailure()) return;
    HeadlessRunSeconds(3);
    // From here every frame is drawn, whatever the host's speed.
    AppObject->targetFps = 1000000;
    HeadlessRunSeconds(0.1);
  }
  // The first (or the last) text row whose characters include `text`, or -1.
  static int RowHolding(const std::string& text, bool last = false) {
    const std::string screen = HeadlessScreenText();
    int row = 0, found = -1;
    for (size_t at = 0; at < screen.size(); ++row) {
      const size_t end = screen.find('\n', at);
      if (screen.substr(at, end - at).find(text) != std::string::npos) {
        found = row;
        if (!last) break;
      }
      at = end + 1;
    }
    return found;
  }
  static unsigned char* Line(int line) {
    return static_cast<unsigned char*>(BitmapBuffer->pixels) + line * BitmapBuffer->pitch;
  }
  // Lit (non-black) pixels of a teletext row's cells from `column`, `count`
  // cells wide.
  static int LitInCells(int row, int column, int count) {
    int lit = 0;
    for (int line = 2; line < 20; ++line)
      for (int x = 72 + 12 * column; x < 72 + 12 * (column + count); ++x) lit += Line(20 * row + line - 2)[x] != 0;
    return lit;
  }

};

TEST_F(MachinePicture, ModelBBannerMatchesTheFontCellByCell) {
  Boot();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string banner = "BBC Computer 32K";
  const int row = RowHolding(banner);
  ASSERT_EQ(row, 1) << HeadlessScreenText();
  // Every cell of the banner: white glyph lines on black, two lines below
  // the top of its 20-line cell, 72 pixels from the left of the buffer.
  for (size_t c = 0; c < banner.size(); ++c) {
    const uint32_t* glyph = AlphanumericGlyphs[banner[c] - 0x20];
    for (int line = 0; line < 20; ++line) {
      const unsigned char* pixels = Line(20 * row + line - 2) + 72 + 12 * static_cast<int>(c);
      for (int k = 0; k < 12; ++k)
        ASSERT_EQ(pixels[k], (glyph[line] >> (11 - k)) & 1 ? 7 : 0)
            << "'" << banner[c] << "' line " << line << " pixel " << k;
    }
  }
  // The rest of the row is blank, and so is the row above.
  EXPECT_EQ(LitInCells(row, static_cast<int>(banner.size()), 40 - static_cast<int>(banner.size())), 0);
  EXPECT_EQ(LitInCells(0, 0, 40), 0);
  // The screen shows it: compressed by 0.94, white where the glyphs are.
  const std::string png = dir_.path() + "/boot-mode7.png";
  ASSERT_TRUE(SaveScreenPng(png));
  int white = 0;
  for (int y = LineMap[20 * row]; y <= LineMap[20 * row + 17]; ++y) {
    const Uint16* pixels = reinterpret_cast<const Uint16*>(static_cast<unsigned char*>(ScreenSurface->pixels) +
                                                           y * ScreenSurface->pitch);
    for (int x = 72; x < 72 + 12 * 16; ++x) {
      Uint8 r, g, b;
      SDL_GetRGB(pixels[x], ScreenSurface->format, &r, &g, &b);
      white += r == 255 && g == 255 && b == 255;
    }
  }
  EXPECT_GT(white, 400);
}

TEST_F(MachinePicture, FlashingTextAlternatesWithTheFlashPhase) {
  Boot();
  if (IsSkipped() || HasFatalFailure()) return;
  Type("PRINT CHR$136;\"FLASHING\";CHR$137;\"STEADY\"\n", 0.3);
  // The output follows the command (which itself wraps onto two rows).
  const int row = RowHolding("STEADY", true);
  ASSERT_GE(row, 2) << HeadlessScreenText();
  ASSERT_EQ(RowHolding(">PRINT"), row - 2) << HeadlessScreenText();
  // Sample two seconds of frames: the flashing word is shown in some and
  // hidden in others; the steady word is always shown.
  int shown = 0, hidden = 0;
  for (int frame = 0; frame < 100; ++frame) {
    HeadlessRunSeconds(0.02);
    (LitInCells(row, 1, 8) > 0 ? shown : hidden) += 1;
    EXPECT_GT(LitInCells(row, 10, 6), 0) << frame;
  }
  EXPECT_GT(shown, 40);
  EXPECT_GT(hidden, 10);
}

TEST_F(MachinePicture, Mode2RectanglesInTheirColours) {
  Boot();
  if (IsSkipped() || HasFatalFailure()) return;
  Type("MODE 2\n", 0.3);
  Type("FOR C=1 TO 7:GCOL 0,C:MOVE C*150,200:MOVE C*150+100,200:PLOT 85,C*150,500:PLOT 85,C*150+100,500:NEXT\n",
       2.0);
  EXPECT_EQ(FrameIsTeletext, 0);
  ASSERT_TRUE(SaveScreenPng(dir_.path() + "/mode2.png"));
  const Uint8 colours[8][3] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                               {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  // Graphics point (x, y) is pixel x / 2 across the screen and scan line
  // 255 - y / 4 of the picture, which the handheld puts on screen row
  // 2 x that - 16 (the rows between stay black).
  const int row = 2 * (255 - 350 / 4) - 16;
  for (int c = 1; c <= 7; ++c) {
    const int x = (c * 150 + 50) / 2;
    const Uint16* pixels = reinterpret_cast<const Uint16*>(static_cast<unsigned char*>(ScreenSurface->pixels) +
                                                           row * ScreenSurface->pitch);
    Uint8 r, g, b;
    SDL_GetRGB(pixels[x], ScreenSurface->format, &r, &g, &b);
    EXPECT_EQ(r, colours[c][0]) << "colour " << c;
    EXPECT_EQ(g, colours[c][1]) << "colour " << c;
    EXPECT_EQ(b, colours[c][2]) << "colour " << c;
    // Between the rectangles: black.
    SDL_GetRGB(pixels[(c * 150 + 125) / 2], ScreenSurface->format, &r, &g, &b);
    EXPECT_EQ(r + g + b, 0) << "gap after colour " << c;
  }
}

// Bitmap lines left as they stand show what drawing every line afresh
// shows while a program draws: BASIC draws lines in MODE 2 (the processor
// writing the screen all through each frame) for a second from a saved
// state, once as the machine runs and once with every line drawn afresh
// (the screen's colours set again as they are every half frame, which
// keeps no line); the screen is the same frame after frame.
TEST_F(MachinePicture, LinesLeftAsTheyStandShowWhatDrawingAfreshShows) {
  Boot();
  if (IsSkipped() || HasFatalFailure()) return;
  Type("MODE 2\n", 0.3);
  Type("10 REPEAT:GCOL 0,RND(7):MOVE RND(1279),RND(1023):DRAW RND(1279),RND(1023):UNTIL FALSE\nRUN\n", 1.0);
  const std::string state = dir_.path() + "/drawing.uef";
  std::string error;
  ASSERT_TRUE(HeadlessSaveState(state, error)) << error;
  // A digest of the screen after each of 50 frames from the state, from
  // the first frame drawn after it (the frame in progress at a state load
  // draws nothing).
  const auto screens = [&](bool afresh) {
    std::vector<size_t> digests;
    std::string error;
    EXPECT_TRUE(HeadlessLoadState(state, error)) << error;
    HeadlessRunSeconds(0.04);
    for (int frame = 0; frame < 50; ++frame) {
      for (int half = 0; half < 2; ++half) {
        HeadlessRunSeconds(0.01);
        if (afresh) AppObject->RebuildPalette();
      }
      const std::string_view screen(static_cast<const char*>(ScreenSurface->pixels),
                                    static_cast<size_t>(ScreenSurface->h) * ScreenSurface->pitch);
      digests.push_back(std::hash<std::string_view>()(screen));
    }
    return digests;
  };
  const std::vector<size_t> kept = screens(false);
  const std::vector<size_t> afresh = screens(true);
  for (size_t frame = 0; frame < kept.size(); ++frame) EXPECT_EQ(kept[frame], afresh[frame]) << "frame " << frame;
  // The program drew all the while.
  EXPECT_GT(std::set<size_t>(kept.begin(), kept.end()).size(), 40u);
}

// A screen start with MA13 set in a bitmap mode, on the Model B and the
// Master: MODE 5 with &4000-&4FFF holding &0F (red) and &7C00-&7FFF &F0
// (yellow), then VDU 23,0,12,&28;0;0;0;. The picture is the 1 KB at &7C00
// one byte a character, each repeated down its row: all yellow, no red.
TEST_F(MachinePicture, Ma13ScreenStartShowsThe1KAt7C00InABitmapMode) {
  for (int model : {0, 3}) {
    SCOPED_TRACE("model " + std::to_string(model));
    Boot(model);
    if (IsSkipped() || HasFatalFailure()) return;
    Type("MODE 5\n", 0.3);
    std::memset(MainRam + 0x4000, 0x0F, 0x1000);
    std::memset(MainRam + 0x7C00, 0xF0, 0x400);
    Type("VDU 23,0,12,&28;0;0;0;\n", 0.3);
    ASSERT_EQ(CRTC_ScreenStartHigh, 0x28);
    ASSERT_TRUE(SaveScreenPng(dir_.path() + "/ma13-model" + std::to_string(model) + ".png"));
    int yellow = 0, red = 0;
    for (int y = 0; y < ScreenSurface->h; ++y) {
      const Uint16* pixels = reinterpret_cast<const Uint16*>(static_cast<unsigned char*>(ScreenSurface->pixels) +
                                                             y * ScreenSurface->pitch);
      for (int x = 0; x < 640; ++x) {
        Uint8 r, g, b;
        SDL_GetRGB(pixels[x], ScreenSurface->format, &r, &g, &b);
        yellow += r == 255 && g == 255 && b == 0;
        red += r == 255 && g == 0 && b == 0;
      }
    }
    EXPECT_EQ(red, 0);
    // The drawn scan lines are every other screen row.
    EXPECT_GT(yellow, 640 * 480 * 2 / 5);
  }
}

// What a reset, a change of model and a state load leave of the picture
// before them: nothing. Each case runs the program twice, each time in a
// process of its own with every frame drawn (--frames all, so what is drawn
// depends on machine time alone): once fresh, once after a machine that
// drew something else, and the screens must be the same. After a reset the
// machine boots again, with the cursor hidden: its blink phase runs on
// through a reset. A state file saved by a fresh machine is loaded, and
// run from for a second, after a Master drawing in MODE 1, after a Model B
// drawing on a blue background, and after the same picture in other
// colours (its screen bytes the same, so each line of it would be left as
// it stands if the bitmap line memo outlived the load).
class PictureAfterReset : public SharedRomSetTest {
 protected:
  // The screen after the runner's `words`, as a PNG file's bytes.
  std::string ScreenAfter(const std::string& words, const std::string& name) {
    const std::string png = dir_.path() + "/" + name + ".png";
    const ToolRun r = Runner(dir_, "--frames all " + words + " --screenshot " + png);
    EXPECT_EQ(r.status, 0) << words << "\n" << r.err;
    return ReadFileText(png);
  }
};

TEST_F(PictureAfterReset, ResetModelChangeAndStateLoadDrawWhatAFreshMachineDraws) {
  const std::string drawing =
      " --type '10 REPEAT:GCOL 0,RND(7):MOVE RND(1279),RND(1023):DRAW RND(1279),RND(1023):UNTIL FALSE\\nRUN\\n'"
      " --run 1";
  const std::string blueMode2 = " --run 3 --type 'MODE 2\\nVDU 19,0,4;0;\\n' --run 0.3" + drawing;
  const std::string greenMode1 = " --run 3 --type 'MODE 1\\nGCOL 0,130:CLG\\n' --run 0.3" + drawing;
  const std::string booted = " --run 3 --type 'VDU 23,1,0;0;0;0;\\n' --run 0.5";
  // The states: forty lines drawn in MODE 2, then the same with logical
  // colour 0 made blue; a teletext page of double height, flashing
  // graphics and a background colour.
  const std::string bitmap = dir_.path() + "/bitmap.uef", blue = dir_.path() + "/blue.uef",
                    page = dir_.path() + "/page.uef";
  ScreenAfter("-Model 0 --run 3 --type 'MODE 2\\nFOR I%=1 TO 40:GCOL 0,RND(7):MOVE RND(1279),RND(1023):"
              "DRAW RND(1279),RND(1023):NEXT\\n' --run 1 --save-state " + bitmap,
              "saving");
  ScreenAfter("--load-state " + bitmap + " --type 'VDU 19,0,4;0;\\n' --run 0.3 --save-state " + blue, "saving");
  ScreenAfter("-Model 0 --run 3 --type 'VDU 141,129,65,66,13,10,141,129,65,66,13,10,136,146,255,157,132,67\\n'"
              " --run 0.5 --save-state " + page,
              "saving");
  const struct {
    const char* what;
    std::string fresh, after;
  } cases[] = {
      {"a reset", "-Model 0" + booted, "-Model 0" + blueMode2 + " --command 40103" + booted},
      {"a change from the Master to the Model B", "-Model 0" + booted,
       "-Model 3" + greenMode1 + " --command 40105" + booted},
      {"a bitmap state loaded into a Master in MODE 1", "--load-state " + bitmap + " --run 1",
       "-Model 3" + greenMode1 + " --load-state " + bitmap + " --run 1"},
      {"a bitmap state loaded over its own picture in other colours", "--load-state " + bitmap + " --run 1",
       "--load-state " + blue + " --run 0.5 --load-state " + bitmap + " --run 1"},
      {"a teletext state loaded into a MODE 2 picture", "--load-state " + page + " --run 1",
       "-Model 0" + blueMode2 + " --load-state " + page + " --run 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fresh = ScreenAfter(c.fresh, "fresh");
    ASSERT_GT(fresh.size(), 1000u);
    EXPECT_TRUE(ScreenAfter(c.after, "after") == fresh) << "the screens differ";
  }
}

}  // namespace
