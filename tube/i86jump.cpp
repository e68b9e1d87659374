// 80186 jumps, calls, returns, software interrupts, BOUND and the FE and FF
// groups.
//
// Every relative transfer, short (JMP rel8, Jcc, LOOP, JCXZ) or near,
// computes the new IP in 16 bits: it stays inside the code segment, as IP
// itself is 16 bits wide.
#include "tube/i86_ops.h"
#include "tube/i86_state.h"

namespace {

// Carries out the 80186 control transfers: the conditional jumps, the LOOP family and JCXZ through
// a shared short-jump helper, near and far JMP, CALL and RET, the FE and FF ModRM groups, INT,
// INTO, IRET and BOUND. A handler fetches its operands from the instruction stream first, then
// changes CS:IP through I86JumpNear or I86LoadCsIp, then charges a cost entry chosen by the path
// taken. Far calls push CS before IP, and far returns and IRET pop IP before CS. Each of the
// sixteen conditions is a template parameter, so every Jcc opcode gets its own instantiation of
// one body.
enum Condition { CondO, CondNo, CondB, CondNb, CondZ, CondNz, CondBe, CondNbe,
                 CondS, CondNs, CondP, CondNp, CondL, CondNl, CondLe, CondNle };

// Picks the flag test at compile time. The enum order follows the low nibble of opcodes 70 to 7F,
// and CondNle, the last one, falls to the default case.
template <int C>
inline bool Holds() {
  switch (C) {
    case CondO: return I86OF();
    case CondNo: return !I86OF();
    case CondB: return I86CF();
    case CondNb: return !I86CF();
    case CondZ: return I86ZF();
    case CondNz: return !I86ZF();
    case CondBe: return I86CF() || I86ZF();
    case CondNbe: return !I86CF() && !I86ZF();
    case CondS: return I86SF();
    case CondNs: return !I86SF();
    case CondP: return I86PF();
    case CondNp: return !I86PF();
    // Signed less-than: after CMP 1,2 the result is negative with no overflow (SF 1, OF 0), so the
    // jump is taken. After CMP 0x8000,1 the result is 0x7FFF with OF 1 and SF 0, so it is also
    // taken, since -32768 < 1.
    case CondL: return I86SF() != I86OF();
    case CondNl: return I86SF() == I86OF();
    case CondLe: return I86ZF() || I86SF() != I86OF();
    default: return !I86ZF() && I86SF() == I86OF();
  }
}

// Callers fetch the displacement first, so I86Ip() is already past it. The signed sum is cut to 16
// bits: from IP 0x0003 a displacement of -5 lands at 0xFFFE.
inline void JumpShort(int8_t displacement) { I86JumpNear(static_cast<uint16_t>(I86Ip() + displacement)); }

template <int C>
inline void Jcc() {
  int8_t d = static_cast<int8_t>(I86FetchByte());
  if (Holds<C>()) {
    JumpShort(d);
    I86Charge(CostJccTaken);
  } else {
    I86Charge(CostJccNot);
  }
}

// LOOPNE (0), LOOPE (1), LOOP (2): CX is decremented first, flags untouched.
template <int Kind>
inline void Loop() {
  int8_t d = static_cast<int8_t>(I86FetchByte());
  // A CX of 0 becomes 0xFFFF, so LOOP then runs 65536 times. A CX of 1 becomes 0 and falls
  // through.
  uint16_t cx = static_cast<uint16_t>(I86Reg.Regs[RegCX] - 1);
  I86Reg.Regs[RegCX] = cx;
  // Kind 2 ignores ZF. Kind 1 (LOOPE) needs ZF set and Kind 0 (LOOPNE) needs it clear. All three
  // need the decremented CX to be non-zero.
  bool taken = cx != 0 && (Kind == 2 || (Kind == 1 ? I86ZF() : !I86ZF()));
  if (taken) JumpShort(d);
  // LOOPE has its own cost entries, and LOOPNE shares LOOP's.
  if (Kind == 1) I86Charge(taken ? CostLoopeTaken : CostLoopeNot);
  else I86Charge(taken ? CostLoopTaken : CostLoopNot);
}

// The immediate must be fetched before CS:IP changes, because the fetch reads at the current IP.
// It is added to SP only after both pops, so RETF 4 removes IP, then CS, then four bytes of
// arguments.
inline void ReturnFar(bool withImmediate) {
  uint16_t imm = withImmediate ? I86FetchWord() : 0;
  uint16_t ip = I86PopWord();
  uint16_t cs = I86PopWord();
  I86LoadCsIp(cs, ip);
  I86Reg.Regs[RegSP] = static_cast<uint16_t>(I86Reg.Regs[RegSP] + imm);
}

}  // namespace

