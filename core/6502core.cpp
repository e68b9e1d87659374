// The host 6502/65C02: execution loop, instruction set, reset and state chunk.
#include "core/6502core.h"

#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/debugger.h"
#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"


int PC = 0;
int A = 0;
int X = 0;
int Y = 0;
unsigned char S = 0;
unsigned char PSR = 0;

int CpuInstructionAddress = 0;
unsigned char CpuBranchTaken = 0;
int CpuPrevNmiLines = 0;
int CpuLastInstructionCycles = 0;

int OpCodes = 2;
int SkipUnsupportedOpcodes = 1;
int CpuTraceEnabled = 0;
int BrkReportEnabled = 0;
int DeviceTraceEnabled = 0;
int ExecutedInstructions = 0;

const int* CpuCycleTable = CpuCycleTableNmos;

// Left by SEI, CLI and PLP for the IRQ test at the end of their own
// instruction; every other instruction leaves both 0.
static unsigned char IJustSet = 0;
static unsigned char IJustCleared = 0;

static bool CpuIsCmos = false;
static unsigned char KnownOpcode[256];
static int KnownForOpCodes = -1;

static void RebuildKnownOpcodes() {
  // The loop tries set 1, then 3, then 2; an opcode is known when one of the
  // sets that OpCodes enables holds it.
  // The 65C02 runs every opcode, whatever OpCodes holds: those it does not
  // define are its own no-operations.
  for (int op = 0; op < 256; ++op) {
    int set = CpuOpcodeSet[op];
    KnownOpcode[op] = CpuIsCmos || (set != 0 && set <= OpCodes);
  }
  KnownForOpCodes = OpCodes;
}

void CpuSelectModel() {
  CpuIsCmos = MachineType == Master128;
  CpuCycleTable = CpuIsCmos ? CpuCycleTableCmos : CpuCycleTableNmos;
  RebuildKnownOpcodes();
}

// ---------------------------------------------------------------------------
// Operand access

static inline int FetchByte() {
  int value = ReadMemory(PC);
  PC = (PC + 1) & 0xFFFF;
  return value;
}

static inline int FetchWord() {
  int lo = FetchByte();
  return lo | FetchByte() << 8;
}

static inline int EaZeroPageX() { return (FetchByte() + X) & 0xFF; }
static inline int EaZeroPageY() { return (FetchByte() + Y) & 0xFF; }

template <bool Penalty>
static inline int EaAbsoluteX() {
  int base = FetchWord();
  int address = (base + X) & 0xFFFF;
  if (Penalty && ((base ^ address) & 0xFF00)) CpuCyclesSoFar++;
  return address;
}

template <bool Penalty>
static inline int EaAbsoluteY() {
  int base = FetchWord();
  int address = (base + Y) & 0xFFFF;
  if (Penalty && ((base ^ address) & 0xFF00)) CpuCyclesSoFar++;
  return address;
}

// (zp,X): the pointer wraps inside page 0.
static inline int EaIndirectX() {
  int p = (FetchByte() + X) & 0xFF;
  return MainRam[p] | MainRam[(p + 1) & 0xFF] << 8;
}

// (zp),Y: the pointer wraps inside page 0.
template <bool Penalty>
static inline int EaIndirectY() {
  int zp = FetchByte();
  int lo = MainRam[zp];
  int address = ((lo | MainRam[(zp + 1) & 0xFF] << 8) + Y) & 0xFFFF;
  if (Penalty && lo + Y > 0xFF) CpuCyclesSoFar++;
  return address;
}

// (zp), the 65C02's zero-page indirect mode.
static inline int EaZeroPageIndirect() {
  int zp = FetchByte();
  return MainRam[zp] | MainRam[(zp + 1) & 0xFF] << 8;
}

static inline void Push(int value) {
  MainRam[0x100 + S] = static_cast<unsigned char>(value);
  S = static_cast<unsigned char>(S - 1);
}

static inline int Pull() {
  S = static_cast<unsigned char>(S + 1);
  return MainRam[0x100 + S];
}

// ---------------------------------------------------------------------------
// ALU

static inline void SetNZ(int value) {
  PSR = static_cast<unsigned char>((PSR & ~(FlagN | FlagZ)) | (value & 0x80) | (value == 0 ? FlagZ : 0));
}

static inline void SetFlag(unsigned char flag, bool on) {
  PSR = static_cast<unsigned char>(on ? (PSR | flag) : (PSR & ~flag));
}

// ADC of an operand into A. Decimal mode follows each chip: the NMOS 6502
// takes N, V and Z from the intermediate binary results (so invalid BCD gives
// its own odd values), the 65C02 sets N and Z from the corrected result.
template <bool Cmos>
static inline void AddWithCarry(int m) {
  int c = PSR & FlagC;
  unsigned char flags = PSR & ~(FlagC | FlagZ | FlagV | FlagN);
  if (!(PSR & FlagD)) {
    int sum = A + m + c;
    if (~(A ^ m) & (A ^ sum) & 0x80) flags |= FlagV;
    if (sum > 0xFF) flags |= FlagC;
    A = sum & 0xFF;
    flags |= (A & 0x80) | (A == 0 ? FlagZ : 0);
    PSR = flags;
    return;
  }
  int lo = (A & 0x0F) + (m & 0x0F) + c;
  if (lo >= 0x0A) lo = ((lo + 0x06) & 0x0F) + 0x10;
  int hi = (A & 0xF0) + (m & 0xF0) + lo;
  if (~(A ^ m) & (A ^ hi) & 0x80) flags |= FlagV;
  if (!Cmos) {
    flags |= hi & 0x80;
    if (((A + m + c) & 0xFF) == 0) flags |= FlagZ;
  }
  if (hi >= 0xA0) hi += 0x60;
  if (hi >= 0x100) flags |= FlagC;
  A = hi & 0xFF;
  if (Cmos) flags |= (A & 0x80) | (A == 0 ? FlagZ : 0);
  PSR = flags;
}

