// TarnWin: the one application object.
//
// It holds the user settings, the frame and speed bookkeeping, the paths and
// the handles that message boxes and menu calls take. SetUp brings the whole
// machine into its first state; ResetMachine is the one place that resets
// every emulated device, in a fixed order. The video subsystem draws through
// its line pointers and fills, and hands each finished frame to
// RefreshScreenLines, which applies frame skip and copies lines to the
// screen.
//
// The object is created zero-filled (its constructor does nothing), reached
// through AppObject, and has no virtual operations. Its members are
// implemented by concern:
//   frontend/tarnwin.cpp        start-up, defaults, command line, reset,
//                               extension board, sound switch, chunks
//                               0x046A and 0x046C, the BREAK key
//   frontend/tarnwin_files.cpp  program files, disc slots, state-file
//                               commands, per-program settings
//   frontend/tarnwin_lines.cpp  line pointers and fills, lamps, frame skip,
//                               speed measurement and pacing
//   frontend/deskmenu.cpp       the desktop command set, menu ticks, pointer
//                               input (frontend/deskmenu.h)
//   frontend/settings.cpp       the stored preferences (frontend/settings.h)
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/devices.h"
#include "peripherals/discslots.h"
#include "video_sound/picture.h"

class TarnWin {
 public:
  // No constructor of its own: CreateAppObject value-initialises the object,
  // so every field starts as 0 (or empty).
  ~TarnWin();

  // Start-up and settings (tarnwin.cpp).
  int SetUp();
  void SetDefaultSettings();
  void ParseArguments();
  void ResetMachine(unsigned char model, unsigned char tube, unsigned char reloadRoms);
  void InstallFdcBoard(const char* name, unsigned char save);
  void EnableSound(int on);
  void SetActive(int16_t active);
  int16_t IsFrozen() const { return frozen; }
  void WriteBoardDriveControl(unsigned char value);
  unsigned char ReadBoardDriveControl();
  int OpenCommandLineFile();

  // The desktop command set, menu ticks and pointer input (deskmenu.cpp).
  void OnMenuCommand(int id);
  void CheckAllMenus();
  void CheckCpuOptionMenus();
  void CheckLedMenus();
  void CheckTapeSpeedMenus();
  void CheckRelaySoundMenu();
  void CheckModelMenus();
  void CheckMonitorMenus();
  void CheckSerialMenus();
  void CheckSoundMenus();
  void CheckPrimaryBufferMenu();
  void BuildRomMenu();
  void ReadRomRamMarks();
  void ApplySampleRateMenu();
  void ApplyVolumeMenu();
  void ApplyAmxMenus();
  void ApplyPrinterPortMenu();
  void SetStickFireButton(int value);
  void PointerToJoystick(int x, int y);
  void PointerToAmxMouse(int x, int y);
  // Writes every stored preference to the settings store (settings.cpp).
  void StoreSettings();

  // Program files and disc slots (tarnwin_files.cpp).
  int OpenProgramFile(const char* path);
  void RecordDiscSlot(const char* name, int drive, int kind);
  void EjectDiscSlot(int drive);
  void FlipWriteProtect(int drive);
  void ShowWriteProtectMarks();
  void SaveStateFromMenu();
  void LoadStateFromMenu();
  void QuickStateSave();
  void QuickStateLoad();
  int ReadDiscsPathSetting();

  // Screen lines, frame skip and speed (tarnwin_lines.cpp).
  EightUChars* GetLinePtr(int line);
  SixteenUChars* GetLinePtr16(int line);
  void doHorizLine(unsigned long colour, int y, int x, int width);
  void doInvHorizLine(unsigned long colour, int y, int x, int width);
  void doUHorizLine(unsigned long colour, int y, int x, int width);
  void doPixelLine(const unsigned char* pixels, int y, int x, int width);
  PictureSpan doTextLine(int y, int width);
  PictureRows doTextRows(int y, int lines, int width);
  void DrawLedLamp(int x, unsigned char state);
  void RefreshScreenLines(int handle, int first, int count);
  int PaceEmulation();
  int FrameIsSkipped();
  void ApplySpeedMenu();
  void ResetSpeedMarks();
  void StepSpeedMenu(unsigned char direction);
  void FormatTitleText();
  void SetDefaultWindowSize();
  void RebuildPalette();

