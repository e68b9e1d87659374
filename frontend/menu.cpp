// The handheld's menu. See menu.h.
#include "frontend/menu.h"

#include <SDL/SDL_image.h>
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/log.h"
#include "core/workdir.h"
#include "core/regularfile.h"
#include "frontend/keys.h"
#include "frontend/platform.h"
#include "frontend/sdlaudio.h"
#include "frontend/sdlscreen.h"
#include "frontend/tarnwin.h"
#include "video_sound/sound.h"

// Drawn centred at y 100 under the banner by MenuDrawBanner.
const char* const MenuVersionText = "GP2X Version 0.1.0";

// Nonzero while the menu, not the emulation, reads the buttons.
int InMenu = 0;
// Set by B on the Quit row, by SDL_QUIT and by RequestQuit.
int QuitRequested = 0;
// 0 Sound, 1 Frameskip, 2 Keymap, 3 State, 4 disc, 5 Quit; UP and DOWN wrap between 0 and 5.
int MenuRow = 0;
// 0 Off, 1 On, 2 Accurate; SetSoundMode sets it back to 0 when the audio is not running.
int FrontEndSoundMode = 0;
std::vector<std::string> KeymapNames;
// The count mirrors the list's size. StepIndex keeps the index in [0, count - 1], and it stays 0
// on an empty list, which every reader checks first.
int KeymapCount = 0, KeymapIndex = 0;
std::vector<std::string> DiscNames;
int DiscCount = 0, DiscIndex = 0;
SDL_Surface* BannerSurface = nullptr;
FontRecord* MenuWhiteFont = nullptr;
FontRecord* MenuYellowFont = nullptr;
int Fullscreen = 0;
std::string WorkingDirectory;

namespace {

// A folder scan stops once it has kept this many names; later entries are never listed.
const int MaxListNames = 1024;
// The y of each row; the disc row draws at its own 350 and 388 instead of RowY[4].
const int RowY[6] = {160, 198, 236, 274, 312, 426};
const int LabelX = 10;
const int ChoiceX = 250;

// The buttons of the key-map box, in the order of the button-to-key map.
struct BoxButton {
  const char* name;
  int button;
};
// Top to bottom in the loaded-key-map box, at y 214 + 26 * i.
const BoxButton KeymapBoxButtons[9] = {
    {"LEFT", Gp2xLeft}, {"RIGHT", Gp2xRight}, {"UP", Gp2xUp}, {"DOWN", Gp2xDown}, {"A", Gp2xA},
    {"B", Gp2xB},       {"X", Gp2xX},         {"Y", Gp2xY},   {"SELECT", Gp2xSelect},
};

// Does nothing without a screen or with a zero or negative size. The colour is mapped through the
// screen's pixel format.
void Fill(int x, int y, int w, int h, Uint8 r, Uint8 g, Uint8 b) {
  if (!ScreenSurface || w <= 0 || h <= 0) return;
  SDL_Rect rect = {static_cast<Sint16>(x), static_cast<Sint16>(y), static_cast<Uint16>(w),
                   static_cast<Uint16>(h)};
  SDL_FillRect(ScreenSurface, &rect, SDL_MapRGB(ScreenSurface->format, r, g, b));
}

// An all-zero rectangle makes SDL_UpdateRect refresh the whole surface.
void UpdateScreen() {
  if (ScreenSurface) SDL_UpdateRect(ScreenSurface, 0, 0, 0, 0);
}

// The text after the last '.', or nothing when the name has none.
bool Extension(const std::string& name, std::string* extension) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  *extension = name.substr(dot + 1);
  return true;
}

// Case-insensitive, so "SSD" and "Kbd" match.
bool ExtensionIs(const std::string& extension, const char* wanted) {
  return strcasecmp(extension.c_str(), wanted) == 0;
}