// SBC of an operand from A. C, V (and on the NMOS chip N and Z) come from
// the binary difference in both modes.
template <bool Cmos>
static inline void SubtractWithCarry(int m) {
  int borrow = (PSR & FlagC) ? 0 : 1;
  int diff = A - m - borrow;
  unsigned char flags = PSR & ~(FlagC | FlagZ | FlagV | FlagN);
  if (diff >= 0) flags |= FlagC;
  if ((A ^ m) & (A ^ diff) & 0x80) flags |= FlagV;
  if (!(PSR & FlagD)) {
    A = diff & 0xFF;
    flags |= (A & 0x80) | (A == 0 ? FlagZ : 0);
    PSR = flags;
    return;
  }
  int result;
  if (Cmos) {
    // The 65C02 corrects the binary difference: 0x60 off on a borrow out,
    // and 6 off the low digit alone on a borrow from it.
    int lo = (A & 0x0F) - (m & 0x0F) - borrow;
    result = diff;
    if (result < 0) result -= 0x60;
    result &= 0xFF;
    if (lo < 0) result = (result & 0xF0) | ((result - 0x06) & 0x0F);
    flags |= (result & 0x80) | (result == 0 ? FlagZ : 0);
  } else {
    int lo = (A & 0x0F) - (m & 0x0F) - borrow;
    if (lo < 0) lo = ((lo - 0x06) & 0x0F) - 0x10;
    result = (A & 0xF0) - (m & 0xF0) + lo;
    if (result < 0) result -= 0x60;
    result &= 0xFF;
    flags |= (diff & 0x80) | ((diff & 0xFF) == 0 ? FlagZ : 0);
  }
  A = result;
  PSR = flags;
}

static inline void Compare(int reg, int m) {
  int diff = reg - m;
  PSR = static_cast<unsigned char>((PSR & ~(FlagC | FlagZ | FlagN)) | (diff >= 0 ? FlagC : 0) |
                                   ((diff & 0xFF) == 0 ? FlagZ : 0) | (diff & 0x80));
}

static inline void BitTest(int m) {
  PSR = static_cast<unsigned char>((PSR & ~(FlagN | FlagV | FlagZ)) | (m & 0xC0) | ((A & m) == 0 ? FlagZ : 0));
}

static inline int ShiftLeft(int m) {
  SetFlag(FlagC, m & 0x80);
  int r = (m << 1) & 0xFF;
  SetNZ(r);
  return r;
}
static inline int ShiftRight(int m) {
  SetFlag(FlagC, m & 0x01);
  int r = m >> 1;
  SetNZ(r);
  return r;
}
static inline int RotateLeft(int m) {
  int r = ((m << 1) | (PSR & FlagC)) & 0xFF;
  SetFlag(FlagC, m & 0x80);
  SetNZ(r);
  return r;
}
static inline int RotateRight(int m) {
  int r = (m >> 1) | ((PSR & FlagC) << 7);
  SetFlag(FlagC, m & 0x01);
  SetNZ(r);
  return r;
}
static inline int Increment(int m) {
  int r = (m + 1) & 0xFF;
  SetNZ(r);
  return r;
}
static inline int Decrement(int m) {
  int r = (m - 1) & 0xFF;
  SetNZ(r);
  return r;
}

// The delay tables of the running chip.
template <bool Cmos>
static inline const int* ReadDelayTable() { return Cmos ? CpuReadDelayTableCmos : CpuReadDelayTable; }
template <bool Cmos>
static inline const int* WriteDelayTable() { return Cmos ? CpuWriteDelayTableCmos : CpuWriteDelayTable; }

// A store's write delay: the VIAs are brought to its write cycle.
template <bool Cmos>
static inline void SyncBeforeWrite() { CpuSyncBeforeWrite(WriteDelayTable<Cmos>()[CpuOpcode]); }

// The bus sequence of a read-modify-write on memory: the NMOS chip writes
// the value as read back one cycle after the read, then the result w - 1
// cycles later (w the opcode's write delay, 0 for the undocumented
// combinations, whose cycles then cancel).
// The 65C02 reads the byte a second time instead of writing it back, so it
// writes once, the result.
template <bool Cmos, int (*Operation)(int)>
static inline int ReadModifyWrite(int address) {
  int m = ReadMemory(address);
  CpuCyclesSoFar += 1;
  CpuSyncVias(1);
  if (Cmos) ReadMemory(address);
  else WriteMemory(address, m);
  int w = WriteDelayTable<Cmos>()[CpuOpcode];
  CpuCyclesSoFar += w - 1;
  if (w != 1) CpuSyncVias(w - 1);
  int result = Operation(m);
  WriteMemory(address, result);
  return result;
}

