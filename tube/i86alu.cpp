// 80186 arithmetic, logic, shift, multiply and divide instructions.
//
// Sums and differences are formed in 32 bits, so the bit above the operand
// width (0x100 or 0x10000) is the carry out of an addition and the borrow of
// a subtraction. ADC and SBB take OF and AF from the three-operand sum
// a + b + c (a - b - c), as the chip does.
#include "tube/i86_ops.h"
#include "tube/i86_state.h"

namespace {

// Values 0 to 7 follow the reg field of groups 80 to 83 (ADD OR ADC SBB AND SUB XOR CMP), so
// AluGroup can use (m >> 3) & 7 as an AluOp directly. OpTest lies past that field and is reached
// only through the TEST handlers.
enum AluOp { OpAdd, OpOr, OpAdc, OpSbb, OpAnd, OpSub, OpXor, OpCmp, OpTest };

// Per-width constants. Carry is the bit just above the operand width, so a 32-bit sum or
// difference has its carry or borrow there.
template <bool Word>
struct Width {
  static constexpr uint32_t Mask = Word ? 0xFFFF : 0xFF;
  static constexpr uint32_t Sign = Word ? 0x8000 : 0x80;
  static constexpr uint32_t Carry = Word ? 0x10000 : 0x100;
  static constexpr int Bits = Word ? 16 : 8;
  static void SetResult(uint32_t r) {
    if (Word) I86SetResultFlags16(r);
    else I86SetResultFlags8(r);
  }
};

// OF is set when the result's sign differs from the signs of both addends. For example, byte 0x7F
// + 0x01 = 0x80 gives (a ^ r) = 0xFF and (b ^ r) = 0x81, both with bit 7 set, so OF is set while
// bit 8 (CF) stays clear. c is the incoming carry for ADC and is 0 for ADD.
template <bool Word>
inline uint32_t AddFlags(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t r = a + b + c;
  I86Reg.CarryVal = r & Width<Word>::Carry;
  I86Reg.OverVal = (a ^ r) & (b ^ r) & Width<Word>::Sign;
  I86Reg.AuxVal = (a ^ b ^ r) & 0x10;
  // SetResult is given the unmasked sum; the int8_t or int16_t cast inside it drops the carry bit
  // before SF and ZF are stored.
  Width<Word>::SetResult(r);
  return r & Width<Word>::Mask;
}

// OR, XOR, AND and TEST clear CF, OF and AF and set SF, ZF and PF from the result.
template <bool Word>
inline uint32_t LogicFlags(uint32_t r) {
  I86Reg.CarryVal = I86Reg.OverVal = I86Reg.AuxVal = 0;
  Width<Word>::SetResult(r);
  return r;
}

// Op is a template constant, so the switch folds to a single case. ADC and SBB read CF here,
// before the new flags overwrite it.
template <int Op, bool Word>
inline uint32_t Alu(uint32_t a, uint32_t b) {
  switch (Op) {
    case OpAdd: return AddFlags<Word>(a, b, 0);
    case OpAdc: return AddFlags<Word>(a, b, I86CF() ? 1 : 0);
    case OpSub:
    // SUB and CMP compute the same difference and flags; only Stores tells them apart.
    case OpCmp: return I86SubtractFlags<Word>(a, b, 0);
    case OpSbb: return I86SubtractFlags<Word>(a, b, I86CF() ? 1 : 0);
    case OpOr: return LogicFlags<Word>(a | b);
    case OpXor: return LogicFlags<Word>(a ^ b);
    default: return LogicFlags<Word>(a & b);  // AND, TEST
  }
}
// CMP and TEST only set flags, so their result is never written back.
constexpr bool Stores(int op) { return op != OpCmp && op != OpTest; }

// The r/m operand of ModRM byte m, read through the address routine for a
// memory form (so EaAddress is then where a result goes back).
template <bool Word>
inline uint32_t ReadRm(uint32_t m) {
  // mod 3 (m >= 0xC0) names a register. Any other value runs the address routine, which also
  // leaves EaAddress for a later WriteRm.
  if (m >= 0xC0) return I86GetRm<Word>(m);
  return I86ReadMem<Word>(I86EaTable[m]());
}
template <bool Word>
inline void WriteRm(uint32_t m, uint32_t v) {
  // Must follow ReadRm with the same m, because the memory form writes to the EaAddress that
  // ReadRm's address routine left.
  if (m >= 0xC0) I86SetRm<Word>(m, v);
  else I86WriteMem<Word>(EaAddress, v);
}

// --- The two-operand family ---

template <int Op, bool Word>
inline void AluRmReg() {
  // The r/m operand is the destination. The register form is charged the RR entry whether or not
  // it stores. The memory form is charged MR when it writes back and RM for CMP and TEST.
  uint32_t m = I86FetchByte();
  uint32_t b = I86GetReg<Word>(m);
  if (m >= 0xC0) {
    uint32_t r = Alu<Op, Word>(I86GetRm<Word>(m), b);
    if (Stores(Op)) I86SetRm<Word>(m, r);
    I86Charge(Word ? CostAluRR16 : CostAluRR8);
  } else {
    // The address routine runs once here. Its EaAddress is reused for the write-back below, so the
    // address is not recomputed.
    uint32_t a = I86ReadMem<Word>(I86EaTable[m]());
    uint32_t r = Alu<Op, Word>(a, b);
    if (Stores(Op)) {
      I86WriteMem<Word>(EaAddress, r);
      I86Charge(Word ? CostAluMR16 : CostAluMR8);
    } else {
      I86Charge(Word ? CostAluRM16 : CostAluRM8);
    }
  }
}

// The reg-field register is the destination and the r/m operand the source. The cost depends only
// on register versus memory form, never on the operation.
template <int Op, bool Word>
inline void AluRegRm() {
  uint32_t m = I86FetchByte();
  uint32_t b;
  if (m >= 0xC0) {
    b = I86GetRm<Word>(m);
    I86Charge(Word ? CostAluRR16 : CostAluRR8);
  } else {
    b = I86ReadMem<Word>(I86EaTable[m]());
    I86Charge(Word ? CostAluRM16 : CostAluRM8);
  }
  // The reg field is the first operand, so 3A and 3B compute reg - r/m, the opposite order to 38
  // and 39.
  uint32_t r = Alu<Op, Word>(I86GetReg<Word>(m), b);
  if (Stores(Op)) I86SetReg<Word>(m, r);
}

// Opcodes 04 to 3D and A8/A9 work on AL (byte 0 of Regs) or AX with an immediate that follows the
// opcode directly.
template <int Op, bool Word>
inline void AluAccImm() {
  uint32_t b = I86FetchImmediate<Word>();
  uint32_t a = Word ? I86Reg.Regs[RegAX] : I86ByteRegs()[0];
  uint32_t r = Alu<Op, Word>(a, b);
  if (Stores(Op)) {
    if (Word) I86Reg.Regs[RegAX] = static_cast<uint16_t>(r);
    else I86ByteRegs()[0] = static_cast<uint8_t>(r);
  }
  I86Charge(Word ? CostAluRI16 : CostAluRI8);
}

// Groups 80-83: the reg field picks the operation; Imm is 1 for a byte,
// 2 for a word, 3 for a byte sign-extended to a word.
template <bool Word, int Imm>
inline uint32_t FetchGroupImm() {
  // A byte such as 0x80 becomes 0xFF80 and 0x7F stays 0x007F. The value is kept to 16 bits so the
  // word ALU sees a proper operand.
  if (Imm == 3) return static_cast<uint16_t>(static_cast<int8_t>(I86FetchByte()));
  return I86FetchImmediate<Word>();
}

// Maps the run-time reg field to the compile-time Alu cases. Only 0 to 7 arrive here, so the
// default is CMP.
template <bool Word>
inline uint32_t AluDispatch(int op, uint32_t a, uint32_t b) {
  switch (op) {
    case OpAdd: return Alu<OpAdd, Word>(a, b);
    case OpOr: return Alu<OpOr, Word>(a, b);
    case OpAdc: return Alu<OpAdc, Word>(a, b);
    case OpSbb: return Alu<OpSbb, Word>(a, b);
    case OpAnd: return Alu<OpAnd, Word>(a, b);
    case OpSub: return Alu<OpSub, Word>(a, b);
    case OpXor: return Alu<OpXor, Word>(a, b);
    default: return Alu<OpCmp, Word>(a, b);
  }
}

// In the memory form the immediate is fetched after the address routine has run, because the
// displacement bytes come before the immediate in the instruction. A CMP there is charged CmpCost,
// because it reads but does not store.
template <bool Word, int Imm, int RegCost, int MemCost, int CmpCost>
inline void AluGroup() {
  uint32_t m = I86FetchByte();
  int op = (m >> 3) & 7;
  if (m >= 0xC0) {
    uint32_t b = FetchGroupImm<Word, Imm>();
    uint32_t r = AluDispatch<Word>(op, I86GetRm<Word>(m), b);
    // op 7 (CMP) leaves the register unchanged.
    if (op != OpCmp) I86SetRm<Word>(m, r);
    I86Charge(RegCost);
  } else {
    uint32_t a = I86ReadMem<Word>(I86EaTable[m]());
    uint32_t b = FetchGroupImm<Word, Imm>();
    uint32_t r = AluDispatch<Word>(op, a, b);
    if (op != OpCmp) {
      I86WriteMem<Word>(EaAddress, r);
      I86Charge(MemCost);
    } else {
      I86Charge(CmpCost);
    }
  }
}

// --- INC and DEC of a word register ---

template <int R, bool Inc>
inline void IncDecReg() {
  // Always word width, through I86IncDecFlags, so CF keeps its old value. INC and DEC are charged
  // the same entry. INC SP and DEC SP change the stack pointer like any other register, wrapping
  // 0xFFFF to 0.
  I86Reg.Regs[R] = static_cast<uint16_t>(I86IncDecFlags<true>(I86Reg.Regs[R], Inc));
  I86Charge(CostIncR16);
}

// --- Groups F6 and F7 ---

template <bool Word>
inline void MulDivGroup() {
  uint32_t m = I86FetchByte();
  int op = (m >> 3) & 7;
  bool mem = m < 0xC0;
  // The operand, and so EaAddress, is read before anything else. The TEST immediate is therefore
  // fetched after the displacement, and NOT and NEG write back to the same address.
  uint32_t v = ReadRm<Word>(m);
  // Cost entries of MUL, IMUL, DIV, IDIV: byte reg, word reg, byte mem, word mem.
  const int variant = (Word ? 1 : 0) + (mem ? 2 : 0);
  uint8_t* b = I86ByteRegs();
  uint16_t* w = I86Reg.Regs;
  switch (op) {
    case 0:
    // Reg fields 0 and 1 both decode as TEST. A memory TEST is charged the compare entry, because
    // nothing is stored.
    case 1: {  // TEST r/m, imm
      uint32_t imm = I86FetchImmediate<Word>();
      LogicFlags<Word>(v & imm);
      if (Word) I86Charge(mem ? CostCmpMI16 : CostAluRI16);
      else I86Charge(mem ? CostCmpMI8 : CostAluRI8);
      break;
    }
    case 2:  // NOT
      // NOT stores the complement masked to the operand width and changes no flag.
      WriteRm<Word>(m, ~v & Width<Word>::Mask);
      if (Word) I86Charge(mem ? CostNegM16 : CostNegR16);
      else I86Charge(mem ? CostNegM8 : CostNegR8);
      break;
    case 3: {  // NEG
      // 0 - v is formed in 32 bits. Any nonzero v sets every bit above the width, so CF is set
      // exactly when v != 0. OF needs the sign bit in both v and r, which happens only for v =
      // 0x80 (or 0x8000), whose negation is itself.
      uint32_t r = 0u - v;
      I86Reg.CarryVal = r & Width<Word>::Carry;
      I86Reg.OverVal = v & r & Width<Word>::Sign;
      I86Reg.AuxVal = (v ^ r) & 0x10;
      Width<Word>::SetResult(r);
      WriteRm<Word>(m, r & Width<Word>::Mask);
      if (Word) I86Charge(mem ? CostNegM16 : CostNegR16);
      else I86Charge(mem ? CostNegM8 : CostNegR8);
      break;
    }
    case 4: {  // MUL: SF and PF describe the accumulator before it
      I86Charge(CostMul + variant);
      if (Word) {
        uint32_t acc = w[RegAX];
        // A word product is at most 0xFFFE0001, which fits in 32 bits. DX takes the high half and
        // AX the low half.
        uint32_t p = acc * v;
        w[RegAX] = static_cast<uint16_t>(p);
        w[RegDX] = static_cast<uint16_t>(p >> 16);
        I86Reg.CarryVal = I86Reg.OverVal = w[RegDX] != 0;
        // ZF is set only when the whole product (AX and DX together) is zero.
        I86Reg.ZeroVal = w[RegAX] | w[RegDX];
        I86Reg.SignVal = static_cast<int16_t>(acc);
        I86Reg.ParityVal = static_cast<uint8_t>(acc);
      } else {
        uint32_t acc = b[0];
        uint32_t p = acc * v;
        // A byte MUL writes the full product into AX. For example, AL = 0x20 times 0x10 is 0x0200,
        // giving AH = 2 and setting CF and OF.
        w[RegAX] = static_cast<uint16_t>(p);
        I86Reg.CarryVal = I86Reg.OverVal = (p >> 8) != 0;
        I86Reg.ZeroVal = static_cast<int32_t>(p);
        I86Reg.SignVal = static_cast<int8_t>(acc);
        I86Reg.ParityVal = static_cast<uint8_t>(acc);
      }
      break;
    }
    case 5: {  // IMUL
      I86Charge(CostImul + variant);
      if (Word) {
        int32_t acc = static_cast<int16_t>(w[RegAX]);
        // Both factors are sign-extended, so even -32768 * -32768 = 0x40000000 fits in int32_t.
        int32_t p = acc * static_cast<int16_t>(v);
        w[RegAX] = static_cast<uint16_t>(p);
        // The cast to unsigned before the shift takes DX as the two's-complement high half. For
        // example, a product of -2 gives DX = 0xFFFF and AX = 0xFFFE.
        w[RegDX] = static_cast<uint16_t>(static_cast<uint32_t>(p) >> 16);
        // CF and OF are set when the product does not survive sign-extension from the low half.
        // For example, byte 0x40 * 2 = 128 becomes -128 as an int8_t, so both are set, while -1 *
        // -1 = 1 clears them.
        I86Reg.CarryVal = I86Reg.OverVal = p != static_cast<int16_t>(p);
        I86Reg.ZeroVal = w[RegAX] | w[RegDX];
        I86Reg.SignVal = acc;
        I86Reg.ParityVal = static_cast<uint8_t>(acc);
      } else {
        int32_t acc = static_cast<int8_t>(b[0]);
        int32_t p = acc * static_cast<int8_t>(v);
        w[RegAX] = static_cast<uint16_t>(p);
        I86Reg.CarryVal = I86Reg.OverVal = p != static_cast<int8_t>(p);
        I86Reg.ZeroVal = p;
        I86Reg.SignVal = acc;
        I86Reg.ParityVal = static_cast<uint8_t>(acc);
      }
      break;
    }
    case 6: {  // DIV
      I86Charge(CostDiv + variant);
      // A zero divisor, or a quotient too wide for the result, takes vector 0 with the registers
      // unchanged. The cycles are charged first in either case.
      if (v == 0) { I86TakeInterrupt(0); break; }
      if (Word) {
        uint32_t dividend = static_cast<uint32_t>(w[RegDX]) << 16 | w[RegAX];
        uint32_t q = dividend / v;
        // For example, DX:AX = 0x00010000 divided by 1 gives q = 0x10000, so the processor takes
        // vector 0 instead of storing.
        if (q > 0xFFFF) { I86TakeInterrupt(0); break; }
        w[RegDX] = static_cast<uint16_t>(dividend % v);
        w[RegAX] = static_cast<uint16_t>(q);
      } else {
        uint32_t dividend = w[RegAX];
        uint32_t q = dividend / v;
        // A byte DIV divides all of AX and puts the quotient in AL and the remainder in AH. For
        // example, AX = 0x0100 divided by 1 takes vector 0.
        if (q > 0xFF) { I86TakeInterrupt(0); break; }
        b[1] = static_cast<uint8_t>(dividend % v);
        b[0] = static_cast<uint8_t>(q);
      }
      break;
    }
    default: {  // IDIV: quotient toward zero, remainder with the dividend's sign
      I86Charge(CostIdiv + variant);
      if (v == 0) { I86TakeInterrupt(0); break; }
      if (Word) {
        // int64_t keeps -0x80000000 / -1 from overflowing in the host. Its quotient, 0x80000000,
        // then fails the range check and takes vector 0.
        int64_t dividend = static_cast<int32_t>(static_cast<uint32_t>(w[RegDX]) << 16 | w[RegAX]);
        int64_t divisor = static_cast<int16_t>(v);
        int64_t q = dividend / divisor;
        if (q < -32768 || q > 32767) { I86TakeInterrupt(0); break; }
        // C++ division truncates toward zero and % takes the dividend's sign. For example, -7 / 2
        // gives AX = -3 and DX = -1.
        w[RegDX] = static_cast<uint16_t>(dividend % divisor);
        w[RegAX] = static_cast<uint16_t>(q);
      } else {
        // A byte IDIV divides the signed AX. For example, -32768 / -1 gives 32768, which is out of
        // range and takes vector 0.
        int32_t dividend = static_cast<int16_t>(w[RegAX]);
        int32_t divisor = static_cast<int8_t>(v);
        int32_t q = dividend / divisor;
        if (q < -128 || q > 127) { I86TakeInterrupt(0); break; }
        b[1] = static_cast<uint8_t>(dividend % divisor);
        b[0] = static_cast<uint8_t>(q);
      }
      break;
    }
  }
}

// IMUL r16, r/m16, imm (the 80186's three-operand forms).
template <bool ByteImm>
inline void ImulImmediate() {
  // The r/m word is the source and the reg field the destination. The address routine runs before
  // the immediate so that the displacement is fetched first. 69 takes a word immediate and 6B a
  // byte sign-extended to a word.
  uint32_t m = I86FetchByte();
  bool mem = m < 0xC0;
  int32_t v = static_cast<int16_t>(ReadRm<true>(m));
  int32_t imm = ByteImm ? static_cast<int8_t>(I86FetchByte()) : static_cast<int16_t>(I86FetchWord());
  int32_t p = v * imm;
  I86Reg.Regs[ModRmRegWord[m]] = static_cast<uint16_t>(p);
  // Only CF and OF change. For example, 0x0100 * 0x0100 = 0x10000 stores 0 in the register and
  // sets both.
  I86Reg.CarryVal = I86Reg.OverVal = p != static_cast<int16_t>(p);
  if (ByteImm) I86Charge(mem ? CostImulMI8 : CostImulRI8);
  else I86Charge(mem ? CostImulMI16 : CostImulRI16);
}

// --- Shifts and rotates: the count is used whole, 0 to 255 ---
//
// The body of D0-D3, C0 and C1: a memory operand's address routine has run
// already (the count byte of C0 and C1 follows the displacement).

template <bool Word>
inline void ShiftGroup(uint32_t m, uint32_t count) {
  using W = Width<Word>;
  // For a memory operand, EaAddress must already hold the operand's address; this routine never
  // runs the address routine itself.
  const bool mem = m < 0xC0;
  uint32_t v = mem ? I86ReadMem<Word>(EaAddress) : I86GetRm<Word>(m);
  const int op = (m >> 3) & 7;
  const uint32_t top = W::Sign;
  const int w = W::Bits;
  uint32_t r;
  // A zero count charges the N entry and leaves the operand and every flag unchanged; nothing is
  // written back.
  if (count == 0) {
    if (mem) I86Charge(Word ? CostShiftM16N : CostShiftM8N);
    else I86Charge(CostShiftRN);
    return;
  }
  if (count == 1) {
    if (mem) I86Charge(Word ? CostShiftM16By1 : CostShiftM8By1);
    else I86Charge(CostShiftR1);
    // With a count of 1, OF has a defined value. The rotates leave SF, ZF, PF and AF untouched,
    // while the shifts set AF to 1 and take SF, ZF and PF from the result.
    const uint32_t oldTop = (v & top) ? 1 : 0;
    const uint32_t oldNext = (v & (top >> 1)) ? 1 : 0;
    const uint32_t oldLow = v & 1;
    const uint32_t oldCarry = I86CF() ? 1 : 0;
    switch (op) {
      case 0:  // ROL
        r = ((v << 1) | oldTop) & W::Mask;
        I86Reg.CarryVal = oldTop;
        // After ROL the new top bit is the old next-to-top bit and the new CF is the old top bit,
        // so OF is oldTop ^ oldNext.
        I86Reg.OverVal = oldTop ^ oldNext;
        break;
      case 1:  // ROR
        r = (v >> 1) | (oldLow ? top : 0);
        I86Reg.CarryVal = oldLow;
        // After ROR the top bit is the old low bit and the bit below it is the old top, so OF is
        // their XOR.
        I86Reg.OverVal = oldTop ^ oldLow;
        break;
      case 2:  // RCL
        r = ((v << 1) | oldCarry) & W::Mask;
        I86Reg.CarryVal = oldTop;
        I86Reg.OverVal = oldTop ^ oldNext;
        break;
      case 3:  // RCR
        r = (v >> 1) | (oldCarry ? top : 0);
        I86Reg.CarryVal = oldLow;
        // RCR moves the old CF into the top bit and the old top bit one place down, so OF is
        // oldTop ^ oldCarry.
        I86Reg.OverVal = oldTop ^ oldCarry;
        break;
      case 5:  // SHR
        r = v >> 1;
        I86Reg.CarryVal = oldLow;
        I86Reg.OverVal = oldTop;
        I86Reg.AuxVal = 1;
        W::SetResult(r);
        break;
      case 7:  // SAR
        // SAR keeps the sign bit in place, so the sign never changes and OF is 0.
        r = (v >> 1) | (v & top);
        I86Reg.CarryVal = oldLow;
        I86Reg.OverVal = 0;
        I86Reg.AuxVal = 1;
        W::SetResult(r);
        break;
      // Reg fields 4 and 6 both shift left.
      default:  // SHL, SAL
        r = (v << 1) & W::Mask;
        I86Reg.CarryVal = oldTop;
        I86Reg.OverVal = oldTop ^ oldNext;
        I86Reg.AuxVal = 1;
        W::SetResult(r);
        break;
    }
  } else {
    // Every count from 2 to 255 is charged the same N and More entries. This path does not
    // recompute OverVal, so OF keeps its previous value.
    if (mem) I86CycleBudget -= I86CycleTable[Word ? CostShiftM16N : CostShiftM8N] +
                               I86CycleTable[Word ? CostShiftM16More : CostShiftM8More];
    else I86CycleBudget -= I86CycleTable[CostShiftRN] + I86CycleTable[CostShiftRMore];
    const uint32_t n = count;
    switch (op) {
      case 0: {  // ROL: n rotations of w bits
        // For example, a byte ROL by 9 is a ROL by 1. When k = 0 (a count of 8 or 16), the value
        // is unchanged, but CF still takes its low bit, which is the last bit rotated out of the
        // top.
        uint32_t k = n % w;
        r = k ? ((v << k) | (v >> (w - k))) & W::Mask : v;
        I86Reg.CarryVal = r & 1;
        break;
      }
      case 1: {  // ROR
        uint32_t k = n % w;
        r = k ? ((v >> k) | (v << (w - k))) & W::Mask : v;
        I86Reg.CarryVal = (r & top) ? 1 : 0;
        break;
      }
      case 2:
      case 3: {  // RCL, RCR: rotations of the w + 1 bits CF:value
        uint32_t k = n % (w + 1);
        // A byte RCR by 2 gives k = (9 - 2) % 9 = 7: seven left rotations of the 9-bit CF:value
        // equal two right ones.
        if (op == 3) k = (w + 1 - k) % (w + 1);  // a right rotation is a left one the other way
        uint32_t wide = v | (I86CF() ? W::Carry : 0);
        if (k) wide = ((wide << k) | (wide >> (w + 1 - k))) & (W::Carry | W::Mask);
        r = wide & W::Mask;
        I86Reg.CarryVal = (wide & W::Carry) ? 1 : 0;
        break;
      }
      case 5:  // SHR
        r = n >= static_cast<uint32_t>(w) ? 0 : v >> n;
        // The count is at least 2 here, so n - 1 is a valid shift. At n == w, CF is the old top
        // bit; past w it is 0. For example, a byte SHR by 8 of 0x80 gives 0 with CF set.
        I86Reg.CarryVal = n > static_cast<uint32_t>(w) ? 0 : (v >> (n - 1)) & 1;
        I86Reg.AuxVal = 1;
        W::SetResult(r);
        break;
      case 7: {  // SAR
        int32_t sv = Word ? static_cast<int16_t>(v) : static_cast<int8_t>(v);
        // A count of w or more fills the result with the sign bit and sets CF to the sign, so a
        // negative byte shifted by 200 gives 0xFF with CF set.
        if (n >= static_cast<uint32_t>(w)) {
          r = sv < 0 ? W::Mask : 0;
          I86Reg.CarryVal = sv < 0 ? 1 : 0;
        } else {
          r = static_cast<uint32_t>(sv >> n) & W::Mask;
          I86Reg.CarryVal = (sv >> (n - 1)) & 1;
        }
        I86Reg.AuxVal = 1;
        W::SetResult(r);
        break;
      }
      default:  // SHL, SAL
        r = n >= static_cast<uint32_t>(w) ? 0 : (v << n) & W::Mask;
        // At n == w, CF is the old low bit. For example, a byte SHL by 8 of 0x01 gives 0 with CF
        // set; a count past w clears CF.
        I86Reg.CarryVal = n > static_cast<uint32_t>(w) ? 0 : (v >> (w - n)) & 1;
        I86Reg.AuxVal = 1;
        W::SetResult(r);
        break;
    }
  }
  // The rotates write back too. A memory result goes to EaAddress, so a write to the ROM is
  // dropped byte by byte.
  if (mem) I86WriteMem<Word>(EaAddress, r);
  else I86SetRm<Word>(m, r);
}

// The opcode handlers fetch the ModRM byte, run the address routine of a
// memory operand, then take the count (for C0 and C1 the byte after the
// displacement).
enum CountFrom { CountOne, CountCl, CountImm };
// The address routine runs first so that a C0/C1 count byte is fetched after the displacement. Its
// return value is not needed, because ShiftGroup reads EaAddress. A CL count is used as a full
// byte.
template <bool Word, int From>
inline void ShiftOpcode() {
  uint32_t m = I86FetchByte();
  if (m < 0xC0) I86EaTable[m]();
  uint32_t count = 1;
  if (From == CountCl) count = I86ByteRegs()[2];  // CL
  if (From == CountImm) count = I86FetchByte();
  ShiftGroup<Word>(m, count);
}

}  // namespace