// clang-format off
void I86Op70Jo() { Jcc<CondO>(); }
void I86Op71Jno() { Jcc<CondNo>(); }
void I86Op72Jb() { Jcc<CondB>(); }
void I86Op73Jnb() { Jcc<CondNb>(); }
void I86Op74Jz() { Jcc<CondZ>(); }
void I86Op75Jnz() { Jcc<CondNz>(); }
void I86Op76Jbe() { Jcc<CondBe>(); }
void I86Op77Jnbe() { Jcc<CondNbe>(); }
void I86Op78Js() { Jcc<CondS>(); }
void I86Op79Jns() { Jcc<CondNs>(); }
void I86Op7AJp() { Jcc<CondP>(); }
void I86Op7BJnp() { Jcc<CondNp>(); }
void I86Op7CJl() { Jcc<CondL>(); }
void I86Op7DJnl() { Jcc<CondNl>(); }
void I86Op7EJle() { Jcc<CondLe>(); }
void I86Op7FJnle() { Jcc<CondNle>(); }
void I86OpE0Loopne() { Loop<0>(); }
void I86OpE1Loope() { Loop<1>(); }
void I86OpE2Loop() { Loop<2>(); }
// clang-format on

void I86OpE3Jcxz() {
  int8_t d = static_cast<int8_t>(I86FetchByte());
  if (I86Reg.Regs[RegCX] == 0) {
    JumpShort(d);
    I86Charge(CostJcxzTaken);
  } else {
    I86Charge(CostJcxzNot);
  }
}

void I86OpEBJmpShort() {
  JumpShort(static_cast<int8_t>(I86FetchByte()));
  I86Charge(CostJmpShort);
}

void I86OpE9JmpNear() {
  // The unsigned 16-bit add wraps exactly as a signed one would: a displacement of 0xFFF0 from IP
  // 0x0010 gives 0x0000.
  uint16_t d = I86FetchWord();
  I86JumpNear(static_cast<uint16_t>(I86Ip() + d));
  I86Charge(CostJmpNear);
}

void I86OpEAJmpFar() {
  uint16_t ip = I86FetchWord();
  uint16_t cs = I86FetchWord();
  I86LoadCsIp(cs, ip);
  I86Charge(CostJmpFar);
}

void I86OpE8CallNear() {
  uint16_t d = I86FetchWord();
  // IP is read after the displacement fetch, so the pushed return address is the instruction that
  // follows the CALL.
  uint16_t ip = I86Ip();
  I86PushWord(ip);
  I86JumpNear(static_cast<uint16_t>(ip + d));
  I86Charge(CostCallNear);
}

void I86Op9ACallFar() {
  uint16_t ip = I86FetchWord();
  uint16_t cs = I86FetchWord();
  // CS goes on first so that ReturnFar, which pops IP first, finds the two words in reverse order.
  I86PushWord(I86Reg.SegSel[SegCS]);
  I86PushWord(I86Ip());
  I86LoadCsIp(cs, ip);
  I86Charge(CostCallFar);
}

void I86OpC3RetNear() {
  I86JumpNear(I86PopWord());
  I86Charge(CostRet);
}

void I86OpC2RetNearImm16() {
  // Fetched before the jump for the same reason as in ReturnFar. After the pop, SP then moves past
  // that many bytes of arguments.
  uint16_t imm = I86FetchWord();
  I86JumpNear(I86PopWord());
  I86Reg.Regs[RegSP] = static_cast<uint16_t>(I86Reg.Regs[RegSP] + imm);
  I86Charge(CostRetImm);
}

void I86OpCBRetFar() {
  ReturnFar(false);
  I86Charge(CostRetf);
}

void I86OpCARetFarImm16() {
  ReturnFar(true);
  I86Charge(CostRetfImm);
}

