// The Tube ULA: both sides of its registers, the flags, the interrupt
// lines, the reset state and its state chunk.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/devices.h"
#include "core/tarnmem.h"
#include "tube/tube.h"
#include "tube/tube65c02.h"
#include "tests/test_support.h"

namespace {

// The register file has no padding, so memcmp compares its fields.
static_assert(sizeof(TubeRegisterFile) == 48, "TubeRegisterFile has padding");

int RestartCount = 0;
void CountRestart() { ++RestartCount; }

class TubeUla : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineType = ModelB;
    Tube65C02Active = 1;
    IrqLines = 0;
    TubeULA.torchTubeEnabled = 0;
    TubeFullReset();
    RestartCount = 0;
  }
  void TearDown() override {
    Tube65C02Active = 0;
    TorchTube = 0;
    TubeControlFlags = 0;
    TubeULA.torchTubeEnabled = 0;
    TubeClearRegisterFile();
    TubeParasiteRestart = nullptr;
    Z80Running = 0;  // the Torch restart starts the Z80
    Z80Trigger = NeverTrigger;
    IrqLines = 0;
    MachineType = ModelB;
    MemUseFlatRam();
  }
  static bool HostIrq() { return (IrqLines & IrqTube) != 0; }
  // Empties R3 towards the host of the byte the reset leaves there.
  static void TakeResetByte() { HostTubeReadRegister(5); }
};

TEST_F(TubeUla, WithoutASecondProcessorTheHostFindsAnEmptyBus) {
  Tube65C02Active = 0;
  for (int model : {ModelB, ModelBWithRamBoard, ModelBPlus, Master128}) {
    MachineType = static_cast<unsigned char>(model);
    for (int reg = 0; reg < 8; ++reg) {
      EXPECT_EQ(HostTubeReadRegister(reg), model == Master128 ? 0xFF : 0xFE) << "model " << model << " reg " << reg;
    }
  }
  // Writes go nowhere: the flags stay clear and nothing arrives for the
  // parasite.
  HostTubeWriteRegister(0, 0x9F);
  HostTubeWriteRegister(1, 0x55);
  EXPECT_EQ(TubeControlFlags, 0);
  EXPECT_EQ(TubeULA.paraR1Status, TubeRoomToWrite);
  EXPECT_EQ(TubeParaIrqLines, 0);
  // The Z80 and 80186 interfaces bring the ULA in as well.
  AcornZ80 = 1;
  EXPECT_EQ(HostTubeReadRegister(0), 0x40);
  AcornZ80 = 0;
  Tube186Enabled = 1;
  EXPECT_EQ(HostTubeReadRegister(0), 0x40);
  Tube186Enabled = 0;
}

TEST_F(TubeUla, ResetLeavesOneByteForTheHostInR3) {
  for (int reg : {0, 2, 6}) EXPECT_EQ(HostTubeReadRegister(reg), 0x40) << reg;
  for (int reg : {0, 2, 4, 6}) EXPECT_EQ(ParaTubeReadRegister(reg), 0x40) << reg;
  EXPECT_EQ(HostTubeReadRegister(4), 0xC0);
  HostTubeWriteRegister(0, 0x88);  // M
  EXPECT_EQ(TubeParaNmiLine, 0) << "R3 still holds the reset byte";
  EXPECT_EQ(HostTubeReadRegister(5), 0);
  EXPECT_EQ(HostTubeReadRegister(4), 0x40);
  EXPECT_EQ(TubeParaNmiLine, 1) << "R3 towards the host is empty: the parasite is asked for the next byte";
  // A second read finds nothing new and changes nothing.
  EXPECT_EQ(HostTubeReadRegister(5), 0);
  EXPECT_EQ(TubeULA.hostR3Count, 0);

  // A full reset clears the flags; the Torch interface, once on, stays on.
  TubeULA.torchTubeEnabled = 1;
  TubeFullReset();
  EXPECT_EQ(TubeControlFlags, 0);
  EXPECT_EQ(TubeParaNmiLine, 0);
  EXPECT_EQ(TubeULA.hostR3Count, 1);
  EXPECT_EQ(TubeULA.torchTubeEnabled, 1);
}

