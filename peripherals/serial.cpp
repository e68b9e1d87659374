/*
 * Models the ACIA's receive side as a queue of at most two bytes, AciaRxData the oldest and
 * AciaRxHolding the next, with AciaRxCount saying how many wait. AciaReceiveByte fills the queue
 * and sets the status and interrupt; AciaTakeRxByte empties it a byte at a time and re-raises the
 * interrupt while a byte is left. Status bit 7 and IrqLines bit IrqSerial are always raised and
 * dropped together. The transmitter, control, ULA, tick and menu hooks do nothing. SerialSaveState
 * and SerialLoadState map these globals and a set of opaque bytes onto state chunk 0x0473 in one
 * fixed order.
 */
#include "peripherals/serial.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/debugger.h"
#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/uefstate.h"

unsigned char AciaStatus = 0;
unsigned char AciaRxData = 0;
unsigned char AciaRxHolding = 0;
unsigned char AciaRxCount = 0;
unsigned char AciaRxIrqEnabled = 0;
unsigned char AciaDataBits = 0;
unsigned char SerialUlaReg = 0;

std::string TapeFileName;
int32_t TapeClock = 0;
unsigned char SerialChunkEnabled = 0;

int TapeClockSpeed = 5600;
int UnlockTape = 1;
unsigned char SerialPortEnabled = 0;
unsigned char SerialPort = 0;

const int SerialUlaBaudRates[8] = {19200, 1200, 4800, 150, 9600, 300, 2400, 75};

// Serial state that only chunk 0x0473 carries: fourteen bytes and two words,
// kept so that a chunk read back is written out again unchanged.
static unsigned char SerialOpaqueBytes[14] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0};
// Two 32-bit words of the chunk that nothing here uses; they are only carried through load and
// save.
static uint32_t SerialOpaqueWords[2] = {1200, 1200};

// The byte fields of chunk 0x0473 from offset 266 to 284, in order.
static unsigned char* const SerialChunkBytes[] = {
    &SerialOpaqueBytes[2], &SerialOpaqueBytes[3], &SerialOpaqueBytes[4], &AciaDataBits,
    &AciaRxIrqEnabled,     &SerialOpaqueBytes[5], &SerialOpaqueBytes[6], &AciaRxCount,
    &AciaRxData,           &SerialOpaqueBytes[7], &AciaRxHolding,        &SerialOpaqueBytes[8],
    &AciaStatus,           &SerialOpaqueBytes[9], &SerialUlaReg,         &SerialOpaqueBytes[10],
    &SerialOpaqueBytes[11], &SerialOpaqueBytes[12], &SerialOpaqueBytes[13],
};
// 19 fields: 1 byte, the 256-byte name, 1 byte and two words come to 266, these bytes fill
// 266-284, and the two trailing words end the chunk at 293.
constexpr int SerialChunkByteCount = sizeof SerialChunkBytes / sizeof SerialChunkBytes[0];
// The name field is fixed at 256 bytes; at most 255 characters are written so it always ends in a
// zero.
constexpr size_t TapeNameField = 256;

// The text is formatted only while device tracing is on; snprintf cuts it to 63 characters.
static void SerialTrace(const char* format, int value) {
  if (!DeviceTraceEnabled) return;
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  DebugTraceEvent(DebugSerial, 1, text);
}

static void AciaRaiseIrq() {
  // Bit 7 of the status mirrors the interrupt line.
  AciaStatus |= 0x80;
  IrqLines |= IrqSerial;
}

static void AciaDropIrq() {
  AciaStatus &= 0x7F;
  IrqLines &= static_cast<unsigned char>(~IrqSerial);
}

int AciaGetStatusReg() {
  SerialTrace("Serial: Read ACIA status %02X", AciaStatus);
  return AciaStatus;
}

int AciaTakeRxByte() {
  // With A and B waiting: A is returned, B moves to the front, the count drops to 1 and, with
  // interrupts on, the IRQ is raised again for B.
  int value = AciaRxData;
  AciaRxData = AciaRxHolding;
  AciaRxHolding = 0;
  AciaDropIrq();
  if (AciaRxCount > 0) --AciaRxCount;
  if (AciaRxCount == 0) {
    // Receive-full clears only once no byte waits.
    AciaStatus &= static_cast<unsigned char>(~0x01);
  } else if (AciaRxIrqEnabled) {
    AciaRaiseIrq();  // the byte behind asks again
  }
  // Only the returned value is masked; the stored bytes keep all eight bits.
  if (AciaDataBits == 7) value &= 0x7F;
  SerialTrace("Serial: Read ACIA Rx %02X", value);
  return value;
}

int SerialUlaGetReg() {
  SerialTrace("Serial: Read serial ULA %02X", SerialUlaReg);
  return SerialUlaReg;
}

// Nothing is transmitted and the rate and cassette controls drive nothing.
void AciaSetControlReg(int) {}
void AciaSendByte(int) {}
void SerialUlaSetReg(int) {}

