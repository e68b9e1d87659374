// 80186 core: the register block, the decode and cycle tables, the
// effective-address routines, interrupt entry, reset and the execute loop.
#include "tube/i86.h"

#include "tube/i86_ops.h"
#include "tube/i86_state.h"
#include "tube/tube.h"

I86Registers I86Reg;
alignas(64) unsigned char I86Memory[0x100000];
uint32_t I86WritableLimit = I86RomStart;

int32_t I86CycleBudget = 0;
uint8_t SegOverride = 0;
uint32_t OverrideBase = 0;
uint32_t EaAddress = 0;
uint16_t EaOffset = 0;

uint8_t I86ChainNext = 0;
uint8_t I86RepeatPrefix = RepNone;
uint32_t I86InstrStart = 0;
uint8_t I86PendingTraps = 0;
uint8_t I86PendingIrqCheck = 0;
uint8_t I86Halted = 0;

uint32_t ModRmRegWord[256];
uint32_t ModRmRegByte[256];
uint32_t ModRmRmWord[256];
uint32_t ModRmRmByte[256];
uint8_t I86ParityTable[256];

// Cycle costs in 80186 clocks; what charges each entry is named in
// tube/i86_state.h. Entries 0-3 spell 80186 as a 32-bit number.
const uint8_t I86CycleDefaults[I86CycleTableSize] = {
    58, 57, 1, 0,                                 // 0-3
    45, 28, 0, 2, 4, 3,                           // 4-9: interrupt entry, IRET, INT 3, INT n, INTO
    2, 2, 2, 3,                                   // 10-13: prefix, flag ops, LAHF, SAHF
    8, 7, 19, 15, 4, 4,                           // 14-19: AAA AAS AAM AAD DAA DAS
    2, 4, 2, 18, 6, 2, 6, 11,                     // 20-27: CBW CWD - LES/LDS LEA NOP WAIT XLAT
    14, 14, 14, 11, 17, 26,                       // 28-33: jumps
    15, 23, 13, 19, 38,                           // 34-38: calls
    16, 22, 18, 25,                               // 39-42: returns
    4, 13, 5, 15, 6, 16, 6, 16,                   // 43-50: Jcc, JCXZ, LOOP, LOOPE
    10, 10, 8, 8, 9, 9, 7, 7,                     // 51-58: IN, OUT
    2, 9, 12, 3, 12,                              // 59-63: MOV byte
    2, 9, 12, 4, 13,                              // 64-68: MOV word
    8, 8, 9, 9,                                   // 69-72: MOV accumulator, direct
    2, 11, 2, 11,                                 // 73-76: MOV segment
    4, 17, 4, 17, 3,                              // 77-81: XCHG
    10, 16, 9, 9,                                 // 82-85: PUSH
    10, 20, 8, 8,                                 // 86-89: POP
    3, 10, 10, 4, 16, 10,                         // 90-95: byte ALU
    3, 10, 10, 4, 16, 10,                         // 96-101: word ALU
    4, 16, 10,                                    // 102-104: word ALU, sign-extended immediate
    26, 35, 32, 41, 25, 34, 31, 40,               // 105-112: MUL IMUL
    29, 38, 35, 44, 44, 53, 50, 59,               // 113-120: DIV IDIV
    3, 3, 15, 15, 3, 3, 10, 10,                   // 121-128: INC/DEC, NEG/NOT
    2, 5, 1, 15, 17, 1, 15, 17, 1,                // 129-137: shifts
    22, 5, 22, 22, 5, 22,                         // 138-143: CMPS
    15, 5, 15, 15, 5, 15,                         // 144-149: SCAS
    12, 6, 11, 12, 6, 11,                         // 150-155: LODS
    10, 6, 9, 10, 6, 9,                           // 156-161: STOS
    14, 8, 8, 14, 8, 8,                           // 162-167: MOVS
    255, 255, 255, 255,                           // 168-171
    14, 8, 8, 14, 8, 8,                           // 172-177: INS
    14, 8, 8, 14, 8, 8,                           // 178-183: OUTS
    10, 36, 51, 22, 29, 25, 32,                   // 184-190: PUSH imm, PUSHA, POPA, IMUL imm
    15, 25, 4, 16, 8, 33,                         // 191-196: ENTER, LEAVE, BOUND
    0, 0, 0, 255, 255, 255, 255,                  // 197-203
};
uint8_t I86CycleTable[I86CycleTableSize];

