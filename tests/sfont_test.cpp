// The menu's font kit and its resources: marker-row parsing, glyph lookup
// on unsigned bytes, widths, drawing with the transparent colour, and the
// committed pictures being exactly what the resource tool makes.
#include <SDL/SDL.h>
#include <SDL/SDL_image.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "frontend/sfont.h"
#include "tests/test_support.h"

namespace {

const std::string Resources = VANTRY_SOURCE_DIR "/resources/";

Uint32 GetPixel(SDL_Surface* s, int x, int y) {
  const Uint8* p = static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
  Uint32 v = 0;
  std::memcpy(&v, p, s->format->BytesPerPixel);
  return v;
}

void SetPixel(SDL_Surface* s, int x, int y, Uint8 r, Uint8 g, Uint8 b) {
  Uint32 v = SDL_MapRGB(s->format, r, g, b);
  std::memcpy(static_cast<Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel, &v,
              s->format->BytesPerPixel);
}

bool IsLit(SDL_Surface* s, int x, int y) {
  Uint8 r, g, b;
  SDL_GetRGB(GetPixel(s, x, y), s->format, &r, &g, &b);
  return r > 128 || g > 128 || b > 128;
}

int LitIn(SDL_Surface* s, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) n += IsLit(s, x, y);
  return n;
}

class FontKit : public ::testing::Test {
 protected:
  SDL_Surface* screen = nullptr;
  // SDL and a screen of the test's own: a mode set here would change the
  // program's screen under it, and the quit after frees it.
  void SetUp() override {
    QuitSdl();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    screen = SDL_SetVideoMode(640, 480, 16, SDL_HWSURFACE | SDL_HWPALETTE);
    ASSERT_NE(screen, nullptr) << SDL_GetError();
  }
  void TearDown() override { QuitSdl(); }

  FontRecord* LoadFont(const std::string& name) {
    SDL_Surface* loaded = IMG_Load((Resources + name).c_str());
    if (!loaded) return nullptr;
    SDL_Surface* converted = SDL_DisplayFormat(loaded);
    SDL_FreeSurface(loaded);
    return FontInitFromMarkers(converted);
  }
  void Clear() { SDL_FillRect(screen, nullptr, 0); }
};

TEST_F(FontKit, MarkerRowSeparatesGlyphs) {
  // Top row: M . . M M . M . . .  (M magenta) gives glyphs at 1 (2 wide),
  // 5 (1 wide) and 7 (3 wide).
  SDL_Surface* picture = SDL_CreateRGBSurface(SDL_SWSURFACE, 10, 4, 16, screen->format->Rmask,
                                              screen->format->Gmask, screen->format->Bmask, 0);
  ASSERT_NE(picture, nullptr);
  SDL_FillRect(picture, nullptr, SDL_MapRGB(picture->format, 0, 0, 40));
  for (int x : {0, 3, 4, 6}) SetPixel(picture, x, 0, 255, 0, 255);
  FontRecord* font = FontInitFromMarkers(picture);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->glyphX, (std::vector<int>{1, 5, 7}));
  EXPECT_EQ(font->glyphWidth, (std::vector<int>{2, 1, 3}));
  EXPECT_EQ(FontTextHeight(font), 3);
  // The bottom-left pixel's colour is transparent.
  EXPECT_TRUE(picture->flags & SDL_SRCCOLORKEY);
  EXPECT_EQ(picture->format->colorkey, SDL_MapRGB(picture->format, 0, 0, 40));
  // '!' '"' '#' have glyphs; the blank, '$' (beyond the last glyph) and
  // bytes above 127 advance by the first glyph's width.
  EXPECT_EQ(FontTextWidth(font, "!\"#"), 6);
  EXPECT_EQ(FontTextWidth(font, " $\x80\xff"), 8);
  EXPECT_EQ(FontTextWidth(font, ""), 0);
  FontFree(font);
}

TEST_F(FontKit, PictureWithoutGlyphsGivesNoFont) {
  SDL_Surface* picture = SDL_CreateRGBSurface(SDL_SWSURFACE, 4, 3, 16, screen->format->Rmask,
                                              screen->format->Gmask, screen->format->Bmask, 0);
  for (int x = 0; x < 4; x++) SetPixel(picture, x, 0, 255, 0, 255);
  EXPECT_EQ(FontInitFromMarkers(picture), nullptr);
  SDL_FreeSurface(picture);
  EXPECT_EQ(FontInitFromMarkers(nullptr), nullptr);
  // Every operation takes a null font and does nothing.
  FontWriteText(screen, 0, 0, nullptr, "text");
  FontWriteCentred(screen, 0, nullptr, "text");
  EXPECT_EQ(FontTextWidth(nullptr, "text"), 0);
  EXPECT_EQ(FontTextHeight(nullptr), 0);
}