void AciaReceiveByte(int value) {
  const unsigned char b = static_cast<unsigned char>(value);
  // Zero waiting: the byte goes to the front; one waiting: behind it; two waiting: A and B then C
  // leaves B at the front and C behind, and A is lost.
  if (AciaRxCount == 0) {
    AciaRxData = b;
  } else if (AciaRxCount == 1) {
    AciaRxHolding = b;
  } else {
    AciaRxData = AciaRxHolding;
    AciaRxHolding = b;
  }
  AciaStatus |= 0x01;
  if (AciaRxCount < 2) {
    AciaStatus &= static_cast<unsigned char>(~0x20);
  } else {
    AciaStatus |= 0x20;  // overrun: the oldest byte is lost
  }
  if (AciaRxIrqEnabled) AciaRaiseIrq();
  // The count never goes above 2.
  if (AciaRxCount < 2) ++AciaRxCount;
}

void AciaRaiseStatusBits(int bit) {
  // Bit numbers outside 0-7 are ignored.
  if (bit >= 0 && bit <= 7) AciaStatus |= static_cast<unsigned char>(1 << bit);
}

void AciaDropStatusBits(int bit) {
  if (bit >= 0 && bit <= 7) AciaStatus &= static_cast<unsigned char>(~(1 << bit));
}

void SerialTick() {}

void SerialMenuHook() {}
// The menu's tape speeds change nothing: TapeClockSpeed stays as it is.
void TapeChooseSpeed(int) {}
void TapeUnlockHook(int) {}
int SerialStubTrue() { return 1; }

void SerialSaveState(FILE* file) {
  // Nothing is written while the chunk is disabled, so the saved state then has no 0x0473 chunk.
  if (!SerialChunkEnabled) return;
  UefWriteChunkHeader(SerialChunkId, SerialChunkLength, file);
  std::fputc(SerialOpaqueBytes[0], file);
  unsigned char name[TapeNameField] = {0};
  std::memcpy(name, TapeFileName.data(), std::min(TapeFileName.size(), TapeNameField - 1));
  std::fwrite(name, 1, sizeof name, file);
  std::fputc(SerialOpaqueBytes[1], file);
  UefWrite32(SerialOpaqueWords[0], file);
  UefWrite32(SerialOpaqueWords[1], file);
  for (unsigned char* field : SerialChunkBytes) std::fputc(*field, file);
  UefWrite32(static_cast<uint32_t>(TapeClock), file);
  UefWrite32(static_cast<uint32_t>(TapeClockSpeed), file);
}

void SerialLoadState(UefChunkReader& chunk) {
  const unsigned first = chunk.Byte();
  // Only a chunk without even its first byte is refused.
  if (!chunk.ok()) return chunk.Refuse("it is empty");
  // Its length varies with its writer: what is there is taken.
  if (chunk.judging()) return;
  SerialOpaqueBytes[0] = static_cast<unsigned char>(first);

  unsigned char name[TapeNameField] = {0};
  chunk.Bytes(name, sizeof name);
  if (!chunk.ok()) return;
  // The terminator is forced so a name filling all 256 bytes is still ended.
  name[TapeNameField - 1] = 0;
  // An empty tape name leaves all the rest of the state untouched.
  if (name[0] == 0) return;
  // With the chunk disabled the user is told which file could not be opened and nothing else is
  // loaded.
  if (!SerialChunkEnabled) {
    std::string text = std::string("Cannot open UEF file:\n  ") + reinterpret_cast<const char*>(name);
    MessageBoxStub(AppWindowHandle(), text.c_str(), ProductCaption, MbIconError);
    return;
  }

  // The rest is taken only when the whole body is there.
  const unsigned char opaque1 = static_cast<unsigned char>(chunk.Byte());
  const uint32_t word0 = chunk.Word32();
  const uint32_t word1 = chunk.Word32();
  unsigned char bytes[SerialChunkByteCount];
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(chunk.Byte());
  const int32_t clock = static_cast<int32_t>(chunk.Word32());
  const int32_t storedSpeed = static_cast<int32_t>(chunk.Word32());
  // Everything was read into locals, so a chunk cut short anywhere changes none of the state
  // below.
  if (!chunk.ok()) return;

  SerialOpaqueBytes[1] = opaque1;
  SerialOpaqueWords[0] = word0;
  SerialOpaqueWords[1] = word1;
  for (int i = 0; i < SerialChunkByteCount; ++i) *SerialChunkBytes[i] = bytes[i];
  // Keeps the two-byte receive queue within its bounds whatever the chunk held.
  if (AciaRxCount > 2) AciaRxCount = 2;
  TapeClock = clock;
  // The tape clock counts at the tape speed in force: a clock saved at
  // another speed is scaled to it.
  if (storedSpeed > 0 && storedSpeed != TapeClockSpeed) {
    // A clock of 3200 saved at 1600 becomes 3200 * 5600 / 1600 = 11200 when 5600 is in force.
    const double scaled = std::trunc(TapeClock * (TapeClockSpeed * (1.0 / storedSpeed)));
    // A result that would not fit in 32 bits keeps the clock unscaled.
    if (std::isfinite(scaled) && scaled >= INT32_MIN && scaled <= INT32_MAX) {
      TapeClock = static_cast<int32_t>(scaled);
    }
  }
}