TEST_F(TubeUla, ParasiteFillsTheTwentyFourByteFifo) {
  for (int i = 1; i <= 25; ++i) {
    ParaTubeWriteRegister(1, i);
    EXPECT_EQ((ParaTubeReadRegister(0) & TubeRoomToWrite) != 0, i < 24) << "after " << i << " bytes";
  }
  EXPECT_EQ(HostTubeReadRegister(0) & 0xC0, 0xC0) << "waiting, and the host may still write its own R1";
  for (int i = 1; i <= 24; ++i) {
    EXPECT_EQ(HostTubeReadRegister(0) & TubeDataWaiting, TubeDataWaiting) << i;
    EXPECT_EQ(HostTubeReadRegister(1), i);
    EXPECT_NE(ParaTubeReadRegister(0) & TubeRoomToWrite, 0);
  }
  // The 25th byte was dropped; the empty FIFO gives its last byte again.
  EXPECT_EQ(HostTubeReadRegister(0) & TubeDataWaiting, 0);
  EXPECT_EQ(HostTubeReadRegister(1), 24);
  EXPECT_EQ(TubeULA.hostR1Count, 0);
}

TEST_F(TubeUla, OneByteRegistersCarryABothWays) {
  struct Case {
    int data;      // data register number
    bool hostIrq;  // parasite-to-host byte raises the host IRQ (with Q)
  };
  HostTubeWriteRegister(0, 0x87);  // Q, I, J
  for (const Case& c : {Case{3, false}, Case{7, true}}) {
    const int status = c.data - 1;
    ParaTubeWriteRegister(c.data, 0x5A);
    EXPECT_EQ(ParaTubeReadRegister(status), 0x00) << c.data;
    EXPECT_EQ(HostTubeReadRegister(status), 0xC0) << c.data;
    EXPECT_EQ(HostIrq(), c.hostIrq) << c.data;
    EXPECT_EQ(HostTubeReadRegister(c.data), 0x5A);
    EXPECT_EQ(HostTubeReadRegister(status), 0x40);
    EXPECT_EQ(ParaTubeReadRegister(status), 0x40);
    EXPECT_FALSE(HostIrq());
  }
  struct ParaCase {
    int data;
    unsigned char irqBit;
  };
  for (const ParaCase& c : {ParaCase{1, 0x01}, ParaCase{3, 0x00}, ParaCase{7, 0x02}}) {
    const int status = c.data - 1;
    HostTubeWriteRegister(c.data, 0xA5);
    EXPECT_EQ(HostTubeReadRegister(status) & 0xC0, 0x00) << c.data;
    EXPECT_EQ(ParaTubeReadRegister(status) & 0xC0, 0xC0) << c.data;
    EXPECT_EQ(TubeParaIrqLines, c.irqBit) << c.data;
    EXPECT_EQ(ParaTubeReadRegister(c.data), 0xA5);
    EXPECT_EQ(TubeParaIrqLines, 0);
    EXPECT_EQ(ParaTubeReadRegister(status) & 0xC0, 0x40);
    EXPECT_EQ(HostTubeReadRegister(status) & 0xC0, 0x40);
  }
}

TEST_F(TubeUla, ControlRegisterSetsAndClearsFlags) {
  struct Step {
    int write;
    unsigned char flags;
  };
  const Step steps[] = {
      {0x81, 0x01},  // bit 7 set: Q added
      {0x9E, 0x1F},  // I, J, M, V added
      {0x08, 0x17},  // bit 7 clear: M removed
      {0xC0, 0x17},  // T cannot be set: nothing changes
      {0xFF, 0x3F},  // every flag but T
      {0x7F, 0x00},  // all removed
  };
  for (const Step& s : steps) {
    HostTubeWriteRegister(0, s.write);
    EXPECT_EQ(TubeControlFlags, s.flags) << std::hex << s.write;
    EXPECT_EQ(HostTubeReadRegister(0), 0x40 | s.flags) << std::hex << s.write;
    EXPECT_EQ(ParaTubeReadRegister(0), 0x40 | s.flags);
  }
  // 0xC0 clears no register either.
  ParaTubeWriteRegister(1, 0x33);
  HostTubeWriteRegister(0, 0xC0);
  EXPECT_EQ(TubeULA.hostR1Count, 1);
  EXPECT_EQ(HostTubeReadRegister(1), 0x33);
}