  // Fields, in the order of the desktop heritage.
  int32_t monitorType;
  unsigned char paletteIndex[256];
  int32_t menuHandle;
  int16_t frozen;
  double speedFactor;
  int32_t autobootShift;
  int32_t programSound;
  char programName[1024];
  int32_t winSizeMenuId;
  int32_t winWidth, winHeight;
  int16_t showSpeed;
  int32_t sampleRateMenuId, volumeMenuId;
  int32_t timingMenuId;
  int32_t targetFps;
  int32_t sticksMenuId;
  int16_t hideCursor, freezeWhenInactive;
  int32_t keyMappingMenuId, keyMapAS, keyMapFunc;
  std::string appDirectory;  // the working directory, without a trailing '/'
  int16_t writeProtect[2];
  int32_t mouseSizeMenuId, mouseAdjustMenuId;
  int32_t mouseScaleX, mouseScaleY, mouseAdjust;  // from the size and adjust entries
  int16_t directDraw;
  int32_t fullScreenModeMenuId;
  unsigned char isFullScreen, isDD32;
  int32_t drawingContext, windowHandle;
  char captionText[100];
  int32_t frameCounter;
  double measuredSpeed, measuredFps;
  int32_t printerPortMenuId;
  std::string printerFileName;
  std::string printerDestination;
  // Speed reference points of the pacing.
  int32_t prevCallTick, prevCallCycles;
  int32_t measureTick, measureCycles;
  int32_t throttleTick, throttleCycles;
  int32_t behindCounter;
  int32_t frameDueTick;
  int32_t lastFirstLine, lastLineCount;
  int32_t motionBlurMenuId;
  unsigned char motionBlurIntensities[8];
  const char* commandLineFile;
  int32_t captureResolution, frameSkipSetting;
  int16_t bufferInVideoRam;
  int32_t frameSkipMax, frameSkipCounter;
  int32_t lastPointerX, lastPointerY;  // the relative joystick's last pointer
};

extern TarnWin* AppObject;

// The zero-filled object start-up creates (the constructor does nothing).
TarnWin* CreateAppObject();
void DestroyAppObject();

// The argument vector main stored for ParseArguments.
extern int ProgramArgc;
extern char** ProgramArgv;

// The lamp options: the show bytes of IndicatorLamps (core/devices.h) and
// the drive lamps' colour.
extern unsigned char DriveLampColour;  // 0 red, 1 green drive lamps
extern unsigned char HideMenuEnabled;  // a stored option without effect

// The machine reset runs this table of steps in order; a step with a
// condition runs only when it holds at that point of the reset. The BREAK
// key runs its own shorter table. Each step that runs is first reported to
// ResetStepObserver when one is set, so the order can be checked.
struct MachineResetArgs {
  TarnWin* app;
  unsigned char model, tube, reloadRoms;
};
struct MachineResetStep {
  const char* name;
  bool (*applies)(const MachineResetArgs& args);  // null: always
  void (*run)(const MachineResetArgs& args);
};
extern const MachineResetStep MachineResetSteps[];
extern const int MachineResetStepCount;
extern void (*ResetStepObserver)(const char* step);

// The BREAK key (row -2 in the key table) is the machine's reset line. On
// press and again on release the host processor, the Tube with the second
// processor beyond it (the 65C02, the Z80 or the 80186), and the disc,
// hard-disc and teletext-adapter controllers restart; memory, VIAs, video
// and sound carry on. While it is down the host processor and that second
// processor are held in reset and run no instruction (CpuHeldInReset),
// while the rest of the machine runs on; on release both start once, from
// their reset vectors, so the operating system reads the keyboard (CTRL,
// SHIFT) as it stands at that moment. A release without a press changes
// nothing.
void BreakKey(bool down);
// Whether BREAK holds the machine in reset now.
bool BreakKeyHeld();

// Which loader a machine reset uses to put a recorded disc back: the Master
// and a fitted extension board take every kind through the 1770; the native
// 8271 takes single- and double-sided DFS images and nothing else.
enum DiscReloadRoute { ReloadNothing, ReloadSsd8271, ReloadDsd8271, Reload1770 };
DiscReloadRoute DiscReloadRouteFor(unsigned char model, int has8271, unsigned char kind);

void FrameSkipReset();
int FrameSkipGetMax();
void FrameSkipSetMax(int value);

// The timing menu's fixed 25 frames a second, which limits the drawing and
// sleeps only as FixedRateHoldsRealTime says.
constexpr int FixedFrameRateTimingMenuId = 40026;

// The timing a fresh start uses (the timing menu identifier the defaults
// apply). On a desktop the machine holds its real 2 MHz: real time at speed
// 1.0, sleeping through the pacing back end. The console build
// (VANTRY_CONSOLE) draws a fixed 25 frames a second, and holds the machine
// at its real speed too (FixedRateHoldsRealTime).
extern const int BuiltInTimingMenuId;

// Whether the fixed frame-rate timings also hold the machine to real time:
// while the machine is ahead of the host's clock the lead is slept, as the
// real-time timings sleep it; behind it nothing is slept, and the frames
// drawn stay at the fixed rate either way. On in the console build, whose
// processor runs a game several times faster than the machine's own speed;
// off on a desktop, whose fixed timings never sleep, and in the test tools,
// which run flat out.
extern bool FixedRateHoldsRealTime;

// Which frames are drawn. Paced: as the pacing decides (the program).
// EveryFrame and NoFrame decide it whatever the pacing says, which still
// runs and measures; the headless runner uses them to draw deterministically.
enum class FrameDrawing { Paced, EveryFrame, NoFrame };
extern FrameDrawing FrameDrawingRule;

// State chunks 0x046C (which emulator wrote the file, never read back) and
// 0x046A (model, extension board, Tube; reading it resets the machine).
void MachineWriteIdentityChunk(FILE* file);
void MachineWriteConfigChunk(FILE* file);
class UefChunkReader;
void MachineReadStateChunk(UefChunkReader& body, int version);
