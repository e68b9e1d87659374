// Start-up, settings defaults, command line and machine reset of the
// application object; the BREAK key; the floppy extension board selection;
// the sound switch; machine-state chunks 0x046C and 0x046A.
#include "frontend/tarnwin.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/6502core.h"
#include "core/atodconv.h"
#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/sysvia.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "core/uservia.h"
#include "core/workdir.h"
#include "frontend/sdlscreen.h"
#include "frontend/settings.h"
#include "peripherals/disc1770.h"
#include "peripherals/disc8271.h"
#include "peripherals/disc8271store.h"
#include "peripherals/sasi.h"
#include "peripherals/scsi.h"
#include "peripherals/serial.h"
#include "peripherals/teletextadapter.h"
#include "peripherals/hardware.h"
#include "tube/tube.h"
#include "tube/i86.h"
#include "tube/tube65c02.h"
#include "tube/z80.h"
#include "video_sound/sound.h"
#include "video_sound/speech.h"
#include "video_sound/video.h"

TarnWin* AppObject = nullptr;
int ProgramArgc = 0;
char** ProgramArgv = nullptr;
std::string FdcBoardName;
std::string DriveImageName[2];
unsigned char DriveImageKind[2];
unsigned char DriveImageLoaded[2];
IndicatorLampRecord IndicatorLamps = {0, 0, 0, 0, 0, 0, 0};
unsigned char DriveLampColour = 0;
unsigned char HideMenuEnabled = 0;
void (*ResetStepObserver)(const char* step) = nullptr;
// The 80186 second processor's setting (it also selects the Master 512
// mouse); nothing on this platform turns it on.
unsigned char Tube186Enabled = 0;

