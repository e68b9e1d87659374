// The system VIA's wiring: keyboard matrix and CA2, the addressable latch and
// its strobes, port B inputs, CA1/CB1, and the Master's CMOS clock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/tarnmem.h"

#include "tests/test_support.h"
#include "tests/via_test_support.h"

namespace {

class SysViaTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetViaTestMachine(); }
  void TearDown() override {
    RestoreViaTestMachine();
    RomDirectory = savedRomDirectory_;
  }
  std::string savedRomDirectory_ = RomDirectory;
};

void W(int reg, int value) { SysViaWriteRegister(reg, value); }
int R(int reg) { return SysViaReadRegister(reg); }

// Sets latch bit `bit` to `level` through port B, as the OS does.
void Latch(int bit, int level) { W(0, (level ? 0x08 : 0) | bit); }

TEST_F(SysViaTest, PortAWriteSelectsAKeyAndBit7ReadsIt) {
  Latch(3, 0);  // auto-scan off: the CPU scans
  W(3, 0x7F);   // DDRA: bit 7 input
  W(15, 0x52);
  EXPECT_EQ(KeyboardRow, 5);
  EXPECT_EQ(KeyboardColumn, 2);
  struct Case {
    int select;  // port A byte: row in bits 4-6, column in bits 0-3
    int read;    // bit 7 of the port A read
  };
  KeyMatrixPress(5, 2);
  KeyMatrixPress(0, 0);  // SHIFT
  KeyMatrixPress(7, 9);
  const Case cases[] = {
      {0x52, 0x80}, {0x53, 0x00}, {0x42, 0x00}, {0x00, 0x80}, {0x79, 0x80},
      {0x7A, 0x00},  // columns 10-15 are not in the matrix
      {0x7F, 0x00},
  };
  for (const Case& c : cases) {
    W(15, c.select);
    EXPECT_EQ(R(15) & 0x80, c.read) << "select " << std::hex << c.select;
    EXPECT_EQ(R(15) & 0x7F, c.select & 0x7F);  // the output bits read back
  }
  // With auto-scan on, a port A write selects nothing.
  Latch(3, 1);
  W(15, 0x13);
  EXPECT_EQ(KeyboardColumn, 15);
  EXPECT_EQ(KeyboardRow, 7);
}

TEST_F(SysViaTest, KeyPressesRaiseCa2AsTheScanSeesThem) {
  W(12, 0x04);  // CA2: interrupt on a rising edge
  W(14, 0x81);  // CA2 enabled
  Latch(3, 0);
  W(15, 0x02);  // column 2 selected
  struct Step {
    int row, column;
    bool press;
    int held;   // KeysHeldCount after the step
    bool ca2;   // the CA2 flag after the step
  };
  const Step steps[] = {
      {0, 0, true, 0, false},   // SHIFT alone: not counted, no interrupt
      {0, 1, true, 0, false},   // CTRL likewise
      {3, 4, true, 1, false},   // a key in another column than the selected one
      {3, 2, true, 2, true},    // a key in the selected column
      {3, 2, true, 2, true},    // pressed again: not counted twice
      {3, 2, false, 1, true},   // a release raises nothing and clears nothing
      {3, 4, false, 0, true},
      {0, 0, false, 0, true},
  };
  for (const Step& s : steps) {
    if (s.press) {
      KeyMatrixPress(s.row, s.column);
    } else {
      KeyMatrixRelease(s.row, s.column);
    }
    EXPECT_EQ(KeysHeldCount, s.held) << s.row << "," << s.column;
    EXPECT_EQ((SysVia.ifr & ViaCA2) != 0, s.ca2) << s.row << "," << s.column;
    EXPECT_EQ((IrqLines & IrqSysVia) != 0, s.ca2);
  }
  // A port A read clears CA1 and CA2 through register 1, not register 15.
  R(15);
  EXPECT_NE(SysVia.ifr & ViaCA2, 0);
  R(1);
  EXPECT_EQ(SysVia.ifr & ViaCA2, 0);
  EXPECT_EQ(IrqLines & IrqSysVia, 0);

  // Auto-scan on: any key down outside row 0 raises CA2 at once.
  Latch(3, 1);
  KeyMatrixPress(6, 8);
  EXPECT_NE(SysVia.ifr & ViaCA2, 0);
  W(13, 0x01);
  // Another mode of CA2 (PCR bits 2-3 not 01): no keyboard interrupt.
  W(12, 0x00);
  KeyMatrixPress(6, 7);
  EXPECT_EQ(SysVia.ifr & ViaCA2, 0);
  // A port B write checks the keyboard too.
  W(12, 0x04);
  Latch(5, 0);
  EXPECT_NE(SysVia.ifr & ViaCA2, 0);
  W(1, 0x00);  // a port A write through register 1 clears CA1 and CA2
  EXPECT_EQ(SysVia.ifr & ViaCA2, 0);
  // With auto-scan off, a port A write selecting a column with a key down
  // raises it again.
  Latch(3, 0);
  EXPECT_EQ(SysVia.ifr & ViaCA2, 0);  // column 2: nothing down
  W(15, 0x07);
  EXPECT_NE(SysVia.ifr & ViaCA2, 0);
}