// TSB and TRB: Z from A AND the byte, then A's bits set in it or cleared.
static inline int TestAndSetBits(int m) {
  SetFlag(FlagZ, (m & A) == 0);
  return m | A;
}
static inline int TestAndResetBits(int m) {
  SetFlag(FlagZ, (m & A) == 0);
  return m & ~A & 0xFF;
}

// The NMOS chip's SHA, SHX, SHY and TAS stores at base + index: the value
// is ANDed with the high byte + 1 of the address written, so an index that
// carries into the high byte carries into that byte too.
static inline void StoreAndHighByte(int base, int index, int value) {
  int address = (base + index) & 0xFFFF;
  WriteMemory(address, value & ((address >> 8) + 1) & 0xFF);
}

// The constant the NMOS chip ORs into A in its unstable ANE and LXA.
constexpr int UnstableMagic = 0xEE;

// The opcodes the 65C02 does not define: no-operations that skip their own
// operand bytes (one for x2 and 44/54/D4/F4, two for 5C/DC/FC, none for the
// x3, x7, xB and xF columns).
static inline void CmosNoOperation(int opcode) {
  switch (opcode & 0x0F) {
    case 0x02: case 0x04: PC = (PC + 1) & 0xFFFF; break;
    case 0x0C: PC = (PC + 2) & 0xFFFF; break;
    default: break;
  }
}

static inline void ExecuteUndocumented(int opcode);

static inline void Branch(bool condition) {
  if (condition) {
    int offset = static_cast<signed char>(ReadMemory(PC));
    PC = (PC + 1 + offset) & 0xFFFF;
    CpuBranchTaken = 1;
  } else {
    PC = (PC + 1) & 0xFFFF;
  }
}

static inline void SetIWithFlags(bool on) {
  bool was = PSR & FlagI;
  if (on && !was) IJustSet = 1;
  if (!on && was) IJustCleared = 1;
  SetFlag(FlagI, on);
}

// ---------------------------------------------------------------------------
// The unsupported-opcode and BRK-report paths

static void UnsupportedOpcode(int opcode) {
  if (SkipUnsupportedOpcodes == 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Unsupported 6502 instruction 0x%02X at 0x%04X\n"
                  "  OK - instruction will be skipped\n"
                  "  Cancel - dump memory and exit",
                  opcode, CpuInstructionAddress);
    if (MessageBoxStub(AppWindowHandle(), text, "RUR Evudizer", MbIconError | MbOkCancel) == IdCancel) {
      DumpMemoryToFiles();
      std::exit(0);
    }
  }
  switch (opcode & 0x0F) {
    case 0x0: case 0x2: case 0x3: case 0x4: case 0x7: case 0x9: case 0xB:
      PC = (PC + 1) & 0xFFFF;
      break;
    case 0xC: case 0xE: case 0xF:
      PC = (PC + 2) & 0xFFFF;
      break;
    default:
      break;
  }
}

static void BrkReport() {
  char text[160];
  std::snprintf(text, sizeof text,
                "BRK Instruction at 0x%04x after %i instructions. ACCON: 0x%02x ROMSEL: 0x%02x", PC,
                ExecutedInstructions, ACCON, ROMSEL);
  MessageBoxStub(AppWindowHandle(), text, "RUR Evudizer", MbIconError | MbOkCancel);
  std::exit(1);
}

// ---------------------------------------------------------------------------
// One instruction

// Loads, logic and arithmetic of the documented set share their eight
// addressing modes; the 65C02 adds (zp).
#define ALU_MODES(base, op)                                               \
  case base + 0x09: op(FetchByte()); break;                               \
  case base + 0x05: op(MainRam[FetchByte()]); break;                      \
  case base + 0x15: op(MainRam[EaZeroPageX()]); break;                    \
  case base + 0x0D: op(ReadMemory(FetchWord())); break;                   \
  case base + 0x1D: op(ReadMemory(EaAbsoluteX<true>())); break;           \
  case base + 0x19: op(ReadMemory(EaAbsoluteY<true>())); break;           \
  case base + 0x01: op(ReadMemory(EaIndirectX())); break;                 \
  case base + 0x11: op(ReadMemory(EaIndirectY<true>())); break;           \
  case base + 0x12:                                                       \
    if (Cmos) op(ReadMemory(EaZeroPageIndirect()));                       \
    break;

// Documented read-modify-write instructions in their four memory modes;
// the 65C02's shifts in absolute,X mode save a cycle unless the page changes.
#define RMW_MODES(base, fn, cmosPenalty)                                  \
  case base + 0x06: ReadModifyWrite<Cmos, fn>(FetchByte()); break;              \
  case base + 0x16: ReadModifyWrite<Cmos, fn>(EaZeroPageX()); break;            \
  case base + 0x0E: ReadModifyWrite<Cmos, fn>(FetchWord()); break;              \
  case base + 0x1E: ReadModifyWrite<Cmos, fn>(EaAbsoluteX<Cmos && cmosPenalty>()); break;

