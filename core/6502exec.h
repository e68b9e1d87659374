// The 6502 instruction set, written once for every processor of the family
// the machine has: the host's NMOS 6502 (models 0-2), the Master's 65C02,
// and the 65C02 of the Tube's second processor.
//
// Execute6502(cpu, opcode) runs one instruction whose opcode has been
// fetched (the program counter already past it); Instruction<opcode>(cpu)
// runs the instruction of a constant opcode, for a loop that dispatches
// through its own table of handlers, one per opcode (MOS6502_EVERY_OPCODE
// lists them). `cpu` is the processor's
// own type, a template parameter, so its memory, bus timing and interrupt
// rules are inlined into the instructions and cost nothing when they do
// nothing. It provides:
//
//   static constexpr bool Cmos    the 65C02 set (its additions, its decimal
//                                 flags, one write per read-modify-write, its
//                                 own no-operations); false: the NMOS chip
//                                 with its undocumented instructions
//   int pc, a, x, y, s            the registers (8-bit values in ints; pc
//                                 unless the processor keeps its own, below)
//   int nz, c, v, p               the status, kept lazily: N and Z from nz
//                                 (see below), C 0 or 1, V when v is not 0,
//                                 and I, D, B and bit 5 as bits of p
//   int Fetch()                   the byte at pc through the memory map; pc+1
//   int Read(a), Write(a, v)      a data access through the memory map
//   int ZeroPage(a), SetZeroPage(a, v)   zero page and the (zp) pointers
//   void Push(v), int Pull()      the stack in page 1
//   int OpCodes()                 the NMOS opcode sets enabled (1-3)
//   bool UndocumentedEnabled(op)  an NMOS undocumented opcode's set is on
//   void PageCrossed()            an indexed read crossed a page: one cycle more
//   void DecimalCycle()           the 65C02's extra decimal-mode cycle
//   void BranchTaken(n)           a branch was taken: n cycles more (1 or 2)
//   void StoreDelay(op)           a store's write delay, before its operands
//   void RmwStep(op, k)           a read-modify-write's bus step k (1: after
//                                 the read, 2: before the final write)
//   void IJustSet(), IJustCleared()      SEI, CLI or PLP changed the I flag
//   void ReturnFromInterrupt()    RTI's end of an NMI service
//   void BreakReport()            called before BRK runs
//   void Unsupported(op)          an NMOS opcode whose set is not enabled
//                                 (or that no set knows)
//
// and may provide
//
//   static constexpr bool OwnsPc, with int ProgramCounter(),
//   void JumpTo(a), void SkipBytes(n),
//   void TakeBranch(offset)       the program counter kept its own way (the
//                                 host's loop keeps a pointer into the code
//                                 instead): the address of the next byte, a
//                                 jump, operand bytes passed over, and a
//                                 taken branch by its fetched offset with its
//                                 extra cycles; without them it is cpu.pc
//
// N and Z share nz: N is set when nz & 0x8080 is not 0, Z when nz & 0xFF is
// 0, so an ordinary result (0-255) is stored as it is, and MakeNz gives the
// four combinations for the instructions that set N and Z apart.
#pragma once

#include <type_traits>

// Every part of an instruction is inlined into the processor's loop, so the
// registers stay in the loop's locals. The checked builds (the sanitizers',
// the fuzz targets') leave inlining to the compiler: their instrumentation
// of the whole instruction set in the one loop function took the compiler a
// quarter of an hour, and they look for faults, not speed.
#ifdef VANTRY_CHECKED_BUILD
#define MOS6502_INLINE inline
#else
#define MOS6502_INLINE inline __attribute__((always_inline))
#endif

