// The host 6502/65C02: execution loop, reset and state chunk. The
// instructions themselves are core/6502exec.h's, over the host bus here.
//
// The loop keeps the registers and the clock in locals, with a handler for
// each opcode. An instruction that touches nothing but memory costs its
// body, the count of the slice, and one subtraction that moves the clock
// and tells whether it has reached the next time anything needs the
// processor's attention: the scheduler's next event (which includes both
// VIAs' next counter underflow), the clock wrap, or at once while an
// interrupt is pending. Only then does
// the instruction's bus timing run in full (the VIAs brought to its IRQ
// sample and to its end, the device poll, the IRQ and NMI entries), exactly
// as it would have after every instruction; an access to I/O runs the timing
// up to that access before the device sees it. Either way every VIA counter,
// IRQ countdown and device trigger takes the same values on the same cycles.
// docs/how-time-moves.md follows one instruction through all of this, and
// defines the words used here (look, careful copy, quiet instruction, code
// span, held IRQ, bus step: the bus work after an instruction).
#include "core/6502core.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/6502exec.h"
#include "core/6502tables.h"
#include "core/clock.h"
#include "core/debugger.h"
#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"

int PC = 0;
int A = 0;
int X = 0;
int Y = 0;
unsigned char S = 0;
unsigned char PSR = 0;

int CpuInstructionAddress = 0;
int CpuPrevNmiLines = 0;
int CpuLastInstructionCycles = 0;
int CpuStateFileClock = -1;

int OpCodes = 2;
int SkipUnsupportedOpcodes = 1;
int CpuTraceEnabled = 0;
int BrkReportEnabled = 0;
int DeviceTraceEnabled = 0;
int ExecutedInstructions = 0;

const int* CpuCycleTable = CpuCycleTableNmos;

bool HostFastPathsEnabled = true;
HostFastPathCounts HostFastPaths = {};

namespace {

// Left by SEI, CLI and PLP for the IRQ test at the end of their own
// instruction: the clock at the start of the instruction that set I or
// cleared it, so an instruction that finishes on the fast path needs no
// store to take the mark back (the next instruction starts later; every
// full bus step clears both, so none outlives the clock's wrap).
constexpr int NoMark = -1;
int IJustSetAt = NoMark;
int IJustClearedAt = NoMark;

// The running instruction has been through the I/O path: its bus state is
// in the globals of core/clock.h from its first such access on.
bool BusTouched = false;
// The careful copy's instruction asked for the loop to look at its end (an
// I flag cleared while an IRQ is held, RTI, a paging write that moved the
// stream's span).
bool CarefulLookDue = false;
// Its IRQ sample before the end has been made (by an I/O access after it).
bool SampleMade = false;

bool CpuIsCmos = false;

// Fast path: held IRQ.
//   Skips:     a look after every instruction while the I flag holds an IRQ
//              off (the latch would only keep its countdown running).
//   Safe:      the hold can end only in an I/O access, an event or CLI, PLP
//              or RTI, and each of them makes the loop look; the countdown
//              is paid before anything reads or changes it.
//   Reference: NextCheck's look after every instruction while an IRQ is
//              pending.
//   Switch:    HostFastPathsEnabled (CpuSetFastPaths); counted in
//              HostFastPaths.heldIrqs.
//   Test:      HostLoopOnRealRoms.* (the real machine against the whole bus
//              step after every instruction),
//              CpuTest.IrqCountdownHeldOffForLongNeverOverflows,
//              CpuTest.CliAtTheEndOfASpanLetsAHeldIrqInOneInstructionLate.
//
// An IRQ held off by the I flag. While IrqLines stays non-zero and I stays
// set, the IRQ test at the end of an instruction can only find the IRQ held
// and the latch only keeps its countdown running, so the loop takes such
// instructions on the fast path. It then owes the countdown their cycles,
// from IrqHeldSince on, and pays them before anything reads or changes the
// countdown: the bus path of an I/O access, the full bus step, the slice's end.
// Whatever could end the hold makes the loop look first: a device changes
// IrqLines only in an I/O access or an event, and I clears only through CLI,
// PLP or RTI, which all stop the fast path.
bool IrqHeld = false;
int IrqHeldSince = 0;

void PayHeldIrq(int now) {
  if (!IrqHeld) return;
  IrqHeld = false;
  ++HostFastPaths.heldIrqs;
  if (IrqDueCountdown != IrqNotPending) {
    IrqDueCountdown = std::max(IrqDueCountdown - (now - IrqHeldSince), IrqCountdownFloor);
  }
}

void UnsupportedOpcode(int opcode) {
  if (SkipUnsupportedOpcodes == 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Unsupported 6502 instruction 0x%02X at 0x%04X\n"
                  "  OK - instruction will be skipped\n"
                  "  Cancel - dump memory and exit",
                  opcode, CpuInstructionAddress);
    if (MessageBoxStub(AppWindowHandle(), text, ErrorCaption, MbIconError | MbOkCancel) == IdCancel) {
      DumpMemoryToFiles();
      std::exit(0);
    }
  }
  switch (opcode & 0x0F) {
    case 0x0: case 0x2: case 0x3: case 0x4: case 0x7: case 0x9: case 0xB:
      PC = (PC + 1) & 0xFFFF;
      break;
    case 0xC: case 0xE: case 0xF:
      PC = (PC + 2) & 0xFFFF;
      break;
    default:
      break;
  }
}

void BrkReport() {
  char text[160];
  std::snprintf(text, sizeof text,
                "BRK Instruction at 0x%04x after %i instructions. ACCON: 0x%02x ROMSEL: 0x%02x", PC,
                ExecutedInstructions, ACCON, ROMSEL);
  MessageBoxStub(AppWindowHandle(), text, ErrorCaption, MbIconError | MbOkCancel);
  std::exit(1);
}

// The first I/O access of an instruction starts its bus state afresh, as
// the instruction's start would have.
void TouchBus() {
  if (BusTouched) return;
  PayHeldIrq(ClockCycles);
  BusTouched = true;
  SampleMade = false;
  CpuSlowCycles = 0;
  CpuIrqLatched = 0;
}

// Brings the VIAs to `synced` cycles into the instruction, making the
// instruction's IRQ sample on the way when it lies there.
template <bool Cmos>
void BusReach(int synced) {
  if (!SampleMade) {
    const int sample = mos6502::Timing<Cmos>.sample[CpuOpcode];
    if (sample >= 0 && sample <= synced) {
      CpuSyncVias(sample - CpuCyclesSynced);
      CpuLatchIrq();
      SampleMade = true;
    }
  }
  CpuSyncVias(synced - CpuCyclesSynced);
}