// ---------------------------------------------------------------------------
// Effective addresses. The rm field picks the register sum and the default
// segment (SS for the BP forms), the mod field the displacement; the offset
// wraps at 64 KB, the base plus offset is masked only when memory is touched.

namespace {

constexpr uint8_t EaCostMod0[8] = {7, 8, 8, 7, 5, 5, 6, 5};
constexpr uint8_t EaCostDisp[8] = {11, 12, 12, 11, 9, 9, 9, 9};

template <int Mod, int Rm>
inline uint32_t EffectiveAddress() {
  const uint16_t* r = I86Reg.Regs;
  uint16_t disp = 0;
  if (Mod == 1) disp = static_cast<uint16_t>(static_cast<int8_t>(I86FetchByte()));
  else if (Mod == 2 || (Mod == 0 && Rm == 6)) disp = I86FetchWord();
  uint32_t sum;
  bool stack = false;
  switch (Rm) {
    case 0: sum = r[RegBX] + r[RegSI]; break;
    case 1: sum = r[RegBX] + r[RegDI]; break;
    case 2: sum = r[RegBP] + r[RegSI]; stack = true; break;
    case 3: sum = r[RegBP] + r[RegDI]; stack = true; break;
    case 4: sum = r[RegSI]; break;
    case 5: sum = r[RegDI]; break;
    case 6: sum = Mod == 0 ? 0 : r[RegBP]; stack = Mod != 0; break;
    default: sum = r[RegBX]; break;
  }
  EaOffset = static_cast<uint16_t>(sum + disp);
  uint32_t base = SegOverride ? OverrideBase : I86Reg.SegBase[stack ? SegSS : SegDS];
  EaAddress = base + EaOffset;
  I86CycleBudget -= Mod == 0 ? EaCostMod0[Rm] : EaCostDisp[Rm];
  return EaAddress;
}

}  // namespace

uint32_t I86EaBxSi() { return EffectiveAddress<0, 0>(); }
uint32_t I86EaBxDi() { return EffectiveAddress<0, 1>(); }
uint32_t I86EaBpSi() { return EffectiveAddress<0, 2>(); }
uint32_t I86EaBpDi() { return EffectiveAddress<0, 3>(); }
uint32_t I86EaSi() { return EffectiveAddress<0, 4>(); }
uint32_t I86EaDi() { return EffectiveAddress<0, 5>(); }
uint32_t I86EaDirect() { return EffectiveAddress<0, 6>(); }
uint32_t I86EaBx() { return EffectiveAddress<0, 7>(); }
uint32_t I86EaBxSiDisp8() { return EffectiveAddress<1, 0>(); }
uint32_t I86EaBxDiDisp8() { return EffectiveAddress<1, 1>(); }
uint32_t I86EaBpSiDisp8() { return EffectiveAddress<1, 2>(); }
uint32_t I86EaBpDiDisp8() { return EffectiveAddress<1, 3>(); }
uint32_t I86EaSiDisp8() { return EffectiveAddress<1, 4>(); }
uint32_t I86EaDiDisp8() { return EffectiveAddress<1, 5>(); }
uint32_t I86EaBpDisp8() { return EffectiveAddress<1, 6>(); }
uint32_t I86EaBxDisp8() { return EffectiveAddress<1, 7>(); }
uint32_t I86EaBxSiDisp16() { return EffectiveAddress<2, 0>(); }
uint32_t I86EaBxDiDisp16() { return EffectiveAddress<2, 1>(); }
uint32_t I86EaBpSiDisp16() { return EffectiveAddress<2, 2>(); }
uint32_t I86EaBpDiDisp16() { return EffectiveAddress<2, 3>(); }
uint32_t I86EaSiDisp16() { return EffectiveAddress<2, 4>(); }
uint32_t I86EaDiDisp16() { return EffectiveAddress<2, 5>(); }
uint32_t I86EaBpDisp16() { return EffectiveAddress<2, 6>(); }
uint32_t I86EaBxDisp16() { return EffectiveAddress<2, 7>(); }