// Undocumented read-modify-write combinations in their seven modes.
#define COMBO_MODES(base, fn, then)                                               \
  case base + 0x03: then(ReadModifyWrite<false, fn>(EaIndirectX())); break;              \
  case base + 0x07: then(ReadModifyWrite<Cmos, fn>(FetchByte())); break;                \
  case base + 0x0F: then(ReadModifyWrite<Cmos, fn>(FetchWord())); break;                \
  case base + 0x13: then(ReadModifyWrite<Cmos, fn>(EaIndirectY<false>())); break;       \
  case base + 0x17: then(ReadModifyWrite<Cmos, fn>(EaZeroPageX())); break;              \
  case base + 0x1B: then(ReadModifyWrite<Cmos, fn>(EaAbsoluteY<false>())); break;       \
  case base + 0x1F: then(ReadModifyWrite<Cmos, fn>(EaAbsoluteX<false>())); break;

template <bool Cmos>
static inline void Execute(int opcode) {
  auto ora = [](int m) { A |= m; SetNZ(A); };
  auto anda = [](int m) { A &= m; SetNZ(A); };
  auto eor = [](int m) { A ^= m; SetNZ(A); };
  auto lda = [](int m) { A = m; SetNZ(A); };
  auto cmp = [](int m) { Compare(A, m); };
  // Decimal-mode ADC and SBC take one more cycle on the 65C02.
  auto adc = [](int m) {
    if (Cmos && (PSR & FlagD)) CpuCyclesSoFar++;
    AddWithCarry<Cmos>(m);
  };
  auto sbc = [](int m) {
    if (Cmos && (PSR & FlagD)) CpuCyclesSoFar++;
    SubtractWithCarry<Cmos>(m);
  };

  switch (opcode) {
    ALU_MODES(0x00, ora)
    ALU_MODES(0x20, anda)
    ALU_MODES(0x40, eor)
    ALU_MODES(0x60, adc)
    ALU_MODES(0xA0, lda)
    ALU_MODES(0xC0, cmp)
    ALU_MODES(0xE0, sbc)

    RMW_MODES(0x00, ShiftLeft, true)
    RMW_MODES(0x20, RotateLeft, true)
    RMW_MODES(0x40, ShiftRight, true)
    RMW_MODES(0x60, RotateRight, true)
    RMW_MODES(0xC0, Decrement, false)
    RMW_MODES(0xE0, Increment, false)

    case 0x0A: A = ShiftLeft(A); break;
    case 0x2A: A = RotateLeft(A); break;
    case 0x4A: A = ShiftRight(A); break;
    case 0x6A: A = RotateRight(A); break;

    // Stores: the write delay brings the VIAs to the write cycle first.
    case 0x85: SyncBeforeWrite<Cmos>(); MainRam[FetchByte()] = static_cast<unsigned char>(A); break;
    case 0x95: SyncBeforeWrite<Cmos>(); WriteMemory(EaZeroPageX(), A); break;
    case 0x8D: SyncBeforeWrite<Cmos>(); WriteMemory(FetchWord(), A); break;
    case 0x9D: SyncBeforeWrite<Cmos>(); WriteMemory(EaAbsoluteX<false>(), A); break;
    case 0x99: SyncBeforeWrite<Cmos>(); WriteMemory(EaAbsoluteY<false>(), A); break;
    case 0x81: SyncBeforeWrite<Cmos>(); WriteMemory(EaIndirectX(), A); break;
    case 0x91: SyncBeforeWrite<Cmos>(); WriteMemory(EaIndirectY<false>(), A); break;
    case 0x92:
      SyncBeforeWrite<Cmos>();
      if (Cmos) WriteMemory(EaZeroPageIndirect(), A);
      break;
    case 0x86: SyncBeforeWrite<Cmos>(); MainRam[FetchByte()] = static_cast<unsigned char>(X); break;
    case 0x96: SyncBeforeWrite<Cmos>(); WriteMemory(EaZeroPageY(), X); break;
    case 0x8E: SyncBeforeWrite<Cmos>(); WriteMemory(FetchWord(), X); break;
    case 0x84: SyncBeforeWrite<Cmos>(); MainRam[FetchByte()] = static_cast<unsigned char>(Y); break;
    case 0x94: SyncBeforeWrite<Cmos>(); WriteMemory(EaZeroPageX(), Y); break;
    case 0x8C: SyncBeforeWrite<Cmos>(); WriteMemory(FetchWord(), Y); break;

    // Index register loads and compares.
    case 0xA2: X = FetchByte(); SetNZ(X); break;
    case 0xA6: X = MainRam[FetchByte()]; SetNZ(X); break;
    case 0xB6: X = MainRam[EaZeroPageY()]; SetNZ(X); break;
    case 0xAE: X = ReadMemory(FetchWord()); SetNZ(X); break;
    case 0xBE: X = ReadMemory(EaAbsoluteY<true>()); SetNZ(X); break;
    case 0xA0: Y = FetchByte(); SetNZ(Y); break;
    case 0xA4: Y = MainRam[FetchByte()]; SetNZ(Y); break;
    case 0xB4: Y = MainRam[EaZeroPageX()]; SetNZ(Y); break;
    case 0xAC: Y = ReadMemory(FetchWord()); SetNZ(Y); break;
    case 0xBC: Y = ReadMemory(EaAbsoluteX<true>()); SetNZ(Y); break;
    case 0xE0: Compare(X, FetchByte()); break;
    case 0xE4: Compare(X, MainRam[FetchByte()]); break;
    case 0xEC: Compare(X, ReadMemory(FetchWord())); break;
    case 0xC0: Compare(Y, FetchByte()); break;
    case 0xC4: Compare(Y, MainRam[FetchByte()]); break;
    case 0xCC: Compare(Y, ReadMemory(FetchWord())); break;
    case 0x24: BitTest(MainRam[FetchByte()]); break;
    case 0x2C: BitTest(ReadMemory(FetchWord())); break;

    // Register transfers, increments and flags.
    case 0xAA: X = A; SetNZ(X); break;
    case 0xA8: Y = A; SetNZ(Y); break;
    case 0x8A: A = X; SetNZ(A); break;
    case 0x98: A = Y; SetNZ(A); break;
    case 0xBA: X = S; SetNZ(X); break;
    case 0x9A: S = static_cast<unsigned char>(X); break;
    case 0xE8: X = (X + 1) & 0xFF; SetNZ(X); break;
    case 0xC8: Y = (Y + 1) & 0xFF; SetNZ(Y); break;
    case 0xCA: X = (X - 1) & 0xFF; SetNZ(X); break;
    case 0x88: Y = (Y - 1) & 0xFF; SetNZ(Y); break;
    case 0x18: PSR &= ~FlagC; break;
    case 0x38: PSR |= FlagC; break;
    case 0xD8: PSR &= ~FlagD; break;
    case 0xF8: PSR |= FlagD; break;
    case 0xB8: PSR &= ~FlagV; break;
    case 0x58: SetIWithFlags(false); break;
    case 0x78: SetIWithFlags(true); break;
    case 0xEA: break;

    // Stack.
    case 0x48: Push(A); break;
    case 0x08: Push(PSR | FlagB | Flag5); break;
    case 0x68: A = Pull(); SetNZ(A); break;
    case 0x28: {
      int pulled = Pull();
      bool was = PSR & FlagI;
      bool now = pulled & FlagI;
      if (now && !was) IJustSet = 1;
      if (!now && was) IJustCleared = 1;
      PSR = static_cast<unsigned char>(pulled);
      break;
    }

    // Branches; the loop adds the taken and page-crossing cycles.
    case 0x10: Branch(!(PSR & FlagN)); break;
    case 0x30: Branch(PSR & FlagN); break;
    case 0x50: Branch(!(PSR & FlagV)); break;
    case 0x70: Branch(PSR & FlagV); break;
    case 0x90: Branch(!(PSR & FlagC)); break;
    case 0xB0: Branch(PSR & FlagC); break;
    case 0xD0: Branch(!(PSR & FlagZ)); break;
    case 0xF0: Branch(PSR & FlagZ); break;

    // Jumps, calls, returns.
    case 0x4C: PC = FetchWord(); break;
    case 0x6C: {
      int pointer = FetchWord();
      int lo = ReadMemory(pointer);
      // The NMOS chip does not carry into the pointer's high byte.
      int hiAddress = Cmos ? (pointer + 1) & 0xFFFF : (pointer & 0xFF00) | ((pointer + 1) & 0xFF);
      PC = lo | ReadMemory(hiAddress) << 8;
      break;
    }
    case 0x20: {
      int lo = FetchByte();
      int hi = ReadMemory(PC);
      Push(PC >> 8);
      Push(PC & 0xFF);
      PC = lo | hi << 8;
      break;
    }
    case 0x60: {
      int lo = Pull();
      int hi = Pull();
      PC = ((lo | hi << 8) + 1) & 0xFFFF;
      break;
    }
    case 0x40: {
      PSR = static_cast<unsigned char>(Pull());
      int lo = Pull();
      int hi = Pull();
      PC = lo | hi << 8;
      NmiActive = 0;
      break;
    }
    case 0x00:
      if (BrkReportEnabled) BrkReport();
      PC = (PC + 1) & 0xFFFF;
      Push(PC >> 8);
      Push(PC & 0xFF);
      Push(PSR | FlagB | Flag5);
      PSR |= FlagI | FlagB;
      if (Cmos) PSR &= ~FlagD;
      PC = ReadMemory(0xFFFE) | ReadMemory(0xFFFF) << 8;
      break;

    // 65C02 additions; on the NMOS models the no-operations of that chip.
    // TSB and TRB are read-modify-writes; STZ and STA (zp) are stores.
    case 0x04:
      if (Cmos) ReadModifyWrite<Cmos, TestAndSetBits>(FetchByte());
      else PC = (PC + 1) & 0xFFFF;
      break;
    case 0x0C:
      if (Cmos) ReadModifyWrite<Cmos, TestAndSetBits>(FetchWord());
      else PC = (PC + 2) & 0xFFFF;
      break;
    case 0x14:
      if (Cmos) ReadModifyWrite<Cmos, TestAndResetBits>(FetchByte());
      else PC = (PC + 1) & 0xFFFF;
      break;
    case 0x1C:
      if (Cmos) ReadModifyWrite<Cmos, TestAndResetBits>(FetchWord());
      else PC = (PC + 2) & 0xFFFF;
      break;
    case 0x1A:
      if (Cmos) { A = (A + 1) & 0xFF; SetNZ(A); }
      break;
    case 0x3A:
      if (Cmos) { A = (A - 1) & 0xFF; SetNZ(A); }
      break;
    case 0x34:
      if (Cmos) BitTest(MainRam[EaZeroPageX()]);
      else PC = (PC + 1) & 0xFFFF;
      break;
    case 0x3C:
      if (Cmos) BitTest(ReadMemory(EaAbsoluteX<true>()));
      else PC = (PC + 2) & 0xFFFF;
      break;
    case 0x89:
      // BIT immediate: the 65C02 sets only Z, there are no memory bits to show.
      if (Cmos) SetFlag(FlagZ, (A & FetchByte()) == 0);
      else PC = (PC + 1) & 0xFFFF;
      break;
    case 0x5A: if (Cmos) Push(Y); break;
    case 0xDA: if (Cmos) Push(X); break;
    case 0x7A: if (Cmos) { Y = Pull(); SetNZ(Y); } break;
    case 0xFA: if (Cmos) { X = Pull(); SetNZ(X); } break;
    case 0x64:
      if (Cmos) { SyncBeforeWrite<Cmos>(); MainRam[FetchByte()] = 0; }
      else PC = (PC + 1) & 0xFFFF;
      break;
    case 0x74:
      if (Cmos) { SyncBeforeWrite<Cmos>(); MainRam[EaZeroPageX()] = 0; }
      else PC = (PC + 1) & 0xFFFF;
      break;
    case 0x9E:
      if (Cmos) {
        SyncBeforeWrite<Cmos>();
        WriteMemory(EaAbsoluteX<false>(), 0);
      } else if (OpCodes == 3) {
        StoreAndHighByte(FetchWord(), Y, X);  // SHX
      } else {
        WriteMemory(EaAbsoluteX<false>(), X & A);
      }
      break;
    case 0x7C:
      if (Cmos) {
        int t = (FetchWord() + X) & 0xFFFF;
        PC = ReadMemory(t) | ReadMemory((t + 1) & 0xFFFF) << 8;
      } else {
        PC = (PC + 2) & 0xFFFF;
      }
      break;
    case 0x80:
      if (Cmos) Branch(true);
      else PC = (PC + 1) & 0xFFFF;
      break;
    case 0x9C:
      if (Cmos) {
        SyncBeforeWrite<Cmos>();
        WriteMemory(FetchWord(), 0);
      } else if (OpCodes == 3) {
        StoreAndHighByte(FetchWord(), X, Y);  // SHY
      } else {
        WriteMemory(FetchWord(), 0);
      }
      break;

    default:
      if constexpr (Cmos) CmosNoOperation(opcode);
      else ExecuteUndocumented(opcode);
      break;
  }
}