// Accesses to I/O (&FC00-&FEFF) from the running instruction, out of the
// loop's line: `start` and `opcode` are the instruction's (the bus paths
// and the bus step find them in ClockCycles and CpuOpcode from here on),
// `cycles`, `delay` and `crossed` the loop's own count of it (see HostCpu). Each returns the 1 MHz stretch cycles the access
// added (a read in bits 8 and up, beside the byte read).
//
// FetchStretch: the cycles an opcode fetched from I/O was stretched by. That
// instruction always ends in the full bus step, which adds them to its count.
int FetchStretch = 0;

// The bus timing's count of the instruction so far: its read delay, the
// delays passed, and what it has added to the clock beyond its base count.
template <bool Cmos>
int CyclesSoFar(int cycles, int delay) {
  return delay + FetchStretch + (cycles - ClockCycles) - mos6502::Timing<Cmos>.afterRead[CpuOpcode];
}

template <bool Cmos>
[[gnu::noinline]] int BusRead(int address, int start, int opcode, int cycles, int delay, int crossed) {
  ClockCycles = start;
  CpuOpcode = opcode;
  const int before = CpuCyclesSoFar = CyclesSoFar<Cmos>(cycles, delay);
  TouchBus();
  BusReach<Cmos>(before - FetchStretch - crossed);
  const int value = MemReadSlow(address);
  return value | (CpuCyclesSoFar - before) << 8;
}

// Bus writes leave the processor's registers alone (the Master's ACCON
// write defers its IRQ entry, below), so the loop keeps them where they
// are; PC is written for the devices' messages.
bool InBusWrite = false;
bool EntryAfterWrite = false;

template <bool Cmos>
[[gnu::noinline]] int BusWrite(int address, int value, int start, int opcode, int cycles, int delay, int crossed,
                              int pc) {
  ClockCycles = start;
  CpuOpcode = opcode;
  const int before = CpuCyclesSoFar = CyclesSoFar<Cmos>(cycles, delay);
  PC = pc;
  TouchBus();
  BusReach<Cmos>(before - FetchStretch - crossed);
  InBusWrite = true;
  MemWriteSlow(address, value);
  InBusWrite = false;
  return CpuCyclesSoFar - before;
}

// The opcode fetch from I/O: stretched as any read, and the VIAs see its
// cycles a second time at the instruction's end.
[[gnu::noinline]] int BusFetch(int address) {
  TouchBus();
  CpuCyclesSoFar = 0;
  const int value = MemReadSlow(address);
  CpuRebaseViaTime(CpuCyclesSynced);
  CpuCyclesSynced = 0;
  return value;
}

inline bool IsIo(int address) { return address >= 0xFC00 && address < 0xFF00; }

// The page of a 16-bit address, as an unsigned index the compiler need not
// sign-extend.
inline unsigned Page(int address) { return static_cast<unsigned>(address) >> 8; }


// The host processor over the machine's memory map and bus timing.
//
// What an instruction's body adds to its base count (page crossings, taken
// branches, decimal mode, 1 MHz stretches) goes straight onto the clock.
// Inside each body the opcode, and with it every table value, is a
// constant. Nothing is stored per instruction: the bus paths and the bus step,
// which need the start, the opcode and the instruction's address in globals
// (ClockCycles, CpuOpcode, CpuInstructionAddress), are given them when they
// run.
//
// The loop's processor (Direct) holds the clock as a count down to the time
// it must stop and look (`anchor`, the scheduler's next event or the clock's
// wrap): `budget` is what is left of it, so between instructions the clock
// is anchor - budget. The base count is taken off the budget at the
// instruction's end, where the same subtraction tells whether to look;
// until then the clock is reckoned with it. What the body adds beyond the
// base count comes off the budget at once, and is noted in `extra`, so the
// instruction's start is always known. To look at the instruction's end
// whatever the clock (after an I/O access, say), the anchor is brought to
// the clock and the budget to 0. The careful copy keeps the clock as a
// number (`cycles`) with its start (`start`), adds the base count at the
// start, and always looks.
//
// Fast path: direct fetch.
//   Skips:     the page table and the memory map for every opcode and
//              operand byte of an instruction inside a code span.
//   Safe:      such an instruction lies wholly in plain memory mapped as one
//              piece, where a fetch has no side effect and no timing of its
//              own; the loop follows every change of the map in force.
//   Reference: the careful copy (CarefulCopyCpu, RunInCarefulCopy).
//   Switch:    HostFastPathsEnabled (the map then gives no code span).
//   Test:      HostLoop/HostLoopCareful.RunsAsAnyInstruction/* (code across
//              mappings, in I/O, paging itself back and forth, writing over
//              itself); Cpu/CycleTable.* (every opcode's cycles both ways);
//              HostLoopOnRealRoms.*; the processor suites run through it.
//
// The loop's processor (Direct) fetches the instruction stream straight from
// host memory: `ip` is the host address of the next byte, inside the code
// span (core/tarnmem.h) that `cold.base` and `limit` describe, and the
// program counter is ip - base. The loop runs an instruction this way only
// when its opcode lies below the span's limit, so all its bytes are in the
// span and ordinary memory, where a fetch has no side effect and no timing
// of its own; it reads whatever the memory holds at the time, so code that
// writes over itself runs as it would. Any other instruction (at the end of
// a span, in I/O, in a page that is not aligned, or of a rare opcode) runs
// carefully, out of the loop's line: a copy of the processor with the
// program counter as a number fetches each byte through the memory map and
// the bus timing. The spans change only with the map in force, which
// changes in a paging write (after which the loop looks when the stream's
// span has changed, and so finds it afresh) or outside the loop.
//
// What the loop's instructions touch rarely stays in memory on purpose
// (HostCold): the stack pointer, V, the I, D, B and bit-5 flags, the
// clock's anchor, whether the loop looks at this instruction's end, the
// code span's base and the map in force. The common instructions then find
// A, X, Y, the flags they set, the clock and the instruction stream in the
// host's registers.
struct HostCold {
  int s;
  int v;
  int p;
  int anchor;
  bool lookDue;    // the loop looks at this instruction's end, whatever the
                   // clock: an I/O access, an interrupt waiting, the trace
  uintptr_t base;  // the host address of 6502 address 0 in ip's span
  // The map in force (MemMap), where the loop reaches it in one load.
  const MemPageMap* map;

  // The loop's registers a slow access needs, handed over for its time out
  // of the loop's line (HostCpu::Read and Write); the clock comes back.
  int budget, extra, crossed, left;
  uintptr_t ip, limit;
};

