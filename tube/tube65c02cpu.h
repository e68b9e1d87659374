// The 65C02 second processor as the processor type of the shared
// instruction set (core/6502exec.h), over the parasite's memory and a Tube
// ULA given as a type: the program's runs over the ULA itself
// (tube/tube65c02.cpp), the tests over a spy that records each access.
#pragma once

#include <climits>
#include <type_traits>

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

// Every byte the processor stores is first recorded, with the byte it
// replaces, in a ring (Tube65C02Journal, tube/tube65c02.cpp): a run made
// ahead of the host can so be taken back. Entries are address << 8 | old
// byte; Tube65C02JournalMask + 1 of them are kept.
constexpr unsigned Tube65C02JournalMask = 4095;
extern unsigned Tube65C02Journal[Tube65C02JournalMask + 1];
// The entries made so far (the processor keeps it while it runs).
extern unsigned Tube65C02JournalCount;

// A status register read that comes round again with the processor in the
// same state, nothing stored and no other Tube access between: a wait loop
// on the ULA, which repeats exactly until the host changes that status or
// an interrupt line. The first of the two reads is recorded here.
struct Tube65C02PollRecord {
  int pc;  // the reading instruction, or -1: nothing recorded
  int a, x, y, s, nz, c, v, p;
  int reg, value;
  unsigned journal;      // stores made before it
  unsigned tubeAccess;   // Tube accesses made up to it
  int cycles;            // the reading instruction's start
  int irq, nmi, previousNmi;
};
extern Tube65C02PollRecord Tube65C02LastPoll;
// The length of the wait loop last found, in parasite cycles (0: none), and
// whether the last run went round it.
extern int Tube65C02PollPeriod;
extern bool Tube65C02PollLooped;
// Every Tube access the processor has made.
extern unsigned Tube65C02TubeAccesses;

// A Tube type may skip the repeats of a wait loop on its status registers
// (the program's ULA does; a test's spy counts every access).
template <class T, class = void>
struct Tube65C02SkipsWaitLoops : std::false_type {};
template <class T>
struct Tube65C02SkipsWaitLoops<T, std::void_t<decltype(T::SkipsWaitLoops)>> : std::bool_constant<T::SkipsWaitLoops> {};

