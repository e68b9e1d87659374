// Cycle and bus-timing tables of the host processor, indexed by opcode, as
// constants the instruction loop folds into its code.
#pragma once

// Base cycle counts of the NMOS 6502, without the page-crossing and
// branch-taken cycles. Undocumented opcodes take the chip's own counts; the
// opcodes that halt a real NMOS chip (x2 in the low rows) are given 2, the
// cost of the no-operation they become here.
inline constexpr int CpuCycleTableNmos[256] = {
    7, 6, 2, 8, 3, 3, 5, 5, 3, 2, 2, 2, 3, 4, 6, 6,  // 00
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,  // 10
    6, 6, 2, 8, 3, 3, 5, 5, 4, 2, 2, 2, 4, 4, 6, 6,  // 20
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,  // 30
    6, 6, 2, 8, 3, 3, 5, 5, 3, 2, 2, 2, 3, 4, 6, 6,  // 40
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,  // 50
    6, 6, 2, 8, 3, 3, 5, 5, 4, 2, 2, 2, 5, 4, 6, 6,  // 60
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,  // 70
    2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,  // 80
    2, 6, 2, 6, 4, 4, 4, 4, 2, 5, 2, 5, 5, 5, 5, 5,  // 90
    2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,  // A0
    2, 5, 2, 5, 4, 4, 4, 4, 2, 4, 2, 4, 4, 4, 4, 4,  // B0
    2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,  // C0
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,  // D0
    2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,  // E0
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,  // F0
};

// The Master's 65C02: its additions take their own counts, JMP (abs) takes
// 6 and the shifts and rotates in absolute,X mode 6 (plus one on a page
// crossing). The opcodes it does not define are no-operations of its own
// lengths and counts: x3, x7, xB and xF one cycle (this 65C02 has no bit
// instructions), x2 two, 44 three, 54/D4/F4 and the three-byte DC/FC/5C four.
inline constexpr int CpuCycleTableCmos[256] = {
    7, 6, 2, 1, 5, 3, 5, 1, 3, 2, 2, 1, 6, 4, 6, 1,  // 00
    2, 5, 5, 1, 5, 4, 6, 1, 2, 4, 2, 1, 6, 4, 6, 1,  // 10
    6, 6, 2, 1, 3, 3, 5, 1, 4, 2, 2, 1, 4, 4, 6, 1,  // 20
    2, 5, 5, 1, 4, 4, 6, 1, 2, 4, 2, 1, 4, 4, 6, 1,  // 30
    6, 6, 2, 1, 3, 3, 5, 1, 3, 2, 2, 1, 3, 4, 6, 1,  // 40
    2, 5, 5, 1, 4, 4, 6, 1, 2, 4, 3, 1, 4, 4, 6, 1,  // 50
    6, 6, 2, 1, 3, 3, 5, 1, 4, 2, 2, 1, 6, 4, 6, 1,  // 60
    2, 5, 5, 1, 4, 4, 6, 1, 2, 4, 4, 1, 6, 4, 6, 1,  // 70
    2, 6, 2, 1, 3, 3, 3, 1, 2, 2, 2, 1, 4, 4, 4, 1,  // 80
    2, 6, 5, 1, 4, 4, 4, 1, 2, 5, 2, 1, 4, 5, 5, 1,  // 90
    2, 6, 2, 1, 3, 3, 3, 1, 2, 2, 2, 1, 4, 4, 4, 1,  // A0
    2, 5, 5, 1, 4, 4, 4, 1, 2, 4, 2, 1, 4, 4, 4, 1,  // B0
    2, 6, 2, 1, 3, 3, 5, 1, 2, 2, 2, 1, 4, 4, 6, 1,  // C0
    2, 5, 5, 1, 4, 4, 6, 1, 2, 4, 3, 1, 4, 4, 7, 1,  // D0
    2, 6, 2, 1, 3, 3, 5, 1, 2, 2, 2, 1, 4, 4, 6, 1,  // E0
    2, 5, 5, 1, 4, 4, 6, 1, 2, 4, 4, 1, 4, 4, 7, 1,  // F0
};

