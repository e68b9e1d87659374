// Support for tests that start the machine: a temporary working directory
// that is the current one while it lives, with an idle or the shared ROM
// set, the headless runner run as its own process, and the fixtures of the
// tests that run or boot a real model (and capture its sound).
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/devices.h"
#include "core/log.h"
#include "core/sysvia.h"
#include "core/tarnmem.h"
#include "frontend/audiocapture.h"
#include "frontend/headless.h"
#include "frontend/menu.h"
#include "frontend/sdlaudio.h"
#include "frontend/tarnwin.h"
#include "peripherals/disc8271store.h"
#include "peripherals/discslots.h"
#include "tests/dfs_image.h"
#include "tests/machine_globals.h"
#include "tests/test_support.h"
#include "video_sound/sound.h"

// A fixed time for the Master's clock chip, which otherwise reads the
// host's (CmosLocalTime): noon on 1 January 1990, so runs compared with each
// other read the same time.
inline std::tm FixedCmosTime() {
  std::tm noon{};
  noon.tm_year = 90;
  noon.tm_mday = 1;
  noon.tm_hour = 12;
  return noon;
}

// A fresh directory under the system's temporary folder that is the working
// directory while the object lives, holding the machine's resources (the
// teletext font); removed with everything in it after.
class TempWorkingDir {
 public:
  TempWorkingDir() {
    previous_ = std::filesystem::current_path().string();
    std::string pattern = (std::filesystem::temp_directory_path() / "vantry-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) path_ = std::filesystem::canonical(buffer.data()).string();
    if (!path_.empty() && chdir(path_.c_str()) != 0) path_.clear();
    if (!path_.empty()) CopyMachineResources(path_);
  }
  ~TempWorkingDir() {
    if (chdir(previous_.c_str()) != 0) return;
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempWorkingDir(const TempWorkingDir&) = delete;
  TempWorkingDir& operator=(const TempWorkingDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  void WriteFile(const std::string& relative, const std::string& data) const {
    std::filesystem::path p = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }

 private:
  std::string previous_;
  std::string path_;
};

// Client ROMs for the second processors that idle as the host does: the
// 65C02's reset vector points at a JMP to itself at &F800, the Z80 boot ROMs
// begin with JR to itself, and the 80186 BIOS's reset entry (byte 0x3FF0)
// is a short JMP to itself.
inline void WriteIdleClientRoms(const TempWorkingDir& dir) {
  std::string tube(2048, '\0');
  tube[0] = '\x4C';  // JMP &F800
  tube[1] = '\x00';
  tube[2] = '\xF8';
  tube[0x7FC] = '\x00';
  tube[0x7FD] = '\xF8';
  dir.WriteFile("roms/other/6502tube.rom", tube);
  std::string z80(4096, '\0');
  z80[0] = '\x18';  // JR -2
  z80[1] = '\xFE';
  dir.WriteFile("roms/other/z80.rom", z80);
  z80.resize(8192, '\0');
  dir.WriteFile("roms/other/ccpn102.rom", z80);
  std::string bios(16384, '\0');
  bios[0x3FF0] = '\xEB';  // JMP SHORT -2
  bios[0x3FF1] = '\xFE';
  dir.WriteFile("roms/other/bios.rom", bios);
}

// A ROM set for every model made of one OS ROM whose reset vector points at
// a JMP to itself at &C000, so the processor idles there; the second
// processors' client ROMs idle too.
inline void WriteIdleRomSet(const TempWorkingDir& dir) {
  WriteIdleClientRoms(dir);
  std::string rom(16384, '\0');
  rom[0] = '\x4C';  // JMP &C000
  rom[1] = '\x00';
  rom[2] = '\xC0';
  rom[0x3FFC] = '\x00';  // reset vector &C000
  rom[0x3FFD] = '\xC0';
  dir.WriteFile("roms/idle.rom", rom);
  std::string section = "idle.rom\n";
  for (int bank = 0; bank < 16; ++bank) section += "EMPTY\n";
  dir.WriteFile("config/roms.cfg", section + section + section + section);
  std::filesystem::create_directories(std::filesystem::path(dir.path()) / "roms" / "tarnstate");
}

// The shared ROM set laid out as the program expects it: roms/ holds links to
// the images (and its own tarnstate/ for the CMOS file), config/roms.cfg is
// a copy of the ready configuration. False when ../shared/roms is absent.
inline bool LinkSharedRomSet(const TempWorkingDir& dir) { return LayOutSharedRomSet(dir.path()); }

// Tests that run the headless runner in a directory holding the shared ROM
// set, skipped without ../shared/roms. A fixture with more to lay out calls
// SetUp first and returns when IsSkipped() or HasFatalFailure().
class SharedRomSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    if (!LinkSharedRomSet(dir_)) GTEST_SKIP() << "the ROM set is not at ../shared/roms";
  }
  TempWorkingDir dir_;
};

// The ROM set linked and the sample DFS disc written as disc.ssd beside it.
class SampleDiscRomSetTest : public SharedRomSetTest {
 protected:
  void SetUp() override {
    SharedRomSetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    disc_ = dir_.path() + "/disc.ssd";
    WriteBytes(disc_, DfsBuildSide(DfsSampleDisc()));
  }
  std::string disc_;
};

// The headless runner run as its own process in dir: `environment`
// (assignments, or "env -u NAME", may be empty) before it, then `words`, all
// as a shell command line; its exit status, standard output and error.
struct ToolRun {
  int status;
  std::string out, err;
};

inline ToolRun RunHeadlessProcess(const TempWorkingDir& dir, const std::string& environment,
                                  const std::string& words) {
  const std::string out = dir.path() + "/run.out", err = dir.path() + "/run.err";
  const std::string command =
      environment + " " VANTRY_BUILD_DIR "/vantry-headless " + words + " >" + out + " 2>" + err;
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFileText(out), ReadFileText(err)};
}

