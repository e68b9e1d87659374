// The ACIA's receive path and the serial state chunk 0x0473.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/devices.h"
#include "core/tarnmem.h"
#include "frontend/headless.h"
#include "core/uefstate.h"
#include "peripherals/serial.h"
#include "tests/machine_test_support.h"
#include "tests/test_support.h"

namespace {

// Each test starts and ends with the serial globals cleared, since the ACIA, serial ULA, interrupt
// lines and tape clock are shared state that the code under test reads and writes directly.
class Serial : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    AciaStatus = AciaRxData = AciaRxHolding = AciaRxCount = AciaRxIrqEnabled = AciaDataBits = SerialUlaReg = 0;
    IrqLines = 0;
    SerialChunkEnabled = 0;
    TapeClock = 0;
    // The rescaling cases below take 5600 as the speed in force when a chunk is loaded.
    TapeClockSpeed = 5600;
    TapeFileName.clear();
  }
};

// Four patterns written to the control register, the transmit data and the serial ULA leave every
// readable register at zero and raise no interrupt.
TEST_F(Serial, RegistersReadZeroAndWritesChangeNothing) {
  for (int value : {0x00, 0x15, 0x96, 0xFF}) {
    AciaSetControlReg(value);
    AciaSendByte(value);
    SerialUlaSetReg(value);
  }
  EXPECT_EQ(0, AciaGetStatusReg());
  EXPECT_EQ(0, SerialUlaGetReg());
  EXPECT_EQ(0, AciaTakeRxByte());
  EXPECT_EQ(0, AciaRxCount);
  EXPECT_EQ(0, AciaGetStatusReg() & 0x81);
  EXPECT_EQ(0, IrqLines);
}

// The receive side holds two bytes. The third arrival sets overrun (0x20) and drops the oldest
// byte, so 0x11 is never read. Status 0xA1 is 0x80 (IRQ) plus 0x20 plus 0x01 (data full).
TEST_F(Serial, ThirdByteOverrunsAndTheSecondAndThirdReadInOrder) {
  AciaRxIrqEnabled = 1;
  AciaReceiveByte(0x11);
  AciaReceiveByte(0x22);
  // Two bytes exactly fill the holding space, so there is no overrun yet.
  EXPECT_EQ(0, AciaStatus & 0x20);
  AciaReceiveByte(0x33);
  EXPECT_EQ(0xA1, AciaGetStatusReg());  // IRQ, overrun, data full
  EXPECT_EQ(2, AciaRxCount);
  EXPECT_EQ(IrqSerial, IrqLines);

  // The first read leaves a byte waiting: its interrupt asks again.
  EXPECT_EQ(0x22, AciaTakeRxByte());
  // One byte still waits, so data full and the IRQ bit hold and the line stays raised.
  EXPECT_EQ(0xA1, AciaGetStatusReg());
  EXPECT_EQ(IrqSerial, IrqLines);
  EXPECT_EQ(0x33, AciaTakeRxByte());
  EXPECT_EQ(0x20, AciaGetStatusReg());  // empty, no IRQ; overrun stays
  EXPECT_EQ(0, IrqLines);
  EXPECT_EQ(0, AciaRxCount);
  // An empty receive side yields zero, not the last byte taken.
  EXPECT_EQ(0, AciaTakeRxByte());

  // Only a byte arriving while fewer than two wait clears the overrun.
  AciaReceiveByte(0x44);
  // 0x81 is IRQ and data full, with the overrun bit gone.
  EXPECT_EQ(0x81, AciaGetStatusReg());
}

// With receive interrupts off, only data full (0x01) is set; bit 7 and the interrupt line stay
// clear.
TEST_F(Serial, ReceiveWithoutInterruptsRaisesNoLine) {
  AciaReceiveByte(0x5A);
  EXPECT_EQ(0x01, AciaGetStatusReg());
  EXPECT_EQ(0, IrqLines);
  EXPECT_EQ(0x5A, AciaTakeRxByte());
  EXPECT_EQ(0, AciaGetStatusReg());
}

