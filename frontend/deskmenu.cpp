// The desktop command set, the menu ticks and the pointer input.
#include "frontend/deskmenu.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/6502core.h"
#include "core/atodconv.h"
#include "core/clock.h"
#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/sysvia.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "core/uservia.h"
#include "frontend/menu.h"
#include "frontend/programfiles.h"
#include "frontend/sdlaudio.h"
#include "frontend/sdlscreen.h"
#include "frontend/settings.h"
#include "frontend/tarnwin.h"
#include "peripherals/sasi.h"
#include "peripherals/scsi.h"
#include "peripherals/serial.h"
#include "peripherals/teletextadapter.h"
#include "video_sound/sound.h"
#include "video_sound/speech.h"
#include "video_sound/teletext.h"

// PrimaryBuffer toggles this between 0 and 1, and the sound output is restarted after each change.
unsigned char UsePrimaryBuffer = 0;
// SoundBlock sets this to 1 for MenuSoundBlock1 and to 0 for MenuSoundBlock0, and
// CheckCpuOptionMenus ticks the entry that matches.
unsigned char SoundBlockSize = 1;

namespace {

// The index in this array is the model number that MachineType holds, so Model and CheckModelMenus
// turn an identifier into a model and back. For example, MenuModelBRamBoard (40170) is model 1.
constexpr int ModelMenuIds[4] = {MenuModelB, MenuModelBRamBoard, MenuModelBPlus, MenuMaster128};
// The entries follow the four tape-speed identifiers in order. TapeSpeed indexes the array with id
// - MenuTapeSpeed750, and CheckTapeSpeedMenus ticks the entry equal to TapeClockSpeed.
constexpr int TapeSpeeds[4] = {750, 1600, 3200, 5600};

void Tick(const TarnWin& app, int id, bool ticked) {
  CheckMenuItemStub(app.menuHandle, id, ticked ? MenuItemTicked : MenuItemUnticked);
}

// To select an entry of a set of choices: the old entry loses its tick, the
// field takes the new identifier and it gets the tick.
void Select(TarnWin& app, int32_t& field, int id) {
  // Returning early when the entry is already chosen keeps its tick, which would otherwise be
  // removed and then set again.
  if (field == id) return;
  Tick(app, field, false);
  field = id;
  Tick(app, id, true);
}

// To toggle a flag: it becomes 1 when it was 0, else 0, and its tick (when
// it has an entry) follows it.
template <typename Flag>
void Toggle(TarnWin& app, Flag& flag, int id = 0) {
  // Any nonzero value counts as set, so a flag holding 2 becomes 0.
  flag = static_cast<Flag>(flag ? 0 : 1);
  // An id of 0 means the flag has no menu entry, as with the three CRT and latency commands, and
  // then no tick is touched.
  if (id) Tick(app, id, flag != 0);
}

using App = TarnWin&;

// ---------------------------------------------------------------------------
// The commands, by family

void SetSleepType(App, int id) { SleepType = id; }
void DiscsPath(App app, int) { app.ReadDiscsPathSetting(); }

void ShowSpeed(App app, int id) {
  Toggle(app, app.showSpeed, id);
  // Turning the display off puts the window title back to ProductCaption.
  if (!app.showSpeed) SetWindowTextStub(app.windowHandle, ProductCaption);
}

void SoundOnOff(App app, int id) {
  if (!SoundEnabled) {
    // The output runs in the front end's sound mode: a command that turns
    // sound on while the handheld menu says Off means the plain "On".
    if (FrontEndSoundMode == 0) FrontEndSoundMode = 1;
    // If output cannot start, sound is stopped again and stays disabled. FrontEndSoundMode keeps
    // the value set just above.
    if (!SoundStartOutput()) {
      SoundStop();
      LogWarn("%sSound output could not be started; sound stays off", LOG_POS);
      return;
    }
    // The tick and SoundEnabled are set only when the output reports that it is running. A start
    // that succeeds without SoundRunning leaves both unchanged.
    if (SoundRunning) {
      Tick(app, id, true);
      SoundEnabled = 1;
    }
  } else {
    Tick(app, id, false);
    SoundStop();
    SoundEnabled = 0;
    // Turning sound off also clears the front end's sound mode, so a later turn-on sets it back to
    // 1.
    FrontEndSoundMode = 0;
  }
}

void SampleRateChoice(App app, int id) {
  Select(app, app.sampleRateMenuId, id);
  // SampleRate is updated before the restarts below, so the sound output and the speech both start
  // again at the new rate. Neither is started here if it was not already on.
  app.ApplySampleRateMenu();
  if (SoundRunning) {
    SoundStop();
    SoundStartOutput();
  }
  if (SpeechEnabled) {
    SpeechDisable();
    SpeechEnable();
  }
}

void VolumeChoice(App app, int id) {
  Select(app, app.volumeMenuId, id);
  // The menu identifier is mapped to a Volume level by ApplyVolumeMenu. For example, 40019 gives
  // 4.
  app.ApplyVolumeMenu();
}

void TimingChoice(App app, int id) {
  Select(app, app.timingMenuId, id);
  app.ApplySpeedMenu();
}

void JoystickSource(App app, int id) {
  // Choosing the source that is already ticked turns the joystick off, leaving sticksMenuId at 0.
  // Choosing another source replaces it.
  const int current = app.sticksMenuId;
  if (current) Tick(app, current, false);
  // The converter is reset when leaving any source other than the PC joystick.
  if (current && current != MenuJoystickPc) AdcReset();
  if (id == current) {
    app.sticksMenuId = 0;
    return;
  }
  app.sticksMenuId = id;
  // Only the non-PC sources enable the converter's joystick input. For the PC source, the tick
  // depends on whether AdcJoystickEnabled is already set.
  if (id != MenuJoystickPc) AdcEnableJoystick();
  if (AdcJoystickEnabled) {
    Tick(app, id, true);
  } else {
    // If the joystick did not come on, no source stays chosen and no entry is ticked.
    app.sticksMenuId = 0;
  }
}

void HideCursor(App app, int id) { Toggle(app, app.hideCursor, id); }
void SkipUnsupported(App app, int id) { Toggle(app, SkipUnsupportedOpcodes, id); }
void KeyMappingChoice(App app, int id) { Select(app, app.keyMappingMenuId, id); }

void SaveState(App app, int) {
  // A desktop file dialog names the file; with no name there is nothing to
  // save (not a file called ".uef").
  if (StateSaveName.empty()) {
    LogWarn("%sNo state file is named; nothing is saved", LOG_POS);
    return;
  }
  app.SaveStateFromMenu();
}
void QuickSave(App app, int) { app.QuickStateSave(); }
void QuickLoad(App app, int) { app.QuickStateLoad(); }
void LoadNamedState(App, int) { UefReadStateFile(StateLoadName); }

// One paged bank becomes RAM or ROM; the memory map follows at once when it
// is the bank in view.
void RomRamBank(App app, int id) {
  // The sixteen identifiers 40043-40058 stand for banks 0-F. For example, 40050 gives bank 7.
  const int bank = id - MenuRomBank0;
  BankIsRam[bank] = BankIsRam[bank] ? 0 : 1;
  Tick(app, id, BankIsRam[bank] != 0);
  // The pages are rebuilt after every change, so the new RAM or ROM setting takes effect in the
  // memory map at once.
  MemRebuildPages();
}

void MenuHook(App app, int) { EmptyMenuCommandHook(app.windowHandle); }
// 40064 and 40065 give drives 0 and 1.
void WriteProtect(App app, int id) { app.FlipWriteProtect(id - MenuWriteProtect0); }
void StoreAll(App app, int) { app.StoreSettings(); }

void FullScreen(App app, int id) {
  Toggle(app, app.isFullScreen, id);
  // Each toggle, on or off, sets the window size back to 640 by 512, which the pointer conversions
  // below use as their denominators.
  app.winWidth = 640;
  app.winHeight = 512;
}

void AmxMouse(App app, int id) { Toggle(app, AMXMouseEnabled, id); }

void MouseSize(App app, int id) {
  Select(app, app.mouseSizeMenuId, id);
  app.ApplyAmxMenus();
}

void MouseAdjust(App app, int id) {
  if (app.mouseAdjustMenuId == id) {
    Tick(app, id, false);
    app.mouseAdjustMenuId = 0;
  } else {
    Select(app, app.mouseAdjustMenuId, id);
  }
  app.ApplyAmxMenus();
}

void AmxLrForMiddle(App app, int id) { Toggle(app, AMXMouseLRForMiddle, id); }

void PrinterPort(App app, int id) {
  Select(app, app.printerPortMenuId, id);
  app.ApplyPrinterPortMenu();
}

void FreezeInactive(App app, int id) { Toggle(app, app.freezeWhenInactive, id); }

void Monitor(App app, int id) {
  // The offset from MenuMonitorColour is the monitor type: 40097 gives 2. OnMenuCommand also sees
  // the change and updates the ticks.
  app.monitorType = id - MenuMonitorColour;
  ScreenSetPalette(app.paletteIndex, app.monitorType);
}

// The machine restarts with its current model and second-processor setting. The third argument is
// 0 here, whereas Model passes 1.
void Reset(App app, int) { app.ResetMachine(MachineType, TubeEnabled, 0); }

void Model(App app, int id) {
  int model = 0;
  while (ModelMenuIds[model] != id) ++model;
  // Choosing the model already running does nothing, not even a reset.
  if (model == MachineType) return;
  // The reset reads the new model's ROM set and cannot run without it: a
  // model whose set would not load is refused, and the running machine goes
  // on as it is.
  std::string why;
  if (!RomSetIsComplete(model, why)) {
    const std::string text = "Machine model " + std::to_string(model) + " cannot be started: its ROM set is incomplete (" +
                             why + "); the machine runs on as it was.";
    MessageBoxStub(AppWindowHandle(), text.c_str(), ProductCaption, MbIconError);
    // The ticks are set again from MachineType, so the refused model's entry is not left ticked.
    app.CheckModelMenus();
    return;
  }
  // The reset takes Tube65C02Active as its second-processor argument, not TubeEnabled as the other
  // resets do.
  app.ResetMachine(static_cast<unsigned char>(model), static_cast<unsigned char>(Tube65C02Active), 1);
  app.CheckModelMenus();
}

void SerialHook(App, int) { SerialMenuHook(); }
void RelaySound(App app, int id) { Toggle(app, RelaySoundEnabled, id); }

// One second processor at a time: the chosen one toggles, the other three
// go off, and the machine restarts with the new set.
void SecondProcessor(App app, int id) {
  // Only the chosen processor can end up on, and it takes the opposite of its current state. For
  // example, choosing MenuTube while TubeEnabled is set turns all four off.
  const bool tube = id == MenuTube ? !TubeEnabled : false;
  const bool torch = id == MenuTorchTube ? !TorchTube : false;
  const bool i86 = id == MenuTube186 ? !Tube186Enabled : false;
  const bool z80 = id == MenuAcornZ80 ? !AcornZ80 : false;
  TubeEnabled = tube;
  TorchTube = torch;
  Tube186Enabled = i86;
  AcornZ80 = z80;
  Tick(app, MenuTube, tube);
  Tick(app, MenuTorchTube, torch);
  Tick(app, MenuTube186, i86);
  Tick(app, MenuAcornZ80, z80);
  // The restart takes place after the ticks are set, using the new TubeEnabled.
  app.ResetMachine(MachineType, TubeEnabled, 0);
}

void HideMenu(App app, int id) { Toggle(app, HideMenuEnabled, id); }
void TapeSound(App app, int id) { Toggle(app, TapeSoundEnabled, id); }

void SerialPortOnOff(App app, int) {
  SerialPortEnabled = SerialPortEnabled ? 0 : 1;
  app.CheckSerialMenus();
}

void LampColour(App app, int id) {
  // MenuLampsRed gives colour 0 and MenuLampsGreen gives 1. CheckLedMenus then ticks exactly one
  // of the pair.
  DriveLampColour = id == MenuLampsRed ? 0 : 1;
  app.CheckLedMenus();
}

void LampShow(App app, int id) {
  // The reference chooses which lamp flag to flip, so both identifiers share one toggle.
  unsigned char& show = id == MenuKeyboardLamps ? IndicatorLamps.showKeyboardLamps : IndicatorLamps.showDriveLamps;
  show = show ? 0 : 1;
  app.CheckLedMenus();
}

void Native8271(App app, int) {
  // This command only ever turns the native controller on. Choosing it again keeps it on and
  // writes the setting again.
  Has8271Controller = 1;
  Tick(app, MenuNative8271, true);
  Tick(app, MenuFloppyBoard, false);
  // The Master's 1770 is on its own board: it stores no board choice.
  if (MachineType != Master128)
    SettingsStore::WriteString(0, SettingsSubKey, BoardSettingName(MachineType).c_str(), "None");
}

void TapeSpeed(App app, int id) {
  // For example, 40137 is index 2, which gives 3200.
  TapeChooseSpeed(TapeSpeeds[id - MenuTapeSpeed750]);
  app.CheckTapeSpeedMenus();
}

void PrimaryBuffer(App app, int id) {
  Toggle(app, UsePrimaryBuffer, id);
  SoundStop();
  // Sound is always stopped. It is restarted only if it is enabled, so the new buffer setting
  // takes effect on the next start.
  if (SoundEnabled) SoundStartOutput();
}

void TeletextHalf(App app, int) {
  TeletextHalfMode = TeletextHalfMode ? 0 : 1;
  app.CheckCpuOptionMenus();
}

void BasicHardware(App app, int) {
  BasicHardwareOnly = BasicHardwareOnly ? 0 : 1;
  app.CheckCpuOptionMenus();
}

void OpCodeSet(App app, int id) {
  // Identifiers 40143-40145 give opcode sets 1-3. For example, 40144 gives OpCodes 2.
  OpCodes = id - MenuOpCodes1 + 1;
  CpuSelectModel();  // the opcode sets in force follow at once
  app.CheckCpuOptionMenus();
}

void PartSamplesOnOff(App app, int) {
  PartSamples = PartSamples ? 0 : 1;
  app.CheckCpuOptionMenus();
}

void SoundBlock(App app, int id) {
  // Any identifier other than MenuSoundBlock1 gives 0, which covers MenuSoundBlock0 (40150).
  SoundBlockSize = id == MenuSoundBlock1 ? 1 : 0;
  app.CheckCpuOptionMenus();
}

void KeyMapAS(App app, int id) { Toggle(app, app.keyMapAS, id); }
void KeyMapFunc(App app, int id) { Toggle(app, app.keyMapFunc, id); }

void DiscsPathBoot(App app, int) {
  // Nothing happens unless ReadDiscsPathSetting reports success. Then the machine restarts with
  // autobootShift set and key number 0 (row 0, column 0) pressed in the key matrix.
  if (!app.ReadDiscsPathSetting()) return;
  app.autobootShift = 1;
  app.ResetMachine(MachineType, TubeEnabled, 0);
  KeyMatrixPress(0, 0);
}

void UnlockTapeOnOff(App app, int id) {
  Toggle(app, UnlockTape, id);
  // The hook receives UnlockTape after the toggle has set it.
  TapeUnlockHook(UnlockTape);
}

void MotionBlur(App app, int id) { Select(app, app.motionBlurMenuId, id); }
void CaptureResolution(App app, int id) { Select(app, app.captureResolution, id); }
void FrameSkipSetting(App app, int id) { Select(app, app.frameSkipSetting, id); }

void Speech(App app, int id) {
  if (!SpeechEnabled) {
    SpeechEnable();
    // The tick and SpeechEnabled follow only when SpeechEnable has left speech active. Otherwise
    // the entry stays unticked.
    if (SpeechActive) {
      Tick(app, id, true);
      SpeechEnabled = 1;
    }
  } else {
    Tick(app, id, false);
    SpeechDisable();
    SpeechEnabled = 0;
  }
}

void TeletextAdapter(App app, int id) {
  Toggle(app, TeleTextAdapterEnabled, id);
  // The channel is opened after every toggle, whether the adapter has just gone on or off.
  TeletextAdapterOpenChannel();
}

void HardDrives(App app, int id) {
  Toggle(app, HardDriveEnabled, id);
  // Both kinds of hard-drive image are opened after the flag changes, whichever way it went.
  ScsiOpenImages();
  SasiOpenImage();
}

// 40201 gives slot 0 and 40202 gives slot 1.
void Eject(App app, int id) { app.EjectDiscSlot(id - 40201); }
void ExponentialVolumeOnOff(App app, int id) { Toggle(app, ExponentialVolume, id); }
void CrtGraphics(App app, int) { Toggle(app, EmulateCrtGraphics); }
void CrtTeletext(App app, int) { Toggle(app, EmulateCrtTeletext); }
void LowLatencySound(App app, int) { Toggle(app, WantLowLatencySound); }

struct MenuCommand {
  // Both bounds are inclusive, and an entry with first equal to last covers a single identifier.
  int first, last;  // the identifiers the entry covers
  void (*run)(App app, int id);
};

// Identifiers in none of these ranges (among them 40062, 40063, 40081, 40108
// and 40134) do nothing.
const MenuCommand MenuCommands[] = {
    {30001, 30001, CrtGraphics},
    {30002, 30002, CrtTeletext},
    {30003, 30003, LowLatencySound},
    {30005, 30009, SetSleepType},
    {40002, 40002, DiscsPath},
    {40023, 40023, DiscsPath},
    {40010, 40010, ShowSpeed},
    {40013, 40013, SoundOnOff},
    {40014, 40016, SampleRateChoice},
    {40017, 40019, VolumeChoice},
    {40021, 40021, VolumeChoice},
    {40024, 40029, TimingChoice},
    {40151, 40151, TimingChoice},
    {40154, 40165, TimingChoice},
    {40030, 40030, JoystickSource},
    {40205, 40206, JoystickSource},
    {40032, 40032, HideCursor},
    {40033, 40033, SkipUnsupported},
    {40034, 40035, KeyMappingChoice},
    {40060, 40060, KeyMappingChoice},
    {40039, 40039, SaveState},
    {40040, 40040, QuickSave},
    {40041, 40041, QuickLoad},
    {40042, 40042, LoadNamedState},
    {40043, 40058, RomRamBank},
    {40061, 40061, MenuHook},
    {40064, 40065, WriteProtect},
    {40066, 40066, StoreAll},
    {40067, 40067, FullScreen},
    {40068, 40068, AmxMouse},
    {40069, 40071, MouseSize},
    {40072, 40077, MouseAdjust},
    {40078, 40078, AmxLrForMiddle},
    {40082, 40085, PrinterPort},
    {40093, 40093, FreezeInactive},
    {40095, 40098, Monitor},
    {40103, 40103, Reset},
    {40105, 40106, Model},
    {40170, 40171, Model},
    {40116, 40116, SerialHook},
    {40117, 40117, RelaySound},
    {40118, 40118, SecondProcessor},
    {40181, 40181, SecondProcessor},
    {40197, 40198, SecondProcessor},
    {40121, 40121, HideMenu},
    {40122, 40122, TapeSound},
    {40123, 40123, SerialPortOnOff},
    {40129, 40130, LampColour},
    {40131, 40132, LampShow},
    {40133, 40133, Native8271},
    {40135, 40138, TapeSpeed},
    {40140, 40140, PrimaryBuffer},
    {40141, 40141, TeletextHalf},
    {40142, 40142, BasicHardware},
    {40143, 40145, OpCodeSet},
    {40147, 40147, PartSamplesOnOff},
    {40149, 40150, SoundBlock},
    {40167, 40167, KeyMapAS},
    {40168, 40168, KeyMapFunc},
    {40169, 40169, DiscsPathBoot},
    {40176, 40176, UnlockTapeOnOff},
    {40177, 40180, MotionBlur},
    {40185, 40187, CaptureResolution},
    {40188, 40193, FrameSkipSetting},
    {40196, 40196, Speech},
    {40199, 40199, TeletextAdapter},
    {40200, 40200, HardDrives},
    {40201, 40202, Eject},
    {40203, 40203, ExponentialVolumeOnOff},
};

}  // namespace

