// The 80186's processor state and the small operations every instruction
// handler shares: memory access, the stack, the lazy flags and the
// effective-address routines. Used by the core's own source files
// (tube/i86*.cpp), the vector runner and the tests; the rest of the machine
// reaches the processor through tube/i86.h.
//
// Memory is the 1 MB the processor sees. Every linear address is masked to
// 20 bits at every access, so addresses wrap at 1 MB; a word is two byte
// accesses at consecutive linear addresses, so a word at offset 0xFFFF of a
// segment takes its high byte from the next linear address. The top 64 KB
// (0xF0000 up) is the BIOS ROM and ignores writes, byte by byte.
//
// Flags are lazy: an arithmetic instruction stores the values each flag is
// derived from (CF: CarryVal != 0, PF: parity table of ParityVal, AF:
// AuxVal != 0, ZF: ZeroVal == 0, SF: SignVal < 0, OF: OverVal != 0, DF:
// DirVal < 0) and the flags word is built only where it is read whole.
#pragma once

#include <cstdint>

#include "tube/tube.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the byte registers are the bytes of the word registers in host order");

// Word registers in encoding order, and the segment registers in theirs.
enum I86Reg16 { RegAX, RegCX, RegDX, RegBX, RegSP, RegBP, RegSI, RegDI };
enum I86Seg { SegES, SegCS, SegSS, SegDS };

struct I86Registers {
  uint16_t Regs[8];        // AX CX DX BX SP BP SI DI; AL CL DL BL are bytes 0 2 4 6, AH CH DH BH 1 3 5 7
  uint32_t Pc;             // linear address of the next code byte: CS base + IP (reads mask it)
  uint32_t SegBase[4];     // selector * 16, ES CS SS DS
  uint16_t SegSel[4];
  int32_t AuxVal;
  int32_t OverVal;
  int32_t SignVal;
  int32_t ZeroVal;
  int32_t CarryVal;
  int32_t DirVal;          // +1 with DF clear, -1 with DF set
  uint8_t ParityVal;
  uint8_t TrapFlag;
  uint8_t IntFlag;
  uint8_t IrqLineTaken;    // Tube line last delivered: 0 none, 1 R1 (bit 0), 2 R4 (bit 1)
  uint8_t TestLine;        // the TEST input WAIT polls; nothing drives it
  int32_t ExtraCycles;     // interrupt entries charged during the current run
};

extern I86Registers I86Reg;
inline uint8_t* I86ByteRegs() { return reinterpret_cast<uint8_t*>(I86Reg.Regs); }

constexpr uint32_t I86AddressMask = 0xFFFFF;
constexpr uint32_t I86RomStart = 0xF0000;
extern unsigned char I86Memory[0x100000];
// Writes at or above this linear address are dropped: the ROM boundary,
// 0xF0000. The vector runner lifts it, as its vectors treat all 1 MB as RAM.
extern uint32_t I86WritableLimit;

extern int32_t I86CycleBudget;
extern uint8_t SegOverride;
extern uint32_t OverrideBase;
extern uint32_t EaAddress;
extern uint16_t EaOffset;

// Step state. A prefix, and an instruction that runs the next one at once,
// asks the step loop for the next opcode through I86ChainNext instead of
// calling its handler, so a long run of such bytes never deepens the host
// stack. I86InstrStart is the first byte (prefixes included) of the
// instruction being executed within the step: where a suspended repeated
// string instruction and BOUND's interrupt resume.
enum I86RepeatMode : uint8_t { RepNone = 0xFF, RepWhileNotEqual = 0, RepWhileEqual = 1 };
extern uint8_t I86ChainNext;
extern uint8_t I86RepeatPrefix;   // I86RepeatMode of the repeat prefix in force
extern uint32_t I86InstrStart;
extern uint8_t I86PendingTraps;   // single-step traps owed after the next instruction
extern uint8_t I86PendingIrqCheck;
extern uint8_t I86Halted;

using I86Handler = void (*)();
using I86EaRoutine = uint32_t (*)();
extern const I86Handler I86OpcodeTable[256];
extern const I86EaRoutine I86EaTable[192];
extern uint32_t ModRmRegWord[256];
extern uint32_t ModRmRegByte[256];
extern uint32_t ModRmRmWord[256];
extern uint32_t ModRmRmByte[256];
extern uint8_t I86ParityTable[256];

