// The Z80 instruction interpreter: one call runs one instruction with all its
// prefixes. The registers are taken into locals once, decoding is a switch
// over the first byte with the CB, ED and DD/FD forms decoded inline, and
// every memory and port access goes through the bus of tube/z80.cpp.
//
// Where this processor deliberately differs from the chip:
// - DD or FD before an opcode that does not use HL, and the twenty undefined
//   ED opcodes of 0x40-0x7F, consume one byte only: the following byte runs
//   as the next instruction;
// - DD CB d op and FD CB d op with a register operand act on the register
//   alone (the displacement is read and ignored, memory is not touched);
// - BIT with a memory operand leaves flag bits 3 and 5 at 0; LD A,I and
//   LD A,R leave them and C unchanged;
// - INI, IND, OUTI and OUTD set only Z and N; the repeated I/O instructions
//   leave Z and N set;
// - a block-repeat instruction completes in one call;
// - the (C) port forms pass only C as the port number;
// - RETI leaves IFF1 alone; EI takes effect at once; no interrupt mode is
//   kept; R changes only through LD R,A and LD A,R (which adds 1 after the
//   read);
// - HALT does not wait: it is reported in the result.
//
// The program carries the arrangement's own description beside the code.
#include "tube/z80.h"

Z80Registers Z80State;
int Z80InstructionTStates = 0;

extern const char Z80DecoderArrangement[] = "combine=0,optab=0,cb_inline=1,dfd_inline=1,ed_inline=1";

namespace {

// S, Z and bits 5 and 3 of a result, with and without its parity in P/V.
struct FlagTables {
  unsigned char sz[256];
  unsigned char szp[256];
};
constexpr FlagTables MakeFlagTables() {
  FlagTables t{};
  for (int v = 0; v < 256; ++v) {
    int bits = 0;
    for (int b = v; b; b >>= 1) bits += b & 1;
    t.sz[v] = static_cast<unsigned char>((v & (Z80FlagS | Z80FlagY | Z80FlagX)) | (v == 0 ? Z80FlagZ : 0));
    t.szp[v] = static_cast<unsigned char>(t.sz[v] | ((bits & 1) == 0 ? Z80FlagPV : 0));
  }
  return t;
}
constexpr FlagTables Flags = MakeFlagTables();

// T-states of the unprefixed opcodes (Zilog manual). A conditional jump,
// call, return or DJNZ costs this when not taken; the taken form adds its
// extra cycles in the instruction (JR and DJNZ 5, CALL 7, RET 6). CB, DD,
// ED and FD are timed by their own tables.
constexpr unsigned char MainCycles[256] = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
    4, 10, 7,  6,  4,  4,  7,  4,  4,  11, 7,  6,  4,  4,  7, 4,   // 0x00
    8, 10, 7,  6,  4,  4,  7,  4,  12, 11, 7,  6,  4,  4,  7, 4,   // 0x10
    7, 10, 16, 6,  4,  4,  7,  4,  7,  11, 16, 6,  4,  4,  7, 4,   // 0x20
    7, 10, 13, 6,  11, 11, 10, 4,  7,  11, 13, 6,  4,  4,  7, 4,   // 0x30
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7, 4,   // 0x40
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7, 4,   // 0x50
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7, 4,   // 0x60
    7, 7,  7,  7,  7,  7,  4,  7,  4,  4,  4,  4,  4,  4,  7, 4,   // 0x70
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7, 4,   // 0x80
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7, 4,   // 0x90
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7, 4,   // 0xA0
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7, 4,   // 0xB0
    5, 10, 10, 10, 10, 11, 7,  11, 5,  10, 10, 0,  10, 17, 7, 11,  // 0xC0
    5, 10, 10, 11, 10, 11, 7,  11, 5,  4,  10, 11, 10, 0,  7, 11,  // 0xD0
    5, 10, 10, 19, 10, 11, 7,  11, 5,  4,  10, 4,  10, 0,  7, 11,  // 0xE0
    5, 10, 10, 4,  10, 11, 7,  11, 5,  6,  10, 4,  10, 0,  7, 11,  // 0xF0
};