TEST_F(TubeUla, InterruptLinesFollowTheirFlags) {
  // Q: a byte from the parasite in R4 interrupts the host; its read ends it.
  ParaTubeWriteRegister(7, 1);
  EXPECT_FALSE(HostIrq()) << "without Q";
  HostTubeWriteRegister(0, 0x81);
  EXPECT_TRUE(HostIrq()) << "setting Q with the byte waiting";
  HostTubeReadRegister(7);
  EXPECT_FALSE(HostIrq());
  ParaTubeWriteRegister(7, 2);
  EXPECT_TRUE(HostIrq());
  HostTubeWriteRegister(0, 0x01);
  EXPECT_FALSE(HostIrq()) << "clearing Q";
  // Other devices' IRQ bits are left alone.
  IrqLines = IrqSysVia;
  HostTubeWriteRegister(0, 0x81);
  EXPECT_EQ(IrqLines, IrqSysVia | IrqTube);
  HostTubeReadRegister(7);
  EXPECT_EQ(IrqLines, IrqSysVia);

  // I and J: the host's bytes in R1 and R4 interrupt the parasite.
  HostTubeWriteRegister(1, 0);
  HostTubeWriteRegister(7, 0);
  EXPECT_EQ(TubeParaIrqLines, 0);
  HostTubeWriteRegister(0, 0x82);
  EXPECT_EQ(TubeParaIrqLines, 0x01);
  HostTubeWriteRegister(0, 0x84);
  EXPECT_EQ(TubeParaIrqLines, 0x03);
  ParaTubeReadRegister(1);
  EXPECT_EQ(TubeParaIrqLines, 0x02);
  HostTubeWriteRegister(0, 0x04);
  EXPECT_EQ(TubeParaIrqLines, 0x00);

  // Clearing M lowers the parasite's NMI.
  TakeResetByte();
  HostTubeWriteRegister(0, 0x88);
  EXPECT_EQ(TubeParaNmiLine, 1);
  HostTubeWriteRegister(0, 0x08);
  EXPECT_EQ(TubeParaNmiLine, 0);
}

TEST_F(TubeUla, R3HandshakeAndNmiHostToParasite) {
  struct Case {
    bool twoBytes;
    int bytesForNmi;
  };
  for (const Case& c : {Case{false, 1}, Case{true, 2}}) {
    SCOPED_TRACE(c.twoBytes ? "V set" : "V clear");
    TubeFullReset();  // the reset byte keeps the host side from asking
    HostTubeWriteRegister(0, c.twoBytes ? 0x98 : 0x88);
    EXPECT_EQ(TubeParaNmiLine, 0);
    for (int i = 1; i <= c.bytesForNmi; ++i) {
      EXPECT_EQ(TubeParaNmiLine, 0) << "before byte " << i;
      HostTubeWriteRegister(5, 0x10 + i);
      const bool complete = i == c.bytesForNmi;
      EXPECT_EQ((ParaTubeReadRegister(4) & TubeDataWaiting) != 0, complete) << i;
      EXPECT_EQ((HostTubeReadRegister(4) & TubeRoomToWrite) != 0, !complete) << i;
    }
    EXPECT_EQ(TubeParaNmiLine, 1);
    if (c.twoBytes) HostTubeWriteRegister(5, 0x7F);  // a third byte is dropped
    for (int i = 1; i <= c.bytesForNmi; ++i) {
      EXPECT_EQ(ParaTubeReadRegister(5), 0x10 + i);
      EXPECT_EQ(TubeParaNmiLine, 0) << "after the parasite took byte " << i;
    }
    EXPECT_EQ(ParaTubeReadRegister(4) & TubeDataWaiting, 0);
    EXPECT_NE(HostTubeReadRegister(4) & TubeRoomToWrite, 0);
  }
}