// With seven-bit words the top bit is dropped: 0xC1 & 0x7F = 0x41.
TEST_F(Serial, SevenBitWordsMaskTheTopBit) {
  AciaDataBits = 7;
  AciaReceiveByte(0xC1);
  EXPECT_EQ(0x41, AciaTakeRxByte());
  AciaDataBits = 8;
  AciaReceiveByte(0xC1);
  EXPECT_EQ(0xC1, AciaTakeRxByte());
}

// The helpers take a bit number: 3 sets 0x08, while 8 and -1 lie outside the eight-bit register
// and are ignored. Dropping bit 31 likewise changes nothing.
TEST_F(Serial, StatusBitHelpersStayWithinTheRegister) {
  AciaRaiseStatusBits(3);
  AciaRaiseStatusBits(8);
  AciaRaiseStatusBits(-1);
  EXPECT_EQ(0x08, AciaStatus);
  AciaDropStatusBits(3);
  AciaDropStatusBits(31);
  EXPECT_EQ(0, AciaStatus);
}

// In a running machine the memory map reaches the ACIA at &FE08-&FE09 and
// the serial ULA at &FE10; the serial port setting (menu command 40123)
// changes nothing they show.
TEST_F(Serial, TheMemoryMapReachesTheRegistersWhateverThePortSetting) {
  TempWorkingDir dir;
  WriteIdleRomSet(dir);
  HeadlessOptions options;
  options.dir = dir.path();
  options.programArgs = {"-Model", "0"};
  std::string error;
  // Model 0 is started from an idle ROM set in a temporary directory.
  ASSERT_TRUE(StartFreshProgram(options, error)) << error;
  // Menu command 40123 toggles the serial port setting: it turns on here and off again below.
  ASSERT_TRUE(RunMenuCommand(40123, error)) << error;
  EXPECT_EQ(1, SerialPortEnabled);
  for (int address : {0xFE08, 0xFE09, 0xFE10}) EXPECT_EQ(0, ReadMemory(address)) << std::hex << address;
  WriteMemory(0xFE08, 0x96);
  WriteMemory(0xFE10, 0x64);
  EXPECT_EQ(0, ReadMemory(0xFE08));
  EXPECT_EQ(0, ReadMemory(0xFE10));
  AciaRxIrqEnabled = 1;
  AciaReceiveByte(0x41);
  // Reading the status through &FE08 shows 0x81 with the serial interrupt raised; the read of
  // &FE09 then takes the byte and drops the line.
  EXPECT_EQ(0x81, ReadMemory(0xFE08));
  EXPECT_EQ(IrqSerial, IrqLines & IrqSerial);
  EXPECT_EQ(0x41, ReadMemory(0xFE09));
  EXPECT_EQ(0, IrqLines & IrqSerial);
  ASSERT_TRUE(RunMenuCommand(40123, error)) << error;
  EXPECT_EQ(0, SerialPortEnabled);
  HeadlessStop();
}

// A chunk 0x0473 body laid out field by field.
struct SerialChunk {
  // The body starts zeroed, so unset fields read as zero and a name shorter than its field ends in
  // a NUL.
  std::vector<unsigned char> body = std::vector<unsigned char>(SerialChunkLength, 0);
  // The name field starts at offset 1 and takes at most 256 bytes; a name that long leaves no
  // terminator in the field.
  void Name(const std::string& name) { std::memcpy(&body[1], name.data(), std::min<size_t>(name.size(), 256)); }
  // Stores v low byte first: 1200 becomes B0 04 00 00 at body[at] to body[at+3].
  void Word(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) body[at + i] = static_cast<unsigned char>(v >> (8 * i));
  }
};

