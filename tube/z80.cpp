// The Z80 second processor around its interpreter: memory with the boot-ROM
// overlay, the two port maps, the interrupt inputs, reset, pacing and dumps.
#include "tube/z80.h"

#include <cstdio>

#include "core/clock.h"
#include "core/log.h"
#include "core/regularfile.h"
#include "core/tarnmem.h"
#include "tube/tube.h"
#include "tube/z80_state.h"

unsigned char Z80Ram[65536];
unsigned char Z80RomOverlay[65536];
int Z80RomPagedIn = 1;
int Z80IrqLatch = 0;
int Z80NmiLatch = 0;
int Z80TraceFlag = 0;
int Z80SyncedHostCycles = 0;
int Z80TStateCredit = 0;
unsigned Z80WaitRoundsSkipped = 0;

int AcornZ80 = 0;
int Z80Running = 0;
bool Z80CatchUpEveryInstruction = false;

namespace {

// What was wrong with the boot ROM at the last restart (empty: loaded).
std::string BootRomProblem;

Z80PortInHook TestPortIn = nullptr;
Z80PortOutHook TestPortOut = nullptr;

// T-states of the interrupt acknowledgements: an IRQ taken through a vector
// table word (as in interrupt mode 2) and an NMI.
constexpr int IrqEntryTStates = 19;
constexpr int NmiEntryTStates = 11;

// Three Z80 T-states (6 MHz) per 2 MHz host cycle.
constexpr int TStatesPerHostCycle = 3;
// A gap longer than this (a machine-state load, a long stop) is not caught
// up: the Z80 starts counting afresh.
constexpr int MaxCatchUpHostCycles = 0x100000;

// The host sends a 256-byte block through R3 a byte every 20 host cycles
// (60 T-states) without looking at the status, trusting the parasite to
// keep up; the Acorn client's receive loop, with its bounds check, takes 69.
// So that no byte is overwritten, the Z80 runs on ahead of its clock while a
// byte from the host waits for it in R3, by at most this many T-states (a
// block needs about 2,400), and pays the time back afterwards: over any
// longer stretch it still runs at 6 MHz.
constexpr int MaxRunAheadTStates = 30000;
bool HostByteWaitsInR3() { return AcornZ80 && (TubeULA.paraR3Status & TubeDataWaiting); }

// Fast path: Z80 wait loops skipped.
//   Skips:     running the rounds of a loop on a status port, and catch-ups
//              of a Z80 that waits in one (looked at every
//              Z80WaitLoopLookCycles).
//   Safe:      see below: every round is the same until the host changes
//              the ULA, and each host access catches the Z80 up first.
//   Reference: a catch-up after every host instruction, every round run.
//   Switch:    Z80CatchUpEveryInstruction.
//   Test:      Z80PacingOnModelB.TheClientRunsTheSameAsWithACatchUpAfterEveryHostInstruction,
//              Z80Machine.WaitLoopsThatMoveOnEachRoundEndAsEveryRoundRun.
//
// A wait loop on the ULA. The Acorn client waits for the host by reading a
// status port round a loop (IN A,(2); RLA; JR NC,loop) for as long as the
// host leaves that status alone. What the Z80 does from the end of such a
// read on depends only on its registers, its memory and ROM paging, the
// interrupt lines and latches, and what its port reads return. So when the
// same instruction ends a status read in exactly the same state as it did
// last time, with the same byte read, nothing stored and no other port
// touched in between, the next round is the same as the last and so is every
// round after it, until the host changes the ULA, which it does only in its
// accesses (each of which catches the Z80 up first, ending the skip). The
// catch-up then moves the T-states on by whole rounds instead of running
// them, and while nothing else can happen the scheduler need look only
// rarely. (R is not counted per instruction here, so the registers match
// exactly.)
struct WaitLoopRecord {
  int at = -1;  // the reading instruction's address, -1: none recorded
  Z80Registers registers;
  int romPagedIn, irqLatch, nmiLatch;
  unsigned char irqLines, nmiLine;
  int port, value;
  unsigned writes, portAccesses;
  unsigned tstates;  // Z80TStatesRun at the end of the read
};
WaitLoopRecord LastStatusRead;
unsigned Z80Writes = 0;        // every memory write
unsigned Z80PortAccesses = 0;  // every port access of the Acorn variant
unsigned Z80TStatesRun = 0;    // every T-state the catch-ups ran or skipped
bool StatusReadMade = false;   // the instruction just run read a status port
int StatusReadPort = 0, StatusReadValue = 0;
bool InWaitLoop = false;       // the last status read closed a round

bool SameRegisters(const Z80Registers& x, const Z80Registers& y) {
  return x.af[0] == y.af[0] && x.af[1] == y.af[1] && x.afIndex == y.afIndex && x.sets[0].bc == y.sets[0].bc &&
         x.sets[0].de == y.sets[0].de && x.sets[0].hl == y.sets[0].hl && x.sets[1].bc == y.sets[1].bc &&
         x.sets[1].de == y.sets[1].de && x.sets[1].hl == y.sets[1].hl && x.setIndex == y.setIndex && x.ix == y.ix &&
         x.iy == y.iy && x.sp == y.sp && x.pc == y.pc && x.ir == y.ir && x.iff1 == y.iff1 && x.iff2 == y.iff2;
}

// After an instruction at `at` that read a status port: a round of a wait
// loop closed, or the start of one recorded. Returns the round's T-states
// (0: none closed).
unsigned NoteStatusRead(int at) {
  WaitLoopRecord& r = LastStatusRead;
  const bool same = r.at == at && r.port == StatusReadPort && r.value == StatusReadValue &&
                    r.writes == Z80Writes && r.portAccesses + 1 == Z80PortAccesses &&
                    r.romPagedIn == Z80RomPagedIn && r.irqLatch == Z80IrqLatch && r.nmiLatch == Z80NmiLatch &&
                    r.irqLines == TubeParaIrqLines && r.nmiLine == TubeParaNmiLine &&
                    SameRegisters(r.registers, Z80State);
  if (same) {
    const unsigned period = Z80TStatesRun - r.tstates;
    r.tstates = Z80TStatesRun;
    r.portAccesses = Z80PortAccesses;
    InWaitLoop = true;
    return period;
  }
  r.at = at;
  r.registers = Z80State;
  r.romPagedIn = Z80RomPagedIn;
  r.irqLatch = Z80IrqLatch;
  r.nmiLatch = Z80NmiLatch;
  r.irqLines = TubeParaIrqLines;
  r.nmiLine = TubeParaNmiLine;
  r.port = StatusReadPort;
  r.value = StatusReadValue;
  r.writes = Z80Writes;
  r.portAccesses = Z80PortAccesses;
  r.tstates = Z80TStatesRun;
  InWaitLoop = false;
  return 0;
}

// Still inside the round the last status read closed: nothing stored and no
// port touched since.
bool StillInWaitLoop() {
  return InWaitLoop && LastStatusRead.writes == Z80Writes && LastStatusRead.portAccesses == Z80PortAccesses;
}

void PushPc() {
  const unsigned pc = Z80State.pc;
  const unsigned sp = Z80State.sp;
  Z80WriteByte(static_cast<int>((sp - 1) & 0xFFFF), static_cast<int>(pc >> 8));
  Z80WriteByte(static_cast<int>((sp - 2) & 0xFFFF), static_cast<int>(pc & 0xFF));
  Z80State.sp = static_cast<uint16_t>(sp - 2);
}

void JumpThroughIrqVector() {
  const int lo = Z80ReadByte(0xFFFE);
  Z80State.pc = static_cast<uint16_t>(lo | Z80ReadByte(0xFFFF) << 8);
}

// The flag characters of the register dump, F bits 7 to 0.
std::string FlagText(unsigned f) {
  static const char set[] = "MZ5H3VNC";
  std::string text(8, '.');
  for (int bit = 7; bit >= 0; --bit) {
    char& c = text[static_cast<size_t>(7 - bit)];
    if (f & (1u << bit)) c = set[7 - bit];
    else if (bit == 7) c = 'P';
  }
  return text;
}

}  // namespace

