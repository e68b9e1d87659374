// Console hardware routines: the clock formulas, and the clock raise and
// restore, the start-up register copy, the memory-management patch, the
// mixer and the launcher on the console's own device code, run on a folder
// of stand-in device files; then the desktop's stand-in, which touches
// nothing of the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frontend/consolehw.h"
#include "frontend/platform.h"
#include "tests/console_standin.h"
#include "tests/test_support.h"

namespace {

TEST(ConsoleClock, PllSettingForMhz) {
  struct Case {
    int mhz;
    uint16_t setting;
  };
  const Case cases[] = {
      {250, 0x5D04},  // 250 x 3,000,000 / 7,372,800 = 101, less 8 = 93
      {200, 0x4904}, {199, 0x4804}, {66, 0x1204}, {320, 0x7A04},
  };
  for (const Case& c : cases) EXPECT_EQ(Gp2xPllSetting(c.mhz), c.setting) << c.mhz << " MHz";
}

TEST(ConsoleClock, FrequencyFromPllAndDivider) {
  struct Case {
    unsigned pll, divider, hz;
  };
  const Case cases[] = {
      {0x4904, 0, 199065600},  // M 73, P 1, S 0: 81 x 7,372,800 / 3
      {0x4904, 1, 99532800},   // divider D 1 halves it
      {0x5D04, 0, 248217600},  // 101 x 7,372,800 / 3
      {0x4905, 0, 99532800},   // S 1: (P + 2) << 1
      {0x4908, 0, 149299200},  // P 2: / 4
      {0x4904, 8, 199065600},  // only bits 0-2 of the divider count
  };
  for (const Case& c : cases) EXPECT_EQ(Gp2xClockHz(c.pll, c.divider), c.hz) << std::hex << c.pll;
}

// The console's device code on a folder of stand-in files.
class ConsoleDevices : public ::testing::Test {
 protected:
  void SetUp() override { PlatformUseConsoleDevices(console.root()); }
  void TearDown() override {
    PlatformUseStandIn();
    PlatformSetDeviceRequestFunction(nullptr);
  }
  StandInConsole console;
};

// Gp2xStartUp and Gp2xSetCpuClock, then Gp2xShutDown, on consoles of
// several clocks: the 16-bit values /dev/mem holds at the PLL setting 0x910
// after each (0xBEEF: nothing written), and the start-up copy 0x290C -> 0x28E4.
TEST_F(ConsoleDevices, ClockRaisedAtStartAndSetBackAtQuit) {
  struct Case {
    const char* what;
    uint16_t pll, divider;
    int request;
    int remembered;
    uint16_t afterSet, afterShutDown;
  };
  const Case cases[] = {
      {"199 MHz console raised to 250 and set back to 199", 0x4904, 0, 250, 199, 0x5D04, 0x4804},
      {"divider 1 counts back in", 0x4904, 1, 250, 199, 0x5D04, 0x4804},
      {"266 MHz console (265.4): left alone", 0x6404, 0, 250, 265, 0xBEEF, 0xBEEF},
      {"request below 66 clamps to 66", 0x4904, 0, 10, 199, 0x1204, 0x4804},
      {"request above 320 clamps to 320", 0x4904, 0, 400, 199, 0x7A04, 0x4804},
      {"request 0 only remembers", 0x4904, 0, 0, 199, 0xBEEF, 0x4804},
      // A clock too slow for the PLL's M field is not written back: its
      // setting would be a corrupt PLL value.
      {"unexpressible old clock kept", 0x00FF, 0, 250, 0, 0x5D04, 0x5D04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console.AddMemory(c.pll, c.divider, 0xBEEF, 0xABCD, 0x1111);
    Gp2xStartUp();
    EXPECT_EQ(console.Register(0x28E4), 0xABCD);
    EXPECT_EQ(console.Register(0x290C), 0xABCD);
    Gp2xSetCpuClock(c.request);
    EXPECT_EQ(Gp2xRememberedClock(), c.remembered);
    EXPECT_EQ(console.Register(0x910), c.afterSet);
    Gp2xShutDown();
    EXPECT_EQ(console.Register(0x910), c.afterShutDown);
    EXPECT_EQ(console.Register(0x912), c.pll);  // the read-back register is never written
  }
}

TEST_F(ConsoleDevices, DirectClockRegisterAccess) {
  console.AddMemory(0x4904, 1);
  Gp2xStartUp();
  EXPECT_EQ(Gp2xReadClockHz(), 99532800u);
  EXPECT_EQ(Gp2xReadClockDivider(), 1);
  Gp2xWriteClockPll(300);  // no clamping, no test of the clock
  EXPECT_EQ(Gp2xReadClockPll(), Gp2xPllSetting(300));
  EXPECT_EQ(console.Register(0x910), Gp2xPllSetting(300));
  Gp2xShutDown();
}

// Without a register block to map nothing is read or written, and the
// program runs on at the console's clock.
TEST_F(ConsoleDevices, NoRegisterTouchedWithoutTheRegisterBlock) {
  struct Case {
    const char* what;
    bool memory;
    uint64_t size;
  };
  const Case cases[] = {
      {"no /dev/mem", false, 0},
      {"a /dev/mem that ends inside the register block", true, 0xC0000000ull + 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.memory) console.AddMemory(0x4904, 0, 0xBEEF, 0xABCD, 0x1111, c.size);
    Gp2xStartUp();
    Gp2xSetCpuClock(250);
    Gp2xWriteClockPll(100);
    EXPECT_EQ(Gp2xReadClockHz(), 0u);
    EXPECT_EQ(Gp2xReadClockPll(), 0);
    Gp2xShutDown();
  }
  struct stat info;
  ASSERT_EQ(stat(console.File("dev/mem").c_str(), &info), 0);
  EXPECT_EQ(static_cast<uint64_t>(info.st_size), 0xC0000000ull + 0x1000);
  EXPECT_LE(info.st_blocks, 8) << "nothing was written into the short stand-in";
}

// The patch is in place when /dev/mmuhack opens; otherwise the module
// loader runs once, as "insmod -f mmuhack.o" from the working directory,
// and the device is tried again.
TEST_F(ConsoleDevices, MemoryManagementPatch) {
  struct Case {
    const char* what;
    bool device, loader, loads;
    int loaderStatus;
    int result;
    bool loaderRuns;
  };
  const Case cases[] = {
      {"device present: no loader run", true, true, true, 0, 0, false},
      {"loader makes the device", false, true, true, 0, 0, true},
      {"loader fails", false, true, false, 1, 1, true},
      {"no loader either", false, false, false, 0, 1, false},
  };
  TempDir work;
  ScopedChdir here(work.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInConsole fresh;
    PlatformUseConsoleDevices(fresh.root());
    if (c.device) fresh.AddMmuPatchDevice();
    if (c.loader) fresh.AddModuleLoader(c.loads, c.loaderStatus);
    EXPECT_EQ(Gp2xInstallMmuHack(), c.result);
    EXPECT_EQ(fresh.ModuleLoaderLog(), c.loaderRuns ? "-f mmuhack.o|" + work.path() + "\n" : "");
  }
}

struct DeviceRequest {
  int descriptor;
  unsigned long code;
  int value;
};
std::vector<DeviceRequest> Requests;
int RecordRequest(int descriptor, unsigned long code, void* argument) {
  Requests.push_back({descriptor, code, *static_cast<int*>(argument)});
  return 0;
}

TEST_F(ConsoleDevices, MixerVolumeRequest) {
  console.AddMixer();
  Requests.clear();
  PlatformSetDeviceRequestFunction(RecordRequest);
  testing::internal::CaptureStdout();
  Gp2xOpenMixer();
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  Gp2xSetPcmVolume(100, 50);
  EXPECT_EQ(Gp2xPcmVolume(), 20520);  // 80 x 256 + 40
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].code, 0xC0044D04ul);  // SOUND_MIXER_WRITE_PCM
  EXPECT_EQ(Requests[0].value, 20520);
  struct stat opened, mixer;
  ASSERT_EQ(fstat(Requests[0].descriptor, &opened), 0);
  ASSERT_EQ(stat(console.File("dev/mixer").c_str(), &mixer), 0);
  EXPECT_EQ(opened.st_ino, mixer.st_ino);
  // A real request on the stand-in, a plain file, is refused by the kernel;
  // the volume is kept all the same.
  PlatformSetDeviceRequestFunction(nullptr);
  Gp2xSetPcmVolume(0, 100);
  EXPECT_EQ(Gp2xPcmVolume(), 80);
  Gp2xShutDown();
  EXPECT_EQ(fcntl(Requests[0].descriptor, F_GETFD), -1) << "the quit closes the mixer";
}