// Callers from other files must run the memory operand's address routine before calling, as
// ShiftOpcode does, since the body works on EaAddress.
void I86ShiftGroupByte(uint32_t m, uint32_t count) { ShiftGroup<false>(m, count); }
void I86ShiftGroupWord(uint32_t m, uint32_t count) { ShiftGroup<true>(m, count); }

// clang-format off
void I86Op00AddRm8Reg8() { AluRmReg<OpAdd, false>(); }
void I86Op01AddRm16Reg16() { AluRmReg<OpAdd, true>(); }
void I86Op02AddReg8Rm8() { AluRegRm<OpAdd, false>(); }
void I86Op03AddReg16Rm16() { AluRegRm<OpAdd, true>(); }
void I86Op04AddAlImm8() { AluAccImm<OpAdd, false>(); }
void I86Op05AddAxImm16() { AluAccImm<OpAdd, true>(); }
void I86Op08OrRm8Reg8() { AluRmReg<OpOr, false>(); }
void I86Op09OrRm16Reg16() { AluRmReg<OpOr, true>(); }
void I86Op0AOrReg8Rm8() { AluRegRm<OpOr, false>(); }
void I86Op0BOrReg16Rm16() { AluRegRm<OpOr, true>(); }
void I86Op0COrAlImm8() { AluAccImm<OpOr, false>(); }
void I86Op0DOrAxImm16() { AluAccImm<OpOr, true>(); }
void I86Op10AdcRm8Reg8() { AluRmReg<OpAdc, false>(); }
void I86Op11AdcRm16Reg16() { AluRmReg<OpAdc, true>(); }
void I86Op12AdcReg8Rm8() { AluRegRm<OpAdc, false>(); }
void I86Op13AdcReg16Rm16() { AluRegRm<OpAdc, true>(); }
void I86Op14AdcAlImm8() { AluAccImm<OpAdc, false>(); }
void I86Op15AdcAxImm16() { AluAccImm<OpAdc, true>(); }
void I86Op18SbbRm8Reg8() { AluRmReg<OpSbb, false>(); }
void I86Op19SbbRm16Reg16() { AluRmReg<OpSbb, true>(); }
void I86Op1ASbbReg8Rm8() { AluRegRm<OpSbb, false>(); }
void I86Op1BSbbReg16Rm16() { AluRegRm<OpSbb, true>(); }
void I86Op1CSbbAlImm8() { AluAccImm<OpSbb, false>(); }
void I86Op1DSbbAxImm16() { AluAccImm<OpSbb, true>(); }
void I86Op20AndRm8Reg8() { AluRmReg<OpAnd, false>(); }
void I86Op21AndRm16Reg16() { AluRmReg<OpAnd, true>(); }
void I86Op22AndReg8Rm8() { AluRegRm<OpAnd, false>(); }
void I86Op23AndReg16Rm16() { AluRegRm<OpAnd, true>(); }
void I86Op24AndAlImm8() { AluAccImm<OpAnd, false>(); }
void I86Op25AndAxImm16() { AluAccImm<OpAnd, true>(); }
void I86Op28SubRm8Reg8() { AluRmReg<OpSub, false>(); }
void I86Op29SubRm16Reg16() { AluRmReg<OpSub, true>(); }
void I86Op2ASubReg8Rm8() { AluRegRm<OpSub, false>(); }
void I86Op2BSubReg16Rm16() { AluRegRm<OpSub, true>(); }
void I86Op2CSubAlImm8() { AluAccImm<OpSub, false>(); }
void I86Op2DSubAxImm16() { AluAccImm<OpSub, true>(); }
void I86Op30XorRm8Reg8() { AluRmReg<OpXor, false>(); }
void I86Op31XorRm16Reg16() { AluRmReg<OpXor, true>(); }
void I86Op32XorReg8Rm8() { AluRegRm<OpXor, false>(); }
void I86Op33XorReg16Rm16() { AluRegRm<OpXor, true>(); }
void I86Op34XorAlImm8() { AluAccImm<OpXor, false>(); }
void I86Op35XorAxImm16() { AluAccImm<OpXor, true>(); }
// CMP runs the SUB calculation and keeps only its flags.
void I86Op38CmpRm8Reg8() { AluRmReg<OpCmp, false>(); }
void I86Op39CmpRm16Reg16() { AluRmReg<OpCmp, true>(); }
void I86Op3ACmpReg8Rm8() { AluRegRm<OpCmp, false>(); }
void I86Op3BCmpReg16Rm16() { AluRegRm<OpCmp, true>(); }
void I86Op3CCmpAlImm8() { AluAccImm<OpCmp, false>(); }
void I86Op3DCmpAxImm16() { AluAccImm<OpCmp, true>(); }
// TEST has only the r/m-with-reg forms; the operand order does not matter for AND.
void I86Op84TestRm8Reg8() { AluRmReg<OpTest, false>(); }
void I86Op85TestRm16Reg16() { AluRmReg<OpTest, true>(); }
void I86OpA8TestAlImm8() { AluAccImm<OpTest, false>(); }
void I86OpA9TestAxImm16() { AluAccImm<OpTest, true>(); }
void I86Op80AluRm8Imm8() { AluGroup<false, 1, CostAluRI8, CostAluMI8, CostCmpMI8>(); }
void I86Op81AluRm16Imm16() { AluGroup<true, 2, CostAluRI16, CostAluMI16, CostCmpMI16>(); }
// 82 decodes exactly like 80, with the same cost entries.
void I86Op82AluRm8Imm8Alt() { AluGroup<false, 1, CostAluRI8, CostAluMI8, CostCmpMI8>(); }
// 83 sign-extends its byte immediate to a word and has its own cost entries.
void I86Op83AluRm16SImm8() { AluGroup<true, 3, CostAluRS16, CostAluMS16, CostCmpMS16>(); }
void I86Op40IncAx() { IncDecReg<RegAX, true>(); }
void I86Op41IncCx() { IncDecReg<RegCX, true>(); }
void I86Op42IncDx() { IncDecReg<RegDX, true>(); }
void I86Op43IncBx() { IncDecReg<RegBX, true>(); }
void I86Op44IncSp() { IncDecReg<RegSP, true>(); }
void I86Op45IncBp() { IncDecReg<RegBP, true>(); }
void I86Op46IncSi() { IncDecReg<RegSI, true>(); }
void I86Op47IncDi() { IncDecReg<RegDI, true>(); }
void I86Op48DecAx() { IncDecReg<RegAX, false>(); }
void I86Op49DecCx() { IncDecReg<RegCX, false>(); }
void I86Op4ADecDx() { IncDecReg<RegDX, false>(); }
void I86Op4BDecBx() { IncDecReg<RegBX, false>(); }
void I86Op4CDecSp() { IncDecReg<RegSP, false>(); }
void I86Op4DDecBp() { IncDecReg<RegBP, false>(); }
void I86Op4EDecSi() { IncDecReg<RegSI, false>(); }
void I86Op4FDecDi() { IncDecReg<RegDI, false>(); }
void I86OpF6Group() { MulDivGroup<false>(); }
void I86OpF7Group() { MulDivGroup<true>(); }
// IMUL 69 takes a word immediate and 6B a sign-extended byte; both write a 16-bit register.
void I86Op69ImulReg16Rm16Imm16() { ImulImmediate<false>(); }
void I86Op6BImulReg16Rm16Imm8() { ImulImmediate<true>(); }
void I86OpD0ShiftRm8By1() { ShiftOpcode<false, CountOne>(); }
void I86OpD1ShiftRm16By1() { ShiftOpcode<true, CountOne>(); }
void I86OpD2ShiftRm8ByCl() { ShiftOpcode<false, CountCl>(); }
void I86OpD3ShiftRm16ByCl() { ShiftOpcode<true, CountCl>(); }
void I86OpC0ShiftRm8Imm8() { ShiftOpcode<false, CountImm>(); }
void I86OpC1ShiftRm16Imm8() { ShiftOpcode<true, CountImm>(); }
// clang-format on

