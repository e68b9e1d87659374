// 80186 data movement, stack, flag, port and processor-control instructions.
#include "tube/i86_ops.h"
#include "tube/i86_state.h"

namespace {

// Carries out the 80186 instructions that move data without arithmetic: register, memory,
// immediate and segment moves, exchanges, port I/O, pushes and pops, ENTER and LEAVE, flag loads
// and stores, HLT, WAIT and the escape opcodes. Most handlers fetch a ModRM byte and treat values
// of 0xC0 and above as register forms. For lower values they call the I86EaTable address routine,
// then read or write through the shared register file and the memory accessors. Operand width is a
// template parameter, so each byte and word opcode pair shares one body. Handlers charge a
// cycle-table entry chosen by form and width.
inline uint8_t* B() { return I86ByteRegs(); }
inline uint16_t* R() { return I86Reg.Regs; }

// The register form of an instruction that needs a memory operand (LEA, LES,
// LDS, BOUND, the far forms of FF) and FF /7: the invalid-opcode trap, as
// for an unused opcode.
inline void RegisterFormUnused() { I86OpUndefined(); }

// The reg field of the ModRM byte names the source. The r/m field names either a register (0xC0
// and above) or a memory operand found by the address routine.
template <bool Word>
inline void MovRmReg() {
  uint32_t m = I86FetchByte();
  if (m >= 0xC0) {
    I86SetRm<Word>(m, I86GetReg<Word>(m));
    I86Charge(Word ? CostMovRR16 : CostMovRR8);
  } else {
    uint32_t a = I86EaTable[m]();
    I86WriteMem<Word>(a, I86GetReg<Word>(m));
    I86Charge(Word ? CostMovMR16 : CostMovMR8);
  }
}

template <bool Word>
inline void MovRegRm() {
  uint32_t m = I86FetchByte();
  if (m >= 0xC0) {
    I86SetReg<Word>(m, I86GetRm<Word>(m));
    I86Charge(CostMovRR8);  // entry 59 serves both widths' register forms
  } else {
    uint32_t a = I86EaTable[m]();
    I86SetReg<Word>(m, I86ReadMem<Word>(a));
    I86Charge(Word ? CostMovRM16 : CostMovRM8);
  }
}

template <bool Word>
inline void MovRmImm() {
  uint32_t m = I86FetchByte();
  if (m >= 0xC0) {
    I86SetRm<Word>(m, I86FetchImmediate<Word>());
    I86Charge(Word ? CostMovRI16 : CostMovRI8);
  } else {
    // The address routine runs before the immediate is fetched because the displacement bytes come
    // before the immediate in the instruction.
    uint32_t a = I86EaTable[m]();
    I86WriteMem<Word>(a, I86FetchImmediate<Word>());
    I86Charge(Word ? CostMovMI16 : CostMovMI8);
  }
}

// ByteIndex follows the byte-register layout. Even indices are the low bytes of AX, CX, DX and BX,
// and odd ones are the high bytes, so CH is 3 and BL is 6.
template <int ByteIndex>
inline void MovByteImm() {
  B()[ByteIndex] = I86FetchByte();
  I86Charge(CostMovRI8);
}
template <int Reg>
inline void MovWordImm() {
  R()[Reg] = I86FetchWord();
  I86Charge(CostMovRI16);
}

template <bool Word>
inline void Xchg() {
  uint32_t m = I86FetchByte();
  if (m >= 0xC0) {
    const uint32_t t = I86GetRm<Word>(m);
    I86SetRm<Word>(m, I86GetReg<Word>(m));
    I86SetReg<Word>(m, t);
    I86Charge(Word ? CostXchgR16 : CostXchgR8);
  } else {
    uint32_t a = I86EaTable[m]();
    // Memory is read into t before it is overwritten, so the register receives the old memory
    // value.
    const uint32_t t = I86ReadMem<Word>(a);
    I86WriteMem<Word>(a, I86GetReg<Word>(m));
    I86SetReg<Word>(m, t);
    I86Charge(Word ? CostXchgM16 : CostXchgM8);
  }
}

// The instantiations start at CX, because opcode 90 would exchange AX with itself and is NOP
// instead.
template <int Reg>
inline void XchgAx() {
  uint16_t t = R()[RegAX];
  R()[RegAX] = R()[Reg];
  R()[Reg] = t;
  I86Charge(CostXchgAx);
}

// Not used for SP: PUSH SP and POP SP have their own handlers below.
template <int Reg>
inline void PushReg() {
  I86PushWord(R()[Reg]);
  I86Charge(CostPushReg);
}
template <int Reg>
inline void PopReg() {
  R()[Reg] = I86PopWord();
  I86Charge(CostPopReg);
}
template <int Seg>
inline void PushSeg() {
  I86PushWord(I86Reg.SegSel[Seg]);
  I86Charge(CostPushSeg);
}
template <int Seg>
inline void PopSeg() {
  I86LoadSeg(Seg, I86PopWord());
  I86Charge(CostPopSeg);
}

template <bool Word, bool Dx>
inline void In() {
  // The port number comes from DX (0 to 0xFFFF) or from an immediate byte (0 to 0xFF). A word read
  // fills AL from port and AH from port+1, so IN AX,80h takes AL from 0x80 and AH from 0x81.
  uint32_t port = Dx ? R()[RegDX] : I86FetchByte();
  B()[0] = I86PortInput(port);
  if (Word) B()[1] = I86PortInput(port + 1);
  if (Dx) I86Charge(Word ? CostInAxDx : CostInAlDx);
  else I86Charge(Word ? CostInAxImm : CostInAlImm);
}
template <bool Word, bool Dx>
inline void Out() {
  uint32_t port = Dx ? R()[RegDX] : I86FetchByte();
  // AL goes out first to port, then AH to port+1.
  I86PortOutput(port, B()[0]);
  if (Word) I86PortOutput(port + 1, B()[1]);
  if (Dx) I86Charge(Word ? CostOutDxAx : CostOutDxAl);
  else I86Charge(Word ? CostOutImmAx : CostOutImmAl);
}

template <int Seg>
inline void LoadFarPointer() {
  uint32_t m = I86FetchByte();
  if (m >= 0xC0) {
    RegisterFormUnused();
    return;
  }
  uint32_t a = I86EaTable[m]();
  // The first word at the address is the offset, loaded into the register named by the reg field.
  // The word at +2 is the selector.
  R()[ModRmRegWord[m]] = I86ReadWord(a);
  I86LoadSeg(Seg, I86ReadWord(a + 2));
  I86Charge(CostLesLds);
}

}  // namespace