// The entries of a folder that keep() accepts, in directory order.
template <typename Keep>
std::vector<std::string> ScanFolder(const std::string& folder, Keep keep) {
  // A folder that cannot be opened gives an empty list. The order is readdir's, unsorted, and
  // subfolders are offered to keep() like files.
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (static_cast<int>(names.size()) < MaxListNames) {
    dirent* entry = readdir(dir);
    if (!entry) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (keep(name)) names.push_back(name);
  }
  closedir(dir);
  return names;
}

// A picture from the resources folder, converted to the screen's format;
// null (after an ERROR line) when it cannot be loaded.
SDL_Surface* LoadPicture(const std::string& path) {
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (!loaded) {
    LogError("%sCould not load %s: %s", LOG_POS, path.c_str(), IMG_GetError());
    return nullptr;
  }
  // The loaded picture is freed whether or not the conversion works.
  SDL_Surface* converted = SDL_DisplayFormat(loaded);
  SDL_FreeSurface(loaded);
  if (!converted) LogError("%sCould not convert %s: %s", LOG_POS, path.c_str(), SDL_GetError());
  return converted;
}

// The pointer's bits cut down to an int, only so the start-up log can print them with %d.
int Identity(const void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

// Loads one menu font: the font, or null (after an ERROR line).
FontRecord* LoadFont(const std::string& path, SDL_Surface** picture) {
  // On failure *picture comes back null: a picture without glyphs is freed here.
  ConsoleLine("loading %s\n", path.c_str());
  *picture = LoadPicture(path);
  if (!*picture) return nullptr;
  FontRecord* font = FontInitFromMarkers(*picture);
  if (!font) {
    LogError("%sFont picture %s holds no glyphs", LOG_POS, path.c_str());
    SDL_FreeSurface(*picture);
    *picture = nullptr;
  }
  return font;
}

// Yellow for the selected row, white for the rest.
const FontRecord* RowFont(int row) { return MenuRow == row ? MenuYellowFont : MenuWhiteFont; }

// The highlight box goes down first so the name is written over it. X is indexed by mode, placing
// On at 250, Off at 350 and Accurate at 450.
void DrawSoundRow() {
  const FontRecord* f = RowFont(0);
  int y = RowY[0];
  FontWriteText(ScreenSurface, LabelX, y, f, "Sound:");
  static const char* const Names[3] = {"Off", "On", "Accurate"};
  static const int X[3] = {350, 250, 450};
  if (FrontEndSoundMode >= 0 && FrontEndSoundMode <= 2)
    MenuHighlightBox(f, X[FrontEndSoundMode], y, Names[FrontEndSoundMode]);
  for (int mode = 0; mode < 3; mode++) FontWriteText(ScreenSurface, X[mode], y, f, Names[mode]);
}

// The choices 0 to 3 sit at x 250, 330, 410 and 490; the box follows frameSkipMax, read as 0
// without an application object.
void DrawFrameskipRow() {
  const FontRecord* f = RowFont(1);
  int y = RowY[1];
  FontWriteText(ScreenSurface, LabelX, y, f, "Frameskip:");
  static const char* const Digits[4] = {"0", "1", "2", "3"};
  int max = AppObject ? AppObject->frameSkipMax : 0;
  if (max >= 0 && max <= 3) MenuHighlightBox(f, ChoiceX + 80 * max, y, Digits[max]);
  for (int v = 0; v < 4; v++) FontWriteText(ScreenSurface, ChoiceX + 80 * v, y, f, Digits[v]);
}

// With no key maps only the label is drawn.
void DrawKeymapRow() {
  const FontRecord* f = RowFont(2);
  FontWriteText(ScreenSurface, LabelX, RowY[2], f, "Keymap:");
  if (KeymapIndex >= 0 && KeymapIndex < KeymapCount)
    FontWriteText(ScreenSurface, ChoiceX, RowY[2], f, KeymapNames[KeymapIndex]);
}

void DrawStateRow() {
  const FontRecord* f = RowFont(3);
  FontWriteText(ScreenSurface, LabelX, RowY[3], f, "State:");
  FontWriteText(ScreenSurface, ChoiceX, RowY[3], f, "Load");
  FontWriteText(ScreenSurface, 370, RowY[3], f, "Save");
}

// The label and the centred name ignore RowY.
void DrawDiscRow() {
  const FontRecord* f = RowFont(4);
  FontWriteText(ScreenSurface, LabelX, 350, f, "Select disk then B to run:");
  if (DiscIndex >= 0 && DiscIndex < DiscCount)
    FontWriteCentred(ScreenSurface, 388, f, DiscNames[DiscIndex]);
  else
    FontWriteCentred(ScreenSurface, 388, f, "No disks found");
}

void DrawQuitRow() { FontWriteText(ScreenSurface, LabelX, RowY[5], RowFont(5), "Quit"); }

// The row shows the mode in force: when the audio device does not open,
// sound stays off (the log says why), and so does the row.
void SetSoundMode(int mode) {
  FrontEndSoundMode = mode;
  WantLowLatencySound = mode == 2 ? 1 : 0;
  if (AppObject) AppObject->EnableSound(mode != 0 ? 1 : 0);
  if (mode != 0 && !SoundRunning) {
    FrontEndSoundMode = 0;
    WantLowLatencySound = 0;
  }
}

// Applies the file over the current map, then shows the whole map for three seconds before the
// menu returns. If the file does not open, the box still shows the map unchanged.
void LoadShownKeymap() {
  if (KeymapIndex < 0 || KeymapIndex >= KeymapCount) return;  // no key maps: nothing to load
  std::string path = "kbd/" + KeymapNames[KeymapIndex];
  if (FILE* file = OpenRegularFile(path, "r")) {
    KeymapParseFile(file);
    std::fclose(file);
  }
  MenuClearOptionArea();
  MenuShowKeymap();
  UpdateScreen();
  PlatformDelay(3000);
  MenuClearOptionArea();
  MenuDraw();
  ConsoleLine("loaded keymap: %s\n", path.c_str());
}

// InMenu is cleared before the program file opens. MenuClose then clears the screen and wakes the
// application object.
void BootShownDisc() {
  if (DiscIndex < 0 || DiscIndex >= DiscCount) return;
  std::string path = "discs/" + DiscNames[DiscIndex];
  InMenu = 0;
  if (AppObject) AppObject->OpenProgramFile(path.c_str());
  MenuClose();
}

// The sound modes as the row shows them from left to right (On, Off,
// Accurate), and the place of each mode (Off 0, On 1, Accurate 2) there.
const int SoundModeAt[3] = {1, 0, 2};
// Equal to SoundModeAt because swapping Off and On is its own inverse: On is at place 0, Off at 1,
// Accurate at 2.
const int SoundPlaceOf[3] = {1, 0, 2};

// An index moved one step within [0, count - 1]; false when it is at that end.
bool StepIndex(int& index, int count, int step) {
  const int next = index + step;
  if (next < 0 || next > count - 1) return false;
  index = next;
  return true;
}

// LEFT (step -1) and RIGHT (step +1): the row's choice moves one place that
// way; at the end of the row nothing changes.
void StepChoice(int step) {
  switch (MenuRow) {
    case 0: {
      if (step < 0) ConsoleLine("left\n");
      // An out-of-range mode is treated as sitting at place 1. From On, at place 0, RIGHT moves to
      // place 1, Off.
      int place = FrontEndSoundMode >= 0 && FrontEndSoundMode <= 2 ? SoundPlaceOf[FrontEndSoundMode] : 1;
      if (StepIndex(place, 3, step)) SetSoundMode(SoundModeAt[place]);
      MenuClearOptionArea();
      MenuDraw();
      break;
    }
    case 1:
      if (AppObject) {
        int& max = AppObject->frameSkipMax;
        // Frameskip stays within 0 to 3, and its counter restarts on every step, even one that
        // changes nothing.
        if (step < 0 ? max > 0 : max < 3) max += step;
        AppObject->frameSkipCounter = 0;
      }
      MenuClearOptionArea();
      MenuDraw();
      break;
    case 2:
      if (StepIndex(KeymapIndex, KeymapCount, step)) MenuClearKeymapArea();
      break;
    case 4:
      if (StepIndex(DiscIndex, DiscCount, step)) MenuClearDiscArea();
      break;
    default:
      break;
  }
}

}  // namespace