// The NMOS chip's undocumented instructions (opcode sets 2 and 3). With
// OpCodes 3 the unstable loads and stores give the chip's own results.
static inline void ExecuteUndocumented(int opcode) {
  constexpr bool Cmos = false;
  auto orAfter = [](int m) { A |= m; SetNZ(A); };
  auto andAfter = [](int m) { A &= m; SetNZ(A); };
  auto eorAfter = [](int m) { A ^= m; SetNZ(A); };
  auto adcAfter = [](int m) { AddWithCarry<Cmos>(m); };
  auto cmpAfter = [](int m) { Compare(A, m); };
  auto sbcAfter = [](int m) { SubtractWithCarry<Cmos>(m); };
  switch (opcode) {
    // Opcode set 2: the common undocumented instructions.
    case 0x0B:
    case 0x2B:
      A &= FetchByte();
      SetNZ(A);
      SetFlag(FlagC, A & 0x80);
      break;
    case 0x4B: {
      int t = A & FetchByte();
      A = t >> 1;
      SetFlag(FlagC, t & 1);
      SetNZ(A);
      break;
    }
    case 0x87: MainRam[FetchByte()] = static_cast<unsigned char>(A & X); break;
    case 0x97: MainRam[EaZeroPageY()] = static_cast<unsigned char>(A & X); break;
    case 0x83: WriteMemory(EaIndirectX(), A & X); break;
    case 0x8F: WriteMemory(FetchWord(), A & X); break;
    case 0x93:
      if (OpCodes == 3) {
        int zp = FetchByte();
        StoreAndHighByte(MainRam[zp] | MainRam[(zp + 1) & 0xFF] << 8, Y, A & X);  // SHA
      } else {
        WriteMemory(EaIndirectY<false>(), A & X);
      }
      break;
    case 0x9B:
      if (OpCodes == 3) {
        S = static_cast<unsigned char>(A & X);  // TAS
        StoreAndHighByte(FetchWord(), Y, S);
      } else {
        WriteMemory(EaAbsoluteY<false>(), A & X);
      }
      break;
    case 0x9F:
      if (OpCodes == 3) StoreAndHighByte(FetchWord(), Y, A & X);  // SHA
      else WriteMemory(EaAbsoluteX<false>(), A & X);
      break;
    case 0xA7: X = MainRam[FetchByte()]; A = X; SetNZ(A); break;
    case 0xB7: X = MainRam[EaZeroPageY()]; A = X; SetNZ(A); break;
    case 0xA3: X = ReadMemory(EaIndirectX()); A = X; SetNZ(A); break;
    case 0xAF: X = ReadMemory(FetchWord()); A = X; SetNZ(A); break;
    case 0xB3: X = ReadMemory(EaIndirectY<true>()); A = X; SetNZ(A); break;
    case 0xBB:
      if (OpCodes == 3) {
        // LAS: memory AND S into A, X and S.
        S = static_cast<unsigned char>(ReadMemory(EaAbsoluteY<true>()) & S);
        X = A = S;
        SetNZ(A);
        break;
      }
      [[fallthrough]];
    case 0xBF: X = ReadMemory(EaAbsoluteY<true>()); A = X; SetNZ(A); break;
    case 0xAB:
      // LXA: the chip ORs A with a constant of its own before the AND.
      if (OpCodes == 3) X = (A | UnstableMagic) & FetchByte();
      else X = FetchByte();
      A = X;
      SetNZ(A);
      break;
    case 0xEB: SubtractWithCarry<Cmos>(FetchByte()); break;

    // Opcode set 3: read-modify-write combinations and the rest.
    COMBO_MODES(0x00, ShiftLeft, orAfter)
    COMBO_MODES(0x20, RotateLeft, andAfter)
    COMBO_MODES(0x40, ShiftRight, eorAfter)
    COMBO_MODES(0x60, RotateRight, adcAfter)
    COMBO_MODES(0xC0, Decrement, cmpAfter)
    COMBO_MODES(0xE0, Increment, sbcAfter)
    case 0x44: case 0x54: case 0xD4: case 0xF4: PC = (PC + 1) & 0xFFFF; break;
    case 0x5C: case 0xDC: case 0xFC: PC = (PC + 2) & 0xFFFF; break;
    case 0x6B: {
      // ARR: AND then rotate right, with the chip's flag rules; in decimal
      // mode it also corrects each digit as ADC would.
      int t = A & FetchByte();
      int carryIn = PSR & FlagC;
      int r = (t >> 1) | (carryIn << 7);
      if (!(PSR & FlagD)) {
        SetNZ(r);
        SetFlag(FlagC, r & 0x40);
        SetFlag(FlagV, ((r >> 6) ^ (r >> 5)) & 1);
      } else {
        SetFlag(FlagN, carryIn);
        SetFlag(FlagZ, r == 0);
        SetFlag(FlagV, (t ^ r) & 0x40);
        if ((t & 0x0F) + (t & 0x01) > 5) r = (r & 0xF0) | ((r + 6) & 0x0F);
        bool carry = ((t >> 4) + ((t >> 4) & 1)) > 5;
        SetFlag(FlagC, carry);
        if (carry) r = (r + 0x60) & 0xFF;
      }
      A = r;
      break;
    }
    case 0x8B: A = (A | UnstableMagic) & X & FetchByte(); SetNZ(A); break;  // ANE
    case 0xCB: {
      // SBX: X = (A AND X) - operand, with the carry of a compare.
      int diff = (A & X) - FetchByte();
      SetFlag(FlagC, diff >= 0);
      X = diff & 0xFF;
      SetNZ(X);
      break;
    }
    default:
      break;
  }
}

