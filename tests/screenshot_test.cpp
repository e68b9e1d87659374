// Whole pictures from screen memory filled here: a teletext page and a
// four-colour bitmap screen go through the frame cycle, the renderers and
// the screen copy, are saved as PNG and read back, and their pixels are
// checked where the picture puts them.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/screenshot.h"
#include "tests/video_support.h"
#include "video_sound/picture.h"
#include "video_sound/teletext.h"
#include "video_sound/video_state.h"

using namespace videotest;

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

const Rgb Black = {0, 0, 0}, Red = {255, 0, 0}, Green = {0, 255, 0}, Yellow = {255, 255, 0},
          Blue = {0, 0, 255}, Cyan = {0, 255, 255}, White = {255, 255, 255};

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  Rgb At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

bool ReadPng(const std::string& path, Picture& picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

// Saves the screen and reads the file back.
Picture Screenshot(const std::string& name) {
  const std::string path = std::string(VANTRY_BUILD_DIR) + "/" + name;
  Picture picture;
  EXPECT_TRUE(SaveScreenPng(path));
  EXPECT_TRUE(ReadPng(path, picture)) << path;
  return picture;
}

void PutText(int row, int column, const std::string& bytes) {
  std::memcpy(MainRam + 0x7C00 + 40 * row + column, bytes.data(), bytes.size());
}

// The screen position of pixel k, line `line` of teletext cell (row, column):
// buffer line 20 * row + line - 2, compressed by 0.94 onto the screen.
int TeletextScreenRow(int row, int line) { return LineMap[20 * row + line - 2]; }
int TeletextScreenColumn(int column, int k) { return 72 + 12 * column + k; }

TEST(Screenshot, TeletextPage) {
  EnsureVideoHost();
  std::memset(MainRam + 0x7C00, ' ', 1000);
  PutText(0, 0, "\x81" "Vantry" "\x82" "teletext" "\x83" "page");
  PutText(2, 0, "\x8D" "\x86" "Double height");
  PutText(3, 0, "\x8D" "\x86" "Double height");
  PutText(5, 0, "\x94" "\x7F\x7F\x23\x2C\x70" "\x9A" "\x7F\x7F\x23\x2C\x70");
  PutText(7, 0, "\x81\x9D\x87" "White on red " "\x9C" "and black");
  PutText(9, 0, "\x88" "Flashing" "\x89" " steady");
  PutText(11, 0, "\x93\x9E\x7F\x96" "hold");
  for (int c = 0; c < 40; ++c) MainRam[0x7C00 + 40 * 24 + c] = static_cast<unsigned char>('A' + c % 26);
  ProgramMode(7);
  WriteCrtc(10, 0x20);  // no cursor on the page
  TeletextFlashOn = 1;
  TeletextFlashCounter = 37;  // the flashing word stays lit through both frames
  ResetVideoAtZero();
  StepFrame();
  StepFrame();
  const Picture page = Screenshot("teletext-page.png");
  ASSERT_EQ(page.width, 640);
  ASSERT_EQ(page.height, 480);

  // Row 5: a blue full block in column 1; separated blocks from column 8,
  // with their two-pixel gaps on the left.
  EXPECT_EQ(page.At(TeletextScreenColumn(1, 6), TeletextScreenRow(5, 10)), Blue);
  EXPECT_EQ(page.At(TeletextScreenColumn(8, 1), TeletextScreenRow(5, 10)), Black);
  EXPECT_EQ(page.At(TeletextScreenColumn(8, 3), TeletextScreenRow(5, 10)), Blue);
  EXPECT_EQ(page.At(TeletextScreenColumn(8, 3), TeletextScreenRow(5, 4)), Black);  // the gap under a band
  // Row 7: the red background runs from column 1 to the black code.
  EXPECT_EQ(page.At(TeletextScreenColumn(1, 0), TeletextScreenRow(7, 5)), Red);
  EXPECT_EQ(page.At(TeletextScreenColumn(15, 0), TeletextScreenRow(7, 5)), Red);
  EXPECT_EQ(page.At(TeletextScreenColumn(16, 11), TeletextScreenRow(7, 5)), Black);
  // Row 11: the cyan code holds the yellow block in its own cell (a colour
  // code takes effect after its cell); the mosaic of 'h' after it is cyan.
  EXPECT_EQ(page.At(TeletextScreenColumn(2, 6), TeletextScreenRow(11, 10)), Yellow);
  EXPECT_EQ(page.At(TeletextScreenColumn(3, 6), TeletextScreenRow(11, 10)), Yellow);
  EXPECT_EQ(page.At(TeletextScreenColumn(4, 8), TeletextScreenRow(11, 10)), Cyan);
  // Left of the picture and below it: black.
  EXPECT_EQ(page.At(40, 100), Black);
  EXPECT_EQ(page.At(600, 100), Black);
  // Row 0 has red, green and yellow text; count the lit pixels of each.
  int red = 0, green = 0, yellow = 0;
  for (int y = TeletextScreenRow(0, 2); y <= TeletextScreenRow(0, 19); ++y)
    for (int x = 72; x < 72 + 480; ++x) {
      const Rgb c = page.At(x, y);
      red += c == Red;
      green += c == Green;
      yellow += c == Yellow;
    }
  EXPECT_GT(red, 100);
  EXPECT_GT(green, 100);
  EXPECT_GT(yellow, 100);

  // The flash phase hides the flashing word only.
  TeletextFlashOn = 0;
  TeletextFlashCounter = 37;  // its longest phase, as at power-on
  StepFrame();
  const Picture hidden = Screenshot("teletext-page-flash.png");
  int shownLit = 0, hiddenLit = 0, steadyShown = 0, steadyHidden = 0;
  for (int y = TeletextScreenRow(9, 2); y <= TeletextScreenRow(9, 19); ++y) {
    for (int x = TeletextScreenColumn(1, 0); x < TeletextScreenColumn(9, 0); ++x) {
      shownLit += !(page.At(x, y) == Black);
      hiddenLit += !(hidden.At(x, y) == Black);
    }
    for (int x = TeletextScreenColumn(11, 0); x < TeletextScreenColumn(17, 0); ++x) {
      steadyShown += !(page.At(x, y) == Black);
      steadyHidden += !(hidden.At(x, y) == Black);
    }
  }
  EXPECT_GT(shownLit, 100);
  EXPECT_EQ(hiddenLit, 0);
  EXPECT_GT(steadyShown, 100);
  EXPECT_EQ(steadyHidden, steadyShown);
  TeletextFlashOn = 1;
  WriteCrtc(10, 0x72);
}

// Mode 1: four colours, logical colour v of a pixel from byte bits 7 and 3
// (pixel 0) down to bits 4 and 0 (pixel 3).
const unsigned char SolidMode1[4] = {0x00, 0x0F, 0xF0, 0xFF};

TEST(Screenshot, FourColourBitmapScreen) {
  EnsureVideoHost();
  ProgramMode(1);
  WriteCrtc(10, 0x20);
  // The operating system's mode 1 colours: black, red, yellow, white.
  const int physical[4] = {0, 1, 3, 7};
  for (int n = 0; n < 16; ++n) SetPalette(n, physical[((n >> 3) & 1) << 1 | ((n >> 1) & 1)]);
  // Four vertical bands of 20 characters (160 pixels), shifted by one band
  // on every character row, and a diagonal white line of single pixels.
  std::memset(MainRam + 0x3000, 0, 0x5000);
  for (int row = 0; row < 32; ++row)
    for (int column = 0; column < 80; ++column)
      for (int line = 0; line < 8; ++line)
        MainRam[0x3000 + row * 640 + column * 8 + line] = SolidMode1[(column / 20 + row) % 4];
  for (int y = 0; y < 160; ++y) {
    const int x = y + 40;  // in mode 1 pixels (320 across)
    unsigned char& byte = MainRam[0x3000 + (y / 8) * 640 + (x / 4) * 8 + y % 8];
    const int k = x % 4;
    byte |= static_cast<unsigned char>(0x88 >> k);  // colour 3 for pixel k
  }
  ResetVideoAtZero();
  StepFrame();
  StepFrame();
  const Picture screen = Screenshot("mode1-bands.png");
  ASSERT_EQ(screen.width, 640);

  // Scan line s of row r is buffer line 32 + 8r + s; the handheld's scale
  // mode puts it on screen row 2 * (line - 32) - 16, with a black row under,
  // so rows 1-30 are on the screen.
  auto screenRow = [](int row, int line) { return 2 * (FirstRowLine() + 8 * row + line - 32) - 16; };
  const Rgb colours[4] = {Black, Red, Yellow, White};
  for (int row : {1, 5, 28, 30}) {
    for (int band = 0; band < 4; ++band) {
      const int x = band * 160 + 100;  // clear of the diagonal line
      EXPECT_EQ(screen.At(x, screenRow(row, 3)), colours[(band + row) % 4]) << "row " << row << " band " << band;
      EXPECT_EQ(screen.At(x, screenRow(row, 3) + 1), Black) << "the scan-line gap";
    }
  }
  // The diagonal: mode 1 pixel (x, y) covers screen columns 2x and 2x + 1.
  for (int y : {8, 37, 100, 119}) {
    const int x = y + 40;
    const int row = screenRow(y / 8, y % 8);
    EXPECT_EQ(screen.At(2 * x, row), White) << y;
    EXPECT_EQ(screen.At(2 * x + 1, row), White) << y;
  }
  // Row 0 lies above the handheld's 480 rows and row 31 below them.
  EXPECT_LT(screenRow(0, 7), 0);
  EXPECT_EQ(screenRow(30, 7), 478);

  // The picture buffer's file holds its bytes, every one of the 800 x 600.
  const std::string path = std::string(VANTRY_BUILD_DIR) + "/mode1-bands-buffer.png";
  ASSERT_TRUE(SavePictureBufferPng(path));
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = PNG_FORMAT_GRAY;
  ASSERT_EQ(image.width, 800u);
  ASSERT_EQ(image.height, 600u);
  std::vector<unsigned char> grey(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr));
  int differing = 0, coloured = 0;
  for (int y = 0; y < 600; ++y) {
    const unsigned char* row = static_cast<const unsigned char*>(BitmapBuffer->pixels) + y * BitmapBuffer->pitch;
    for (int x = 0; x < 800; ++x) {
      differing += grey[static_cast<size_t>(y) * 800 + x] != row[x];
      coloured += row[x] != PicturePalette()[0];
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(coloured, 100000);  // the bands are there to be compared
  for (int n = 0; n < 16; ++n) SetPalette(n, 0);
  std::memset(MainRam + 0x3000, 0, 0x5000);
  ProgramMode(0);
}

TEST(Screenshot, SaveFailsWithoutAFileOrScreen) {
  EnsureVideoHost();
  EXPECT_FALSE(SaveScreenPng("/nonexistent-directory/screen.png"));
  EXPECT_FALSE(SavePictureBufferPng("/nonexistent-directory/buffer.png"));
  SDL_Surface* screen = ScreenSurface;
  ScreenSurface = nullptr;
  EXPECT_FALSE(SaveScreenPng(std::string(VANTRY_BUILD_DIR) + "/never.png"));
  ScreenSurface = screen;
  SDL_Surface* buffer = BitmapBuffer;
  BitmapBuffer = nullptr;
  EXPECT_FALSE(SavePictureBufferPng(std::string(VANTRY_BUILD_DIR) + "/never.png"));
  BitmapBuffer = buffer;
}

}  // namespace
