// The desktop command set on a started machine (the idle ROM set): what
// each command changes, the machine resets it makes and the ticks it sets;
// the pointer conversions; the ROM bank entries.
#include <gtest/gtest.h>

#include <SDL/SDL.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/6502core.h"
#include "core/atodconv.h"
#include "core/clock.h"
#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/settingsfile.h"
#include "core/sysvia.h"
#include "core/tarnmem.h"
#include "core/uservia.h"
#include "frontend/deskmenu.h"
#include "frontend/headless.h"
#include "frontend/menu.h"
#include "frontend/programfiles.h"
#include "frontend/sdlaudio.h"
#include "frontend/sdlscreen.h"
#include "frontend/settings.h"
#include "frontend/tarnwin.h"
#include "peripherals/scsi.h"
#include "peripherals/serial.h"
#include "peripherals/teletextadapter.h"
#include "tests/machine_test_support.h"
#include "video_sound/sound.h"
#include "video_sound/sound_state.h"
#include "video_sound/speech.h"
#include "video_sound/teletext.h"

namespace {

// What a run of commands did.
struct Observed {
  // Counted by WatchStep, one for each "InitMemory" step, so a reset sequence that skips that step
  // is not counted.
  int resets = 0;      // machine resets
  // Set by Run after all commands, from the number of "Loading ROM images" lines in the captured
  // log.
  int romReloads = 0;  // of them, with the ROM set read again
  // Every reset step name reported through ResetStepObserver, in the order it ran.
  std::vector<std::string> steps;
  // Every (menu id, checked) pair from MenuTickObserver, in call order; one id can appear several
  // times.
  std::vector<std::pair<int, bool>> ticks;
  // Scans from the end so the latest tick wins: for ticks {(40013,true),(40013,false)} it gives
  // false. It also gives false for an id that was never ticked, so pair it with Touched to tell a
  // cleared entry from an untouched one.
  bool Ticked(int id) const {  // the last tick given to id set it
    for (auto it = ticks.rbegin(); it != ticks.rend(); ++it)
      if (it->first == id) return it->second;
    return false;
  }
  // True if id got any tick at all, whether set or cleared.
  bool Touched(int id) const {
    for (const auto& t : ticks)
      if (t.first == id) return true;
    return false;
  }
  // True if a reset step with exactly this name ran.
  bool Stepped(const std::string& name) const {
    for (const std::string& s : steps)
      if (s == name) return true;
    return false;
  }
};
// The record that the observer callbacks write to. The callbacks dereference it without a check,
// so the observers must be unhooked before this is set back to null.
Observed* Watching = nullptr;

// Keeps every step name and counts a reset on each "InitMemory" step.
void WatchStep(const char* step) {
  Watching->steps.push_back(step);
  if (std::strcmp(step, "InitMemory") == 0) ++Watching->resets;
}
// Turns any nonzero check into true.
void WatchTick(int id, int check) { Watching->ticks.push_back({id, check != 0}); }

// The globals the commands change, put back after each test so tests run in
// one process do not see each other's settings.
struct Globals {
  // Each member takes its global's value when the fixture is constructed, which is before SetUp
  // starts the machine, so Restore puts back the values from before start-up.
  unsigned char machineType = MachineType, tubeEnabled = TubeEnabled, tube186 = Tube186Enabled;
  int tube65 = Tube65C02Active, torch = TorchTube, z80 = AcornZ80, opCodes = OpCodes, basic = BasicHardwareOnly;
  int halfMode = TeletextHalfMode, partSamples = PartSamples, skip = SkipUnsupportedOpcodes;
  unsigned char blockSize = SoundBlockSize, primary = UsePrimaryBuffer, tapeSound = TapeSoundEnabled;
  int crtGraphics = EmulateCrtGraphics, crtTeletext = EmulateCrtTeletext, lowLatency = WantLowLatencySound;
  int sleepType = SleepType, sampleRate = SampleRate, volume = Volume, relay = RelaySoundEnabled;
  unsigned char exponential = ExponentialVolume, hideMenu = HideMenuEnabled, serial = SerialPortEnabled;
  int amx = AMXMouseEnabled, lrMiddle = AMXMouseLRForMiddle, unlock = UnlockTape;
  unsigned char lampColour = DriveLampColour, teletextAdapter = TeleTextAdapterEnabled, hardDrives = HardDriveEnabled;
  IndicatorLampRecord lamps = IndicatorLamps;
  int has8271 = Has8271Controller, speech = SpeechEnabled, soundMode = FrontEndSoundMode, sound = SoundEnabled;
  int bankIsRam[16];
  // The array is copied in the constructor body because an array member cannot be initialised from
  // another array in its declaration.
  Globals() { std::memcpy(bankIsRam, BankIsRam, sizeof bankIsRam); }
  // Writes every saved value back. The state file names are not saved but cleared, so a case that
  // set one cannot leak it to the next. CpuSelectModel is called last, after every value is in
  // place.
  void Restore() const {
    MachineType = machineType;
    TubeEnabled = tubeEnabled;
    Tube186Enabled = tube186;
    Tube65C02Active = tube65;
    TorchTube = torch;
    AcornZ80 = z80;
    OpCodes = opCodes;
    BasicHardwareOnly = basic;
    TeletextHalfMode = halfMode;
    PartSamples = partSamples;
    SkipUnsupportedOpcodes = skip;
    SoundBlockSize = blockSize;
    UsePrimaryBuffer = primary;
    TapeSoundEnabled = tapeSound;
    EmulateCrtGraphics = crtGraphics;
    EmulateCrtTeletext = crtTeletext;
    WantLowLatencySound = lowLatency;
    SleepType = sleepType;
    SampleRate = sampleRate;
    Volume = volume;
    RelaySoundEnabled = relay;
    ExponentialVolume = exponential;
    HideMenuEnabled = hideMenu;
    SerialPortEnabled = serial;
    AMXMouseEnabled = amx;
    AMXMouseLRForMiddle = lrMiddle;
    UnlockTape = unlock;
    DriveLampColour = lampColour;
    TeleTextAdapterEnabled = teletextAdapter;
    HardDriveEnabled = hardDrives;
    IndicatorLamps = lamps;
    Has8271Controller = has8271;
    SpeechEnabled = speech;
    FrontEndSoundMode = soundMode;
    SoundEnabled = sound;
    std::memcpy(BankIsRam, bankIsRam, sizeof bankIsRam);
    StateSaveName.clear();
    StateLoadName.clear();
    CpuSelectModel();
  }
};

// Each test gets its own temporary working directory and an idle machine started in it.
class DesktopCommands : public ::testing::Test {
 protected:
  // ASSERT only returns from SetUp. started_ is set only after a successful start, so TearDown
  // stops only a machine that really started.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::string error;
    // Swallows the start-up log output.
    LogCapture quiet;
    ASSERT_TRUE(StartIdleMachine(dir_, error)) << error;
    started_ = true;
  }
  // Unhooks the observers before stopping, so shutdown steps are not written into a record that is
  // gone. Then it restores the globals once the machine is stopped.
  void TearDown() override {
    ResetStepObserver = nullptr;
    MenuTickObserver = nullptr;
    Watching = nullptr;
    if (started_) HeadlessStop();
    started_ = false;
    saved_.Restore();
  }

