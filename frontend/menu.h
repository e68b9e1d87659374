// The handheld's menu: its six rows, their actions, and its picture.
//
// The menu is the screen the console shows outside the emulated picture. It
// is drawn on the 640x480 screen surface with the menu fonts (white, and
// yellow for the highlighted row) below the banner and the version line:
//
//   row  y    label                         choices (x)
//   0    160  "Sound:"                      On 250, Off 350, Accurate 450
//   1    198  "Frameskip:"                  0 250, 1 330, 2 410, 3 490
//   2    236  "Keymap:"                     the shown key-map file at 250
//   3    274  "State:"                      Load 250, Save 370 (no action)
//   4    350  "Select disk then B to run:"  the shown disc centred at 388
//   5    426  "Quit"
//
// A grey (40, 40, 40) box stands behind the current sound and frame-skip
// choice. Buttons: UP and DOWN move between rows (wrapping), LEFT and RIGHT
// change the row's choice, B acts (load the key map, boot the disc, quit),
// START leaves the menu. The key-map files (kbd/*.kbd, or names without a
// '.') and disc images (discs/*.ssd, .dsd, .adl, .adf) are listed once at
// start-up in directory order, at most 1024 of each.
//
// Use: the start-up of frontend/mainloop loads the fonts and banner, scans
// the folders and draws; the main loop hands each button to
// MenuHandleButton while InMenu is set, and calls MenuOpen for START during
// emulation. A missing font or banner is logged at ERROR and left out of
// the picture; the menu works without it.
#pragma once

#include <SDL/SDL.h>

#include <string>
#include <vector>

#include "frontend/sfont.h"
#include "video_sound/soundoutput.h"  // FrontEndSoundMode

extern const char* const MenuVersionText;  // "GP2X Version 0.1.0"

extern int InMenu;             // 1 while the menu is the active screen
extern int QuitRequested;      // 1 once the program is to end
extern int MenuRow;            // highlighted row, 0-5
extern std::vector<std::string> KeymapNames;
extern int KeymapCount, KeymapIndex;
extern std::vector<std::string> DiscNames;
extern int DiscCount, DiscIndex;
extern SDL_Surface* BannerSurface;
extern FontRecord* MenuWhiteFont;
extern FontRecord* MenuYellowFont;
// The working directory read at start-up, without a trailing '/'.
extern std::string WorkingDirectory;

// Reads the working directory into WorkingDirectory; false when it cannot
// be read.
bool WorkingDirectoryRead();
// Rows, choices and lists back to their start values (all 0, empty).
void MenuResetState();

void KeymapScanFolder();
void DiscScanFolder();
void MenuLoadWhiteFont();
void MenuLoadYellowFont();
void MenuLoadBanner();
void MenuDrawBanner();
void MenuDraw();
void MenuShowKeymap();
void MenuDrainEvents();

void MenuClearScreen();
void MenuClearOptionArea();
void MenuClearKeymapArea();
void MenuClearDiscArea();
void MenuHighlightBox(const FontRecord* font, int x, int y, const std::string& text);

// One menu button, down or up alike (the menu table).
void MenuHandleButton(int button);
// START during emulation: the menu opens over a cleared screen.
void MenuOpen();
// START in the menu (and after booting a disc): back to the emulation.
void MenuClose();

int ToggleFullscreen();
void LeaveFullscreen();
int FullscreenQuery();
void MenuSetActive();
void MenuClearActive();
void RequestQuit();