// Cycle of the data read, counted from the start of the instruction: base - 1
// for a documented instruction that reads memory, base - 3 for a documented
// read-modify-write, 0 otherwise.
inline constexpr int CpuReadDelayTable[256] = {
    0, 5, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 3, 3, 0,  // 00
    0, 4, 0, 0, 0, 3, 3, 0, 0, 3, 0, 0, 0, 3, 4, 0,  // 10
    0, 5, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 3, 3, 3, 0,  // 20
    0, 4, 0, 0, 0, 3, 3, 0, 0, 3, 0, 0, 0, 3, 4, 0,  // 30
    0, 5, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 3, 3, 0,  // 40
    0, 4, 0, 0, 0, 3, 3, 0, 0, 3, 0, 0, 0, 3, 4, 0,  // 50
    0, 5, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 3, 3, 0,  // 60
    0, 4, 0, 0, 0, 3, 3, 0, 0, 3, 0, 0, 0, 3, 4, 0,  // 70
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 90
    0, 5, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 3, 3, 3, 0,  // A0
    0, 4, 0, 0, 3, 3, 3, 0, 0, 3, 0, 0, 3, 3, 3, 0,  // B0
    0, 5, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 3, 3, 3, 0,  // C0
    0, 4, 0, 0, 0, 3, 3, 0, 0, 3, 0, 0, 0, 3, 4, 0,  // D0
    0, 5, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 3, 3, 3, 0,  // E0
    0, 4, 0, 0, 0, 3, 3, 0, 0, 3, 0, 0, 0, 3, 4, 0,  // F0
};

// Cycle of the write: base - 1 for a documented store, 2 for a documented
// read-modify-write (its final write comes two cycles after the read), 0
// otherwise.
inline constexpr int CpuWriteDelayTable[256] = {
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // 00
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // 10
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // 20
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // 30
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // 40
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // 50
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // 60
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // 70
    0, 5, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 3, 3, 3, 0,  // 80
    0, 5, 0, 0, 3, 3, 3, 0, 0, 4, 0, 0, 0, 4, 0, 0,  // 90
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // A0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // B0
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // C0
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // D0
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // E0
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // F0
};

// The 65C02's: the same, with its own stores STZ (64, 74, 9C, 9E) and
// STA (zp) (92) at base - 1, and TSB/TRB (04, 0C, 14, 1C) timed as the
// other read-modify-writes (the read at base - 3, the write two later).
inline constexpr int CpuReadDelayTableCmos[256] = {
    0, 5, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 3, 3, 3, 0,  // 00
    0, 4, 0, 0, 2, 3, 3, 0, 0, 3, 0, 0, 3, 3, 4, 0,  // 10
    0, 5, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 3, 3, 3, 0,  // 20
    0, 4, 0, 0, 0, 3, 3, 0, 0, 3, 0, 0, 0, 3, 4, 0,  // 30
    0, 5, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 3, 3, 0,  // 40
    0, 4, 0, 0, 0, 3, 3, 0, 0, 3, 0, 0, 0, 3, 4, 0,  // 50
    0, 5, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 3, 3, 0,  // 60
    0, 4, 0, 0, 0, 3, 3, 0, 0, 3, 0, 0, 0, 3, 4, 0,  // 70
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 90
    0, 5, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 3, 3, 3, 0,  // A0
    0, 4, 0, 0, 3, 3, 3, 0, 0, 3, 0, 0, 3, 3, 3, 0,  // B0
    0, 5, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 3, 3, 3, 0,  // C0
    0, 4, 0, 0, 0, 3, 3, 0, 0, 3, 0, 0, 0, 3, 4, 0,  // D0
    0, 5, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 3, 3, 3, 0,  // E0
    0, 4, 0, 0, 0, 3, 3, 0, 0, 3, 0, 0, 0, 3, 4, 0,  // F0
};

inline constexpr int CpuWriteDelayTableCmos[256] = {
    0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 2, 0, 2, 0,  // 00
    0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 2, 0, 2, 0,  // 10
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // 20
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // 30
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // 40
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // 50
    0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // 60
    0, 0, 0, 0, 3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // 70
    0, 5, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 3, 3, 3, 0,  // 80
    0, 5, 4, 0, 3, 3, 3, 0, 0, 4, 0, 0, 3, 4, 4, 0,  // 90
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // A0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // B0
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // C0
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // D0
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // E0
    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0,  // F0
};