// This uses the same inclusive range test as OnMenuCommand, so it is true exactly for the
// identifiers that run a command.
bool MenuCommandKnown(int id) {
  for (const MenuCommand& command : MenuCommands) {
    if (id >= command.first && id <= command.last) return true;
  }
  return false;
}

void TarnWin::OnMenuCommand(int id) {
  // The monitor type is saved before the command runs so that any change to it can be detected
  // afterwards.
  const int32_t monitorBefore = monitorType;
  // The suspension setting goes to 0 while the command runs and back to 1 afterwards. This happens
  // for every identifier, including ones that do nothing.
  SoundSetSuspended(0);
  for (const MenuCommand& command : MenuCommands) {
    // The table is searched in order and not sorted. The first range that contains the identifier
    // runs, and the search stops there.
    if (id >= command.first && id <= command.last) {
      command.run(*this, id);
      break;
    }
  }
  // After any command that changes monitorType, the palette is applied again and the monitor ticks
  // are updated.
  if (monitorType != monitorBefore) {
    ScreenSetPalette(paletteIndex, monitorType);
    CheckMonitorMenus();
  }
  SoundSetSuspended(1);
}

// ---------------------------------------------------------------------------
// Ticks

void TarnWin::CheckCpuOptionMenus() {
  // The sets are numbered 1-3, so set 1 ticks MenuOpCodes1 only when OpCodes is 1.
  for (int set = 1; set <= 3; ++set) Tick(*this, MenuOpCodes1 + set - 1, OpCodes == set);
  Tick(*this, MenuBasicHardware, BasicHardwareOnly == 1);
  Tick(*this, MenuTeletextHalf, TeletextHalfMode == 1);
  Tick(*this, MenuSoundBlock1, SoundBlockSize == 1);
  Tick(*this, MenuSoundBlock0, SoundBlockSize == 0);
  Tick(*this, MenuPartSamples, PartSamples != 0);
}

