// The application object: command line, start-up, machine reset order,
// extension board selection, sound switch and the machine chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/6502core.h"
#include "core/devices.h"
#include "frontend/sdlscreen.h"
#include "video_sound/video.h"
#include "core/tarnmem.h"
#include "frontend/tarnwin.h"
#include "peripherals/disc1770.h"
#include "peripherals/disc8271store.h"
#include "peripherals/hardware.h"
#include "peripherals/scsi.h"
#include "tests/machine_globals.h"
#include "tests/machine_test_support.h"
#include "video_sound/sound.h"

namespace {

// Each step name the reset code reports through ResetStepObserver is appended here, so tests can
// compare the exact order.
std::vector<std::string> RecordedSteps;
void RecordStep(const char* step) { RecordedSteps.push_back(step); }

// Every global a test here changes goes back to its start value.
void RestoreMachineGlobals() {
  ResetMachineGlobals();
  AcornZ80 = 0;
  HardDriveEnabled = 0;
  SoundEnabled = 0;
  SoundRunning = 0;
  for (int d = 0; d < 2; ++d) {
    DriveImageLoaded[d] = 0;
    DriveImageKind[d] = 0;
    DriveImageName[d].clear();
  }
  // Cleared so later code no longer appends to this file's step list.
  ResetStepObserver = nullptr;
  ProgramArgc = 0;
  // Drops the pointers into the fixture's argument words, which are destroyed with the fixture.
  ProgramArgv = nullptr;
}

// Each test runs in its own temporary working directory holding an idle ROM set. Machine globals
// are at their start values before the application object is created and again after it is
// destroyed.
class AppObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(StartHeadlessDisplay());  // the palette is set on the screen
    WriteIdleRomSet(dir_);
    RestoreMachineGlobals();
    RecordedSteps.clear();
    app_ = CreateAppObject();
  }
  void TearDown() override {
    DestroyAppObject();
    RestoreMachineGlobals();
  }

  // Runs the command line through ParseArguments; returns the log it wrote.
  std::string Parse(const std::vector<std::string>& words) {
    words_ = words;
    // The program name fills argv[0], so the words start at argv[1].
    words_.insert(words_.begin(), "vantry");
    pointers_.clear();
    // words_ and pointers_ are members so the strings and the argv array outlive this call; &w[0]
    // gives the writable char* that argv needs.
    for (std::string& w : words_) pointers_.push_back(&w[0]);
    // A null entry ends the array, as in a C argv.
    pointers_.push_back(nullptr);
    ProgramArgc = static_cast<int>(words_.size());
    ProgramArgv = pointers_.data();
    LogCapture log;
    app_->ParseArguments();
    return log.Text();
  }

  TempWorkingDir dir_;
  TarnWin* app_ = nullptr;
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// ---------------------------------------------------------------------------
// Command line

struct ArgumentCase {
  std::vector<std::string> words;
  int model;                          // MachineType afterwards (2 before)
  int tube;                           // TubeEnabled afterwards (5 before)
  const char* file;                   // the command-line file, or null
  std::vector<std::string> messages;  // the message texts, in order
};

