/*
 * Plays teletext from per-channel capture files into a 16-row buffer that the host reads and
 * writes a byte at a time. A control write picks the channel and TeletextAdapterOpenChannel opens
 * its file and counts its whole frames; each TeletextAdapterFieldTick then copies thirteen lines
 * of the next frame into rows 1-13 and raises the interrupt. The row select and byte index are
 * shared by reads and writes and both go through RowByte. The state is global so the tests can set
 * and inspect it through teletextadapter_state.h.
 */
#include "peripherals/teletextadapter.h"

#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/devices.h"
#include "core/regularfile.h"
#include "core/tarnmem.h"
#include "peripherals/teletextadapter_state.h"

unsigned char TeleTextAdapterEnabled = 0;

int TeletextAdapterStatus = 0xEF;
int TeletextAdapterChannel = -1;
unsigned char TeletextAdapterIrqEnabled = 0;
unsigned char TeletextAdapterRows[TeletextRowCount][TeletextLineBytes];
int TeletextAdapterRow = 0;
int TeletextAdapterByteIndex = 0;
FILE* TeletextAdapterFile = nullptr;
int TeletextAdapterFrame = 0;
int TeletextAdapterFrameCount = 0;

// Of each frame the adapter takes lines 3 to 15.
constexpr long TeletextFirstLine = 3;
constexpr int TeletextLinesTaken = 13;
constexpr int TeletextFieldReady = 0x10;

// Nulls the handle so a second call does nothing.
static void CloseCaptureFile() {
  if (TeletextAdapterFile) std::fclose(TeletextAdapterFile);
  TeletextAdapterFile = nullptr;
}

void TeletextAdapterPowerOn() {
  CloseCaptureFile();
  TeletextAdapterStatus = 0xEF;
  TeletextAdapterChannel = -1;
  TeletextAdapterIrqEnabled = 0;
  std::memset(TeletextAdapterRows, 0, sizeof TeletextAdapterRows);
  TeletextAdapterRow = TeletextAdapterByteIndex = 0;
  TeletextAdapterFrame = TeletextAdapterFrameCount = 0;
}

void TeletextAdapterOpenChannel() {
  // Clears field-ready and rewinds the row pointer before any file is tried, even with the adapter
  // disabled.
  TeletextAdapterStatus = 0xEF;
  TeletextAdapterRow = 0;
  TeletextAdapterByteIndex = 0;
  CloseCaptureFile();
  if (!TeleTextAdapterEnabled) return;

  const std::string name = RomDirectory + "/discims/txt" + std::to_string(TeletextAdapterChannel) + ".dat";
  TeletextAdapterFile = OpenRegularFile(name, "rb");
  if (TeletextAdapterFile) {
    long size = -1;
    // A failed seek leaves the size at -1, which counts as no frames.
    if (std::fseek(TeletextAdapterFile, 0, SEEK_END) == 0) size = std::ftell(TeletextAdapterFile);
    std::rewind(TeletextAdapterFile);
    // Whole frames only: a 2000-byte file gives 2 frames and its last 280 bytes are never read.
    TeletextAdapterFrameCount = size > 0 ? static_cast<int>(size / TeletextFrameBytes) : 0;
    // Less than one whole frame is no capture at all.
    if (TeletextAdapterFrameCount < 1) CloseCaptureFile();
  }
  TeletextAdapterFrame = 0;
}

// The row select and byte index always lie inside the row buffer: rows wrap
// at 16 and bytes after the 43rd start the row again.
static unsigned char& RowByte() {
  // After byte 42 the index is 43, so the next access uses byte 0.
  if (TeletextAdapterByteIndex < 0 || TeletextAdapterByteIndex >= TeletextLineBytes) TeletextAdapterByteIndex = 0;
  return TeletextAdapterRows[TeletextAdapterRow & (TeletextRowCount - 1)][TeletextAdapterByteIndex++];
}

int TeletextAdapterReadRegister(int reg) {
  if (!TeleTextAdapterEnabled) return 0xFF;
  switch (reg & 3) {
    case 0:
      // Reading status drops the interrupt line but leaves field-ready set.
      IrqLines &= static_cast<unsigned char>(~IrqTeletext);
      return TeletextAdapterStatus & 0xFF;
    case 2:
      return RowByte();
    default:
      return 0;
  }
}

void TeletextAdapterWriteRegister(int reg, int value) {
  if (!TeleTextAdapterEnabled) return;
  switch (reg & 3) {
    case 0: {
      // Bits 2-3 both set enable and both clear disable; one set keeps the old setting.
      if ((value & 0x0C) == 0x0C) TeletextAdapterIrqEnabled = 1;
      if ((value & 0x0C) == 0) TeletextAdapterIrqEnabled = 0;
      if (!(value & 0x10)) TeletextAdapterStatus &= ~TeletextFieldReady;
      const int channel = value & 3;
      // Only a change of channel reopens the file; rewriting the same channel keeps the frame
      // position.
      if (channel != TeletextAdapterChannel) {
        TeletextAdapterChannel = channel;
        TeletextAdapterOpenChannel();
      }
      break;
    }
    case 1:
      TeletextAdapterRow = value & (TeletextRowCount - 1);
      TeletextAdapterByteIndex = 0;
      break;
    case 2:
      RowByte() = static_cast<unsigned char>(value);
      break;
    default:
      TeletextAdapterStatus &= ~TeletextFieldReady;
      break;
  }
}

void TeletextAdapterFieldTick(int) {
  if (!TeleTextAdapterEnabled) return;
  // Field-ready is set every frame while enabled, with or without a capture.
  TeletextAdapterStatus |= TeletextFieldReady;
  if (!TeletextAdapterFile || TeletextAdapterIrqEnabled != 1 || TeletextAdapterFrameCount < 1) return;

  IrqLines |= IrqTeletext;
  TeletextAdapterRow = 0;
  TeletextAdapterByteIndex = 0;

  unsigned char lines[TeletextLinesTaken * TeletextLineBytes];
  size_t got = 0;
  const long at = static_cast<long>(TeletextAdapterFrame) * TeletextFrameBytes + TeletextFirstLine * TeletextLineBytes;
  if (std::fseek(TeletextAdapterFile, at, SEEK_SET) == 0) got = std::fread(lines, 1, sizeof lines, TeletextAdapterFile);

  TeletextAdapterRows[0][0] = 0;
  for (int r = 1; r <= TeletextLinesTaken; ++r) {
    TeletextAdapterRows[r][0] = 0x67;
    const size_t start = static_cast<size_t>(r - 1) * TeletextLineBytes;
    // Only what the file gave: a capture cut short leaves the rest of the
    // row as it was.
    if (got > start) {
      // At most 42 bytes per row, since byte 0 holds the marker; the last byte of each 43-byte
      // line is not copied.
      const size_t n = got - start < TeletextLineBytes - 1 ? got - start : TeletextLineBytes - 1;
      std::memcpy(&TeletextAdapterRows[r][1], lines + start, n);
    }
  }
  TeletextAdapterRows[14][0] = 0;
  TeletextAdapterRows[15][0] = 0;

  // After the last whole frame playback starts again at frame 0.
  if (++TeletextAdapterFrame >= TeletextAdapterFrameCount) TeletextAdapterFrame = 0;
}