TEST_F(FontKit, MenuFontsHoldCharacters33To126) {
  for (const char* name : {"menuWhiteFont.png", "menuYellowFont.png"}) {
    SCOPED_TRACE(name);
    FontRecord* font = LoadFont(name);
    ASSERT_NE(font, nullptr) << IMG_GetError();
    EXPECT_EQ(font->glyphWidth.size(), 94u);
    for (int w : font->glyphWidth) EXPECT_EQ(w, 18);
    EXPECT_EQ(FontTextHeight(font), 30);
    EXPECT_EQ(FontTextWidth(font, "Sound:"), 6 * 18);
    FontFree(font);
  }
}

TEST_F(FontKit, DrawsGlyphsWithTransparentBackground) {
  FontRecord* font = LoadFont("menuYellowFont.png");
  ASSERT_NE(font, nullptr) << IMG_GetError();
  // On a grey field the glyph's background must leave the grey alone.
  Uint32 grey = SDL_MapRGB(screen->format, 40, 40, 40);
  SDL_FillRect(screen, nullptr, grey);
  FontWriteText(screen, 100, 50, font, "H");
  ASSERT_EQ(SDL_LockSurface(screen), 0);
  int yellow = 0, other = 0;
  for (int y = 40; y < 100; y++)
    for (int x = 90; x < 130; x++) {
      Uint8 r, g, b;
      SDL_GetRGB(GetPixel(screen, x, y), screen->format, &r, &g, &b);
      bool inCell = x >= 100 && x < 118 && y >= 50 && y < 80;
      if (r > 240 && g > 240 && b < 16) {
        yellow++;
        EXPECT_TRUE(inCell) << x << "," << y;
      } else if (GetPixel(screen, x, y) != grey) {
        other++;
      }
    }
  SDL_UnlockSurface(screen);
  EXPECT_GT(yellow, 100);  // H: two bars and a crossbar, three pixels thick
  EXPECT_EQ(other, 0);
  FontFree(font);
}

TEST_F(FontKit, TextClipsAndCentres) {
  FontRecord* font = LoadFont("menuWhiteFont.png");
  ASSERT_NE(font, nullptr) << IMG_GetError();
  Clear();
  FontWriteCentred(screen, 200, font, "II");  // 36 wide: cells 302-337
  FontWriteText(screen, -10, 0, font, "WW");  // first cell partly off the left edge
  FontWriteText(screen, 630, 0, font, "WW");  // clipped at the right edge
  // Names with any bytes draw without harm: unknown bytes only advance.
  FontWriteText(screen, 0, 300, font, std::string("\x01\x7f\x80\xe9\xff", 5));
  ASSERT_EQ(SDL_LockSurface(screen), 0);
  EXPECT_GT(LitIn(screen, 302, 200, 338, 230), 0);
  EXPECT_EQ(LitIn(screen, 0, 200, 302, 230) + LitIn(screen, 338, 200, 640, 230), 0);
  EXPECT_GT(LitIn(screen, 0, 0, 30, 30), 0);
  EXPECT_GT(LitIn(screen, 630, 0, 640, 30), 0);
  EXPECT_EQ(LitIn(screen, 0, 300, 640, 330), 0);
  SDL_UnlockSurface(screen);
  FontFree(font);
}

// The committed pictures are the tool's output for the committed glyphs.
TEST_F(FontKit, ResourcesAreWhatTheToolMakes) {
  const std::string tool = VANTRY_BUILD_DIR "/mkmenuresources";
  if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "resource tool not built at " << tool;
  std::string out = testing::TempDir() + "vantry-res-XXXXXX";
  ASSERT_NE(mkdtemp(out.data()), nullptr);
  const std::string glyphs = VANTRY_SOURCE_DIR "/tools/data/saa5050-glyphs.txt";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(tool.c_str(), tool.c_str(), glyphs.c_str(), out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const char* name : {"menuWhiteFont.png", "menuYellowFont.png", "banner.png"}) {
    SCOPED_TRACE(name);
    SDL_Surface* made = IMG_Load((out + "/" + name).c_str());
    SDL_Surface* committed = IMG_Load((Resources + name).c_str());
    ASSERT_NE(made, nullptr);
    ASSERT_NE(committed, nullptr);
    ASSERT_EQ(made->w, committed->w);
    ASSERT_EQ(made->h, committed->h);
    ASSERT_EQ(made->format->BytesPerPixel, committed->format->BytesPerPixel);
    bool same = true;
    for (int y = 0; y < made->h && same; y++)
      same = std::memcmp(static_cast<Uint8*>(made->pixels) + y * made->pitch,
                         static_cast<Uint8*>(committed->pixels) + y * committed->pitch,
                         static_cast<size_t>(made->w) * made->format->BytesPerPixel) == 0;
    EXPECT_TRUE(same) << "regenerate with: cmake --build build --target menu-resources";
    SDL_FreeSurface(made);
    SDL_FreeSurface(committed);
  }
  std::filesystem::remove_all(out);
}

}  // namespace