void I86OpFFGroup() {
  uint32_t m = I86FetchByte();
  const int op = (m >> 3) & 7;
  // Mod 3 (0xC0 and above) is the register form, and every lower value names memory.
  const bool mem = m < 0xC0;
  // Reg field 7 has no instruction. The far forms 3 and 5 need a 32-bit pointer that a register
  // cannot hold.
  if (op == 7 || (!mem && (op == 3 || op == 5))) {
    I86UnusedRegisterForm();  // no such instruction: the invalid-opcode trap
    return;
  }
  uint16_t v;
  // The address routine called here leaves EaAddress, which the write-back and the far forms'
  // selector read reuse.
  if (mem) v = I86ReadWord(I86EaTable[m]());
  else v = I86Reg.Regs[ModRmRmWord[m]];
  switch (op) {
    case 0:
    case 1: {  // INC, DEC r/m16
      // The template argument true selects word width. Op 0 increments and op 1 decrements.
      const uint32_t r = I86IncDecFlags<true>(v, op == 0);
      if (mem) I86WriteWord(EaAddress, static_cast<uint16_t>(r));
      else I86Reg.Regs[ModRmRmWord[m]] = static_cast<uint16_t>(r);
      I86Charge(mem ? CostIncM16 : CostIncR16);
      break;
    }
    case 2:  // CALL r/m16
      I86PushWord(I86Ip());
      I86JumpNear(v);
      I86Charge(mem ? CostCallMem : CostCallReg);
      break;
    case 3: {  // CALL m16:16; the selector is read after the pushes
      I86PushWord(I86Reg.SegSel[SegCS]);
      I86PushWord(I86Ip());
      // The offset is v, the first word, and the selector is the word two bytes on.
      I86LoadCsIp(I86ReadWord(EaAddress + 2), v);
      I86Charge(CostCallMemFar);
      break;
    }
    case 4:  // JMP r/m16
      I86JumpNear(v);
      I86Charge(mem ? CostJmpMem : CostJmpReg);
      break;
    case 5:  // JMP m16:16
      I86LoadCsIp(I86ReadWord(EaAddress + 2), v);
      I86Charge(CostJmpMemFar);
      break;
    default: {  // PUSH r/m16: SP as it was before the instruction
      I86PushWord(v);
      I86Charge(mem ? CostPushMem : CostPushReg);
      break;
    }
  }
}

void I86OpFEIncDecRm8() {
  uint32_t m = I86FetchByte();
  const bool inc = ((m >> 3) & 7) == 0;
  const bool mem = m < 0xC0;
  // The address routine runs only for memory forms and leaves EaAddress for the write-back below.
  uint32_t a = mem ? I86ReadByte(I86EaTable[m]()) : I86ByteRegs()[ModRmRmByte[m]];
  const uint32_t r = I86IncDecFlags<false>(a, inc);
  if (mem) I86WriteByte(EaAddress, static_cast<uint8_t>(r));
  else I86ByteRegs()[ModRmRmByte[m]] = static_cast<uint8_t>(r);
  I86Charge(mem ? CostIncM8 : CostIncR8);
}

// --- Software interrupts ---

void I86OpCCInt3() {
  I86Charge(CostInt3);
  I86TakeInterrupt(3);
}

void I86OpCDIntImm8() {
  uint8_t n = I86FetchByte();
  I86Charge(CostIntImm);
  I86TakeInterrupt(n);
}

void I86OpCEInto() {
  // Only a set OF raises interrupt 4. Otherwise INTO charges its not-taken entry and falls
  // through.
  if (I86OF()) {
    I86Charge(CostIntoTaken);
    I86TakeInterrupt(4);
  } else {
    I86Charge(CostIntoNone);
  }
}

void I86OpCFIret() {
  I86Charge(CostIret);
  // Pops IP, then CS, then the flag word, each from two bytes higher than the one before.
  uint16_t ip = I86PopWord();
  uint16_t cs = I86PopWord();
  I86LoadCsIp(cs, ip);
  I86PopFlags();
}

void I86Op62Bound() {
  uint32_t m = I86FetchByte();
  // BOUND reads its limits from memory, so a register operand goes to the invalid-opcode trap.
  if (m >= 0xC0) {
    I86UnusedRegisterForm();
    return;
  }
  uint32_t a = I86EaTable[m]();
  // The limits and the index are compared as signed words. With lower 0 and upper 9, an index of
  // 10 traps, and so does 0xFFFF, because it is read as -1.
  int16_t lower = static_cast<int16_t>(I86ReadWord(a));
  int16_t upper = static_cast<int16_t>(I86ReadWord(a + 2));
  int16_t index = static_cast<int16_t>(I86Reg.Regs[ModRmRegWord[m]]);
  I86Charge(CostBound);
  if (index < lower || index > upper) {
    // The handler returns to the BOUND instruction, prefixes and all.
    I86Reg.Pc = I86InstrStart;
    I86TakeInterrupt(5);
  }
}