void TarnWin::CheckLedMenus() {
  Tick(*this, MenuLampsRed, DriveLampColour == 0);
  Tick(*this, MenuLampsGreen, DriveLampColour == 1);
  Tick(*this, MenuKeyboardLamps, IndicatorLamps.showKeyboardLamps != 0);
  Tick(*this, MenuDriveLamps, IndicatorLamps.showDriveLamps != 0);
}

void TarnWin::CheckTapeSpeedMenus() {
  // No entry is ticked if TapeClockSpeed matches none of the four speeds.
  for (int i = 0; i < 4; ++i) Tick(*this, MenuTapeSpeed750 + i, TapeClockSpeed == TapeSpeeds[i]);
}

void TarnWin::CheckRelaySoundMenu() { Tick(*this, MenuRelaySound, RelaySoundEnabled != 0); }

void TarnWin::CheckModelMenus() {
  // The loop index is the model number, so only ModelMenuIds[MachineType] is ticked.
  for (int m = 0; m < 4; ++m) Tick(*this, ModelMenuIds[m], MachineType == m);
}

void TarnWin::CheckMonitorMenus() {
  // This assumes the four monitor entries are consecutive from MenuMonitorColour, with monitorType
  // 0-3 as their offset.
  for (int m = 0; m < 4; ++m) Tick(*this, MenuMonitorColour + m, monitorType == m);
}