void Z80UseTestPorts(Z80PortInHook in, Z80PortOutHook out) {
  TestPortIn = in;
  TestPortOut = out;
}

int Z80ReadByte(int address) {
  address &= 0xFFFF;
  if (AcornZ80 && address >= 0x8000) Z80RomPagedIn = 0;
  return Z80RomPagedIn ? Z80RomOverlay[address] : Z80Ram[address];
}

int Z80PeekByte(int address) {
  address &= 0xFFFF;
  const bool pagedIn = Z80RomPagedIn && !(AcornZ80 && address >= 0x8000);
  return pagedIn ? Z80RomOverlay[address] : Z80Ram[address];
}

void Z80WriteByte(int address, int value) {
  Z80Ram[address & 0xFFFF] = static_cast<unsigned char>(value);
  ++Z80Writes;
}

int Z80PortIn(int port) {
  port &= 0xFF;
  if (TestPortIn) return TestPortIn(port) & 0xFF;
  if (AcornZ80) {
    // Ports 0-7 are the ULA's parasite registers; above them nothing answers.
    ++Z80PortAccesses;
    if (port > 7) return 0;
    const int value = ParaTubeReadRegister(port) & 0xFF;
    if (!(port & 1)) {
      // A status read changes nothing in the ULA: a wait loop may be made
      // of it.
      StatusReadMade = true;
      StatusReadPort = port;
      StatusReadValue = value;
    }
    return value;
  }
  switch (port) {
    case 1: case 5: return TorchTubeParaRead(1) & 0xFF;
    case 2: case 6: {
      // Status: bit 7 room for a byte towards the host, bit 1 a byte waiting.
      const int s = TorchTubeParaRead(0);
      Z80RomPagedIn = port == 2 ? 1 : 0;
      return ((s & 0x40) << 1) | ((s & 0x80) >> 6);
    }
    default: return 0xFF;
  }
}