TEST_F(ConsoleDevices, MissingMixer) {
  Requests.clear();
  PlatformSetDeviceRequestFunction(RecordRequest);
  testing::internal::CaptureStdout();
  Gp2xOpenMixer();
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open mixer\n");
  Gp2xSetPcmVolume(100, 50);
  EXPECT_EQ(Gp2xPcmVolume(), 20520);
  EXPECT_TRUE(Requests.empty());
}

// The launcher replaces the process, so it is started in a child: the
// child's exit status (99: the launcher did not start; -1: it did not end
// by exiting).
int LauncherChildStatus() {
  pid_t child = fork();
  if (child == -1) return -1;
  if (child == 0) {
    PlatformStartLauncher("/usr/gp2x", "/usr/gp2x/gp2xmenu");
    _exit(99);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(ConsoleDevices, LauncherReplacesTheProcessInItsDirectory) {
  console.AddLauncher();
  EXPECT_EQ(LauncherChildStatus(), 0) << "99: the launcher did not start";
  EXPECT_EQ(ReadFileText(console.File("launcher.log")),
            console.File("usr/gp2x/gp2xmenu") + "|" + console.File("usr/gp2x") + "\n");
}

TEST_F(ConsoleDevices, MissingLauncherReturnsAndLeavesTheDirectory) {
  TempDir work;
  ScopedChdir here(work.path());
  EXPECT_EQ(PlatformStartLauncher("/usr/gp2x", "/usr/gp2x/gp2xmenu"), -1);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), work.path());
}