TEST_F(TubeUla, R3HandshakeAndNmiParasiteToHost) {
  for (bool twoBytes : {false, true}) {
    SCOPED_TRACE(twoBytes ? "V set" : "V clear");
    TubeFullReset();
    HostTubeWriteRegister(0, twoBytes ? 0x98 : 0x88);
    TakeResetByte();
    EXPECT_EQ(TubeParaNmiLine, 1) << "R3 towards the host is empty";
    ParaTubeWriteRegister(5, 0x21);
    EXPECT_EQ(TubeParaNmiLine, 0) << "a byte waits (or is being gathered) for the host";
    EXPECT_EQ((HostTubeReadRegister(4) & TubeDataWaiting) != 0, !twoBytes) << "after one byte";
    if (twoBytes) {
      EXPECT_NE(ParaTubeReadRegister(4) & TubeRoomToWrite, 0);
      ParaTubeWriteRegister(5, 0x22);
      EXPECT_EQ(HostTubeReadRegister(4) & TubeDataWaiting, TubeDataWaiting) << "after the second";
      ParaTubeWriteRegister(5, 0x23);  // dropped
    }
    EXPECT_EQ(ParaTubeReadRegister(4) & TubeRoomToWrite, 0);
    EXPECT_EQ(HostTubeReadRegister(5), 0x21);
    if (twoBytes) {
      EXPECT_EQ(TubeParaNmiLine, 0) << "one byte still waits";
      EXPECT_EQ(HostTubeReadRegister(5), 0x22);
    }
    EXPECT_EQ(TubeParaNmiLine, 1) << "the host has taken them all";
    EXPECT_EQ(HostTubeReadRegister(4) & TubeDataWaiting, 0);
    EXPECT_NE(ParaTubeReadRegister(4) & TubeRoomToWrite, 0);
  }
}

TEST_F(TubeUla, ResetFlagRestartsTheProcessorOnTheTubeWhileItStaysSet) {
  TubeParasiteRestart = CountRestart;  // as a second processor's set-up does
  HostTubeWriteRegister(0, 0xA0);
  EXPECT_EQ(RestartCount, 1);
  HostTubeWriteRegister(0, 0x81);  // P still set
  EXPECT_EQ(RestartCount, 2);
  HostTubeWriteRegister(0, 0x20);
  HostTubeWriteRegister(0, 0x81);
  EXPECT_EQ(RestartCount, 2);
  // The Torch interface's control register is the same register.
  TorchTubeHostWrite(1, 0xA0);
  EXPECT_EQ(RestartCount, 3);
  // The 65C02's set-up puts its own restart in place.
  TubeFullReset();
  EXPECT_EQ(TubeParasiteRestart, &Tube65C02Restart);
}

TEST_F(TubeUla, PeekingAtParasiteRegistersChangesNothing) {
  HostTubeWriteRegister(0, 0x9E);
  for (int reg : {1, 3, 5, 7}) HostTubeWriteRegister(reg, 0x60 + reg);
  HostTubeWriteRegister(5, 0x66);
  const TubeRegisterFile before = TubeULA;
  const unsigned char irq = TubeParaIrqLines, nmi = TubeParaNmiLine;
  ASSERT_NE(irq, 0);
  ASSERT_NE(nmi, 0);
  std::vector<int> peeked;
  for (int reg = 0; reg < 8; ++reg) peeked.push_back(ParaTubePeekRegister(reg));
  EXPECT_EQ(std::memcmp(&before, &TubeULA, sizeof before), 0);
  EXPECT_EQ(TubeParaIrqLines, irq);
  EXPECT_EQ(TubeParaNmiLine, nmi);
  for (int reg = 0; reg < 8; ++reg) EXPECT_EQ(ParaTubeReadRegister(reg), peeked[reg]) << reg;
  EXPECT_EQ(peeked[5], 0x65);
  EXPECT_EQ(TubeParaIrqLines, 0) << "the real reads took the bytes";
}

