#include "tube/tube65c02.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/6502core.h"
#include "core/6502exec.h"
#include "core/6502tables.h"
#include "core/clock.h"
#include "core/debugger.h"
#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/regularfile.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "tube/tube.h"
#include "tube/tube65c02cpu.h"

const char Tube65C02RomFile[] = "other/6502tube.rom";

Tube65C02Registers Tube65C02State = {};
unsigned char Tube65C02Memory[Tube65C02MemorySize] = {};

unsigned Tube65C02Journal[Tube65C02JournalMask + 1];
unsigned Tube65C02JournalCount = 0;
Tube65C02PollRecord Tube65C02LastPoll = {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
int Tube65C02PollPeriod = 0;
bool Tube65C02PollLooped = false;
unsigned Tube65C02TubeAccesses = 0;
bool Tube65C02FastPathsEnabled = true;
Tube65C02FastPathCounts Tube65C02FastPaths = {};

namespace {

// (ClockCycles / 2) * 3 at the wrap of ClockCycles by ClockWrapLimit.
constexpr int ParasiteWrapCycles = (ClockWrapLimit / 2) * 3;
static_assert(ParasiteWrapCycles == 0x5FFFFFFD, "the parasite's image of the clock wrap");

inline int TargetAt(int time) { return (time / 2) * 3; }
inline int CatchUpTarget() { return TargetAt(ClockCycles); }
// The scheduler's catch-up point after one that left the count at `cycles`.
inline int NextPoint(int cycles) { return Tube65C02CatchUpTime(cycles) + Tube65C02CatchUpSlack; }

// The parasite's side of the ULA.
struct UlaTube {
  static constexpr bool SkipsWaitLoops = true;
  static int Read(int reg) { return ParaTubeReadRegister(reg); }
  static void Write(int reg, int value) { ParaTubeWriteRegister(reg, value); }
};

using ParasiteCpu = Tube65C02Cpu<UlaTube>;
using ParasiteRunner = Tube65C02Cpu<UlaTube, true>;

std::string ClientRomProblem;

void LoadClientRom() {
  const std::string path = JoinPath(RomDirectory, Tube65C02RomFile);
  // A short file replaces only the bytes it has; of a larger one the first
  // 2 KB are taken, as the ROM set takes the first 16 KB of its images.
  bool tooLarge = false;
  ClientRomProblem = ReadFixedSizeFile(path, Tube65C02Memory + Tube65C02RomBase, Tube65C02RomSize, &tooLarge);
  if (tooLarge) LogWarn("%s65C02 client ROM [%s] did load, but this file is too large!", LOG_POS, path.c_str());
  LogDebug("%s65C02 client ROM %s: %s", LOG_POS, path.c_str(),
           ClientRomProblem.empty() ? "loaded" : ClientRomProblem.c_str());
}

// ---------------------------------------------------------------------------
// Catch-up points and the run ahead
//
// Fast path: 65C02 run ahead.
//   Skips:     a catch-up of the parasite at every host read of the ULA,
//              and its scheduled catch-ups while it waits (parked).
//   Safe:      see below: what either side sees of the other is what the
//              catch-up points alone give, and a run that something could
//              have changed is taken back and made again (settled).
//   Reference: the catch-up points alone, an instruction at a time
//              (CatchUpPoint with the fast paths off).
//   Switch:    Tube65C02FastPathsEnabled.
//   Test:      TubeRunAheadOnTestRoms.*, TubeRunAheadOnRealRoms.* (memory,
//              registers and lines compared at every step, with counters
//              that show the fast paths were taken).
//
// The order in which the two sides meet is fixed by the catch-up points: at
// each one the parasite has made every instruction that began before the
// target, and none after. A host access is one; the scheduler's is another,
// NextPoint of the count the last point left. What the host can see of the
// parasite is only ever seen at an access (the ULA's registers), except for
// two things: the host IRQ that a parasite write to R4 raises, which the
// host sees at the catch-up point that makes the write; and the parasite's
// state itself, where a state file, a restart or the debugger look at it.
//
// The run ahead. After a host access has brought the parasite level, it
// runs on ahead of the host (up to Tube65C02RunAheadCycles) but stops
// before any instruction that would reach a Tube register. Until the host's
// target passes where it stopped:
//   - a host read of the ULA finds what it would have found with the
//     parasite level, since nothing the parasite did since reached the
//     ULA; it is answered at once, and counts as a catch-up point whose
//     count is not worked out (PointPending, LastPointTime);
//   - a host access that changes the parasite's interrupt lines would have
//     been seen by the instructions after its target: the run is taken
//     back (every store was recorded with the byte it replaced, and the
//     registers where it began are kept) and made again to that target
//     under the old lines (Settle);
//   - the scheduler's catch-up point is asked for no later than the old
//     rule gives it: at least the slack after the last point's target, and
//     when it comes with the point's count unknown, the run is taken back
//     and made again to find it, which gives the exact time;
//   - anything that looks at the state settles it the same way first.
// So the parasite's instructions, the ULA accesses of both sides, the
// interrupt lines, the R4 IRQ and every state anything outside sees are
// exactly what the catch-up points alone give.
struct RunAhead {
  bool active = false;
  Tube65C02Registers from;     // the state where it began, at a catch-up point
  Tube65C02Registers reached;  // the state it left; anything else means the
                               // registers were set from outside: it stands
  unsigned fromJournal, reachedJournal;  // Tube65C02JournalCount at each
};
RunAhead Ahead;
int Tube65C02HeldRegister = 0;  // the register the runner last stopped at
bool PointPending = false;  // a host read while ahead was a catch-up point
int LastPointTime = 0;      // the host time of the last catch-up point
// The processor waits in a loop on a status register (see NotePoll): its
// catch-up point is not scheduled, as nothing it does can reach the host
// until the host changes that status or a line.
bool Parked = false;

bool SameRegisters(const Tube65C02Registers& x, const Tube65C02Registers& y) {
  return x.pc == y.pc && x.a == y.a && x.x == y.x && x.y == y.y && x.p == y.p && x.s == y.s && x.cycles == y.cycles &&
         x.instructionCycles == y.instructionCycles && x.pendingEntryCycles == y.pendingEntryCycles &&
         x.opcode == y.opcode && x.previousNmiLevel == y.previousNmiLevel && x.nmiInService == y.nmiInService;
}

// The instruction the runner held, made in full through the ULA; a wait
// loop it closes is skipped as far as `limit`.
[[gnu::noinline]] void StepThroughUla(int limit) {
  ParasiteCpu cpu;
  cpu.Load(Tube65C02State);
  cpu.limit = limit;
  cpu.Step();
  cpu.Store(Tube65C02State);
}

// Runs the runner to `limit`, or until it would reach a Tube register;
// true when it stopped for that.
bool RunAheadTo(int limit) {
  ParasiteRunner cpu;
  cpu.Load(Tube65C02State);
  cpu.limit = limit;
  cpu.Run();
  cpu.Store(Tube65C02State);
  return cpu.held && (Tube65C02HeldRegister = cpu.heldRegister, true);
}

// Runs committed instructions (the host's time has passed them) to `limit`,
// making their Tube accesses; with holdR4 it stops before an access to R4's
// data (true then).
bool RunTo(int limit, bool holdR4 = false) {
  Tube65C02PollLooped = false;
  while (RunAheadTo(limit)) {
    if (holdR4 && Tube65C02HeldRegister == 7) return true;
    StepThroughUla(limit);
  }
  return false;
}

void ForgetWaitLoop() {
  Tube65C02LastPoll.pc = -1;
  Tube65C02PollLooped = false;
  Parked = false;
}

// The run ahead is now in the host's past: it stands.
void Commit() {
  Ahead.active = false;
  PointPending = false;
}

// Back to where the run ahead began, unless the state was set from outside
// meanwhile.
void TakeBack() {
  if (!Ahead.active) return;
  Commit();
  if (!SameRegisters(Tube65C02State, Ahead.reached) || Tube65C02JournalCount != Ahead.reachedJournal) return;
  for (unsigned j = Tube65C02JournalCount; j != Ahead.fromJournal;) {
    const unsigned entry = Tube65C02Journal[--j & Tube65C02JournalMask];
    Tube65C02Memory[entry >> 8] = static_cast<unsigned char>(entry);
  }
  Tube65C02JournalCount = Ahead.fromJournal;
  Tube65C02State = Ahead.from;
  ++Tube65C02FastPaths.takenBack;
  ForgetWaitLoop();
}

// A catch-up point now, with the parasite at or behind the target.
void CatchUpPoint() {
  const int target = CatchUpTarget();
  if (target > Tube65C02State.cycles && !Tube65C02FastPathsEnabled) {
    // The plain way, an instruction at a time, for the tests to compare.
    ParasiteCpu cpu;
    cpu.Load(Tube65C02State);
    do {
      cpu.Step();
    } while (target > cpu.cycles);
    cpu.Store(Tube65C02State);
  } else if (target > Tube65C02State.cycles) {
    RunTo(target);
    Parked = Tube65C02PollLooped;
  }
  LastPointTime = ClockCycles;
  Tube65C02Trigger = Parked ? NeverTrigger : NextPoint(Tube65C02State.cycles);
}

void StartRunAhead() {
  if (!Tube65C02FastPathsEnabled || Parked || DeviceTraceEnabled || Ahead.active) return;
  Ahead.from = Tube65C02State;
  Ahead.fromJournal = Tube65C02JournalCount;
  RunAheadTo(Tube65C02State.cycles + Tube65C02RunAheadCycles);
  Ahead.reached = Tube65C02State;
  Ahead.reachedJournal = Tube65C02JournalCount;
  Ahead.active = Tube65C02State.cycles != Ahead.from.cycles;
  PointPending = false;
  if (Ahead.active) ++Tube65C02FastPaths.runsAhead;
}

// The status a wait loop reads, unchanged, and the lines it ran under.
bool WaitLoopHolds() {
  const Tube65C02PollRecord& r = Tube65C02LastPoll;
  return r.pc >= 0 && ParaTubePeekRegister(r.reg) == r.value && TubeParaIrqLines == r.irq &&
         TubeParaNmiLine == r.nmi;
}

}  // namespace

const std::string& Tube65C02ClientRomProblem() { return ClientRomProblem; }

void Tube65C02ForgetWaitLoop() {
  if (Parked) Tube65C02Trigger = NextPoint(Tube65C02State.cycles);
  ForgetWaitLoop();
}

void Tube65C02Settle() {
  if (!Ahead.active) return;
  const bool pending = PointPending;
  TakeBack();
  if (pending) RunTo(TargetAt(LastPointTime));
  Tube65C02Trigger = NextPoint(Tube65C02State.cycles);
}

void Tube65C02HostAccessBegin() {
  if (!Tube65C02FastPathsEnabled) {
    Tube65C02CatchUp();
    return;
  }
  if (Ahead.active && CatchUpTarget() <= Tube65C02State.cycles) {
    PointPending = true;
    LastPointTime = ClockCycles;
    return;
  }
  Commit();
  CatchUpPoint();
}

void Tube65C02HostAccessEnd(unsigned char irqBefore, unsigned char nmiBefore) {
  if (!Tube65C02FastPathsEnabled) return;
  if (Ahead.active && (TubeParaIrqLines != irqBefore || TubeParaNmiLine != nmiBefore)) {
    // The instructions before this access's target ran under the old lines.
    const unsigned char irq = TubeParaIrqLines, nmi = TubeParaNmiLine;
    TubeParaIrqLines = irqBefore;
    TubeParaNmiLine = nmiBefore;
    Tube65C02Settle();
    TubeParaIrqLines = irq;
    TubeParaNmiLine = nmi;
  }
  if (Parked && !WaitLoopHolds()) {
    Parked = false;
    Tube65C02Trigger = NextPoint(Tube65C02State.cycles);
  }
  StartRunAhead();
}

bool Tube65C02ReadyForHostRead(bool dataRead) {
  if (!Tube65C02FastPathsEnabled) return false;
  // A data read moves a status bit the loop may be waiting on.
  if (Parked) return !dataRead;
  if (Ahead.active && CatchUpTarget() <= Tube65C02State.cycles) {
    PointPending = true;
    LastPointTime = ClockCycles;
    return true;
  }
  Commit();
  const int target = CatchUpTarget();
  if (target > Tube65C02State.cycles) {
    // A write to R4 can raise the host's IRQ: that takes the full path.
    if (RunTo(target, /*holdR4=*/true)) return false;
    Parked = Tube65C02PollLooped;
    // Now waiting in a loop that a data read may end: the full path looks.
    if (Parked && dataRead) return false;
  }
  LastPointTime = ClockCycles;
  Tube65C02Trigger = Parked ? NeverTrigger : NextPoint(Tube65C02State.cycles);
  return true;
}

int Tube65C02StatusQuietUntil() {
  if (!Tube65C02FastPathsEnabled) return ClockCycles;
  // Parked, a status read changes nothing and runs nothing, whenever it
  // comes. Ahead, a read whose target has not passed the parasite's count
  // is a catch-up point that only notes its time (its successor's is noted
  // over it): Tube65C02ReadyForHostRead.
  if (Parked) return NeverTrigger;
  if (Ahead.active) return Tube65C02CatchUpTime(Tube65C02State.cycles);
  return ClockCycles;
}

void Tube65C02AfterHostRead() {
  ++Tube65C02FastPaths.hostReadsAnswered;
  StartRunAhead();
}

int Tube65C02CatchUpTime(int cycles) {
  // The target (t / 2) * 3 first exceeds `cycles` at the even t whose half
  // is one more than cycles / 3.
  if (cycles < 0) return 0;
  return (cycles / 3 + 1) * 2;
}

void Tube65C02Restart() {
  Tube65C02Settle();
  ForgetWaitLoop();
  Tube65C02Registers& r = Tube65C02State;
  r.s = 0xFF;
  r.p = mos6502::FlagI;
  r.a = r.x = r.y = 0;
  r.nmiInService = 0;
  TubeParaIrqLines = 0;
  TubeParaNmiLine = 0;
  LoadClientRom();
  r.pc = Tube65C02Memory[0xFFFC] | Tube65C02Memory[0xFFFD] << 8;
  r.cycles = CatchUpTarget();
  Tube65C02Trigger = Tube65C02CatchUpTime(r.cycles);
}

void Tube65C02CatchUp() {
  // Switched off since the last catch-up: nothing more to ask for until the
  // Tube is on again.
  if (!Tube65C02Active) {
    Tube65C02Park();
    return;
  }
  if (Ahead.active) {
    if (PointPending) {
      // The host's reads while the parasite ran ahead were catch-up points:
      // the next lies at least the slack past the last one's target.
      const int earliest = NextPoint(TargetAt(LastPointTime));
      if (ClockCycles < earliest) {
        Tube65C02Trigger = earliest;
        return;
      }
    }
    Tube65C02Settle();
    if (ClockCycles < Tube65C02Trigger) return;
  }
  CatchUpPoint();
}

void Tube65C02Step() {
  Commit();
  ForgetWaitLoop();
  ParasiteCpu cpu;
  cpu.Load(Tube65C02State);
  cpu.Step();
  cpu.Store(Tube65C02State);
}

void Tube65C02RebaseCycles() {
  Tube65C02Settle();
  ForgetWaitLoop();
  Tube65C02State.cycles -= ParasiteWrapCycles;
  Tube65C02Trigger = Tube65C02CatchUpTime(Tube65C02State.cycles);
}

void Tube65C02Park() {
  Tube65C02Settle();
  ForgetWaitLoop();
  Tube65C02Trigger = NeverTrigger;
}

void Tube65C02TakeIrq() {
  Commit();
  ParasiteCpu cpu;
  cpu.Load(Tube65C02State);
  cpu.EnterIrq();
  cpu.Store(Tube65C02State);
}

void Tube65C02TakeNmi() {
  Commit();
  ParasiteCpu cpu;
  cpu.Load(Tube65C02State);
  cpu.EnterNmi();
  cpu.Store(Tube65C02State);
}

int Tube65C02ReadByte(int address) {
  Tube65C02Settle();
  address &= 0xFFFF;
  if (Tube65C02IsTubeAddress(address)) return ParaTubePeekRegister(address - Tube65C02TubeBase);
  return Tube65C02Memory[address];
}

void Tube65C02WriteByte(int address, int value) {
  address &= 0xFFFF;
  if (Tube65C02IsTubeAddress(address)) ParaTubeWriteRegister(address - Tube65C02TubeBase, value & 0xFF);
  else Tube65C02Memory[address] = static_cast<unsigned char>(value);
}

std::string Tube65C02FormatRegisters() {
  Tube65C02Settle();
  static const char letters[] = "CZIDB-VNczidb-vn";
  const Tube65C02Registers& r = Tube65C02State;
  char line[96];
  std::snprintf(line, sizeof line, "  PC=0x%x A=0x%x X=0x%x Y=0x%x S=0x%x PSR=0x%x=", r.pc, r.a, r.x, r.y, r.s, r.p);
  std::string text = line;
  for (int i = 0; i < 8; ++i) text += (r.p >> i) & 1 ? letters[i] : letters[i + 8];
  return text;
}

void Tube65C02DumpRegisters() {
  DebugInfoLine("");
  DebugInfoLine(("65C02:" + Tube65C02FormatRegisters()).c_str());
}

void Tube65C02SaveRegisters(FILE* file) {
  Tube65C02Settle();
  const Tube65C02Registers& r = Tube65C02State;
  UefWriteChunkHeader(Tube65C02RegistersChunkId, Tube65C02RegistersChunkLength, file);
  UefWrite16(static_cast<uint32_t>(r.pc & 0xFFFF), file);
  const unsigned char registers[] = {static_cast<unsigned char>(r.a), static_cast<unsigned char>(r.x),
                                     static_cast<unsigned char>(r.y), r.s, r.p};
  std::fwrite(registers, 1, sizeof registers, file);
  UefWrite32(static_cast<uint32_t>(r.cycles), file);
  const unsigned char rest[] = {TubeParaIrqLines, TubeParaNmiLine, static_cast<unsigned char>(r.nmiInService & 0xFF),
                                0, 0};
  std::fwrite(rest, 1, sizeof rest, file);
}

void Tube65C02LoadRegisters(UefChunkReader& body) {
  if (!body.LengthIs(Tube65C02RegistersChunkLength)) return;
  if (!body.judging()) Tube65C02Settle();
  Tube65C02Registers next = Tube65C02State;
  next.pc = static_cast<int>(body.Word16() & 0xFFFF);
  next.a = static_cast<int>(body.Byte());
  next.x = static_cast<int>(body.Byte());
  next.y = static_cast<int>(body.Byte());
  next.s = static_cast<unsigned char>(body.Byte());
  next.p = static_cast<unsigned char>(body.Byte());
  // The running count stays: the host keeps its clock likewise, so the
  // distance between the two stays valid.
  body.Word32();
  const unsigned irq = body.Byte() & 0x03;
  const unsigned nmi = body.Byte() & 0x01;
  next.nmiInService = body.Byte() != 0;
  if (!body.ok()) return body.Refuse("it is cut short");
  if (body.judging()) return;
  Tube65C02ForgetWaitLoop();
  Tube65C02State = next;
  TubeParaIrqLines = static_cast<unsigned char>(irq);
  TubeParaNmiLine = static_cast<unsigned char>(nmi);
}

void Tube65C02SaveMemory(FILE* file) {
  Tube65C02Settle();
  UefWriteChunkHeader(Tube65C02MemoryChunkId, Tube65C02MemorySize, file);
  std::fwrite(Tube65C02Memory, 1, Tube65C02MemorySize, file);
}

void Tube65C02LoadMemory(UefChunkReader& body) {
  if (!body.LengthIs(Tube65C02MemorySize) || body.judging()) return;
  Tube65C02Settle();
  Tube65C02ForgetWaitLoop();
  body.Bytes(Tube65C02Memory, Tube65C02MemorySize);
}

void Tube65C02WriteTiming(FILE* file) { UefWrite32(static_cast<uint32_t>(Tube65C02Active ? Tube65C02State.cycles : 0), file); }

void Tube65C02ReadTiming(UefChunkReader& body) {
  const int cycles = static_cast<int>(body.Word32());
  // The count stays within the host clock's range at three halves of its
  // rate, as the wrap keeps it, and no further ahead of the host's target
  // than a run ahead: the saver settles the parasite first, so a saved
  // count stands level with the clock saved with it, and one far ahead
  // would hold the parasite still until the host had caught up with it,
  // minutes of machine time in which the second processor never answers.
  if (Tube65C02Active && cycles >= 0) {
    Tube65C02Settle();
    Tube65C02ForgetWaitLoop();
    Tube65C02State.cycles = std::min(cycles, CatchUpTarget() + Tube65C02RunAheadCycles);
  }
}