// Builds a whole file: the 12-byte file header, the chunk id 0x0473 low byte first, a length whose
// low two bytes come from declared, then the body as given. The declared length can therefore
// differ from the body's real size.
std::string ChunkFile(const std::vector<unsigned char>& body, long declared) {
  std::string data("UEF File!\0\x0A\x00", 12);
  const unsigned char header[6] = {0x73, 0x04, static_cast<unsigned char>(declared),
                                   static_cast<unsigned char>(declared >> 8), 0, 0};
  data.append(reinterpret_cast<const char*>(header), 6);
  data.append(reinterpret_cast<const char*>(body.data()), body.size());
  return data;
}

class SerialChunkTest : public Serial {
 protected:
  // Reads a state file holding one serial chunk; returns what the log shows.
  std::string Load(const std::vector<unsigned char>& body, long declared = SerialChunkLength) {
    dir_.WriteFile("serial.uef", ChunkFile(body, declared));
    LogCapture log;
    ReadChunksOfFile(dir_.path() + "/serial.uef");
    return log.Text();
  }
  TempWorkingDir dir_;
};

// Saving writes nothing while the chunk is off; once it is on, it writes the 6-byte chunk header
// and the full body.
TEST_F(SerialChunkTest, NothingIsWrittenWhileTheChunkIsOff) {
  FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  SerialSaveState(file);
  EXPECT_EQ(0, std::ftell(file));
  SerialChunkEnabled = 1;
  SerialSaveState(file);
  EXPECT_EQ(6 + SerialChunkLength, std::ftell(file));
  std::fclose(file);
}

// With the chunk off, a named chunk brings up the message with the name on its own line, and the
// status byte at offset 278 is not applied.
TEST_F(SerialChunkTest, ANamedChunkWhileOffShowsTheBoxAndRestoresOnlyItsFirstByte) {
  SerialChunk chunk;
  chunk.Name("tapes/elite.uef");
  chunk.body[278] = 0x81;  // AciaStatus
  const std::string log = Load(chunk.body);
  EXPECT_NE(std::string::npos, log.find("Cannot open UEF file:\n  tapes/elite.uef")) << log;
  EXPECT_EQ(0, AciaStatus);
}

// An empty name stops the load whether the chunk is on or off: no message appears and nothing is
// restored.
TEST_F(SerialChunkTest, AnEmptyNameShowsNothing) {
  SerialChunk chunk;
  chunk.body[278] = 0x81;
  EXPECT_EQ(std::string::npos, Load(chunk.body).find("Cannot open UEF file")) << "no box";
  EXPECT_EQ(0, AciaStatus);
  SerialChunkEnabled = 1;
  Load(chunk.body);
  EXPECT_EQ(0, AciaStatus) << "an empty name stops the load even while the chunk is on";
}

// The message stops at the field's last byte, so a 256-byte name shows as 255 characters.
TEST_F(SerialChunkTest, ANameFillingTheFieldEndsAtItsLastByte) {
  SerialChunk chunk;
  chunk.Name(std::string(256, 'A'));
  const std::string log = Load(chunk.body);
  EXPECT_NE(std::string::npos, log.find("  " + std::string(255, 'A') + "\n")) << log;
  EXPECT_EQ(std::string::npos, log.find(std::string(256, 'A')));
}