// Entries of the cycle table, by what charges them.
enum I86Cost {
  CostIntEntry = 4, CostIret = 5, CostInt3 = 6, CostIntImm = 7, CostIntoNone = 8, CostIntoTaken = 9,
  CostSegPrefix = 10, CostFlagOp = 11, CostLahf = 12, CostSahf = 13,
  CostAaa = 14, CostAas = 15, CostAam = 16, CostAad = 17, CostDaa = 18, CostDas = 19,
  CostCbw = 20, CostCwd = 21, CostLesLds = 23, CostLea = 24, CostNop = 25, CostWait = 26, CostXlat = 27,
  CostJmpShort = 28, CostJmpNear = 29, CostJmpFar = 30,
  CostJmpReg = 31, CostJmpMem = 32, CostJmpMemFar = 33, CostCallNear = 34, CostCallFar = 35,
  CostCallReg = 36, CostCallMem = 37, CostCallMemFar = 38,
  CostRet = 39, CostRetf = 40, CostRetImm = 41, CostRetfImm = 42,
  CostJccNot = 43, CostJccTaken = 44, CostJcxzNot = 45, CostJcxzTaken = 46,
  CostLoopNot = 47, CostLoopTaken = 48, CostLoopeNot = 49, CostLoopeTaken = 50,
  CostInAlImm = 51, CostInAxImm = 52, CostInAlDx = 53, CostInAxDx = 54,
  CostOutImmAl = 55, CostOutImmAx = 56, CostOutDxAl = 57, CostOutDxAx = 58,
  CostMovRR8 = 59, CostMovRM8 = 60, CostMovMR8 = 61, CostMovRI8 = 62, CostMovMI8 = 63,
  CostMovRR16 = 64, CostMovRM16 = 65, CostMovMR16 = 66, CostMovRI16 = 67, CostMovMI16 = 68,
  CostMovAlMem = 69, CostMovAxMem = 70, CostMovMemAl = 71, CostMovMemAx = 72,
  CostMovSregReg = 73, CostMovSregMem = 74, CostMovRegSreg = 75, CostMovMemSreg = 76,
  CostXchgR8 = 77, CostXchgM8 = 78, CostXchgR16 = 79, CostXchgM16 = 80, CostXchgAx = 81,
  CostPushReg = 82, CostPushMem = 83, CostPushSeg = 84, CostPushf = 85,
  CostPopReg = 86, CostPopMem = 87, CostPopSeg = 88, CostPopf = 89,
  CostAluRR8 = 90, CostAluRM8 = 91, CostAluMR8 = 92, CostAluRI8 = 93, CostAluMI8 = 94, CostCmpMI8 = 95,
  CostAluRR16 = 96, CostAluRM16 = 97, CostAluMR16 = 98, CostAluRI16 = 99, CostAluMI16 = 100,
  CostCmpMI16 = 101, CostAluRS16 = 102, CostAluMS16 = 103, CostCmpMS16 = 104,
  CostMul = 105, CostImul = 109, CostDiv = 113, CostIdiv = 117,  // + 0 byte reg, 1 word reg, 2 byte mem, 3 word mem
  CostIncR8 = 121, CostIncR16 = 122, CostIncM8 = 123, CostIncM16 = 124,
  CostNegR8 = 125, CostNegR16 = 126, CostNegM8 = 127, CostNegM16 = 128,
  CostShiftR1 = 129, CostShiftRN = 130, CostShiftRMore = 131,
  CostShiftM8By1 = 132, CostShiftM8N = 133, CostShiftM8More = 134,
  CostShiftM16By1 = 135, CostShiftM16N = 136, CostShiftM16More = 137,
  CostCmpsb = 138, CostCmpsw = 141, CostScasb = 144, CostScasw = 147, CostLodsb = 150, CostLodsw = 153,
  CostStosb = 156, CostStosw = 159, CostMovsb = 162, CostMovsw = 165,   // + 0 single, 1 entry, 2 element
  CostInsb = 172, CostInsw = 175, CostOutsb = 178, CostOutsw = 181,
  CostPushImm = 184, CostPusha = 185, CostPopa = 186,
  CostImulRI8 = 187, CostImulMI8 = 188, CostImulRI16 = 189, CostImulMI16 = 190,
  CostEnter0 = 191, CostEnter1 = 192, CostEnterBase = 193, CostEnterLevel = 194,
  CostLeave = 195, CostBound = 196,
};
constexpr int I86CycleTableSize = 204;
extern const uint8_t I86CycleDefaults[I86CycleTableSize];
extern uint8_t I86CycleTable[I86CycleTableSize];

inline void I86Charge(int entry) { I86CycleBudget -= I86CycleTable[entry]; }

