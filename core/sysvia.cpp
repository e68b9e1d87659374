#include "core/sysvia.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/debugger.h"
#include "core/devices.h"
#include "core/log.h"
#include "core/safewrite.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "core/uservia.h"

Via6522Record SysVia = ViaPowerOnState;
unsigned char SysViaTimer1Underflowed = 0;
unsigned char IC32State = 0;

unsigned char KeyMatrix[KeyMatrixRows * KeyMatrixColumns];
int KeysHeldCount = 0;
int KeyboardColumn = 0;
int KeyboardRow = 0;

unsigned char SysViaPortALatch = 0;
unsigned char SysViaShiftRegister = 0;
unsigned char SysViaShiftMode = 0;
int JoystickFireDown = 0;

CmosInterface CmosControl = {0, 0, 0, 0};
unsigned char CmosPrevStrobe = 0;
int CMOSRAM[CmosRegisterCount];

std::tm (*CmosLocalTime)() = CmosHostLocalTime;
void (*SysViaSoundOutput)(int data) = SoundWriteRegister;
void (*SysViaSpeechOutput)(int data) = SpeechWriteData;

constexpr int ViaStateChunkId = 0x0467;
constexpr long ViaStateChunkLength = 22;

static inline void SysViaUpdateIrq() { ViaUpdateIrq(SysVia, IrqSysVia); }

void SysViaInit() {
  ViaResetRecord(SysVia);
  SysViaTimer1Underflowed = 0;
  std::memset(KeyMatrix, 0, sizeof KeyMatrix);
  KeysHeldCount = 0;
  SysViaShiftRegister = 0;
  SysViaShiftMode = 0;
  SysViaUpdateIrq();
}

void SysViaCatchUp() { ViaCatchUp(SysVia, SysViaTimer1Underflowed, IrqSysVia); }
void SysViaTimerUnderflow() { SysViaCatchUp(); }

// ---------------------------------------------------------------------------
// Keyboard

static inline bool KeyInMatrix(int row, int column) {
  return row >= 0 && row < KeyMatrixRows && column >= 0 && column < KeyMatrixColumns;
}

void SysViaCheckKeyboardIrq() {
  // CA2 in its rising-edge interrupt mode, and a key other than SHIFT, CTRL
  // or the links is down.
  if (KeysHeldCount > 0 && (SysVia.pcr & 0x0C) == 0x04) {
    if (IC32State & 0x08) {
      SysVia.ifr |= ViaCA2;  // the hardware scan finds any key
    } else if (KeyboardColumn >= 0 && KeyboardColumn < KeyMatrixColumns) {
      const unsigned char* column = &KeyMatrix[KeyboardColumn * KeyMatrixRows];
      for (int row = 1; row < KeyMatrixRows; ++row) {
        if (column[row]) {
          SysVia.ifr |= ViaCA2;
          break;
        }
      }
    }
  }
  SysViaUpdateIrq();
}

void KeyMatrixPress(int row, int column) {
  if (!KeyInMatrix(row, column)) return;
  unsigned char& key = KeyMatrix[column * KeyMatrixRows + row];
  if (row != 0 && !key) ++KeysHeldCount;
  key = 1;
  SysViaCheckKeyboardIrq();
}

void KeyMatrixRelease(int row, int column) {
  if (!KeyInMatrix(row, column)) return;
  unsigned char& key = KeyMatrix[column * KeyMatrixRows + row];
  if (row != 0 && key) --KeysHeldCount;
  key = 0;
}

void KeyMatrixClear() {
  std::memset(KeyMatrix, 0, sizeof KeyMatrix);
  KeysHeldCount = 0;
}

// ---------------------------------------------------------------------------
// The Master's clock and CMOS RAM

int BinToBcd(int value) {
  value &= 0xFF;
  return ((value / 10) << 4) | (value % 10);
}

std::tm CmosHostLocalTime() {
  std::tm now{};
  std::time_t seconds = std::time(nullptr);
  if (!localtime_r(&seconds, &now)) now = std::tm{};
  return now;
}

