// ROM-set loading, memory initialisation and the CMOS file; the real ROM sets
// running on the memory map.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/tarnmem.h"
#include "tests/machine_globals.h"
#include "tests/test_support.h"

namespace {

// `size` copies of `fill`, 16 KiB by default, so the first byte of a bank shows which file it
// loaded.
std::string Rom(char fill, size_t size = 16384) { return std::string(size, fill); }

// A working directory with config/roms.cfg holding `config` and roms/ with
// the named images.
std::string MakeConfigDir(const std::string& config,
                          const std::vector<std::pair<std::string, std::string>>& roms) {
  std::string dir = MakeTempDir();
  mkdir((dir + "/config").c_str(), 0755);
  mkdir((dir + "/roms").c_str(), 0755);
  // roms/sub holds the images named through a subdirectory, such as sub/basic.rom.
  mkdir((dir + "/roms/sub").c_str(), 0755);
  WriteFile(dir + "/config/roms.cfg", config);
  for (auto& [name, data] : roms) WriteFile(dir + "/roms/" + name, data);
  return dir;
}

// A 17-line section: the OS, then banks 15 down to 0.
std::string Section(const std::string& os, const std::vector<std::string>& banks, const char* eol = "\n") {
  std::string s = os + eol;
  for (int i = 0; i < 16; ++i) s += (i < static_cast<int>(banks.size()) ? banks[i] : std::string("EMPTY")) + eol;
  return s;
}

class RomSet : public ::testing::Test {
 protected:
  void TearDown() override {
    ResetMachineGlobals();
    MemUseFlatRam();
  }
};

// The config holds four sections, one for each model number from 0 to 3, and only the last uses
// CRLF. The section's bank lines fill banks from 15 downwards, so the six names given land in
// banks 15 to 10.
TEST_F(RomSet, KeywordsPathsAndLineEnds) {
  std::string dir = MakeTempDir();
  std::string absolute = dir + "/elsewhere.rom";
  WriteFile(absolute, Rom('Z'));
  std::string model0 = Section("os.rom", {"Ram", "empty", "sub\\basic.rom", absolute, "ram.rom", "EMPTYNAME.rom"});
  std::string config = model0 + Section("os.rom", {}) + Section("os.rom", {}) +
                       Section("os.rom", {"sub/basic.rom"}, "\r\n");
  std::string work = MakeConfigDir(config, {{"os.rom", Rom('O')}, {"sub/basic.rom", Rom('B')}});
  ScopedChdir cd(work);

  MachineType = ModelB;
  InitMemory(1, 0);
  EXPECT_EQ(RomDirectory, work + "/roms/");
  EXPECT_EQ(MainRam[0xC000], 'O');
  EXPECT_EQ(BankIsRam[15], 1);  // "Ram"
  EXPECT_EQ(BankIsRam[14], 0);  // "empty"
  EXPECT_EQ(PagedRomBanks[14][0], 0);
  EXPECT_EQ(PagedRomBanks[13][0], 'B');  // backslashes become slashes
  EXPECT_EQ(PagedRomBanks[12][0], 'Z');  // an absolute path
  EXPECT_EQ(BankIsRam[11], 1);           // a file named ram.rom is the keyword
  EXPECT_EQ(BankIsRam[10], 0);           // EMPTY... is never a file
  EXPECT_EQ(ROMSEL, 15);

  MachineType = Master128;  // CRLF line ends, lines 52-68
  InitMemory(1, 0);
  EXPECT_EQ(PagedRomBanks[15][0], 'B');
  EXPECT_EQ(BankIsRam[14], 0);
}

// Reset without reload (first argument 0) keeps bank 15's contents and its RAM flag, but clears
// main and shadow RAM and sets private byte &3B2 to 4. A full reload then clears the bank.
TEST_F(RomSet, ResetWithoutReloadKeepsSidewaysRam) {
  std::string work = MakeConfigDir(Section("os.rom", {"RAM"}), {{"os.rom", Rom('O')}});
  ScopedChdir cd(work);
  MachineType = ModelB;
  InitMemory(1, 0);
  PagedRomBanks[15][10] = 0x77;
  MainRam[0x1000] = 0x66;
  ShadowRam[0x3000] = 0x55;
  InitMemory(0, 0);
  EXPECT_EQ(PagedRomBanks[15][10], 0x77);
  EXPECT_EQ(BankIsRam[15], 1);
  EXPECT_EQ(MainRam[0x1000], 0);
  EXPECT_EQ(ShadowRam[0x3000], 0);
  EXPECT_EQ(PrivateRam[0x3B2], 4);
  InitMemory(1, 0);
  EXPECT_EQ(PagedRomBanks[15][10], 0);
}

TEST_F(RomSet, LongLineAndShortFile) {
  // A line far longer than 80 characters names one file; a file that ends
  // after the OS line leaves the other banks empty with a warning.
  std::string longName = std::string(150, 'l') + ".rom";
  std::string work = MakeConfigDir(Section("os.rom", {longName}), {{"os.rom", Rom('O')}, {longName, Rom('L')}});
  ScopedChdir cd(work);
  MachineType = ModelB;
  InitMemory(1, 0);
  EXPECT_EQ(PagedRomBanks[15][0], 'L');

  // The file holds only the OS line and one bank line, so bank 15 is RAM and the other fifteen
  // banks must be empty.
  std::string shortWork = MakeConfigDir("os.rom\nRAM\n", {{"os.rom", Rom('O')}});
  ScopedChdir cd2(shortWork);
  testing::internal::CaptureStderr();
  InitMemory(1, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(BankIsRam[15], 1);
  for (int bank = 14; bank >= 0; --bank) EXPECT_EQ(BankIsRam[bank], 0) << bank;
  EXPECT_NE(err.find("[WARN]  "), std::string::npos);
  EXPECT_NE(err.find("left EMPTY"), std::string::npos);
}

TEST_F(RomSet, LongRomWarnsAndLoads) {
  // 16385 bytes is one over a bank. The warning is printed, and the bank still holds the file's
  // first 16384 bytes.
  std::string work = MakeConfigDir(Section("os.rom", {"big.rom"}), {{"os.rom", Rom('O')}, {"big.rom", Rom('G', 16385)}});
  ScopedChdir cd(work);
  testing::internal::CaptureStderr();
  MachineType = ModelB;
  InitMemory(1, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("did load, but this file is too large!"), std::string::npos);
  EXPECT_EQ(PagedRomBanks[15][16383], 'G');
}

using RomSetDeath = RomSet;

TEST_F(RomSetDeath, FatalErrorsExitWithStatus1) {
  // In the threadsafe style, each death statement runs in a fresh run of the test binary, not in a
  // fork of this state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string config;
    std::vector<std::pair<std::string, std::string>> roms;
    int model;
    const char* message;
  };
  // The cases are: an OS one byte short, a missing OS, a 100-byte paged ROM in bank F, a missing
  // ROM in bank E, and model 3 with only one section written.
  const Case cases[] = {
      {Section("os.rom", {}), {{"os.rom", Rom('O', 16383)}}, 0, "OS ROM .* load failed \\(file was too small\\)"},
      {Section("missing.rom", {}), {}, 0, "OS ROM .* load failed \\(unable to open file\\)"},
      {Section("os.rom", {"short.rom"}), {{"os.rom", Rom('O')}, {"short.rom", Rom('S', 100)}}, 0,
       "Paged ROM 0xF .* load failed \\(file is too small\\)"},
      {Section("os.rom", {"EMPTY", "nothere.rom"}), {{"os.rom", Rom('O')}}, 0,
       "Paged ROM 0xE .* load failed \\(unable to open file\\)"},
      {Section("os.rom", {}), {{"os.rom", Rom('O')}}, 3, "ends before the section of machine model 3"},
  };
  for (const auto& c : cases) {
    std::string work = MakeConfigDir(c.config, c.roms);
    ScopedChdir cd(work);
    MachineType = static_cast<unsigned char>(c.model);
    EXPECT_EXIT(InitMemory(1, 0), ::testing::ExitedWithCode(1), c.message);
  }
  // With no config/roms.cfg at all, startup must fail with status 1.
  std::string empty = MakeTempDir();
  ScopedChdir cd(empty);
  EXPECT_EXIT(InitMemory(1, 0), ::testing::ExitedWithCode(1), "roms.cfs .* load failed \\(unable to open file");
}

TEST_F(RomSet, CmosFileMissingShortAndGood) {
  std::string work = MakeConfigDir(Section("os.rom", {}), {{"os.rom", Rom('O')}});
  ScopedChdir cd(work);
  MachineType = ModelB;
  // RomDirectory ends in a slash, so joining it with "/tarnstate" gives the double slash.
  std::string cmosDir = work + "/roms//tarnstate";
  mkdir((work + "/roms/tarnstate").c_str(), 0755);

  InitMemory(1, 0);  // missing: the defaults
  EXPECT_EQ(CMOSRAM[19], 0xC9);
  EXPECT_EQ(CMOSRAM[30], 0xA2);
  EXPECT_EQ(CMOSRAM[63], 0);

  // 49 bytes is one short of the 50 required, so the file is warned about and the defaults are
  // used.
  WriteFile(cmosDir + "/cmos.ram", std::string(49, '\x11'));
  testing::internal::CaptureStderr();
  InitMemory(0, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("is not 50 bytes long, guessing defaults instead!"), std::string::npos);
  EXPECT_EQ(CMOSRAM[19], 0xC9);

  // A good file fills CMOSRAM from index 14 onwards: byte 0 goes to 14, and byte 49 goes to 14 +
  // 49 = 63.
  std::string good(50, '\0');
  for (int i = 0; i < 50; ++i) good[i] = static_cast<char>(0x80 + i);
  WriteFile(cmosDir + "/cmos.ram", good);
  InitMemory(0, 0);
  EXPECT_EQ(CMOSRAM[14], 0x80);
  EXPECT_EQ(CMOSRAM[63], 0x80 + 49);
}

// The real operating systems run on the memory map from their reset vector.
TEST_F(RomSet, RealRomSetsRunAMillionInstructions) {
  std::string work = MakeRomWorkDir();
  // Skipped, not failed, when the shared ROM images are absent.
  if (work.empty()) GTEST_SKIP() << "shared ROM images not found beside the repository (../shared/roms)";
  ScopedChdir cd(work);
  struct Case {
    int model;
    int resetVector;
    std::vector<std::pair<int, std::string>> titles;
  };
  const Case cases[] = {
      {ModelB, -1, {{15, "BASIC"}, {14, "DFS"}}},
      {Master128, -1, {{12, "BASIC"}, {13, "Acorn ADFS"}, {9, "DFS"}, {11, "Edit"}}},
  };
  for (const auto& c : cases) {
    MachineType = static_cast<unsigned char>(c.model);
    InitMemory(1, 0);
    CpuReset();
    // After reset, PC is the little-endian word at &FFFC–&FFFD of main RAM.
    EXPECT_EQ(PC, MainRam[0xFFFC] | MainRam[0xFFFD] << 8);
    for (auto& [bank, title] : c.titles) {
      char buf[64];
      // Each title only needs to begin with the expected text.
      EXPECT_EQ(std::string(CopyRomTitle(bank, buf, sizeof buf)).find(title), 0u)
          << "bank " << bank << " is '" << buf << "'";
    }
    SkipUnsupportedOpcodes = 0;  // every unsupported opcode reports itself
    testing::internal::CaptureStderr();
    for (int slice = 0; slice < 1000; ++slice) CpuExecuteSlice();
    std::string err = testing::internal::GetCapturedStderr();
    SkipUnsupportedOpcodes = 1;
    // Any report in the thousand slices fails the case, and the first 400 characters are shown.
    EXPECT_EQ(err.find("Unsupported 6502 instruction"), std::string::npos) << err.substr(0, 400);
  }
}

}  // namespace