  // Runs the commands with every reset, ROM-set read and tick watched.
  Observed Run(const std::vector<int>& ids) {
    // Observers point at this local record only while the commands run. Stdout is captured and
    // thrown away, and the log is captured to count ROM-set reads.
    Observed seen;
    Watching = &seen;
    ResetStepObserver = WatchStep;
    MenuTickObserver = WatchTick;
    {
      LogCapture log;
      testing::internal::CaptureStdout();
      // Ids are sent in order, so a case like {40118, 40118} sees the second command act on the
      // state the first one left.
      for (int id : ids) AppObject->OnMenuCommand(id);
      testing::internal::GetCapturedStdout();
      seen.romReloads = static_cast<int>(CountOccurrences(log.Text(), "Loading ROM images"));
    }
    // Cleared before returning because seen is a local, and Watching would otherwise point at a
    // dead object.
    ResetStepObserver = nullptr;
    MenuTickObserver = nullptr;
    Watching = nullptr;
    return seen;
  }

  // Declared before dir_, so it is constructed first and reads the globals before anything else in
  // the fixture is built.
  Globals saved_;
  TempWorkingDir dir_;
  bool started_ = false;
};

// One table row: a trace label, the command ids run in order, an optional setup run after the
// fresh start, and the checks on what was observed.
struct CommandCase {
  const char* what;
  std::vector<int> ids;
  void (*prepare)();  // null: the state after start-up
  void (*check)(const Observed& seen);
};

// Dereferences AppObject, so it is valid only while a machine is started.
TarnWin& App() { return *AppObject; }