struct HostRegisters {
  explicit HostRegisters(HostCold& rare) : cold(rare), s(rare.s), v(rare.v), p(rare.p) {}
  HostCold& cold;

  int a, x, y;
  int& s;
  int nz, c;
  int& v;
  int& p;

  int crossed;  // the page-crossing cycles so far: the VIAs are given them at
                // the end only
  int delay;    // the store and read-modify-write delays passed so far
  int op;       // the opcode

  // The loop's clock (see above), with cold.anchor.
  int budget;
  int extra;  // the cycles the body has added beyond the base count

  // The careful copy's.
  int cycles;  // the clock at the instruction's end as far as it is known
  int start;   // the clock at the instruction's start
};

template <bool IsCmos, bool Direct>
struct HostCpu;
// Its two instances: the loop's own (the direct fetch), which reads the
// instruction stream straight from host memory, and the careful copy, which
// fetches every byte through the memory map.
template <bool Cmos>
using DirectFetchCpu = HostCpu<Cmos, true>;
template <bool Cmos>
using CarefulCopyCpu = HostCpu<Cmos, false>;
template <bool Cmos>
int LoopSlowRead(int address, int opDelay, HostCold& cold);
template <bool Cmos>
void LoopSlowWrite(int address, int value, int opDelay, HostCold& cold);

template <bool IsCmos, bool Direct>
struct HostCpu : HostRegisters {
  static constexpr bool Cmos = IsCmos;
  static constexpr bool OwnsPc = Direct;
  using HostRegisters::HostRegisters;

  int left = 1;     // the loop's instructions to run, this one included
  int pc;           // the careful copy's program counter
  uintptr_t ip;     // the loop's: the host address of the next byte
  uintptr_t limit;  // the span's limit for an opcode

  // The memory map's shadow rules go by the running instruction's address,
  // given to it only on a slow access: every operand byte (and BRK's
  // padding) has been fetched before an instruction's first data access,
  // so its address lies that many bytes back. The undocumented sets run
  // carefully, with the address noted at their start.
  MOS6502_INLINE void NoteInstructionAddress() const {
    if constexpr (Direct) CpuInstructionAddress = (ProgramCounter() - mos6502::InstructionLength(op)) & 0xFFFF;
  }
  MOS6502_INLINE int ProgramCounter() const {
    if constexpr (Direct) return static_cast<int>((ip - cold.base) & 0xFFFF);
    else return pc;
  }
  // A jump: the span of the target found from the table.
  MOS6502_INLINE void JumpTo(int address) {
    if constexpr (Direct) {
      const MemCodeSpan& span = cold.map->spans[Page(address)];
      cold.base = span.base;
      limit = span.limit;
      ip = span.base + static_cast<unsigned>(address);
    } else {
      pc = address;
    }
  }
  // Operand bytes passed over: they lie inside the instruction, and so in
  // the span.
  MOS6502_INLINE void SkipBytes(int n) {
    if constexpr (Direct) ip += n;
    else pc = (pc + n) & 0xFFFF;
  }
  // A taken branch: a cycle more, and another when the target lies in
  // another page than the next instruction. The span is 256-byte aligned in
  // host memory, so a target in the same page is in the same span; one in
  // another page is found as a jump's.
  MOS6502_INLINE void TakeBranch(int offset) {
    const uintptr_t target = ip + static_cast<uintptr_t>(static_cast<intptr_t>(offset));
    if ((target ^ ip) & ~static_cast<uintptr_t>(0xFF)) {
      AddCycles(2);
      JumpTo((ProgramCounter() + offset) & 0xFFFF);
    } else {
      AddCycles(1);
      ip = target;
    }
  }

  // The clock: at the instruction's end as far as it is known, and at its
  // start.
  MOS6502_INLINE int Clock() const {
    if constexpr (Direct) return cold.anchor - budget + mos6502::CycleTable<Cmos>()[op];
    else return cycles;
  }
  MOS6502_INLINE int StartClock() const {
    if constexpr (Direct) return cold.anchor - budget - extra;
    else return start;
  }
  // Whether the map in force gives the next instruction's page another span
  // than the one the stream reads from. The careful copy has no span.
  MOS6502_INLINE bool StreamRemapped() const {
    if constexpr (Direct) {
      const MemCodeSpan& span = MemMap->spans[Page(ProgramCounter())];
      return span.base != cold.base || span.limit != limit;
    } else {
      return true;
    }
  }
  // The loop's clock between instructions.
  MOS6502_INLINE int LoopClock() const { return cold.anchor - budget; }
  MOS6502_INLINE void AddCycles(int n) {
    if constexpr (Direct) {
      budget -= n;
      extra += n;
    } else {
      cycles += n;
    }
  }
  // The loop stops and looks at this instruction's end. The careful copy
  // notes it for the loop (CarefulLookDue), and never takes the Tube's
  // short way, which needs the loop's own clock.
  MOS6502_INLINE void LookAtEnd() {
    if constexpr (Direct) {
      cold.anchor -= budget;
      budget = 0;
      cold.lookDue = true;
    } else {
      CarefulLookDue = true;
    }
  }
  MOS6502_INLINE bool LookingAtEnd() const {
    if constexpr (Direct) return cold.lookDue;
    else return true;
  }
  // The loop's next stop: at `check` (INT_MIN: after the next instruction,
  // whatever the clock), from the clock at `now`.
  MOS6502_INLINE void StopAt(int now, int check) {
    cold.lookDue = check == INT_MIN;
    cold.anchor = cold.lookDue ? now : check;
    budget = cold.anchor - now;
  }
  // The opcode lies below the span's limit: the whole instruction can be
  // fetched straight from host memory.
  MOS6502_INLINE bool InSpan() const { return ip < limit; }
  // The next instruction's span looked up afresh (the stream has run past
  // the end of the last one); true when the instruction lies inside it.
  MOS6502_INLINE bool Relocate() {
    JumpTo(ProgramCounter());
    return InSpan();
  }