// Option names match in any case and take the next word as their value. A model outside 0..3 is
// reported with option and value and leaves MachineType alone, while a non-number such as "abc"
// sets 0 silently. For -Tube only the low byte counts, so 256 gives 0 and 257 gives 1. An unknown
// option swallows the next word even when it is an option, which is how "1" becomes the file. The
// last of several files wins.
TEST_F(AppObjectTest, ParseArgumentsFollowsTheCommandLineTable) {
  const ArgumentCase cases[] = {
      {{}, 2, 5, nullptr, {}},
      {{"-model", "3", "-TUBE", "1", "game.ssd"}, 3, 1, "game.ssd", {}},
      {{"-Model", "4", "x.ssd"}, 2, 5, "x.ssd", {"Invalid command line parameter:\n  -Model 4"}},
      {{"-Model", "-1", "-Tube", "0"}, 2, 0, nullptr, {"Invalid command line parameter:\n  -Model -1"}},
      {{"-Model", "abc"}, 0, 5, nullptr, {}},
      {{"-Tube", "256"}, 2, 0, nullptr, {}},
      {{"-Tube", "257"}, 2, 1, nullptr, {}},
      {{"-Model"}, 2, 5, nullptr, {"Invalid command line parameter:\n  -Model"}},
      {{"-x", "y", "file.ssd"}, 2, 5, "file.ssd", {"Invalid command line parameter:\n  -x y"}},
      {{"file.ssd", "-q"}, 2, 5, "file.ssd", {"Invalid command line parameter:\n  -q"}},
      {{"a.ssd", "b.ssd"}, 2, 5, "b.ssd", {}},
      {{"-x", "-Model", "1"}, 2, 5, "1", {"Invalid command line parameter:\n  -x -Model"}},
      {{"-Model", "1", "-Model", "9", "-Model"},
       1,
       5,
       nullptr,
       {"Invalid command line parameter:\n  -Model 9", "Invalid command line parameter:\n  -Model"}},
  };
  for (const ArgumentCase& c : cases) {
    std::string label;
    for (const std::string& w : c.words) label += w + " ";
    SCOPED_TRACE(label);
    // Start values the command line would not choose, so an unchanged field shows.
    MachineType = 2;
    TubeEnabled = 5;
    const std::string log = Parse(c.words);
    EXPECT_EQ(MachineType, c.model);
    EXPECT_EQ(TubeEnabled, c.tube);
    if (c.file) {
      ASSERT_NE(app_->commandLineFile, nullptr);
      EXPECT_STREQ(app_->commandLineFile, c.file);
    } else {
      EXPECT_EQ(app_->commandLineFile, nullptr);
    }
    EXPECT_EQ(CountOccurrences(log, "Invalid command line parameter"), c.messages.size()) << log;
    size_t at = 0;
    for (const std::string& m : c.messages) {
      // Each message box carries the caption "Vantry" and the exact text.
      const std::string shown = "Vantry: " + m + "\n";
      // Each match moves the search past itself, so two identical messages must both appear, and
      // all of them in table order.
      at = log.find(shown, at);
      EXPECT_NE(at, std::string::npos) << "missing: " << m << "\nlog:\n" << log;
      if (at == std::string::npos) break;
      ++at;
    }
  }
}

// ---------------------------------------------------------------------------
// Start-up

TEST_F(AppObjectTest, SetUpAppliesDefaultsThenTheCommandLineAndResets) {
  MachineType = 2;
  // Set before SetUp so the reset it performs records its steps.
  ResetStepObserver = RecordStep;
  Parse({"-model", "3", "-TUBE", "1"});
  // Afterwards the parsed model 3 and tube 1 are in force, with the 65C02 tube active; the
  // defaults did not overwrite them.
  app_->SetUp();

  EXPECT_EQ(MachineType, Master128);
  EXPECT_EQ(TubeEnabled, 1);
  EXPECT_EQ(Tube65C02Active, 1);
  EXPECT_EQ(SkipUnsupportedOpcodes, 1);
  EXPECT_EQ(app_->appDirectory, dir_.path());
  // rfind from position 0 is a prefix test: RomDirectory starts with the working directory's roms
  // folder.
  EXPECT_EQ(RomDirectory.rfind(dir_.path() + "/roms", 0), 0u) << RomDirectory;
  EXPECT_EQ(app_->commandLineFile, nullptr);
  EXPECT_EQ(app_->frozen, 0);

  // The start values of the defaults and of start-up.
  EXPECT_EQ(app_->winWidth, 640);
  EXPECT_EQ(app_->winHeight, 512);
  EXPECT_EQ(app_->isFullScreen, 1);
  EXPECT_EQ(app_->showSpeed, 1);
  EXPECT_EQ(app_->winSizeMenuId, 40006);
  EXPECT_EQ(app_->fullScreenModeMenuId, 40099);
  EXPECT_EQ(app_->timingMenuId, BuiltInTimingMenuId);  // 40024 desktop, 40026 console
  EXPECT_EQ(app_->motionBlurMenuId, 40177);
  const unsigned char blur[8] = {100, 88, 75, 62, 50, 38, 25, 12};
  EXPECT_EQ(std::memcmp(app_->motionBlurIntensities, blur, 8), 0);
  EXPECT_EQ(app_->lastFirstLine, 0);
  EXPECT_EQ(app_->lastLineCount, 256);
  EXPECT_EQ(app_->measuredSpeed, 1.0);
  EXPECT_EQ(app_->measuredFps, 50.0);
  EXPECT_EQ(app_->paletteIndex[0], 0);
  EXPECT_EQ(app_->paletteIndex[200], 200);
  EXPECT_EQ(app_->paletteIndex[255], 255);
  EXPECT_EQ(FullscreenResolution, 2);
  EXPECT_EQ(SoundRunning, 0);
  EXPECT_EQ(FdcBoardName, "None");
  // 8271 drives start write-protected.
  EXPECT_EQ(app_->writeProtect[0], Disc8271GetWritable(0) ? 0 : 1);
  EXPECT_EQ(app_->writeProtect[1], Disc8271GetWritable(1) ? 0 : 1);

  // One machine reset, with the ROM set read.
  EXPECT_EQ(CountOccurrences([] {
              std::string all;
              for (const std::string& s : RecordedSteps) all += s + "\n";
              return all;
            }(),
                             "InitMemory\n"),
            1u);
}

