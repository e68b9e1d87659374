// The memory map: I/O decode per model, paging, screen pointers, state chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/devices.h"
#include "core/tarnmem.h"
#include "core/tarnmem_state.h"
#include "core/uefstate.h"
#include "tests/machine_globals.h"
#include "tests/test_support.h"

namespace {

// One call that reached a device hook: `device` is the hook's row in MemIoDevices and `reg` is the
// register the decoder passed.
struct Access {
  int device;
  int reg;
  int value;  // -1 for a read
};
// Holds the hook calls in the order they happened. SetUp clears it, and
// ReadsAndWritesReachTheDecodedRegister checks its entries by index.
std::vector<Access> Recorded;

// There is one instantiation per row, so each MemIoDevices entry gets its own plain function
// pointer. The value a read returns names the row that answered: row 5 returns 0x45.
template <int Row>
int RecordRead(int reg) {
  Recorded.push_back({Row, reg, -1});
  return 0x40 + Row;
}
template <int Row>
void RecordWrite(int reg, int value) {
  Recorded.push_back({Row, reg, value});
}

// The fold expression sets both the read and the write hook of every row from 0 to the sequence's
// length minus one. TearDown puts the real hooks back from saved_.
template <size_t... Rows>
void InstallRecorders(std::index_sequence<Rows...>) {
  ((MemIoDevices[Rows].read = RecordRead<Rows>, MemIoDevices[Rows].write = RecordWrite<Rows>), ...);
}

class MemoryMap : public ::testing::Test {
 protected:
  // Copies the whole device table before any test replaces its hooks with recorders.
  void SetUp() override {
    saved_.assign(MemIoDevices, MemIoDevices + IoDeviceCount);
    Recorded.clear();
  }
  // Restores the hooks first, then resets the machine globals. It then returns memory to flat RAM
  // mode, which undoes UseModel's MemLeaveFlatRam.
  void TearDown() override {
    std::copy(saved_.begin(), saved_.end(), MemIoDevices);
    ResetMachineGlobals();
    MemUseFlatRam();
  }
  // A fresh map of `model` with all RAM cleared and empty ROM banks.
  void UseModel(int model) {
    MachineType = static_cast<unsigned char>(model);
    // Every store is zeroed, so a byte no test wrote reads 0. RomselSelectsBankAndReadsBack
    // depends on this when it checks MainRam[0xBFFF].
    std::memset(PagedRomBanks, 0, sizeof PagedRomBanks);
    std::memset(MainRam, 0, sizeof MainRam);
    std::memset(ShadowRam, 0, sizeof ShadowRam);
    std::memset(AndyRam, 0, sizeof AndyRam);
    std::memset(HazelRam, 0, sizeof HazelRam);
    ResetPagingState();
    MemLeaveFlatRam();
  }
  std::vector<MemIoDevice> saved_;
};

// One row of the I/O decode: every address from `first` to `last` reaches
// `device`, at registers `firstReg` to `lastReg`.
struct DecodeRow {
  int model;
  int first, last;
  MemIoDeviceId device;
  int firstReg, lastReg;
};

// Both ends of each row decode to its device and register; the addresses
// just outside the row do not, so a row one address short or long fails.
TEST_F(MemoryMap, IoDecodeReachesEachDeviceAcrossItsWholeRow) {
  // Master rows come after the Model B ones and give that model's own decode. For example,
  // &FE80-&FE9F is the 8271 on the B and B+ but nothing on the Master.
  const DecodeRow rows[] = {
      {ModelB, 0xFE00, 0xFE07, IoCrtc, 0, 7},
      {ModelB, 0xFE08, 0xFE08, IoAciaStatus, 0, 0},
      {ModelB, 0xFE09, 0xFE09, IoAciaData, 0, 0},
      {ModelB, 0xFE0A, 0xFE0F, IoNothing, 0, 0},
      {ModelB, 0xFE10, 0xFE10, IoSerialUla, 0, 0},
      {ModelB, 0xFE18, 0xFE1F, IoNothing, 0, 0},
      {ModelB, 0xFE20, 0xFE23, IoVideoUla, 0, 3},
      {ModelB, 0xFE24, 0xFE2F, IoNothing, 0, 0},
      {ModelB, 0xFE30, 0xFE33, IoRomsel, 0, 0},
      {ModelB, 0xFE34, 0xFE3F, IoNothing, 0, 0},
      {ModelB, 0xFE40, 0xFE5F, IoSysVia, 0, 15},
      {ModelB, 0xFE60, 0xFE7F, IoUsrVia, 0, 15},
      {ModelB, 0xFE80, 0xFE9F, IoFdc8271, 0, 7},
      {ModelB, 0xFEA0, 0xFEBF, IoUnused, 0, 0},
      {ModelB, 0xFEC0, 0xFEDF, IoAdc, 0, 15},
      {ModelB, 0xFEE0, 0xFEFF, IoTube, 0, 0x1F},
      {ModelB, 0xFC00, 0xFC0F, IoNothing, 0, 0},
      {ModelB, 0xFC10, 0xFC13, IoTeletext, 0, 3},
      {ModelB, 0xFC40, 0xFC43, IoScsi, 0, 3},
      {ModelB, 0xFDF0, 0xFDF3, IoSasi, 0, 3},
      {ModelBPlus, 0xFE80, 0xFE9F, IoFdc8271, 0, 7},
      {Master128, 0xFE18, 0xFE1F, IoMasterAdc, 0, 7},
      {Master128, 0xFE24, 0xFE24, IoFdcDriveControl, 0, 0},
      {Master128, 0xFE28, 0xFE2F, IoFdc, 0, 7},
      {Master128, 0xFE30, 0xFE33, IoRomsel, 0, 0},
      {Master128, 0xFE34, 0xFE37, IoAccon, 0, 0},
      {Master128, 0xFE40, 0xFE5F, IoSysVia, 0, 15},
      {Master128, 0xFE80, 0xFE9F, IoNothing, 0, 0},
      {Master128, 0xFEC0, 0xFEDF, IoNothing, 0, 0},
  };
  // Makes &FE80-&FE9F decode to the 8271 rather than to a board controller, as
  // ExtensionBoardRowsReplaceThe8271 shows when it is 0.
  Has8271Controller = 1;
  for (const auto& row : rows) {
    MachineType = static_cast<unsigned char>(row.model);
    // Only rows that name a real device have a register number to compare.
    const bool registers = row.device != IoNothing && row.device != IoUnused;
    for (int end = 0; end < 2; ++end) {
      const int address = end ? row.last : row.first;
      // -1 makes a decode that never sets `reg` fail the register check.
      int reg = -1;
      EXPECT_EQ(MemDecodeIo(address, reg), row.device) << std::hex << address << " model " << row.model;
      if (registers) {
        EXPECT_EQ(reg, end ? row.lastReg : row.firstReg) << std::hex << address;
      }
    }
    // An empty row may border another empty address, so only its two ends are tested.
    if (row.device == IoNothing) continue;
    // For the video ULA row &FE20-&FE23, this checks that &FE1F and &FE24 decode to some other
    // device.
    for (int outside : {row.first - 1, row.last + 1}) {
      int reg = -1;
      EXPECT_NE(MemDecodeIo(outside, reg), row.device) << std::hex << outside << " model " << row.model;
    }
  }
}

TEST_F(MemoryMap, ExtensionBoardRowsReplaceThe8271) {
  MachineType = ModelBPlus;
  Has8271Controller = 0;
  // With the board at &FE84, &FE86 lands on register 2 (0xFE86 - 0xFE84). &FE88 falls outside the
  // board's window, and on the Master none of these rows apply.
  FdcBoardBase = 0xFE84;
  FdcBoardControlAddr = 0xFE80;
  int reg;
  EXPECT_EQ(MemDecodeIo(0xFE86, reg), IoBoardFdc);
  EXPECT_EQ(reg, 2);
  EXPECT_EQ(MemDecodeIo(0xFE80, reg), IoBoardControl);
  EXPECT_EQ(MemDecodeIo(0xFE88, reg), IoNothing);
  MachineType = Master128;
  EXPECT_EQ(MemDecodeIo(0xFE86, reg), IoNothing);
}

// The 1 MHz devices cost one cycle when the access starts on an even 2 MHz
// cycle and two when it starts on an odd one; the others cost nothing.
TEST_F(MemoryMap, SlowBusAccessesAreStretched) {
  // Every device access now lands in a recorder instead of device code, so only the bus stretch
  // adds to CpuCyclesSoFar.
  InstallRecorders(std::make_index_sequence<IoDeviceCount>());
  UseModel(ModelB);
  // The video ULA, ROMSEL, 8271 and Tube rows cost 0. &FC10 and &FD00 in the FRED and JIM pages
  // are stretched like the 1 MHz devices.
  struct { int address; int evenCost; int oddCost; } cases[] = {
      {0xFE40, 1, 2}, {0xFE60, 1, 2}, {0xFE00, 1, 2}, {0xFE08, 1, 2}, {0xFE10, 1, 2},
      {0xFEC0, 1, 2}, {0xFE20, 0, 0}, {0xFE30, 0, 0}, {0xFE80, 0, 0}, {0xFEE0, 0, 0},
      {0xFC10, 1, 2}, {0xFD00, 1, 2},
  };
  // ClockCycles is global, so it is restored after the loop.
  int savedClock = ClockCycles;
  for (const auto& c : cases) {
    for (int parity = 0; parity < 2; ++parity) {
      // 1000 is an even cycle and 1001 an odd one; the parity of ClockCycles at the access picks
      // the cost of 1 or 2.
      ClockCycles = 1000 + parity;
      // Zeroed before each access, so afterwards it holds only that access's stretch.
      CpuCyclesSoFar = 0;
      ReadMemory(c.address);
      EXPECT_EQ(CpuCyclesSoFar, parity ? c.oddCost : c.evenCost) << std::hex << "read " << c.address;
      CpuCyclesSoFar = 0;
      WriteMemory(c.address, 0);
      EXPECT_EQ(CpuCyclesSoFar, parity ? c.oddCost : c.evenCost) << std::hex << "write " << c.address;
    }
  }
  ClockCycles = savedClock;
}

TEST_F(MemoryMap, ReadsAndWritesReachTheDecodedRegister) {
  InstallRecorders(std::make_index_sequence<IoDeviceCount>());
  UseModel(ModelB);
  // &FE4D is register 13, because &FE40-&FE5F repeats the VIA's 16 registers. The read returns
  // 0x40 + IoSysVia, which shows that the row index equals the device id.
  EXPECT_EQ(ReadMemory(0xFE4D), 0x40 + IoSysVia);
  // &FE6B decodes to register 11 of the user VIA.
  WriteMemory(0xFE6B, 0x5A);
  WriteMemory(0xFEF3, 0x11);  // &FEF0-&FEFF writes never reach the Tube
  EXPECT_EQ(ReadMemory(0xFEF3), 0x40 + IoTube);
  // The four entries are, in call order: read, write, write, read.
  ASSERT_EQ(Recorded.size(), 4u);
  EXPECT_EQ(Recorded[0].device, IoSysVia);
  EXPECT_EQ(Recorded[0].reg, 13);
  EXPECT_EQ(Recorded[1].device, IoUsrVia);
  EXPECT_EQ(Recorded[1].reg, 11);
  EXPECT_EQ(Recorded[1].value, 0x5A);
  EXPECT_EQ(Recorded[2].device, IoTube);
  EXPECT_EQ(Recorded[2].value, 0x11);
  EXPECT_EQ(Recorded[3].value, -1);
}

TEST_F(MemoryMap, FixedAnswersOfUndecodedAddresses) {
  UseModel(ModelB);
  // On the Model B, the unused &FEA0-&FEBF reads 0xFE at both ends, while the empty areas at &FE34
  // and &FC00 read 0xFF.
  EXPECT_EQ(ReadMemory(0xFEA0), 0xFE);
  EXPECT_EQ(ReadMemory(0xFEBF), 0xFE);
  EXPECT_EQ(ReadMemory(0xFE34), 0xFF);
  EXPECT_EQ(ReadMemory(0xFC00), 0xFF);
  UseModel(Master128);
  // The Master drops the 8271 and ADC rows, so those addresses read 0xFF.
  EXPECT_EQ(ReadMemory(0xFE80), 0xFF);
  EXPECT_EQ(ReadMemory(0xFED0), 0xFF);
}

TEST_F(MemoryMap, RomselSelectsBankAndReadsBack) {
  UseModel(ModelB);
  PagedRomBanks[3][0] = 0x33;
  PagedRomBanks[12][0x3FFF] = 0xCC;
  // On the Model B, only the low four bits of ROMSEL are kept: 0xF3 reads back as 0x03 and selects
  // bank 3.
  WriteMemory(0xFE30, 0xF3);
  EXPECT_EQ(ReadMemory(0xFE30), 0x03);
  EXPECT_EQ(ReadMemory(0x8000), 0x33);
  // &FE31 also writes ROMSEL, selecting bank 12. &BFFF is that bank's last byte, offset 0x3FFF.
  WriteMemory(0xFE31, 12);
  EXPECT_EQ(ReadMemory(0xBFFF), 0xCC);
  // A ROM bank ignores writes; a RAM bank takes them. MainRam behind &8000
  // is never seen.
  WriteMemory(0xBFFF, 0x01);
  EXPECT_EQ(ReadMemory(0xBFFF), 0xCC);
  // MemRebuildPages must run after BankIsRam changes, otherwise the page tables still treat bank
  // 12 as ROM.
  BankIsRam[12] = 1;
  MemRebuildPages();
  WriteMemory(0xBFFF, 0x01);
  EXPECT_EQ(ReadMemory(0xBFFF), 0x01);
  EXPECT_EQ(MainRam[0xBFFF], 0);
  UseModel(Master128);
  // On the Master, all of 0x85 reads back, and bit 7 pages in ANDY.
  WriteMemory(0xFE30, 0x85);
  EXPECT_EQ(ReadMemory(0xFE30), 0x85);
  EXPECT_NE(AndyPaged, 0);
}

TEST_F(MemoryMap, TheOsRomIsNeverWritten) {
  // For each model, the bytes behind &C000, &FBFF and &FFFF are preset, and writes there must
  // leave them unchanged.
  for (int model : {ModelB, ModelBWithRamBoard, ModelBPlus, Master128}) {
    UseModel(model);
    MainRam[0xC000] = 0xAA;
    MainRam[0xFFFF] = 0xBB;
    MainRam[0xFBFF] = 0xCC;
    WriteMemory(0xC000, 0);
    WriteMemory(0xFFFF, 0);
    WriteMemory(0xFBFF, 0);
    EXPECT_EQ(MainRam[0xC000], 0xAA) << model;
    EXPECT_EQ(MainRam[0xFFFF], 0xBB) << model;
    EXPECT_EQ(MainRam[0xFBFF], 0xCC) << model;
  }
}

TEST_F(MemoryMap, MasterAcconShadowAndyHazel) {
  UseModel(Master128);
  MainRam[0x3000] = 0x11;
  ShadowRam[0x3000] = 0x22;
  MainRam[0xC000] = 0x33;  // the MOS
  HazelRam[0] = 0x44;
  AndyRam[0] = 0x55;
  PagedRomBanks[0][0] = 0x66;

  // Code at &1900 lies outside the VDU area, so only ACCON's X bit can show it the shadow RAM.
  CpuInstructionAddress = 0x1900;
  EXPECT_EQ(ReadMemory(0x3000), 0x11);
  WriteMemory(0xFE34, 0x04);  // X: all code sees the shadow RAM
  EXPECT_EQ(ReadMemory(0x3000), 0x22);
  WriteMemory(0xFE34, 0x02);  // E: only the VDU code at &C000-&DFFF
  EXPECT_EQ(ReadMemory(0x3000), 0x11);
  // Once E is set, the shadow RAM follows the executing code: &C123 sees it for reads and writes,
  // while &E000 does not.
  CpuInstructionAddress = 0xC123;
  EXPECT_EQ(ReadMemory(0x3000), 0x22);
  WriteMemory(0x3000, 0x77);
  EXPECT_EQ(ShadowRam[0x3000], 0x77);
  CpuInstructionAddress = 0xE000;
  EXPECT_EQ(ReadMemory(0x3000), 0x11);

  // &C000 reads the MOS until Y pages HAZEL in. HAZEL's offset is the address minus &C000, so
  // &C001 is HazelRam[1].
  EXPECT_EQ(ReadMemory(0xC000), 0x33);
  WriteMemory(0xFE34, 0x08);  // Y: HAZEL at &C000-&DFFF
  EXPECT_EQ(ReadMemory(0xC000), 0x44);
  WriteMemory(0xC001, 0x99);
  EXPECT_EQ(HazelRam[1], 0x99);
  EXPECT_EQ(ReadMemory(0xFE34), 0x08);

  // ROMSEL bit 7 maps ANDY over &8000 only. &9000 still reads bank 0, so ANDY covers the first 4K
  // of the bank area.
  EXPECT_EQ(ReadMemory(0x8000), 0x66);
  WriteMemory(0xFE30, 0x80);
  EXPECT_EQ(ReadMemory(0x8000), 0x55);
  EXPECT_EQ(ReadMemory(0x9000), PagedRomBanks[0][0x1000]);
}

TEST_F(MemoryMap, MasterAcconBit7RaisesAnIrqAtOnce) {
  UseModel(Master128);
  // These bytes form the IRQ vector at &FFFE, pointing to &E000.
  MainRam[0xFFFE] = 0x00;
  MainRam[0xFFFF] = 0xE0;
  PC = 0x1234;
  S = 0xFF;
  PSR = FlagI;
  WriteMemory(0xFE34, 0x81);
  EXPECT_EQ(PC, 0xE000);
  EXPECT_EQ(S, 0xFC);
  EXPECT_EQ(ACCON, 0x01);
  EXPECT_EQ(ShadowDisplayed, 1);
}

TEST_F(MemoryMap, BPlusShadowFollowsTheExecutingCode) {
  UseModel(ModelBPlus);
  MainRam[0x5000] = 0x11;
  ShadowRam[0x5000] = 0x22;
  PrivateRam[0] = 0x33;
  // Code at &C500 sees the shadow RAM once &FE34 bit 7 is set, but code at &A100 does not until
  // private RAM is paged in.
  CpuInstructionAddress = 0xC500;
  EXPECT_EQ(ReadMemory(0x5000), 0x11);
  WriteMemory(0xFE34, 0x80);
  EXPECT_EQ(ShadowDisplayed, 1);
  EXPECT_EQ(ReadMemory(0x5000), 0x22);
  CpuInstructionAddress = 0xA100;
  EXPECT_EQ(ReadMemory(0x5000), 0x11);
  // The RAM at &8000 is PrivateRam from offset 0. ROMSEL reads back 0x00 because bit 7 is not
  // returned.
  WriteMemory(0xFE30, 0x80);  // private RAM in: code at &A000-&AFFF too
  EXPECT_EQ(ReadMemory(0x5000), 0x22);
  EXPECT_EQ(ReadMemory(0x8000), 0x33);
  EXPECT_EQ(ReadMemory(0xFE30), 0x00);
  CpuInstructionAddress = 0x2000;
  EXPECT_EQ(ReadMemory(0x5000), 0x11);
}

TEST_F(MemoryMap, RamBoardPagingAndClock) {
  UseModel(ModelBWithRamBoard);
  MainRam[0x3000] = 0x11;
  BoardShadowRam[0] = 0x22;
  PrivateRam[0x3FF] = 0x33;
  PrivateRam[0x1000] = 0x44;
  PagedRomBanks[0][0x3FF] = 0x55;
  // On the board, &FE34 bit 7 gives the CPU the board's shadow RAM from BoardShadowRam[0] at
  // &3000.
  WriteMemory(0xFE34, 0x80);
  EXPECT_EQ(ReadMemory(0x3000), 0x22);
  WriteMemory(0xFE30, 0x80);  // bit 7: the CPU sees main RAM again
  EXPECT_EQ(ReadMemory(0x3000), 0x11);
  WriteMemory(0xFE30, 0x40);  // bit 6: private RAM on
  EXPECT_EQ(ReadMemory(0x83FF), 0x55);
  // This write also clears bit 7. The 1K area maps &8000-&83FF onto PrivateRam, leaving &9000 in
  // the ROM bank until the 8K area (0x10) covers it: &9000 then reads PrivateRam[0x1000].
  WriteMemory(0xFE34, 0x40);  // 1K area
  EXPECT_EQ(ReadMemory(0x83FF), 0x33);
  EXPECT_EQ(ReadMemory(0x9000), PagedRomBanks[0][0x1000]);
  WriteMemory(0xFE34, 0x10);  // 8K area
  EXPECT_EQ(ReadMemory(0x9000), 0x44);
  // &FE31 selects the bank but leaves bits 6 and 7 alone.
  WriteMemory(0xFE31, 0x02);
  // RomselBit6 is still 1 from the 0x40 written before. Reading &FE38 gives 0xFF, not the index.
  EXPECT_EQ(RomselBit6, 1);
  EXPECT_EQ(MappedBank, 2);
  EXPECT_EQ(ReadMemory(0xFE38), 0xFF);

  // Gives the clock a fixed time instead of the host's.
  MemLocalTime = [] {
    std::tm t{};
    t.tm_sec = 7; t.tm_min = 45; t.tm_hour = 23; t.tm_wday = 0; t.tm_mday = 31; t.tm_mon = 11; t.tm_year = 126;
    return t;
  };
  // These are index and value pairs. Weekday 0 reads 1 and month 11 reads 12, because these
  // registers count from 1 where struct tm counts from 0.
  const std::pair<int, int> clock[] = {{0, 7}, {2, 45}, {4, 23}, {6, 1}, {7, 31}, {8, 12}, {9, 116}, {10, 0}};
  for (auto [index, value] : clock) {
    WriteMemory(0xFE38, index);
    EXPECT_EQ(ReadMemory(0xFE3C), value) << index;
  }
  // Index 0x40 is plain clock RAM: a byte written there reads back. By contrast, a write at index
  // 0 lands in BoardClockRam[0] while a read there still returns the seconds.
  WriteMemory(0xFE38, 0x40);
  WriteMemory(0xFE3C, 0x9A);
  EXPECT_EQ(ReadMemory(0xFE3C), 0x9A);
  WriteMemory(0xFE38, 0);
  WriteMemory(0xFE3C, 0x12);  // stored, but the time register reads the time
  EXPECT_EQ(BoardClockRam[0], 0x12);
  EXPECT_EQ(ReadMemory(0xFE3C), 7);
}

TEST_F(MemoryMap, TeletextPointerWrapsAt8000) {
  UseModel(ModelB);
  // Each byte depends on both halves of its address, so a read from the wrong page shows.
  for (int a = 0; a < 0x8000; ++a) MainRam[a] = static_cast<unsigned char>(a ^ (a >> 8));
  const unsigned char* direct = TeletextScreenPointer(0x7C00, 40);
  EXPECT_EQ(direct, &MainRam[0x7C00]);
  // An address of &8000 or more wraps down by 0x400 into the 1K teletext screen at &7C00-&7FFF.
  EXPECT_EQ(TeletextScreenPointer(0x8000, 40), &MainRam[0x7C00]);
  // A span that runs past &7FFF is copied, not pointed to: 16 bytes from &7FF0, then 24 from
  // &7C00.
  const unsigned char* wrapped = TeletextScreenPointer(0x7FF0, 40);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(wrapped[i], MainRam[0x7FF0 + i]);
  for (int i = 16; i < 40; ++i) EXPECT_EQ(wrapped[i], MainRam[0x7C00 + i - 16]) << i;
}

TEST_F(MemoryMap, BitmapPointerWrapsByScreenSize) {
  UseModel(ModelB);
  for (int a = 0; a < 0x8000; ++a) MainRam[a] = static_cast<unsigned char>(a ^ (a >> 8));
  const int sizes[4] = {0x4000, 0x2000, 0x5000, 0x2800};
  unsigned char saved = IC32State;
  for (int wrap = 0; wrap < 4; ++wrap) {
    // Bits 4 and 5 of IC32State pick the screen size. For example, wrap 1 (0x10) gives 0x2000, so
    // &8000 wraps to &6000.
    IC32State = static_cast<unsigned char>(wrap << 4);
    EXPECT_EQ(WrapScreenAddress(0x8000), 0x8000 - sizes[wrap]);
    // Bytes 0-0x7F come from &7F80-&7FFF, and the rest continue from &8000 minus the screen size.
    const unsigned char* p = BitmapScreenPointer(0x7F80, 0x100);
    for (int i = 0; i < 0x80; ++i) EXPECT_EQ(p[i], MainRam[0x7F80 + i]);
    for (int i = 0x80; i < 0x100; ++i) EXPECT_EQ(p[i], MainRam[0x8000 - sizes[wrap] + i - 0x80]) << wrap;
  }
  IC32State = saved;
  // Lengths beyond the copy buffer are clamped, never overrun it.
  EXPECT_NE(BitmapScreenPointer(0x7F00, 5000), nullptr);
}

TEST_F(MemoryMap, MasterShadowScreenBelow3000UsesAndyThenHazel) {
  UseModel(Master128);
  // ACCON bit 0 shows the shadow screen. Below &3000 that screen comes from ANDY at &0000-&0FFF
  // and HAZEL at &1000-&2FFF.
  WriteMemory(0xFE34, 0x01);
  for (int i = 0; i < 4096; ++i) AndyRam[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 8192; ++i) HazelRam[i] = static_cast<unsigned char>(i * 7);
  for (int i = 0; i < 32768; ++i) ShadowRam[i] = static_cast<unsigned char>(i * 3);
  EXPECT_EQ(BitmapScreenPointer(0x1800, 0x100), &HazelRam[0x800]);
  const unsigned char* low = BitmapScreenPointer(0x0F80, 0x100);
  for (int i = 0; i < 0x80; ++i) EXPECT_EQ(low[i], AndyRam[0xF80 + i]);
  for (int i = 0x80; i < 0x100; ++i) EXPECT_EQ(low[i], HazelRam[i - 0x80]);
  // This span crosses from HAZEL's last 0x80 bytes into ShadowRam at &3000.
  const unsigned char* across = BitmapScreenPointer(0x2F80, 0x100);
  for (int i = 0; i < 0x80; ++i) EXPECT_EQ(across[i], HazelRam[0x1F80 + i]);
  for (int i = 0x80; i < 0x100; ++i) EXPECT_EQ(across[i], ShadowRam[0x3000 + i - 0x80]);
  EXPECT_EQ(BitmapScreenPointer(0x3000, 0x100), &ShadowRam[0x3000]);
}

TEST_F(MemoryMap, CopyRomTitleIsBounded) {
  std::memset(PagedRomBanks[5], 0, 16384);
  // The title starts at offset 9 of the bank.
  std::memcpy(PagedRomBanks[5] + 9, "TWENTY CHARACTERS AB", 20);
  char buf[32];
  // The size includes the terminator: size 1 gives an empty string, and size 8 gives seven
  // characters.
  EXPECT_STREQ(CopyRomTitle(5, buf, 1), "");
  EXPECT_STREQ(CopyRomTitle(5, buf, 8), "TWENTY ");
  EXPECT_STREQ(CopyRomTitle(5, buf, 32), "TWENTY CHARACTERS AB");
  // A title that runs to the bank's end stops there.
  std::memset(PagedRomBanks[6], 'X', 16384);
  std::vector<char> big(20000);
  // With no terminator in the bank, the copy stops at the bank's end: 16384 - 9 characters.
  EXPECT_EQ(std::strlen(CopyRomTitle(6, big.data(), static_cast<int>(big.size()))), 16384u - 9u);
  // Bank 16 is outside 0-15 and gives an empty title.
  EXPECT_STREQ(CopyRomTitle(16, buf, 32), "");
}

// Writes the model's memory chunks, changes memory, and reads them back.
TEST_F(MemoryMap, StateChunksRoundTripPerModel) {
  for (int model : {ModelB, ModelBWithRamBoard, ModelBPlus, Master128}) {
    UseModel(model);
    for (int i = 0; i < 0x8000; ++i) MainRam[i] = static_cast<unsigned char>(i * 5 + model);
    for (int i = 0; i < 32768; ++i) ShadowRam[i] = static_cast<unsigned char>(i * 3);
    for (int i = 0; i < 12288; ++i) PrivateRam[i] = static_cast<unsigned char>(i * 11);
    for (int i = 0; i < 20480; ++i) BoardShadowRam[i] = static_cast<unsigned char>(i * 13);
    for (int i = 0; i < 4096; ++i) AndyRam[i] = static_cast<unsigned char>(i * 17);
    for (int i = 0; i < 8192; ++i) HazelRam[i] = static_cast<unsigned char>(i * 19);
    // Bank 4 becomes sideways RAM so a sideways chunk is written for it, and ROMSEL selects it. On
    // the Master, bit 7 also pages in ANDY.
    BankIsRam[4] = 1;
    std::memset(PagedRomBanks[4], 0x4A, 16384);
    WriteMemory(0xFE30, model == Master128 ? 0x84 : 0x04);
    // 0x0E sets ACCON's Y, E and X bits.
    if (model == Master128) WriteMemory(0xFE34, 0x0E);
    if (model == ModelBPlus) WriteMemory(0xFE34, 0x80);
    if (model == ModelBWithRamBoard) { WriteMemory(0xFE34, 0xA0); WriteMemory(0xFE38, 0x21); }

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // Every writer runs for every model. The number of chunks that appear depends on the model, as
    // `expected` below records.
    for (auto write : {MemWritePagingChunk, MemWriteMainRamChunk, MemWriteShadowChunk, MemWritePrivateChunk,
                       MemWriteHazelChunk, MemWriteClockRamChunk, MemWriteSidewaysRamChunks})
      write(f);
    std::vector<unsigned char> main(MainRam, MainRam + 0x8000);
    std::vector<unsigned char> shadow(ShadowRam, ShadowRam + 32768);
    std::vector<unsigned char> priv(PrivateRam, PrivateRam + 12288);
    std::vector<unsigned char> board(BoardShadowRam, BoardShadowRam + 20480);
    std::vector<unsigned char> andy(AndyRam, AndyRam + 4096), hazel(HazelRam, HazelRam + 8192);
    int romsel = ROMSEL;
    unsigned char accon = ACCON;

    // Clears every store again, so any value that matches afterwards came from the file.
    UseModel(model);
    std::rewind(f);
    int chunks = 0;
    while (true) {
      int lo = std::fgetc(f);
      if (lo == EOF) break;
      // Each record is a little-endian 16-bit id and a 32-bit length, followed by the body.
      int id = lo | std::fgetc(f) << 8;
      long length = static_cast<long>(UefRead32(f));
      long start = std::ftell(f);
      switch (id) {
        case 0x0461: LoadChunkBody(MemReadPagingChunk, f, length); break;
        case 0x0462: LoadChunkBody(MemReadMainRamChunk, f, length); break;
        case 0x0463: LoadChunkBody(MemReadShadowChunk, f, length); break;
        case 0x0464: LoadChunkBody(MemReadPrivateChunk, f, length); break;
        case 0x0465: LoadChunkBody(MemReadHazelChunk, f, length); break;
        case 0x046D: LoadChunkBody(MemReadClockRamChunk, f, length); break;
        case 0x0466: LoadChunkBody(MemReadSidewaysRamChunk, f, length); break;
        default: ADD_FAILURE() << "unexpected chunk " << std::hex << id;
      }
      // Seeking past the declared length keeps the loop on record boundaries whatever the reader
      // consumed.
      std::fseek(f, start + length, SEEK_SET);
      chunks++;
    }
    std::fclose(f);
    // The counts are indexed by the model value, in the order ModelB, ModelBWithRamBoard,
    // ModelBPlus, Master128.
    const int expected[4] = {3, 6, 5, 6};
    EXPECT_EQ(chunks, expected[model]) << model;
    EXPECT_TRUE(std::equal(main.begin(), main.end(), MainRam)) << model;
    EXPECT_EQ(ROMSEL, romsel) << model;
    EXPECT_EQ(MappedBank, 4) << model;
    EXPECT_EQ(BankIsRam[4], 1);
    // After loading, &8000 shows ANDY on the Master because ROMSEL bit 7 came back; on the other
    // models it shows bank 4's 0x4A.
    EXPECT_EQ(ReadMemory(0x8000), model == Master128 ? andy[0] : 0x4A) << model;
    if (model == Master128) {
      EXPECT_EQ(ACCON, accon);
      EXPECT_TRUE(std::equal(shadow.begin(), shadow.end(), ShadowRam));
      EXPECT_TRUE(std::equal(andy.begin(), andy.end(), AndyRam));
      EXPECT_TRUE(std::equal(hazel.begin(), hazel.end(), HazelRam));
    }
    if (model == ModelBPlus) {
      EXPECT_EQ(ShadowDisplayed, 1);
      EXPECT_TRUE(std::equal(shadow.begin(), shadow.end(), ShadowRam));
      EXPECT_TRUE(std::equal(priv.begin(), priv.end(), PrivateRam));
    }
    if (model == ModelBWithRamBoard) {
      EXPECT_EQ(BoardShadowEnable, 1);
      EXPECT_EQ(BoardPrivate4K, 1);
      EXPECT_EQ(BoardClockIndex, 0x21);
      EXPECT_TRUE(std::equal(board.begin(), board.end(), BoardShadowRam));
      EXPECT_TRUE(std::equal(priv.begin(), priv.end(), PrivateRam));
    }
  }
}

// A chunk body in a temporary file, positioned at its start.
FILE* ChunkBody(const std::vector<unsigned char>& body) {
  FILE* f = std::tmpfile();
  std::fwrite(body.data(), 1, body.size(), f);
  std::rewind(f);
  return f;
}

TEST_F(MemoryMap, HostileChunksChangeNothing) {
  UseModel(Master128);
  // Every store holds 0x5A, so a reader that writes even one byte is caught.
  std::memset(MainRam, 0x5A, 0x8000);
  std::memset(ShadowRam, 0x5A, sizeof ShadowRam);
  std::memset(PagedRomBanks, 0x5A, sizeof PagedRomBanks);
  struct Case {
    void (*reader)(UefChunkReader&);
    std::vector<unsigned char> body;
    long declared;
  };
  // A 100-byte main RAM body is loaded twice: once declared as 100 bytes, and once declared as the
  // whole 32768 when only 100 are present.
  std::vector<unsigned char> shortMain(100, 1);
  // A leading bank number of 16 names no bank. `cut` declares 16385 bytes but holds only 1000.
  std::vector<unsigned char> bank16(16385, 1);
  bank16[0] = 16;
  std::vector<unsigned char> shadowOffset(32770, 1);
  shadowOffset[0] = 0x10;
  std::vector<unsigned char> cut(16385, 1);
  cut.resize(1000);
  const Case cases[] = {
      {MemReadMainRamChunk, shortMain, 100},
      {MemReadMainRamChunk, shortMain, 32768},  // declared whole, file cut short
      {MemReadSidewaysRamChunk, bank16, 16385},
      {MemReadSidewaysRamChunk, cut, 16385},
      {MemReadShadowChunk, shadowOffset, 32770},
      {MemReadShadowChunk, std::vector<unsigned char>(32768, 1), 32768},
      {MemReadPagingChunk, std::vector<unsigned char>(5, 1), 5},
  };
  for (const auto& c : cases) {
    FILE* f = ChunkBody(c.body);
    LoadChunkBody(c.reader, f, c.declared);
    std::fclose(f);
  }
  // ASSERT stops at the first changed byte instead of reporting thousands. For the ROM banks, one
  // byte per bank is sampled.
  for (int i = 0; i < 0x8000; ++i) ASSERT_EQ(MainRam[i], 0x5A);
  for (int i = 0; i < 32768; ++i) ASSERT_EQ(ShadowRam[i], 0x5A);
  for (int b = 0; b < 16; ++b) ASSERT_EQ(PagedRomBanks[b][100], 0x5A);
  // Neither the 5-byte paging chunk nor any other case may change the paging registers from the
  // values UseModel left.
  EXPECT_EQ(ROMSEL, 0);
  EXPECT_EQ(ACCON, 0);
}

}  // namespace