  MOS6502_INLINE void Load() {
    cold.map = MemMap;
    JumpTo(PC);
    a = A;
    x = X;
    y = Y;
    s = S;
    mos6502::SetStatus(*this, PSR);
  }
  MOS6502_INLINE void Store() const {
    PC = ProgramCounter();
    A = a;
    X = x;
    Y = y;
    S = static_cast<unsigned char>(s);
    PSR = static_cast<unsigned char>(mos6502::Status(*this));
  }
  // The loop's opcode fetch: the byte that picks the next handler.
  MOS6502_INLINE int NextOpcode() { return *reinterpret_cast<const unsigned char*>(ip++); }
  // A handler's opcode, a constant.
  template <int Opcode>
  MOS6502_INLINE void Begin() {
    op = Opcode;
  }
  // Its base count taken off the budget: true when the loop must look, the
  // clock having reached the anchor.
  template <int Opcode>
  MOS6502_INLINE bool BudgetSpent() {
    budget -= mos6502::CycleTable<Cmos>()[Opcode];
    return budget <= 0;
  }
  // The counts of the instruction's own cycles and delays back to 0. They
  // are 0 between instructions, so every handler starts with them known,
  // and no handler leaves a count of its own behind for the next.
  MOS6502_INLINE void End() { extra = crossed = delay = 0; }
  // The careful copy's opcode fetch.
  MOS6502_INLINE int FetchOpcode() {
    // A byte, so the dispatch knows its range.
    unsigned char byte;
    start = cycles;
    const uintptr_t entry = MemMap->read[Page(pc)];
    ClockCycles = cycles;
    CpuInstructionAddress = pc;
    if (entry) {
      byte = *MemPageByte(entry, pc);
    } else if (IsIo(pc)) {
      byte = static_cast<unsigned char>(BusFetch(pc));
      FetchStretch = CpuCyclesSoFar;
    } else {
      byte = static_cast<unsigned char>(MemReadSlow(pc));
    }
    pc = (pc + 1) & 0xFFFF;
    const int value = byte;
    op = value;
    CpuOpcode = value;
    cycles += mos6502::BaseCycles<Cmos>.value[value];
    crossed = delay = 0;
    return value;
  }

  MOS6502_INLINE int Read(int address) {
    const uintptr_t entry = Map()->read[Page(address)];
    if (entry) return *MemPageByte(entry, address);
    if constexpr (Direct) {
      HandOver();
      const int value = LoopSlowRead<Cmos>(address, op | delay << 8, cold);
      TakeBack();
      return value;
    } else {
      return static_cast<unsigned char>(ReadSlow(address));
    }
  }
  // The loop's slow accesses run out of its line, each on a copy of the
  // processor made of what it needs (LoopSlowRead and LoopSlowWrite): a call
  // with the registers it reads handed over in the rare state, the clock
  // taken back from there, keeps every access site of the loop small.
  MOS6502_INLINE void HandOver() {
    cold.budget = budget;
    cold.extra = extra;
    cold.crossed = crossed;
    cold.left = left;
    cold.ip = ip;
    cold.limit = limit;
  }
  MOS6502_INLINE void TakeBack() {
    budget = cold.budget;
    extra = cold.extra;
  }
  MOS6502_INLINE void GiveBack() {
    cold.budget = budget;
    cold.extra = extra;
    cold.map = MemMap;
  }
  // The map in force: the careful copy reads MemMap itself.
  MOS6502_INLINE const MemPageMap* Map() const {
    if constexpr (Direct) return cold.map;
    else return MemMap;
  }
  MOS6502_INLINE void TakeOver(int opDelay) {
    budget = cold.budget;
    extra = cold.extra;
    crossed = cold.crossed;
    left = cold.left;
    ip = cold.ip;
    limit = cold.limit;
    op = opDelay & 0xFF;
    delay = opDelay >> 8;
  }
  // The slow paths: I/O through the bus timing (which makes the loop look
  // at this instruction's end), anything else, and the paging registers,
  // which have no timing of their own, through the memory map.
  MOS6502_INLINE int ReadSlow(int address) {
    // The paging registers come first: the Master's OS reads and writes
    // them around every call it makes, and they go by nothing of the
    // instruction's. (Without the fast paths, where every instruction is
    // the careful copy's, they take the bus timing as any I/O does.)
    if ((Direct || HostFastPathsEnabled) && MemTimelessRegister(address, 0)) return MemReadPagingRegister(address);
    NoteInstructionAddress();
    if (!IsIo(address)) return MemReadSlow(address);
    // A Tube read the ULA answers alone is a plain 2 MHz read that moves no
    // line and no device time: while the loop is not already due to look,
    // it needs none of the bus timing and no look at the instruction's end.
    // The parasite's side goes by the host's clock at the instruction's
    // start, as the full path has it.
    if ((address & 0xFFE0) == 0xFEE0 && !LookingAtEnd()) {
      ClockCycles = StartClock();
      const int value = TubeHostFastRead(address & 7, left);
      if (value >= 0) {
        // A status read that the Tube moved on by whole rounds of the wait
        // loop it closes: the loop takes the move at this instruction's end.
        if (value > 0xFF) LookAtEnd();
        return value & 0xFF;
      }
    }
    const int r = BusRead<Cmos>(address, StartClock(), op, Clock(), delay, crossed);
    AddCycles(r >> 8);
    LookAtEnd();
    return r & 0xFF;
  }
  MOS6502_INLINE void Write(int address, int value) {
    const uintptr_t entry = Map()->write[Page(address)];
    if (entry) {
      *MemPageByte(entry, address) = static_cast<unsigned char>(value);
      return;
    }
    if constexpr (Direct) {
      HandOver();
      LoopSlowWrite<Cmos>(address, value, op | delay << 8, cold);
      TakeBack();
    } else {
      WriteSlow(address, value);
    }
  }
  MOS6502_INLINE void WriteSlow(int address, int value) {
    // A paging register: the loop looks at the instruction's end only when
    // the new map gives the next instruction's page another span than the
    // one the stream reads from, to find its span afresh. A span is the same
    // memory page after page to its limit, so otherwise the stream reads
    // what it did wherever it goes before its next look-up.
    if ((Direct || HostFastPathsEnabled) && MemTimelessRegister(address, value)) {
      MemWritePagingRegister(address, value);
      if (StreamRemapped()) LookAtEnd();
      return;
    }
    NoteInstructionAddress();
    if (!IsIo(address)) {
      MemWriteSlow(address, value);
      return;
    }
    AddCycles(BusWrite<Cmos>(address, value, StartClock(), op, Clock(), delay, crossed, ProgramCounter()));
    LookAtEnd();
  }
  MOS6502_INLINE int Fetch() {
    if constexpr (Direct) {
      return *reinterpret_cast<const unsigned char*>(ip++);
    } else {
      const int value = Read(pc);
      pc = (pc + 1) & 0xFFFF;
      return value;
    }
  }