// --- Decimal and ASCII adjustments ---

// DAA and DAS as the 8086 and 80186 do them: the 0x60 step looks at the AL
// and CF the instruction started with, against 0x99, or against 0x9F when
// AF was set (the two share the chip's adjustment logic, and DAS takes the
// same thresholds as DAA); the borrow or carry of the 0x06 step does not
// reach CF. On every AL a BCD addition or subtraction leaves this is the
// documented adjustment.
void I86Op27Daa() {
  // For example, AL = 0x9A with AF and CF clear: the low nibble A is above 9, giving 0xA0 with AF
  // set; 0x9A is above 0x99, giving 0x00 with CF set. OF is never touched.
  uint8_t* b = I86ByteRegs();
  const uint8_t old = b[0];
  const bool oldCarry = I86CF();
  const bool oldAux = I86AF();
  // When this step is skipped, AF was already clear, so it stays clear without a store.
  if (oldAux || (old & 0x0F) > 9) {
    b[0] = static_cast<uint8_t>(old + 6);
    I86Reg.AuxVal = 1;
  }
  if (oldCarry || old > (oldAux ? 0x9F : 0x99)) {
    b[0] = static_cast<uint8_t>(b[0] + 0x60);
    I86Reg.CarryVal = 1;
  } else {
    I86Reg.CarryVal = 0;
  }
  I86SetResultFlags8(b[0]);
  I86Charge(CostDaa);
}