// Offsets in saved are the body's plus 6 for the chunk header: the name at 7, the words kept from
// the earlier load at 264 and 268, and the speed at 295.
TEST_F(SerialChunkTest, WrittenAndReadBackTheFieldsReturn) {
  // The fields only the chunk carries, as a chunk read earlier left them.
  SerialChunk earlier;
  earlier.Name("t");
  earlier.Word(258, 1200);
  earlier.Word(262, 9600);
  SerialChunkEnabled = 1;
  Load(earlier.body);
  TapeFileName = "games.uef";
  AciaStatus = 0x21;
  AciaRxData = 0x42;
  AciaRxHolding = 0x43;
  AciaRxCount = 2;
  AciaDataBits = 7;
  AciaRxIrqEnabled = 1;
  SerialUlaReg = 0x64;
  TapeClock = 123456;
  FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  SerialSaveState(file);
  std::vector<unsigned char> saved(6 + SerialChunkLength);
  std::rewind(file);
  ASSERT_EQ(saved.size(), std::fread(saved.data(), 1, saved.size(), file));
  std::fclose(file);
  EXPECT_EQ(0x73, saved[0]);
  EXPECT_EQ(0x04, saved[1]);
  EXPECT_EQ(std::string("games.uef"), reinterpret_cast<const char*>(&saved[7]));
  EXPECT_EQ(1200, saved[6 + 258] | saved[6 + 259] << 8);  // the opaque words, kept
  EXPECT_EQ(9600, saved[6 + 262] | saved[6 + 263] << 8);
  EXPECT_EQ(0x15E0, saved[6 + 289] | saved[6 + 290] << 8);  // the speed: 5600

  Clear();
  SerialChunkEnabled = 1;
  // The saved body, without its header, is loaded back into cleared state.
  Load(std::vector<unsigned char>(saved.begin() + 6, saved.end()));
  EXPECT_EQ(0x21, AciaStatus);
  EXPECT_EQ(0x42, AciaRxData);
  EXPECT_EQ(0x43, AciaRxHolding);
  EXPECT_EQ(2, AciaRxCount);
  EXPECT_EQ(7, AciaDataBits);
  EXPECT_EQ(1, AciaRxIrqEnabled);
  EXPECT_EQ(0x64, SerialUlaReg);
  EXPECT_EQ(123456, TapeClock);
  EXPECT_TRUE(TapeFileName.empty()) << "the stored name is not taken as the tape";
}

// A stored clock is scaled by 5600 over the stored speed and truncated toward zero. A zero or
// negative stored speed, or a result outside int32, keeps the stored clock unchanged.
TEST_F(SerialChunkTest, TheTapeClockIsRescaledToTheSpeedInForce) {
  struct Case {
    int32_t clock;
    uint32_t storedSpeed;
    int32_t expected;
  } cases[] = {
      {1000, 1200, 4666},             // 1000 × 5600/1200, truncated
      {-1000, 1200, -4666},           // toward zero
      {1000, 5600, 1000},             // same speed
      {1000, 0, 1000},                // no stored speed: kept
      {1000, 0x80000000u, 1000},      // a negative stored speed: kept
      {2000000000, 750, 2000000000},  // out of range: kept
  };
  for (const Case& c : cases) {
    SerialChunk chunk;
    chunk.Name("t");
    // The clock sits at offset 285 and the speed at 289, each four bytes.
    chunk.Word(285, static_cast<uint32_t>(c.clock));
    chunk.Word(289, c.storedSpeed);
    SerialChunkEnabled = 1;
    Load(chunk.body);
    EXPECT_EQ(c.expected, TapeClock) << c.clock << " at " << c.storedSpeed;
  }
}

// A count of 200 is brought down to 2 on load. Taking from an empty receive side returns zero and
// never takes the count below zero.
TEST_F(SerialChunkTest, AHostileOrShortBodyCannotBreakTheReceivePath) {
  SerialChunkEnabled = 1;
  SerialChunk chunk;
  chunk.Name("t");
  chunk.body[273] = 200;  // AciaRxCount
  chunk.body[278] = 0x01;
  Load(chunk.body);
  EXPECT_EQ(2, AciaRxCount);
  AciaTakeRxByte();
  AciaTakeRxByte();
  EXPECT_EQ(0, AciaRxCount);
  EXPECT_EQ(0, AciaTakeRxByte());
  EXPECT_EQ(0, AciaRxCount);

  Clear();
  SerialChunkEnabled = 1;
  // At 280 bytes the body ends two bytes after the status byte at 278 and before the clock and
  // speed fields. The declared length matches, so the whole chunk is dropped.
  chunk.body.resize(280);  // cut inside the byte fields
  Load(chunk.body, 280);
  EXPECT_EQ(0, AciaStatus) << "a body cut short is not applied";
}

}  // namespace