#define I86_EA_ROW(a, b, c, d, e, f, g, h) a, b, c, d, e, f, g, h
#define I86_EA_MOD(a, b, c, d, e, f, g, h)                                  \
  I86_EA_ROW(a, b, c, d, e, f, g, h), I86_EA_ROW(a, b, c, d, e, f, g, h),   \
      I86_EA_ROW(a, b, c, d, e, f, g, h), I86_EA_ROW(a, b, c, d, e, f, g, h), \
      I86_EA_ROW(a, b, c, d, e, f, g, h), I86_EA_ROW(a, b, c, d, e, f, g, h), \
      I86_EA_ROW(a, b, c, d, e, f, g, h), I86_EA_ROW(a, b, c, d, e, f, g, h)

// Entry m is the routine of mod = m >> 6, rm = m & 7, for each reg field.
const I86EaRoutine I86EaTable[192] = {
    I86_EA_MOD(I86EaBxSi, I86EaBxDi, I86EaBpSi, I86EaBpDi, I86EaSi, I86EaDi, I86EaDirect, I86EaBx),
    I86_EA_MOD(I86EaBxSiDisp8, I86EaBxDiDisp8, I86EaBpSiDisp8, I86EaBpDiDisp8, I86EaSiDisp8,
               I86EaDiDisp8, I86EaBpDisp8, I86EaBxDisp8),
    I86_EA_MOD(I86EaBxSiDisp16, I86EaBxDiDisp16, I86EaBpSiDisp16, I86EaBpDiDisp16, I86EaSiDisp16,
               I86EaDiDisp16, I86EaBpDisp16, I86EaBxDisp16),
};
#undef I86_EA_MOD
#undef I86_EA_ROW

// ---------------------------------------------------------------------------
// Opcode table.