TEST_F(TubeUla, HostReachesTheRegistersThroughTheMemoryMap) {
  MemLeaveFlatRam();
  WriteMemory(0xFEF0, 0x81);  // &FEF0-&FEFF writes do not reach the Tube
  EXPECT_EQ(TubeControlFlags, 0);
  WriteMemory(0xFEE8, 0x81);  // &FEE0-&FEEF: register = address & 7
  EXPECT_EQ(TubeControlFlags, TubeFlagQ);
  EXPECT_EQ(ReadMemory(0xFEFC), 0xC0);  // reads mirror the registers there
  EXPECT_EQ(ReadMemory(0xFEE4), 0xC0);
  EXPECT_EQ(ReadMemory(0xFEFD), 0);
  EXPECT_EQ(ReadMemory(0xFEE4), 0x40);
}

TEST_F(TubeUla, TorchInterfaceCarriesR1BothWays) {
  TorchTube = 1;
  Tube65C02Active = 0;
  MachineType = Master128;
  EXPECT_EQ(TorchTubeHostRead(0), 0xFF) << "off until the host switches it on";
  MachineType = ModelB;
  EXPECT_EQ(TorchTubeHostRead(13), 0xFE);
  TorchTubeHostWrite(2, 0xFE);
  EXPECT_EQ(TubeULA.torchTubeEnabled, 0);
  TorchTubeHostWrite(2, 0xFF);
  EXPECT_EQ(TubeULA.torchTubeEnabled, 1);

  TorchTubeHostWrite(1, 0x82);  // I
  TorchTubeHostWrite(0, 0x4B);
  EXPECT_EQ(TubeParaIrqLines, 0x01);
  EXPECT_EQ(TorchTubeParaRead(0), 0xC0 | TubeFlagI);
  EXPECT_EQ(TorchTubeParaRead(1), 0x4B);
  EXPECT_EQ(TubeParaIrqLines, 0);
  EXPECT_EQ(TorchTubeParaRead(0) & 0x80, 0);
  EXPECT_EQ(TorchTubeParaRead(7), 0);

  EXPECT_EQ(TorchTubeHostRead(13), 0x10) << "room, nothing waiting";
  TorchTubeParaWrite(1, 0xB4);
  EXPECT_EQ(TorchTubeHostRead(13), 0x12);
  EXPECT_EQ(TorchTubeParaRead(0) & TubeRoomToWrite, 0);
  EXPECT_EQ(TorchTubeHostRead(1), 0xB4);
  EXPECT_EQ(TorchTubeHostRead(13), 0x10);
  EXPECT_EQ(TorchTubeHostRead(5), 0xFF);
  // While the Torch interface is selected, the standard parasite entries
  // take the Torch registers.
  ParaTubeWriteRegister(1, 0xC3);
  EXPECT_EQ(TorchTubeHostRead(1), 0xC3);

  Z80Running = 0;
  TorchTubeHostWrite(12, 0xAB);
  EXPECT_EQ(Z80Running, 0);
  TorchTubeHostWrite(12, 0xAA);
  EXPECT_EQ(Z80Running, 1);
  Z80Running = 0;
}

// ---------------------------------------------------------------------------
// State chunk 0x0470

