/*
 * Answers the emulation's desktop host calls without any window. Message boxes go to the log and
 * are recorded; the caption, sleep and tick calls pass to the SDL back ends; menu calls reach only
 * the optional observers. Profile reads come from the file-backed settings store.
 */
#include "core/hostcalls.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.h"

static std::string LastText;
static unsigned LastCount = 0;

// The style is ignored, so every box, a yes/no question included, is answered OK; a null caption
// or text is logged and stored as empty.
int MessageBoxStub(int, const char* text, const char* caption, int) {
  LogWarn("%s%s: %s", LOG_POS, caption ? caption : "", text ? text : "");
  LastText = text ? text : "";
  ++LastCount;
  return IdOk;
}

const std::string& LastMessageBoxText() { return LastText; }
unsigned MessageBoxCount() { return LastCount; }

void SetWindowTextStub(int, const char* text) { WindowCaptionSet(text ? text : ""); }
void SleepStub(unsigned int milliseconds) { PacedSleep(milliseconds); }
unsigned int GetTickCountStub() { return PacedTicks(); }
void (*MenuTickObserver)(int id, int check) = nullptr;
void (*MenuTextObserver)(int id, const char* text) = nullptr;

int ModifyMenuStub(int menu, int, int, int id, const char* text) {
  if (MenuTextObserver) MenuTextObserver(id, text ? text : "");
  return menu == 1 ? 1 : 0;
}
int GetMenuStateStub(int menu, int, int) { return menu; }
int CheckMenuItemStub(int, int id, int check) {
  if (MenuTickObserver) MenuTickObserver(id, check);
  return 0;
}

// Prints its name and returns 0, so every file move fails.
int MoveFileEx(const char*, const char*, int) {
  std::fputs("MoveFileEx\n", stdout);
  return 0;
}

int EnableMenuItem(int, int, int) {
  std::fputs("EnableMenuItem\n", stdout);
  return 1;
}

// The result holds the stored value for key, or else the default, cut by snprintf to size-1
// characters: size 4 and a stored "ABCDEF" give "ABC" and return 3.
int GetProfileStringStub(const char*, const char* key, const char* defaultValue, char* result, int size) {
  if (!result || size <= 0) return 0;
  std::string stored;
  if (key && RegStubGetString(key, stored)) {
    std::snprintf(result, static_cast<size_t>(size), "%s", stored.c_str());
  } else {
    std::snprintf(result, static_cast<size_t>(size), "%s", defaultValue ? defaultValue : "");
  }
  return static_cast<int>(std::strlen(result));
}

void StartupHook() {}
void ShutdownHook() {}
int StubReturnTrue() { return 1; }
int StubReturnFalse() { return 0; }