const I86Handler I86OpcodeTable[256] = {
    // 0x00
    I86Op00AddRm8Reg8, I86Op01AddRm16Reg16, I86Op02AddReg8Rm8, I86Op03AddReg16Rm16,
    I86Op04AddAlImm8, I86Op05AddAxImm16, I86Op06PushEs, I86Op07PopEs,
    I86Op08OrRm8Reg8, I86Op09OrRm16Reg16, I86Op0AOrReg8Rm8, I86Op0BOrReg16Rm16,
    I86Op0COrAlImm8, I86Op0DOrAxImm16, I86Op0EPushCs, I86OpUndefined,
    // 0x10
    I86Op10AdcRm8Reg8, I86Op11AdcRm16Reg16, I86Op12AdcReg8Rm8, I86Op13AdcReg16Rm16,
    I86Op14AdcAlImm8, I86Op15AdcAxImm16, I86Op16PushSs, I86Op17PopSs,
    I86Op18SbbRm8Reg8, I86Op19SbbRm16Reg16, I86Op1ASbbReg8Rm8, I86Op1BSbbReg16Rm16,
    I86Op1CSbbAlImm8, I86Op1DSbbAxImm16, I86Op1EPushDs, I86Op1FPopDs,
    // 0x20
    I86Op20AndRm8Reg8, I86Op21AndRm16Reg16, I86Op22AndReg8Rm8, I86Op23AndReg16Rm16,
    I86Op24AndAlImm8, I86Op25AndAxImm16, I86Op26PrefixEs, I86Op27Daa,
    I86Op28SubRm8Reg8, I86Op29SubRm16Reg16, I86Op2ASubReg8Rm8, I86Op2BSubReg16Rm16,
    I86Op2CSubAlImm8, I86Op2DSubAxImm16, I86Op2EPrefixCs, I86Op2FDas,
    // 0x30
    I86Op30XorRm8Reg8, I86Op31XorRm16Reg16, I86Op32XorReg8Rm8, I86Op33XorReg16Rm16,
    I86Op34XorAlImm8, I86Op35XorAxImm16, I86Op36PrefixSs, I86Op37Aaa,
    I86Op38CmpRm8Reg8, I86Op39CmpRm16Reg16, I86Op3ACmpReg8Rm8, I86Op3BCmpReg16Rm16,
    I86Op3CCmpAlImm8, I86Op3DCmpAxImm16, I86Op3EPrefixDs, I86Op3FAas,
    // 0x40
    I86Op40IncAx, I86Op41IncCx, I86Op42IncDx, I86Op43IncBx,
    I86Op44IncSp, I86Op45IncBp, I86Op46IncSi, I86Op47IncDi,
    I86Op48DecAx, I86Op49DecCx, I86Op4ADecDx, I86Op4BDecBx,
    I86Op4CDecSp, I86Op4DDecBp, I86Op4EDecSi, I86Op4FDecDi,
    // 0x50
    I86Op50PushAx, I86Op51PushCx, I86Op52PushDx, I86Op53PushBx,
    I86Op54PushSp, I86Op55PushBp, I86Op56PushSi, I86Op57PushDi,
    I86Op58PopAx, I86Op59PopCx, I86Op5APopDx, I86Op5BPopBx,
    I86Op5CPopSp, I86Op5DPopBp, I86Op5EPopSi, I86Op5FPopDi,
    // 0x60
    I86Op60Pusha, I86Op61Popa, I86Op62Bound, I86OpUndefined,
    I86OpUndefined, I86OpUndefined, I86OpUndefined, I86OpUndefined,
    I86Op68PushImm16, I86Op69ImulReg16Rm16Imm16, I86Op6APushImm8, I86Op6BImulReg16Rm16Imm8,
    I86Op6CInsb, I86Op6DInsw, I86Op6EOutsb, I86Op6FOutsw,
    // 0x70
    I86Op70Jo, I86Op71Jno, I86Op72Jb, I86Op73Jnb,
    I86Op74Jz, I86Op75Jnz, I86Op76Jbe, I86Op77Jnbe,
    I86Op78Js, I86Op79Jns, I86Op7AJp, I86Op7BJnp,
    I86Op7CJl, I86Op7DJnl, I86Op7EJle, I86Op7FJnle,
    // 0x80
    I86Op80AluRm8Imm8, I86Op81AluRm16Imm16, I86Op82AluRm8Imm8Alt, I86Op83AluRm16SImm8,
    I86Op84TestRm8Reg8, I86Op85TestRm16Reg16, I86Op86XchgRm8Reg8, I86Op87XchgRm16Reg16,
    I86Op88MovRm8Reg8, I86Op89MovRm16Reg16, I86Op8AMovReg8Rm8, I86Op8BMovReg16Rm16,
    I86Op8CMovRm16Sreg, I86Op8DLea, I86Op8EMovSregRm16, I86Op8FPopRm16,
    // 0x90
    I86Op90Nop, I86Op91XchgAxCx, I86Op92XchgAxDx, I86Op93XchgAxBx,
    I86Op94XchgAxSp, I86Op95XchgAxBp, I86Op96XchgAxSi, I86Op97XchgAxDi,
    I86Op98Cbw, I86Op99Cwd, I86Op9ACallFar, I86Op9BWait,
    I86Op9CPushf, I86Op9DPopf, I86Op9ESahf, I86Op9FLahf,
    // 0xA0
    I86OpA0MovAlMem, I86OpA1MovAxMem, I86OpA2MovMemAl, I86OpA3MovMemAx,
    I86OpA4Movsb, I86OpA5Movsw, I86OpA6Cmpsb, I86OpA7Cmpsw,
    I86OpA8TestAlImm8, I86OpA9TestAxImm16, I86OpAAStosb, I86OpABStosw,
    I86OpACLodsb, I86OpADLodsw, I86OpAEScasb, I86OpAFScasw,
    // 0xB0
    I86OpB0MovAlImm8, I86OpB1MovClImm8, I86OpB2MovDlImm8, I86OpB3MovBlImm8,
    I86OpB4MovAhImm8, I86OpB5MovChImm8, I86OpB6MovDhImm8, I86OpB7MovBhImm8,
    I86OpB8MovAxImm16, I86OpB9MovCxImm16, I86OpBAMovDxImm16, I86OpBBMovBxImm16,
    I86OpBCMovSpImm16, I86OpBDMovBpImm16, I86OpBEMovSiImm16, I86OpBFMovDiImm16,
    // 0xC0
    I86OpC0ShiftRm8Imm8, I86OpC1ShiftRm16Imm8, I86OpC2RetNearImm16, I86OpC3RetNear,
    I86OpC4Les, I86OpC5Lds, I86OpC6MovRm8Imm8, I86OpC7MovRm16Imm16,
    I86OpC8Enter, I86OpC9Leave, I86OpCARetFarImm16, I86OpCBRetFar,
    I86OpCCInt3, I86OpCDIntImm8, I86OpCEInto, I86OpCFIret,
    // 0xD0
    I86OpD0ShiftRm8By1, I86OpD1ShiftRm16By1, I86OpD2ShiftRm8ByCl, I86OpD3ShiftRm16ByCl,
    I86OpD4Aam, I86OpD5Aad, I86OpUndefined, I86OpD7Xlat,
    I86OpD8Escape, I86OpD8Escape, I86OpD8Escape, I86OpD8Escape,
    I86OpD8Escape, I86OpD8Escape, I86OpD8Escape, I86OpD8Escape,
    // 0xE0
    I86OpE0Loopne, I86OpE1Loope, I86OpE2Loop, I86OpE3Jcxz,
    I86OpE4InAlImm8, I86OpE5InAxImm8, I86OpE6OutImm8Al, I86OpE7OutImm8Ax,
    I86OpE8CallNear, I86OpE9JmpNear, I86OpEAJmpFar, I86OpEBJmpShort,
    I86OpECInAlDx, I86OpEDInAxDx, I86OpEEOutDxAl, I86OpEFOutDxAx,
    // 0xF0
    I86OpF0Lock, I86OpUndefined, I86OpF2PrefixRepne, I86OpF3PrefixRep,
    I86OpF4Hlt, I86OpF5Cmc, I86OpF6Group, I86OpF7Group,
    I86OpF8Clc, I86OpF9Stc, I86OpFACli, I86OpFBSti,
    I86OpFCCld, I86OpFDStd, I86OpFEIncDecRm8, I86OpFFGroup,
};

