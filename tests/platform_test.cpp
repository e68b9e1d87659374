// The platform layer's joystick: desktop keys arrive as the console's
// joystick button events; real joystick events pass unchanged.
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "frontend/platform.h"
#include "tests/test_support.h"

namespace {

class PlatformEvents : public ::testing::Test {
 protected:
  // SDL and a screen of the test's own: a mode set here would change the
  // program's screen under it, and the quit after frees it.
  void SetUp() override {
    QuitSdl();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_NE(SDL_SetVideoMode(64, 64, 16, 0), nullptr) << SDL_GetError();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
  }
  void TearDown() override { QuitSdl(); }

  static void PushKey(SDLKey key, bool down) {
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
  }
};

TEST_F(PlatformEvents, KeysBecomeJoystickButtons) {
  struct Case {
    SDLKey key;
    int button;
  };
  const Case cases[] = {
      {SDLK_UP, Gp2xUp},       {SDLK_DOWN, Gp2xDown}, {SDLK_LEFT, Gp2xLeft}, {SDLK_RIGHT, Gp2xRight},
      {SDLK_RETURN, Gp2xStart}, {SDLK_a, Gp2xA},      {SDLK_b, Gp2xB},       {SDLK_x, Gp2xX},
      {SDLK_y, Gp2xY},         {SDLK_s, Gp2xSelect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SDL_GetKeyName(c.key));
    for (bool down : {true, false}) {
      PushKey(c.key, down);
      SDL_Event e;
      ASSERT_EQ(PlatformPollEvent(&e), 1);
      EXPECT_EQ(e.type, down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP);
      EXPECT_EQ(e.jbutton.button, c.button);
      EXPECT_EQ(e.jbutton.state, down ? SDL_PRESSED : SDL_RELEASED);
      EXPECT_EQ(e.jbutton.which, 0);
    }
  }
}

TEST_F(PlatformEvents, OtherEventsPassUnchanged) {
  PushKey(SDLK_q, true);  // a key standing for no button
  SDL_Event joy = {};
  joy.type = SDL_JOYBUTTONDOWN;
  joy.jbutton.button = 17;
  joy.jbutton.state = SDL_PRESSED;
  SDL_PushEvent(&joy);
  SDL_Event quit = {};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);

  SDL_Event e;
  ASSERT_EQ(PlatformPollEvent(&e), 1);
  EXPECT_EQ(e.type, SDL_KEYDOWN);
  EXPECT_EQ(e.key.keysym.sym, SDLK_q);
  ASSERT_EQ(PlatformPollEvent(&e), 1);
  EXPECT_EQ(e.type, SDL_JOYBUTTONDOWN);
  EXPECT_EQ(e.jbutton.button, 17);
  ASSERT_EQ(PlatformPollEvent(&e), 1);
  EXPECT_EQ(e.type, SDL_QUIT);
  EXPECT_EQ(PlatformPollEvent(&e), 0);
}

}  // namespace