TEST_F(SysViaTest, PositionsOutsideTheMatrixAreIgnored) {
  const int positions[][2] = {{-2, -2}, {-1, 0}, {0, -1}, {8, 0}, {0, 10}, {100, 100}, {7, 10}, {-2, 3}};
  for (const auto& p : positions) {
    KeyMatrixPress(p[0], p[1]);
    EXPECT_EQ(KeysHeldCount, 0) << p[0] << "," << p[1];
    KeyMatrixRelease(p[0], p[1]);
  }
  for (unsigned char key : KeyMatrix) EXPECT_EQ(key, 0);
  KeyMatrixPress(7, 9);  // the last key of the matrix
  EXPECT_EQ(KeyMatrix[9 * 8 + 7], 1);
  KeyMatrixClear();
  EXPECT_EQ(KeyMatrix[9 * 8 + 7], 0);
  EXPECT_EQ(KeysHeldCount, 0);
}

TEST_F(SysViaTest, AddressableLatchLampsAndStrobes) {
  struct Step {
    int portB;      // value written to port B
    int ic32;       // IC32State after it
    int sound;      // strobes to the sound generator so far
    int speech;     // strobes to the speech processor so far
  };
  W(15, 0x9F);  // the slow data bus byte
  IC32State = 0xFF;
  const Step steps[] = {
      {0x08, 0xFF, 0, 0},  // bit 0 set: no edge
      {0x00, 0xFE, 1, 0},  // bit 0 falls: the sound chip takes the byte
      {0x00, 0xFE, 1, 0},  // stays low: no second strobe
      {0x0E, 0xFE, 1, 0},  // bit 6 set: caps-lock lamp out
      {0x06, 0xBE, 1, 0},  // bit 6 clear: lamp lit
      {0x07, 0x3E, 1, 0},  // bit 7 clear: shift-lock lamp lit
      {0x02, 0x3A, 1, 1},  // bit 2 written 0: the speech write strobe
      {0x0A, 0x3E, 1, 1},
      {0x0C, 0x3E, 1, 1},  // bits 4-5: screen wrap size
      {0x04, 0x2E, 1, 1},
  };
  for (const Step& s : steps) {
    W(0, s.portB);
    EXPECT_EQ(IC32State, s.ic32) << "port B " << s.portB;
    EXPECT_EQ(static_cast<int>(SoundStrobes.size()), s.sound) << "port B " << s.portB;
    EXPECT_EQ(static_cast<int>(SpeechStrobes.size()), s.speech) << "port B " << s.portB;
  }
  EXPECT_EQ(SoundStrobes[0], 0x9F);
  EXPECT_EQ(SpeechStrobes[0], 0x9F);
  EXPECT_EQ(IndicatorLamps.capsLock, 1);
  EXPECT_EQ(IndicatorLamps.shiftLock, 1);
  Latch(7, 1);
  Latch(6, 1);
  EXPECT_EQ(IndicatorLamps.capsLock, 0);
  EXPECT_EQ(IndicatorLamps.shiftLock, 0);
  // While the sound write enable is low every port A write reaches the chip.
  W(1, 0x80);
  W(15, 0x9F);
  ASSERT_EQ(SoundStrobes.size(), 3u);
  EXPECT_EQ(SoundStrobes[1], 0x80);
  EXPECT_EQ(SoundStrobes[2], 0x9F);
  // The Master has no speech processor on the latch.
  ResetViaTestMachine(Master128);
  Latch(2, 1);
  Latch(2, 0);
  EXPECT_TRUE(SpeechStrobes.empty());
}