void TarnWin::CheckSerialMenus() {
  Tick(*this, MenuSerialPort, SerialPortEnabled != 0);
  // Ports 1-4 tick 40124-40127, so only the entry equal to SerialPort is ticked.
  for (int port = 1; port <= 4; ++port) Tick(*this, MenuSerialPort1 + port - 1, SerialPort == port);
}

void TarnWin::CheckSoundMenus() {
  Tick(*this, MenuSound, SoundRunning != 0);
  Tick(*this, MenuPrimaryBuffer, UsePrimaryBuffer != 0);
}

void TarnWin::CheckPrimaryBufferMenu() { Tick(*this, MenuPrimaryBuffer, UsePrimaryBuffer != 0); }

void TarnWin::CheckAllMenus() {
  // The chosen entry of each set of choices.
  Tick(*this, captureResolution, true);
  // These fields hold menu identifiers, so each Tick marks the chosen entry of its set. None of
  // these calls removes an old tick.
  Tick(*this, frameSkipSetting, true);
  Tick(*this, winSizeMenuId, true);
  Tick(*this, sampleRateMenuId, true);
  Tick(*this, volumeMenuId, true);
  Tick(*this, timingMenuId, true);
  // Both of these fields use 0 to mean nothing is chosen, so they are ticked only when nonzero.
  if (sticksMenuId) Tick(*this, sticksMenuId, true);
  Tick(*this, keyMappingMenuId, true);
  Tick(*this, mouseSizeMenuId, true);
  if (mouseAdjustMenuId) Tick(*this, mouseAdjustMenuId, true);
  Tick(*this, printerPortMenuId, true);
  Tick(*this, fullScreenModeMenuId, true);
  Tick(*this, motionBlurMenuId, true);

  Tick(*this, MenuShowSpeed, showSpeed != 0);
  Tick(*this, MenuFullScreen, isFullScreen != 0);
  Tick(*this, MenuDd32, isDD32 != 0);
  Tick(*this, MenuSound, SoundRunning != 0);
  Tick(*this, MenuFreezeInactive, freezeWhenInactive != 0);
  Tick(*this, MenuHideCursor, hideCursor != 0);
  Tick(*this, MenuSkipUnsupported, SkipUnsupportedOpcodes != 0);
  Tick(*this, MenuKeyMapAS, keyMapAS != 0);
  Tick(*this, MenuKeyMapFunc, keyMapFunc != 0);
  Tick(*this, MenuWriteProtect0, writeProtect[0] != 0);
  Tick(*this, MenuWriteProtect1, writeProtect[1] != 0);
  Tick(*this, MenuAmxMouse, AMXMouseEnabled != 0);
  Tick(*this, MenuAmxLrForMiddle, AMXMouseLRForMiddle != 0);
  Tick(*this, MenuPrinter, PrinterEnabled != 0);
  Tick(*this, MenuDirectDraw, directDraw != 0);
  Tick(*this, MenuVideoMemoryBuffer, bufferInVideoRam != 0);
  CheckSerialMenus();
  Tick(*this, MenuHideMenu, HideMenuEnabled != 0);
  Tick(*this, MenuTapeSound, TapeSoundEnabled != 0);
  Tick(*this, MenuSoundChip, SoundChipEnabled != 0);
  Tick(*this, MenuPartSamples, PartSamples != 0);
  Tick(*this, MenuExponentialVolume, ExponentialVolume != 0);
  Tick(*this, MenuTube, TubeEnabled != 0);
  Tick(*this, MenuTube186, Tube186Enabled != 0);
  Tick(*this, MenuTorchTube, TorchTube != 0);
  Tick(*this, MenuAcornZ80, AcornZ80 != 0);
  Tick(*this, MenuUnlockTape, UnlockTape != 0);
  Tick(*this, MenuTeletextAdapter, TeleTextAdapterEnabled != 0);
  Tick(*this, MenuHardDrives, HardDriveEnabled != 0);
  Tick(*this, MenuSpeech, SpeechEnabled != 0);
  Tick(*this, MenuCrtGraphics, EmulateCrtGraphics != 0);
  Tick(*this, MenuCrtTeletext, EmulateCrtTeletext != 0);
  Tick(*this, MenuLowLatencySound, WantLowLatencySound != 0);
  // SleepType holds an identifier from 30005-30009, set by SetSleepType, so it is ticked like the
  // other choices.
  Tick(*this, SleepType, true);
  CheckMonitorMenus();

  const std::string printerEntry = "File: " + printerFileName;
  // The printer-file entry's text is rebuilt to show the current file name after "File: ".
  ModifyMenuStub(menuHandle, MenuPrinterFile, 0, MenuPrinterFile, printerEntry.c_str());
  BuildRomMenu();
  CheckSoundMenus();
}