// VANTRY_DEVICE_ROOT moves every console path beneath the folder it names
// (its real path): the register device, the patch device and its loader,
// the mixer and the launcher. A value that is no absolute path of a folder
// is refused with a FATAL line that names it (the caller stops) and changes
// nothing; the desktop's stand-in never takes it.
// (Each case starts on another, empty stand-in folder rather than the
// console's own paths, so nothing of this machine is touched.)
TEST_F(ConsoleDevices, TheDeviceRootVariableMovesEveryPath) {
  console.AddMemory(0x4904, 0, 0xBEEF, 0x0140, 0x0000);
  console.AddModuleLoader(true);
  console.AddMixer();
  console.AddLauncher();
  StandInConsole empty;
  char* real = realpath(console.root().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string root = real;
  std::free(real);
  const std::string link = empty.File("link");
  ASSERT_EQ(symlink(console.root().c_str(), link.c_str()), 0);

  PlatformUseConsoleDevices(empty.root());
  setenv("VANTRY_DEVICE_ROOT", (link + "/").c_str(), 1);
  EXPECT_TRUE(PlatformApplyDeviceRootVariable());
  EXPECT_EQ(PlatformDeviceRoot(), root);
  Gp2xStartUp();
  Gp2xSetCpuClock(250);
  EXPECT_EQ(console.Register(0x28E4), 0x0140);
  EXPECT_EQ(console.Register(0x910), 0x5D04);
  Gp2xShutDown();
  {
    ScopedChdir here(console.root());
    EXPECT_EQ(Gp2xInstallMmuHack(), 0);
  }
  EXPECT_NE(console.ModuleLoaderLog(), "");
  const int mixer = PlatformOpenMixer();
  EXPECT_NE(mixer, -1);
  PlatformCloseMixer(mixer);
  EXPECT_EQ(LauncherChildStatus(), 0) << "99: the launcher did not start";
  EXPECT_EQ(ReadFileText(console.File("launcher.log")), root + "/usr/gp2x/gp2xmenu|" + root + "/usr/gp2x\n");

  const struct {
    std::string value, why;
  } bad[] = {
      {"relative/folder", "a relative path"},
      {"", "empty"},
      {console.File("dev/mem"), "not a folder"},
      {console.File("missing"), "No such file or directory"},
      {console.File("dev/mem/below"), "Not a directory"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.value);
    PlatformUseConsoleDevices(empty.root());
    setenv("VANTRY_DEVICE_ROOT", b.value.c_str(), 1);
    LogCapture log;
    EXPECT_FALSE(PlatformApplyDeviceRootVariable());
    EXPECT_EQ(PlatformDeviceRoot(), empty.root());
    EXPECT_NE(log.Text().find("[FATAL] "), std::string::npos);
    EXPECT_NE(log.Text().find("VANTRY_DEVICE_ROOT=" + b.value + " is not the absolute path of a folder (" + b.why +
                              "): the program stops before it opens any device"),
              std::string::npos)
        << log.Text();
  }
  // Unset, or on the stand-in: nothing changes.
  unsetenv("VANTRY_DEVICE_ROOT");
  EXPECT_TRUE(PlatformApplyDeviceRootVariable());
  EXPECT_EQ(PlatformDeviceRoot(), empty.root());
  for (const char* value : {"relative/folder", ""}) {
    setenv("VANTRY_DEVICE_ROOT", value, 1);
    PlatformUseStandIn();
    EXPECT_TRUE(PlatformApplyDeviceRootVariable());
    EXPECT_EQ(PlatformDeviceRoot(), "");
  }
  setenv("VANTRY_DEVICE_ROOT", console.root().c_str(), 1);
  PlatformUseStandIn();
  EXPECT_TRUE(PlatformApplyDeviceRootVariable());
  EXPECT_EQ(PlatformDeviceRoot(), "");
  EXPECT_EQ(Gp2xInstallMmuHack(), 1);
  unsetenv("VANTRY_DEVICE_ROOT");
}

// The desktop's stand-in: a register block of its own (a 200 MHz console),
// and no patch, mixer or launcher.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformUseStandIn();
    PlatformMemoryDevicePresent = true;
    PlatformResetConsoleRegisters();
  }
  void TearDown() override {
    PlatformMemoryDevicePresent = true;
    PlatformResetConsoleRegisters();
  }
  static uint16_t Reg(uint32_t offset) { return PlatformConsoleRegisters()[offset / 2]; }
};