// The processor for the instruction set of core/6502exec.h: the parasite's
// memory with the Tube registers, no bus timing, and the cost of each
// instruction counted from the 65C02's table. `Tube` is the ULA's parasite
// side (static Read(reg) and Write(reg, value)); the tests put a spy there.
//
// With `Runner` the processor is the one that runs long stretches (Run):
// it never reaches the ULA itself. An instruction that would is held
// (`held`) and taken back whole, for the full processor to make (Step), so
// the runner's loop holds nothing but memory accesses and its registers
// stay in the machine's registers.
template <class Tube, bool Runner = false>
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
  unsigned journal;       // entries made in Tube65C02Journal

  // Run() stops at the first instruction boundary at or past `limit`; a
  // wait loop is skipped only as far as it (so a single Step skips none).
  int limit = INT_MIN;
  // The runner met an instruction that would reach a Tube register (its
  // first one: heldRegister); the instruction has not happened.
  bool held = false;
  int heldRegister = 0;
  // The interrupt lines, an entry's cost or an NMI level to follow: the
  // checks after each instruction are made. Any Tube access sets it.
  bool attention = true;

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
    journal = Tube65C02JournalCount;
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
    Tube65C02JournalCount = journal;
  }

  MOS6502_INLINE void Record(int address) {
    Tube65C02Journal[journal++ & Tube65C02JournalMask] =
        static_cast<unsigned>(address) << 8 | Tube65C02Memory[address];
  }
  MOS6502_INLINE void Put(int address, int value) {
    Record(address);
    Tube65C02Memory[address] = static_cast<unsigned char>(value);
  }

  MOS6502_INLINE int Fetch() {
    const int value = Tube65C02Memory[pc];
    pc = (pc + 1) & 0xFFFF;
    return value;
  }
  MOS6502_INLINE int Read(int address) {
    if (__builtin_expect(!Tube65C02IsTubeAddress(address), 1)) return Tube65C02Memory[address];
    // The runner leaves every access at &FEF8-&FEFF to the full processor,
    // even those that see the memory behind the registers.
    if constexpr (Runner) {
      Hold(address - Tube65C02TubeBase);
      return 0;
    } else {
      // The 65C02 reads a read-modify-write's byte twice; the ULA sees the
      // first read only.
      if (secondRead || Tube65C02ReadsMemoryBehindTube(opcode)) return Tube65C02Memory[address];
      return ReadTube(address - Tube65C02TubeBase);
    }
  }
  MOS6502_INLINE void Write(int address, int value) {
    if (__builtin_expect(!Tube65C02IsTubeAddress(address), 1)) {
      Put(address, value);
    } else if constexpr (Runner) {
      Hold(address - Tube65C02TubeBase);
    } else {
      WriteTube(address - Tube65C02TubeBase, value);
    }
  }
  MOS6502_INLINE int ZeroPage(int address) { return Tube65C02Memory[address]; }
  MOS6502_INLINE void SetZeroPage(int address, int value) { Put(address, value); }
  MOS6502_INLINE void Push(int value) {
    Put(0x100 + s, value);
    s = (s - 1) & 0xFF;
  }
  MOS6502_INLINE int Pull() {
    s = (s + 1) & 0xFF;
    return Tube65C02Memory[0x100 + s];
  }

  // The NMOS opcode sets do not apply to a 65C02, which defines every
  // opcode (those it has no instruction for are its own no-operations), so
  // no opcode is ever unsupported.
  int OpCodes() const { return 1; }
  bool UndocumentedEnabled(int) const { return false; }

  MOS6502_INLINE void PageCrossed() { cost += 1; }
  MOS6502_INLINE void DecimalCycle() { cost += 1; }
  MOS6502_INLINE void BranchTaken(int n) { cost += n; }
  // No bus timing: the parasite's memory is all its own.
  MOS6502_INLINE void StoreDelay(int) {}
  MOS6502_INLINE void RmwStep(int, int step) {
    if constexpr (!Runner) secondRead = step == 1;
  }
  // The interrupt checks come after each whole instruction, with I as it
  // then stands.
  MOS6502_INLINE void IJustSet() {}
  MOS6502_INLINE void IJustCleared() {}
  MOS6502_INLINE void ReturnFromInterrupt() { Tube65C02State.nmiInService = 0; }
  MOS6502_INLINE void BreakReport() {}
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

  // The checks after an instruction: an entry's cost charged, an IRQ while
  // a line is up and I is clear, the cycles, an NMI on a rising edge.
  MOS6502_INLINE void FinishInstruction() {
    cost += pending;
    pending = 0;
    if (TubeParaIrqLines != 0 && !(p & mos6502::FlagI)) EnterIrq();
    cycles += cost;
    if (TubeParaNmiLine != 0 && previousNmi == 0) EnterNmi();
    previousNmi = TubeParaNmiLine;
  }
  MOS6502_INLINE bool NeedsAttention() const { return pending != 0 || TubeParaIrqLines != 0 || TubeParaNmiLine != 0 || previousNmi != 0; }

  // The next instruction's start, opcode and base cost.
  MOS6502_INLINE int Begin() {
    instr = pc;
    const int op = Tube65C02Memory[pc];
    pc = (pc + 1) & 0xFFFF;
    cost = CpuCycleTableCmos[op];
    // (The runner's reads do not look at the opcode.)
    if constexpr (!Runner) opcode = op;
    return op;
  }

  // One instruction, then the interrupt checks.
  void Step() {
    mos6502::Execute6502(*this, Begin());
    FinishInstruction();
  }

  // The runner: whole instructions until the count reaches `limit`, or
  // until the next one would reach a Tube register (`held` is then set,
  // and that instruction has not happened).
  //
  // Fast path: 65C02 runner without the interrupt checks.
  //   Skips:     the checks after each instruction (an entry's cost, the
  //              IRQ, the NMI edge).
  //   Safe:      see below: they can find nothing while `attention` is
  //              clear.
  //   Reference: Step, the checks after every instruction.
  //   Switch:    Tube65C02FastPathsEnabled (the plain catch-up steps).
  //   Test:      TubeRunAheadOnTestRoms.*, TubeRunAheadOnRealRoms.*.
  //
  // While no interrupt line is up, no entry's cost is owed and the NMI line
  // was low, the checks after each instruction can find nothing: the lines
  // change only through the Tube's registers, which the runner does not
  // reach, so the loop skips the checks.
  MOS6502_INLINE void Run() {
    static_assert(Runner, "only the runner runs stretches");
    held = false;
    attention = NeedsAttention();
    while (cycles < limit) {
      mos6502::Execute6502(*this, Begin());
      if (__builtin_expect(!attention, 1)) {
        cycles += cost;
        continue;
      }
      if (held) {
        TakeBack();
        return;
      }
      FinishInstruction();
      attention = NeedsAttention();
    }
  }

 private:
  // The registers as the held instruction found them.
  int heldA, heldX, heldY, heldS, heldNz, heldC, heldV, heldP;

  // A Tube access the runner holds back from. It is always the
  // instruction's first access to anything but its operands, zero page and
  // the stack: until then an instruction has only fetched its operands (and
  // counted a page crossing), and after it one writes nothing but the same
  // register. So the instruction is let finish with the access made of
  // nothing, and then undone from the registers as they were here and its
  // own address.
  MOS6502_INLINE void Hold(int reg) {
    if (held) return;
    held = true;
    attention = true;
    heldRegister = reg;
    heldA = a;
    heldX = x;
    heldY = y;
    heldS = s;
    heldNz = nz;
    heldC = c;
    heldV = v;
    heldP = p;
  }
  MOS6502_INLINE void TakeBack() {
    pc = instr;
    a = heldA;
    x = heldX;
    y = heldY;
    s = heldS;
    nz = heldNz;
    c = heldC;
    v = heldV;
    p = heldP;
  }

  int ReadTube(int reg) {
    ++Tube65C02TubeAccesses;
    const int value = Tube::Read(reg);
    // (A device trace reports every read, so then each is made.)
    if constexpr (Tube65C02SkipsWaitLoops<Tube>::value) {
      if (!(reg & 1) && !DeviceTraceEnabled && Tube65C02FastPathsEnabled) NotePoll(reg, value);
    }
    return value;
  }
  void WriteTube(int reg, int value) {
    ++Tube65C02TubeAccesses;
    Tube::Write(reg, value);
  }

  bool SameAs(const Tube65C02PollRecord& r) const {
    return r.pc == instr && r.a == a && r.x == x && r.y == y && r.s == s && r.nz == nz && r.c == c && r.v == v &&
           r.p == p;
  }

  // Fast path: 65C02 wait loops skipped.
  //   Skips:     running the rounds of a loop that waits on a status
  //              register.
  //   Safe:      see below: every round is the same as the last until the
  //              host changes that status or a line, which it does only
  //              between runs.
  //   Reference: running every round (Step after Step).
  //   Switch:    Tube65C02FastPathsEnabled (or DeviceTraceEnabled, which
  //              reports every read).
  //   Test:      TubeRunAheadOnTestRoms.*, TubeRunAheadOnRealRoms.*.
  //
  // A status read. When the last one was made by this instruction in this
  // same state, with no store and no other Tube access since, under the
  // same interrupt lines and with no entry owed, the processor is in a wait
  // loop: everything it does until it comes here again depends only on
  // what it has just read (the same value again), the registers and
  // memory (the same again) and the lines (which only the host can
  // change, between runs). So every later round is the same as the last,
  // and the count moves straight on by whole rounds, as far as the run's
  // limit allows, in place of running them.
  void NotePoll(int reg, int value) {
    Tube65C02PollRecord& r = Tube65C02LastPoll;
    if (SameAs(r) && r.reg == reg && r.value == value && r.journal == journal &&
        r.tubeAccess + 1 == Tube65C02TubeAccesses && r.irq == TubeParaIrqLines && r.nmi == TubeParaNmiLine &&
        r.previousNmi == previousNmi && pending == 0 && cycles > r.cycles) {
      const int period = cycles - r.cycles;
      Tube65C02PollPeriod = period;
      Tube65C02PollLooped = true;
      if (limit > cycles && limit - 1 - cycles >= period) {
        cycles += (limit - 1 - cycles) / period * period;
        ++Tube65C02FastPaths.waitLoopsSkipped;
      }
      r.cycles = cycles;
      r.tubeAccess = Tube65C02TubeAccesses;
      return;
    }
    r = {instr, a, x, y, s, nz, c, v, p, reg, value, journal, Tube65C02TubeAccesses, cycles,
         TubeParaIrqLines, TubeParaNmiLine, previousNmi};
    Tube65C02PollPeriod = 0;
    Tube65C02PollLooped = false;
  }
};