// Lets the other instruction files reach the invalid-opcode trap for register forms that need a
// memory operand.
void I86UnusedRegisterForm() { RegisterFormUnused(); }

// clang-format off
void I86Op88MovRm8Reg8() { MovRmReg<false>(); }
void I86Op89MovRm16Reg16() { MovRmReg<true>(); }
void I86Op8AMovReg8Rm8() { MovRegRm<false>(); }
void I86Op8BMovReg16Rm16() { MovRegRm<true>(); }
void I86OpC6MovRm8Imm8() { MovRmImm<false>(); }
void I86OpC7MovRm16Imm16() { MovRmImm<true>(); }
void I86OpB0MovAlImm8() { MovByteImm<0>(); }
void I86OpB1MovClImm8() { MovByteImm<2>(); }
void I86OpB2MovDlImm8() { MovByteImm<4>(); }
void I86OpB3MovBlImm8() { MovByteImm<6>(); }
void I86OpB4MovAhImm8() { MovByteImm<1>(); }
void I86OpB5MovChImm8() { MovByteImm<3>(); }
void I86OpB6MovDhImm8() { MovByteImm<5>(); }
void I86OpB7MovBhImm8() { MovByteImm<7>(); }
void I86OpB8MovAxImm16() { MovWordImm<RegAX>(); }
void I86OpB9MovCxImm16() { MovWordImm<RegCX>(); }
void I86OpBAMovDxImm16() { MovWordImm<RegDX>(); }
void I86OpBBMovBxImm16() { MovWordImm<RegBX>(); }
void I86OpBCMovSpImm16() { MovWordImm<RegSP>(); }
void I86OpBDMovBpImm16() { MovWordImm<RegBP>(); }
void I86OpBEMovSiImm16() { MovWordImm<RegSI>(); }
void I86OpBFMovDiImm16() { MovWordImm<RegDI>(); }
void I86Op86XchgRm8Reg8() { Xchg<false>(); }
void I86Op87XchgRm16Reg16() { Xchg<true>(); }
void I86Op91XchgAxCx() { XchgAx<RegCX>(); }
void I86Op92XchgAxDx() { XchgAx<RegDX>(); }
void I86Op93XchgAxBx() { XchgAx<RegBX>(); }
void I86Op94XchgAxSp() { XchgAx<RegSP>(); }
void I86Op95XchgAxBp() { XchgAx<RegBP>(); }
void I86Op96XchgAxSi() { XchgAx<RegSI>(); }
void I86Op97XchgAxDi() { XchgAx<RegDI>(); }
void I86Op50PushAx() { PushReg<RegAX>(); }
void I86Op51PushCx() { PushReg<RegCX>(); }
void I86Op52PushDx() { PushReg<RegDX>(); }
void I86Op53PushBx() { PushReg<RegBX>(); }
void I86Op55PushBp() { PushReg<RegBP>(); }
void I86Op56PushSi() { PushReg<RegSI>(); }
void I86Op57PushDi() { PushReg<RegDI>(); }
void I86Op58PopAx() { PopReg<RegAX>(); }
void I86Op59PopCx() { PopReg<RegCX>(); }
void I86Op5APopDx() { PopReg<RegDX>(); }
void I86Op5BPopBx() { PopReg<RegBX>(); }
void I86Op5DPopBp() { PopReg<RegBP>(); }
void I86Op5EPopSi() { PopReg<RegSI>(); }
void I86Op5FPopDi() { PopReg<RegDI>(); }
void I86Op06PushEs() { PushSeg<SegES>(); }
void I86Op0EPushCs() { PushSeg<SegCS>(); }
void I86Op16PushSs() { PushSeg<SegSS>(); }
void I86Op1EPushDs() { PushSeg<SegDS>(); }
void I86Op07PopEs() { PopSeg<SegES>(); }
void I86Op1FPopDs() { PopSeg<SegDS>(); }
void I86OpE4InAlImm8() { In<false, false>(); }
void I86OpE5InAxImm8() { In<true, false>(); }
void I86OpECInAlDx() { In<false, true>(); }
void I86OpEDInAxDx() { In<true, true>(); }
void I86OpE6OutImm8Al() { Out<false, false>(); }
void I86OpE7OutImm8Ax() { Out<true, false>(); }
void I86OpEEOutDxAl() { Out<false, true>(); }
void I86OpEFOutDxAx() { Out<true, true>(); }
void I86OpC4Les() { LoadFarPointer<SegES>(); }
void I86OpC5Lds() { LoadFarPointer<SegDS>(); }
// clang-format on