  MOS6502_INLINE int ZeroPage(int address) { return MainRam[address]; }
  MOS6502_INLINE void SetZeroPage(int address, int value) { MainRam[address] = static_cast<unsigned char>(value); }
  // The stack pointer as a byte index, so the compiler need not extend it.
  MOS6502_INLINE void Push(int value) {
    MainRam[0x100 + static_cast<unsigned char>(s)] = static_cast<unsigned char>(value);
    s = (s - 1) & 0xFF;
  }
  MOS6502_INLINE int Pull() {
    s = (s + 1) & 0xFF;
    return MainRam[0x100 + static_cast<unsigned char>(s)];
  }

  MOS6502_INLINE int OpCodes() const { return ::OpCodes; }
  MOS6502_INLINE bool UndocumentedEnabled(int op) const { return CpuOpcodeSet[op] != 0 && CpuOpcodeSet[op] <= ::OpCodes; }

  MOS6502_INLINE void PageCrossed() {
    AddCycles(1);
    crossed += 1;
  }
  MOS6502_INLINE void DecimalCycle() { AddCycles(1); }
  MOS6502_INLINE void BranchTaken(int n) { AddCycles(n); }
  // The base count holds the delays already; the bus timing needs to know
  // which of them the instruction has passed.
  MOS6502_INLINE void StoreDelay(int op) { delay += mos6502::WriteDelayTable<Cmos>()[op]; }
  MOS6502_INLINE void RmwStep(int op, int step) { delay += step == 1 ? 1 : mos6502::WriteDelayTable<Cmos>()[op] - 1; }

  // An I flag just set matters only to an IRQ that this instruction's own
  // end finds due, and that end is looked at whenever an IRQ is pending or
  // an event comes within the instruction. A clear I flag means no IRQ is
  // held, so SEI need not stop the fast path; CLI (and PLP) end a hold.
  MOS6502_INLINE void IJustSet() { IJustSetAt = StartClock(); }
  MOS6502_INLINE void IJustCleared() {
    IJustClearedAt = StartClock();
    if (IrqHeld) LookAtEnd();
  }
  // RTI may clear I, ending a hold.
  MOS6502_INLINE void ReturnFromInterrupt() {
    NmiActive = 0;
    if (IrqHeld) LookAtEnd();
  }
  MOS6502_INLINE void BreakReport() {
    if (BrkReportEnabled) {
      Store();
      ::BrkReport();
    }
  }
  MOS6502_INLINE void Unsupported(int op) {
    Store();
    UnsupportedOpcode(op);
    Load();
  }
};

template <bool Cmos>
[[gnu::noinline]] int LoopSlowRead(int address, int opDelay, HostCold& cold) {
  DirectFetchCpu<Cmos> cpu(cold);
  cpu.TakeOver(opDelay);
  const int value = static_cast<unsigned char>(cpu.ReadSlow(address));
  cpu.GiveBack();
  return value;
}

template <bool Cmos>
[[gnu::noinline]] void LoopSlowWrite(int address, int value, int opDelay, HostCold& cold) {
  DirectFetchCpu<Cmos> cpu(cold);
  cpu.TakeOver(opDelay);
  cpu.WriteSlow(address, value);
  cpu.GiveBack();
}

// One instruction run in the careful copy (see HostCpu): every byte fetched through
// the memory map, an opcode in I/O through the bus timing. The registers
// come and go through their globals; the clock at the instruction's start
// comes in, its end goes back.
template <bool Cmos>
[[gnu::noinline]] int RunInCarefulCopy(int cycles) {
  HostCold cold;
  CarefulCopyCpu<Cmos> cpu(cold);
  cpu.Load();
  cpu.cycles = cycles;
  const int opcode = cpu.FetchOpcode();
  mos6502::Execute6502(cpu, opcode);
  cpu.Store();
  return cpu.cycles;
}

// Fast path: looking only when due.
//   Skips:     the bus work after each instruction (the VIAs brought to its
//              IRQ sample and end, the clock's events, the IRQ test) until
//              the anchor: the next event, the clock's wrap, an I/O access,
//              or at once while an interrupt could be taken or latched.
//   Safe:      in between no trigger comes due, no VIA counter passes zero
//              and no interrupt line changes, so that work would find
//              nothing to do; the budget counts every cycle meanwhile.
//   Reference: the whole bus work after every instruction
//              (CpuExecuteInstruction, or a slice with CpuTraceEnabled 1 or
//              HostFastPathsEnabled off).
//   Switch:    CpuTraceEnabled = 1, HostFastPathsEnabled.
//   Test:      HostLoopOnRealRoms.*, Cpu/CycleTable.*,
//              ViaTimerIrq.TakenOnTheSameCycleStepByStepAndInSlices,
//              HostLoop/HostLoopCareful.RunsAsAnyInstruction/*.
//
// An NMI is due on the lines' rising edge, or when one is forced.
inline bool NmiDue() { return (NmiLines != 0 && CpuPrevNmiLines == 0) || (NmiLines & NmiForced); }

// When the loop must stop and look: at once while an NMI edge waits or an
// IRQ could be taken or latched afresh, otherwise (an IRQ held off by I
// included) at the next event or the clock wrap. ClockCycles is the end of
// the instruction just finished.
int NextCheck(bool interruptsOff) {
  if (NmiDue()) return INT_MIN;
  if (IrqLines != 0 || IrqDueCountdown != IrqNotPending) {
    if (IrqLines == 0 || IrqDueCountdown == IrqNotPending || !interruptsOff) return INT_MIN;
    IrqHeld = true;
    IrqHeldSince = ClockCycles;
  }
  return SchedulerNextTime <= ClockWrapLimit ? SchedulerNextTime : ClockWrapLimit + 1;
}

// The rest of the instruction's bus step, once the loop has to look: the VIAs
// brought to its IRQ sample and its end, the device poll, the IRQ and NMI
// entries, the later events. ClockCycles holds the instruction's start.
//
// The bus step runs in two parts, so that the loop hands its registers over
// only when an interrupt entry is due (nothing else in the bus step reads or
// changes them; the I flag comes as an argument): BusStepUntilEntries runs
// the bus step up to the entries and, when none is due, to its end; otherwise
// it stops there and says which entry is due, and BusStepEntries, with the
// registers in their globals, makes the entries and ends the bus step.
enum BusStepDue { NoEntry, IrqEntryDue, NmiEntryDue, WriteEntryDue };

void EndBusStep() {
  CpuPrevNmiLines = NmiLines;
  // As the clock's advance serves its events: only when one may be due.
  if (ClockCycles >= SchedulerNextTime) SchedulerServeLateEvents();

  BusTouched = false;
  CpuIrqLatched = 0;
  IJustSetAt = NoMark;
  IJustClearedAt = NoMark;
}