TEST_F(StandIn, ClockAndCopyOnTheBlockOfItsOwn) {
  Gp2xStartUp();
  EXPECT_EQ(Reg(0x28E4), Reg(0x290C));
  EXPECT_EQ(Gp2xReadClockHz(), 199065600u);
  Gp2xSetCpuClock(250);
  EXPECT_EQ(Reg(0x910), 0x5D04);
  Gp2xShutDown();
  EXPECT_EQ(Reg(0x910), 0x4804);
}

TEST_F(StandIn, NoRegisterTouchedWhenTheDeviceDoesNotOpen) {
  PlatformMemoryDevicePresent = false;
  PlatformConsoleRegisters()[0x290C / 2] = 0xABCD;
  Gp2xStartUp();
  Gp2xSetCpuClock(250);
  Gp2xWriteClockPll(100);
  EXPECT_EQ(Gp2xReadClockHz(), 0u);
  Gp2xShutDown();
  EXPECT_EQ(Reg(0x28E4), 0x0000);
  EXPECT_EQ(Reg(0x910), 0x4904);
}

TEST_F(StandIn, NoPatchMixerOrLauncher) {
  EXPECT_EQ(Gp2xInstallMmuHack(), 1);
  testing::internal::CaptureStdout();
  Gp2xOpenMixer();
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open mixer\n");
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  EXPECT_EQ(PlatformStartLauncher("/", "/bin/true"), -1);
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
}

}  // namespace