// The accumulator moves address [offset16] in DS (or the prefix's segment)
// without an address routine.
void I86OpA0MovAlMem() {
  uint16_t offset = I86FetchWord();
  B()[0] = I86ReadByte(I86DataBase() + offset);
  I86Charge(CostMovAlMem);
}
void I86OpA1MovAxMem() {
  uint16_t offset = I86FetchWord();
  R()[RegAX] = I86ReadWord(I86DataBase() + offset);
  I86Charge(CostMovAxMem);
}
void I86OpA2MovMemAl() {
  uint16_t offset = I86FetchWord();
  I86WriteByte(I86DataBase() + offset, B()[0]);
  I86Charge(CostMovMemAl);
}
void I86OpA3MovMemAx() {
  uint16_t offset = I86FetchWord();
  I86WriteWord(I86DataBase() + offset, R()[RegAX]);
  I86Charge(CostMovMemAx);
}

void I86Op8CMovRm16Sreg() {
  uint32_t m = I86FetchByte();
  // The reg field indexes SegSel directly, with 0 to 3 in the order the 8E switch below names
  // them. Fields 4 to 7 charge the cost and store nothing.
  int n = (m >> 3) & 7;
  if (m >= 0xC0) {
    I86Charge(CostMovRegSreg);
    if (n < 4) R()[ModRmRmWord[m]] = I86Reg.SegSel[n];
  } else {
    I86Charge(CostMovMemSreg);
    if (n < 4) I86WriteWord(I86EaTable[m](), I86Reg.SegSel[n]);
  }
}

void I86Op8EMovSregRm16() {
  uint32_t m = I86FetchByte();
  uint16_t v;
  if (m >= 0xC0) {
    v = R()[ModRmRmWord[m]];
    I86Charge(CostMovSregReg);
  } else {
    v = I86ReadWord(I86EaTable[m]());
    I86Charge(CostMovSregMem);
  }
  switch ((m >> 3) & 7) {
    case SegES: I86LoadSeg(SegES, v); break;
    case SegDS: I86LoadSeg(SegDS, v); break;
    case SegSS:
      I86LoadSeg(SegSS, v);
      I86RunNextAtOnce();  // so the SP load that follows is not interrupted
      break;
    default: break;  // CS and 4-7 load nothing
  }
}

void I86Op8DLea() {
  uint32_t m = I86FetchByte();
  if (m >= 0xC0) {
    RegisterFormUnused();
    return;
  }
  I86Charge(CostLea);
  // Called only for EaOffset, the offset without any segment base. No memory is read.
  I86EaTable[m]();
  R()[ModRmRegWord[m]] = EaOffset;
}