// For example, 0x10 - 0x01 leaves AL = 0x0F with AF set: the low step gives 0x09, and 0x0F is not
// above 0x9F, so CF is cleared and the BCD answer 09 stands.
void I86Op2FDas() {
  uint8_t* b = I86ByteRegs();
  const uint8_t old = b[0];
  const bool oldCarry = I86CF();
  const bool oldAux = I86AF();
  if (oldAux || (old & 0x0F) > 9) {
    b[0] = static_cast<uint8_t>(old - 6);
    I86Reg.AuxVal = 1;
  }
  if (oldCarry || old > (oldAux ? 0x9F : 0x99)) {
    b[0] = static_cast<uint8_t>(b[0] - 0x60);
    I86Reg.CarryVal = 1;
  } else {
    I86Reg.CarryVal = 0;
  }
  I86SetResultFlags8(b[0]);
  I86Charge(CostDas);
}

// Only CF and AF change; SF, ZF, PF and OF keep their values. For example, AL = 0x0B with AH = 0
// gives AX = 0x0101.
void I86Op37Aaa() {
  // The 6 goes to AL alone (no carry into AH), and AH takes 1.
  uint8_t* b = I86ByteRegs();
  if (I86AF() || (b[0] & 0x0F) > 9) {
    b[0] = static_cast<uint8_t>(b[0] + 6);
    b[1] = static_cast<uint8_t>(b[1] + 1);
    I86Reg.CarryVal = I86Reg.AuxVal = 1;
  } else {
    I86Reg.CarryVal = I86Reg.AuxVal = 0;
  }
  b[0] &= 0x0F;
  I86Charge(CostAaa);
}