// --- Memory --------------------------------------------------------------

inline uint8_t I86ReadByte(uint32_t linear) { return I86Memory[linear & I86AddressMask]; }
inline uint16_t I86ReadWord(uint32_t linear) {
  return static_cast<uint16_t>(I86ReadByte(linear) | I86ReadByte(linear + 1) << 8);
}
inline void I86WriteByte(uint32_t linear, uint8_t value) {
  linear &= I86AddressMask;
  if (linear < I86WritableLimit) I86Memory[linear] = value;
}
inline void I86WriteWord(uint32_t linear, uint16_t value) {
  I86WriteByte(linear, static_cast<uint8_t>(value));
  I86WriteByte(linear + 1, static_cast<uint8_t>(value >> 8));
}
// IP wraps within the code segment: an instruction whose bytes run past
// CS:FFFF takes the rest from CS:0000.
inline uint8_t I86FetchByte() {
  const uint32_t pc = I86Reg.Pc;
  const uint32_t next = pc + 1;
  I86Reg.Pc = static_cast<uint16_t>(next - I86Reg.SegBase[SegCS]) == 0 ? I86Reg.SegBase[SegCS] : next;
  return I86ReadByte(pc);
}
inline uint16_t I86FetchWord() {
  uint16_t low = I86FetchByte();
  return static_cast<uint16_t>(low | I86FetchByte() << 8);
}

template <bool Word>
inline uint32_t I86FetchImmediate() {
  return Word ? I86FetchWord() : I86FetchByte();
}

inline void I86PushWord(uint16_t value) {
  I86Reg.Regs[RegSP] = static_cast<uint16_t>(I86Reg.Regs[RegSP] - 2);
  I86WriteWord(I86Reg.SegBase[SegSS] + I86Reg.Regs[RegSP], value);
}
inline uint16_t I86PopWord() {
  uint16_t value = I86ReadWord(I86Reg.SegBase[SegSS] + I86Reg.Regs[RegSP]);
  I86Reg.Regs[RegSP] = static_cast<uint16_t>(I86Reg.Regs[RegSP] + 2);
  return value;
}

// The base of a DS-relative operand the handler forms itself.
inline uint32_t I86DataBase() { return SegOverride ? OverrideBase : I86Reg.SegBase[SegDS]; }

inline uint16_t I86Ip() { return static_cast<uint16_t>(I86Reg.Pc - I86Reg.SegBase[SegCS]); }
inline void I86LoadSeg(int seg, uint16_t selector) {
  I86Reg.SegSel[seg] = selector;
  I86Reg.SegBase[seg] = static_cast<uint32_t>(selector) << 4;
}
inline void I86LoadCsIp(uint16_t selector, uint16_t offset) {
  I86LoadSeg(SegCS, selector);
  I86Reg.Pc = (I86Reg.SegBase[SegCS] + offset) & I86AddressMask;
}
inline void I86JumpNear(uint16_t ip) { I86Reg.Pc = (I86Reg.SegBase[SegCS] + ip) & I86AddressMask; }

// --- Operands of a ModRM byte m ---------------------------------------------
// The reg field's register and, for m >= 0xC0, the r/m field's, in the width
// of the instruction; a memory r/m operand is read and written at the
// address its routine in I86EaTable formed.

template <bool Word>
inline uint32_t I86GetReg(uint32_t m) {
  return Word ? I86Reg.Regs[ModRmRegWord[m]] : I86ByteRegs()[ModRmRegByte[m]];
}
template <bool Word>
inline void I86SetReg(uint32_t m, uint32_t v) {
  if (Word) I86Reg.Regs[ModRmRegWord[m]] = static_cast<uint16_t>(v);
  else I86ByteRegs()[ModRmRegByte[m]] = static_cast<uint8_t>(v);
}
template <bool Word>
inline uint32_t I86GetRm(uint32_t m) {
  return Word ? I86Reg.Regs[ModRmRmWord[m]] : I86ByteRegs()[ModRmRmByte[m]];
}
template <bool Word>
inline void I86SetRm(uint32_t m, uint32_t v) {
  if (Word) I86Reg.Regs[ModRmRmWord[m]] = static_cast<uint16_t>(v);
  else I86ByteRegs()[ModRmRmByte[m]] = static_cast<uint8_t>(v);
}
template <bool Word>
inline uint32_t I86ReadMem(uint32_t linear) {
  return Word ? I86ReadWord(linear) : I86ReadByte(linear);
}
template <bool Word>
inline void I86WriteMem(uint32_t linear, uint32_t v) {
  if (Word) I86WriteWord(linear, static_cast<uint16_t>(v));
  else I86WriteByte(linear, static_cast<uint8_t>(v));
}