void TarnWin::BuildRomMenu() {
  for (int bank = 0; bank < 16; ++bank) {
    // CopyRomTitle is given the buffer size, which leaves room for the terminator.
    char title[16];  // at most 15 characters of the ROM's title
    CopyRomTitle(bank, title, sizeof title);
    char text[24];
    // The bank number is one hexadecimal digit, followed by the title, or by "Empty" when the
    // title is empty. For example, bank 10 with no title reads "A Empty". At most 18 characters
    // fit in the 24-byte buffer.
    std::snprintf(text, sizeof text, "%1X %s", bank, title[0] ? title : "Empty");
    ModifyMenuStub(menuHandle, MenuRomBank0 + bank, 0, MenuRomBank0 + bank, text);
    // Each bank's tick is set from BankIsRam, so RAM banks appear ticked.
    Tick(*this, MenuRomBank0 + bank, BankIsRam[bank] != 0);
  }
}

void TarnWin::ReadRomRamMarks() {
  // The menu's own tick state: on this platform the query answers with the
  // menu handle, 0, so every bank reads as ROM.
  for (int bank = 0; bank < 16; ++bank) BankIsRam[bank] = GetMenuStateStub(menuHandle, MenuRomBank0 + bank, 0) & 1;
  // The memory map is rebuilt here, just as RomRamBank does after a flip.
  MemRebuildPages();
}