// Fast path: quiet instruction.
//   Skips:     the VIAs' catch-up, the IRQ sample and the IRQ test of a look.
//   Safe:      see below: each could only find nothing to do.
//   Reference: the rest of BusStepUntilEntries.
//   Switch:    HostFastPathsEnabled (the scheduler then gives its next times
//              as long past); counted in HostFastPaths.quietSteps.
//   Test:      as for looking only when due (NextCheck).
//
// The bus step of a quiet instruction: one that touched no I/O, ran while no
// interrupt line was up and no IRQ countdown ran, and ends before every
// event but the scan line's (the VIAs' counter underflows among them) and
// before the clock's wrap. Such is nearly every instruction the loop stops
// after: the scan line is due. Its bus step skips what could only find nothing
// to do: the VIAs need no catching up within it (neither passes an
// underflow, so the bus timing would only move their time), its IRQ sample
// would find the line low, as the IRQ test at its end would (an IRQ a
// device raises in the scan line's service only starts its countdown, and
// is taken two cycles later at the earliest), and the Master's ACCON entry
// and a held IRQ are not waiting.
inline bool QuietInstruction(int end) {
  return !EntryAfterWrite && !IrqHeld && !BusTouched && (IrqLines | NmiLines) == 0 &&
         IrqDueCountdown == IrqNotPending && end < SchedulerNextOther && end <= ClockWrapLimit;
}

template <bool Cmos>
[[gnu::noinline]] BusStepDue BusStepUntilEntries(int total, bool interruptsOff) {
  if (QuietInstruction(ClockCycles + total)) {
    // (CpuSlowCycles is left as it stands: only the IRQ test of a bus step
    // run in full reads it, and that step sets it first. The count costs
    // the store that setting it took.)
    ++HostFastPaths.quietSteps;
    CpuCyclesSynced = 0;  // the VIAs stand at the instruction's end
    CpuLastInstructionCycles = total;
    ClockCycles += total;
    if (ClockCycles >= SchedulerNextTime) SchedulerServeClockEvents();
    CpuLatchIrq();
    if (NmiDue()) return NmiEntryDue;
    EndBusStep();
    return NoEntry;
  }
  // The Master's ACCON entry comes first of all: the whole bus step runs with
  // the registers.
  if (EntryAfterWrite) return WriteEntryDue;
  PayHeldIrq(ClockCycles);
  const bool iJustSet = IJustSetAt == ClockCycles;
  const bool iJustCleared = IJustClearedAt == ClockCycles;
  if (!BusTouched) {
    CpuSlowCycles = 0;
    CpuIrqLatched = 0;
    SampleMade = false;
  }
  BusReach<Cmos>(total);
  CpuLastInstructionCycles = total;
  AdvanceMachineClock(total);

  CpuLatchIrq();
  if (CpuIrqLatched && (!interruptsOff || iJustSet) && IrqDueCountdown <= -2 - CpuSlowCycles && !iJustCleared) {
    return IrqEntryDue;
  }
  if (NmiDue()) return NmiEntryDue;
  EndBusStep();
  return NoEntry;
}

template <bool Cmos>
void FinishInstruction(int total);

template <bool Cmos>
[[gnu::noinline]] void BusStepEntries(int total, BusStepDue due) {
  if (due == WriteEntryDue) {
    FinishInstruction<Cmos>(total);
    return;
  }
  if (due == IrqEntryDue) {
    IrqDueCountdown = IrqNotPending;
    CpuEnterIrq();
    AdvanceMachineClock(CpuInterruptCycles);
    if (CpuInterruptCycles != 0) CpuSyncVias(CpuInterruptCycles);
    CpuInterruptCycles = 0;
  }
  if (NmiDue()) {
    NmiLines &= ~NmiForced;
    CpuEnterNmi();
    AdvanceMachineClock(CpuInterruptCycles);
    if (CpuInterruptCycles != 0) CpuSyncVias(CpuInterruptCycles);
    CpuInterruptCycles = 0;
  }
  EndBusStep();
}

// The whole bus step in one, with the registers in their globals.
template <bool Cmos>
void FinishInstruction(int total) {
  if (EntryAfterWrite) {
    EntryAfterWrite = false;
    CpuEnterIrq();
  }
  const BusStepDue due = BusStepUntilEntries<Cmos>(total, PSR & FlagI);
  if (due != NoEntry) BusStepEntries<Cmos>(total, due);
}