TEST_F(SysViaTest, PortBInputsAndFlags) {
  struct Case {
    int model;
    int speech;   // SpeechEnabled
    int fire;     // JoystickFireDown
    int expected; // port B read with ORB 0x05, DDRB 0x0F
  };
  const Case cases[] = {
      {ModelB, 0, 0, 0xF5},      // fire buttons up, no speech chip
      {ModelB, 0, 1, 0xE5},      // fire button 0 down
      {ModelB, 1, 0, 0xB5},      // speech fitted (absent unit): not ready, no interrupt
      {Master128, 1, 0, 0xF5},   // the Master has no speech lines
  };
  for (const Case& c : cases) {
    ResetViaTestMachine(c.model);
    SpeechEnabled = c.speech;
    JoystickFireDown = c.fire;
    SysVia.orb = 0x05;
    SysVia.ddrb = 0x0F;
    SysVia.ifr = ViaCB1;
    EXPECT_EQ(R(0), c.expected);
    EXPECT_EQ(SysVia.ifr & ViaCB1, 0);  // the read clears CB1
  }
  SpeechEnabled = 0;
  // CB1 is the converter's end of conversion; a port B write clears it and
  // CB2 unless CB2 is independent (PCR bit 5).
  W(14, 0x98);
  SysViaSignalAdcDone(0);
  EXPECT_EQ(R(13), 0x90);
  SysVia.ifr |= ViaCB2;
  W(12, 0x20);
  W(0, 0x0F);
  EXPECT_EQ(R(13), 0x88);
  W(12, 0x00);
  W(0, 0x0F);
  EXPECT_EQ(R(13), 0x00);
}

TEST_F(SysViaTest, VerticalSyncOnCa1FollowsTheActiveEdge) {
  struct Case {
    int pcr;
    int level;
    bool flag;
  };
  const Case cases[] = {{0x00, 1, false}, {0x00, 0, true}, {0x01, 1, true}, {0x01, 0, false}};
  for (const Case& c : cases) {
    ResetViaTestMachine();
    W(12, c.pcr);
    W(14, 0x82);
    SysViaSignalVsync(c.level);
    EXPECT_EQ((SysVia.ifr & ViaCA1) != 0, c.flag) << c.pcr << " " << c.level;
    EXPECT_EQ((IrqLines & IrqSysVia) != 0, c.flag);
  }
}

// The clock with an injected local time: Sunday 17 March 2024, 13:45:09.
std::tm FixedTime() {
  std::tm t{};
  t.tm_sec = 9;
  t.tm_min = 45;
  t.tm_hour = 13;
  t.tm_mday = 17;
  t.tm_mon = 2;
  t.tm_year = 124;
  t.tm_wday = 0;
  return t;
}
int InjectedYear = 124;
std::tm YearTime() {
  std::tm t = FixedTime();
  t.tm_year = InjectedYear;
  return t;
}

TEST_F(SysViaTest, ClockRegistersGiveTheLocalTimeInBcd) {
  CmosLocalTime = FixedTime;
  for (int reg = 14; reg < 64; ++reg) CMOSRAM[reg] = reg ^ 0xA5;
  struct Case {
    int reg;
    int value;
  };
  const Case cases[] = {
      {0, 0x09}, {1, 0}, {2, 0x45}, {3, 0}, {4, 0x13}, {5, 0}, {6, 0x01}, {7, 0x17}, {8, 0x03},
      {9, 0x14},                          // 2024: (124 - 10) modulo 100
      {10, 0}, {11, 0}, {12, 0}, {13, 0},
      {0x12, 0x12 ^ 0xA5}, {63, 63 ^ 0xA5},
      {0x52, 0x12 ^ 0xA5},                // six address lines: 0x52 is register 0x12
      {0x40, 0x09},                       // and 0x40 is the seconds
      {0xFF, 63 ^ 0xA5},
  };
  for (const Case& c : cases) EXPECT_EQ(RtcReadRegister(c.reg), c.value) << "register " << c.reg;

  CmosLocalTime = YearTime;
  const int years[][2] = {{109, 0x99}, {110, 0x00}, {119, 0x09}, {124, 0x14}, {199, 0x89}, {210, 0x00}};
  for (const auto& y : years) {
    InjectedYear = y[0];
    EXPECT_EQ(RtcReadRegister(9), y[1]) << "year " << 1900 + y[0];
  }
  EXPECT_EQ(BinToBcd(59), 0x59);
  EXPECT_EQ(BinToBcd(0), 0x00);
}