void Z80PortOut(int port, int value) {
  port &= 0xFF;
  value &= 0xFF;
  if (TestPortOut) {
    TestPortOut(port, value);
    return;
  }
  if (AcornZ80) {
    ++Z80PortAccesses;
    if (port <= 7) ParaTubeWriteRegister(port, value);
    return;
  }
  if (port == 0 || port == 4) TorchTubeParaWrite(1, value);
}

// An IRQ entry disables interrupts (both flip-flops); an NMI entry keeps
// IFF1 in IFF2 for RETN to give back and clears IFF1, so no IRQ breaks into
// the NMI handler of a Tube transfer.
void Z80EnterIrq() {
  Z80State.iff1 = Z80State.iff2 = 0;
  PushPc();
  JumpThroughIrqVector();
}

void Z80EnterNmi() {
  Z80State.iff2 = Z80State.iff1;
  Z80State.iff1 = 0;
  PushPc();
  Z80RomPagedIn = 1;
  Z80State.pc = 0x0066;
}

int Z80PollIrq(int level) {
  if (level == Z80IrqLatch) return 0;
  if (level == 0) {
    Z80IrqLatch = 0;
    return 0;
  }
  // The request waits, latch still 0, until IFF1 lets it in.
  if (!Z80State.iff1) return 0;
  Z80IrqLatch = 1;
  Z80EnterIrq();
  return IrqEntryTStates;
}

int Z80PollNmi(int level) {
  if (level == Z80NmiLatch) return 0;
  Z80NmiLatch = level ? 1 : 0;
  if (!level) return 0;
  Z80EnterNmi();
  return NmiEntryTStates;
}

int Z80Step() {
  if (!Z80Running) return 0;
  if (Z80TraceFlag && Z80State.pc <= 0xF800) Z80TraceLine();
  // As on the chip, an IRQ is not accepted straight after EI, only after
  // the instruction that follows it: so the EI; RETI that ends a handler
  // returns before the next request comes in, and the stack does not creep.
  const bool ei = Z80PeekByte(Z80State.pc) == 0xFB;
  // A HALT is reported in bit 16; it simply goes on with the next instruction.
  Z80State.pc = static_cast<uint16_t>(Z80RunInstruction(Z80State.pc));
  int t = Z80InstructionTStates;
  if (!AcornZ80) return t;  // the Torch interface has no interrupts
  if (!ei) t += Z80PollIrq((TubeParaIrqLines & 3) != 0 ? 1 : 0);
  t += Z80PollNmi(TubeParaNmiLine != 0 ? 1 : 0);
  return t;
}

void Z80CatchUp() {
  if (!Z80Running) {
    Z80Trigger = NeverTrigger;  // nothing to run until the next restart
    return;
  }
  int elapsed = TubeHostCyclesSince(Z80SyncedHostCycles);
  if (elapsed < 0 || elapsed > MaxCatchUpHostCycles) elapsed = 0;
  Z80TStateCredit += elapsed * TStatesPerHostCycle;
  const bool skips = !Z80CatchUpEveryInstruction && !Z80TraceFlag;
  while (Z80Running) {
    const bool due = Z80TStateCredit > 0;
    if (!due && !(Z80TStateCredit > -MaxRunAheadTStates && HostByteWaitsInR3())) break;
    const int at = Z80State.pc;
    StatusReadMade = false;
    const int t = Z80Step();
    Z80TStateCredit -= t;
    Z80TStatesRun += static_cast<unsigned>(t);
    if (!StatusReadMade || !skips) continue;
    const unsigned period = NoteStatusRead(at);
    if (period == 0) continue;
    // Whole rounds while the loop above would still go on after each: it
    // goes on while the credit stays above `floor` (R3 cannot change
    // inside the loop, so neither can the floor).
    const int floor = HostByteWaitsInR3() ? -MaxRunAheadTStates : 0;
    if (Z80TStateCredit <= floor) continue;
    const unsigned rounds = static_cast<unsigned>(Z80TStateCredit - floor - 1) / period;
    Z80TStateCredit -= static_cast<int>(rounds * period);
    Z80TStatesRun += rounds * period;
    Z80WaitRoundsSkipped += rounds;
    LastStatusRead.tstates = Z80TStatesRun;
  }
  if (Z80CatchUpEveryInstruction) {
    Z80Trigger = ClockCycles;
    return;
  }
  // Every host access to the ULA catches the Z80 up first (tube/tube.cpp),
  // so each side sees the other's accesses in the order they were made,
  // each Z80 instruction as late as it would run with a catch-up after
  // every host instruction. Between them the Z80 reaches the host only
  // through the host's IRQ from R4, which this look makes at most the slack
  // late. A Z80 in a wait loop can do nothing until the host touches the
  // ULA: it is looked at only well within the longest gap that is caught
  // up in full.
  Z80Trigger = ClockCycles + (StillInWaitLoop() ? Z80WaitLoopLookCycles : Z80CatchUpSlack);
}