bool WorkingDirectoryRead() { return ReadWorkingDirectory(WorkingDirectory); }

// Fonts, banner and the fullscreen flag are kept. Sound mode goes back to 0 without telling the
// application object.
void MenuResetState() {
  InMenu = 0;
  QuitRequested = 0;
  MenuRow = 0;
  FrontEndSoundMode = 0;
  KeymapNames.clear();
  KeymapCount = KeymapIndex = 0;
  DiscNames.clear();
  DiscCount = DiscIndex = 0;
}

// Keeps names with no extension or ending in .kbd in any case: "mine" and "a.KBD" are listed,
// "notes.txt" is not.
void KeymapScanFolder() {
  KeymapNames = ScanFolder(WorkingDirectory + "/kbd/", [](const std::string& name) {
    std::string extension;
    return !Extension(name, &extension) || ExtensionIs(extension, "kbd");
  });
  KeymapCount = static_cast<int>(KeymapNames.size());
}

// Only .ssd, .dsd, .adl and .adf in any case; a name without a dot is never a disc.
void DiscScanFolder() {
  DiscNames = ScanFolder(WorkingDirectory + "/discs/", [](const std::string& name) {
    std::string extension;
    if (!Extension(name, &extension)) return false;
    return ExtensionIs(extension, "ssd") || ExtensionIs(extension, "dsd") ||
           ExtensionIs(extension, "adl") || ExtensionIs(extension, "adf");
  });
  DiscCount = static_cast<int>(DiscNames.size());
}