// T-states of the ED opcodes, ED byte included. 4: one of the twenty
// undefined opcodes of 0x40-0x7F, which consume the ED byte only. A block
// instruction costs this for its last step and 5 more for every step that
// repeats. Every other opcode is a two-byte no-operation of 8.
constexpr unsigned char EdCycles[256] = {
    //  0   1   2   3   4  5   6  7  8   9   A   B   C  D   E  F
    8,  8,  8,  8,  8, 8,  8, 8, 8,  8,  8,  8,  8, 8,  8, 8,   // 0x00
    8,  8,  8,  8,  8, 8,  8, 8, 8,  8,  8,  8,  8, 8,  8, 8,   // 0x10
    8,  8,  8,  8,  8, 8,  8, 8, 8,  8,  8,  8,  8, 8,  8, 8,   // 0x20
    8,  8,  8,  8,  8, 8,  8, 8, 8,  8,  8,  8,  8, 8,  8, 8,   // 0x30
    12, 12, 15, 20, 8, 14, 8, 9, 12, 12, 15, 20, 4, 14, 4, 9,   // 0x40
    12, 12, 15, 20, 4, 4,  8, 9, 12, 12, 15, 20, 4, 4,  8, 9,   // 0x50
    12, 12, 15, 20, 4, 4,  4, 18, 12, 12, 15, 20, 4, 4, 4, 18,  // 0x60
    12, 12, 15, 20, 4, 4,  4, 4, 12, 12, 15, 20, 4, 4,  4, 4,   // 0x70
    8,  8,  8,  8,  8, 8,  8, 8, 8,  8,  8,  8,  8, 8,  8, 8,   // 0x80
    8,  8,  8,  8,  8, 8,  8, 8, 8,  8,  8,  8,  8, 8,  8, 8,   // 0x90
    16, 16, 16, 16, 8, 8,  8, 8, 16, 16, 16, 16, 8, 8,  8, 8,   // 0xA0
    16, 16, 16, 16, 8, 8,  8, 8, 16, 16, 16, 16, 8, 8,  8, 8,   // 0xB0
    8,  8,  8,  8,  8, 8,  8, 8, 8,  8,  8,  8,  8, 8,  8, 8,   // 0xC0
    8,  8,  8,  8,  8, 8,  8, 8, 8,  8,  8,  8,  8, 8,  8, 8,   // 0xD0
    8,  8,  8,  8,  8, 8,  8, 8, 8,  8,  8,  8,  8, 8,  8, 8,   // 0xE0
    8,  8,  8,  8,  8, 8,  8, 8, 8,  8,  8,  8,  8, 8,  8, 8,   // 0xF0
};

// T-states of the 86 DD/FD forms that use IX or IY, prefix included; 0 for
// the opcodes that leave HL alone, before which the prefix is consumed on
// its own (4 T-states). CB is the DD CB / FD CB group: 23, or 20 for BIT.
constexpr unsigned char IndexCycles[256] = {
    // 0  1   2   3   4   5   6   7  8  9   A   B   C  D  E   F
    0, 0,  0,  0,  0,  0,  0,  0, 0, 15, 0,  0,  0, 0, 0,  0,  // 0x00
    0, 0,  0,  0,  0,  0,  0,  0, 0, 15, 0,  0,  0, 0, 0,  0,  // 0x10
    0, 14, 20, 10, 8,  8,  11, 0, 0, 15, 20, 10, 8, 8, 11, 0,  // 0x20
    0, 0,  0,  0,  23, 23, 19, 0, 0, 15, 0,  0,  0, 0, 0,  0,  // 0x30
    0, 0,  0,  0,  8,  8,  19, 0, 0, 0,  0,  0,  8, 8, 19, 0,  // 0x40
    0, 0,  0,  0,  8,  8,  19, 0, 0, 0,  0,  0,  8, 8, 19, 0,  // 0x50
    8, 8,  8,  8,  8,  8,  19, 8, 8, 8,  8,  8,  8, 8, 19, 8,  // 0x60
    19, 19, 19, 19, 19, 19, 0, 19, 0, 0, 0,  0,  8, 8, 19, 0,  // 0x70
    0, 0,  0,  0,  8,  8,  19, 0, 0, 0,  0,  0,  8, 8, 19, 0,  // 0x80
    0, 0,  0,  0,  8,  8,  19, 0, 0, 0,  0,  0,  8, 8, 19, 0,  // 0x90
    0, 0,  0,  0,  8,  8,  19, 0, 0, 0,  0,  0,  8, 8, 19, 0,  // 0xA0
    0, 0,  0,  0,  8,  8,  19, 0, 0, 0,  0,  0,  8, 8, 19, 0,  // 0xB0
    0, 0,  0,  0,  0,  0,  0,  0, 0, 0,  0,  23, 0, 0, 0,  0,  // 0xC0
    0, 0,  0,  0,  0,  0,  0,  0, 0, 0,  0,  0,  0, 0, 0,  0,  // 0xD0
    0, 14, 0,  23, 0,  15, 0,  0, 0, 8,  0,  0,  0, 0, 0,  0,  // 0xE0
    0, 0,  0,  0,  0,  0,  0,  0, 0, 10, 0,  0,  0, 0, 0,  0,  // 0xF0
};

// The helpers below are written as lambdas over the local registers; each
// is expanded where it is used, so the registers stay in locals.
#define INLINE __attribute__((always_inline))

inline unsigned Rd(unsigned address) { return static_cast<unsigned>(Z80ReadByte(static_cast<int>(address & 0xFFFF))); }
inline void Wr(unsigned address, unsigned value) {
  Z80WriteByte(static_cast<int>(address & 0xFFFF), static_cast<int>(value & 0xFF));
}

}  // namespace