void I86OpD7Xlat() {
  // BX + AL is an offset and wraps within the segment.
  B()[0] = I86ReadByte(I86DataBase() + static_cast<uint16_t>(R()[RegBX] + B()[0]));
  I86Charge(CostXlat);
}

void I86Op98Cbw() {
  // AL 0x80 gives AX 0xFF80, and AL 0x7F gives 0x007F.
  B()[1] = (B()[0] & 0x80) ? 0xFF : 0;
  I86Charge(CostCbw);
}
void I86Op99Cwd() {
  // AX 0x8000 sets DX to 0xFFFF, which makes DX:AX the 32-bit value -32768.
  R()[RegDX] = (R()[RegAX] & 0x8000) ? 0xFFFF : 0;
  I86Charge(CostCwd);
}

// --- Stack ---

void I86Op54PushSp() {
  // The value pushed is SP after the decrement.
  R()[RegSP] = static_cast<uint16_t>(R()[RegSP] - 2);
  I86WriteWord(I86Reg.SegBase[SegSS] + R()[RegSP], R()[RegSP]);
  I86Charge(CostPushReg);
}

void I86Op5CPopSp() {
  // The increment comes first and the popped word then replaces it: SP
  // ends as the popped value.
  R()[RegSP] = I86PopWord();
  I86Charge(CostPopReg);
}

void I86Op17PopSs() {
  I86LoadSeg(SegSS, I86PopWord());
  I86Charge(CostPopSeg);
  // SS and SP are normally loaded back to back. Running the next instruction at once keeps an
  // interrupt from landing between the two loads, as MOV SS does.
  I86RunNextAtOnce();
}

void I86Op8FPopRm16() {
  // The word leaves the stack before the ModRM byte is fetched and the destination address is
  // formed.
  uint16_t v = I86PopWord();
  uint32_t m = I86FetchByte();
  if (m >= 0xC0) {
    R()[ModRmRmWord[m]] = v;
    I86Charge(CostPopReg);
  } else {
    I86WriteWord(I86EaTable[m](), v);
    I86Charge(CostPopMem);
  }
}

void I86Op68PushImm16() {
  I86PushWord(I86FetchWord());
  I86Charge(CostPushImm);
}
void I86Op6APushImm8() {
  // The byte is sign-extended, so 0xFF pushes 0xFFFF and 0x7F pushes 0x007F.
  I86PushWord(static_cast<uint16_t>(static_cast<int8_t>(I86FetchByte())));
  I86Charge(CostPushImm);
}

void I86Op60Pusha() {
  // SP is saved before the first push, so the pushed SP is its value on entry. The eight pushes
  // lower SP by 16.
  uint16_t sp = R()[RegSP];
  I86PushWord(R()[RegAX]);
  I86PushWord(R()[RegCX]);
  I86PushWord(R()[RegDX]);
  I86PushWord(R()[RegBX]);
  I86PushWord(sp);
  I86PushWord(R()[RegBP]);
  I86PushWord(R()[RegSI]);
  I86PushWord(R()[RegDI]);
  I86Charge(CostPusha);
}

void I86Op61Popa() {
  // The pops run in the reverse of PUSHA's order, DI first.
  R()[RegDI] = I86PopWord();
  R()[RegSI] = I86PopWord();
  R()[RegBP] = I86PopWord();
  I86PopWord();  // the SP slot is not loaded
  R()[RegBX] = I86PopWord();
  R()[RegDX] = I86PopWord();
  R()[RegCX] = I86PopWord();
  R()[RegAX] = I86PopWord();
  I86Charge(CostPopa);
}

void I86Op9CPushf() {
  I86PushWord(I86ComposeFlags());
  I86Charge(CostPushf);
}

void I86Op9DPopf() {
  I86Charge(CostPopf);
  I86PopFlags();
}