// ---------------------------------------------------------------------------
// The settings the choices stand for

void TarnWin::ApplySampleRateMenu() {
  // Any identifier that is neither 44k nor 11k, including MenuSampleRate22k, gives 22050.
  SampleRate = sampleRateMenuId == MenuSampleRate44k ? 44100 : sampleRateMenuId == MenuSampleRate11k ? 11025 : 22050;
}

void TarnWin::ApplyVolumeMenu() {
  switch (volumeMenuId) {
    case 40019: Volume = 4; break;
    case 40017: Volume = 2; break;
    case 40021: Volume = 1; break;
    // The default covers 40018, the remaining volume entry, which gives level 3.
    default: Volume = 3; break;
  }
}

void TarnWin::ApplyAmxMenus() {
  // The default 320 covers 40069. The vertical scale is always 256.
  mouseScaleX = mouseSizeMenuId == MenuMouseSize640 ? 640 : mouseSizeMenuId == MenuMouseSize160 ? 160 : 320;
  mouseScaleY = 256;
  switch (mouseAdjustMenuId) {
    case 0: mouseAdjust = 0; break;
    case MenuMouseAdjustPlus50: mouseAdjust = 50; break;
    case MenuMouseAdjustPlus10: mouseAdjust = 10; break;
    case MenuMouseAdjustMinus10: mouseAdjust = -10; break;
    case MenuMouseAdjustMinus30: mouseAdjust = -30; break;
    case MenuMouseAdjustMinus50: mouseAdjust = -50; break;
    // The default covers MenuMouseAdjustPlus30. An identifier of 0 means no adjustment.
    default: mouseAdjust = 30; break;
  }
}