// The runner with dir as its working directory (--dir), then the arguments.
inline ToolRun Runner(const TempWorkingDir& dir, const std::string& args) {
  return RunHeadlessProcess(dir, "", "--dir " + dir.path() + " " + args);
}

// The headless runner's start-up with the machine's configuration (model,
// disc controller, second processors), the drives of the 8271 and the 1770
// (empty, write-protected, no disc slot recorded) and the sound settings
// (rate, levels, output off) at the values a program just started has,
// whatever an earlier start or test in this process chose; the arguments
// then choose as the program's own do.
// The drives of both disc controllers as a program just started has them:
// empty, write-protected, no disc slot recorded.
inline void EmptyEveryDrive() {
  for (int drive = 0; drive < Disc8271Drives; ++drive) {
    Disc8271WantWrites(drive, 0);
    Disc8271EjectDrive(drive);
    Disc1770WantWrites(drive, 0);
    Disc1770UnloadDrive(drive);
    DriveImageName[drive].clear();
    DriveImageKind[drive] = 0;
    DriveImageLoaded[drive] = 0;
  }
}

inline bool StartFreshProgram(const HeadlessOptions& options, std::string& error) {
  ResetMachineGlobals();
  EmptyEveryDrive();
  ResetSoundSettings();
  return HeadlessStart(options, error);
}

// A program started afresh by the headless runner, stopped when the holder
// stops it or goes (a test that fails half-way leaves no machine running).
class StartedProgram {
 public:
  StartedProgram() = default;
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  ~StartedProgram() { Stop(); }
  bool Start(const HeadlessOptions& options, std::string& error) {
    Stop();
    running_ = StartFreshProgram(options, error);
    return running_;
  }
  void Stop() {
    if (running_) HeadlessStop();
    running_ = false;
  }
  bool running() const { return running_; }

 private:
  bool running_ = false;
};

// The program started in dir on the idle ROM set, by the headless runner's
// own start-up; false with the reason when it did not start.
inline bool StartIdleMachine(const TempWorkingDir& dir, std::string& error) {
  WriteIdleRomSet(dir);
  HeadlessOptions options;
  options.dir = dir.path();
  return StartFreshProgram(options, error);
}

inline size_t CountOccurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// Carries out desktop menu command `id` in the started machine, as the
// runner's --command does.
inline bool RunMenuCommand(int id, std::string& error) {
  HeadlessAction action;
  action.kind = HeadlessAction::Command;
  action.command = id;
  std::string output;
  return HeadlessPerform(action, output, error);
}

// One run of the headless runner in its own process, in the directory:
// `environment` (assignments, or "env -u NAME") before it, then its words
// (model, file, actions) and a last --text. The screen is what that --text
// printed.
struct MachineRun {
  int status;
  std::string screen, err;
};
inline MachineRun RunHeadlessMachine(const TempWorkingDir& dir, const std::string& environment,
                                     const std::string& words) {
  const ToolRun r = RunHeadlessProcess(dir, environment, "--dir " + dir.path() + " " + words + " --text");
  return MachineRun{r.status, r.out, r.err};
}
// The OS ROM image of each model (0 Model B, 1 B with shadow RAM, 2 B+,
// 3 Master 128) in the shared ROM set.
inline std::string SharedOsRom(int model) {
  switch (model) {
    case 2: return "bplus/bpos2.rom";
    case 3: return "master320/mos320.rom";
    default: return "os12.rom";
  }
}