// For example, AL = 0xFF with AF set gives AL = 0xF9, AH one lower (wrapping at 8 bits), and then
// AL = 0x09 once masked.
void I86Op3FAas() {
  uint8_t* b = I86ByteRegs();
  if (I86AF() || (b[0] & 0x0F) > 9) {
    b[0] = static_cast<uint8_t>(b[0] - 6);
    b[1] = static_cast<uint8_t>(b[1] - 1);
    I86Reg.CarryVal = I86Reg.AuxVal = 1;
  } else {
    I86Reg.CarryVal = I86Reg.AuxVal = 0;
  }
  b[0] &= 0x0F;
  I86Charge(CostAas);
}

// The immediate is the base and need not be 10. For example, AL = 0x2F (47) with base 10 gives AH
// = 4 and AL = 7. A zero base takes vector 0 after the charge, with AX unchanged. SF, ZF and PF
// come from the new AL.
void I86OpD4Aam() {
  uint8_t* b = I86ByteRegs();
  uint8_t n = I86FetchByte();
  I86Charge(CostAam);
  if (n == 0) {
    I86TakeInterrupt(0);
    return;
  }
  uint8_t al = b[0];
  b[1] = static_cast<uint8_t>(al / n);
  b[0] = static_cast<uint8_t>(al % n);
  I86SetResultFlags8(b[0]);
}

// AL + AH * n is truncated to 8 bits and AH is cleared. For example, AH = 4, AL = 7 and n = 10
// give AL = 0x2F. A zero n leaves AL as it was and still clears AH. There is no division, so no
// interrupt is possible.
void I86OpD5Aad() {
  uint8_t* b = I86ByteRegs();
  uint8_t n = I86FetchByte();
  b[0] = static_cast<uint8_t>(b[0] + b[1] * n);
  b[1] = 0;
  I86SetResultFlags8(b[0]);
  I86Charge(CostAad);
}