int RtcReadRegister(int reg) {
  reg &= CmosRegisterCount - 1;
  if (reg >= 14) return CMOSRAM[reg] & 0xFF;
  if (reg >= 10 || reg == 1 || reg == 3 || reg == 5) return 0;  // 1, 3, 5: the alarm
  const std::tm now = CmosLocalTime();
  switch (reg) {
    case 0: return BinToBcd(now.tm_sec);
    case 2: return BinToBcd(now.tm_min);
    case 4: return BinToBcd(now.tm_hour);
    case 6: return BinToBcd(now.tm_wday + 1);
    case 7: return BinToBcd(now.tm_mday);
    case 8: return BinToBcd(now.tm_mon + 1);
    default: {
      // Two BCD digits: the year, counted from 1910, modulo 100.
      int year = (now.tm_year - 10) % 100;
      if (year < 0) year += 100;
      return BinToBcd(year);
    }
  }
}

std::string CmosFilePath() { return RomDirectory + "/tarnstate/cmos.ram"; }

unsigned (*CmosHostMilliseconds)() = CmosMonotonicMilliseconds;

unsigned CmosMonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<unsigned>(now.tv_sec * 1000u + static_cast<unsigned>(now.tv_nsec / 1000000));
}

// The file's bookkeeping: whether the CMOS RAM holds a change the file has
// not, whether the file is known to hold what the RAM holds, and which file
// was last written and when (host milliseconds). The spacing of writes is
// kept per file: a file not written yet, such as one under a ROM directory
// chosen since, takes its first change at once.
static bool CmosUnsaved = false;
static bool CmosFileMatches = false;
static std::string CmosLastWrittenPath;
static unsigned CmosLastWrite = 0;
static bool CmosFailureLogged = false;

// Registers 14-63 go to a fresh temporary file beside the CMOS file, which
// then replaces it, so a failed write leaves the previous file whole and no
// link planted beside it is followed. The folder is made when it is missing
// (a fresh working directory has none); a file that cannot be written is
// left as it was and the failure logged at ERROR, once until a write
// succeeds again; the change stays unsaved and is tried again.
static void CmosSaveFile() {
  const std::string path = CmosFilePath();
  std::error_code made;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), made);
  unsigned char bytes[CmosRegisterCount - 14];
  for (int reg = 14; reg < CmosRegisterCount; ++reg) bytes[reg - 14] = static_cast<unsigned char>(CMOSRAM[reg]);
  std::string error;
  const bool written = ReplaceFile(
      path, [&bytes](FILE* file) { return std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes; }, error);
  CmosLastWrite = CmosHostMilliseconds();
  CmosLastWrittenPath = path;
  if (!written) {
    if (!CmosFailureLogged)
      LogError("%sCMOS RAM not saved: %s cannot be written (%s)", LOG_POS, path.c_str(),
               made ? made.message().c_str() : error.c_str());
    CmosFailureLogged = true;
    return;
  }
  CmosFailureLogged = false;
  CmosUnsaved = false;
  CmosFileMatches = true;
}

void CmosSaveIfDue() {
  if (!CmosUnsaved) return;
  if (CmosHostMilliseconds() - CmosLastWrite < CmosSaveIntervalMs && CmosLastWrittenPath == CmosFilePath()) return;
  CmosSaveFile();
}

void CmosSaveNow() {
  if (CmosUnsaved) CmosSaveFile();
}

void CmosFileWasRead(bool matches) {
  CmosUnsaved = false;
  CmosFileMatches = matches;
}

void CmosWriteRegister(int reg, int value) {
  reg &= CmosRegisterCount - 1;
  if (reg < 14) return;  // the clock cannot be set
  value &= 0xFF;
  if (CMOSRAM[reg] == value && CmosFileMatches) return;
  CMOSRAM[reg] = value;
  CmosUnsaved = true;
  CmosSaveIfDue();
}

// ---------------------------------------------------------------------------
// Registers