// Tests on one model booted from the shared ROM set by the headless
// runner's own start-up. Without ../shared/roms such a test is skipped; with
// it, a machine that cannot boot fails it: the OS ROM must read back where
// the processor fetches it and the system VIA must answer.
class SharedRomMachine : public ::testing::Test {
 protected:
  // Lays the shared set out in dir_ and starts `model` with `extraArgs`
  // after the model switch. The caller returns when IsSkipped() or
  // HasFatalFailure().
  void StartModel(int model, const std::vector<std::string>& extraArgs = {}) {
    ASSERT_TRUE(dir_.ok());
    if (!LinkSharedRomSet(dir_)) GTEST_SKIP() << "the ROM set is not at ../shared/roms";
    StartAgain(model, extraArgs);
  }
  // Starts `model` again in the same directory, as a user quitting and
  // starting the program does.
  void StartAgain(int model, const std::vector<std::string>& extraArgs = {}) {
    StopMachine();
    HeadlessOptions options;
    options.dir = dir_.path();
    options.programArgs = {"-Model", std::to_string(model)};
    options.programArgs.insert(options.programArgs.end(), extraArgs.begin(), extraArgs.end());
    std::string error;
    ASSERT_TRUE(program_.Start(options, error)) << error;
    ExpectOsRomMapped(model);
    // A fitted system VIA reads its interrupt enables back with bit 7 set
    // and the rest clear after a reset; nothing there reads 0xFF.
    ASSERT_NE(SysViaReadRegister(14), 0xFF) << "the system VIA does not answer: the OS cannot boot";
  }

  // &E000 and the last page hold the OS ROM on every model (the Master can
  // page its filing system RAM over &C000-&DFFF).
  void ExpectOsRomMapped(int model) {
    const std::string name = SharedOsRom(model);
    std::ifstream in(dir_.path() + "/roms/" + name, std::ios::binary);
    std::vector<char> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(rom.size(), 16384u) << name;
    int wrong = 0;
    for (int offset : {0x2000, 0x3F00}) {
      for (int i = 0; i < 256; ++i) {
        if (ReadMemory(0xC000 + offset + i) != static_cast<unsigned char>(rom[offset + i])) ++wrong;
      }
    }
    ASSERT_EQ(wrong, 0) << "bytes of " << name << " do not read back at &E000 and &FF00 after start-up";
  }

  void StopMachine() { program_.Stop(); }
  void TearDown() override { StopMachine(); }

  // Types `text` (\n is Return) and runs `settle` seconds after it.
  void Type(const std::string& text, double settle = 0) {
    std::vector<HeadlessKeystroke> strokes;
    std::string error;
    ASSERT_TRUE(HeadlessTextToKeystrokes(text, strokes, error)) << error;
    HeadlessType(strokes);
    if (settle > 0) HeadlessRunSeconds(settle);
  }

  TempWorkingDir dir_;
  StartedProgram program_;
};

// A booted model whose sound is turned on as the menu does and captured to a
// WAV file in machine time, measured from its samples.
class SoundCapturingMachine : public SharedRomMachine {
 protected:
  // Starts capturing to `name` in dir_, sound on.
  void StartSoundCapture(const std::string& name) {
    wav_ = dir_.path() + "/" + name;
    ASSERT_TRUE(AudioCaptureStart(wav_));
    FrontEndSoundMode = 1;
    WantLowLatencySound = 0;
    AppObject->EnableSound(1);
    ASSERT_EQ(1, SoundRunning);
  }
  // Sound off and the capture ended: the captured bytes after the file's
  // 44-byte header (none when the file is shorter).
  std::vector<unsigned char> FinishSoundCapture() {
    AppObject->EnableSound(0);
    EXPECT_TRUE(AudioCaptureFinish());
    std::ifstream in(wav_, std::ios::binary);
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 44) return {};
    return std::vector<unsigned char>(file.begin() + 44, file.end());
  }
  void TearDown() override {
    if (AudioCaptureActive()) AudioCaptureFinish();
    StopMachine();
  }

  std::string wav_;
};