// The old font is freed first; the two log lines appear only when the new one loaded.
void MenuLoadWhiteFont() {
  FontFree(MenuWhiteFont);
  SDL_Surface* picture = nullptr;
  MenuWhiteFont = LoadFont(WorkingDirectory + "/resources/menuWhiteFont.png", &picture);
  if (!MenuWhiteFont) return;
  ConsoleLine("surface = %d\n", Identity(picture));
  ConsoleLine("whiteFont = %d\n", Identity(MenuWhiteFont));
}

void MenuLoadYellowFont() {
  FontFree(MenuYellowFont);
  SDL_Surface* picture = nullptr;
  MenuYellowFont = LoadFont(WorkingDirectory + "/resources/menuYellowFont.png", &picture);
}

// SDL_FreeSurface does nothing with null, so the first load needs no check.
void MenuLoadBanner() {
  SDL_FreeSurface(BannerSurface);
  BannerSurface = LoadPicture(WorkingDirectory + "/resources/banner.png");
}

// The version text is drawn even when no banner picture loaded.
void MenuDrawBanner() {
  if (BannerSurface && ScreenSurface) {
    SDL_Rect dest = {0, 0, 0, 0};
    SDL_BlitSurface(BannerSurface, nullptr, ScreenSurface, &dest);
  }
  FontWriteCentred(ScreenSurface, 100, MenuWhiteFont, MenuVersionText);
}

// Draws over what is there without clearing; callers clear an area first when its old text must
// go.
void MenuDraw() {
  DrawSoundRow();
  DrawFrameskipRow();
  DrawKeymapRow();
  DrawStateRow();
  DrawDiscRow();
  DrawQuitRow();
  UpdateScreen();
}