// Which opcode set knows each opcode: 1 documented (and the 65C02
// additions, run on every model), 2 the common undocumented, 3 the rest,
// 0 none.
inline constexpr unsigned char CpuOpcodeSet[256] = {
    1, 1, 0, 3, 1, 1, 1, 3, 1, 1, 1, 2, 1, 1, 1, 3,  // 00
    1, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 3,  // 10
    1, 1, 0, 3, 1, 1, 1, 3, 1, 1, 1, 2, 1, 1, 1, 3,  // 20
    1, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 3,  // 30
    1, 1, 0, 3, 3, 1, 1, 3, 1, 1, 1, 2, 1, 1, 1, 3,  // 40
    1, 1, 1, 3, 3, 1, 1, 3, 1, 1, 1, 3, 3, 1, 1, 3,  // 50
    1, 1, 0, 3, 1, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 3,  // 60
    1, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 3,  // 70
    1, 1, 0, 2, 1, 1, 1, 2, 1, 1, 1, 3, 1, 1, 1, 2,  // 80
    1, 1, 1, 2, 1, 1, 1, 2, 1, 1, 1, 2, 1, 1, 1, 2,  // 90
    1, 1, 1, 2, 1, 1, 1, 2, 1, 1, 1, 2, 1, 1, 1, 2,  // A0
    1, 1, 1, 2, 1, 1, 1, 2, 1, 1, 1, 2, 1, 1, 1, 2,  // B0
    1, 1, 0, 3, 1, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 3,  // C0
    1, 1, 1, 3, 3, 1, 1, 3, 1, 1, 1, 3, 3, 1, 1, 3,  // D0
    1, 1, 0, 3, 1, 1, 1, 3, 1, 1, 1, 2, 1, 1, 1, 3,  // E0
    1, 1, 1, 3, 3, 1, 1, 3, 1, 1, 1, 3, 3, 1, 1, 3,  // F0
};

namespace mos6502 {

// The tables of the running chip: the NMOS 6502 or the Master's 65C02.
template <bool Cmos>
constexpr const int* CycleTable() { return Cmos ? CpuCycleTableCmos : CpuCycleTableNmos; }
template <bool Cmos>
constexpr const int* ReadDelayTable() { return Cmos ? CpuReadDelayTableCmos : CpuReadDelayTable; }
template <bool Cmos>
constexpr const int* WriteDelayTable() { return Cmos ? CpuWriteDelayTableCmos : CpuWriteDelayTable; }

// The stores whose write delay ends in an IRQ sample: the documented ones,
// STA (zp)'s opcode on every model, and the 65C02's STZ.
constexpr bool SamplesAtTheWrite(int op, bool cmos) {
  switch (op) {
    case 0x81: case 0x84: case 0x85: case 0x86: case 0x8C: case 0x8D: case 0x8E:
    case 0x91: case 0x94: case 0x95: case 0x96: case 0x99: case 0x9D: case 0x92:
      return true;
    case 0x64: case 0x74: case 0x9C: case 0x9E:
      return cmos;
    default:
      return false;
  }
}

// Per opcode, what the loop needs besides the base count:
// - tail: the cycles after the read and write delays (base - read - write),
// - sample: the cycle of the instruction's IRQ sample before its end (the
//   operand read of an instruction that reads and does not write, a store's
//   write), or -1 for none,
// - afterRead: the base cycles after the read delay (base - read).
struct OpcodeTiming {
  int readDelay[256];
  int tail[256];
  int sample[256];
  int afterRead[256];
};

template <bool Cmos>
constexpr OpcodeTiming MakeOpcodeTiming() {
  OpcodeTiming t{};
  for (int op = 0; op < 256; ++op) {
    const int rd = ReadDelayTable<Cmos>()[op];
    const int wd = WriteDelayTable<Cmos>()[op];
    t.readDelay[op] = rd;
    t.tail[op] = CycleTable<Cmos>()[op] - rd - wd;
    t.afterRead[op] = CycleTable<Cmos>()[op] - rd;
    if (SamplesAtTheWrite(op, Cmos)) t.sample[op] = wd;
    else if (rd != 0 && wd == 0) t.sample[op] = rd;
    else t.sample[op] = -1;
  }
  return t;
}

template <bool Cmos>
inline constexpr OpcodeTiming Timing = MakeOpcodeTiming<Cmos>();

// The base counts again as bytes, for the loop's fetch.
struct ByteTable {
  unsigned char value[256];
};
template <bool Cmos>
constexpr ByteTable MakeBaseCycles() {
  ByteTable t{};
  for (int op = 0; op < 256; ++op) t.value[op] = static_cast<unsigned char>(CycleTable<Cmos>()[op]);
  return t;
}
template <bool Cmos>
inline constexpr ByteTable BaseCycles = MakeBaseCycles<Cmos>();

// The bytes of a documented instruction (and of the 65C02's additions) that
// precede its data accesses: every operand byte, and BRK's padding byte.
constexpr int InstructionLength(int op) {
  const int mode = (op >> 2) & 7;
  switch (op & 3) {
    case 0:
      if (mode == 0) return op == 0x20 ? 3 : (op == 0x40 || op == 0x60) ? 1 : 2;
      return (mode == 2 || mode == 6) ? 1 : (mode == 3 || mode == 7) ? 3 : 2;
    case 1:
      return (mode == 3 || mode == 6 || mode == 7) ? 3 : 2;
    case 2:
      return (mode == 2 || mode == 6) ? 1 : (mode == 3 || mode == 7) ? 3 : 2;
    default:
      return 1;
  }
}

}  // namespace mos6502