static int SysViaReadPortA() {
  const bool master = MachineType == Master128;
  if (master && CmosControl.chipEnable && CmosControl.readMode) {
    SysVia.ora = static_cast<unsigned char>(RtcReadRegister(CmosControl.address));
  }
  int value = CmosControl.chipEnable ? (SysVia.ora & ~SysVia.ddra) : (SysVia.ora & SysVia.ddra);
  const bool scanned = master ? !CmosControl.chipEnable : !(IC32State & 0x08);
  if (scanned && KeyboardColumn >= 0 && KeyboardColumn < KeyMatrixColumns && KeyboardRow >= 0 &&
      KeyboardRow < KeyMatrixRows && KeyMatrix[KeyboardColumn * KeyMatrixRows + KeyboardRow]) {
    value |= 0x80;
  }
  if (!master) {
    if (!(IC32State & 0x02)) value = SpeechReadStatus();
    if (!(IC32State & 0x04)) value = 0xFF;
  }
  return value & 0xFF;
}

static int SysViaReadPortB() {
  int value = (SysVia.orb & SysVia.ddrb) | 0x20;
  if (!JoystickFireDown) value |= 0x10;
  if (MachineType == Master128 || !SpeechEnabled) {
    value |= 0xC0;
  } else {
    if (SpeechIrqPending()) value |= 0x40;
    if (SpeechReadyLine() == 0) value |= 0x80;
  }
  SysVia.ifr &= static_cast<unsigned char>(~ViaCB1);
  SysViaUpdateIrq();
  return value;
}

int SysViaReadRegister(int reg) {
  reg &= 15;
  SysViaCatchUp();
  int value;
  switch (reg) {
    case 0: value = SysViaReadPortB(); break;
    case 1:
      SysVia.ifr &= static_cast<unsigned char>(~(ViaCA1 | ViaCA2));
      SysViaUpdateIrq();
      value = SysViaReadPortA();
      break;
    case 10: value = SysViaShiftRegister; break;
    case 15: value = SysViaReadPortA(); break;
    default: value = ViaReadCommon(SysVia, reg, IrqSysVia); break;
  }
  ViaTraceAccess(DebugSysVia, "SysVia", "Read", reg, value);
  return value;
}

static void SysViaWritePortA(int value) {
  SysVia.ora = static_cast<unsigned char>(value);
  SysViaPortALatch = static_cast<unsigned char>(value);
  if (!(IC32State & 0x08)) {
    KeyboardRow = (value >> 4) & 7;
    KeyboardColumn = value & 15;
    SysViaCheckKeyboardIrq();
  }
  if (MachineType == Master128 && CmosControl.strobeChanged && CmosControl.chipEnable && !CmosControl.readMode) {
    CmosWriteRegister(CmosControl.address, value);
  }
  if (!(IC32State & 0x01)) SysViaSoundOutput(SysViaPortALatch);
}

static void SysViaWritePortB(int value) {
  const unsigned char before = IC32State;
  SysVia.orb = static_cast<unsigned char>(value);
  const int bit = value & 7;
  if (value & 0x08) {
    IC32State |= static_cast<unsigned char>(1 << bit);
  } else {
    IC32State &= static_cast<unsigned char>(~(1 << bit));
  }
  SysVia.ifr &= static_cast<unsigned char>(~ViaCB1);

  IndicatorLamps.shiftLock = (IC32State & 0x80) ? 0 : 1;
  IndicatorLamps.capsLock = (IC32State & 0x40) ? 0 : 1;

  // The clock's data strobe: a change of IC32 bit 2 moves a byte, in the
  // direction IC32 bit 1 gives, when the chip was enabled by the previous
  // port B write.
  const unsigned char strobe = (IC32State >> 2) & 1;
  const bool changed = strobe != CmosPrevStrobe;
  CmosPrevStrobe = strobe;
  CmosControl.readMode = (IC32State >> 1) & 1;
  CmosControl.strobeChanged = changed ? 1 : 0;
  if (changed && CmosControl.chipEnable && MachineType == Master128) {
    if (CmosControl.readMode) {
      SysVia.ora = static_cast<unsigned char>(RtcReadRegister(CmosControl.address));
    } else {
      CmosWriteRegister(CmosControl.address, SysViaPortALatch);
    }
  }

  // The sound generator takes the port A byte on the falling edge of its
  // write enable.
  if ((before & 0x01) && !(IC32State & 0x01)) SysViaSoundOutput(SysViaPortALatch);
  if (MachineType != Master128 && bit == 2 && !(value & 0x08)) SysViaSpeechOutput(SysViaPortALatch);

  SysViaCheckKeyboardIrq();

  if (value & 0x80) CmosControl.address = SysVia.ora;
  CmosControl.chipEnable = (value >> 6) & 1;

  if ((SysVia.ifr & ViaCB2) && !(SysVia.pcr & 0x20)) SysVia.ifr &= static_cast<unsigned char>(~ViaCB2);
  SysVia.ifr &= static_cast<unsigned char>(~ViaCB1);
  SysViaUpdateIrq();
}