// The host clock the CMOS file's writes are spaced by.
unsigned FakeHostMs = 0;
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
unsigned FakeHostClock() { return FakeHostMs; }

class CmosFile : public SysViaTest {
 protected:
  void SetUp() override {
    SysViaTest::SetUp();
    ResetViaTestMachine(Master128);
    dir_ = MakeTempDir();
    RomDirectory = dir_ + "/roms/";
    ::mkdir((dir_ + "/roms").c_str(), 0755);
    ::mkdir((dir_ + "/roms/tarnstate").c_str(), 0755);
    for (int reg = 14; reg < 64; ++reg) CMOSRAM[reg] = reg;
    // Long after any write of an earlier test, and nothing held back.
    FakeHostMs += 100000;
    CmosHostMilliseconds = FakeHostClock;
    CmosFileWasRead(false);
  }
  void TearDown() override {
    CmosFileWasRead(false);
    CmosHostMilliseconds = CmosMonotonicMilliseconds;
    SysViaTest::TearDown();
  }
  std::string FileBytes() { return ReadFileText(CmosFilePath()); }
  int FileByte(int reg) {
    const std::string bytes = FileBytes();
    return bytes.size() == 50 ? static_cast<unsigned char>(bytes[reg - 14]) : -1;
  }
  // The names in tarnstate/ besides cmos.ram: a temporary file left behind
  // would show here.
  std::vector<std::string> OtherNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/roms/tarnstate"))
      if (entry.path().filename() != "cmos.ram") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

// The MOS's sequence: address to port A, latched by a port B write with bits
// 7 and 6 set; the data to port A; then a data-strobe change in write mode.
void MasterCmosWrite(int address, int value) {
  Latch(1, 0);  // write mode
  W(15, address);
  W(0, 0xC0 | 0x08 | 2);  // latch the address, chip enable on, strobe high
  W(15, value);
  W(0, 0x40 | 2);         // strobe low: the byte moves
  W(0, 0x00 | 2);         // chip enable off
}

TEST_F(CmosFile, MasterWriteStoresTheByteAndRewritesTheFile) {
  W(3, 0xFF);
  MasterCmosWrite(0x20, 0x55);
  EXPECT_EQ(CMOSRAM[0x20], 0x55);
  std::string bytes = FileBytes();
  ASSERT_EQ(bytes.size(), 50u);
  for (int reg = 14; reg < 64; ++reg) {
    EXPECT_EQ(static_cast<unsigned char>(bytes[reg - 14]), reg == 0x20 ? 0x55 : reg) << reg;
  }
  EXPECT_EQ(OtherNames(), std::vector<std::string>{});  // no temporary file is left

  // Reading back: read mode, the address latched, the strobe moves the byte
  // into port A, which reads it with DDRA as input.
  W(3, 0x00);
  Latch(1, 1);
  W(15, 0x20);
  W(0, 0xC0 | 0x08 | 2);
  W(0, 0x40 | 2);
  EXPECT_EQ(R(15), 0x55);

  // Clock registers cannot be set and do not touch the file.
  std::remove(CmosFilePath().c_str());
  FakeHostMs += CmosSaveIntervalMs;
  CmosWriteRegister(0x05, 0x77);
  EXPECT_EQ(CMOSRAM[5], 0);
  struct stat st;
  EXPECT_NE(::stat(CmosFilePath().c_str(), &st), 0);
  // Addresses wrap at 64.
  CmosWriteRegister(0x60, 0x33);
  EXPECT_EQ(CMOSRAM[0x20], 0x33);
  EXPECT_EQ(FileBytes().size(), 50u);
}

// A program that writes the CMOS RAM in a loop rewrites the file once a
// second of host time, not once a write; the last change always reaches it:
// when its second is up, at quit, and before a reset reads the file again.
TEST_F(CmosFile, TheFileIsWrittenAtMostOnceASecondAndLosesNoChange) {
  const unsigned start = FakeHostMs;
  CmosWriteRegister(0x20, 0x01);
  EXPECT_EQ(FileByte(0x20), 0x01) << "the first change goes at once";
  for (int i = 0; i < 1000; ++i) {
    FakeHostMs = start + static_cast<unsigned>(i);
    CmosWriteRegister(0x20, 0x10 + i % 7);
    CmosWriteRegister(0x21, i & 0xFF);
    SysViaSignalVsync(1);
    SysViaSignalVsync(0);
  }
  EXPECT_EQ(FileByte(0x20), 0x01) << "held back within the second";
  EXPECT_EQ(FileByte(0x21), 0x21);
  FakeHostMs = start + CmosSaveIntervalMs;
  SysViaSignalVsync(1);  // the next frame after the second
  EXPECT_EQ(FileByte(0x20), 0x10 + 999 % 7);
  EXPECT_EQ(FileByte(0x21), 999 & 0xFF);

  // At quit.
  FakeHostMs += 10;
  CmosWriteRegister(0x22, 0xAB);
  EXPECT_EQ(FileByte(0x22), 0x22);
  CmosSaveNow();
  EXPECT_EQ(FileByte(0x22), 0xAB);
  // Before a reset reads the file back: the change is kept, not undone.
  FakeHostMs += 10;
  CmosWriteRegister(0x23, 0xCD);
  LoadCmosRam();
  EXPECT_EQ(CMOSRAM[0x23], 0xCD);
  EXPECT_EQ(FileByte(0x23), 0xCD);
  // A write that changes nothing rewrites nothing.
  std::remove(CmosFilePath().c_str());
  FakeHostMs += 10 * CmosSaveIntervalMs;
  CmosWriteRegister(0x23, 0xCD);
  CmosSaveNow();
  EXPECT_EQ(FileBytes(), "");
  // The clock wraps: the spacing still holds.
  FakeHostMs = 0xFFFFFF00u;
  CmosWriteRegister(0x24, 0x01);
  EXPECT_EQ(FileByte(0x24), 0x01);
  FakeHostMs = 0xFFFFFF00u + CmosSaveIntervalMs - 1;
  CmosWriteRegister(0x24, 0x02);
  EXPECT_EQ(FileByte(0x24), 0x01);
  FakeHostMs = 0xFFFFFF00u + CmosSaveIntervalMs;
  CmosSaveIfDue();
  EXPECT_EQ(FileByte(0x24), 0x02);
  // The spacing is the file's own: a machine on another ROM directory
  // writes its first change at once.
  CmosWriteRegister(0x25, 0x01);
  const std::string other = MakeTempDir();
  RomDirectory = other + "/roms/";
  CmosWriteRegister(0x25, 0x02);
  EXPECT_EQ(FileByte(0x25), 0x02);
  RomDirectory = dir_ + "/roms/";
  EXPECT_EQ(FileByte(0x25), 0x25) << "held back within the second";
}

// The file goes through a fresh temporary name: a link planted beside it,
// at the name the file once used or at a name one might guess, is never
// followed, so the program cannot be made to overwrite another file.
TEST_F(CmosFile, ALinkPlantedAtATemporaryNameIsNotFollowed) {
  const std::string victim = dir_ + "/victim";
  ASSERT_TRUE(WriteFile(victim, "precious"));
  const std::vector<std::string> planted = {"cmos.ram.new", "cmos.ram.tmp",
                                            "cmos.ram.tmp" + std::to_string(static_cast<long>(getpid()))};
  for (const std::string& name : planted)
    ASSERT_EQ(::symlink(victim.c_str(), (dir_ + "/roms/tarnstate/" + name).c_str()), 0) << name;
  CmosWriteRegister(0x30, 0x42);
  EXPECT_EQ(ReadFileText(victim), "precious");
  struct stat st;
  ASSERT_EQ(::lstat(CmosFilePath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(FileByte(0x30), 0x42);
  std::vector<std::string> expected = planted;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(OtherNames(), expected) << "no temporary file is left";
}

// A CMOS file linked elsewhere (kept with the user's other settings, say)
// goes on taking the *CONFIGURE settings: the file the link leads to is
// written, keeping its mode, and the link stays. A link that leads to no
// file is left as it is, and the failure logged.
TEST_F(CmosFile, ALinkedFileTakesTheWritesAndTheLinkStays) {
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  const std::string linked = elsewhere + "/cmos.ram";
  ASSERT_TRUE(WriteFile(linked, std::string(50, '\0')));
  ASSERT_EQ(::chmod(linked.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(linked.c_str(), CmosFilePath().c_str()), 0);
  CmosWriteRegister(0x30, 0x42);
  const std::string bytes = ReadFileText(linked);
  ASSERT_EQ(bytes.size(), 50u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0x30 - 14]), 0x42);
  struct stat st;
  ASSERT_EQ(::lstat(CmosFilePath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  ASSERT_EQ(::stat(linked.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(OtherNames(), std::vector<std::string>{});
  EXPECT_EQ(std::filesystem::directory_iterator(elsewhere)->path().filename(), "cmos.ram");

  ASSERT_EQ(::remove(linked.c_str()), 0);
  {
    LogCapture log;
    FakeHostMs += CmosSaveIntervalMs;
    CmosWriteRegister(0x30, 0x43);
    EXPECT_NE(log.Text().find("CMOS RAM not saved"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("leads to no file"), std::string::npos) << log.Text();
  }
  ASSERT_EQ(::lstat(CmosFilePath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  EXPECT_FALSE(std::filesystem::exists(linked));
  // With the link gone, the change held back is saved.
  ASSERT_EQ(::remove(CmosFilePath().c_str()), 0);
  FakeHostMs += CmosSaveIntervalMs;
  CmosSaveIfDue();
  EXPECT_EQ(FileByte(0x30), 0x43);
}

TEST_F(CmosFile, AFailedWriteIsLoggedOnceAndTriedAgain) {
  // The file's name is taken by a directory: the new file cannot replace it.
  const std::string path = CmosFilePath();
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(path + "/keep", "x"));
  {
    LogCapture log;
    CmosWriteRegister(0x30, 0x01);
    EXPECT_NE(log.Text().find("[ERROR]"), std::string::npos);  // no silent loss
    EXPECT_NE(log.Text().find("CMOS RAM not saved"), std::string::npos);
    FakeHostMs += CmosSaveIntervalMs;
    CmosWriteRegister(0x30, 0x02);
    EXPECT_EQ(Occurrences(log.Text(), "[ERROR]"), 1u) << "once, not once a second";
  }
  EXPECT_EQ(CMOSRAM[0x30], 0x02);  // the value stays in the CMOS RAM
  EXPECT_EQ(OtherNames(), std::vector<std::string>{}) << "no temporary file is left";
  // Once the file can be written again, the change held back goes to it.
  std::filesystem::remove_all(path);
  FakeHostMs += CmosSaveIntervalMs;
  SysViaSignalVsync(1);
  EXPECT_EQ(FileByte(0x30), 0x02);
  // A folder that cannot be made (a file stands where it would be): logged.
  ASSERT_TRUE(WriteFile(dir_ + "/blocked", "x"));
  RomDirectory = dir_ + "/blocked/";
  {
    LogCapture log;
    FakeHostMs += CmosSaveIntervalMs;
    CmosWriteRegister(0x30, 0x03);
    EXPECT_NE(log.Text().find("[ERROR]"), std::string::npos);
  }
  EXPECT_EQ(CMOSRAM[0x30], 0x03);
}

// A fresh working directory has no tarnstate folder: the first write makes it.
TEST_F(CmosFile, TheFolderIsMadeWhenMissing) {
  RomDirectory = dir_ + "/fresh/roms/";
  CmosWriteRegister(0x1E, 0x42);
  const std::string bytes = FileBytes();
  ASSERT_EQ(bytes.size(), 50u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0x1E - 14]), 0x42);
}

TEST_F(CmosFile, OtherModelsHaveNoClockOnTheLatch) {
  for (int model : {ModelB, ModelBWithRamBoard, ModelBPlus}) {
    ResetViaTestMachine(model);
    CMOSRAM[0x20] = 0x11;
    MasterCmosWrite(0x20, 0x55);
    EXPECT_EQ(CMOSRAM[0x20], 0x11) << model;
  }
  struct stat st;
  EXPECT_NE(::stat(CmosFilePath().c_str(), &st), 0);
}

}  // namespace
