// The SCSI and SASI hard-disc interfaces driven through their registers, as
// a filing system drives them: select, command block, data, status, message.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/6502core.h"
#include "core/clock.h"
#include "frontend/tarnwin.h"
#include "peripherals/sasi.h"
#include "peripherals/scsi.h"
#include "tests/test_support.h"

namespace {

struct Interface {
  const char* name;
  int (*read)(int);
  void (*write)(int, int);
  void (*open)();
  int commandLine;  // register 1's C/D bit: set from the status phase on
};
const Interface Scsi = {"SCSI", ScsiReadRegister, ScsiWriteRegister, ScsiOpenImages, 0x80};
const Interface Sasi = {"SASI", SasiReadRegister, SasiWriteRegister, SasiOpenImage, 0x20};

struct Reply {
  std::vector<uint8_t> data;
  int status = -1;
  int message = -1;
};

// Selects the target, sends the command block, writes `out` as data (up to
// where the target ends the data phase, as a filing system watching C/D
// does), reads `in` data bytes and then the status and message bytes.
Reply Transact(const Interface& bus, const std::vector<uint8_t>& command, const std::vector<uint8_t>& out = {},
          size_t in = 0) {
  bus.write(0, 0x01);  // the target's id with the select line up
  bus.write(2, 0x01);  // select line down: the target asks for the command
  for (uint8_t b : command) bus.write(0, b);
  for (uint8_t b : out) {
    if (bus.read(1) & bus.commandLine) break;
    bus.write(0, b);
  }
  Reply reply;
  for (size_t i = 0; i < in; ++i) reply.data.push_back(static_cast<uint8_t>(bus.read(0)));
  reply.status = bus.read(0);
  reply.message = bus.read(0);
  return reply;
}

std::vector<uint8_t> Pattern(size_t bytes) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return data;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& data, size_t from, size_t bytes) {
  return std::vector<uint8_t>(data.begin() + from, data.begin() + from + bytes);
}

// A 22-byte geometry record for `cylinders` and `heads`.
std::vector<uint8_t> Geometry(int cylinders, int heads) {
  std::vector<uint8_t> record(22);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(0xA0 + i);
  record[13] = static_cast<uint8_t>(cylinders >> 8);
  record[14] = static_cast<uint8_t>(cylinders);
  record[15] = static_cast<uint8_t>(heads);
  return record;
}

int OpenDescriptorsUnder(const std::string& dir) {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  while (dirent* entry = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (std::string(target).rfind(dir, 0) == 0) ++count;
  }
  closedir(fds);
  return count;
}

class HardDiscTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chdir_ = std::make_unique<ScopedChdir>(dir_.path());
    HardDriveEnabled = 1;
    IrqLines = 0;
    mkdir(Dir().c_str(), 0755);
    // Idle buses with the host's select line down and 0 last written, as at
    // power-on: the buses go free, and a write to register 2 of a free bus
    // only lowers the line and leaves its byte on the data lines.
    ScsiCloseImages();
    SasiCloseImage();
    ScsiWriteRegister(2, 0);
    SasiWriteRegister(2, 0);
  }
  void TearDown() override {
    ScsiCloseImages();
    SasiCloseImage();
    HardDriveEnabled = 0;
    IrqLines = 0;
  }
  std::string Dir() const { return dir_.path() + "/harddiscs"; }
  std::string File(const std::string& name) const { return Dir() + "/" + name; }
  void Open() {
    ScsiOpenImages();
    SasiOpenImage();
  }

  TempDir dir_;
  std::unique_ptr<ScopedChdir> chdir_;
};

TEST_F(HardDiscTest, StatusRegistersOnAnIdleBusAndWhileDisabled) {
  Open();
  struct Case {
    const Interface* bus;
    int reg;
    int enabledValue;
  };
  const Case cases[] = {{&Scsi, 0, 0x00}, {&Scsi, 1, 0x20}, {&Scsi, 2, 0xFF}, {&Scsi, 3, 0xFF},
                        {&Sasi, 1, 0x87}, {&Sasi, 2, 0x87}, {&Sasi, 3, 0xFF}};
  for (const Case& c : cases) {
    HardDriveEnabled = 1;
    EXPECT_EQ(c.bus->read(c.reg), c.enabledValue) << c.bus->name << " register " << c.reg;
    HardDriveEnabled = 0;
    EXPECT_EQ(c.bus->read(c.reg), 0xFF) << c.bus->name << " register " << c.reg << " disabled";
  }
  // Disabled, the interfaces take no writes: no IRQ, no selection.
  ScsiWriteRegister(3, 0xFF);
  ScsiWriteRegister(0, 0x01);
  SasiWriteRegister(0, 0x01);
  HardDriveEnabled = 1;
  EXPECT_EQ(IrqLines, 0);
  EXPECT_EQ(ScsiReadRegister(1), 0x20);
  EXPECT_EQ(SasiReadRegister(1), 0x87);
}

