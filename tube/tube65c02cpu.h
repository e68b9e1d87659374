// The 65C02 second processor as the processor type of the shared
// instruction set (core/6502exec.h), over the parasite's memory and a Tube
// ULA given as a type: the program's runs over the ULA itself
// (tube/tube65c02.cpp), the tests over a spy that records each access.
#pragma once

#include "core/6502core.h"
#include "core/6502exec.h"
#include "core/6502tables.h"
#include "core/tarnmem.h"
#include "tube/tube.h"
#include "tube/tube65c02.h"

constexpr int Tube65C02TubeBase = 0xFEF8;
constexpr int Tube65C02EntryCycles = 7;

inline bool Tube65C02IsTubeAddress(int address) { return (address & 0xFFF8) == Tube65C02TubeBase; }

// The reads at &FEF8-&FEFF that see the memory behind the registers,
// by opcode: the (zp) column, whose pointer the ULA is not decoded for, and
// the operand reads of the branches and JSR.
inline bool Tube65C02ReadsMemoryBehindTube(int opcode) {
  return (opcode & 0x1F) == 0x12 || (opcode & 0x1F) == 0x10 || opcode == 0x80 || opcode == 0x20;
}

// The processor for the instruction set of core/6502exec.h: the parasite's
// memory with the Tube registers, no bus timing, and the cost of each
// instruction counted from the 65C02's table. `Tube` is the ULA's parasite
// side (static Read(reg) and Write(reg, value)); the tests put a spy there.
template <class Tube>
struct Tube65C02Cpu {
  static constexpr bool Cmos = true;

  int pc, a, x, y, s;
  int nz, c, v, p;

  int instr;              // where the running instruction began
  int opcode;
  int cost;               // its cycles so far
  int cycles;
  int pending;            // interrupt entry cycles for the next instruction
  int previousNmi;
  bool secondRead;        // the read-modify-write's second read is next

  void Load(const Tube65C02Registers& r) {
    pc = r.pc & 0xFFFF;
    a = r.a & 0xFF;
    x = r.x & 0xFF;
    y = r.y & 0xFF;
    s = r.s;
    mos6502::SetStatus(*this, r.p);
    opcode = r.opcode;
    cost = r.instructionCycles;
    cycles = r.cycles;
    pending = r.pendingEntryCycles;
    previousNmi = r.previousNmiLevel;
    secondRead = false;
  }
  void Store(Tube65C02Registers& r) const {
    r.pc = pc;
    r.a = a;
    r.x = x;
    r.y = y;
    r.s = static_cast<unsigned char>(s);
    r.p = static_cast<unsigned char>(mos6502::Status(*this));
    r.opcode = opcode;
    r.instructionCycles = cost;
    r.cycles = cycles;
    r.pendingEntryCycles = static_cast<unsigned char>(pending);
    r.previousNmiLevel = previousNmi;
  }

  int Fetch() {
    const int value = Tube65C02Memory[pc];
    pc = (pc + 1) & 0xFFFF;
    return value;
  }
  int Read(int address) {
    if (!Tube65C02IsTubeAddress(address)) return Tube65C02Memory[address];
    // The 65C02 reads a read-modify-write's byte twice; the ULA sees the
    // first read only.
    if (secondRead || Tube65C02ReadsMemoryBehindTube(opcode)) return Tube65C02Memory[address];
    return Tube::Read(address - Tube65C02TubeBase);
  }
  void Write(int address, int value) {
    if (Tube65C02IsTubeAddress(address)) Tube::Write(address - Tube65C02TubeBase, value);
    else Tube65C02Memory[address] = static_cast<unsigned char>(value);
  }
  int ZeroPage(int address) { return Tube65C02Memory[address]; }
  void SetZeroPage(int address, int value) { Tube65C02Memory[address] = static_cast<unsigned char>(value); }
  void Push(int value) {
    Tube65C02Memory[0x100 + s] = static_cast<unsigned char>(value);
    s = (s - 1) & 0xFF;
  }
  int Pull() {
    s = (s + 1) & 0xFF;
    return Tube65C02Memory[0x100 + s];
  }

  // The NMOS opcode sets do not apply to a 65C02, which defines every
  // opcode (those it has no instruction for are its own no-operations), so
  // no opcode is ever unsupported.
  int OpCodes() const { return 1; }
  bool UndocumentedEnabled(int) const { return false; }

  void PageCrossed() { cost += 1; }
  void DecimalCycle() { cost += 1; }
  void BranchTaken(int n) { cost += n; }
  // No bus timing: the parasite's memory is all its own.
  void StoreDelay(int) {}
  void RmwStep(int, int step) { secondRead = step == 1; }
  // The interrupt checks come after each whole instruction, with I as it
  // then stands.
  void IJustSet() {}
  void IJustCleared() {}
  void ReturnFromInterrupt() { Tube65C02State.nmiInService = 0; }
  void BreakReport() {}
  int InstructionAddress() const { return instr; }

  // An interrupt entry: the return address and the status with B clear,
  // I set and D cleared, the vector, and the entry's cost for the next
  // instruction.
  void Enter(int vector) {
    Push(pc >> 8);
    Push(pc & 0xFF);
    Push((mos6502::Status(*this) & ~mos6502::FlagB) | mos6502::Flag5);
    p = (p | mos6502::FlagI) & ~mos6502::FlagD;
    pc = Tube65C02Memory[vector] | Tube65C02Memory[vector + 1] << 8;
    pending = Tube65C02EntryCycles;
  }
  void EnterIrq() { Enter(0xFFFE); }
  void EnterNmi() {
    Enter(0xFFFA);
    Tube65C02State.nmiInService = 1;
  }

  void Step() {
    instr = pc;
    opcode = Tube65C02Memory[pc];
    pc = (pc + 1) & 0xFFFF;
    cost = CpuCycleTableCmos[opcode];
    mos6502::Execute6502(*this, opcode);
    cost += pending;
    pending = 0;
    if (TubeParaIrqLines != 0 && !(p & mos6502::FlagI)) EnterIrq();
    cycles += cost;
    if (TubeParaNmiLine != 0 && previousNmi == 0) EnterNmi();
    previousNmi = TubeParaNmiLine;
  }
};