// ---------------------------------------------------------------------------
// Flags word.

uint16_t I86ComposeFlags() {
  return static_cast<uint16_t>(0xF000 | (I86CF() ? 0x001 : 0) | (I86PF() ? 0x004 : 0) |
                               (I86AF() ? 0x010 : 0) | (I86ZF() ? 0x040 : 0) | (I86SF() ? 0x080 : 0) |
                               (I86Reg.TrapFlag ? 0x100 : 0) | (I86Reg.IntFlag ? 0x200 : 0) |
                               (I86Reg.DirVal < 0 ? 0x400 : 0) | (I86OF() ? 0x800 : 0));
}

void I86ExpandFlags(uint16_t word) {
  I86Reg.CarryVal = word & 0x001;
  I86Reg.ParityVal = (word & 0x004) ? 0 : 1;
  I86Reg.AuxVal = word & 0x010;
  I86Reg.ZeroVal = (word & 0x040) ? 0 : 1;
  I86Reg.SignVal = (word & 0x080) ? -1 : 0;
  I86Reg.TrapFlag = (word >> 8) & 1;
  I86Reg.IntFlag = (word >> 9) & 1;
  I86Reg.DirVal = (word & 0x400) ? -1 : 1;
  I86Reg.OverVal = word & 0x800;
}

// ---------------------------------------------------------------------------
// Interrupts.

void I86TakeInterrupt(int vector) {
  uint16_t ip = I86Ip();
  uint32_t entry = static_cast<uint32_t>(vector & 0xFF) * 4;
  uint16_t offset = I86ReadWord(entry);
  uint16_t segment = I86ReadWord(entry + 2);
  // A vector of 0000:0000 is entered like any other: a program that never
  // set it runs into whatever the bottom of memory holds, as on the chip.
  I86PushWord(I86ComposeFlags());
  I86Reg.TrapFlag = 0;
  I86Reg.IntFlag = 0;
  I86PushWord(I86Reg.SegSel[SegCS]);
  I86PushWord(ip);
  I86Reg.ExtraCycles += I86CycleTable[CostIntEntry];
  I86LoadCsIp(segment, offset);
  I86Halted = 0;
}

// Each Tube line is delivered once while it stays asserted and IF stays set;
// while IF is clear, or once the lines drop, it may be delivered again.
static inline void I86DeliverTubeIrq() {
  uint8_t lines = TubeParaIrqLines;
  if ((lines | I86Reg.IrqLineTaken) == 0) return;
  for (uint8_t line = 1; line <= 2; ++line) {
    if ((lines & line) && I86Reg.IrqLineTaken != line) {
      if (I86Reg.IntFlag) {
        I86Reg.IrqLineTaken = line;
        I86TakeInterrupt(0x0C);
      } else {
        I86Reg.IrqLineTaken = 0;
      }
    }
  }
  if (TubeParaIrqLines == 0) I86Reg.IrqLineTaken = 0;
}