TEST_F(HardDiscTest, DisabledOpenMakesNoFiles) {
  rmdir(Dir().c_str());
  HardDriveEnabled = 0;
  Open();
  struct stat st;
  EXPECT_NE(stat(Dir().c_str(), &st), 0);
}

TEST_F(HardDiscTest, OpenCreatesMissingImagesInTheirDirectory) {
  rmdir(Dir().c_str());
  LogCapture log;
  Open();
  for (const char* name : {"scsi0.dat", "scsi1.dat", "scsi2.dat", "scsi3.dat", "sasi0.dat"}) {
    struct stat st;
    ASSERT_EQ(stat(File(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_size, 0) << name;
  }
  const std::string text = log.Text();
  EXPECT_NE(text.find("Opening/Closing SCSI file: '" + File("scsi3.dat") + "'"), std::string::npos) << text;
  EXPECT_NE(text.find("Loading SCSI file: '" + File("scsi0.dsc") + "'"), std::string::npos) << text;
  EXPECT_NE(text.find("Opening/Closing SASI file: '" + File("sasi0.dat") + "'"), std::string::npos) << text;
}

TEST_F(HardDiscTest, ReadOfTwoBlocksFromBlockFive) {
  const std::vector<uint8_t> image = Pattern(12 * 256);
  WriteBytes(File("scsi0.dat"), image);
  WriteBytes(File("sasi0.dat"), image);
  Open();
  for (const Interface* bus : {&Scsi, &Sasi}) {
    const Reply r = Transact(*bus, {0x08, 0x00, 0x00, 0x05, 0x02, 0x00}, {}, 512);
    EXPECT_EQ(r.data, Slice(image, 1280, 512)) << bus->name;
    EXPECT_EQ(r.status, 0) << bus->name;
    EXPECT_EQ(r.message, 0) << bus->name;
  }
  EXPECT_EQ(ScsiReadRegister(1), 0x20) << "the bus is free again";
}

// A read of several blocks in one command moves on a block at a time: every
// byte of three blocks, and of 256 (a count of 0), is the image's own.
TEST_F(HardDiscTest, ReadOfManyBlocksAdvancesBlockByBlock) {
  const std::vector<uint8_t> image = Pattern(300 * 256);
  WriteBytes(File("scsi0.dat"), image);
  WriteBytes(File("sasi0.dat"), image);
  Open();
  for (const Interface* bus : {&Scsi, &Sasi}) {
    const Reply three = Transact(*bus, {0x08, 0x00, 0x00, 0x07, 0x03, 0x00}, {}, 3 * 256);
    EXPECT_EQ(three.data, Slice(image, 7 * 256, 3 * 256)) << bus->name;
    EXPECT_EQ(three.status, 0) << bus->name;
    const Reply all = Transact(*bus, {0x08, 0x00, 0x00, 0x02, 0x00, 0x00}, {}, 256 * 256);
    EXPECT_EQ(all.data, Slice(image, 2 * 256, 256 * 256)) << bus->name;
    EXPECT_EQ(all.status, 0) << bus->name;
    EXPECT_EQ(all.message, 0) << bus->name;
  }
}

TEST_F(HardDiscTest, ShortReadsPadWithZerosOnScsiAnd55OnSasi) {
  const std::vector<uint8_t> image = Pattern(2 * 256 + 100);
  WriteBytes(File("scsi0.dat"), image);
  WriteBytes(File("sasi0.dat"), image);
  Open();
  struct Case {
    const Interface* bus;
    uint8_t fill;
  };
  for (const Case c : {Case{&Scsi, 0x00}, Case{&Sasi, 0x55}}) {
    // Block 2 holds 100 bytes of the file; block 3 lies wholly beyond it.
    const Reply r = Transact(*c.bus, {0x08, 0x00, 0x00, 0x02, 0x02, 0x00}, {}, 512);
    std::vector<uint8_t> expected = Slice(image, 512, 100);
    expected.resize(512, c.fill);
    EXPECT_EQ(r.data, expected) << c.bus->name;
    EXPECT_EQ(r.status, 0) << c.bus->name;
  }
}

TEST_F(HardDiscTest, CommandBlockLengths) {
  Open();
  // SCSI status: C/D 0x80 and BSY 0x02 while it collects the command; data
  // in (I/O 0x40) or status (C/D and I/O) once it has it all.
  struct Case {
    uint8_t opcode;
    int bytes;
    int statusAfter;
  };
  const Case cases[] = {{0x08, 6, 0x62}, {0x2F, 10, 0xE2}, {0x00, 6, 0xE2}, {0x1A, 6, 0xE2}};
  for (const Case& c : cases) {
    ScsiWriteRegister(0, 0x01);
    ScsiWriteRegister(2, 0x01);
    ScsiWriteRegister(0, c.opcode);
    for (int i = 1; i < c.bytes; ++i) {
      EXPECT_EQ(ScsiReadRegister(1), 0xA2) << std::hex << int(c.opcode) << " after " << i << " bytes";
      ScsiWriteRegister(0, 0x00);
    }
    EXPECT_EQ(ScsiReadRegister(1), c.statusAfter) << std::hex << int(c.opcode);
    // An out-of-place write frees the bus.
    ScsiWriteRegister(2, 0x00);
    if (ScsiReadRegister(1) != 0x20) {
      ScsiReadRegister(0);
      ScsiReadRegister(0);
    }
    EXPECT_EQ(ScsiReadRegister(1), 0x20);
  }
  // SASI takes six bytes whatever the opcode.
  SasiWriteRegister(0, 0x01);
  SasiWriteRegister(2, 0x01);
  for (uint8_t b : {0x2F, 0, 0, 0, 0}) SasiWriteRegister(0, b);
  EXPECT_EQ(SasiReadRegister(1) & 0x30, 0x20) << "still C/D: collecting the command";
  testing::internal::CaptureStderr();
  SasiWriteRegister(0, 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(SasiReadRegister(1) & 0x30, 0x30) << "status phase after six bytes";
}

TEST_F(HardDiscTest, VerifyOutOfRangeThenRequestSense) {
  WriteBytes(File("scsi0.dsc"), Geometry(300, 4));  // 300 * 4 * 33 = 39600 blocks
  Open();
  EXPECT_EQ(Transact(Scsi, {0x2F, 0x00, 0x9A, 0xAF, 0, 0, 0, 0, 0, 0}).status, 0x00) << "block 39599";
  EXPECT_EQ(Transact(Scsi, {0x2F, 0x00, 0x9A, 0xB0, 0, 0, 0, 0, 0, 0}).status, 0x02) << "block 39600";
  EXPECT_EQ(Transact(Scsi, {0x03, 0, 0, 0, 0, 0}, {}, 4).data, (std::vector<uint8_t>{0x21, 0x00, 0x9A, 0xB0}));
  EXPECT_EQ(Transact(Scsi, {0x2F, 0x01, 0x23, 0x45, 0, 0, 0, 0, 0, 0}).status, 0x02) << "block 74565";
  const Reply sense = Transact(Scsi, {0x03, 0, 0, 0, 0, 0}, {}, 4);
  EXPECT_EQ(sense.data, (std::vector<uint8_t>{0x21, 0x01, 0x23, 0x45}));
  EXPECT_EQ(sense.status, 0x00);
  EXPECT_EQ(Transact(Scsi, {0x03, 0, 0, 0, 0, 0}, {}, 4).data, (std::vector<uint8_t>{0, 0, 0, 0})) << "sense is read once";
}

TEST_F(HardDiscTest, GeometryFileLengths) {
  struct Case {
    size_t bytes;  // of the 22-byte record for 300 cylinders, 4 heads; 0: no file
    int32_t lastGoodBlock;  // -1: none
  };
  const Case cases[] = {{0, -1}, {14, -1}, {15, -1}, {16, 39599}, {22, 39599}};
  for (const Case& c : cases) {
    unlink(File("scsi0.dsc").c_str());
    if (c.bytes) WriteBytes(File("scsi0.dsc"), Slice(Geometry(300, 4), 0, c.bytes));
    Open();
    auto verify = [](int32_t block) {
      return Transact(Scsi, {0x2F, static_cast<uint8_t>(block >> 16), static_cast<uint8_t>(block >> 8),
                        static_cast<uint8_t>(block), 0, 0, 0, 0, 0, 0})
          .status;
    };
    EXPECT_EQ(verify(0), c.lastGoodBlock >= 0 ? 0 : 2) << c.bytes << " bytes";
    if (c.lastGoodBlock >= 0) {
      EXPECT_EQ(verify(c.lastGoodBlock), 0) << c.bytes << " bytes";
      EXPECT_EQ(verify(c.lastGoodBlock + 1), 2) << c.bytes << " bytes";
    }
  }
}

TEST_F(HardDiscTest, RegisterThreeDrivesTheIrqLine) {
  Open();
  IrqLines = 0x01;  // another source's bit stays as it is
  struct Step {
    int value;
    int irqLines;
    int status;
  };
  const Step steps[] = {{0xFF, 0x21, 0x30}, {0x00, 0x01, 0x30}, {0xFF, 0x21, 0x30}, {0xFE, 0x01, 0x30}};
  for (const Step& s : steps) {
    ScsiWriteRegister(3, s.value);
    EXPECT_EQ(IrqLines, s.irqLines) << std::hex << s.value;
    EXPECT_EQ(ScsiReadRegister(1), s.status) << std::hex << s.value;
  }
  // The flag goes with the bus; the line stays until register 3 says.
  ScsiWriteRegister(3, 0xFF);
  Transact(Scsi, {0x1B, 0, 0, 0, 0, 0});
  EXPECT_EQ(ScsiReadRegister(1), 0x20);
  EXPECT_EQ(IrqLines, 0x21);
  // SASI shows its flag in bit 3 and drives no line.
  SasiWriteRegister(3, 0xFF);
  EXPECT_EQ(SasiReadRegister(1) & 0x08, 0x08);
  EXPECT_EQ(IrqLines, 0x21);
}

TEST_F(HardDiscTest, UnitsWithoutAnImageAnswerCheckCondition) {
  WriteBytes(File("scsi0.dat"), Pattern(4 * 256));
  WriteBytes(File("scsi0.dsc"), Geometry(10, 2));
  Open();
  // Unit 5 (byte 1 = 0xA0): no image slot; status 5 * 32 + 2.
  struct Case {
    const Interface* bus;
    std::vector<uint8_t> command;
    std::vector<uint8_t> out;
  };
  const std::vector<uint8_t> block(256, 0xEE);
  const Case cases[] = {
      {&Scsi, {0x00, 0xA0, 0, 0, 0, 0}, {}},                     // Test Unit Ready
      {&Scsi, {0x08, 0xA0, 0, 0, 1, 0}, {}},                     // Read
      {&Scsi, {0x0A, 0xA0, 0, 0, 1, 0}, block},                  // Write
      {&Scsi, {0x1A, 0xA0, 0, 0, 0, 0}, {}},                     // Mode Sense
      {&Scsi, {0x15, 0xA0, 0, 0, 4, 0}, {1, 2, 3, 4}},           // Mode Select
      {&Scsi, {0x04, 0xA0, 0, 0, 0, 0}, {}},                     // Format
      {&Scsi, {0x2F, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},         // Verify
      {&Scsi, {0x00, 0xE0, 0, 0, 0, 0}, {}},                     // unit 7
      {&Sasi, {0x00, 0xA0, 0, 0, 0, 0}, {}},
      {&Sasi, {0x08, 0xA0, 0, 0, 1, 0}, {}},
      {&Sasi, {0x0A, 0xA0, 0, 0, 1, 0}, block},
      {&Sasi, {0x04, 0xA0, 0, 0, 0, 0}, {}},
      {&Sasi, {0x0C, 0xA0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    const Reply r = Transact(*c.bus, c.command, c.out);
    const int unit = c.command[1] >> 5;
    EXPECT_EQ(r.status, unit * 32 + 2) << c.bus->name << " opcode " << std::hex << int(c.command[0]);
    EXPECT_EQ(r.message, 0);
  }
  // Unit 0 is still answered from its image, which nothing above touched.
  EXPECT_EQ(Transact(Scsi, {0x00, 0x00, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(ReadBytes(File("scsi0.dat")), Pattern(4 * 256));
  EXPECT_EQ(ReadBytes(File("scsi0.dsc")), Geometry(10, 2));
}

TEST_F(HardDiscTest, ScsiGoodStatusCarriesTheUnit) {
  Open();
  EXPECT_EQ(Transact(Scsi, {0x00, 0x60, 0, 0, 0, 0}).status, 0x60) << "unit 3 ready";
  EXPECT_EQ(Transact(Scsi, {0x1B, 0x40, 0, 0, 0, 0}).status, 0x40) << "unit 2 start/stop";
  EXPECT_EQ(Transact(Scsi, {0x07, 0x20, 0, 0, 0, 0}).status, 0x22) << "unit 1, unknown opcode";
}

TEST_F(HardDiscTest, ModeSelectAndModeSense) {
  const std::vector<uint8_t> geometry = Geometry(612, 4);
  WriteBytes(File("scsi0.dsc"), geometry);
  Open();
  // Mode Sense: the record (22 bytes when byte 4 is 0, else that many).
  Reply r = Transact(Scsi, {0x1A, 0, 0, 0, 0, 0}, {}, 22);
  EXPECT_EQ(r.data, geometry);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Transact(Scsi, {0x1A, 0, 0, 0, 16, 0}, {}, 16).data, Slice(geometry, 0, 16));
  // Mode Select of length 0 goes straight to the status phase.
  ScsiWriteRegister(0, 0x01);
  ScsiWriteRegister(2, 0x01);
  for (uint8_t b : {0x15, 0, 0, 0, 0, 0}) ScsiWriteRegister(0, b);
  EXPECT_EQ(ScsiReadRegister(1), 0xE2) << "status phase";
  EXPECT_EQ(ScsiReadRegister(0), 0x00);
  EXPECT_EQ(ScsiReadRegister(0), 0x00);
  EXPECT_EQ(ReadBytes(File("scsi0.dsc")), geometry);
  // Four bytes change the first four and nothing else.
  EXPECT_EQ(Transact(Scsi, {0x15, 0, 0, 0, 4, 0}, {1, 2, 3, 4}).status, 0);
  std::vector<uint8_t> expected = geometry;
  for (int i = 0; i < 4; ++i) expected[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(ReadBytes(File("scsi0.dsc")), expected);
  // A full list replaces the record; Mode Select makes one when missing.
  const std::vector<uint8_t> other = Geometry(100, 2);
  EXPECT_EQ(Transact(Scsi, {0x15, 0x20, 0, 0, 22, 0}, other).status, 0x20);
  EXPECT_EQ(ReadBytes(File("scsi1.dsc")), other);
  // Mode Sense of a unit without a geometry file: check condition.
  EXPECT_EQ(Transact(Scsi, {0x1A, 0x40, 0, 0, 0, 0}).status, 0x42);
}

TEST_F(HardDiscTest, ModeSelectBeyondTheRecordKeepsItsTwentyTwoBytes) {
  WriteBytes(File("scsi0.dsc"), Geometry(612, 4));
  Open();
  // A 40-byte parameter list: the whole list is taken, the record keeps
  // its first 22 bytes.
  std::vector<uint8_t> list = Pattern(40);
  EXPECT_EQ(Transact(Scsi, {0x15, 0, 0, 0, 40, 0}, list).status, 0);
  EXPECT_EQ(ReadBytes(File("scsi0.dsc")), Slice(list, 0, 22));
  // Mode Sense asking for 60 bytes has the 22 and then the status byte.
  ScsiWriteRegister(0, 0x01);
  ScsiWriteRegister(2, 0x01);
  for (uint8_t b : {0x1A, 0, 0, 0, 60, 0}) ScsiWriteRegister(0, b);
  std::vector<uint8_t> sensed;
  for (int i = 0; i < 22; ++i) {
    ASSERT_EQ(ScsiReadRegister(1) & 0xC0, 0x40) << "data in, byte " << i;
    sensed.push_back(static_cast<uint8_t>(ScsiReadRegister(0)));
  }
  EXPECT_EQ(sensed, Slice(list, 0, 22));
  EXPECT_EQ(ScsiReadRegister(1) & 0xC0, 0xC0) << "the status phase after 22 bytes";
  EXPECT_EQ(ScsiReadRegister(0), 0x00);
  EXPECT_EQ(ScsiReadRegister(0), 0x00);
  EXPECT_EQ(ScsiReadRegister(1), 0x20) << "the bus is free again";
}

TEST_F(HardDiscTest, WritesReachTheFileAtOnce) {
  const std::vector<uint8_t> image = Pattern(8 * 256);
  WriteBytes(File("scsi0.dat"), image);
  WriteBytes(File("sasi0.dat"), image);
  Open();
  std::vector<uint8_t> data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xFF - i);
  for (const Interface* bus : {&Scsi, &Sasi}) {
    const std::string name = bus == &Scsi ? "scsi0.dat" : "sasi0.dat";
    EXPECT_EQ(Transact(*bus, {0x0A, 0x00, 0x00, 0x03, 0x02, 0x00}, data).status, 0) << bus->name;
    // Read while the image is still open: the command has been flushed.
    std::vector<uint8_t> expected = image;
    std::copy(data.begin(), data.end(), expected.begin() + 768);
    EXPECT_EQ(ReadBytes(File(name)), expected) << bus->name;
    // A write beyond the end extends the file; it reads back.
    EXPECT_EQ(Transact(*bus, {0x0A, 0x00, 0x00, 0x0A, 0x01, 0x00}, Slice(data, 0, 256)).status, 0);
    EXPECT_EQ(ReadBytes(File(name)).size(), 11u * 256) << bus->name;
    EXPECT_EQ(Transact(*bus, {0x08, 0x00, 0x00, 0x0A, 0x01, 0x00}, {}, 256).data, Slice(data, 0, 256));
  }
}

// A Write command's blocks go to the image with one write when the last has
// arrived: a program killed while ADFS writes a five-block directory leaves
// the old directory, never a mixture. Blocks a freed bus leaves behind (an
// abandoned transfer, a reset) are written then.
TEST_F(HardDiscTest, AWriteReachesTheFileWholeWhenItsLastBlockArrives) {
  const std::vector<uint8_t> image = Pattern(12 * 256);
  const std::vector<uint8_t> data = std::vector<uint8_t>(3 * 256, 0x5C);
  const struct {
    const char* name;
    int ending;  // 0 the last block, 1 an out-of-place read, 2 the interface reopened
  } endings[] = {{"complete", 0}, {"abandoned", 1}, {"reset", 2}};
  for (const Interface* bus : {&Scsi, &Sasi}) {
    const std::string name = File(bus == &Scsi ? "scsi0.dat" : "sasi0.dat");
    for (const auto& e : endings) {
      SCOPED_TRACE(std::string(bus->name) + " " + e.name);
      WriteBytes(name, image);
      Open();
      bus->write(0, 0x01);
      bus->write(2, 0x01);
      for (uint8_t b : {0x0A, 0x00, 0x00, 0x02, 0x03, 0x00}) bus->write(0, b);
      for (size_t i = 0; i < 2 * 256 + 10; ++i) bus->write(0, data[i]);
      EXPECT_EQ(ReadBytes(name), image) << "nothing before the command ends";
      std::vector<uint8_t> expected = image;
      if (e.ending == 0) {
        for (size_t i = 2 * 256 + 10; i < data.size(); ++i) bus->write(0, data[i]);
        EXPECT_EQ(bus->read(0), 0) << "good status";
        bus->read(0);
        std::copy(data.begin(), data.end(), expected.begin() + 2 * 256);
      } else {
        if (e.ending == 1) bus->read(0);  // a read in DataOut frees the bus
        else bus->open();
        std::copy(data.begin(), data.begin() + 2 * 256, expected.begin() + 2 * 256);
      }
      EXPECT_EQ(ReadBytes(name), expected);
    }
  }
}

// While the process may write no file beyond 256 bytes, a write to block 1
// of an empty image fails as on a full disc.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ok_ = getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = ok_ && setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
  bool ok_ = false;
};

// A write the image does not take in full ends in check condition and is
// logged, and the image keeps what it had: past the end of an image under a
// file size limit, on a host disc without room for the whole disc (a SCSI
// unit's by its geometry, the SASI unit's as long as its image), and with
// an I/O error in the write itself.
TEST_F(HardDiscTest, FailedWritesAreLoggedAndEndInCheckCondition) {
  const std::vector<uint8_t> image = Pattern(4 * 256);
  const std::vector<uint8_t> twoBlocks(512, 0x42);
  const struct {
    const char* name;
    int fault;  // 0 the file size limit, 1 no room to reserve, 2 the write fails
  } cases[] = {{"a file size limit", 0}, {"no room for the disc", 1}, {"an I/O error", 2}};
  for (const auto& c : cases) {
    for (const Interface* bus : {&Scsi, &Sasi}) {
      SCOPED_TRACE(std::string(c.name) + " " + bus->name);
      const std::string name = File(bus == &Scsi ? "scsi0.dat" : "sasi0.dat");
      WriteBytes(name, image);
      WriteBytes(File("scsi0.dsc"), Geometry(1, 1));  // 33 blocks
      Open();
      LogCapture log;
      int status = 0;
      {
        std::unique_ptr<FileSizeLimit> limit;
        std::unique_ptr<PlantedReserveAnswer> noRoom;
        std::unique_ptr<PlantedWriteFault> ioError;
        if (c.fault == 0) {
          limit = std::make_unique<FileSizeLimit>(image.size());
          ASSERT_TRUE(limit->ok());
        }
        if (c.fault == 1) noRoom = std::make_unique<PlantedReserveAnswer>(ENOSPC);
        if (c.fault == 2) ioError = std::make_unique<PlantedWriteFault>(EIO, [](long long, size_t) { return true; });
        // Blocks 3 and 4: the last of the image and the first past its end.
        status = Transact(*bus, {0x0A, 0, 0, 3, 2, 0}, twoBlocks).status;
      }
      EXPECT_EQ(status, 0x02);
      EXPECT_NE(log.Text().find("[ERROR]"), std::string::npos) << log.Text();
      EXPECT_EQ(ReadBytes(name), image);
      // SCSI tells the filing system: write fault at block 3. SASI keeps no
      // sense.
      testing::internal::CaptureStderr();
      const Reply sense = Transact(*bus, {0x03, 0, 0, 0, 0, 0}, {}, 4);
      testing::internal::GetCapturedStderr();
      const std::vector<uint8_t> writeFault = {0x03, 0x00, 0x00, 0x03}, none(4, 0);
      EXPECT_EQ(sense.data, bus == &Scsi ? writeFault : none);
    }
  }
}

// Where the file system cannot reserve room (ext2), the first write takes
// it by writing zeros: a SCSI image shorter than its geometry grows to the
// geometry's length, no further, and reads as it did; the SASI unit, which
// has no geometry, keeps its length. A format empties the image, and the
// next write secures the room again.
TEST_F(HardDiscTest, TheFirstWriteSecuresRoomForTheWholeDisc) {
  const std::vector<uint8_t> image = Pattern(4 * 256);
  const std::vector<uint8_t> block(256, 0x42);
  WriteBytes(File("scsi0.dat"), image);
  WriteBytes(File("sasi0.dat"), image);
  WriteBytes(File("scsi0.dsc"), Geometry(1, 2));  // 66 blocks
  Open();
  PlantedReserveAnswer cannotReserve(EOPNOTSUPP);
  for (const Interface* bus : {&Scsi, &Sasi}) {
    SCOPED_TRACE(bus->name);
    const std::string name = File(bus == &Scsi ? "scsi0.dat" : "sasi0.dat");
    EXPECT_EQ(Transact(*bus, {0x0A, 0, 0, 1, 1, 0}, block).status, 0);
    std::vector<uint8_t> expected = image;
    std::copy(block.begin(), block.end(), expected.begin() + 256);
    if (bus == &Scsi) expected.resize(66 * 256, 0);
    EXPECT_EQ(ReadBytes(name), expected);
  }
  EXPECT_EQ(Transact(Scsi, {0x04, 0, 0, 0, 0, 0}).status, 0x00);
  EXPECT_EQ(ReadBytes(File("scsi0.dat")).size(), 0u);
  EXPECT_EQ(Transact(Scsi, {0x0A, 0, 0, 2, 1, 0}, block).status, 0);
  std::vector<uint8_t> expected(66 * 256, 0);
  std::copy(block.begin(), block.end(), expected.begin() + 512);
  EXPECT_EQ(ReadBytes(File("scsi0.dat")), expected);
}

TEST_F(HardDiscTest, AnImageThatWillNotOpenForWritingIsKeptAndProtected) {
  const std::vector<uint8_t> image = Pattern(6 * 256);
  const std::vector<uint8_t> geometry = Geometry(20, 2);
  WriteBytes(File("scsi0.dat"), image);
  WriteBytes(File("scsi0.dsc"), geometry);
  WriteBytes(File("sasi0.dat"), image);
  ReadOnlyFile lockScsi(File("scsi0.dat"));
  ReadOnlyFile lockSasi(File("sasi0.dat"));
  ReadOnlyFile lockGeometry(File("scsi0.dsc"));
  if (!lockScsi.ok() || !lockSasi.ok() || !lockGeometry.ok()) GTEST_SKIP() << "the host cannot make a file read-only";
  LogCapture log;
  Open();
  EXPECT_NE(log.Text().find("write-protected"), std::string::npos) << log.Text();
  EXPECT_EQ(ReadBytes(File("scsi0.dat")), image) << "never truncated";
  for (const Interface* bus : {&Scsi, &Sasi}) {
    EXPECT_EQ(Transact(*bus, {0x00, 0, 0, 0, 0, 0}).status, 0) << bus->name << " ready";
    EXPECT_EQ(Transact(*bus, {0x08, 0, 0, 1, 1, 0}, {}, 256).data, Slice(image, 256, 256)) << bus->name;
    EXPECT_EQ(Transact(*bus, {0x0A, 0, 0, 1, 1, 0}, std::vector<uint8_t>(256, 0)).status, 0x02) << bus->name;
    EXPECT_EQ(Transact(*bus, {0x04, 0, 0, 0, 0, 0}).status, 0x02) << bus->name << " format";
  }
  // SCSI reports the protection with the block that was refused.
  EXPECT_EQ(Transact(Scsi, {0x0A, 0, 0x01, 0x02, 1, 0}, std::vector<uint8_t>(256, 0)).status, 0x02);
  EXPECT_EQ(Transact(Scsi, {0x03, 0, 0, 0, 0, 0}, {}, 4).data, (std::vector<uint8_t>{0x40, 0x00, 0x01, 0x02}));
  EXPECT_EQ(Transact(Scsi, {0x15, 0, 0, 0, 4, 0}, {9, 9, 9, 9}).status, 0x02) << "mode select";
  EXPECT_EQ(ReadBytes(File("scsi0.dat")), image);
  EXPECT_EQ(ReadBytes(File("sasi0.dat")), image);
  EXPECT_EQ(ReadBytes(File("scsi0.dsc")), geometry);
}

TEST_F(HardDiscTest, FormatEmptiesTheImageAndReadsTheGeometryAgain) {
  WriteBytes(File("scsi0.dat"), Pattern(4 * 256));
  WriteBytes(File("scsi0.dsc"), Geometry(1, 1));  // 33 blocks
  Open();
  EXPECT_EQ(Transact(Scsi, {0x2F, 0, 0, 40, 0, 0, 0, 0, 0, 0}).status, 0x02);
  WriteBytes(File("scsi0.dsc"), Geometry(2, 1));  // 66 blocks
  EXPECT_EQ(Transact(Scsi, {0x04, 0, 0, 0, 0, 0}).status, 0x00);
  EXPECT_EQ(ReadBytes(File("scsi0.dat")).size(), 0u);
  EXPECT_EQ(Transact(Scsi, {0x2F, 0, 0, 40, 0, 0, 0, 0, 0, 0}).status, 0x00);
  EXPECT_EQ(Transact(Scsi, {0x08, 0, 0, 0, 1, 0}, {}, 256).data, std::vector<uint8_t>(256, 0));
}

TEST_F(HardDiscTest, ScsiTranslate) {
  Open();
  const Reply r = Transact(Scsi, {0x0F, 0x01, 0x23, 0x45, 0, 0}, {}, 4);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{0x45, 0x23, 0x01, 0x00}));
  EXPECT_EQ(r.status, 0);
}

TEST_F(HardDiscTest, SasiDiagnosticLines) {
  Open();
  PC = 0x8123;
  struct Case {
    std::vector<uint8_t> command;
    size_t in;
    const char* line;
    int status;
  };
  const Case cases[] = {
      {{0x02, 0x00, 0x11, 0x22, 0x33, 0x44}, 0,
       "Unknown Command 0x02, Param 1=0x00, Param 2=0x11, Param 3=0x22, Param 4=0x33, Param 5=0x44, Phase = 3, "
       "PC = 0x8123\n",
       0x02},
      {{0x03, 0x00, 0, 0, 0, 0}, 4, "Returning Sense 0x00, 0x00, 0x00, 0x00\n", 0x00},
      {{0x0B, 0x01, 0x23, 0x45, 0, 0}, 0, "Seeking Sector 0x00012345\n", 0x00},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const Reply r = Transact(Sasi, c.command, {}, c.in);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(r.status, c.status) << c.line;
    EXPECT_EQ(r.data, std::vector<uint8_t>(c.in, 0)) << c.line;
  }
  for (uint8_t opcode : {0x01, 0x09, 0xE0, 0xE4})
    EXPECT_EQ(Transact(Sasi, {opcode, 0, 0, 0, 0, 0}).status, 0) << std::hex << int(opcode);
  EXPECT_EQ(Transact(Sasi, {0x0C, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8}).status, 0);
}

TEST_F(HardDiscTest, OutOfPlaceAccessesFreeTheBus) {
  WriteBytes(File("scsi0.dat"), Pattern(4 * 256));
  Open();
  // A write in the data-in phase.
  ScsiWriteRegister(0, 0x01);
  ScsiWriteRegister(2, 0x01);
  for (uint8_t b : {0x08, 0, 0, 0, 1, 0}) ScsiWriteRegister(0, b);
  ScsiReadRegister(0);
  ScsiWriteRegister(0, 0x55);
  EXPECT_EQ(ScsiReadRegister(1), 0x20);
  EXPECT_EQ(ScsiReadRegister(0), 0x55) << "a free bus reads the last byte written";
  // A read while the command is collected.
  ScsiWriteRegister(0, 0x01);
  ScsiWriteRegister(2, 0x01);
  ScsiWriteRegister(0, 0x08);
  ScsiReadRegister(0);
  EXPECT_EQ(ScsiReadRegister(1), 0x20);
  // A second select-line write during selection.
  ScsiWriteRegister(0, 0x01);
  EXPECT_EQ(ScsiReadRegister(1), 0x22) << "selected: BSY";
  ScsiWriteRegister(0, 0x01);
  EXPECT_EQ(ScsiReadRegister(1), 0x20);
}

TEST_F(HardDiscTest, ImagesCloseWithTheMachine) {
  Open();
  ASSERT_EQ(OpenDescriptorsUnder(Dir()), 5);
  CreateAppObject();
  DestroyAppObject();
  EXPECT_EQ(OpenDescriptorsUnder(Dir()), 0);
}

}  // namespace