// Runs `count` instructions; with `everyInstruction` every instruction takes
// its whole bus step (the single step and the trace).
//
// Each opcode has a handler of its own in the loop, and each handler ends by
// fetching the next opcode and jumping straight to that one's handler
// through the table: the jump that picks the next instruction is made at
// the end of each instruction, where the processor can tell the handlers'
// successors apart, not at one shared place. A handler's tail looks only at
// what can end the run of handlers: the check time, the instruction count,
// and the end of the code span. Everything else happens at `look`.
template <bool Cmos>
#if defined(__GNUC__) && !defined(__clang__)
// The handlers' tails are alike: merged into one they would make the shared
// dispatch again. The clock's budget and the body's extra cycles change
// together, and paired into a vector of two they would cost a move of both
// at every jump; the handler table is addressed directly. What a handler
// hands to the loop's exits (its opcode, its extra cycles) is set on the
// way out, not in conditional instructions that every instruction runs.
__attribute__((optimize("no-crossjumping", "no-tree-slp-vectorize", "no-section-anchors", "no-if-conversion", "no-if-conversion2")))
#endif
void Run(int count, bool everyInstruction) {
  // VIA time is ClockCycles + CpuCyclesSynced: a count left over from
  // outside the loop belongs to the VIAs from here on.
  if (CpuCyclesSynced != 0) {
    CpuRebaseViaTime(CpuCyclesSynced);
    CpuCyclesSynced = 0;
  }
  SchedulerRecompute();
  // The loop's rare state lives in memory: its address goes where the
  // compiler cannot follow it.
  HostCold cold;
  asm volatile("" : : "r"(&cold));
  DirectFetchCpu<Cmos> cpu(cold);
  cpu.Load();
  cpu.End();
  cpu.left = count;
  cpu.StopAt(ClockCycles, everyInstruction ? INT_MIN : NextCheck(cpu.p & FlagI));
  // The clock at the start of the instruction the loop looks at, or stops
  // after.
  int start = ClockCycles;
  // The trace runs with every instruction's whole bus step, so it is written
  // at `look`, before the next instruction.
  const bool trace = everyInstruction && CpuTraceEnabled == 1;

#define VANTRY_HANDLER_ADDRESS(hex) &&op##hex,
  static const void* const handlers[256] = {MOS6502_EVERY_OPCODE(VANTRY_HANDLER_ADDRESS)};
#undef VANTRY_HANDLER_ADDRESS

  if (trace) {
    cpu.Store();
    CpuTraceInstruction();
  }
  goto fetch;

// Every handler is entered with what the loop carries from one to the next
// in the same registers, which the jump cannot move. On 32-bit ARM, with
// its few registers, the compiler keeps the four that every handler uses
// (the stream, its limit, the clock's budget and the count) in
// callee-saved registers only when told so at each jump; left to itself it
// keeps some of them in memory.
#if defined(__arm__)
#define VANTRY_PIN(cpu)                                                                   \
  {                                                                                       \
    register uintptr_t pinnedIp asm("r4") = cpu.ip;                                       \
    register int pinnedBudget asm("r5") = cpu.budget;                                     \
    register int pinnedLeft asm("r6") = cpu.left;                                         \
    register uintptr_t pinnedLimit asm("r7") = cpu.limit;                                 \
    asm volatile("" : "+r"(pinnedIp), "+r"(pinnedBudget), "+r"(pinnedLeft), "+r"(pinnedLimit)); \
    cpu.ip = pinnedIp;                                                                    \
    cpu.budget = pinnedBudget;                                                            \
    cpu.left = pinnedLeft;                                                                \
    cpu.limit = pinnedLimit;                                                              \
  }
#else
#define VANTRY_PIN(cpu)
#endif
#define VANTRY_HANDLER(hex)                                                   \
  op##hex:                                                                    \
  if constexpr (CpuOpcodeSet[0x##hex] == 1) {                                 \
    cpu.template Begin<0x##hex>();                                            \
    mos6502::Instruction<0x##hex>(cpu);                                       \
    /* The count is at least 1 at every handler's start. */                 \
    if (cpu.template BudgetSpent<0x##hex>() || --cpu.left == 0) goto leave;   \
    cpu.End();                                                                \
    if (!cpu.InSpan()) goto fetch;                                            \
    VANTRY_PIN(cpu);                                                          \
    goto* handlers[cpu.NextOpcode()];                                         \
  } else {                                                                    \
    goto rare;                                                                \
  }
  MOS6502_EVERY_OPCODE(VANTRY_HANDLER)
#undef VANTRY_HANDLER
#undef VANTRY_PIN

leave:
  // The budget is spent (the loop looks) or the count has run out (the loop
  // stops).
  start = cpu.LoopClock() - mos6502::CycleTable<Cmos>()[cpu.op] - cpu.extra;
  cpu.End();
  if (cpu.budget > 0) goto done;
  goto look;

rare:
  // The opcodes outside the documented set and the 65C02's additions (the
  // NMOS chip's undocumented instructions, the 65C02's own no-operations)
  // have no handler: they are rare, and run carefully.
  cpu.SkipBytes(-1);
  goto careful;

careful : {
  // An instruction outside every span (at the end of one, in I/O, in a page
  // that is not aligned) or of a rare opcode runs carefully. The loop looks
  // at its end when it reached I/O or asked for a look, as after a
  // handler's, and otherwise goes on as after any handler.
  cpu.Store();
  CarefulLookDue = false;
  const int end = RunInCarefulCopy<Cmos>(cpu.LoopClock());
  cpu.Load();
  start = ClockCycles;
  cpu.op = CpuOpcode;
  if (BusTouched || CarefulLookDue) {
    cpu.StopAt(end, INT_MIN);
  } else {
    cpu.budget = cold.anchor - end;
    if (cpu.budget > 0) {
      if (--cpu.left == 0) goto done;
      goto fetch;
    }
  }
}
look : {
  asm volatile("" ::: "memory");
  // A wait loop's rounds moved on by the Tube (core/devices.h): the
  // instruction began that much later, that many instructions on.
  int end = cpu.LoopClock();
  if (TubeWaitMove.cycles != 0) {
    start += TubeWaitMove.cycles;
    end += TubeWaitMove.cycles;
    cpu.left -= TubeWaitMove.instructions;
    TubeWaitMove = {};
  }
  ClockCycles = start;
  CpuOpcode = cpu.op;
  const int total = end + FetchStretch - start;
  FetchStretch = 0;
  CpuCyclesSoFar = total;
  const BusStepDue due = BusStepUntilEntries<Cmos>(total, cpu.p & FlagI);
  if (due != NoEntry) {
    cpu.Store();
    BusStepEntries<Cmos>(total, due);
    cpu.Load();
  }
  // An I/O write may have remapped the pages the stream runs in (code
  // that pages another bank or HAZEL in over itself): the stream goes on
  // in the span that now maps its address.
  if (MemCodeSpansMoved) {
    MemCodeSpansMoved = false;
    cold.map = MemMap;
    cpu.JumpTo(cpu.ProgramCounter());
  }
  start = ClockCycles;
  cpu.StopAt(ClockCycles, everyInstruction ? INT_MIN : NextCheck(cpu.p & FlagI));
  if (--cpu.left <= 0) goto done;
  if (trace) {
    cpu.Store();
    CpuTraceInstruction();
  }
}
fetch:
  if (cpu.InSpan() || cpu.Relocate()) goto* handlers[cpu.NextOpcode()];
  goto careful;

done:
  // After the bus step the clock stands at the instruction's end, and the bus step
  // has recorded its count.
  asm volatile("" ::: "memory");
  const int end = cpu.LoopClock();
  if (end != start) CpuLastInstructionCycles = end - start;
  PayHeldIrq(end);
  cpu.Store();
  ClockCycles = end;
}

}  // namespace

// The Master's ACCON write with bit 7 set enters the IRQ handler at once.
// In the loop such a write is always the last act of its instruction (a
// store's, or the 65C02's single write of a read-modify-write), so the
// entry waits for the instruction's end and is made there before anything
// else: the same registers are pushed, and the vectors read through the
// paging the write has set, which leaves &FF00-&FFFF as it was.
void CpuEnterIrqFromBus() {
  if (InBusWrite) EntryAfterWrite = true;
  else CpuEnterIrq();
}

void CpuSelectModel() {
  CpuIsCmos = MachineType == Master128;
  CpuCycleTable = CpuIsCmos ? CpuCycleTableCmos : CpuCycleTableNmos;
}

void CpuExecuteInstruction() {
  if (CpuIsCmos) Run<true>(1, true);
  else Run<false>(1, true);
}

void CpuSetFastPaths(bool enabled) {
  HostFastPathsEnabled = enabled;
  MemRebuildPages();
  SchedulerServeAlways(!enabled);
}

// The held slice: the clock moved on to each next event in turn, the VIAs
// brought along first, as an instruction ending there would have them.
static void RunHeldInReset(int cycles) {
  if (CpuCyclesSynced != 0) {
    CpuRebaseViaTime(CpuCyclesSynced);
    CpuCyclesSynced = 0;
  }
  SchedulerRecompute();
  while (cycles > 0) {
    // At least a short instruction's worth: a trigger left due while its
    // condition is false would otherwise hold the clock still.
    const long long gap = static_cast<long long>(SchedulerNextTime) - ClockCycles;
    const int step = static_cast<int>(std::min<long long>(cycles, std::max<long long>(2, gap)));
    CpuSyncVias(step);
    const int before = ClockCycles;
    AdvanceMachineClock(step);
    // The 65C02 beyond the Tube shares the reset line and stays parked,
    // though the clock's wrap, which moves its count, asks for its catch-up.
    if (ClockCycles < before) Tube65C02Trigger = NeverTrigger;
    // An NMI edge while the processor is held is not seen.
    CpuPrevNmiLines = NmiLines;
    if (ClockCycles >= SchedulerNextTime) SchedulerServeLateEvents();
    cycles -= step;
  }
}

bool CpuHeldInReset = false;

void CpuExecuteSlice() {
  if (CpuHeldInReset) {
    RunHeldInReset(CpuHeldSliceCycles);
    return;
  }
  const int count = DeviceTraceEnabled ? 1 : CpuSliceInstructions;
  const bool look = CpuTraceEnabled == 1 || !HostFastPathsEnabled;
  if (CpuIsCmos) Run<true>(count, look);
  else Run<false>(count, look);
}

void CpuReset() {
  CpuSelectModel();
  PC = ReadMemory(0xFFFC) | ReadMemory(0xFFFD) << 8;
  S = 0xFF;
  PSR = FlagI;
  A = X = Y = 0;
  NmiActive = 0;
  IrqLines = 0;
  NmiLines = 0;
}

// ---------------------------------------------------------------------------
// State chunk 0x0460

void CpuWriteStateChunk(FILE* file) {
  UefWriteChunkHeader(0x0460, 16, file);
  UefWrite16(static_cast<uint32_t>(PC), file);
  std::fputc(A, file);
  std::fputc(X, file);
  std::fputc(Y, file);
  std::fputc(S, file);
  std::fputc(PSR, file);
  UefWrite32(static_cast<uint32_t>(ClockCycles), file);
  std::fputc(IrqLines, file);
  std::fputc(NmiLines, file);
  std::fputc(NmiActive & 0xFF, file);
  UefWrite16(0, file);
}

void CpuReadStateChunk(UefChunkReader& body) {
  unsigned pc = body.Word16();
  unsigned a = body.Byte();
  unsigned x = body.Byte();
  unsigned y = body.Byte();
  unsigned s = body.Byte();
  unsigned psr = body.Byte();
  // The stored clock stands only with the machine-timing chunk, which
  // restores every device's time with it; without that chunk it is
  // discarded and the device triggers stay valid.
  const uint32_t clock = body.Word32();
  unsigned irq = body.Byte();
  unsigned nmi = body.Byte();
  unsigned nmiActive = body.Byte();
  if (!body.LengthIs(16) || !body.ok()) return;
  if (body.judging()) return;
  PC = pc & 0xFFFF;
  A = a & 0xFF;
  X = x & 0xFF;
  Y = y & 0xFF;
  S = static_cast<unsigned char>(s);
  PSR = static_cast<unsigned char>(psr);
  IrqLines = static_cast<unsigned char>(irq & 0x3F);
  NmiLines = static_cast<unsigned char>(nmi & 0x03);
  NmiActive = nmiActive ? 1 : 0;
  // The restored lines are the reference for the next NMI edge.
  CpuPrevNmiLines = NmiLines;
  CpuStateFileClock = clock <= static_cast<uint32_t>(ClockWrapLimit) ? static_cast<int>(clock) : -1;
}

// ---------------------------------------------------------------------------
// Register dump and trace

static void FormatRegisters(char* out, size_t size) {
  static const char letters[] = "CZIDB-VNczidb-vn";
  int n = std::snprintf(out, size, "  PC=0x%x A=0x%x X=0x%x Y=0x%x S=0x%x PSR=0x%x=", PC, A, X, Y, S, PSR);
  for (int i = 0; i < 8 && n > 0 && static_cast<size_t>(n) + 1 < size; ++i) {
    out[n++] = (PSR >> i) & 1 ? letters[i] : letters[i + 8];
  }
  if (n > 0 && static_cast<size_t>(n) < size) out[n] = 0;
}

void CpuPrintRegisters() {
  char line[128];
  FormatRegisters(line, sizeof line);
  std::fprintf(stderr, "%s\n", line);
}

void CpuDumpToStream() {
  std::fprintf(stderr, "core:\n");
  CpuPrintRegisters();
}

void CpuTraceInstruction() {
  char line[160];
  DisassembleToText(PC, 1, line, sizeof line);
  size_t used = std::strlen(line);
  std::snprintf(line + used, sizeof line - used, "%02X %02X %02X %c%c%c%c%c%c%c", A, X, Y,
                PSR & FlagC ? 'C' : '.', PSR & FlagZ ? 'Z' : '.', PSR & FlagI ? 'I' : '.',
                PSR & FlagD ? 'D' : '.', PSR & FlagB ? 'B' : '.', PSR & FlagV ? 'V' : '.',
                PSR & FlagN ? 'N' : '.');
  LogDebug("%s", line);
}

void CpuLogMemoryHex(int address, int length) {
  int last = (address + length - 1) | 0xF;
  if (last > 0xFFFFF) last = 0xFFFFF;
  for (int row = address & 0xFFFF0; row < last; row += 16) {
    char line[100];
    int n = std::snprintf(line, sizeof line, "%04X  ", row);
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) {
      bytes[i] = static_cast<unsigned char>(DebugPeekByte((row + i) & 0xFFFF, 1));
      n += std::snprintf(line + n, sizeof line - n, "%02X ", bytes[i]);
    }
    for (int i = 0; i < 16 && n + 1 < static_cast<int>(sizeof line); ++i) {
      line[n++] = bytes[i] >= 32 && bytes[i] < 127 ? static_cast<char>(bytes[i]) : '.';
    }
    line[n] = 0;
    LogDebug("%s", line);
  }
}