void TarnWin::ApplyPrinterPortMenu() {
  switch (printerPortMenuId) {
    case MenuPrinterFile: printerDestination = printerFileName; break;
    case MenuPrinterLpt2: printerDestination = "LPT2"; break;
    case MenuPrinterLpt3: printerDestination = "LPT3"; break;
    case MenuPrinterLpt4: printerDestination = "LPT4"; break;
    // The default covers 40082, the remaining port entry.
    default: printerDestination = "LPT1"; break;
  }
}

// ---------------------------------------------------------------------------
// Pointer input

void TarnWin::SetStickFireButton(int value) {
  // The fire state is written only while the chosen joystick source is MenuStickFireMode.
  if (sticksMenuId == MenuStickFireMode) JoystickFireDown = value;
}

void TarnWin::PointerToJoystick(int x, int y) {
  // A window size of zero or less would divide by zero below, so no input is converted.
  if (winWidth <= 0 || winHeight <= 0) return;
  // A pointer outside the window counts as on its edge.
  x = std::clamp(x, 0, static_cast<int>(winWidth));
  y = std::clamp(y, 0, static_cast<int>(winHeight));
  if (sticksMenuId == MenuJoystickPointer) {
    // The mapping is reversed and scaled to 0-65535. At the left edge x is 0, giving 65535, and at
    // the right edge it gives 0. For example, with a width of 640 and x of 160, the result is
    // 480*65535/640 = 49151.
    JoystickChannel0 = static_cast<int>(static_cast<uint64_t>(winWidth - x) * 65535u / static_cast<uint64_t>(winWidth));
    JoystickChannel1 =
        static_cast<int>(static_cast<uint64_t>(winHeight - y) * 65535u / static_cast<uint64_t>(winHeight));
  } else if (sticksMenuId == MenuJoystickRelative) {
    // Moves of more than 4 pixels since the last call push the channel to one extreme, and smaller
    // moves leave it unchanged. The last position is recorded only in this mode.
    const int dx = x - lastPointerX, dy = y - lastPointerY;
    if (dx > 4) JoystickChannel0 = 0;
    if (dx < -4) JoystickChannel0 = 65535;
    if (dy > 4) JoystickChannel1 = 0;
    if (dy < -4) JoystickChannel1 = 65535;
    lastPointerX = x;
    lastPointerY = y;
  }
}