// Every command family once, and the edge cases of the command table.
TEST_F(DesktopCommands, EachFamilyChangesItsSettingsAndResetsAsItMust) {
  const CommandCase cases[] = {
      // Models: a change resets with the ROM set read; the same model does nothing.
      {"40105 on Model B does nothing", {40105}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(s.resets, 0);
         // MachineType 0 is the state after the idle start, which the case label calls Model B.
         EXPECT_EQ(MachineType, 0);
         EXPECT_TRUE(s.ticks.empty());
       }},
      {"40106 makes a Master", {40106}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(MachineType, Master128);
         EXPECT_EQ(s.resets, 1);
         EXPECT_EQ(s.romReloads, 1);
         EXPECT_TRUE(s.Ticked(40106));
         EXPECT_FALSE(s.Ticked(40105));
         // A model change also touches the ticks of 40170 and 40171.
         EXPECT_TRUE(s.Touched(40170) && s.Touched(40171));
       }},
      {"40171 keeps the 65C02 Tube in force", {40171}, [] { Tube65C02Active = 1; },
       [](const Observed& s) {
         // From the start-up model, 40171 gives ModelBPlus, and a Tube that was active stays
         // active through the reset.
         EXPECT_EQ(MachineType, ModelBPlus);
         EXPECT_EQ(Tube65C02Active, 1);
         EXPECT_TRUE(s.Stepped("TubeFullReset"));
       }},
      {"40103 resets without reading the ROMs", {40103}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(s.resets, 1);
         EXPECT_EQ(s.romReloads, 0);
       }},
      // Second processors: one at a time, each change resets.
      {"40118 turns the 65C02 Tube on and the others off", {40118},
       [] {
         AcornZ80 = 1;
         Tube186Enabled = 1;
         TorchTube = 1;
       },
       [](const Observed& s) {
         EXPECT_EQ(TubeEnabled, 1);
         EXPECT_EQ(Tube65C02Active, 1);
         EXPECT_EQ(AcornZ80, 0);
         EXPECT_EQ(Tube186Enabled, 0);
         EXPECT_EQ(TorchTube, 0);
         EXPECT_EQ(s.resets, 1);
         EXPECT_EQ(s.romReloads, 0);
         EXPECT_TRUE(s.Stepped("TubeFullReset"));
         EXPECT_FALSE(s.Stepped("Z80Restart"));
         EXPECT_TRUE(s.Ticked(40118));
         // Touched && !Ticked: the other processors' entries are actively cleared, not just left
         // alone.
         EXPECT_TRUE(s.Touched(40181) && !s.Ticked(40181));
         EXPECT_TRUE(s.Touched(40197) && !s.Ticked(40197));
         EXPECT_TRUE(s.Touched(40198) && !s.Ticked(40198));
       }},
      {"40118 twice turns it off again", {40118, 40118}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(TubeEnabled, 0);
         EXPECT_EQ(Tube65C02Active, 0);
         // Each toggle is its own reset, so two commands give two resets.
         EXPECT_EQ(s.resets, 2);
         EXPECT_FALSE(s.Ticked(40118));
       }},
      {"40198 the Acorn Z80", {40198}, [] { TubeEnabled = 1; },
       [](const Observed& s) {
         EXPECT_EQ(AcornZ80, 1);
         EXPECT_EQ(TubeEnabled, 0);
         EXPECT_TRUE(s.Stepped("Z80Restart"));
         EXPECT_FALSE(s.Stepped("TubeFullReset"));
       }},
      {"40181 the Torch Z80", {40181}, nullptr, [](const Observed& s) {
         EXPECT_EQ(TorchTube, 1);
         EXPECT_TRUE(s.Stepped("Z80Restart"));
       }},
      {"40197 the 80186", {40197}, nullptr, [](const Observed& s) {
         EXPECT_EQ(Tube186Enabled, 1);
         EXPECT_TRUE(s.Stepped("I86InitCoprocessor"));
       }},
      // Choices: the old entry loses its tick, the new one gets it.
      {"40014 selects 44100 Hz", {40014}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(SampleRate, 44100);
         EXPECT_EQ(App().sampleRateMenuId, 40014);
         // Exactly two ticks: the first clears the entry held before (id 0 after start-up), and
         // the second sets 40014.
         ASSERT_EQ(s.ticks.size(), 2u);
         EXPECT_EQ(s.ticks[0], std::make_pair(0, false));
         EXPECT_EQ(s.ticks[1], std::make_pair(40014, true));
       }},
      {"40016 then 40015", {40016, 40015}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(SampleRate, 22050);
         // The second choice cleared the first one's tick; the final rate is 22050.
         EXPECT_TRUE(s.Touched(40016) && !s.Ticked(40016));
         EXPECT_TRUE(s.Ticked(40015));
       }},
      {"40017 and 40021 choose the volume", {40017}, nullptr, [](const Observed&) { EXPECT_EQ(Volume, 2); }},
      {"40021 the quietest", {40021}, nullptr, [](const Observed&) { EXPECT_EQ(Volume, 1); }},
      {"40024 real time", {40024}, nullptr,
       [](const Observed&) {
         EXPECT_EQ(App().timingMenuId, 40024);
         // Real time is factor 1.0 with no target frame rate. 40029 instead gives factor 0 with
         // targetFps 1.
         EXPECT_DOUBLE_EQ(App().speedFactor, 1.0);
         EXPECT_EQ(App().targetFps, 0);
       }},
      {"40029 one frame a second", {40029}, nullptr,
       [](const Observed&) {
         EXPECT_DOUBLE_EQ(App().speedFactor, 0.0);
         EXPECT_EQ(App().targetFps, 1);
       }},
      {"40162 a quarter speed", {40162}, nullptr,
       [](const Observed&) { EXPECT_DOUBLE_EQ(App().speedFactor, 0.25); }},
      {"40035 key mapping", {40035}, nullptr, [](const Observed&) { EXPECT_EQ(App().keyMappingMenuId, 40035); }},
      {"40179 motion blur", {40179}, nullptr, [](const Observed&) { EXPECT_EQ(App().motionBlurMenuId, 40179); }},
      {"40186 capture resolution", {40186}, nullptr,
       [](const Observed&) { EXPECT_EQ(App().captureResolution, 40186); }},
      {"40191 frame skip setting", {40191}, nullptr,
       [](const Observed&) { EXPECT_EQ(App().frameSkipSetting, 40191); }},
      {"40084 printer port", {40084}, nullptr,
       [](const Observed&) {
         EXPECT_EQ(App().printerPortMenuId, 40084);
         EXPECT_EQ(App().printerDestination, "LPT3");
       }},
      {"40082 the first printer port", {40082}, nullptr,
       [](const Observed&) { EXPECT_EQ(App().printerDestination, "LPT1"); }},
      // The mouse.
      {"40074 adjusts by +10", {40074}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(App().mouseAdjustMenuId, 40074);
         // The adjust entry is a toggle: picking the same id again resets both the id and the
         // adjust to 0.
         EXPECT_EQ(App().mouseAdjust, 10);
         EXPECT_TRUE(s.Ticked(40074));
       }},
      {"40074 twice clears the adjust", {40074, 40074}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(App().mouseAdjustMenuId, 0);
         EXPECT_EQ(App().mouseAdjust, 0);
         EXPECT_FALSE(s.Ticked(40074));
       }},
      {"40077 then 40073", {40077, 40073}, nullptr, [](const Observed&) { EXPECT_EQ(App().mouseAdjust, 30); }},
      {"40071 the small mouse area", {40071}, nullptr,
       [](const Observed&) {
         // The small mouse area is 160 x 256.
         EXPECT_EQ(App().mouseScaleX, 160);
         EXPECT_EQ(App().mouseScaleY, 256);
       }},
      {"40068 connects the mouse", {40068}, nullptr, [](const Observed& s) {
         EXPECT_EQ(AMXMouseEnabled, 1);
         EXPECT_TRUE(s.Ticked(40068));
       }},
      {"40078 left and right for middle", {40078}, nullptr,
       [](const Observed&) { EXPECT_EQ(AMXMouseLRForMiddle, 1); }},
      // The joystick source.
      {"40205 the pointer as joystick", {40205}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(App().sticksMenuId, 40205);
         EXPECT_EQ(AdcJoystickEnabled, 1);
         EXPECT_TRUE(s.Ticked(40205));
       }},
      {"40205 twice turns it off", {40205, 40205}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(App().sticksMenuId, 0);
         EXPECT_EQ(AdcJoystickEnabled, 0);
         // Turning the pointer joystick off resets the converter, leaving channel 0 at 0x7FFF.
         EXPECT_EQ(JoystickChannel0, 0x7FFF);  // the converter was reset
         EXPECT_FALSE(s.Ticked(40205));
       }},
      {"40205 then 40206", {40205, 40206}, nullptr,
       [](const Observed&) {
         EXPECT_EQ(App().sticksMenuId, 40206);
         EXPECT_EQ(AdcJoystickEnabled, 1);
       }},
      {"40030 does not stay without a converter joystick", {40030}, nullptr,
       [](const Observed&) { EXPECT_EQ(App().sticksMenuId, 0); }},
      // Flags and their ticks.
      {"40010 turns the speed caption off", {40010}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(App().showSpeed, 0);
         EXPECT_FALSE(s.Ticked(40010));
         char* title = nullptr;
         // With the speed caption off, the window title is just the program name.
         SDL_WM_GetCaption(&title, nullptr);
         EXPECT_STREQ(title, "Vantry");
       }},
      {"40010 twice turns it on", {40010, 40010}, nullptr, [](const Observed& s) {
         EXPECT_EQ(App().showSpeed, 1);
         EXPECT_TRUE(s.Ticked(40010));
       }},
      {"40032 hides the cursor", {40032}, nullptr, [](const Observed&) { EXPECT_EQ(App().hideCursor, 1); }},
      {"40033 asks about unsupported opcodes", {40033}, nullptr,
       [](const Observed&) { EXPECT_EQ(SkipUnsupportedOpcodes, 0); }},
      {"40067 full screen and the window size", {40067},
       [] {
         // Set to a non-default size so the check shows 40067 put back 640 x 512.
         App().winWidth = 800;
         App().winHeight = 600;
       },
       [](const Observed&) {
         EXPECT_EQ(App().isFullScreen, 0);
         EXPECT_EQ(App().winWidth, 640);
         EXPECT_EQ(App().winHeight, 512);
       }},
      {"40093 freeze when inactive", {40093}, nullptr,
       [](const Observed&) { EXPECT_EQ(App().freezeWhenInactive, 1); }},
      {"40117 relay clicks", {40117}, nullptr, [](const Observed& s) {
         EXPECT_EQ(RelaySoundEnabled, 1);
         EXPECT_TRUE(s.Ticked(40117));
       }},
      {"40121 and 40122", {40121, 40122}, nullptr,
       [](const Observed&) {
         EXPECT_EQ(HideMenuEnabled, 1);
         EXPECT_EQ(TapeSoundEnabled, 1);
       }},
      {"40123 the serial port", {40123}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(SerialPortEnabled, 1);
         EXPECT_TRUE(s.Ticked(40123));
         // Switching the serial port touches each of 40124 to 40127, whether it sets or clears
         // them.
         for (int id = 40124; id <= 40127; ++id) EXPECT_TRUE(s.Touched(id)) << id;
       }},
      {"40167 and 40168 key options", {40167, 40168}, nullptr,
       [](const Observed&) {
         EXPECT_EQ(App().keyMapAS, 1);
         EXPECT_EQ(App().keyMapFunc, 1);
       }},
      {"40176 locks the tape", {40176}, nullptr, [](const Observed&) { EXPECT_EQ(UnlockTape, 0); }},
      {"40203 linear volume", {40203}, nullptr, [](const Observed&) { EXPECT_EQ(ExponentialVolume, 0); }},
      {"30001-30003 screen and sound options", {30001, 30002, 30003}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(EmulateCrtGraphics, 0);
         EXPECT_EQ(EmulateCrtTeletext, 1);
         EXPECT_EQ(WantLowLatencySound, 1);
         // These three options change their settings without ticking any entry.
         EXPECT_TRUE(s.ticks.empty());
       }},
      {"30008 sleep type", {30008}, nullptr, [](const Observed&) { EXPECT_EQ(SleepType, 30008); }},
      // Lamps.
      {"40130 green drive lamps", {40130}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(DriveLampColour, 1);
         EXPECT_TRUE(s.Ticked(40130));
         // Choosing a lamp colour sets its own tick and clears the other colour's tick.
         EXPECT_FALSE(s.Ticked(40129));
       }},
      {"40131 and 40132 show the lamps", {40131, 40132}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(IndicatorLamps.showKeyboardLamps, 1);
         EXPECT_EQ(IndicatorLamps.showDriveLamps, 1);
         EXPECT_TRUE(s.Ticked(40131) && s.Ticked(40132));
       }},
      // Processor and sound options, ticked by the option routine.
      {"40145 every undocumented opcode", {40145}, nullptr,
       [](const Observed& s) {
         // Picking an opcode level sets OpCodes and moves the tick from the old entry to the new
         // one.
         EXPECT_EQ(OpCodes, 3);
         EXPECT_TRUE(s.Ticked(40145));
         EXPECT_FALSE(s.Ticked(40144));
       }},
      {"40143 documented opcodes only", {40143}, nullptr, [](const Observed&) { EXPECT_EQ(OpCodes, 1); }},
      {"40141 teletext half mode", {40141}, nullptr, [](const Observed& s) {
         EXPECT_EQ(TeletextHalfMode, 1);
         EXPECT_TRUE(s.Ticked(40141));
       }},
      {"40142 basic hardware", {40142}, nullptr, [](const Observed&) { EXPECT_EQ(BasicHardwareOnly, 1); }},
      {"40147 part samples", {40147}, nullptr, [](const Observed&) { EXPECT_EQ(PartSamples, 0); }},
      {"40150 sound block size 0", {40150}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(SoundBlockSize, 0);
         EXPECT_TRUE(s.Ticked(40150));
         EXPECT_FALSE(s.Ticked(40149));
       }},
      {"40140 primary buffer", {40140}, nullptr, [](const Observed&) { EXPECT_EQ(UsePrimaryBuffer, 1); }},
      // Sound output.
      {"40013 turns sound on", {40013}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(SoundEnabled, 1);
         // Sound is really started, not just flagged as enabled.
         EXPECT_NE(SoundRunning, 0);
         EXPECT_TRUE(s.Ticked(40013));
       }},
      {"40013 twice turns it off", {40013, 40013}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(SoundEnabled, 0);
         EXPECT_EQ(SoundRunning, 0);
         EXPECT_FALSE(s.Ticked(40013));
       }},
      {"40016 while sound runs restarts it at 11025 Hz", {40013, 40016}, nullptr,
       [](const Observed&) {
         // Changing the rate while sound runs restarts the output, so the rate in use matches the
         // new setting.
         EXPECT_EQ(SampleRate, 11025);
         EXPECT_NE(SoundRunning, 0);
         EXPECT_EQ(SampleRateInUse, 11025);
       }},
      // The tape speeds: the hook leaves the speed in force, and the ticks show it.
      {"40135 tape speed", {40135}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(TapeClockSpeed, 5600);
         EXPECT_TRUE(s.Ticked(40138));
         EXPECT_FALSE(s.Ticked(40135));
       }},
      // Optional devices switched on.
      {"40199 the teletext adapter", {40199}, nullptr,
       [](const Observed&) { EXPECT_EQ(TeleTextAdapterEnabled, 1); }},
      {"40200 the hard discs", {40200}, nullptr, [](const Observed&) { EXPECT_EQ(HardDriveEnabled, 1); }},
      {"40196 speech only when the processor answers", {40196}, nullptr,
       [](const Observed&) { EXPECT_EQ(SpeechEnabled, SpeechActive); }},
      // The monitor: the palette is set again and the four ticks follow.
      {"40097 an amber monitor", {40097}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(App().monitorType, 2);
         EXPECT_TRUE(s.Ticked(40097));
         EXPECT_FALSE(s.Ticked(40095));
         // Palette entry 7 is checked after the palette is set again: amber gives more red than
         // blue.
         SDL_Color amber = BitmapBuffer->format->palette->colors[7];
         EXPECT_GT(amber.r, amber.b);
       }},
      // Discs and the native controller.
      {"40201 ejects drive 0", {40201},
       [] {
         // Marks drive 0 as loaded first, so the eject has something to clear.
         DriveImageLoaded[0] = 1;
         DriveImageName[0] = "gone.ssd";
       },
       [](const Observed& s) {
         EXPECT_EQ(DriveImageLoaded[0], 0);
         EXPECT_EQ(DriveImageName[0], "");
         EXPECT_TRUE(s.Ticked(40064));
       }},
      {"40202 ejects drive 1 and leaves drive 0", {40202},
       [] {
         DriveImageLoaded[0] = DriveImageLoaded[1] = 1;
         DriveImageName[0] = "kept.ssd";
         DriveImageName[1] = "gone.ssd";
       },
       [](const Observed& s) {
         EXPECT_EQ(DriveImageLoaded[1], 0);
         EXPECT_EQ(DriveImageName[1], "");
         EXPECT_EQ(DriveImageLoaded[0], 1);
         EXPECT_EQ(DriveImageName[0], "kept.ssd");
         EXPECT_TRUE(s.Ticked(40065));
         // Ejecting drive 1 does not tick drive 0's entry.
         EXPECT_FALSE(s.Touched(40064));
       }},
      {"40133 on the B+ stores the native 8271", {40133}, [] { App().ResetMachine(ModelBPlus, 0, 1); },
       [](const Observed& s) {
         EXPECT_EQ(Has8271Controller, 1);
         EXPECT_TRUE(s.Ticked(40133));
         EXPECT_FALSE(s.Ticked(40134));
         std::string board;
         EXPECT_TRUE(SettingsFileGet(SettingsFileLocation(), "FDCDLL2", board));
         EXPECT_EQ(board, "None");
       }},
      {"40133 on the Master stores nothing", {40133}, [] { App().ResetMachine(Master128, 0, 1); },
       [](const Observed&) {
         std::string board;
         // On the Master no "FDCDLL3" key is written.
         EXPECT_FALSE(SettingsFileGet(SettingsFileLocation(), "FDCDLL3", board));
       }},
      {"40066 stores every preference", {40066}, nullptr,
       [](const Observed&) {
         std::string timing;
         EXPECT_TRUE(SettingsFileGet(SettingsFileLocation(), "Timing", timing));
         // Storing preferences writes the timing entry in use, here the start-up value 40026.
         EXPECT_EQ(timing, "40026");
       }},
      {"40002 reads the discs path", {40002},
       [] { ASSERT_EQ(RegStubSetString("DiscsPath", "/home/discs"), 1); },
       [](const Observed&) { EXPECT_EQ(DiscsPathSetting, "/home/discs"); }},
      {"40169 boots nothing: the path read gives no boot", {40169}, nullptr,
       [](const Observed& s) {
         // An empty discs path boots nothing: no reset and no shift autoboot.
         EXPECT_EQ(s.resets, 0);
         EXPECT_EQ(App().autobootShift, 0);
       }},
      // State files.
      {"40039 without a name saves nothing", {40039}, nullptr,
       [](const Observed&) { EXPECT_FALSE(std::filesystem::exists(".uef")); }},
      {"40039 saves the named file", {40039}, [] { StateSaveName = "named"; },
       [](const Observed&) { EXPECT_TRUE(std::filesystem::exists("named.uef")); }},
      {"40040 quick save", {40040}, nullptr,
       [](const Observed&) { EXPECT_TRUE(std::filesystem::exists("tarnstate/quicksave.uef")); }},
      {"40042 loads the named file: the configuration resets the machine", {40040, 40042},
       [] { StateLoadName = "tarnstate/quicksave.uef"; },
       [](const Observed& s) {
         EXPECT_EQ(s.resets, 1);
         EXPECT_EQ(s.romReloads, 1);
       }},
      // No effect.
      {"40062, 40081, 40108, 40134 and 12345 do nothing", {40062, 40063, 40081, 40108, 40134, 12345}, nullptr,
       [](const Observed& s) {
         EXPECT_EQ(s.resets, 0);
         EXPECT_TRUE(s.ticks.empty());
       }},
  };
  // Before each case the whole fixture is torn down and started again, which restores the globals
  // and gives a fresh machine, so the cases do not depend on their order. gtest still runs
  // TearDown once after the loop.
  for (const CommandCase& c : cases) {
    // Adds the case label to any failure inside this iteration.
    SCOPED_TRACE(c.what);
    // Each case starts from a machine just started.
    TearDown();
    SetUp();
    // A failed start only returns from SetUp, so this ASSERT ends the test body instead of running
    // a case on a machine that is not there.
    ASSERT_TRUE(started_);
    if (c.prepare) c.prepare();
    const Observed seen = Run(c.ids);
    c.check(seen);
  }
}