void SysViaWriteRegister(int reg, int value) {
  reg &= 15;
  value &= 0xFF;
  ViaTraceAccess(DebugSysVia, "SysVia", "Write", reg, value);
  SysViaCatchUp();
  switch (reg) {
    case 0: SysViaWritePortB(value); break;
    case 1:
      SysViaWritePortA(value);
      SysVia.ifr &= static_cast<unsigned char>(~(ViaCA1 | ViaCA2));
      SysViaUpdateIrq();
      break;
    case 10: SysViaShiftRegister = static_cast<unsigned char>(value); break;
    case 11:
      SysVia.acr = static_cast<unsigned char>(value);
      SysViaShiftMode = static_cast<unsigned char>((value >> 2) & 7);
      break;
    case 15: SysViaWritePortA(value); break;
    default: ViaWriteCommon(SysVia, reg, value, IrqSysVia, SysViaTimer1Underflowed); break;
  }
  ViaSetCatchUpPoint(SysVia);
}

// ---------------------------------------------------------------------------
// Interrupt inputs

void SysViaSignalVsync(int level) {
  // Once a frame, a CMOS change held back is written when its second is up.
  if (level) CmosSaveIfDue();
  // CA1 flags on the edge PCR bit 0 selects: a rise (1) or a fall (0).
  if ((level ? 1 : 0) == (SysVia.pcr & 1)) {
    SysVia.ifr |= ViaCA1;
    SysViaUpdateIrq();
  }
}

void SysViaSignalAdcDone(int) {
  SysVia.ifr |= ViaCB1;
  SysViaUpdateIrq();
}

// ---------------------------------------------------------------------------
// State chunk 0x0467

void ViaWriteStateChunks(FILE* file) {
  SysViaCatchUp();
  UsrViaCatchUp();
  UefWriteChunkHeader(ViaStateChunkId, ViaStateChunkLength, file);
  std::fputc(0, file);
  ViaWriteRecordBody(SysVia, IC32State, file);
  UefWriteChunkHeader(ViaStateChunkId, ViaStateChunkLength, file);
  std::fputc(1, file);
  ViaWriteRecordBody(UsrVia, 0, file);
}

void ViaReadStateChunk(UefChunkReader& body) {
  if (!body.LengthIs(ViaStateChunkLength)) return;
  unsigned index = body.Byte();
  unsigned char extra = 0;
  Via6522Record via = ViaParseRecord(body, extra);
  if (!body.ok()) return body.Refuse("it is cut short");
  if (body.judging()) return;
  // 0 the system VIA, any other the user VIA.
  // The summary rule is not applied here: IrqLines comes from the CPU chunk.
  // The restored counters are never below zero, so neither timer has a
  // pending underflow.
  if (index == 0) {
    SysVia = via;
    SysViaTimer1Underflowed = 0;
    IC32State = extra;
  } else {
    UsrVia = via;
    UsrViaTimer1Underflowed = 0;
  }
}

// ---------------------------------------------------------------------------
// Dumps

void SysViaStreamDump() {
  SysViaCatchUp();
  std::fprintf(stderr, "Sysvia:\n  IC32State=%c\n", IC32State);
  ViaStreamDump(SysVia);
}

void SysViaDebugDump() {
  SysViaCatchUp();
  ViaDebugDump("SysVia", SysVia);
}