static inline bool IsBranchOpcode(int opcode) {
  return (opcode & 0x1F) == 0x10 || opcode == 0x80;
}

template <bool Cmos>
static inline void Step() {
  if (CpuTraceEnabled == 1) CpuTraceInstruction();

  CpuInstructionAddress = PC;
  PC = (PC + 1) & 0xFFFF;
  CpuBranchTaken = 0;
  CpuCyclesSoFar = 0;
  CpuSlowCycles = 0;
  CpuIrqLatched = 0;
  IJustSet = 0;
  IJustCleared = 0;
  int opcode = ReadMemory(CpuInstructionAddress);

  CpuCyclesSynced = 0;
  CpuOpcode = opcode;
  CpuSyncBeforeRead(ReadDelayTable<Cmos>()[opcode], WriteDelayTable<Cmos>()[opcode]);

  if (KnownOpcode[opcode]) {
    Execute<Cmos>(opcode);
  } else {
    UnsupportedOpcode(opcode);
  }

  if (CpuBranchTaken && IsBranchOpcode(opcode)) {
    CpuCyclesSoFar += ((PC ^ (CpuInstructionAddress + 2)) & 0xFF00) ? 2 : 1;
  }
  CpuCyclesSoFar += CpuCycleTable[opcode] - ReadDelayTable<Cmos>()[opcode] - WriteDelayTable<Cmos>()[opcode];
  CpuLastInstructionCycles = CpuCyclesSoFar;

  int unsynced = CpuCyclesSoFar - CpuCyclesSynced;
  if (unsynced != 0) CpuSyncVias(unsynced);
  AdvanceMachineClock(CpuCyclesSoFar);

  CpuLatchIrq();
  if (CpuIrqLatched && (!(PSR & FlagI) || IJustSet) && IrqDueCountdown <= -2 - CpuSlowCycles &&
      !IJustCleared) {
    IrqDueCountdown = IrqNotPending;
    CpuEnterIrq();
    AdvanceMachineClock(CpuInterruptCycles);
    if (CpuInterruptCycles != 0) CpuSyncVias(CpuInterruptCycles);
    CpuInterruptCycles = 0;
  }

  if ((NmiLines != 0 && CpuPrevNmiLines == 0) || (NmiLines & NmiForced)) {
    NmiLines &= ~NmiForced;
    CpuEnterNmi();
    AdvanceMachineClock(CpuInterruptCycles);
    if (CpuInterruptCycles != 0) CpuSyncVias(CpuInterruptCycles);
    CpuInterruptCycles = 0;
  }
  CpuPrevNmiLines = NmiLines;

  if (ClockCycles >= SchedulerNextTime) SchedulerServeLateEvents();
}