namespace mos6502 {

constexpr int FlagC = 0x01, FlagZ = 0x02, FlagI = 0x04, FlagD = 0x08, FlagB = 0x10, Flag5 = 0x20,
              FlagV = 0x40, FlagN = 0x80;

MOS6502_INLINE int MakeNz(bool n, bool z) { return z ? (n ? 0x8000 : 0) : (n ? 0x80 : 1); }
MOS6502_INLINE bool NegativeOf(int nz) { return (nz & 0x8080) != 0; }
MOS6502_INLINE bool ZeroOf(int nz) { return (nz & 0xFF) == 0; }

// The status byte from the lazy flags, and back.
template <class Cpu>
MOS6502_INLINE int Status(const Cpu& cpu) {
  return (cpu.p & (FlagI | FlagD | FlagB | Flag5)) | (NegativeOf(cpu.nz) ? FlagN : 0) | (cpu.v ? FlagV : 0) |
         (ZeroOf(cpu.nz) ? FlagZ : 0) | cpu.c;
}
template <class Cpu>
MOS6502_INLINE void SetStatus(Cpu& cpu, int value) {
  cpu.p = value & (FlagI | FlagD | FlagB | Flag5);
  cpu.c = value & FlagC;
  cpu.v = value & FlagV;
  cpu.nz = MakeNz(value & FlagN, value & FlagZ);
}

// ADC of an operand into A. Decimal mode follows each chip: the NMOS 6502
// takes N, V and Z from the intermediate binary results (so invalid BCD gives
// its own odd values), the 65C02 sets N and Z from the corrected result.
//
// The decimal arithmetic is rare and long, so it stays out of the
// instructions' line, as a function of values (a processor passed by
// reference would have to live in memory): it returns A in bits 0-7, C in
// bit 8, V (0x80) shifted to bit 9 and the nz value in bits 16 and up.
template <bool Cmos>
[[gnu::noinline]] inline unsigned DecimalAdd(int a, int m, int c) {
  int lo = (a & 0x0F) + (m & 0x0F) + c;
  if (lo >= 0x0A) lo = ((lo + 0x06) & 0x0F) + 0x10;
  int hi = (a & 0xF0) + (m & 0xF0) + lo;
  const unsigned v = ~(a ^ m) & (a ^ hi) & 0x80;
  const bool n = hi & 0x80;
  const bool z = ((a + m + c) & 0xFF) == 0;
  if (hi >= 0xA0) hi += 0x60;
  const unsigned carry = hi >= 0x100;
  const unsigned result = hi & 0xFF;
  const unsigned nz = Cmos ? result : static_cast<unsigned>(MakeNz(n, z));
  return result | carry << 8 | v << 2 | nz << 16;
}

template <class Cpu>
MOS6502_INLINE void AddWithCarry(Cpu& cpu, int m) {
  const int a = cpu.a;
  if (!(cpu.p & FlagD)) {
    const int sum = a + m + cpu.c;
    cpu.v = ~(a ^ m) & (a ^ sum) & 0x80;
    cpu.c = sum >> 8;
    cpu.a = cpu.nz = sum & 0xFF;
    return;
  }
  const unsigned r = DecimalAdd<Cpu::Cmos>(a, m, cpu.c);
  cpu.a = r & 0xFF;
  cpu.c = (r >> 8) & 1;
  cpu.v = (r >> 2) & 0x80;
  cpu.nz = static_cast<int>(r >> 16);
}

// SBC's decimal result, out of line as DecimalAdd is: A in bits 0-7 and
// the nz value in bits 16 and up.
template <bool Cmos>
[[gnu::noinline]] inline unsigned DecimalSubtract(int a, int m, int borrow) {
  const int diff = a - m - borrow;
  const int lo = (a & 0x0F) - (m & 0x0F) - borrow;
  int result;
  int nz;
  if (Cmos) {
    // The 65C02 corrects the binary difference: 0x60 off on a borrow out,
    // and 6 off the low digit alone on a borrow from it.
    result = diff;
    if (result < 0) result -= 0x60;
    result &= 0xFF;
    if (lo < 0) result = (result & 0xF0) | ((result - 0x06) & 0x0F);
    nz = result;
  } else {
    int low = lo;
    if (low < 0) low = ((low - 0x06) & 0x0F) - 0x10;
    result = (a & 0xF0) - (m & 0xF0) + low;
    if (result < 0) result -= 0x60;
    result &= 0xFF;
    nz = diff & 0xFF;
  }
  return static_cast<unsigned>(result) | static_cast<unsigned>(nz) << 16;
}

// SBC of an operand from A. C, V (and on the NMOS chip N and Z) come from
// the binary difference in both modes.
template <class Cpu>
MOS6502_INLINE void SubtractWithCarry(Cpu& cpu, int m) {
  const int a = cpu.a;
  const int borrow = cpu.c ^ 1;
  const int diff = a - m - borrow;
  cpu.c = diff >= 0;
  cpu.v = (a ^ m) & (a ^ diff) & 0x80;
  if (!(cpu.p & FlagD)) {
    cpu.a = cpu.nz = diff & 0xFF;
    return;
  }
  const unsigned r = DecimalSubtract<Cpu::Cmos>(a, m, borrow);
  cpu.a = r & 0xFF;
  cpu.nz = static_cast<int>(r >> 16);
}

template <class Cpu>
MOS6502_INLINE void Compare(Cpu& cpu, int reg, int m) {
  const int diff = reg - m;
  cpu.c = diff >= 0;
  cpu.nz = diff & 0xFF;
}

template <class Cpu>
MOS6502_INLINE void BitTest(Cpu& cpu, int m) {
  cpu.nz = MakeNz(m & 0x80, (cpu.a & m) == 0);
  cpu.v = m & 0x40;
}

// The read-modify-write operations: the result, with its flags.
template <class Cpu>
MOS6502_INLINE int ShiftLeft(Cpu& cpu, int m) {
  cpu.c = m >> 7;
  return cpu.nz = (m << 1) & 0xFF;
}
template <class Cpu>
MOS6502_INLINE int ShiftRight(Cpu& cpu, int m) {
  cpu.c = m & 1;
  return cpu.nz = m >> 1;
}
template <class Cpu>
MOS6502_INLINE int RotateLeft(Cpu& cpu, int m) {
  const int r = ((m << 1) | cpu.c) & 0xFF;
  cpu.c = m >> 7;
  return cpu.nz = r;
}
template <class Cpu>
MOS6502_INLINE int RotateRight(Cpu& cpu, int m) {
  const int r = (m >> 1) | (cpu.c << 7);
  cpu.c = m & 1;
  return cpu.nz = r;
}
template <class Cpu>
MOS6502_INLINE int Increment(Cpu& cpu, int m) {
  return cpu.nz = (m + 1) & 0xFF;
}
template <class Cpu>
MOS6502_INLINE int Decrement(Cpu& cpu, int m) {
  return cpu.nz = (m - 1) & 0xFF;
}
// TSB and TRB: Z from A AND the byte, then A's bits set in it or cleared.
template <class Cpu>
MOS6502_INLINE int TestAndSetBits(Cpu& cpu, int m) {
  cpu.nz = MakeNz(NegativeOf(cpu.nz), (m & cpu.a) == 0);
  return m | cpu.a;
}
template <class Cpu>
MOS6502_INLINE int TestAndResetBits(Cpu& cpu, int m) {
  cpu.nz = MakeNz(NegativeOf(cpu.nz), (m & cpu.a) == 0);
  return m & ~cpu.a & 0xFF;
}

// The bus sequence of a read-modify-write on memory: the NMOS chip writes
// the byte as read back one step after the read, then the result; the 65C02
// reads the byte a second time instead, so it writes once.
template <class Cpu, int (*Operation)(Cpu&, int)>
MOS6502_INLINE int ReadModifyWrite(Cpu& cpu, int op, int address) {
  const int m = cpu.Read(address);
  cpu.RmwStep(op, 1);
  if (Cpu::Cmos) cpu.Read(address);
  else cpu.Write(address, m);
  cpu.RmwStep(op, 2);
  const int result = Operation(cpu, m);
  cpu.Write(address, result);
  return result;
}

// A read-modify-write in zero page, which is always RAM: its accesses have
// no side effect and no timing a device could see, so the byte is read and
// the result written straight (the NMOS chip's first write, of the byte as
// read, leaves nothing behind). The bus steps are passed all the same.
template <class Cpu, int (*Operation)(Cpu&, int)>
MOS6502_INLINE int ReadModifyWriteZeroPage(Cpu& cpu, int op, int address) {
  const int m = cpu.ZeroPage(address);
  cpu.RmwStep(op, 1);
  cpu.RmwStep(op, 2);
  const int result = Operation(cpu, m);
  cpu.SetZeroPage(address, result);
  return result;
}

// Addressing modes. Zero page and the indirect pointers come from zero page
// itself, where a pointer at 0xFF wraps to 0x00 for its high byte.
template <class Cpu>
MOS6502_INLINE int FetchWord(Cpu& cpu) {
  const int lo = cpu.Fetch();
  return lo | cpu.Fetch() << 8;
}
template <class Cpu>
MOS6502_INLINE int ZeroPageX(Cpu& cpu) { return (cpu.Fetch() + cpu.x) & 0xFF; }
template <class Cpu>
MOS6502_INLINE int ZeroPageY(Cpu& cpu) { return (cpu.Fetch() + cpu.y) & 0xFF; }
template <bool Penalty, class Cpu>
MOS6502_INLINE int AbsoluteIndexed(Cpu& cpu, int index) {
  const int base = FetchWord(cpu);
  const int address = (base + index) & 0xFFFF;
  if (Penalty && ((base ^ address) & 0xFF00)) cpu.PageCrossed();
  return address;
}
template <class Cpu>
MOS6502_INLINE int Pointer(Cpu& cpu, int zp) { return cpu.ZeroPage(zp) | cpu.ZeroPage((zp + 1) & 0xFF) << 8; }
template <class Cpu>
MOS6502_INLINE int IndirectX(Cpu& cpu) { return Pointer(cpu, (cpu.Fetch() + cpu.x) & 0xFF); }
template <bool Penalty, class Cpu>
MOS6502_INLINE int IndirectY(Cpu& cpu) {
  const int zp = cpu.Fetch();
  const int lo = cpu.ZeroPage(zp);
  const int address = ((lo | cpu.ZeroPage((zp + 1) & 0xFF) << 8) + cpu.y) & 0xFFFF;
  if (Penalty && lo + cpu.y > 0xFF) cpu.PageCrossed();
  return address;
}
template <class Cpu>
MOS6502_INLINE int ZeroPageIndirect(Cpu& cpu) { return Pointer(cpu, cpu.Fetch()); }

// The program counter: cpu.pc, unless the processor keeps it its own way.
template <class Cpu, class = void>
struct OwnsProgramCounter : std::false_type {};
template <class Cpu>
struct OwnsProgramCounter<Cpu, std::void_t<decltype(Cpu::OwnsPc)>> : std::bool_constant<Cpu::OwnsPc> {};

template <class Cpu>
MOS6502_INLINE int ProgramCounter(const Cpu& cpu) {
  if constexpr (OwnsProgramCounter<Cpu>::value) return cpu.ProgramCounter();
  else return cpu.pc;
}
template <class Cpu>
MOS6502_INLINE void JumpTo(Cpu& cpu, int address) {
  if constexpr (OwnsProgramCounter<Cpu>::value) cpu.JumpTo(address);
  else cpu.pc = address;
}
template <class Cpu>
MOS6502_INLINE void SkipBytes(Cpu& cpu, int n) {
  if constexpr (OwnsProgramCounter<Cpu>::value) cpu.SkipBytes(n);
  else cpu.pc = (cpu.pc + n) & 0xFFFF;
}

// A branch reads its offset only when it is taken.
template <class Cpu>
MOS6502_INLINE void Branch(Cpu& cpu, bool condition) {
  if (!condition) {
    SkipBytes(cpu, 1);
    return;
  }
  const int offset = static_cast<signed char>(cpu.Fetch());
  if constexpr (OwnsProgramCounter<Cpu>::value) {
    cpu.TakeBranch(offset);
  } else {
    const int next = cpu.pc;
    cpu.pc = (next + offset) & 0xFFFF;
    // A cycle more, and another when the target lies in another page than
    // the next instruction.
    cpu.BranchTaken(((cpu.pc ^ next) & 0xFF00) ? 2 : 1);
  }
}

template <class Cpu>
MOS6502_INLINE void SetInterruptFlag(Cpu& cpu, bool on) {
  const bool was = cpu.p & FlagI;
  if (on && !was) cpu.IJustSet();
  if (!on && was) cpu.IJustCleared();
  cpu.p = on ? (cpu.p | FlagI) : (cpu.p & ~FlagI);
}

// The NMOS chip's SHA, SHX, SHY and TAS stores at base + index: the value
// is ANDed with the high byte + 1 of the address written, so an index that
// carries into the high byte carries into that byte too.
template <class Cpu>
MOS6502_INLINE void StoreAndHighByte(Cpu& cpu, int base, int index, int value) {
  const int address = (base + index) & 0xFFFF;
  cpu.Write(address, value & ((address >> 8) + 1) & 0xFF);
}

// The constant the NMOS chip ORs into A in its unstable ANE and LXA.
constexpr int UnstableMagic = 0xEE;

template <class Cpu>
MOS6502_INLINE void ExecuteUndocumented(Cpu& cpu, int opcode);

// The opcodes the 65C02 does not define: no-operations that skip their own
// operand bytes (one for x2 and 44/54/D4/F4, two for 5C/DC/FC, none for the
// x3, x7, xB and xF columns).
template <class Cpu>
MOS6502_INLINE void CmosNoOperation(Cpu& cpu, int opcode) {
  switch (opcode & 0x0F) {
    case 0x02: case 0x04: SkipBytes(cpu, 1); break;
    case 0x0C: SkipBytes(cpu, 2); break;
    default: break;
  }
}

// Loads, logic and arithmetic of the documented set share their eight
// addressing modes; the 65C02 adds (zp).
#define MOS6502_ALU_MODES(base, op)                                            \
  case base + 0x09: op(cpu, cpu.Fetch()); break;                               \
  case base + 0x05: op(cpu, cpu.ZeroPage(cpu.Fetch())); break;                 \
  case base + 0x15: op(cpu, cpu.ZeroPage(ZeroPageX(cpu))); break;              \
  case base + 0x0D: op(cpu, cpu.Read(FetchWord(cpu))); break;                  \
  case base + 0x1D: op(cpu, cpu.Read(AbsoluteIndexed<true>(cpu, cpu.x))); break;\
  case base + 0x19: op(cpu, cpu.Read(AbsoluteIndexed<true>(cpu, cpu.y))); break;\
  case base + 0x01: op(cpu, cpu.Read(IndirectX(cpu))); break;                  \
  case base + 0x11: op(cpu, cpu.Read(IndirectY<true>(cpu))); break;            \
  case base + 0x12:                                                            \
    if (Cpu::Cmos) op(cpu, cpu.Read(ZeroPageIndirect(cpu)));                   \
    break;

// Documented read-modify-write instructions in their four memory modes;
// the 65C02's shifts in absolute,X mode save a cycle unless the page changes.
#define MOS6502_RMW_MODES(base, fn, cmosPenalty)                                                         \
  case base + 0x06: ReadModifyWriteZeroPage<Cpu, fn<Cpu>>(cpu, opcode, cpu.Fetch()); break;              \
  case base + 0x16: ReadModifyWriteZeroPage<Cpu, fn<Cpu>>(cpu, opcode, ZeroPageX(cpu)); break;           \
  case base + 0x0E: ReadModifyWrite<Cpu, fn<Cpu>>(cpu, opcode, FetchWord(cpu)); break;                   \
  case base + 0x1E:                                                                                      \
    ReadModifyWrite<Cpu, fn<Cpu>>(cpu, opcode, AbsoluteIndexed<Cpu::Cmos && cmosPenalty>(cpu, cpu.x));   \
    break;

// The operations on A of the ALU instructions. They are plain functions,
// not lambdas over cpu: a closure would hold the processor's address, and
// the compiler would then keep its registers in memory.
template <class Cpu>
MOS6502_INLINE void OrA(Cpu& cpu, int m) { cpu.a = cpu.nz = cpu.a | m; }
template <class Cpu>
MOS6502_INLINE void AndA(Cpu& cpu, int m) { cpu.a = cpu.nz = cpu.a & m; }
template <class Cpu>
MOS6502_INLINE void EorA(Cpu& cpu, int m) { cpu.a = cpu.nz = cpu.a ^ m; }
template <class Cpu>
MOS6502_INLINE void LoadA(Cpu& cpu, int m) { cpu.a = cpu.nz = m; }
template <class Cpu>
MOS6502_INLINE void CompareA(Cpu& cpu, int m) { Compare(cpu, cpu.a, m); }
template <class Cpu>
MOS6502_INLINE void AddA(Cpu& cpu, int m) {
  if (Cpu::Cmos && (cpu.p & FlagD)) cpu.DecimalCycle();
  AddWithCarry(cpu, m);
}
template <class Cpu>
MOS6502_INLINE void SubtractA(Cpu& cpu, int m) {
  if (Cpu::Cmos && (cpu.p & FlagD)) cpu.DecimalCycle();
  SubtractWithCarry(cpu, m);
}

template <class Cpu>
MOS6502_INLINE void Execute6502(Cpu& cpu, int opcode) {
  constexpr bool Cmos = Cpu::Cmos;
  switch (opcode) {
    MOS6502_ALU_MODES(0x00, OrA)
    MOS6502_ALU_MODES(0x20, AndA)
    MOS6502_ALU_MODES(0x40, EorA)
    MOS6502_ALU_MODES(0x60, AddA)
    MOS6502_ALU_MODES(0xA0, LoadA)
    MOS6502_ALU_MODES(0xC0, CompareA)
    MOS6502_ALU_MODES(0xE0, SubtractA)

    MOS6502_RMW_MODES(0x00, ShiftLeft, true)
    MOS6502_RMW_MODES(0x20, RotateLeft, true)
    MOS6502_RMW_MODES(0x40, ShiftRight, true)
    MOS6502_RMW_MODES(0x60, RotateRight, true)
    MOS6502_RMW_MODES(0xC0, Decrement, false)
    MOS6502_RMW_MODES(0xE0, Increment, false)

    case 0x0A: cpu.a = ShiftLeft(cpu, cpu.a); break;
    case 0x2A: cpu.a = RotateLeft(cpu, cpu.a); break;
    case 0x4A: cpu.a = ShiftRight(cpu, cpu.a); break;
    case 0x6A: cpu.a = RotateRight(cpu, cpu.a); break;

    // Stores: the write delay comes before the operand fetch.
    case 0x85: cpu.StoreDelay(opcode); cpu.SetZeroPage(cpu.Fetch(), cpu.a); break;
    case 0x95: cpu.StoreDelay(opcode); cpu.Write(ZeroPageX(cpu), cpu.a); break;
    case 0x8D: cpu.StoreDelay(opcode); cpu.Write(FetchWord(cpu), cpu.a); break;
    case 0x9D: cpu.StoreDelay(opcode); cpu.Write(AbsoluteIndexed<false>(cpu, cpu.x), cpu.a); break;
    case 0x99: cpu.StoreDelay(opcode); cpu.Write(AbsoluteIndexed<false>(cpu, cpu.y), cpu.a); break;
    case 0x81: cpu.StoreDelay(opcode); cpu.Write(IndirectX(cpu), cpu.a); break;
    case 0x91: cpu.StoreDelay(opcode); cpu.Write(IndirectY<false>(cpu), cpu.a); break;
    case 0x92:
      cpu.StoreDelay(opcode);
      if (Cmos) cpu.Write(ZeroPageIndirect(cpu), cpu.a);
      break;
    case 0x86: cpu.StoreDelay(opcode); cpu.SetZeroPage(cpu.Fetch(), cpu.x); break;
    case 0x96: cpu.StoreDelay(opcode); cpu.Write(ZeroPageY(cpu), cpu.x); break;
    case 0x8E: cpu.StoreDelay(opcode); cpu.Write(FetchWord(cpu), cpu.x); break;
    case 0x84: cpu.StoreDelay(opcode); cpu.SetZeroPage(cpu.Fetch(), cpu.y); break;
    case 0x94: cpu.StoreDelay(opcode); cpu.Write(ZeroPageX(cpu), cpu.y); break;
    case 0x8C: cpu.StoreDelay(opcode); cpu.Write(FetchWord(cpu), cpu.y); break;

    // Index register loads and compares.
    case 0xA2: cpu.x = cpu.nz = cpu.Fetch(); break;
    case 0xA6: cpu.x = cpu.nz = cpu.ZeroPage(cpu.Fetch()); break;
    case 0xB6: cpu.x = cpu.nz = cpu.ZeroPage(ZeroPageY(cpu)); break;
    case 0xAE: cpu.x = cpu.nz = cpu.Read(FetchWord(cpu)); break;
    case 0xBE: cpu.x = cpu.nz = cpu.Read(AbsoluteIndexed<true>(cpu, cpu.y)); break;
    case 0xA0: cpu.y = cpu.nz = cpu.Fetch(); break;
    case 0xA4: cpu.y = cpu.nz = cpu.ZeroPage(cpu.Fetch()); break;
    case 0xB4: cpu.y = cpu.nz = cpu.ZeroPage(ZeroPageX(cpu)); break;
    case 0xAC: cpu.y = cpu.nz = cpu.Read(FetchWord(cpu)); break;
    case 0xBC: cpu.y = cpu.nz = cpu.Read(AbsoluteIndexed<true>(cpu, cpu.x)); break;
    case 0xE0: Compare(cpu, cpu.x, cpu.Fetch()); break;
    case 0xE4: Compare(cpu, cpu.x, cpu.ZeroPage(cpu.Fetch())); break;
    case 0xEC: Compare(cpu, cpu.x, cpu.Read(FetchWord(cpu))); break;
    case 0xC0: Compare(cpu, cpu.y, cpu.Fetch()); break;
    case 0xC4: Compare(cpu, cpu.y, cpu.ZeroPage(cpu.Fetch())); break;
    case 0xCC: Compare(cpu, cpu.y, cpu.Read(FetchWord(cpu))); break;
    case 0x24: BitTest(cpu, cpu.ZeroPage(cpu.Fetch())); break;
    case 0x2C: BitTest(cpu, cpu.Read(FetchWord(cpu))); break;

    // Register transfers, increments and flags.
    case 0xAA: cpu.x = cpu.nz = cpu.a; break;
    case 0xA8: cpu.y = cpu.nz = cpu.a; break;
    case 0x8A: cpu.a = cpu.nz = cpu.x; break;
    case 0x98: cpu.a = cpu.nz = cpu.y; break;
    case 0xBA: cpu.x = cpu.nz = cpu.s; break;
    case 0x9A: cpu.s = cpu.x; break;
    case 0xE8: cpu.x = cpu.nz = (cpu.x + 1) & 0xFF; break;
    case 0xC8: cpu.y = cpu.nz = (cpu.y + 1) & 0xFF; break;
    case 0xCA: cpu.x = cpu.nz = (cpu.x - 1) & 0xFF; break;
    case 0x88: cpu.y = cpu.nz = (cpu.y - 1) & 0xFF; break;
    case 0x18: cpu.c = 0; break;
    case 0x38: cpu.c = 1; break;
    case 0xD8: cpu.p &= ~FlagD; break;
    case 0xF8: cpu.p |= FlagD; break;
    case 0xB8: cpu.v = 0; break;
    case 0x58: SetInterruptFlag(cpu, false); break;
    case 0x78: SetInterruptFlag(cpu, true); break;
    case 0xEA: break;

    // Stack.
    case 0x48: cpu.Push(cpu.a); break;
    case 0x08: cpu.Push(Status(cpu) | FlagB | Flag5); break;
    case 0x68: cpu.a = cpu.nz = cpu.Pull(); break;
    case 0x28: {
      const int pulled = cpu.Pull();
      const bool was = cpu.p & FlagI;
      const bool now = pulled & FlagI;
      if (now && !was) cpu.IJustSet();
      if (!now && was) cpu.IJustCleared();
      SetStatus(cpu, pulled);
      break;
    }

    // Branches.
    case 0x10: Branch(cpu, !NegativeOf(cpu.nz)); break;
    case 0x30: Branch(cpu, NegativeOf(cpu.nz)); break;
    case 0x50: Branch(cpu, !cpu.v); break;
    case 0x70: Branch(cpu, cpu.v); break;
    case 0x90: Branch(cpu, !cpu.c); break;
    case 0xB0: Branch(cpu, cpu.c); break;
    case 0xD0: Branch(cpu, !ZeroOf(cpu.nz)); break;
    case 0xF0: Branch(cpu, ZeroOf(cpu.nz)); break;

    // Jumps, calls, returns.
    case 0x4C: JumpTo(cpu, FetchWord(cpu)); break;
    case 0x6C: {
      const int pointer = FetchWord(cpu);
      const int lo = cpu.Read(pointer);
      // The NMOS chip does not carry into the pointer's high byte.
      const int hiAddress = Cmos ? (pointer + 1) & 0xFFFF : (pointer & 0xFF00) | ((pointer + 1) & 0xFF);
      JumpTo(cpu, lo | cpu.Read(hiAddress) << 8);
      break;
    }
    case 0x20: {
      const int lo = cpu.Fetch();
      const int hi = cpu.Fetch();
      // The address of JSR's last byte goes on the stack.
      const int back = (ProgramCounter(cpu) - 1) & 0xFFFF;
      cpu.Push(back >> 8);
      cpu.Push(back & 0xFF);
      JumpTo(cpu, lo | hi << 8);
      break;
    }
    case 0x60: {
      const int lo = cpu.Pull();
      const int hi = cpu.Pull();
      JumpTo(cpu, ((lo | hi << 8) + 1) & 0xFFFF);
      break;
    }
    case 0x40: {
      SetStatus(cpu, cpu.Pull());
      const int lo = cpu.Pull();
      const int hi = cpu.Pull();
      JumpTo(cpu, lo | hi << 8);
      cpu.ReturnFromInterrupt();
      break;
    }
    case 0x00: {
      cpu.BreakReport();
      SkipBytes(cpu, 1);
      const int back = ProgramCounter(cpu);
      cpu.Push(back >> 8);
      cpu.Push(back & 0xFF);
      cpu.Push(Status(cpu) | FlagB | Flag5);
      cpu.p |= FlagI | FlagB;
      if (Cmos) cpu.p &= ~FlagD;
      const int lo = cpu.Read(0xFFFE);
      JumpTo(cpu, lo | cpu.Read(0xFFFF) << 8);
      break;
    }

    // 65C02 additions; on the NMOS models the no-operations of that chip.
    // TSB and TRB are read-modify-writes; STZ and STA (zp) are stores.
    case 0x04:
      if (Cmos) ReadModifyWriteZeroPage<Cpu, TestAndSetBits<Cpu>>(cpu, opcode, cpu.Fetch());
      else SkipBytes(cpu, 1);
      break;
    case 0x0C:
      if (Cmos) ReadModifyWrite<Cpu, TestAndSetBits<Cpu>>(cpu, opcode, FetchWord(cpu));
      else SkipBytes(cpu, 2);
      break;
    case 0x14:
      if (Cmos) ReadModifyWriteZeroPage<Cpu, TestAndResetBits<Cpu>>(cpu, opcode, cpu.Fetch());
      else SkipBytes(cpu, 1);
      break;
    case 0x1C:
      if (Cmos) ReadModifyWrite<Cpu, TestAndResetBits<Cpu>>(cpu, opcode, FetchWord(cpu));
      else SkipBytes(cpu, 2);
      break;
    case 0x1A:
      if (Cmos) cpu.a = cpu.nz = (cpu.a + 1) & 0xFF;
      break;
    case 0x3A:
      if (Cmos) cpu.a = cpu.nz = (cpu.a - 1) & 0xFF;
      break;
    case 0x34:
      if (Cmos) BitTest(cpu, cpu.ZeroPage(ZeroPageX(cpu)));
      else SkipBytes(cpu, 1);
      break;
    case 0x3C:
      if (Cmos) BitTest(cpu, cpu.Read(AbsoluteIndexed<true>(cpu, cpu.x)));
      else SkipBytes(cpu, 2);
      break;
    case 0x89:
      // BIT immediate: the 65C02 sets only Z, there are no memory bits to show.
      if (Cmos) cpu.nz = MakeNz(NegativeOf(cpu.nz), (cpu.a & cpu.Fetch()) == 0);
      else SkipBytes(cpu, 1);
      break;
    case 0x5A: if (Cmos) cpu.Push(cpu.y); break;
    case 0xDA: if (Cmos) cpu.Push(cpu.x); break;
    case 0x7A: if (Cmos) cpu.y = cpu.nz = cpu.Pull(); break;
    case 0xFA: if (Cmos) cpu.x = cpu.nz = cpu.Pull(); break;
    case 0x64:
      if (Cmos) {
        cpu.StoreDelay(opcode);
        cpu.SetZeroPage(cpu.Fetch(), 0);
      } else {
        SkipBytes(cpu, 1);
      }
      break;
    case 0x74:
      if (Cmos) {
        cpu.StoreDelay(opcode);
        cpu.SetZeroPage(ZeroPageX(cpu), 0);
      } else {
        SkipBytes(cpu, 1);
      }
      break;
    case 0x9E:
      if (Cmos) {
        cpu.StoreDelay(opcode);
        cpu.Write(AbsoluteIndexed<false>(cpu, cpu.x), 0);
      } else if (cpu.OpCodes() == 3) {
        StoreAndHighByte(cpu, FetchWord(cpu), cpu.y, cpu.x);  // SHX
      } else {
        cpu.Write(AbsoluteIndexed<false>(cpu, cpu.x), cpu.x & cpu.a);
      }
      break;
    case 0x7C:
      if (Cmos) {
        const int t = (FetchWord(cpu) + cpu.x) & 0xFFFF;
        // The pointer's low byte is read first: at the Tube's registers the
        // order of the two reads is what the other side sees.
        const int lo = cpu.Read(t);
        JumpTo(cpu, lo | cpu.Read((t + 1) & 0xFFFF) << 8);
      } else {
        SkipBytes(cpu, 2);
      }
      break;
    case 0x80:
      if (Cmos) Branch(cpu, true);
      else SkipBytes(cpu, 1);
      break;
    case 0x9C:
      if (Cmos) {
        cpu.StoreDelay(opcode);
        cpu.Write(FetchWord(cpu), 0);
      } else if (cpu.OpCodes() == 3) {
        StoreAndHighByte(cpu, FetchWord(cpu), cpu.x, cpu.y);  // SHY
      } else {
        cpu.Write(FetchWord(cpu), 0);
      }
      break;

    // 0xFF with a case of its own, so the dispatch table spans every opcode
    // and needs no range check.
    case 0xFF:
      if constexpr (Cmos) CmosNoOperation(cpu, 0xFF);
      else ExecuteUndocumented(cpu, 0xFF);
      break;
    default:
      if constexpr (Cmos) CmosNoOperation(cpu, opcode);
      else ExecuteUndocumented(cpu, opcode);
      break;
  }
}

// One instruction, its opcode a constant: inlined, the switch and every
// table value and decision on the opcode fold away, leaving its body alone.
template <int Opcode, class Cpu>
MOS6502_INLINE void Instruction(Cpu& cpu) {
  Execute6502(cpu, Opcode);
}

// Every opcode by its two hex digits, for what is made once per opcode, such
// as a loop's own table of handlers.
#define MOS6502_EVERY_OPCODE(X)                                                                        \
  X(00) X(01) X(02) X(03) X(04) X(05) X(06) X(07) X(08) X(09) X(0A) X(0B) X(0C) X(0D) X(0E) X(0F)     \
  X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(1A) X(1B) X(1C) X(1D) X(1E) X(1F)     \
  X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(2A) X(2B) X(2C) X(2D) X(2E) X(2F)     \
  X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(3A) X(3B) X(3C) X(3D) X(3E) X(3F)     \
  X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(4A) X(4B) X(4C) X(4D) X(4E) X(4F)     \
  X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(5A) X(5B) X(5C) X(5D) X(5E) X(5F)     \
  X(60) X(61) X(62) X(63) X(64) X(65) X(66) X(67) X(68) X(69) X(6A) X(6B) X(6C) X(6D) X(6E) X(6F)     \
  X(70) X(71) X(72) X(73) X(74) X(75) X(76) X(77) X(78) X(79) X(7A) X(7B) X(7C) X(7D) X(7E) X(7F)     \
  X(80) X(81) X(82) X(83) X(84) X(85) X(86) X(87) X(88) X(89) X(8A) X(8B) X(8C) X(8D) X(8E) X(8F)     \
  X(90) X(91) X(92) X(93) X(94) X(95) X(96) X(97) X(98) X(99) X(9A) X(9B) X(9C) X(9D) X(9E) X(9F)     \
  X(A0) X(A1) X(A2) X(A3) X(A4) X(A5) X(A6) X(A7) X(A8) X(A9) X(AA) X(AB) X(AC) X(AD) X(AE) X(AF)     \
  X(B0) X(B1) X(B2) X(B3) X(B4) X(B5) X(B6) X(B7) X(B8) X(B9) X(BA) X(BB) X(BC) X(BD) X(BE) X(BF)     \
  X(C0) X(C1) X(C2) X(C3) X(C4) X(C5) X(C6) X(C7) X(C8) X(C9) X(CA) X(CB) X(CC) X(CD) X(CE) X(CF)     \
  X(D0) X(D1) X(D2) X(D3) X(D4) X(D5) X(D6) X(D7) X(D8) X(D9) X(DA) X(DB) X(DC) X(DD) X(DE) X(DF)     \
  X(E0) X(E1) X(E2) X(E3) X(E4) X(E5) X(E6) X(E7) X(E8) X(E9) X(EA) X(EB) X(EC) X(ED) X(EE) X(EF)     \
  X(F0) X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(FA) X(FB) X(FC) X(FD) X(FE) X(FF)

// Undocumented read-modify-write combinations in their seven modes.
#define MOS6502_COMBO_MODES(base, fn, then)                                                                  \
  case base + 0x03: then(cpu, ReadModifyWrite<Cpu, fn<Cpu>>(cpu, opcode, IndirectX(cpu))); break;                 \
  case base + 0x07: then(cpu, ReadModifyWriteZeroPage<Cpu, fn<Cpu>>(cpu, opcode, cpu.Fetch())); break;            \
  case base + 0x0F: then(cpu, ReadModifyWrite<Cpu, fn<Cpu>>(cpu, opcode, FetchWord(cpu))); break;                 \
  case base + 0x13: then(cpu, ReadModifyWrite<Cpu, fn<Cpu>>(cpu, opcode, IndirectY<false>(cpu))); break;          \
  case base + 0x17: then(cpu, ReadModifyWriteZeroPage<Cpu, fn<Cpu>>(cpu, opcode, ZeroPageX(cpu))); break;         \
  case base + 0x1B: then(cpu, ReadModifyWrite<Cpu, fn<Cpu>>(cpu, opcode, AbsoluteIndexed<false>(cpu, cpu.y))); break; \
  case base + 0x1F: then(cpu, ReadModifyWrite<Cpu, fn<Cpu>>(cpu, opcode, AbsoluteIndexed<false>(cpu, cpu.x))); break;

// The NMOS chip's undocumented instructions (opcode sets 2 and 3). With
// OpCodes 3 the unstable loads and stores give the chip's own results.
template <class Cpu>
MOS6502_INLINE void ExecuteUndocumented(Cpu& cpu, int opcode) {
  if (!cpu.UndocumentedEnabled(opcode)) {
    cpu.Unsupported(opcode);
    return;
  }
  switch (opcode) {
    // Opcode set 2: the common undocumented instructions.
    case 0x0B:
    case 0x2B:
      cpu.a = cpu.nz = cpu.a & cpu.Fetch();
      cpu.c = cpu.a >> 7;
      break;
    case 0x4B: {
      const int t = cpu.a & cpu.Fetch();
      cpu.a = cpu.nz = t >> 1;
      cpu.c = t & 1;
      break;
    }
    case 0x87: cpu.SetZeroPage(cpu.Fetch(), cpu.a & cpu.x); break;
    case 0x97: cpu.SetZeroPage(ZeroPageY(cpu), cpu.a & cpu.x); break;
    case 0x83: cpu.Write(IndirectX(cpu), cpu.a & cpu.x); break;
    case 0x8F: cpu.Write(FetchWord(cpu), cpu.a & cpu.x); break;
    case 0x93:
      if (cpu.OpCodes() == 3) {
        StoreAndHighByte(cpu, Pointer(cpu, cpu.Fetch()), cpu.y, cpu.a & cpu.x);  // SHA
      } else {
        cpu.Write(IndirectY<false>(cpu), cpu.a & cpu.x);
      }
      break;
    case 0x9B:
      if (cpu.OpCodes() == 3) {
        cpu.s = cpu.a & cpu.x;  // TAS
        StoreAndHighByte(cpu, FetchWord(cpu), cpu.y, cpu.s);
      } else {
        cpu.Write(AbsoluteIndexed<false>(cpu, cpu.y), cpu.a & cpu.x);
      }
      break;
    case 0x9F:
      if (cpu.OpCodes() == 3) StoreAndHighByte(cpu, FetchWord(cpu), cpu.y, cpu.a & cpu.x);  // SHA
      else cpu.Write(AbsoluteIndexed<false>(cpu, cpu.x), cpu.a & cpu.x);
      break;
    case 0xA7: cpu.a = cpu.x = cpu.nz = cpu.ZeroPage(cpu.Fetch()); break;
    case 0xB7: cpu.a = cpu.x = cpu.nz = cpu.ZeroPage(ZeroPageY(cpu)); break;
    case 0xA3: cpu.a = cpu.x = cpu.nz = cpu.Read(IndirectX(cpu)); break;
    case 0xAF: cpu.a = cpu.x = cpu.nz = cpu.Read(FetchWord(cpu)); break;
    case 0xB3: cpu.a = cpu.x = cpu.nz = cpu.Read(IndirectY<true>(cpu)); break;
    case 0xBB:
      if (cpu.OpCodes() == 3) {
        // LAS: memory AND S into A, X and S.
        cpu.s = cpu.Read(AbsoluteIndexed<true>(cpu, cpu.y)) & cpu.s;
        cpu.a = cpu.x = cpu.nz = cpu.s;
        break;
      }
      [[fallthrough]];
    case 0xBF: cpu.a = cpu.x = cpu.nz = cpu.Read(AbsoluteIndexed<true>(cpu, cpu.y)); break;
    case 0xAB:
      // LXA: the chip ORs A with a constant of its own before the AND.
      if (cpu.OpCodes() == 3) cpu.x = (cpu.a | UnstableMagic) & cpu.Fetch();
      else cpu.x = cpu.Fetch();
      cpu.a = cpu.nz = cpu.x;
      break;
    case 0xEB: SubtractWithCarry(cpu, cpu.Fetch()); break;

    // Opcode set 3: read-modify-write combinations and the rest.
    MOS6502_COMBO_MODES(0x00, ShiftLeft, OrA)
    MOS6502_COMBO_MODES(0x20, RotateLeft, AndA)
    MOS6502_COMBO_MODES(0x40, ShiftRight, EorA)
    MOS6502_COMBO_MODES(0x60, RotateRight, AddA)
    MOS6502_COMBO_MODES(0xC0, Decrement, CompareA)
    MOS6502_COMBO_MODES(0xE0, Increment, SubtractA)
    case 0x44: case 0x54: case 0xD4: case 0xF4: SkipBytes(cpu, 1); break;
    case 0x5C: case 0xDC: case 0xFC: SkipBytes(cpu, 2); break;
    case 0x6B: {
      // ARR: AND then rotate right, with the chip's flag rules; in decimal
      // mode it also corrects each digit as ADC would.
      const int t = cpu.a & cpu.Fetch();
      const int carryIn = cpu.c;
      int r = (t >> 1) | (carryIn << 7);
      if (!(cpu.p & FlagD)) {
        cpu.nz = r;
        cpu.c = (r >> 6) & 1;
        cpu.v = ((r >> 6) ^ (r >> 5)) & 1;
      } else {
        cpu.nz = MakeNz(carryIn, r == 0);
        cpu.v = (t ^ r) & 0x40;
        if ((t & 0x0F) + (t & 0x01) > 5) r = (r & 0xF0) | ((r + 6) & 0x0F);
        const bool carry = ((t >> 4) + ((t >> 4) & 1)) > 5;
        cpu.c = carry;
        if (carry) r = (r + 0x60) & 0xFF;
      }
      cpu.a = r;
      break;
    }
    case 0x8B: cpu.a = cpu.nz = (cpu.a | UnstableMagic) & cpu.x & cpu.Fetch(); break;  // ANE
    case 0xCB: {
      // SBX: X = (A AND X) - operand, with the carry of a compare.
      const int diff = (cpu.a & cpu.x) - cpu.Fetch();
      cpu.c = diff >= 0;
      cpu.x = cpu.nz = diff & 0xFF;
      break;
    }
    default:
      break;
  }
}

#undef MOS6502_ALU_MODES
#undef MOS6502_RMW_MODES
#undef MOS6502_COMBO_MODES

}  // namespace mos6502