void I86OpC8Enter() {
  uint16_t size = I86FetchWord();
  uint32_t level = I86FetchByte();
  // Levels 0 and 1 have their own entries. Higher levels are charged straight from the budget as
  // the base cost plus the per-level cost times the level, so level 3 costs the base plus three
  // per-level entries.
  if (level == 0) I86Charge(CostEnter0);
  else if (level == 1) I86Charge(CostEnter1);
  else I86CycleBudget -= I86CycleTable[CostEnterBase] + I86CycleTable[CostEnterLevel] * static_cast<int32_t>(level);
  const uint16_t callerBp = R()[RegBP];
  I86PushWord(callerBp);
  // The new frame pointer is SP just after the caller's BP was pushed.
  const uint16_t frame = R()[RegSP];
  // The copied frame pointers are read through a segment override when one is present, otherwise
  // through SS.
  const uint32_t base = SegOverride ? OverrideBase : I86Reg.SegBase[SegSS];
  // Level L copies L-1 words from the caller's frame at BP-2, BP-4 and so on, with offsets
  // wrapping in 16 bits. Level 3 copies BP-2 and BP-4 and then pushes the new frame pointer.
  for (uint32_t i = 1; i < level; ++i)
    I86PushWord(I86ReadWord(base + static_cast<uint16_t>(callerBp - 2 * i)));
  if (level >= 1) I86PushWord(frame);
  R()[RegBP] = frame;
  // Example: with SP 0x0100 and BP 0x0200, ENTER 8,0 pushes BP (SP becomes 0x00FE), sets BP to
  // 0x00FE and leaves SP at 0x00F6.
  R()[RegSP] = static_cast<uint16_t>(R()[RegSP] - size);
}

void I86OpC9Leave() {
  // Undoes ENTER at any level: SP drops back to the frame pointer, and the pop restores the
  // caller's BP.
  R()[RegSP] = R()[RegBP];
  R()[RegBP] = I86PopWord();
  I86Charge(CostLeave);
}

// --- Flags ---

void I86OpF5Cmc() {
  // CarryVal holds the carry as 0 or 1, so the complement is written directly.
  I86Reg.CarryVal = I86CF() ? 0 : 1;
  I86Charge(CostFlagOp);
}
void I86OpF8Clc() {
  I86Reg.CarryVal = 0;
  I86Charge(CostFlagOp);
}
void I86OpF9Stc() {
  I86Reg.CarryVal = 1;
  I86Charge(CostFlagOp);
}
void I86OpFACli() {
  I86Reg.IntFlag = 0;
  I86Charge(CostFlagOp);
}
void I86OpFBSti() {
  I86Charge(CostFlagOp);
  I86Reg.IntFlag = 1;
  // One more instruction, then a Tube line that is still asserted.
  I86RunNextAtOnce();
  I86PendingIrqCheck = 1;
}
void I86OpFCCld() {
  // DirVal holds +1 when the direction flag is clear and -1 when it is set.
  I86Reg.DirVal = 1;
  I86Charge(CostFlagOp);
}
void I86OpFDStd() {
  I86Reg.DirVal = -1;
  I86Charge(CostFlagOp);
}

void I86Op9FLahf() {
  // Bits 7, 6, 4, 2 and 0 take SF, ZF, AF, PF and CF, and bits 5, 3 and 1 stay 0. With SF and CF
  // set, AH becomes 0x81.
  B()[1] = static_cast<uint8_t>((I86SF() ? 0x80 : 0) | (I86ZF() ? 0x40 : 0) | (I86AF() ? 0x10 : 0) |
                                (I86PF() ? 0x04 : 0) | (I86CF() ? 0x01 : 0));
  I86Charge(CostLahf);
}

void I86Op9ESahf() {
  uint8_t ah = B()[1];
  // The flags are kept as the values they are derived from. ZeroVal and ParityVal of 0 stand for a
  // set ZF and PF (zero has even parity), 1 stands for clear ones, and SignVal -1 stands for a set
  // SF. AH 0x41 thus gives ZeroVal 0 and CarryVal 1.
  I86Reg.SignVal = (ah & 0x80) ? -1 : 0;
  I86Reg.ZeroVal = (ah & 0x40) ? 0 : 1;
  I86Reg.AuxVal = ah & 0x10;
  I86Reg.ParityVal = (ah & 0x04) ? 0 : 1;
  I86Reg.CarryVal = ah & 0x01;
  I86Charge(CostSahf);
}

// --- Processor control ---

void I86Op90Nop() { I86Charge(CostNop); }

void I86Op9BWait() {
  I86Charge(CostWait);
  // While the test line is set, Pc goes back to the start of WAIT, so the instruction repeats and
  // charges again each time it runs.
  if (I86Reg.TestLine) I86Reg.Pc = I86InstrStart;
}

void I86OpF4Hlt() {
  // Halted until an interrupt, which returns to the next instruction.
  I86Halted = 1;
  // A zero budget leaves no cycles in the current run.
  I86CycleBudget = 0;
}

void I86OpD8Escape() {
  uint32_t m = I86FetchByte();
  I86Charge(CostNop);
  // The address routine is called only so that its displacement bytes are consumed, and nothing is
  // read. Register forms carry no displacement.
  if (m < 0xC0) I86EaTable[m]();
}