void I86PopFlags() {
  I86ExpandFlags(I86PopWord());
  if (I86Reg.TrapFlag) {
    // One more instruction, then the single-step trap and the Tube line.
    I86RunNextAtOnce();
    if (I86PendingTraps < 0xFF) ++I86PendingTraps;
    I86PendingIrqCheck = 1;
  } else {
    I86ReenterTubeIrq();
  }
}

void I86OpUndefined() {
  // The 80186 traps an opcode it does not know to interrupt 6 (invalid
  // opcode); the return address is the instruction's first byte, so a
  // handler that returns runs it again.
  I86CycleBudget -= 10;
  I86Reg.Pc = I86InstrStart;
  I86TakeInterrupt(6);
}

// ---------------------------------------------------------------------------
// Execute loop.

namespace {

// A chain longer than this (only a program made of prefixes runs into it)
// ends its step, and the rest of it runs as the next one.
constexpr int MaxChainLinks = 4096;

inline void RunChain() {
  int links = 0;
  while (I86ChainNext) {
    I86ChainNext = 0;
    if (++links > MaxChainLinks) break;
    I86OpcodeTable[I86FetchByte()]();
  }
  while (I86PendingTraps) {
    --I86PendingTraps;
    I86TakeInterrupt(1);
  }
  if (I86PendingIrqCheck) {
    I86PendingIrqCheck = 0;
    I86ReenterTubeIrq();
  }
}

}  // namespace

void I86ExecuteStep() {
  I86InstrStart = I86Reg.Pc;
  SegOverride = 0;
  I86RepeatPrefix = RepNone;
  int32_t before = I86CycleBudget;
  I86OpcodeTable[I86FetchByte()]();
  if (I86ChainNext | I86PendingTraps | I86PendingIrqCheck) RunChain();
  // Every step costs at least a cycle, so no loop of free steps holds a run.
  if (I86CycleBudget >= before) I86CycleBudget = before - 1;
}

void I86ExecuteInstruction() {
  I86InstrStart = I86Reg.Pc;
  SegOverride = 0;
  I86RepeatPrefix = RepNone;
  I86OpcodeTable[I86FetchByte()]();
  while (I86ChainNext == 1) {
    I86ChainNext = 0;
    I86OpcodeTable[I86FetchByte()]();
  }
  I86ChainNext = 0;
  I86PendingTraps = 0;
  I86PendingIrqCheck = 0;
}

int32_t I86RunCycles(int32_t cycles) {
  I86CycleBudget = cycles - I86Reg.ExtraCycles;
  I86Reg.ExtraCycles = 0;
  while (I86CycleBudget > 0) {
    if (I86Halted) {
      // Halted: only an interrupt ends it; DMA goes on meanwhile.
      I86DeliverTubeIrq();
      if (I86Halted) {
        if (TubeParaNmiLine) {
          I86DmaStep();
          I86CycleBudget -= 2;
        } else {
          I86CycleBudget = 0;
        }
        continue;
      }
    }
    I86ExecuteStep();
    I86DeliverTubeIrq();
    if (TubeParaNmiLine) I86DmaStep();
  }
  I86CycleBudget -= I86Reg.ExtraCycles;
  I86Reg.ExtraCycles = 0;
  return cycles - I86CycleBudget;
}

// ---------------------------------------------------------------------------
// Tables and reset.

void I86BuildDecodeTables() {
  for (int n = 0; n < 256; ++n) {
    int bits = 0;
    for (int b = n; b; b >>= 1) bits += b & 1;
    I86ParityTable[n] = (bits & 1) ? 0 : 1;
  }
  static const uint32_t byteIndex[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  for (int m = 0; m < 256; ++m) {
    ModRmRegWord[m] = (m >> 3) & 7;
    ModRmRegByte[m] = byteIndex[(m >> 3) & 7];
    ModRmRmWord[m] = m >= 0xC0 ? (m & 7) : 0;
    ModRmRmByte[m] = m >= 0xC0 ? byteIndex[m & 7] : 0;
  }
}

void I86ColdReset() {
  I86Reg = I86Registers{};
  I86LoadSeg(SegCS, 0xF000);
  I86Reg.Pc = 0xFFFF0;
  I86ExpandFlags(0);
  for (int i = 0; i < I86CycleTableSize; ++i) I86CycleTable[i] = I86CycleDefaults[i];
  I86ChainNext = 0;
  I86RepeatPrefix = RepNone;
  I86PendingTraps = 0;
  I86PendingIrqCheck = 0;
  I86Halted = 0;
  SegOverride = 0;
}