void TarnWin::PointerToAmxMouse(int x, int y) {
  if (!AMXMouseEnabled || winWidth <= 0 || winHeight <= 0) return;
  x = std::clamp(x, 0, static_cast<int>(winWidth));
  y = std::clamp(y, 0, static_cast<int>(winHeight));
  // The adjustment is a percentage added to 100. For example, -50 gives 50%, and anything below
  // -100 is held at 0.
  const uint64_t percent = static_cast<uint64_t>(std::max(mouseAdjust + 100, 0));
  const uint64_t scaleX = static_cast<uint64_t>(std::max(mouseScaleX, 0));
  const uint64_t scaleY = static_cast<uint64_t>(std::max(mouseScaleY, 0));
  // The scaled position is x * scale * percent / 100 / width. For example, with x 320 of 640,
  // scale 320 and adjustment +50, the goal is 320*320*150/100/640 = 240.
  MouseGoalX = static_cast<int>(static_cast<uint64_t>(x) * scaleX * percent / 100 / static_cast<uint64_t>(winWidth));
  MouseGoalY = static_cast<int>(static_cast<uint64_t>(y) * percent * scaleY / 100 / static_cast<uint64_t>(winHeight));
  // The goal positions are set before MouseStep is called, so the mouse moves toward the new goal.
  MouseStep();
}