void Z80Restart() {
  const int size = AcornZ80 ? 4096 : 8192;
  const std::string path = JoinPath(RomDirectory, AcornZ80 ? "other/z80.rom" : "other/ccpn102.rom");
  // A shorter file leaves the bytes it supplied; a missing one leaves the
  // overlay as it was; of a larger one the first 4 or 8 KB are taken.
  bool tooLarge = false;
  BootRomProblem = ReadFixedSizeFile(path, Z80RomOverlay, static_cast<size_t>(size), &tooLarge);
  if (tooLarge) LogWarn("%sZ80 boot ROM [%s] did load, but this file is too large!", LOG_POS, path.c_str());
  Z80RomPagedIn = 1;
  Z80State.pc = Z80State.sp = Z80State.ix = Z80State.iy = 0;
  Z80State.ir = 0;
  Z80State.af[0] = Z80State.af[1] = 0;
  Z80State.sets[0] = Z80State.sets[1] = Z80Registers::RegisterSet{0, 0, 0};
  Z80State.setIndex = 0;
  // The chip's reset: interrupts disabled (and interrupt mode 0).
  Z80State.iff1 = Z80State.iff2 = 0;
  // The processor starts counting its time from now.
  Z80SyncedHostCycles = ClockCycles;
  Z80TStateCredit = 0;
  Z80ForgetWaitLoop();
  Z80Trigger = ClockCycles;
}

void Z80ForgetWaitLoop() {
  LastStatusRead.at = -1;
  InWaitLoop = false;
}

const std::string& Z80BootRomProblem() { return BootRomProblem; }

void Z80TubeRestart() {
  Z80Restart();
  Z80Running = 1;
}

std::string Z80PrintRegisters() {
  const Z80Registers& s = Z80State;
  char text[128];
  std::snprintf(text, sizeof text, "AF=%04X %s BC=%04X DE=%04X HL=%04X IX=%04X I=%02X PC=%04X:%02X,%02X,%02X,%02X",
                s.af[0], FlagText(s.af[0] & 0xFF).c_str(), s.sets[0].bc, s.sets[0].de, s.sets[0].hl, s.ix,
                s.ir >> 8, s.pc, Z80PeekByte(s.pc), Z80PeekByte(s.pc + 1), Z80PeekByte(s.pc + 2),
                Z80PeekByte(s.pc + 3));
  return text;
}

std::string Z80PrintAltRegisters() {
  const Z80Registers& s = Z80State;
  char text[128];
  std::snprintf(text, sizeof text, "AF'%04X %s BC'%04X DE'%04X HL'%04X IY=%04X R=%02x SP=%04X:%02X,%02X,%02X,%02X\n",
                s.af[1], FlagText(s.af[1] & 0xFF).c_str(), s.sets[1].bc, s.sets[1].de, s.sets[1].hl, s.iy,
                s.ir & 0xFF, s.sp, Z80PeekByte(s.sp), Z80PeekByte(s.sp + 1), Z80PeekByte(s.sp + 2),
                Z80PeekByte(s.sp + 3));
  return text;
}

void Z80TraceLine() {
  char state[64];
  std::snprintf(state, sizeof state, "IFF1=%d IFF2=%d ROM=%s", Z80State.iff1, Z80State.iff2,
                Z80RomPagedIn ? "in" : "out");
  std::printf("%s %s\n", Z80PrintRegisters().c_str(), state);
  std::printf("%s\n", Z80PrintAltRegisters().c_str());
}

void Z80PrintMemoryLine(int start) {
  std::string text;
  char cell[8];
  std::snprintf(cell, sizeof cell, "%04X : ", start & 0xFFFF);
  text += cell;
  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) {
    bytes[i] = static_cast<unsigned char>(Z80PeekByte(start + i));
    std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
    text += cell;
  }
  text += ' ';
  for (unsigned char b : bytes) {
    const unsigned char c = b & 0x7F;
    text += (c < 0x20 || c == 0x7F || c == '%') ? '.' : static_cast<char>(c);
  }
  std::printf("%s\n", text.c_str());
}

void Z80PrintMemory() {
  Z80TraceFlag = 1;
  for (int address = 0x4400; address < 0x4600; address += 16) Z80PrintMemoryLine(address);
}