// Mend: a bank's entry turns that one bank into RAM or ROM; the others keep
// what they are, and the memory map follows at once.
TEST_F(DesktopCommands, ABankEntryTogglesThatBankOnly) {
  // Only bank 5 starts as RAM, so the checks can show that toggling bank 6 leaves bank 5 as it
  // was.
  for (int bank = 0; bank < 16; ++bank) BankIsRam[bank] = bank == 5 ? 1 : 0;
  WriteMemory(0xFE30, 6);  // bank 6 paged in at &8000
  WriteMemory(0x8000, 0x5A);
  EXPECT_NE(ReadMemory(0x8000), 0x5A);  // ROM: the write is lost

  // A bank's entry id is 40043 plus the bank number, so bank 6 is 40049.
  const Observed seen = Run({40043 + 6});
  EXPECT_EQ(BankIsRam[6], 1);
  EXPECT_EQ(BankIsRam[5], 1);
  for (int bank = 0; bank < 16; ++bank) {
    if (bank != 5 && bank != 6) {
      EXPECT_EQ(BankIsRam[bank], 0) << bank;
    }
  }
  EXPECT_TRUE(seen.Ticked(40049));
  // Only the toggled bank's entry is ticked, no other.
  EXPECT_EQ(seen.ticks.size(), 1u);
  WriteMemory(0x8000, 0x5A);
  // The write now sticks at once, without any reset.
  EXPECT_EQ(ReadMemory(0x8000), 0x5A);

  Run({40043 + 6});
  EXPECT_EQ(BankIsRam[6], 0);
  EXPECT_EQ(BankIsRam[5], 1);
  WriteMemory(0x8000, 0xA5);
  // Back as ROM, the new write is lost, but the byte written while it was RAM is still there.
  EXPECT_EQ(ReadMemory(0x8000), 0x5A);
}

