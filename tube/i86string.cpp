// 80186 string instructions, the repeat engine and the prefixes.
//
// The source is the DS base (or a segment prefix's) + SI, the destination
// always ES + DI; SI and DI step by DirVal per byte in 16-bit arithmetic.
// A repeat prefix records its mode; the string instruction it reaches runs
// CX elements in a loop of its own, and when the run's budget is spent it
// writes the remaining count to CX and goes back to the first byte of the
// instruction, so a later run carries on.
#include "tube/i86_ops.h"
#include "tube/i86_state.h"

namespace {

enum StringOp { Movs, Cmps, Stos, Lods, Scas, Ins, Outs };

constexpr bool Compares(int op) { return op == Cmps || op == Scas; }

// One element; source is the source segment's base.
template <int Op, bool Word>
inline void Element(uint32_t source) {
  uint16_t* r = I86Reg.Regs;
  const uint16_t step = static_cast<uint16_t>(I86Reg.DirVal * (Word ? 2 : 1));
  const uint32_t dest = I86Reg.SegBase[SegES];
  switch (Op) {
    case Movs:
      if (Word) I86WriteWord(dest + r[RegDI], I86ReadWord(source + r[RegSI]));
      else I86WriteByte(dest + r[RegDI], I86ReadByte(source + r[RegSI]));
      break;
    case Cmps:
      if (Word) I86SubtractFlags<true>(I86ReadWord(source + r[RegSI]), I86ReadWord(dest + r[RegDI]), 0);
      else I86SubtractFlags<false>(I86ReadByte(source + r[RegSI]), I86ReadByte(dest + r[RegDI]), 0);
      break;
    case Stos:
      if (Word) I86WriteWord(dest + r[RegDI], r[RegAX]);
      else I86WriteByte(dest + r[RegDI], I86ByteRegs()[0]);
      break;
    case Lods:
      if (Word) r[RegAX] = I86ReadWord(source + r[RegSI]);
      else I86ByteRegs()[0] = I86ReadByte(source + r[RegSI]);
      break;
    case Scas:
      if (Word) I86SubtractFlags<true>(r[RegAX], I86ReadWord(dest + r[RegDI]), 0);
      else I86SubtractFlags<false>(I86ByteRegs()[0], I86ReadByte(dest + r[RegDI]), 0);
      break;
    case Ins: {
      uint32_t v = I86PortInput(r[RegDX]);
      if (Word) v |= static_cast<uint32_t>(I86PortInput(r[RegDX] + 1u)) << 8;
      if (Word) I86WriteWord(dest + r[RegDI], static_cast<uint16_t>(v));
      else I86WriteByte(dest + r[RegDI], static_cast<uint8_t>(v));
      break;
    }
    case Outs:
      if (Word) {
        uint16_t v = I86ReadWord(source + r[RegSI]);
        I86PortOutput(r[RegDX], v & 0xFF);
        I86PortOutput(r[RegDX] + 1u, v >> 8);
      } else {
        I86PortOutput(r[RegDX], I86ReadByte(source + r[RegSI]));
      }
      break;
  }
  if (Op == Movs || Op == Cmps || Op == Lods || Op == Outs) r[RegSI] = static_cast<uint16_t>(r[RegSI] + step);
  if (Op == Movs || Op == Cmps || Op == Stos || Op == Scas || Op == Ins) r[RegDI] = static_cast<uint16_t>(r[RegDI] + step);
}

// The repeat engine for one string opcode; Cost is its single-form entry,
// followed by the repeated entry cost and the per-element cost.
template <int Op, bool Word, int Cost>
inline void I86RepeatStringOp(uint8_t mode) {
  const uint32_t source = I86DataBase();
  uint16_t count = I86Reg.Regs[RegCX];
  I86Charge(Cost + 1);
  if (count == 0) return;
  const int32_t perElement = I86CycleTable[Cost + 2];
  for (;;) {
    if (I86CycleBudget <= 0) {
      // Suspended: the next run starts the instruction again with what is left.
      I86Reg.Regs[RegCX] = count;
      I86Reg.Pc = I86InstrStart;
      return;
    }
    Element<Op, Word>(source);
    --count;
    I86CycleBudget -= perElement;
    if (count == 0) break;
    if (Compares(Op) && static_cast<uint8_t>(I86ZF() ? 1 : 0) != mode) break;
  }
  I86Reg.Regs[RegCX] = count;
}

template <int Op, bool Word, int Cost>
inline void String() {
  if (I86RepeatPrefix != RepNone) {
    I86RepeatStringOp<Op, Word, Cost>(I86RepeatPrefix);
    return;
  }
  Element<Op, Word>(I86DataBase());
  I86Charge(Cost);
}

template <int Seg>
inline void SegmentPrefix() {
  SegOverride = 1;
  OverrideBase = I86Reg.SegBase[Seg];
  I86Charge(CostSegPrefix);
  I86ChainPrefix();
}

}  // namespace

// clang-format off
void I86OpA4Movsb() { String<Movs, false, CostMovsb>(); }
void I86OpA5Movsw() { String<Movs, true, CostMovsw>(); }
void I86OpA6Cmpsb() { String<Cmps, false, CostCmpsb>(); }
void I86OpA7Cmpsw() { String<Cmps, true, CostCmpsw>(); }
void I86OpAAStosb() { String<Stos, false, CostStosb>(); }
void I86OpABStosw() { String<Stos, true, CostStosw>(); }
void I86OpACLodsb() { String<Lods, false, CostLodsb>(); }
void I86OpADLodsw() { String<Lods, true, CostLodsw>(); }
void I86OpAEScasb() { String<Scas, false, CostScasb>(); }
void I86OpAFScasw() { String<Scas, true, CostScasw>(); }
void I86Op6CInsb() { String<Ins, false, CostInsb>(); }
void I86Op6DInsw() { String<Ins, true, CostInsw>(); }
void I86Op6EOutsb() { String<Outs, false, CostOutsb>(); }
void I86Op6FOutsw() { String<Outs, true, CostOutsw>(); }
void I86Op26PrefixEs() { SegmentPrefix<SegES>(); }
void I86Op2EPrefixCs() { SegmentPrefix<SegCS>(); }
void I86Op36PrefixSs() { SegmentPrefix<SegSS>(); }
void I86Op3EPrefixDs() { SegmentPrefix<SegDS>(); }
// clang-format on

void I86OpF0Lock() {
  // LOCK runs the opcode after it once: a string instruction behind it is
  // not repeated.
  I86RepeatPrefix = RepNone;
  I86Charge(CostNop);
  I86ChainPrefix();
}

void I86OpF2PrefixRepne() {
  I86RepeatPrefix = RepWhileNotEqual;
  I86ChainPrefix();
}

void I86OpF3PrefixRep() {
  I86RepeatPrefix = RepWhileEqual;
  I86ChainPrefix();
}