// A white 560 by 320 frame with a dark inside 20 pixels in, keys listed at x 400. Nothing is
// flushed here: the caller updates the screen.
void MenuShowKeymap() {
  Fill(40, 160, 560, 320, 255, 255, 255);
  Fill(60, 180, 520, 280, 20, 20, 20);
  FontWriteText(ScreenSurface, 80, 180, MenuWhiteFont, "Keymap loaded:");
  for (int i = 0; i < 9; i++) {
    int y = 214 + 26 * i;
    FontWriteText(ScreenSurface, 80, y, MenuWhiteFont, KeymapBoxButtons[i].name);
    FontWriteText(ScreenSurface, 400, y, MenuWhiteFont, HostKeyName(ButtonMapLookup(KeymapBoxButtons[i].button)));
  }
}

// After 333 ms every queued event is discarded, SDL_QUIT included, each one costing a further 50
// ms.
void MenuDrainEvents() {
  PlatformDelay(333);
  SDL_Event event;
  while (PlatformPollEvent(&event)) PlatformDelay(50);
}

void MenuClearScreen() {
  Fill(0, 0, 640, 480, 0, 0, 0);
  UpdateScreen();
}
// From y 160 to the bottom: every row and the key-map box.
void MenuClearOptionArea() { Fill(0, 160, 640, 320, 0, 0, 0); }
// Covers the key-map name drawn at x 250 on row 2.
void MenuClearKeymapArea() { Fill(250, 236, 390, 100, 0, 0, 0); }
// Covers the centred disc name at y 388.
void MenuClearDiscArea() { Fill(0, 360, 640, 100, 0, 0, 0); }

// Ten pixels wider than the text on each side, starting 2 pixels below y.
void MenuHighlightBox(const FontRecord* font, int x, int y, const std::string& text) {
  Fill(x - 10, y + 2, FontTextWidth(font, text) + 20, FontTextHeight(font) - 2, 40, 40, 40);
}

// B acts only on rows 2, 4 and 5; START closes the menu from any row.
void MenuHandleButton(int button) {
  switch (button) {
    case Gp2xUp: MenuRow = MenuRow <= 0 ? 5 : MenuRow - 1; break;
    case Gp2xDown: MenuRow = MenuRow >= 5 ? 0 : MenuRow + 1; break;
    case Gp2xLeft: StepChoice(-1); break;
    case Gp2xRight: StepChoice(+1); break;
    case Gp2xB:
      if (MenuRow == 2) LoadShownKeymap();
      else if (MenuRow == 4) BootShownDisc();
      else if (MenuRow == 5) QuitRequested = 1;
      break;
    case Gp2xStart: MenuClose(); break;
    default: break;
  }
}

// The application object is frozen before drawing, and the drain discards the START press that
// opened the menu.
void MenuOpen() {
  if (AppObject) AppObject->SetActive(0);
  InMenu = 1;
  MenuClearScreen();
  MenuDrawBanner();
  MenuDraw();
  MenuDrainEvents();
}

// The application object is woken only when it is frozen.
void MenuClose() {
  InMenu = 0;
  MenuClearScreen();
  if (AppObject && AppObject->IsFrozen()) AppObject->SetActive(1);
}

// The flag flips before the screen surface is freed and set again. If the new mode fails, the
// program ends with status 10; otherwise the new state is returned.
int ToggleFullscreen() {
  Fullscreen = !Fullscreen;
  ScreenSurfaceFree();
  if (ScreenSetMode() == 1) return Fullscreen;
  LogFatal("%s%s%s%s", LOG_POS, "int ToggleFullscreen()", ": ", "Could not recreate SDL window!\n");
  std::exit(10);
}

void LeaveFullscreen() {
  if (Fullscreen) ToggleFullscreen();
}

int FullscreenQuery() { return Fullscreen; }
void MenuSetActive() { InMenu = 1; }
void MenuClearActive() { InMenu = 0; }
void RequestQuit() { QuitRequested = 1; }
