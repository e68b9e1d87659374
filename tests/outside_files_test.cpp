// Files from outside that the machine reads when a device starts: a FIFO in
// place of one is refused at once, never waited on (the teletext adapter's
// captures are tried in its own tests);
// and a second processor whose ROM is missing, short or not a file says so
// and stays off while the machine runs on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/machine_test_support.h"
#include "tests/test_support.h"

namespace {

// The runner, stopped after 30 s: a program that waits on a FIFO for ever
// ends with the status 124 of timeout.
ToolRun RunWithin30s(const TempWorkingDir& dir, const std::string& words) {
  return RunHeadlessProcess(dir, "timeout 30", "--dir " + dir.path() + " " + words);
}

void MakeFifo(const TempWorkingDir& dir, const std::string& relative) {
  const std::filesystem::path path = std::filesystem::path(dir.path()) / relative;
  std::filesystem::create_directories(path.parent_path());
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

TEST(OutsideFiles, AFifoInPlaceOfAFileADeviceReadsIsRefusedAtOnce) {
  const struct {
    const char* file;
    const char* words;  // what makes the program open it
    int status;
  } cases[] = {
      {"harddiscs/scsi0.dat", "--command 40200 --run 0.1", 0},
      {"harddiscs/scsi0.dsc", "--command 40200 --run 0.1", 0},
      {"harddiscs/sasi0.dat", "--command 40200 --run 0.1", 0},
      {"roms/other/6502tube.rom", "-Tube 1 --run 0.1", 0},
      {"roms/other/z80.rom", "--command 40198 --run 0.1", 0},
      {"roms/other/ccpn102.rom", "--command 40181 --run 0.1", 0},
      {"roms/other/bios.rom", "--command 40197 --run 0.1", 0},
      {"resources/relayon.snd", "--audio sound.wav --run 0.1", 0},
      // Without its font the program cannot start.
      {"resources/teletext.fnt", "--run 0.1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempWorkingDir dir;
    ASSERT_TRUE(dir.ok());
    WriteIdleRomSet(dir);
    // The hard disc's geometry is read once its image is open.
    dir.WriteFile("harddiscs/scsi0.dat", std::string(256, '\0'));
    MakeFifo(dir, c.file);
    const ToolRun r = RunWithin30s(dir, c.words);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(std::string(c.file) + " is a FIFO, not a regular file"), std::string::npos) << r.err;
  }
}

// The screen line after the one that begins with `line`, without the blanks
// that pad it to the screen's width.
std::string LineAfter(const std::string& screen, const std::string& line) {
  const size_t at = screen.find(line);
  if (at == std::string::npos) return "";
  const size_t start = screen.find('\n', at);
  if (start == std::string::npos) return "";
  std::string next = screen.substr(start + 1, screen.find('\n', start + 1) - start - 1);
  return next.substr(0, next.find_last_not_of(' ') + 1);
}

// The real OS boots on without the second processor it was asked for: the
// host's own BASIC answers, and the log names the file and what is wrong.
class SecondProcessorRom : public SharedRomSetTest {
 protected:
  MachineRun Run(const std::string& words) {
    return RunHeadlessMachine(dir_, "", words + " --run 0.2 --type 'PRINT 6*7\\n' --run 0.5");
  }
  void Replace(const std::string& relative, const std::string* data) {
    const std::filesystem::path path = std::filesystem::path(dir_.path()) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (data) dir_.WriteFile(relative, *data);
  }
};

enum RomFault { Missing, Short, Folder };

TEST_F(SecondProcessorRom, AMissingShortOrFolderRomSwitchesItsProcessorOff) {
  const std::string shortRom(100, '\x60');
  const struct {
    const char* what;
    const char* file;
    RomFault kind;
    const char* processor;
    const char* words;
    const char* banner;
  } cases[] = {
      {"65C02, missing", "roms/other/6502tube.rom", Missing, "65C02", "-Model 0 -Tube 1 --run 3", "BBC Computer"},
      {"65C02, short", "roms/other/6502tube.rom", Short, "65C02", "-Model 0 -Tube 1 --run 3", "BBC Computer"},
      {"65C02, a folder", "roms/other/6502tube.rom", Folder, "65C02", "-Model 0 -Tube 1 --run 3", "BBC Computer"},
      {"Z80, missing", "roms/other/z80.rom", Missing, "Z80", "-Model 0 --run 1 --command 40198 --run 3",
       "BBC Computer"},
      {"Z80, short", "roms/other/z80.rom", Short, "Z80", "-Model 0 --run 1 --command 40198 --run 3", "BBC Computer"},
      {"80186 on the Master, missing", "roms/other/bios.rom", Missing, "80186",
       "-Model 3 --run 3 --type '*CONFIGURE TUBE\\n' --run 0.5 --command 40197 --run 4", "Acorn MOS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Replace(c.file, c.kind == Short ? &shortRom : nullptr);
    if (c.kind == Folder) std::filesystem::create_directories(std::filesystem::path(dir_.path()) / c.file);
    const MachineRun r = Run(c.words);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string path = dir_.path() + "/" + c.file;
    const std::string problem = c.kind == Missing ? path + " is missing"
                                : c.kind == Short ? path + " holds 100 bytes, not "
                                                    : path + " is a directory, not a regular file";
    EXPECT_NE(r.err.find(std::string("The ") + c.processor + " second processor is switched off: its ROM " + problem),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.screen.find(c.banner), std::string::npos) << r.screen;
    EXPECT_EQ(LineAfter(r.screen, ">PRINT 6*7"), "        42") << r.screen;
    Replace(c.file, nullptr);
  }
}

// A client ROM file larger than its socket (1 MB here) loads its first
// bytes, as the OS ROM does, and the log says the file is too large: a
// file whose start is not the ROM leaves a processor that does nothing.
// Where the shared set has the ROM, the file is that ROM with more after
// it, and the processor comes up on it.
TEST_F(SecondProcessorRom, AClientRomLargerThanItsSocketSaysSo) {
  const size_t megabyte = 1 << 20;
  const struct {
    const char* what;
    const char* file;
    const char* shared;  // the ROM of the shared set the file starts with, or null
    const char* words;
    const char* processor;
  } cases[] = {
      {"65C02", "roms/other/6502tube.rom", "other/6502tube.rom", "-Model 0 -Tube 1 --run 3", "65C02"},
      {"Acorn Z80", "roms/other/z80.rom", "other/z80.rom", "-Model 0 --run 1 --command 40198 --run 1", "Z80"},
      {"Torch Z80", "roms/other/ccpn102.rom", nullptr, "-Model 0 --run 1 --command 40181 --run 1", "Z80"},
      {"80186", "roms/other/bios.rom", nullptr, "-Model 3 --run 1 --command 40197 --run 1", "80186"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string rom = c.shared ? ReadFileText(SharedRomDir() + "/" + c.shared) : std::string();
    if (c.shared) {
      ASSERT_FALSE(rom.empty()) << c.shared;
    }
    rom.resize(megabyte, '\xEA');
    Replace(c.file, &rom);
    const MachineRun r = Run(c.words);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string path = dir_.path() + "/" + c.file;
    EXPECT_NE(r.err.find("[" + path + "] did load, but this file is too large!"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(std::string("The ") + c.processor + " second processor is switched off"), std::string::npos)
        << r.err;
    if (std::string(c.what) == "65C02") {
      EXPECT_NE(r.screen.find("Acorn TUBE 6502 64K"), std::string::npos) << r.screen;
      EXPECT_EQ(LineAfter(r.screen, ">PRINT 6*7"), "        42") << r.screen;
    }
    Replace(c.file, nullptr);
  }
}

}  // namespace