namespace {

// Desktop menu identifiers and tick states.
constexpr int MenuTicked = 8;
constexpr int MenuUnticked = 0;
constexpr int ModelMenuIds[4] = {40105, 40170, 40171, 40106};
constexpr int RelaySoundMenuId = 40117;
constexpr int LampRedMenuId = 40129, LampGreenMenuId = 40130;
constexpr int KeyboardLampsMenuId = 40131, DriveLampsMenuId = 40132;
constexpr int Native8271MenuId = 40133, BoardFittedMenuId = 40134;
constexpr int TapeSpeedMenuIds[4] = {40135, 40136, 40137, 40138};
constexpr int TapeSpeeds[4] = {750, 1600, 3200, 5600};


// The installed board's description, kept between selections.
DriveControlBlock BoardProperties = {};

void TickMenu(int menu, int id, bool ticked) {
  CheckMenuItemStub(menu, id, ticked ? MenuTicked : MenuUnticked);
}

void TickModelMenus(int menu) {
  for (int m = 0; m < 4; ++m) TickMenu(menu, ModelMenuIds[m], MachineType == m);
}

// A decimal number as the command line gives it: leading blanks and a sign
// allowed, reading stops at the first non-digit, no digits read as 0.
long CommandLineNumber(const char* word) {
  long value = std::strtol(word, nullptr, 10);
  return value;
}

void CommandLineError(int window, const std::string& text) {
  MessageBoxStub(window, text.c_str(), ProductCaption, MbIconError);
}

bool BeginsWith(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// ---------------------------------------------------------------------------
// Second processors without their ROM

// A second processor cannot start without its ROM: the user is told which
// file was wanted, where, and what is wrong with it, and the machine runs on
// with that processor switched off, the Tube answering no more.
bool RomLoaded(const std::string& problem, const char* processor) {
  if (problem.empty()) return true;
  const std::string text = std::string("The ") + processor + " second processor is switched off: its ROM " + problem;
  LogError("%s%s", LOG_POS, text.c_str());
  MessageBoxStub(AppWindowHandle(), text.c_str(), ProductCaption, MbIconError);
  return false;
}

void Start65C02() {
  TubeFullReset();
  if (RomLoaded(Tube65C02ClientRomProblem(), "65C02")) return;
  TubeEnabled = 0;
  Tube65C02Active = 0;
  Tube65C02Park();
  TubeParasiteRestart = nullptr;
}

void StartZ80() {
  TubeParasiteRestart = Z80TubeRestart;  // a control write with P set restarts it
  Z80TubeRestart();
  if (RomLoaded(Z80BootRomProblem(), "Z80")) return;
  Z80Running = 0;
  AcornZ80 = 0;
  TorchTube = 0;
  TubeParasiteRestart = nullptr;
}

void Start80186() {
  I86InitCoprocessor();
  if (RomLoaded(I86BiosProblem(), "80186")) return;
  Tube186Enabled = 0;
  TubeParasiteRestart = nullptr;
}

// ---------------------------------------------------------------------------
// Machine reset steps

using Args = MachineResetArgs;

bool TubeActive(const Args&) { return Tube65C02Active != 0; }
bool Tube186On(const Args&) { return Tube186Enabled != 0; }
bool Z80Fitted(const Args&) { return TorchTube != 0 || AcornZ80 != 0; }
bool HardDrivesOn(const Args&) { return HardDriveEnabled != 0; }
bool IsMaster(const Args&) { return MachineType == Master128; }
bool NotMaster(const Args&) { return MachineType != Master128; }
bool Slot0Loaded(const Args&) { return DriveImageLoaded[0] != 0; }
bool Slot1Loaded(const Args&) { return DriveImageLoaded[1] != 0; }

void ReloadDiscSlot(const Args& args, int drive) {
  // A copy: the loader records the slot again while it loads.
  const std::string name = DriveImageName[drive];
  const unsigned char kind = DriveImageKind[drive];
  switch (DiscReloadRouteFor(MachineType, Has8271Controller, kind)) {
    case ReloadSsd8271: Disc8271LoadSsd(name, drive, 0, 80); break;
    case ReloadDsd8271: Disc8271LoadDsd(name, drive, 80); break;
    case Reload1770: Disc1770OpenImage(name, drive, kind, args.app->menuHandle); break;
    case ReloadNothing: break;
  }
}

}  // namespace

extern const MachineResetStep MachineResetSteps[] = {
    {"SoundResetGenerator", nullptr, [](const Args&) { SoundResetGenerator(); }},
    {"SoundResetPhases", nullptr, [](const Args&) { SoundResetPhases(); }},
    {"MachineType", nullptr,
     [](const Args& a) {
       Tube65C02Active = a.tube;
       if (!Tube65C02Active) Tube65C02Park();
       MachineType = a.model;
     }},
    // While a disc autoboot still holds SHIFT, the RAM board's clock RAM is
    // kept.
    {"InitMemory", nullptr,
     [](const Args& a) { InitMemory(a.reloadRoms, static_cast<unsigned char>(a.app->autobootShift & 0xFF)); }},
    // A machine reset starts the processor whatever BREAK was doing.
    {"CpuReset", nullptr,
     [](const Args&) {
       CpuHeldInReset = false;
       CpuReset();
     }},
    {"TubeFullReset", TubeActive, [](const Args&) { Start65C02(); }},
    {"I86InitCoprocessor", Tube186On, [](const Args&) { Start80186(); }},
    {"Z80Running=0", nullptr, [](const Args&) { Z80Running = 0; }},
    {"TubeClearRegisterFile", Z80Fitted,
     [](const Args&) {
       TubeControlFlags = 0;
       TubeClearRegisterFile();
     }},
    {"Z80Restart", Z80Fitted, [](const Args&) { StartZ80(); }},
    {"SysViaInit", nullptr, [](const Args&) { SysViaInit(); }},
    {"UsrViaInit", nullptr, [](const Args&) { UsrViaInit(); }},
    {"VideoReset", nullptr, [](const Args&) { VideoReset(); }},
    {"Disc8271ResetController", nullptr, [](const Args&) { Disc8271ResetController(); }},
    {"Disc1770ResetController", nullptr, [](const Args&) { Disc1770ResetController(); }},
    {"AdcReset", nullptr, [](const Args&) { AdcReset(); }},
    {"BuildRomMenu", nullptr, [](const Args& a) { a.app->BuildRomMenu(); }},
    {"Disc8271FreeDriveStore(0)", nullptr, [](const Args&) { Disc8271FreeDriveStore(0); }},
    {"Disc8271FreeDriveStore(1)", nullptr, [](const Args&) { Disc8271FreeDriveStore(1); }},
    {"Disc1770UnloadDrive(0)", nullptr, [](const Args&) { Disc1770UnloadDrive(0); }},
    {"Disc1770UnloadDrive(1)", nullptr, [](const Args&) { Disc1770UnloadDrive(1); }},
    {"ScsiOpenImages", HardDrivesOn, [](const Args&) { ScsiOpenImages(); }},
    {"SasiOpenImage", HardDrivesOn, [](const Args&) { SasiOpenImage(); }},
    {"TeletextAdapterOpenChannel", nullptr, [](const Args&) { TeletextAdapterOpenChannel(); }},
    // The Master's 1770 is on the board itself; every other model selects
    // its extension board again from the default.
    {"Disc1770Track0Flag=0", IsMaster, [](const Args&) { Disc1770Track0Flag = 0; }},
    {"InstallFdcBoard", NotMaster, [](const Args& a) { a.app->InstallFdcBoard(nullptr, 0); }},
    {"ReloadDiscSlot(0)", Slot0Loaded, [](const Args& a) { ReloadDiscSlot(a, 0); }},
    {"ReloadDiscSlot(1)", Slot1Loaded, [](const Args& a) { ReloadDiscSlot(a, 1); }},
};
extern const int MachineResetStepCount = sizeof MachineResetSteps / sizeof MachineResetSteps[0];

DiscReloadRoute DiscReloadRouteFor(unsigned char model, int has8271, unsigned char kind) {
  if (model == Master128 || !has8271) return Reload1770;
  if (kind == 0) return ReloadSsd8271;
  if (kind == 1) return ReloadDsd8271;
  return ReloadNothing;
}

// The steps BREAK runs on press and again on release.
static void BreakResetSteps() {
  static const struct {
    const char* name;
    void (*run)();
  } steps[] = {
      {"CpuReset", [] { CpuReset(); }},
      {"Z80Running=0", [] { Z80Running = 0; }},
      // The host's reset line also resets the Tube ULA and the processor
      // beyond it, which boots again and sends its banner: the host's OS
      // waits for that banner after every BREAK. The 65C02's and the
      // 80186's memory, and with it a BASIC program there, is kept.
      {"TubeFullReset",
       [] {
         if (Tube65C02Active) Start65C02();
       }},
      {"I86TubeReset",
       [] {
         if (Tube186Enabled) I86TubeReset();
       }},
      {"Z80Restart",
       [] {
         if (TorchTube == 0 && AcornZ80 == 0) return;
         TubeControlFlags = 0;
         TubeClearRegisterFile();
         StartZ80();
       }},
      {"Disc8271ResetController", [] { Disc8271ResetController(); }},
      {"Disc1770ResetController", [] { Disc1770ResetController(); }},
      {"ScsiOpenImages", [] { ScsiOpenImages(); }},
      {"SasiOpenImage", [] { SasiOpenImage(); }},
      {"TeletextAdapterOpenChannel", [] { TeletextAdapterOpenChannel(); }},
  };
  for (const auto& step : steps) {
    if (ResetStepObserver) ResetStepObserver(step.name);
    step.run();
  }
}

void BreakKey(bool down) {
  if (!down && !CpuHeldInReset) return;
  BreakResetSteps();
  CpuHeldInReset = down;
  if (!down) return;
  // The second processor's reset comes through the Tube from the same line:
  // it waits, restarted, until the line is let go.
  if (Tube65C02Active) Tube65C02Park();
  if (Tube186Enabled) I86HoldInReset();
  Z80Running = 0;
}

bool BreakKeyHeld() { return CpuHeldInReset; }

// ---------------------------------------------------------------------------
// The object

// After a state file: the ROM list and the write-protect marks follow the
// restored machine.
static void AfterStateFileRead() {
  if (!AppObject) return;
  AppObject->BuildRomMenu();
  AppObject->ShowWriteProtectMarks();
}

TarnWin* CreateAppObject() {
  // Value-initialised: every field starts as 0 (or empty).
  AppObject = new TarnWin();
  UefAfterReadHook = AfterStateFileRead;
  return AppObject;
}

void DestroyAppObject() {
  UefAfterReadHook = nullptr;
  delete AppObject;
  AppObject = nullptr;
}

TarnWin::~TarnWin() {
  if (SoundRunning) SoundStop();
  // The hard-disc images go with the machine, every written block in them,
  // and so does a CMOS change not yet in its file.
  ScsiCloseImages();
  SasiCloseImage();
  Disc1770FlushWrites();
  CmosSaveNow();
}

int TarnWin::SetUp() {
  lastFirstLine = 0;
  lastLineCount = 256;
  prevCallTick = 0;
  autobootShift = 0;
  keyMapAS = 0;
  keyMapFunc = 0;

  SetDefaultSettings();
  ParseArguments();
  SkipUnsupportedOpcodes = 1;

  for (int drive = 0; drive < 2; ++drive) writeProtect[drive] = Disc8271GetWritable(drive) == 0 ? 1 : 0;

  TapeFileName.clear();
  frameCounter = 0;
  measuredSpeed = 1.0;
  measuredFps = 50.0;

  for (int i = 0; i < 256; ++i) paletteIndex[i] = static_cast<unsigned char>(i);
  ScreenSetPalette(paletteIndex, monitorType);
  CheckAllMenus();

  if (PrinterEnabled) {
    PrinterOpenFile(printerDestination);
  } else {
    PrinterClose();
  }

  if (!ReadWorkingDirectory(appDirectory)) {
    LogFatal("%sThe working directory cannot be read: %s", LOG_POS, std::strerror(errno));
    std::exit(1);
  }
  frozen = 0;

  LogWarn("%sCould not determine rom directories location.", LOG_POS);
  RomDirectory = appDirectory + "/roms";

  TickModelMenus(menuHandle);
  TickMenu(menuHandle, RelaySoundMenuId, RelaySoundEnabled != 0);
  TickMenu(menuHandle, LampRedMenuId, DriveLampColour == 0);
  TickMenu(menuHandle, LampGreenMenuId, DriveLampColour == 1);
  TickMenu(menuHandle, KeyboardLampsMenuId, IndicatorLamps.showKeyboardLamps != 0);
  TickMenu(menuHandle, DriveLampsMenuId, IndicatorLamps.showDriveLamps != 0);

  InstallFdcBoard(nullptr, 1);

  for (int i = 0; i < 4; ++i) TickMenu(menuHandle, TapeSpeedMenuIds[i], TapeClockSpeed == TapeSpeeds[i]);
  CheckCpuOptionMenus();

  SoundStop();
  if (SoundEnabled) SoundStartOutput();
  if (SpeechEnabled) SpeechEnable();

  ResetMachine(MachineType, TubeEnabled, 1);

  return commandLineFile ? OpenProgramFile(commandLineFile) : 0;
}

void TarnWin::SetDefaultSettings() {
  MachineType = ModelB;
  directDraw = 0;
  fullScreenModeMenuId = 40099;
  isDD32 = 0;
  winSizeMenuId = 40006;
  showSpeed = 1;
  winWidth = 640;
  winHeight = 512;
  monitorType = 0;
  HideMenuEnabled = 0;
  DriveLampColour = 0;
  IndicatorLamps.showDriveLamps = 0;
  IndicatorLamps.showKeyboardLamps = 0;
  ApplyAmxMenus();  // the mouse scale of the default size and adjust entries
  motionBlurMenuId = 40177;
  static const unsigned char intensities[8] = {100, 88, 75, 62, 50, 38, 25, 12};
  std::memcpy(motionBlurIntensities, intensities, sizeof intensities);
  FullscreenResolution = 2;

  // Real time on a desktop, a fixed 25 frames a second on the console.
  timingMenuId = BuiltInTimingMenuId;
  ApplySpeedMenu();

  SoundRunning = 0;
  isFullScreen = 1;
  SettingsByteStringLength = 1;
}

void TarnWin::ParseArguments() {
  commandLineFile = nullptr;
  if (!ProgramArgv) return;
  int i = 1;
  while (i < ProgramArgc) {
    const char* word = ProgramArgv[i];
    if (!word) break;
    if (word[0] != '-') {
      commandLineFile = word;
      ++i;
      continue;
    }
    if (i + 1 >= ProgramArgc || !ProgramArgv[i + 1]) {
      CommandLineError(windowHandle, std::string("Invalid command line parameter:\n  ") + word);
      ++i;
      continue;
    }
    const char* value = ProgramArgv[i + 1];
    if (strcasecmp(word, "-Model") == 0) {
      long model = CommandLineNumber(value);
      if (model >= 0 && model <= 3) {
        MachineType = static_cast<unsigned char>(model);
      } else {
        CommandLineError(windowHandle, std::string("Invalid command line parameter:\n  ") + word + " " + value);
      }
    } else if (strcasecmp(word, "-Tube") == 0) {
      TubeEnabled = static_cast<unsigned char>(static_cast<unsigned long>(CommandLineNumber(value)) & 0xFF);
    } else {
      CommandLineError(windowHandle, std::string("Invalid command line parameter:\n  ") + word + " " + value);
    }
    i += 2;
  }
}

void TarnWin::ResetMachine(unsigned char model, unsigned char tube, unsigned char reloadRoms) {
  const MachineResetArgs args{this, model, tube, reloadRoms};
  for (int i = 0; i < MachineResetStepCount; ++i) {
    const MachineResetStep& step = MachineResetSteps[i];
    if (step.applies && !step.applies(args)) continue;
    if (ResetStepObserver) ResetStepObserver(step.name);
    step.run(args);
  }
}

void TarnWin::InstallFdcBoard(const char* name, unsigned char save) {
  const std::string valueName = BoardSettingName(MachineType);
  Has8271Controller = 1;

  std::string board;
  if (!name) {
    if (!SettingsStore::ReadString(0, SettingsSubKey, valueName.c_str(), FdcBoardName, FdcBoardNameSize)) {
      FdcBoardName = MachineType == ModelBPlus ? "Acorn" : "None";
      SettingsStore::WriteString(0, SettingsSubKey, valueName.c_str(), FdcBoardName);
    }
    board = FdcBoardName;
  } else {
    board = name;
  }

  if (strcasecmp(board.c_str(), "None") != 0) {
    const bool acorn = BeginsWith(board, "Acorn");
    const bool watford = BeginsWith(board, "Watford");
    const bool opus = BeginsWith(board, "Opus");
    if (!acorn && !watford && !opus) {
      // Only a state file can name another board; the machine keeps its
      // native controller.
      LogWarn("%sUnknown floppy extension board '%s' taken as None", LOG_POS, board.c_str());
      board = "None";
      if (!name) FdcBoardName = board;
    } else {
      ConsoleLine("BOARD TO LOAD IS: [%s]\n", board.c_str());
      if (acorn) {
        ConsoleLine("**** LOADING ACORN FDC\n");
        AcornBoardInstall();
      }
      if (watford) {
        ConsoleLine("**** LOADING WATFORD FDC\n");
        WatfordBoardInstall();
      }
      if (opus) {
        ConsoleLine("**** LOADING OPUS FDC\n");
        OpusBoardInstall();
      }
      PGetBoardProperties(&BoardProperties);
      FdcBoardBase = BoardProperties.fdcBase;
      FdcBoardControlAddr = BoardProperties.controlAddress;
      Disc1770Track0Flag = BoardProperties.track0Flag;
      Has8271Controller = 0;
    }
  }

  if (save) SettingsStore::WriteString(0, SettingsSubKey, valueName.c_str(), board);

  TickMenu(menuHandle, Native8271MenuId, Has8271Controller != 0);
  TickMenu(menuHandle, BoardFittedMenuId, Has8271Controller == 0);
}

void TarnWin::EnableSound(int on) {
  if (on) {
    // The flags say sound is running only when the audio device really
    // opened; otherwise output is stopped again and sound stays off.
    if (SoundStartOutput()) {
      SoundRunning = 1;
      SoundEnabled = 1;
    } else {
      SoundStop();
      SoundEnabled = 0;
      SoundRunning = 0;
      LogWarn("%sSound output could not be started; sound stays off", LOG_POS);
    }
  } else {
    SoundStop();
    SoundEnabled = 0;
    SoundRunning = 0;
  }
}

void TarnWin::SetActive(int16_t active) {
  if (active) {
    frozen = 0;
  } else if (freezeWhenInactive) {
    frozen = 1;
  }
}

void TarnWin::WriteBoardDriveControl(unsigned char value) { Disc1770WriteDriveControl(PSetDriveControl(value)); }

unsigned char TarnWin::ReadBoardDriveControl() {
  return PGetDriveControl(static_cast<unsigned char>(Disc1770ReadDriveControl()));
}

int TarnWin::OpenCommandLineFile() { return OpenProgramFile(commandLineFile); }

// The memory map's route to the board's drive-control latch.
int BoardReadDriveControl() { return AppObject ? AppObject->ReadBoardDriveControl() : 0xFF; }
void BoardWriteDriveControl(int value) {
  if (AppObject) AppObject->WriteBoardDriveControl(static_cast<unsigned char>(value));
}

int AppWindowHandle() { return AppObject ? AppObject->windowHandle : 0; }
int AppMenuHandle() { return AppObject ? AppObject->menuHandle : 0; }
void DiscSlotRecord(const std::string& name, int drive, int kind) {
  if (AppObject) AppObject->RecordDiscSlot(name.c_str(), drive, kind);
}
void DiscBoardRestore(const std::string& name) {
  if (AppObject) AppObject->InstallFdcBoard(name.c_str(), 0);
}
std::string AppDirectory() { return AppObject ? AppObject->appDirectory : std::string(); }
double EmulationSpeedFactor() { return AppObject ? AppObject->speedFactor : 0.0; }

// ---------------------------------------------------------------------------
// Machine-state chunks

void MachineWriteIdentityChunk(FILE* file) {
  // 0x046C: which emulator wrote the file.
  static const unsigned char identity[16] = {'V', 'a', 'n', 't', 'r', 'y', 0, 0, 0, 0, 0, 0, 0, 0, 1, 4};
  UefWriteChunkHeader(0x046C, sizeof identity, file);
  std::fwrite(identity, 1, sizeof identity, file);
}

void MachineWriteConfigChunk(FILE* file) {
  // 0x046A: model, whether a 1770 board replaces the 8271, Tube.
  UefWriteChunkHeader(0x046A, 16, file);
  std::fputc(MachineType, file);
  std::fputc(Has8271Controller ? 0 : 1, file);
  std::fputc(TubeEnabled, file);
  std::fputc(0, file);
  std::fputc(0, file);
  UefWrite32(0, file);
  UefWrite32(0, file);
  UefWrite16(0, file);
  std::fputc(0, file);
}

void MachineReadStateChunk(UefChunkReader& body, int version) {
  // Only the first three bytes of the body matter; the reader skips the rest.
  // A refusal in the judging pass is the whole file's, which the reader
  // reports; read on its own, the chunk says why with a message of its own.
  const auto refuse = [&body](const std::string& why, const std::string& text) {
    body.Refuse(why);
    body.RefuseFile();
    if (!body.judging()) MessageBoxStub(AppWindowHandle(), text.c_str(), ProductCaption, MbIconError);
  };
  if (body.length() < 3) {
    refuse("it holds " + std::to_string(body.length()) + (body.length() == 1 ? " byte" : " bytes") +
               ", fewer than the 3 it must",
           "The machine configuration in the state file is too short; it is ignored.");
    return;
  }
  unsigned model = body.Byte();
  const unsigned board = body.Byte();
  const unsigned tube = body.Byte();
  if (!body.ok()) {
    refuse("it is cut short", "The machine configuration in the state file is truncated; it is ignored.");
    return;
  }
  // Files up to version 8 numbered the Master 1.
  if (version <= 8 && model == 1) model = Master128;
  if (model > Master128) {
    refuse("it names machine model " + std::to_string(model) + ", which does not exist",
           "The state file names machine model " + std::to_string(model) +
               ", which does not exist; its machine configuration is ignored.");
    return;
  }
  // A model whose ROM set would not load is refused here: the machine reset
  // would end the program. Without the application object there is no
  // reset, and the ROM set does not matter.
  std::string why;
  if (AppObject && !RomSetIsComplete(static_cast<int>(model), why)) {
    refuse("it is for machine model " + std::to_string(model) + ", whose ROM set is incomplete (" + why + ")",
           "The state file is for machine model " + std::to_string(model) + ", whose ROM set is incomplete (" +
               why + "); the state file is not loaded.");
    return;
  }
  if (body.judging()) {
    UefStateMachine machine;
    machine.model = static_cast<int>(model);
    machine.board = model == Master128 || board != 0;
    machine.tube = static_cast<int>(tube);
    body.DescribeMachine(machine);
    return;
  }
  if (!AppObject) {
    LogError("%sA machine configuration was read before the application object exists; it is ignored", LOG_POS);
    return;
  }

  MachineType = static_cast<unsigned char>(model);
  Has8271Controller = board == 0 ? 1 : 0;
  TubeEnabled = static_cast<unsigned char>(tube);
  AppObject->ResetMachine(MachineType, TubeEnabled, 1);
  TickModelMenus(AppObject->menuHandle);
}