// --- Flags ---------------------------------------------------------------

inline bool I86CF() { return I86Reg.CarryVal != 0; }
inline bool I86PF() { return I86ParityTable[I86Reg.ParityVal] != 0; }
inline bool I86AF() { return I86Reg.AuxVal != 0; }
inline bool I86ZF() { return I86Reg.ZeroVal == 0; }
inline bool I86SF() { return I86Reg.SignVal < 0; }
inline bool I86OF() { return I86Reg.OverVal != 0; }

inline void I86SetResultFlags8(uint32_t result) {
  I86Reg.SignVal = I86Reg.ZeroVal = static_cast<int8_t>(result);
  I86Reg.ParityVal = static_cast<uint8_t>(result);
}
inline void I86SetResultFlags16(uint32_t result) {
  I86Reg.SignVal = I86Reg.ZeroVal = static_cast<int16_t>(result);
  I86Reg.ParityVal = static_cast<uint8_t>(result);
}

// The flags of a - b - c, formed in 32 bits so that the bit above the
// operand width is the borrow; returns the difference in the operand width.
template <bool Word>
inline uint32_t I86SubtractFlags(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t r = a - b - c;
  I86Reg.CarryVal = r & (Word ? 0x10000 : 0x100);
  I86Reg.OverVal = (a ^ b) & (a ^ r) & (Word ? 0x8000 : 0x80);
  I86Reg.AuxVal = (a ^ b ^ r) & 0x10;
  if (Word) I86SetResultFlags16(r);
  else I86SetResultFlags8(r);
  return r & (Word ? 0xFFFF : 0xFF);
}
// INC and DEC of a: every arithmetic flag but CF, which they leave alone.
template <bool Word>
inline uint32_t I86IncDecFlags(uint32_t a, bool inc) {
  const uint32_t r = (inc ? a + 1 : a - 1) & (Word ? 0xFFFF : 0xFF);
  I86Reg.OverVal = (inc ? r : a) & (a ^ r) & (Word ? 0x8000 : 0x80);
  I86Reg.AuxVal = (a ^ r) & 0x10;
  if (Word) I86SetResultFlags16(r);
  else I86SetResultFlags8(r);
  return r;
}

uint16_t I86ComposeFlags();
void I86ExpandFlags(uint16_t word);

// --- Core operations -----------------------------------------------------

void I86TakeInterrupt(int vector);
void I86BuildDecodeTables();
void I86ColdReset();
// One step of the execute loop: an instruction with its prefixes and with
// the instructions that run at once after it. No Tube interrupt or DMA.
void I86ExecuteStep();
// One instruction with its prefixes alone, stopping before an instruction
// that would run at once after it: the unit single-instruction test vectors
// describe.
void I86ExecuteInstruction();
// A prefix ends its handler by asking for the next opcode in the same step.
inline void I86ChainPrefix() { I86ChainNext = 1; }
// POP SS, MOV SS, STI and POPF with TF set run the next instruction at once.
inline void I86RunNextAtOnce() {
  I86ChainNext = 2;
  I86InstrStart = I86Reg.Pc;
  I86RepeatPrefix = RepNone;
}
// The re-entry of a delivered Tube interrupt line that is still asserted,
// after STI, POPF and IRET have set IF. (IrqLineTaken 1 and 2 are the line
// bits 0x01 and 0x02; the host may have dropped the line since the last
// instruction boundary.)
inline void I86ReenterTubeIrq() {
  if (I86Reg.IntFlag && (I86Reg.IrqLineTaken & TubeParaIrqLines)) I86TakeInterrupt(0x0C);
}
// Pops and expands the flags, with the single-step trap and the re-entry of
// the Tube interrupt: POPF and IRET.
void I86PopFlags();
void I86OpUndefined();
// The register form of an instruction that needs a memory operand (LEA,
// LES, LDS, BOUND, FF /3 and /5) and FF /7: handled as an unused opcode.
void I86UnusedRegisterForm();
// The shift and rotate bodies of D0-D3, C0 and C1.
void I86ShiftGroupByte(uint32_t modrm, uint32_t count);
void I86ShiftGroupWord(uint32_t modrm, uint32_t count);

// Port I/O and the DMA channel (tube/i86link.cpp).
uint8_t I86PortInput(uint32_t port);
void I86PortOutput(uint32_t port, uint32_t value);
