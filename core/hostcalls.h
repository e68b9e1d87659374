// Substitutes for the desktop host calls the emulation makes: message box,
// window caption, sleep, tick count, menu items, file move and the settings
// store's back end. On the handheld they show nothing and give fixed
// answers: every box is answered OK and every file move fails. The settings
// store's back end keeps its values in a file (core/settingsfile.h).
#pragma once

#include <string>

// Message box styles and results (the desktop convention).
enum MessageBoxStyle {
  MbOk = 0x00, MbOkCancel = 0x01, MbYesNo = 0x04, MbIconError = 0x10, MbIconQuestion = 0x20,
  MbIconWarning = 0x30,
};
enum MessageBoxResult { IdOk = 1, IdCancel = 2, IdYes = 6, IdNo = 7 };
// The captions the boxes carry: device and file errors the emulator's own,
// some boxes (and the window) the product's name.
inline constexpr char ErrorCaption[] = "RUR Evudizer";
inline constexpr char ProductCaption[] = "Vantry";

// Shows nothing and answers OK (1) for every style; the caption and text go
// to the log at WARN level so errors the handheld would show reach stderr.
int MessageBoxStub(int window, const char* text, const char* caption, int style);
// The text of the last message box and how many there have been, for a
// caller that reports a failure again in its own words (the test runner).
const std::string& LastMessageBoxText();
unsigned MessageBoxCount();
// The window handle message boxes take: AppObject's, or 0 before it exists.
int AppWindowHandle();
// The desktop menu's handle, for the menu calls below; 0 with no front end.
int AppMenuHandle();
// The speed the user chose, as a multiple of the real machine's (1.0:
// real time); 0 or less for a fixed frame rate, and 0 with no front end.
double EmulationSpeedFactor();

void SetWindowTextStub(int window, const char* text);
void SleepStub(unsigned int milliseconds);
unsigned int GetTickCountStub();
int ModifyMenuStub(int menu, int position, int flags, int id, const char* text);
int GetMenuStateStub(int menu, int id, int flags);
int CheckMenuItemStub(int menu, int id, int check);
// When set, each tick and each entry text the menu calls receive is
// reported here (they show nothing themselves), so the commands can be
// checked.
extern void (*MenuTickObserver)(int id, int check);
extern void (*MenuTextObserver)(int id, const char* text);
int MoveFileEx(const char* source, const char* destination, int flags);
int EnableMenuItem(int menu, int id, int flags);
int GetProfileStringStub(const char* section, const char* key, const char* defaultValue, char* result, int size);

// The settings store's back end (core/settingsfile.cpp): reads give 1 and
// the stored text, or 0 and leave result alone; writes give 1 when the value
// was stored. Opening a key always fails (0).
int RegStubOpenKey(int key, const char* subKey);
int RegStubGetString(const char* name, std::string& result);
int RegStubSetString(const char* name, const char* text);
int RegStubSetNumber(const char* name, long value);
int RegStubSetReal(const char* name, double value);

void StartupHook();
void ShutdownHook();
int StubReturnTrue();
int StubReturnFalse();

// Provided by the SDL back ends.
void WindowCaptionSet(const char* title);
void PacedSleep(unsigned int milliseconds);
// The milliseconds the pacing counts in: SDL_GetTicks, or the clock a test
// installs with PacedSleepSetClock. The tick count stub reads it.
unsigned int PacedTicks();