TEST_F(AppObjectTest, SetUpWithoutArgumentsGivesModelBAndOpensNothing) {
  MachineType = 2;
  TubeEnabled = 1;  // not touched by the defaults
  Parse({});
  // With no -Model, SetUp returns 0 and the machine is the Model B.
  EXPECT_EQ(app_->SetUp(), 0);
  EXPECT_EQ(MachineType, ModelB);
  EXPECT_EQ(app_->commandLineFile, nullptr);
  TubeEnabled = 0;
}

// ---------------------------------------------------------------------------
// Machine reset

TEST_F(AppObjectTest, ResetMachineRunsEveryDeviceResetInItsOrder) {
  const std::vector<std::string> common = {
      "SysViaInit",          "UsrViaInit",      "VideoReset",
      "Disc8271ResetController", "Disc1770ResetController", "AdcReset",
      "BuildRomMenu",        "Disc8271FreeDriveStore(0)", "Disc8271FreeDriveStore(1)",
      "Disc1770UnloadDrive(0)", "Disc1770UnloadDrive(1)",
  };
  struct Case {
    const char* name;
    unsigned char model, tube;
    bool tube186, z80, hardDrives, slot0, slot1;
    std::vector<std::string> head;  // before the common steps
    std::vector<std::string> tail;  // after them
  };
  const Case cases[] = {
      {"Model B, nothing fitted", 0, 0, false, false, false, false, false,
       {"SoundResetGenerator", "SoundResetPhases", "MachineType", "InitMemory", "CpuReset", "Z80Running=0"},
       {"TeletextAdapterOpenChannel", "InstallFdcBoard"}},
      {"Master with everything", 3, 1, true, true, true, true, true,
       {"SoundResetGenerator", "SoundResetPhases", "MachineType", "InitMemory", "CpuReset", "TubeFullReset",
        "I86InitCoprocessor", "Z80Running=0", "TubeClearRegisterFile", "Z80Restart"},
       {"ScsiOpenImages", "SasiOpenImage", "TeletextAdapterOpenChannel", "Disc1770Track0Flag=0",
        "ReloadDiscSlot(0)", "ReloadDiscSlot(1)"}},
      {"B+ with drive 1 recorded", 2, 0, false, false, false, false, true,
       {"SoundResetGenerator", "SoundResetPhases", "MachineType", "InitMemory", "CpuReset", "Z80Running=0"},
       {"TeletextAdapterOpenChannel", "InstallFdcBoard", "ReloadDiscSlot(1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tube186Enabled = c.tube186;
    AcornZ80 = c.z80;
    HardDriveEnabled = c.hardDrives;
    DriveImageLoaded[0] = c.slot0;
    DriveImageLoaded[1] = c.slot1;
    // These names match no file in the working directory, yet the reload still appears as a step.
    DriveImageName[0] = "missing0.ssd";
    DriveImageName[1] = "missing1.ssd";
    RecordedSteps.clear();
    ResetStepObserver = RecordStep;
    LogCapture quiet;
    app_->ResetMachine(c.model, c.tube, 1);
    ResetStepObserver = nullptr;

    std::vector<std::string> expected = c.head;
    expected.insert(expected.end(), common.begin(), common.end());
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(RecordedSteps, expected);
    EXPECT_EQ(MachineType, c.model);
    EXPECT_EQ(Tube65C02Active, c.tube);
    // Z80Running ends at 1 only when the Z80 is fitted.
    EXPECT_EQ(Z80Running, c.z80 ? 1 : 0);
    // Restored between cases so one case's fittings do not carry into the next.
    RestoreMachineGlobals();
  }
}

// Press and release each run the same steps; a release without a press
// runs none.
TEST(BreakKey, ResetsProcessorTubeAndControllersOnly) {
  const std::vector<std::string> steps = {"CpuReset",       "Z80Running=0",  "TubeFullReset", "I86TubeReset", "Z80Restart",
                                          "Disc8271ResetController",
                                          "Disc1770ResetController", "ScsiOpenImages", "SasiOpenImage",
                                          "TeletextAdapterOpenChannel"};
  ResetStepObserver = RecordStep;
  // Set so that the clearing of it by BreakKey is visible.
  Z80Running = 1;
  // Press, release, release: the first release follows a press and runs the steps, while the
  // second finds nothing held and runs none.
  for (const bool down : {true, false, false}) {
    RecordedSteps.clear();
    // Read before the call, because BreakKey changes it.
    const bool held = CpuHeldInReset;
    BreakKey(down);
    EXPECT_EQ(RecordedSteps, down || held ? steps : std::vector<std::string>{}) << down;
    EXPECT_EQ(CpuHeldInReset, down);
    EXPECT_EQ(Z80Running, 0);
  }
  ResetStepObserver = nullptr;
}

// On models 0 and 1 with the 8271, kind 0 reloads as SSD and kind 1 (shown on model 0) as DSD
// through the 8271, while kinds 2 to 4 reload nowhere. Without the 8271, and on model 3 even with
// it, every kind shown goes through the 1770.
TEST(DiscReload, EachModelPutsRecordedDiscsBackThroughItsController) {
  struct Case {
    unsigned char model;
    int has8271;
    unsigned char kind;
    DiscReloadRoute route;
  };
  const Case cases[] = {
      {0, 1, 0, ReloadSsd8271}, {0, 1, 1, ReloadDsd8271}, {0, 1, 2, ReloadNothing}, {0, 1, 4, ReloadNothing},
      {1, 1, 0, ReloadSsd8271}, {1, 1, 3, ReloadNothing}, {2, 0, 0, Reload1770},    {2, 0, 2, Reload1770},
      {0, 0, 1, Reload1770},    {3, 1, 2, Reload1770},    {3, 0, 0, Reload1770},    {3, 1, 4, Reload1770},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiscReloadRouteFor(c.model, c.has8271, c.kind), c.route)
        << "model " << int(c.model) << " 8271 " << c.has8271 << " kind " << int(c.kind);
  }
}

// ---------------------------------------------------------------------------
// Extension board selection

TEST_F(AppObjectTest, BoardDefaultPerModel) {
  struct Case {
    unsigned char model;
    int has8271;
    const char* board;
    const char* printed;
  };
  const Case cases[] = {
      {0, 1, "None", ""},
      {1, 1, "None", ""},
      {2, 0, "Acorn", "BOARD TO LOAD IS: [Acorn]\n**** LOADING ACORN FDC\n"},
      {3, 1, "None", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.model));
    MachineType = c.model;
    // Started opposite to the expected value, so the call itself must set it.
    Has8271Controller = 1 - c.has8271;
    testing::internal::CaptureStdout();
    app_->InstallFdcBoard(nullptr, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(Has8271Controller, c.has8271);
    EXPECT_EQ(FdcBoardName, c.board);
  }
}

// Names match in any case and print as given. "none" keeps the 8271 quietly, while an unknown or
// empty name keeps it and logs a warning.
TEST_F(AppObjectTest, BoardNamedByAStateFile) {
  struct Case {
    const char* name;
    int has8271;
    const char* printed;
    bool warned;
  };
  const Case cases[] = {
      {"Acorn", 0, "BOARD TO LOAD IS: [Acorn]\n**** LOADING ACORN FDC\n", false},
      {"watford ddfs", 0, "BOARD TO LOAD IS: [watford ddfs]\n**** LOADING WATFORD FDC\n", false},
      {"OPUS", 0, "BOARD TO LOAD IS: [OPUS]\n**** LOADING OPUS FDC\n", false},
      {"none", 1, "", false},
      {"Mystery board", 1, "", true},
      {"", 1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineType = ModelB;
    Has8271Controller = 1 - c.has8271;
    LogCapture log;
    testing::internal::CaptureStdout();
    app_->InstallFdcBoard(c.name, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(Has8271Controller, c.has8271);
    EXPECT_EQ(log.Text().find("[WARN]") != std::string::npos, c.warned) << log.Text();
    // With a board in place, its properties supply the 1770 base, the control address and the
    // track-0 flag.
    if (!c.has8271) {
      // The board's own description gives the memory map its addresses.
      DriveControlBlock expected = {};
      PGetBoardProperties(&expected);
      EXPECT_EQ(FdcBoardBase, expected.fdcBase);
      EXPECT_EQ(FdcBoardControlAddr, expected.controlAddress);
      EXPECT_EQ(Disc1770Track0Flag, expected.track0Flag);
    }
  }
}

// A board installed by name lasts only until the next reset. The Model B goes back to the 8271,
// the B+ to the Acorn board, and a Master reset zeroes Disc1770Track0Flag.
TEST_F(AppObjectTest, EveryResetReselectsTheBoardExceptOnTheMaster) {
  LogCapture quiet;
  testing::internal::CaptureStdout();
  app_->InstallFdcBoard("Watford", 0);
  ASSERT_EQ(Has8271Controller, 0);
  app_->ResetMachine(ModelB, 0, 1);
  EXPECT_EQ(Has8271Controller, 1);  // the Model B's default: the native 8271
  app_->ResetMachine(ModelBPlus, 0, 1);
  EXPECT_EQ(Has8271Controller, 0);  // the B+'s default: the Acorn board
  Disc1770Track0Flag = 1;
  app_->ResetMachine(Master128, 0, 1);
  EXPECT_EQ(Disc1770Track0Flag, 0);
  // Ends the stdout capture; the printed text is not checked here.
  testing::internal::GetCapturedStdout();
}

// ---------------------------------------------------------------------------
// Sound switch

TEST_F(AppObjectTest, SoundFlagsFollowWhetherOutputReallyStarted) {
  // Each driver is first probed with SoundStartOutput and stopped again, so the expectations hold
  // whether or not this machine can open that driver.
  for (const char* driver : {"dummy", "no-such-audio-driver"}) {
    SCOPED_TRACE(driver);
    // SDL reads this variable to choose its audio driver.
    setenv("SDL_AUDIODRIVER", driver, 1);
    LogCapture quiet;
    // Whether this machine can open the device with that driver at all.
    const int opens = SoundStartOutput();
    SoundStop();

    // EnableSound(1) sets both flags only when output really opened; EnableSound(0) clears both.
    app_->EnableSound(1);
    EXPECT_EQ(SoundRunning, opens ? 1 : 0);
    EXPECT_EQ(SoundEnabled, opens ? 1 : 0);
    app_->EnableSound(0);
    EXPECT_EQ(SoundRunning, 0);
    EXPECT_EQ(SoundEnabled, 0);
  }
  unsetenv("SDL_AUDIODRIVER");
}

TEST_F(AppObjectTest, DestroyingTheObjectStopsRunningSound) {
  SoundRunning = 1;
  DestroyAppObject();
  EXPECT_EQ(SoundRunning, 0);
  EXPECT_EQ(AppObject, nullptr);
  // A fresh object, so TearDown has one to destroy.
  app_ = CreateAppObject();
}

// ---------------------------------------------------------------------------
// Machine chunks

std::vector<unsigned char> FileBytes(FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::vector<unsigned char> bytes;
  int c;
  while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

// An empty vector gives an empty file; either way the file is rewound for reading.
FILE* FileWith(const std::vector<unsigned char>& bytes) {
  FILE* file = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  return file;
}

// Each chunk has a header made of a two-byte id, low byte first (6C 04 for 0x046C), and a
// four-byte length of 16, followed by a 16-byte body. The first body starts with "Vantry" and zero
// bytes; the second starts with MachineType 2 for the B+.
TEST_F(AppObjectTest, MachineChunksAreWrittenExactly) {
  MachineType = ModelBPlus;
  Has8271Controller = 0;
  TubeEnabled = 1;
  FILE* file = std::tmpfile();
  MachineWriteIdentityChunk(file);
  MachineWriteConfigChunk(file);
  const std::vector<unsigned char> bytes = FileBytes(file);
  std::fclose(file);
  const std::vector<unsigned char> expected = {
      0x6C, 0x04, 16, 0, 0, 0, 'V', 'a', 'n', 't', 'r', 'y', 0, 0, 0, 0, 0, 0, 0, 0, 1, 4,
      0x6A, 0x04, 16, 0, 0, 0, 2,   1,   1,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  };
  EXPECT_EQ(bytes, expected);
}

// Writes a Model B with RAM board, then rereads only the config body over fresh globals. The read
// restores model, tube and 8271 and runs exactly one reset.
TEST_F(AppObjectTest, MachineChunkRoundTripResetsIntoTheSavedMachine) {
  LogCapture quiet;
  MachineType = ModelBWithRamBoard;
  Has8271Controller = 1;
  TubeEnabled = 1;
  FILE* file = std::tmpfile();
  MachineWriteIdentityChunk(file);
  MachineWriteConfigChunk(file);
  const std::vector<unsigned char> bytes = FileBytes(file);
  std::fclose(file);

  RestoreMachineGlobals();
  RecordedSteps.clear();
  ResetStepObserver = RecordStep;
  // The 0x046A body follows the 22 bytes of chunk 0x046C and its own header.
  FILE* body = FileWith(std::vector<unsigned char>(bytes.begin() + 28, bytes.end()));
  // The body is read as version 10 with its declared length of 16.
  LoadChunkBody([](UefChunkReader& b) { MachineReadStateChunk(b, 10); }, body, 16);
  std::fclose(body);
  EXPECT_EQ(MachineType, ModelBWithRamBoard);
  EXPECT_EQ(TubeEnabled, 1);
  EXPECT_EQ(Tube65C02Active, 1);
  EXPECT_EQ(Has8271Controller, 1);
  ASSERT_FALSE(RecordedSteps.empty());
  EXPECT_EQ(CountOccurrences([] {
              std::string all;
              for (const std::string& s : RecordedSteps) all += s + "\n";
              return all;
            }(),
                             "InitMemory\n"),
            1u);
}

// Version 8 maps model byte 1 to the Master, and version 10 maps it to the Model B with RAM board.
// Model bytes 4, 255 and 0x81 are refused, as are a file ending inside the body, a declared length
// of 2 and an empty body. A refusal shows a message, runs no reset and leaves every field as set
// before.
TEST_F(AppObjectTest, MachineChunkModelBytesAndHostileBodies) {
  struct Case {
    std::vector<unsigned char> body;
    long length;
    int version;
    int model;  // -1: refused, the machine stays as it was
    int has8271;
  };
  const Case cases[] = {
      {{1, 0, 0}, 16, 8, Master128, 1},       // old files numbered the Master 1
      {{1, 0, 0}, 16, 10, ModelBWithRamBoard, 1},
      {{3, 1, 0}, 16, 8, Master128, 0},       // the Master keeps what the chunk says
      {{0, 1, 0}, 16, 10, ModelB, 1},         // the Model B's reset picks the 8271 again
      {{2, 0, 0}, 16, 10, ModelBPlus, 0},     // and the B+'s picks the Acorn board
      {{4, 0, 0}, 16, 10, -1, 0},
      {{255, 0, 1}, 16, 8, -1, 0},
      {{0x81, 0, 0}, 16, 10, -1, 0},
      {{1, 0}, 16, 10, -1, 0},                // the file ends inside the body
      {{1, 0, 0}, 2, 10, -1, 0},              // declared too short
      {{}, 0, 10, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model byte " << (c.body.empty() ? -1 : c.body[0]) << " version "
                                    << c.version << " length " << c.length);
    RestoreMachineGlobals();
    // A start state that each accepted case must change and each refusal must keep.
    MachineType = ModelBPlus;
    Has8271Controller = 0;
    TubeEnabled = 0;
    RecordedSteps.clear();
    ResetStepObserver = RecordStep;
    LogCapture log;
    testing::internal::CaptureStdout();
    FILE* file = FileWith(c.body);
    // The reader gets the declared length, which may differ from the bytes the file holds.
    UefChunkReader chunk(file, c.length);
    MachineReadStateChunk(chunk, c.version);
    std::fclose(file);
    testing::internal::GetCapturedStdout();
    ResetStepObserver = nullptr;
    if (c.model < 0) {
      EXPECT_EQ(MachineType, ModelBPlus);
      EXPECT_EQ(Has8271Controller, 0);
      EXPECT_EQ(TubeEnabled, 0);
      EXPECT_TRUE(RecordedSteps.empty());
      EXPECT_NE(log.Text().find("Vantry: "), std::string::npos) << "no message: " << log.Text();
    } else {
      EXPECT_EQ(MachineType, c.model);
      // On acceptance, the controller choice follows the model's reset rather than the chunk byte,
      // except on the Master.
      EXPECT_EQ(Has8271Controller, c.has8271);
      EXPECT_FALSE(RecordedSteps.empty());
    }
  }
}

}  // namespace