std::vector<unsigned char> SavedChunk() {
  FILE* file = std::tmpfile();
  TubeSaveState(file);
  std::vector<unsigned char> bytes(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return bytes;
}

// Loads a chunk body with the given declared length.
void LoadBody(const std::vector<unsigned char>& body, long length) {
  FILE* file = std::tmpfile();
  std::fwrite(body.data(), 1, body.size(), file);
  std::rewind(file);
  LoadChunkBody(TubeLoadState, file, length);
  std::fclose(file);
}

class TubeChunk : public TubeUla {
 protected:
  // A busy ULA: bytes queued in every register, most flags set.
  void MakeBusy() {
    HostTubeWriteRegister(0, 0x9D);  // Q, J, M, V
    for (int i = 0; i < 5; ++i) ParaTubeWriteRegister(1, 0xE0 + i);
    HostTubeWriteRegister(1, 0x11);
    ParaTubeWriteRegister(3, 0x22);
    HostTubeWriteRegister(3, 0x33);
    HostTubeWriteRegister(5, 0x44);
    HostTubeWriteRegister(5, 0x45);
    TakeResetByte();
    ParaTubeWriteRegister(5, 0x55);
    ParaTubeWriteRegister(7, 0x66);
    HostTubeWriteRegister(7, 0x77);
  }
};

TEST_F(TubeChunk, RoundTripRestoresEveryRegister) {
  MakeBusy();
  const std::vector<unsigned char> saved = SavedChunk();
  ASSERT_EQ(saved.size(), 6u + TubeChunkLength);
  EXPECT_EQ(saved[0] | saved[1] << 8, TubeChunkId);
  EXPECT_EQ(saved[2], TubeChunkLength);
  const unsigned char* body = saved.data() + 6;
  EXPECT_EQ(body[0], 0x1D);
  EXPECT_EQ(body[1], 0xE0);
  EXPECT_EQ(body[25], 5);     // hostR1Count
  EXPECT_EQ(body[33], 0x55);  // hostR3Data[0]
  EXPECT_EQ(body[35], 1);     // hostR3Count
  EXPECT_EQ(body[37], 0x44);  // paraR3Data
  EXPECT_EQ(body[38], 0x45);
  EXPECT_EQ(body[39], 2);
  EXPECT_EQ(body[44], 0x80);  // paraR4Status: a byte waits, no room

  const TubeRegisterFile busy = TubeULA;
  const unsigned char flags = TubeControlFlags;
  TubeFullReset();
  LoadBody(std::vector<unsigned char>(saved.begin() + 6, saved.end()), TubeChunkLength);
  EXPECT_EQ(std::memcmp(&busy, &TubeULA, sizeof busy), 0);
  EXPECT_EQ(TubeControlFlags, flags);
  EXPECT_EQ(SavedChunk(), saved);
  // The restored queues run on: the host takes the parasite's five bytes.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(HostTubeReadRegister(1), 0xE0 + i);
}

TEST_F(TubeChunk, DamagedChunksChangeNothing) {
  MakeBusy();
  const std::vector<unsigned char> good = SavedChunk();
  const std::vector<unsigned char> body(good.begin() + 6, good.end());
  struct Case {
    const char* what;
    int offset;  // -1: keep the body
    unsigned char value;
    long length;
  };
  const Case cases[] = {
      {"a short chunk", -1, 0, TubeChunkLength - 1},
      {"a long chunk", -1, 0, TubeChunkLength + 1},
      {"a declared length past the data", -1, 0, 1000},
      {"25 bytes in the R1 FIFO", 25, 25, TubeChunkLength},
      {"3 bytes in R3 to the host", 35, 3, TubeChunkLength},
      {"3 bytes in R3 to the parasite", 39, 3, TubeChunkLength},
  };
  for (const Case& c : cases) {
    TubeFullReset();
    const TubeRegisterFile reset = TubeULA;
    std::vector<unsigned char> hostile = body;
    if (c.offset >= 0) hostile[c.offset] = c.value;
    if (c.length < TubeChunkLength) hostile.resize(c.length);
    LoadBody(hostile, c.length);
    EXPECT_EQ(std::memcmp(&reset, &TubeULA, sizeof reset), 0) << c.what;
    EXPECT_EQ(TubeControlFlags, 0) << c.what;
  }
}

TEST_F(TubeChunk, LoadDropsTheClearFlagAndStrayStatusBits) {
  std::vector<unsigned char> body(TubeChunkLength, 0);
  body[0] = 0xFF;   // every flag, T and bit 7 among them
  body[25] = 1;     // one byte for the host in R1
  body[1] = 0x99;
  body[26] = 0xBF;  // hostR1Status with low bits
  body[44] = 0x7F;
  LoadBody(body, TubeChunkLength);
  // The lines are not recomputed by the load (M is set and R3 empty): the
  // parasite's come from its own chunk.
  EXPECT_EQ(TubeParaNmiLine, 0);
  EXPECT_EQ(TubeControlFlags, 0x3F);
  EXPECT_EQ(TubeULA.hostR1Status, 0x80);
  EXPECT_EQ(TubeULA.paraR4Status, 0x40);
  EXPECT_EQ(HostTubeReadRegister(0), 0xBF) << "the status byte shows the flags, not stray bits";
  // With T gone a control write clears no register.
  HostTubeWriteRegister(0, 0x81);
  EXPECT_EQ(HostTubeReadRegister(1), 0x99);
}

}  // namespace