void CpuExecuteInstruction() {
  if (KnownForOpCodes != OpCodes) RebuildKnownOpcodes();
  if (CpuIsCmos) Step<true>();
  else Step<false>();
}

void CpuExecuteSlice() {
  if (KnownForOpCodes != OpCodes) RebuildKnownOpcodes();
  int count = DeviceTraceEnabled ? 1 : 1024;
  if (CpuIsCmos) {
    for (int i = 0; i < count; ++i) Step<true>();
  } else {
    for (int i = 0; i < count; ++i) Step<false>();
  }
}

void CpuReset() {
  CpuSelectModel();
  PC = ReadMemory(0xFFFC) | ReadMemory(0xFFFD) << 8;
  S = 0xFF;
  PSR = FlagI;
  A = X = Y = 0;
  NmiActive = 0;
  IrqLines = 0;
  NmiLines = 0;
}

// ---------------------------------------------------------------------------
// State chunk 0x0460

void CpuWriteStateChunk(FILE* file) {
  UefWriteChunkHeader(0x0460, 16, file);
  UefWrite16(static_cast<uint32_t>(PC), file);
  std::fputc(A, file);
  std::fputc(X, file);
  std::fputc(Y, file);
  std::fputc(S, file);
  std::fputc(PSR, file);
  UefWrite32(static_cast<uint32_t>(ClockCycles), file);
  std::fputc(IrqLines, file);
  std::fputc(NmiLines, file);
  std::fputc(NmiActive & 0xFF, file);
  UefWrite16(0, file);
}