// Every (id, text) pair given through MenuTextObserver, in order. It is global, so each test
// clears it before use.
std::vector<std::pair<int, std::string>> MenuTexts;
void WatchText(int id, const char* text) { MenuTexts.push_back({id, text}); }

TEST_F(DesktopCommands, RomBankEntriesNameTheirRoms) {
  // A title in bank 3 (from offset 9, ended by a byte of 30 or below) and a
  // title longer than the entry takes in bank 0xA.
  std::memcpy(PagedRomBanks[3] + 9, "MY ROM\0", 7);
  // The entry text keeps only part of this title; see the expected text below.
  std::memcpy(PagedRomBanks[10] + 9, "A VERY LONG ROM TITLE\0", 22);
  BankIsRam[3] = 0;
  BankIsRam[7] = 1;
  MenuTexts.clear();
  MenuTextObserver = WatchText;
  Observed seen;
  Watching = &seen;
  MenuTickObserver = WatchTick;
  App().BuildRomMenu();
  MenuTextObserver = nullptr;
  MenuTickObserver = nullptr;
  Watching = nullptr;
  // One text per bank, in bank order 0 to 15.
  ASSERT_EQ(MenuTexts.size(), 16u);
  EXPECT_EQ(MenuTexts[3], std::make_pair(40046, std::string("3 MY ROM")));
  // The text starts with the bank number as one hex digit. The title is cut to "A VERY LONG ROM",
  // 15 characters.
  EXPECT_EQ(MenuTexts[10], std::make_pair(40053, std::string("A A VERY LONG ROM")));
  // A bank with no title shows "Empty".
  EXPECT_EQ(MenuTexts[0], std::make_pair(40043, std::string("0 Empty")));
  EXPECT_TRUE(seen.Ticked(40050));   // bank 7 is RAM
  EXPECT_FALSE(seen.Ticked(40046));  // bank 3 is ROM
}