int Z80RunInstruction(int pc) {
  Z80Registers& s = Z80State;
  const int afIndex = s.afIndex & 1;
  const int setIndex = s.setIndex & 1;
  unsigned A = s.af[afIndex] >> 8;
  unsigned F = s.af[afIndex] & 0xFF;
  unsigned BC = s.sets[setIndex].bc;
  unsigned DE = s.sets[setIndex].de;
  unsigned HL = s.sets[setIndex].hl;
  unsigned IX = s.ix, IY = s.iy, SP = s.sp;
  unsigned PC = static_cast<unsigned>(pc) & 0xFFFF;
  unsigned IR = s.ir;
  unsigned iff1 = s.iff1, iff2 = s.iff2;
  int newAfIndex = afIndex, newSetIndex = setIndex;
  bool halted = false;
  int t;

  auto fetch = [&]() INLINE -> unsigned {
    unsigned v = Rd(PC);
    PC = (PC + 1) & 0xFFFF;
    return v;
  };
  auto fetch16 = [&]() INLINE -> unsigned {
    unsigned lo = fetch();
    return lo | fetch() << 8;
  };
  // Low byte first: in the Acorn variant the read order decides which byte
  // still comes from the boot ROM.
  auto rd16 = [](unsigned a) INLINE -> unsigned {
    unsigned lo = Rd(a);
    return lo | Rd(a + 1) << 8;
  };
  auto wr16 = [](unsigned a, unsigned v) INLINE {
    Wr(a, v);
    Wr(a + 1, v >> 8);
  };
  auto push = [&](unsigned v) INLINE {
    Wr(SP - 1, v >> 8);
    Wr(SP - 2, v);
    SP = (SP - 2) & 0xFFFF;
  };
  auto pop = [&]() INLINE -> unsigned {
    unsigned v = rd16(SP);
    SP = (SP + 2) & 0xFFFF;
    return v;
  };

  // Registers by their 3-bit code: B C D E H L (HL) A.
  auto get8 = [&](unsigned r) INLINE -> unsigned {
    switch (r) {
      case 0: return BC >> 8;
      case 1: return BC & 0xFF;
      case 2: return DE >> 8;
      case 3: return DE & 0xFF;
      case 4: return HL >> 8;
      case 5: return HL & 0xFF;
      case 6: return Rd(HL);
      default: return A;
    }
  };
  auto set8 = [&](unsigned r, unsigned v) INLINE {
    v &= 0xFF;
    switch (r) {
      case 0: BC = (BC & 0xFF) | v << 8; break;
      case 1: BC = (BC & 0xFF00) | v; break;
      case 2: DE = (DE & 0xFF) | v << 8; break;
      case 3: DE = (DE & 0xFF00) | v; break;
      case 4: HL = (HL & 0xFF) | v << 8; break;
      case 5: HL = (HL & 0xFF00) | v; break;
      case 6: Wr(HL, v); break;
      default: A = v; break;
    }
  };
  // Register pairs by their 2-bit code: BC DE HL SP.
  auto getrp = [&](unsigned p) INLINE -> unsigned {
    switch (p) {
      case 0: return BC;
      case 1: return DE;
      case 2: return HL;
      default: return SP;
    }
  };
  auto setrp = [&](unsigned p, unsigned v) INLINE {
    v &= 0xFFFF;
    switch (p) {
      case 0: BC = v; break;
      case 1: DE = v; break;
      case 2: HL = v; break;
      default: SP = v; break;
    }
  };
  // Conditions by their 3-bit code: NZ Z NC C PO PE P M.
  auto cond = [&](unsigned cc) INLINE -> bool {
    switch (cc) {
      case 0: return !(F & Z80FlagZ);
      case 1: return (F & Z80FlagZ) != 0;
      case 2: return !(F & Z80FlagC);
      case 3: return (F & Z80FlagC) != 0;
      case 4: return !(F & Z80FlagPV);
      case 5: return (F & Z80FlagPV) != 0;
      case 6: return !(F & Z80FlagS);
      default: return (F & Z80FlagS) != 0;
    }
  };

  auto add8 = [&](unsigned v, unsigned carry) INLINE {
    unsigned r = A + v + carry;
    F = Flags.sz[r & 0xFF] | ((A ^ v ^ r) & Z80FlagH) | (((A ^ ~v) & (A ^ r) & 0x80) >> 5) | (r >> 8);
    A = r & 0xFF;
  };
  auto sub8 = [&](unsigned v, unsigned carry) INLINE {
    unsigned r = A - v - carry;
    F = Flags.sz[r & 0xFF] | ((A ^ v ^ r) & Z80FlagH) | (((A ^ v) & (A ^ r) & 0x80) >> 5) | Z80FlagN |
        ((r >> 8) & Z80FlagC);
    A = r & 0xFF;
  };
  // The eight accumulator operations by their 3-bit code.
  auto alu = [&](unsigned op, unsigned v) INLINE {
    switch (op) {
      case 0: add8(v, 0); break;
      case 1: add8(v, F & Z80FlagC); break;
      case 2: sub8(v, 0); break;
      case 3: sub8(v, F & Z80FlagC); break;
      case 4:
        A &= v;
        F = Flags.szp[A] | Z80FlagH;
        break;
      case 5:
        A ^= v;
        F = Flags.szp[A];
        break;
      case 6:
        A |= v;
        F = Flags.szp[A];
        break;
      default: {  // CP: bits 5 and 3 come from the operand
        unsigned r = A - v;
        F = (Flags.sz[r & 0xFF] & ~(Z80FlagY | Z80FlagX)) | (v & (Z80FlagY | Z80FlagX)) |
            ((A ^ v ^ r) & Z80FlagH) | (((A ^ v) & (A ^ r) & 0x80) >> 5) | Z80FlagN | ((r >> 8) & Z80FlagC);
        break;
      }
    }
  };
  auto inc8 = [&](unsigned v) INLINE -> unsigned {
    unsigned r = (v + 1) & 0xFF;
    F = (F & Z80FlagC) | Flags.sz[r] | ((r & 0x0F) == 0 ? Z80FlagH : 0) | (v == 0x7F ? Z80FlagPV : 0);
    return r;
  };
  auto dec8 = [&](unsigned v) INLINE -> unsigned {
    unsigned r = (v - 1) & 0xFF;
    F = (F & Z80FlagC) | Flags.sz[r] | Z80FlagN | ((v & 0x0F) == 0 ? Z80FlagH : 0) | (v == 0x80 ? Z80FlagPV : 0);
    return r;
  };
  auto add16 = [&](unsigned a, unsigned v) INLINE -> unsigned {
    unsigned r = a + v;
    F = (F & (Z80FlagS | Z80FlagZ | Z80FlagPV)) | ((r >> 8) & (Z80FlagY | Z80FlagX)) | (((a ^ v ^ r) >> 8) & Z80FlagH) |
        (r >> 16);
    return r & 0xFFFF;
  };
  auto adc16 = [&](unsigned v) INLINE {
    unsigned r = HL + v + (F & Z80FlagC);
    F = ((r >> 8) & (Z80FlagS | Z80FlagY | Z80FlagX)) | ((r & 0xFFFF) == 0 ? Z80FlagZ : 0) |
        (((HL ^ v ^ r) >> 8) & Z80FlagH) | (((HL ^ ~v) & (HL ^ r) & 0x8000) >> 13) | (r >> 16);
    HL = r & 0xFFFF;
  };
  auto sbc16 = [&](unsigned v) INLINE {
    unsigned r = HL - v - (F & Z80FlagC);
    F = ((r >> 8) & (Z80FlagS | Z80FlagY | Z80FlagX)) | ((r & 0xFFFF) == 0 ? Z80FlagZ : 0) |
        (((HL ^ v ^ r) >> 8) & Z80FlagH) | (((HL ^ v) & (HL ^ r) & 0x8000) >> 13) | Z80FlagN | ((r >> 16) & 1);
    HL = r & 0xFFFF;
  };
  // CB operations: the eight shifts and rotates, BIT, RES and SET. Returns
  // the value to write back (BIT writes nothing). A BIT on memory leaves
  // bits 5 and 3 of F at 0.
  auto cbop = [&](unsigned op, unsigned v, bool memory) INLINE -> unsigned {
    const unsigned n = (op >> 3) & 7;
    switch (op >> 6) {
      case 0: {
        unsigned r, c;
        switch (n) {
          case 0: c = v >> 7; r = (v << 1) | c; break;                      // RLC
          case 1: c = v & 1; r = (v >> 1) | c << 7; break;                  // RRC
          case 2: c = v >> 7; r = (v << 1) | (F & Z80FlagC); break;         // RL
          case 3: c = v & 1; r = (v >> 1) | (F & Z80FlagC) << 7; break;     // RR
          case 4: c = v >> 7; r = v << 1; break;                            // SLA
          case 5: c = v & 1; r = (v >> 1) | (v & 0x80); break;              // SRA
          case 6: c = v >> 7; r = (v << 1) | 1; break;                      // SLL
          default: c = v & 1; r = v >> 1; break;                            // SRL
        }
        r &= 0xFF;
        F = Flags.szp[r] | c;
        return r;
      }
      case 1: {
        unsigned bit = v & (1u << n);
        F = (F & Z80FlagC) | Z80FlagH | (memory ? 0 : (v & (Z80FlagY | Z80FlagX))) |
            (bit == 0 ? (Z80FlagZ | Z80FlagPV) : 0) | (n == 7 && bit ? Z80FlagS : 0);
        return v;
      }
      case 2: return v & ~(1u << n);
      default: return v | (1u << n);
    }
  };

  const unsigned op = fetch();
  t = MainCycles[op];
  switch (op) {
    case 0x00: break;                                      // NOP
    case 0x01: case 0x11: case 0x21: case 0x31:            // LD rr,nn
      setrp(op >> 4, fetch16());
      break;
    case 0x02: Wr(BC, A); break;                           // LD (BC),A
    case 0x12: Wr(DE, A); break;                           // LD (DE),A
    case 0x0A: A = Rd(BC); break;                          // LD A,(BC)
    case 0x1A: A = Rd(DE); break;                          // LD A,(DE)
    case 0x03: case 0x13: case 0x23: case 0x33:            // INC rr
      setrp(op >> 4, getrp(op >> 4) + 1);
      break;
    case 0x0B: case 0x1B: case 0x2B: case 0x3B:            // DEC rr
      setrp(op >> 4, getrp(op >> 4) - 1);
      break;
    case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x34: case 0x3C:
      set8(op >> 3, inc8(get8(op >> 3)));                  // INC r
      break;
    case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x35: case 0x3D:
      set8(op >> 3, dec8(get8(op >> 3)));                  // DEC r
      break;
    case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x36: case 0x3E:
      set8(op >> 3, fetch());                              // LD r,n
      break;
    case 0x07:                                             // RLCA
      A = ((A << 1) | (A >> 7)) & 0xFF;
      F = (F & (Z80FlagS | Z80FlagZ | Z80FlagPV)) | (A & (Z80FlagY | Z80FlagX | Z80FlagC));
      break;
    case 0x0F: {                                           // RRCA
      unsigned c = A & 1;
      A = (A >> 1) | c << 7;
      F = (F & (Z80FlagS | Z80FlagZ | Z80FlagPV)) | (A & (Z80FlagY | Z80FlagX)) | c;
      break;
    }
    case 0x17: {                                           // RLA
      unsigned c = A >> 7;
      A = ((A << 1) | (F & Z80FlagC)) & 0xFF;
      F = (F & (Z80FlagS | Z80FlagZ | Z80FlagPV)) | (A & (Z80FlagY | Z80FlagX)) | c;
      break;
    }
    case 0x1F: {                                           // RRA
      unsigned c = A & 1;
      A = (A >> 1) | (F & Z80FlagC) << 7;
      F = (F & (Z80FlagS | Z80FlagZ | Z80FlagPV)) | (A & (Z80FlagY | Z80FlagX)) | c;
      break;
    }
    case 0x08: newAfIndex ^= 1; break;                     // EX AF,AF'
    case 0x09: case 0x19: case 0x29: case 0x39:            // ADD HL,rr
      HL = add16(HL, getrp(op >> 4));
      break;
    case 0x10: {                                           // DJNZ e
      int e = static_cast<signed char>(fetch());
      BC = (BC - 0x100) & 0xFFFF;
      if (BC >> 8) {
        PC = (PC + e) & 0xFFFF;
        t += 5;
      }
      break;
    }
    case 0x18: {                                           // JR e
      int e = static_cast<signed char>(fetch());
      PC = (PC + e) & 0xFFFF;
      break;
    }
    case 0x20: case 0x28: case 0x30: case 0x38: {          // JR cc,e
      int e = static_cast<signed char>(fetch());
      if (cond((op >> 3) & 3)) {
        PC = (PC + e) & 0xFFFF;
        t += 5;
      }
      break;
    }
    case 0x22: wr16(fetch16(), HL); break;                 // LD (nn),HL
    case 0x2A: HL = rd16(fetch16()); break;                // LD HL,(nn)
    case 0x32: Wr(fetch16(), A); break;                    // LD (nn),A
    case 0x3A: A = Rd(fetch16()); break;                   // LD A,(nn)
    case 0x27: {                                           // DAA
      unsigned correction = 0, carry = F & Z80FlagC, half;
      if ((F & Z80FlagH) || (A & 0x0F) > 9) correction = 0x06;
      if (carry || A > 0x99) {
        correction |= 0x60;
        carry = Z80FlagC;
      }
      if (F & Z80FlagN) {
        half = ((F & Z80FlagH) && (A & 0x0F) < 6) ? Z80FlagH : 0;
        A = (A - correction) & 0xFF;
      } else {
        half = (A & 0x0F) > 9 ? Z80FlagH : 0;
        A = (A + correction) & 0xFF;
      }
      F = Flags.szp[A] | half | (F & Z80FlagN) | carry;
      break;
    }
    case 0x2F:                                             // CPL
      A ^= 0xFF;
      F = (F & (Z80FlagS | Z80FlagZ | Z80FlagPV | Z80FlagC)) | (A & (Z80FlagY | Z80FlagX)) | Z80FlagH | Z80FlagN;
      break;
    case 0x37:                                             // SCF
      F = (F & (Z80FlagS | Z80FlagZ | Z80FlagPV)) | (A & (Z80FlagY | Z80FlagX)) | Z80FlagC;
      break;
    case 0x3F:                                             // CCF
      F = (F & (Z80FlagS | Z80FlagZ | Z80FlagPV)) | (A & (Z80FlagY | Z80FlagX)) | ((F & Z80FlagC) << 4) |
          ((F & Z80FlagC) ^ Z80FlagC);
      break;
    case 0x76:                                             // HALT
      halted = true;
      break;
    case 0xC0: case 0xC8: case 0xD0: case 0xD8: case 0xE0: case 0xE8: case 0xF0: case 0xF8:
      if (cond((op >> 3) & 7)) {                           // RET cc
        PC = pop();
        t += 6;
      }
      break;
    case 0xC1: BC = pop(); break;                          // POP rr
    case 0xD1: DE = pop(); break;
    case 0xE1: HL = pop(); break;
    case 0xF1: {                                           // POP AF
      unsigned v = pop();
      A = v >> 8;
      F = v & 0xFF;
      break;
    }
    case 0xC2: case 0xCA: case 0xD2: case 0xDA: case 0xE2: case 0xEA: case 0xF2: case 0xFA: {
      unsigned target = fetch16();                         // JP cc,nn
      if (cond((op >> 3) & 7)) PC = target;
      break;
    }
    case 0xC3: PC = fetch16(); break;                      // JP nn
    case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xE4: case 0xEC: case 0xF4: case 0xFC: {
      unsigned target = fetch16();                         // CALL cc,nn
      if (cond((op >> 3) & 7)) {
        push(PC);
        PC = target;
        t += 7;
      }
      break;
    }
    case 0xCD: {                                           // CALL nn
      unsigned target = fetch16();
      push(PC);
      PC = target;
      break;
    }
    case 0xC5: push(BC); break;                            // PUSH rr
    case 0xD5: push(DE); break;
    case 0xE5: push(HL); break;
    case 0xF5: push(A << 8 | F); break;
    case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
      alu((op >> 3) & 7, fetch());                         // ALU A,n
      break;
    case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
      push(PC);                                            // RST p
      PC = op & 0x38;
      break;
    case 0xC9: PC = pop(); break;                          // RET
    case 0xD3: {                                           // OUT (n),A
      unsigned port = fetch();
      Z80PortOut(static_cast<int>(port), static_cast<int>(A));
      break;
    }
    case 0xDB: {                                           // IN A,(n)
      unsigned port = fetch();
      A = static_cast<unsigned>(Z80PortIn(static_cast<int>(port))) & 0xFF;
      break;
    }
    case 0xD9: newSetIndex ^= 1; break;                    // EXX
    case 0xE3: {                                           // EX (SP),HL
      unsigned v = rd16(SP);
      wr16(SP, HL);
      HL = v;
      break;
    }
    case 0xE9: PC = HL; break;                             // JP (HL)
    case 0xEB: {                                           // EX DE,HL
      unsigned v = DE;
      DE = HL;
      HL = v;
      break;
    }
    case 0xF3: iff1 = iff2 = 0; break;                     // DI
    case 0xFB: iff1 = iff2 = 1; break;                     // EI
    case 0xF9: SP = HL; break;                             // LD SP,HL

    case 0xCB: {
      const unsigned cb = fetch();
      const unsigned r = cb & 7;
      const unsigned v = get8(r);
      const unsigned result = cbop(cb, v, r == 6);
      if ((cb >> 6) != 1) set8(r, result);
      t = r != 6 ? 8 : ((cb >> 6) == 1 ? 12 : 15);
      break;
    }

    case 0xED: {
      const unsigned ed = fetch();
      t = EdCycles[ed];
      switch (ed) {
        case 0x40: case 0x48: case 0x50: case 0x58: case 0x60: case 0x68: case 0x78: {
          unsigned v = static_cast<unsigned>(Z80PortIn(static_cast<int>(BC & 0xFF))) & 0xFF;
          F = (F & Z80FlagC) | Flags.szp[v];                 // IN r,(C)
          set8((ed >> 3) & 7, v);
          break;
        }
        case 0x70: {                                         // IN (C): flags only
          unsigned v = static_cast<unsigned>(Z80PortIn(static_cast<int>(BC & 0xFF))) & 0xFF;
          F = (F & Z80FlagC) | Flags.szp[v];
          break;
        }
        case 0x41: case 0x49: case 0x51: case 0x59: case 0x61: case 0x69: case 0x79:
          Z80PortOut(static_cast<int>(BC & 0xFF), static_cast<int>(get8((ed >> 3) & 7)));  // OUT (C),r
          break;
        case 0x71: Z80PortOut(static_cast<int>(BC & 0xFF), 0); break;  // OUT (C),0
        case 0x42: case 0x52: case 0x62: case 0x72: sbc16(getrp((ed >> 4) & 3)); break;
        case 0x4A: case 0x5A: case 0x6A: case 0x7A: adc16(getrp((ed >> 4) & 3)); break;
        case 0x43: case 0x53: case 0x63: case 0x73: wr16(fetch16(), getrp((ed >> 4) & 3)); break;
        case 0x4B: case 0x5B: case 0x6B: case 0x7B: setrp((ed >> 4) & 3, rd16(fetch16())); break;
        case 0x44: {                                         // NEG
          unsigned v = A;
          A = 0;
          sub8(v, 0);
          break;
        }
        case 0x45: PC = pop(); iff1 = iff2; break;           // RETN
        case 0x4D: PC = pop(); break;                        // RETI
        case 0x46: case 0x56: case 0x5E: break;              // IM 0/1/2: nothing kept
        case 0x47: IR = (IR & 0xFF) | A << 8; break;         // LD I,A
        case 0x4F: IR = (IR & 0xFF00) | A; break;            // LD R,A
        case 0x57: case 0x5F: {                              // LD A,I and LD A,R
          if (ed == 0x57) {
            A = IR >> 8;
          } else {
            A = IR & 0xFF;
            IR = (IR & 0xFF00) | ((IR + 1) & 0xFF);
          }
          F = (F & (Z80FlagC | Z80FlagY | Z80FlagX)) | (Flags.sz[A] & (Z80FlagS | Z80FlagZ)) | (iff2 ? Z80FlagPV : 0);
          break;
        }
        case 0x67: {                                         // RRD
          unsigned m = Rd(HL);
          Wr(HL, (A << 4) | (m >> 4));
          A = (A & 0xF0) | (m & 0x0F);
          F = (F & Z80FlagC) | Flags.szp[A];
          break;
        }
        case 0x6F: {                                         // RLD
          unsigned m = Rd(HL);
          Wr(HL, (m << 4) | (A & 0x0F));
          A = (A & 0xF0) | (m >> 4);
          F = (F & Z80FlagC) | Flags.szp[A];
          break;
        }
        case 0x4C: case 0x4E: case 0x54: case 0x55: case 0x5C: case 0x5D: case 0x64: case 0x65: case 0x66:
        case 0x6C: case 0x6D: case 0x6E: case 0x74: case 0x75: case 0x76: case 0x77: case 0x7C: case 0x7D:
        case 0x7E: case 0x7F:
          PC = (PC - 1) & 0xFFFF;                            // the ED byte alone
          break;

        case 0xA0: case 0xA8: case 0xB0: case 0xB8: {        // LDI, LDD, LDIR, LDDR
          const unsigned step = (ed & 0x08) ? 0xFFFF : 1;
          const bool repeat = ed & 0x10;
          int steps = 0;
          unsigned v;
          do {
            v = Rd(HL);
            Wr(DE, v);
            HL = (HL + step) & 0xFFFF;
            DE = (DE + step) & 0xFFFF;
            BC = (BC - 1) & 0xFFFF;
            ++steps;
          } while (repeat && BC != 0);
          const unsigned n = v + A;
          F = (F & (Z80FlagS | Z80FlagZ | Z80FlagC)) | (n & Z80FlagX) | ((n << 4) & Z80FlagY) |
              (BC != 0 ? Z80FlagPV : 0);
          t += (steps - 1) * 21;
          break;
        }
        case 0xA1: case 0xA9: case 0xB1: case 0xB9: {        // CPI, CPD, CPIR, CPDR
          const unsigned step = (ed & 0x08) ? 0xFFFF : 1;
          const bool repeat = ed & 0x10;
          int steps = 0;
          unsigned v, r;
          do {
            v = Rd(HL);
            r = (A - v) & 0xFF;
            HL = (HL + step) & 0xFFFF;
            BC = (BC - 1) & 0xFFFF;
            ++steps;
          } while (repeat && BC != 0 && r != 0);
          const unsigned half = (A ^ v ^ r) & Z80FlagH;
          const unsigned n = r - (half ? 1 : 0);
          F = (F & Z80FlagC) | (Flags.sz[r] & (Z80FlagS | Z80FlagZ)) | half | (BC != 0 ? Z80FlagPV : 0) | Z80FlagN |
              (n & Z80FlagX) | ((n << 4) & Z80FlagY);
          t += (steps - 1) * 21;
          break;
        }
        case 0xA2: case 0xAA: case 0xB2: case 0xBA:          // INI, IND, INIR, INDR
        case 0xA3: case 0xAB: case 0xB3: case 0xBB: {        // OUTI, OUTD, OTIR, OTDR
          const unsigned step = (ed & 0x08) ? 0xFFFF : 1;
          const bool repeat = ed & 0x10;
          const bool out = ed & 1;
          int steps = 0;
          do {
            if (out) {
              Z80PortOut(static_cast<int>(BC & 0xFF), static_cast<int>(Rd(HL)));
            } else {
              Wr(HL, static_cast<unsigned>(Z80PortIn(static_cast<int>(BC & 0xFF))));
            }
            HL = (HL + step) & 0xFFFF;
            BC = (BC - 0x100) & 0xFFFF;
            ++steps;
          } while (repeat && (BC >> 8) != 0);
          F = (F & ~Z80FlagZ) | Z80FlagN | ((BC >> 8) == 0 ? Z80FlagZ : 0);
          t += (steps - 1) * 21;
          break;
        }
        default: break;                                      // two-byte no-operation
      }
      break;
    }

    case 0xDD: case 0xFD: {
      unsigned XY = op == 0xDD ? IX : IY;
      const unsigned xop = Rd(PC);
      if (IndexCycles[xop] == 0) {                           // the prefix alone
        t = 4;
        break;
      }
      PC = (PC + 1) & 0xFFFF;
      t = IndexCycles[xop];
      // IXH and IXL (IYH, IYL) in place of H and L in the register forms.
      auto getx = [&](unsigned r) INLINE -> unsigned {
        if (r == 4) return XY >> 8;
        if (r == 5) return XY & 0xFF;
        return get8(r);
      };
      auto setx = [&](unsigned r, unsigned v) INLINE {
        if (r == 4) XY = (XY & 0xFF) | (v & 0xFF) << 8;
        else if (r == 5) XY = (XY & 0xFF00) | (v & 0xFF);
        else set8(r, v);
      };
      auto displaced = [&]() INLINE -> unsigned {
        int d = static_cast<signed char>(fetch());
        return (XY + d) & 0xFFFF;
      };
      switch (xop) {
        case 0x09: case 0x19: case 0x29: case 0x39: {        // ADD XY,rr
          unsigned v = (xop == 0x29) ? XY : getrp(xop >> 4);
          XY = add16(XY, v);
          break;
        }
        case 0x21: XY = fetch16(); break;                    // LD XY,nn
        case 0x22: wr16(fetch16(), XY); break;               // LD (nn),XY
        case 0x2A: XY = rd16(fetch16()); break;              // LD XY,(nn)
        case 0x23: XY = (XY + 1) & 0xFFFF; break;            // INC XY
        case 0x2B: XY = (XY - 1) & 0xFFFF; break;            // DEC XY
        case 0x24: case 0x2C: setx(xop >> 3, inc8(getx(xop >> 3))); break;
        case 0x25: case 0x2D: setx(xop >> 3, dec8(getx(xop >> 3))); break;
        case 0x26: case 0x2E: setx(xop >> 3, fetch()); break;
        case 0x34: {                                         // INC (XY+d)
          unsigned a = displaced();
          Wr(a, inc8(Rd(a)));
          break;
        }
        case 0x35: {                                         // DEC (XY+d)
          unsigned a = displaced();
          Wr(a, dec8(Rd(a)));
          break;
        }
        case 0x36: {                                         // LD (XY+d),n
          unsigned a = displaced();
          Wr(a, fetch());
          break;
        }
        case 0xCB: {                                         // DD CB d op
          unsigned a = displaced();
          const unsigned cb = fetch();
          const unsigned r = cb & 7;
          if (r == 6) {
            unsigned result = cbop(cb, Rd(a), true);
            if ((cb >> 6) != 1) Wr(a, result);
          } else {
            unsigned result = cbop(cb, get8(r), false);
            if ((cb >> 6) != 1) set8(r, result);
          }
          if ((cb >> 6) == 1) t = 20;
          break;
        }
        case 0xE1: XY = pop(); break;                        // POP XY
        case 0xE3: {                                         // EX (SP),XY
          unsigned v = rd16(SP);
          wr16(SP, XY);
          XY = v;
          break;
        }
        case 0xE5: push(XY); break;                          // PUSH XY
        case 0xE9: PC = XY; break;                           // JP (XY)
        case 0xF9: SP = XY; break;                           // LD SP,XY
        default: {
          const unsigned dst = (xop >> 3) & 7, src = xop & 7;
          if (xop < 0x80) {                                  // LD r,r' forms
            if (src == 6) set8(dst, Rd(displaced()));        // LD r,(XY+d): H and L themselves
            else if (dst == 6) Wr(displaced(), get8(src));   // LD (XY+d),r
            else setx(dst, getx(src));
          } else {                                           // ALU A,r forms
            alu(dst, src == 6 ? Rd(displaced()) : getx(src));
          }
          break;
        }
      }
      if (op == 0xDD) IX = XY;
      else IY = XY;
      break;
    }

    default: {
      const unsigned dst = (op >> 3) & 7, src = op & 7;
      if (op < 0x80) set8(dst, get8(src));                  // LD r,r'
      else alu(dst, get8(src));                             // ALU A,r
      break;
    }
  }

  s.af[afIndex] = static_cast<uint16_t>(A << 8 | F);
  s.afIndex = newAfIndex;
  s.sets[setIndex].bc = static_cast<uint16_t>(BC);
  s.sets[setIndex].de = static_cast<uint16_t>(DE);
  s.sets[setIndex].hl = static_cast<uint16_t>(HL);
  s.setIndex = newSetIndex;
  s.ix = static_cast<uint16_t>(IX);
  s.iy = static_cast<uint16_t>(IY);
  s.sp = static_cast<uint16_t>(SP);
  s.pc = static_cast<uint16_t>(PC);
  s.ir = static_cast<uint16_t>(IR);
  s.iff1 = static_cast<uint16_t>(iff1);
  s.iff2 = static_cast<uint16_t>(iff2);
  Z80InstructionTStates = t;
  return halted ? static_cast<int>(PC) : static_cast<int>(PC | 0x10000);
}