void CpuReadStateChunk(FILE* file, long length) {
  UefChunkReader body(file, length);
  unsigned pc = body.Word16();
  unsigned a = body.Byte();
  unsigned x = body.Byte();
  unsigned y = body.Byte();
  unsigned s = body.Byte();
  unsigned psr = body.Byte();
  body.Word32();  // the stored clock is discarded: device triggers stay valid
  unsigned irq = body.Byte();
  unsigned nmi = body.Byte();
  unsigned nmiActive = body.Byte();
  if (!body.ok() || length < 14) {
    LogWarn("%sCPU state chunk of %ld bytes is too short; the processor state is unchanged", LOG_POS, length);
    return;
  }
  PC = pc & 0xFFFF;
  A = a & 0xFF;
  X = x & 0xFF;
  Y = y & 0xFF;
  S = static_cast<unsigned char>(s);
  PSR = static_cast<unsigned char>(psr);
  IrqLines = static_cast<unsigned char>(irq & 0x3F);
  NmiLines = static_cast<unsigned char>(nmi & 0x03);
  NmiActive = nmiActive ? 1 : 0;
  // The restored lines are the reference for the next NMI edge.
  CpuPrevNmiLines = NmiLines;
}

// ---------------------------------------------------------------------------
// Register dump and trace

static void FormatRegisters(char* out, size_t size) {
  static const char letters[] = "CZIDB-VNczidb-vn";
  int n = std::snprintf(out, size, "  PC=0x%x A=0x%x X=0x%x Y=0x%x S=0x%x PSR=0x%x=", PC, A, X, Y, S, PSR);
  for (int i = 0; i < 8 && n > 0 && static_cast<size_t>(n) + 1 < size; ++i) {
    out[n++] = (PSR >> i) & 1 ? letters[i] : letters[i + 8];
  }
  if (n > 0 && static_cast<size_t>(n) < size) out[n] = 0;
}

void CpuPrintRegisters() {
  char line[128];
  FormatRegisters(line, sizeof line);
  std::fprintf(stderr, "%s\n", line);
}

void CpuDumpToStream() {
  std::fprintf(stderr, "core:\n");
  CpuPrintRegisters();
}

void CpuTraceInstruction() {
  char line[160];
  DisassembleToText(PC, 1, line, sizeof line);
  size_t used = std::strlen(line);
  std::snprintf(line + used, sizeof line - used, "%02X %02X %02X %c%c%c%c%c%c%c", A, X, Y,
                PSR & FlagC ? 'C' : '.', PSR & FlagZ ? 'Z' : '.', PSR & FlagI ? 'I' : '.',
                PSR & FlagD ? 'D' : '.', PSR & FlagB ? 'B' : '.', PSR & FlagV ? 'V' : '.',
                PSR & FlagN ? 'N' : '.');
  LogDebug("%s", line);
}

void CpuLogMemoryHex(int address, int length) {
  int last = (address + length - 1) | 0xF;
  if (last > 0xFFFFF) last = 0xFFFFF;
  for (int row = address & 0xFFFF0; row < last; row += 16) {
    char line[100];
    int n = std::snprintf(line, sizeof line, "%04X  ", row);
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) {
      bytes[i] = static_cast<unsigned char>(DebugPeekByte((row + i) & 0xFFFF, 1));
      n += std::snprintf(line + n, sizeof line - n, "%02X ", bytes[i]);
    }
    for (int i = 0; i < 16 && n + 1 < static_cast<int>(sizeof line); ++i) {
      line[n++] = bytes[i] >= 32 && bytes[i] < 127 ? static_cast<char>(bytes[i]) : '.';
    }
    line[n] = 0;
    LogDebug("%s", line);
  }
}