// The pointer conversions, in a 640 x 512 window.
TEST_F(DesktopCommands, PointerAsJoystickAndMouse) {
  // In absolute mode the channels fall as the pointer moves right or down: 0 gives 65535, the
  // centre gives 32767 and the far edge gives 0.
  App().sticksMenuId = MenuJoystickPointer;
  const struct {
    int x, y;
    int channel0, channel1;
  } absolute[] = {
      {0, 0, 65535, 65535}, {320, 256, 32767, 32767}, {640, 512, 0, 0},
      // Outside the window: taken as on its edge.
      {-50, 900, 65535, 0}, {100000, -7, 0, 65535},
  };
  for (const auto& c : absolute) {
    App().PointerToJoystick(c.x, c.y);
    EXPECT_EQ(JoystickChannel0, c.channel0) << c.x;
    EXPECT_EQ(JoystickChannel1, c.channel1) << c.y;
  }

  // The first relative call sets a starting point. The channels are then put back to the centre so
  // each check sees only the later moves.
  App().sticksMenuId = MenuJoystickRelative;
  App().PointerToJoystick(100, 100);
  JoystickChannel0 = JoystickChannel1 = 0x7FFF;
  App().PointerToJoystick(103, 97);  // 3 pixels: nothing
  // A 3-pixel move changes nothing, while moves of 5 or more pixels pin a channel at one end.
  // Right and down give 0, left and up give 65535.
  EXPECT_EQ(JoystickChannel0, 0x7FFF);
  EXPECT_EQ(JoystickChannel1, 0x7FFF);
  App().PointerToJoystick(108, 97);  // 5 right
  EXPECT_EQ(JoystickChannel0, 0);
  App().PointerToJoystick(100, 90);  // 8 left, 7 up
  EXPECT_EQ(JoystickChannel0, 65535);
  EXPECT_EQ(JoystickChannel1, 65535);
  App().PointerToJoystick(100, 96);  // 6 down
  EXPECT_EQ(JoystickChannel1, 0);

  // No joystick source: the pointer is not a joystick.
  App().sticksMenuId = 0;
  App().PointerToJoystick(0, 0);
  // Channel 1 keeps the 0 from the last relative move, so the call with no source changed nothing.
  EXPECT_EQ(JoystickChannel1, 0);

  // The mouse: goal = pointer scaled to the chosen area and adjust.
  // With no mouse connected the goal stays where it was (whatever an earlier
  // test left there).
  MouseGoalX = 7;
  App().PointerToAmxMouse(320, 256);
  EXPECT_EQ(MouseGoalX, 7);
  Run({40068, 40070, 40072});  // connected, 640 wide, +50
  App().PointerToAmxMouse(320, 256);
  EXPECT_EQ(MouseGoalX, 480);  // 320 * 640 * 150 / 100 / 640
  EXPECT_EQ(MouseGoalY, 192);  // 256 * 150 * 256 / 100 / 512
  Run({40072, 40071});         // no adjust, 160 wide
  App().PointerToAmxMouse(640, 512);
  // With no adjust, the window's far corner (640, 512) maps to the 160 x 256 area's far corner.
  EXPECT_EQ(MouseGoalX, 160);
  EXPECT_EQ(MouseGoalY, 256);

  // The fire button follows only in its own joystick mode.
  JoystickFireDown = 0;
  App().SetStickFireButton(1);
  EXPECT_EQ(JoystickFireDown, 0);
  App().sticksMenuId = MenuStickFireMode;
  App().SetStickFireButton(1);
  EXPECT_EQ(JoystickFireDown, 1);
  JoystickFireDown = 0;
}

}  // namespace
