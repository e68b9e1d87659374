#include "tube/tube.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/debugger.h"
#include "core/devices.h"
#include "core/log.h"
#include "core/scheduler.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "tube/tube65c02.h"
#include "tube/z80.h"

TubeRegisterFile TubeULA;
unsigned char TubeControlFlags = 0;
unsigned char TubeParaNmiLine = 0;
unsigned char TubeParaIrqLines = 0;
int Tube65C02Active = 0;
int TorchTube = 0;
unsigned char TubeEnabled = 0;
void (*TubeParasiteRestart)() = nullptr;
bool TubeHostWaitLoopsSkipped = true;
TubeWaitMoveRecord TubeWaitMove = {0, 0};

namespace {

TubeRegisterFile& Ula = TubeULA;

constexpr unsigned char Waiting = TubeDataWaiting;
constexpr unsigned char Room = TubeRoomToWrite;

bool ParasiteFitted() { return Tube65C02Active || AcornZ80 || Tube186Enabled; }

// The processor on the Tube brought level with the host before the host sees
// or changes the registers, so each side finds the other's accesses in
// order. (The 80186 keeps within a byte's time of the host on its own.)
void CatchUpParasite() {
  if (Tube65C02Active) Tube65C02HostAccessBegin();
  if (Z80Running) Z80CatchUp();
}

// No Tube chip answers: the empty bus reads back the last byte on it, the
// address's high byte (the Master's bus is pulled up).
int EmptyBus() { return MachineType == Master128 ? 0xFF : 0xFE; }

void Trace(int host, const char* access, int reg, int value) {
  if (!DeviceTraceEnabled) return;
  char text[64];
  std::snprintf(text, sizeof text, "Tube: %s from %s, addr %X value %02X", access, host ? "host" : "para", reg,
                value & 0xFF);
  DebugTraceEvent(DebugTube, host, text);
}

void SetBit(unsigned char& status, unsigned char bit, bool on) {
  status = static_cast<unsigned char>(on ? status | bit : status & ~bit);
}

void EvalHostIrq() {
  SetBit(IrqLines, IrqTube, (TubeControlFlags & TubeFlagQ) && (Ula.hostR4Status & Waiting));
}
void EvalParaIrqR1() {
  SetBit(TubeParaIrqLines, 0x01, (TubeControlFlags & TubeFlagI) && (Ula.paraR1Status & Waiting));
}
void EvalParaIrqR4() {
  SetBit(TubeParaIrqLines, 0x02, (TubeControlFlags & TubeFlagJ) && (Ula.paraR4Status & Waiting));
}
// The parasite's NMI asks it to move the next R3 byte: one (two with V) has
// arrived for it, or the host has taken everything it sent.
void EvalParaNmi() {
  const bool full = (TubeControlFlags & TubeFlagV) ? Ula.paraR3Count > 1 : Ula.paraR3Count > 0;
  SetBit(TubeParaNmiLine, 0x01, (TubeControlFlags & TubeFlagM) && (full || Ula.hostR3Count == 0));
}

void ControlWrite(int value) {
  if (value & 0x80) {
    TubeControlFlags |= value & 0x3F;
  } else {
    TubeControlFlags &= static_cast<unsigned char>(~value);
  }
  if ((TubeControlFlags & TubeFlagP) && TubeParasiteRestart) TubeParasiteRestart();
  if (TubeControlFlags & TubeFlagT) TubeClearRegisterFile();
  EvalHostIrq();
  EvalParaIrqR1();
  EvalParaIrqR4();
  EvalParaNmi();
}

// A byte into a two-byte R3 queue: a third byte is dropped; the reader sees
// the data once both have arrived. Without V one byte fills it.
void R3Put(unsigned char* data, unsigned char& count, unsigned char& readerStatus, unsigned char& writerStatus,
           int value) {
  if (TubeControlFlags & TubeFlagV) {
    if (count <= 1) data[count++] = static_cast<unsigned char>(value);
    if (count == 2) {
      readerStatus |= Waiting;
      writerStatus &= ~Room;
    }
  } else {
    data[0] = static_cast<unsigned char>(value);
    count = 1;
    readerStatus |= Waiting;
    writerStatus &= ~Room;
  }
}

// The first byte of an R3 queue; the reader's status clears, and the writer
// may write again, once the queue is empty. An empty queue gives its last
// byte again.
int R3Take(unsigned char* data, unsigned char& count, unsigned char& readerStatus, unsigned char& writerStatus) {
  const int value = data[0];
  if (count > 0) {
    data[0] = data[1];
    if (--count == 0) {
      readerStatus &= ~Waiting;
      writerStatus |= Room;
    }
  }
  return value;
}

// One-byte registers: the reader takes the byte, and the writer may write
// again, only when one was waiting.
int OneByteTake(unsigned char data, unsigned char& readerStatus, unsigned char& writerStatus) {
  if (readerStatus & Waiting) {
    readerStatus &= ~Waiting;
    writerStatus |= Room;
  }
  return data;
}

void OneBytePut(unsigned char& data, unsigned char& readerStatus, unsigned char& writerStatus, int value) {
  data = static_cast<unsigned char>(value);
  readerStatus |= Waiting;
  writerStatus &= ~Room;
}

int HostRead(int reg) {
  switch (reg & 7) {
    case 0: return Ula.hostR1Status | TubeControlFlags;
    case 1: {
      const int value = Ula.hostR1Fifo[0];
      if (Ula.hostR1Count > 0) {
        std::memmove(Ula.hostR1Fifo, Ula.hostR1Fifo + 1, TubeR1FifoSize - 1);
        if (--Ula.hostR1Count == 0) Ula.hostR1Status &= ~Waiting;
        Ula.paraR1Status |= Room;
      }
      return value;
    }
    case 2: return Ula.hostR2Status;
    case 3: return OneByteTake(Ula.hostR2Data, Ula.hostR2Status, Ula.paraR2Status);
    case 4: return Ula.hostR3Status;
    case 5: {
      const int value = R3Take(Ula.hostR3Data, Ula.hostR3Count, Ula.hostR3Status, Ula.paraR3Status);
      EvalParaNmi();
      return value;
    }
    case 6: return Ula.hostR4Status;
    default: {
      const int value = OneByteTake(Ula.hostR4Data, Ula.hostR4Status, Ula.paraR4Status);
      EvalHostIrq();
      return value;
    }
  }
}

void HostWrite(int reg, int value) {
  switch (reg & 7) {
    case 0: ControlWrite(value); break;
    case 1:
      OneBytePut(Ula.paraR1Data, Ula.paraR1Status, Ula.hostR1Status, value);
      EvalParaIrqR1();
      break;
    case 3: OneBytePut(Ula.paraR2Data, Ula.paraR2Status, Ula.hostR2Status, value); break;
    case 5:
      R3Put(Ula.paraR3Data, Ula.paraR3Count, Ula.paraR3Status, Ula.hostR3Status, value);
      EvalParaNmi();
      break;
    case 7:
      OneBytePut(Ula.paraR4Data, Ula.paraR4Status, Ula.hostR4Status, value);
      EvalParaIrqR4();
      break;
    default: break;
  }
}

int TorchHostRead(int offset) {
  if (!Ula.torchTubeEnabled) return EmptyBus();
  switch (offset) {
    case 0: return Ula.hostR1Status | TubeControlFlags;
    case 1:
      Ula.hostR1Status &= ~Waiting;
      Ula.paraR1Status |= Room;
      return Ula.hostR1Fifo[0];
    case 13: return ((Ula.hostR1Status & Waiting) ? 0x02 : 0) | ((Ula.hostR1Status & Room) ? 0x10 : 0);
    default: return 0xFF;
  }
}

void TorchParaWrite(int port, int value) {
  if (port != 1) return;
  Ula.hostR1Fifo[0] = static_cast<unsigned char>(value);
  Ula.hostR1Status |= Waiting;
  Ula.paraR1Status &= ~Room;
}

// A parasite read of the standard interface. While the Torch interface is
// selected the parasite reads the Torch registers as the host does.
int ParaRead(int reg) {
  if (TorchTube) return TorchHostRead(reg);
  int value;
  switch (reg) {
    case 0: return Ula.paraR1Status | TubeControlFlags;
    case 1:
      value = OneByteTake(Ula.paraR1Data, Ula.paraR1Status, Ula.hostR1Status);
      EvalParaIrqR1();
      return value;
    case 2: return Ula.paraR2Status;
    case 3: return OneByteTake(Ula.paraR2Data, Ula.paraR2Status, Ula.hostR2Status);
    case 4: return Ula.paraR3Status;
    case 5:
      value = R3Take(Ula.paraR3Data, Ula.paraR3Count, Ula.paraR3Status, Ula.hostR3Status);
      EvalParaNmi();
      return value;
    case 6: return Ula.paraR4Status;
    case 7:
      value = OneByteTake(Ula.paraR4Data, Ula.paraR4Status, Ula.hostR4Status);
      EvalParaIrqR4();
      return value;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// The host's wait loops
//
// Fast path: host wait loops moved on.
//   Skips:     running the rounds of a host loop that waits on the Tube's
//              status registers.
//   Safe:      see below: every round is the same as the last until those
//              bytes change, and the rounds are moved on only as far as
//              nothing else could happen in them.
//   Reference: running every round (the host loop's Tube reads as they
//              come).
//   Switch:    TubeHostWaitLoopsSkipped.
//   Test:      TubeRunAheadOnRealRoms.HostWaitLoopsMovedOnLeaveWhatRunningThemLeaves,
//              TubeRunAheadOnRealRoms.HostWaitLoopsMovedOnOnTheMasterAndWithDiscs,
//              TubeRunAheadOnTestRoms.AWaitLoopAcrossAPageMovesOnAsItRuns.
//
// While the parasite computes, the host waits for it in a loop that reads
// the ULA's status registers and branches on what it finds, such as the
// client's idle loop of the Tube host code:
//     BIT &FEE0 : BPL l1 : (R1 byte) ... l1: BIT &FEE2 : BPL loop
// A round of such a loop changes nothing but the clock, the N, V and Z
// flags and the program counter, and which way it goes depends only on the
// status bytes it reads. So while those bytes cannot change, every round is
// the same as the last, and the host's time can move on by whole rounds in
// place of running them.
//
// The loops moved on are made of BIT abs on a status register (&FEE0-&FEFF,
// even register), BPL, BMI, BVC, BVS and JMP abs only, every instruction
// within a code span (so the host's loop fetches it straight from memory
// as it would run it). BIT sets N and V from the byte read and Z from A AND
// it, and nothing else; the branches test N and V only. So from the end of
// the BIT that starts a round, the round's path and length are fixed by the
// status bytes alone (A, which Z comes from, never changes, and nothing
// tests Z), and so is the state each round leaves at that BIT's end. The
// round is found by following the code from the BIT the host is making, as
// it would run with the status bytes as they are now: when it comes back to
// that BIT within a few instructions, it is a wait loop.
//
// The rounds are moved on only as far as nothing else could happen in
// them: every instruction of the rounds ends before every device's next
// event but the parasite's own catch-up point, before the clock's wrap, and
// within the host loop's slice (so the slice ends on the same instruction);
// and every status read in them comes while the parasite's side stays
// quiet (Tube65C02StatusQuietUntil: the reads find the bytes as they are
// now, and only note their time as a catch-up point, which the read made
// after the rounds notes over them). The loop's own look at the events is
// only the earliest of these, or earlier; a host interrupt that could be
// taken makes the loop look after every instruction, where no Tube read
// takes this path. The parasite's catch-up point that the rounds pass is
// served at the moved read's end, where it finds that read's time and asks
// for its next point from it, as it would have at each of the rounds' reads.
// So the clock, the registers, memory, every device and the parasite stand
// after the moved read exactly as after running the rounds.
constexpr int WaitLoopMostInstructions = 8;

// The host instruction at `address` as the host's loop fetches it: its
// bytes, when it lies wholly within a code span (core/tarnmem.h).
const unsigned char* HostCode(int address) {
  const MemCodeSpan& span = MemMap->spans[address >> 8];
  const uintptr_t at = span.base + static_cast<unsigned>(address);
  return at < span.limit ? reinterpret_cast<const unsigned char*>(at) : nullptr;
}

// The round of a wait loop from the BIT at `start`, as it runs with the
// status bytes as they are: its cycles and instructions, or false when the
// code there is no such loop.
bool FindWaitRound(int start, int& cycles, int& instructions) {
  const unsigned char* first = HostCode(start);
  if (!first || first[0] != 0x2C) return false;
  int pc = start;
  cycles = instructions = 0;
  bool n = false, v = false;
  do {
    const unsigned char* code = HostCode(pc);
    if (!code || ++instructions > WaitLoopMostInstructions) return false;
    const int op = code[0];
    cycles += CpuCycleTable[op];
    switch (op) {
      case 0x2C: {  // BIT abs
        const int address = code[1] | code[2] << 8;
        if ((address & 0xFFE1) != 0xFEE0) return false;
        const int status = HostRead(address & 7);
        n = status & 0x80;
        v = status & 0x40;
        pc += 3;
        break;
      }
      case 0x10: case 0x30: case 0x50: case 0x70: {  // BPL, BMI, BVC, BVS
        const bool flag = (op & 0x40) ? v : n;
        const int next = pc + 2;
        pc = next;
        if (flag == ((op & 0x20) != 0)) {
          pc = next + static_cast<signed char>(code[1]);
          cycles += ((pc ^ next) & 0xFF00) ? 2 : 1;
        }
        break;
      }
      case 0x4C:  // JMP abs
        pc = code[1] | code[2] << 8;
        break;
      default: return false;
    }
    // (Code running off either end of the address space is no wait loop.)
    if (pc < 0 || pc > 0xFFFF) return false;
  } while (pc != start);
  return true;
}

// The earliest event of every device but the parasite's catch-up point, or
// the clock's wrap.
int NextEventButParasite() {
  int next = ClockWrapLimit + 1;
  for (int e = 0; e < EventCount; ++e) {
    if (e != EventTube65C02) next = std::min(next, SchedulerTrigger(static_cast<SchedulerEvent>(e)).when);
  }
  return next;
}

// At a host status read, the instruction at CpuInstructionAddress starting
// at ClockCycles with `left` instructions of the host loop's slice to run
// (itself included): when it starts a round of a wait loop that may be
// moved on, ClockCycles moves on by whole rounds, TubeWaitMove says by how
// much, and the answer is true.
bool MoveHostWaitRounds(int left) {
  if (!TubeHostWaitLoopsSkipped) return false;
  const int start = ClockCycles;
  // Every read of the rounds, and the moved one, before `quiet`; every
  // instruction of the rounds ending before `events`; and the moved
  // instruction still within the slice.
  const int quiet = Tube65C02StatusQuietUntil();
  const int events = NextEventButParasite();
  const int room = std::min(quiet, events) - 1 - start;
  // The shortest round, a BIT and a branch back to it.
  if (room < 7 || left < 3) return false;
  int period, instructions;
  if (!FindWaitRound(CpuInstructionAddress, period, instructions)) return false;
  const int rounds = std::min(room / period, (left - 1) / instructions);
  if (rounds <= 0) return false;
  Tube65C02FastPaths.hostWaitRoundsSkipped += static_cast<unsigned>(rounds);
  ClockCycles = start + rounds * period;
  TubeWaitMove.cycles = rounds * period;
  TubeWaitMove.instructions = rounds * instructions;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Host side

int TubeHostCyclesSince(int& synced) {
  int elapsed = ClockCycles - synced;
  if (elapsed < 0) elapsed += ClockWrapLimit;  // the host clock wrapped
  synced = ClockCycles;
  return elapsed;
}

int HostTubeReadRegister(int reg) {
  if (!ParasiteFitted()) return EmptyBus();
  CatchUpParasite();
  const unsigned char irq = TubeParaIrqLines, nmi = TubeParaNmiLine;
  const int value = HostRead(reg);
  if (Tube65C02Active) Tube65C02HostAccessEnd(irq, nmi);
  Trace(1, "Read", reg, value);
  return value;
}

void HostTubeWriteRegister(int reg, int value) {
  if (!ParasiteFitted()) return;
  CatchUpParasite();
  const unsigned char irq = TubeParaIrqLines, nmi = TubeParaNmiLine;
  Trace(1, "Write", reg, value);
  HostWrite(reg, value);
  if (Tube65C02Active) Tube65C02HostAccessEnd(irq, nmi);
}

// Fast path: Tube reads the ULA answers alone.
//   Skips:     the bus timing of a host read of a Tube status register or
//              of R1's or R2's data, and the host loop's look after it.
//   Safe:      the ULA sits on the 2 MHz bus, so the read has no stretch,
//              and it moves no interrupt line and no device's time; the
//              parasite is brought to where the read finds it
//              (Tube65C02ReadyForHostRead), or the read takes the full path.
//   Reference: the I/O path (HostTubeReadRegister through the bus timing).
//   Switch:    Tube65C02FastPathsEnabled.
//   Test:      TubeRunAheadOnTestRoms.EverySideSeesTheSameAsWithTheParasiteKeptLevel,
//              TubeRunAheadOnRealRoms.*.
int TubeHostFastRead(int reg, int instructionsLeft) {
  reg &= 7;
  // Only the 65C02's reads that move no line: R3's data moves the
  // parasite's NMI line and R4's the host's IRQ; a trace reports every
  // access; the other processors, and the empty bus, take the full path.
  if ((TorchTube | AcornZ80 | Tube186Enabled | DeviceTraceEnabled) != 0 || !Tube65C02Active || ((0xA0 >> reg) & 1)) {
    return -1;
  }
  const int start = ClockCycles;
  const bool moved = !(reg & 1) && MoveHostWaitRounds(instructionsLeft);
  if (!Tube65C02ReadyForHostRead(reg & 1)) {
    // (Never after a move, whose reads lie where the parasite is quiet.)
    ClockCycles = start;
    TubeWaitMove = {};
    return -1;
  }
  const int value = HostRead(reg);
  Tube65C02AfterHostRead();
  return moved ? value | 0x100 : value;
}

int TorchTubeHostRead(int offset) {
  if (Z80Running) Z80CatchUp();
  const int value = TorchHostRead(offset);
  Trace(1, "Read", offset, value);
  return value;
}

void TorchTubeHostWrite(int offset, int value) {
  if (Z80Running) Z80CatchUp();
  Trace(1, "Write", offset, value);
  switch (offset) {
    case 0:
      OneBytePut(Ula.paraR1Data, Ula.paraR1Status, Ula.hostR1Status, value);
      EvalParaIrqR1();
      break;
    case 1: ControlWrite(value); break;
    case 2:
      if (value == 0xFF) Ula.torchTubeEnabled = 1;
      break;
    case 12:
      if (value == 0xAA) {
        Z80Restart();
        Z80Running = 1;
      }
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Parasite side

int ParaTubeReadRegister(int reg) {
  const int value = ParaRead(reg);
  Trace(0, "Read", reg, value);
  return value;
}

// The read itself, then the ULA put back as it was.
int ParaTubePeekRegister(int reg) {
  const TubeRegisterFile saved = Ula;
  const unsigned char irq = TubeParaIrqLines;
  const unsigned char nmi = TubeParaNmiLine;
  const int value = ParaRead(reg);
  Ula = saved;
  TubeParaIrqLines = irq;
  TubeParaNmiLine = nmi;
  return value;
}

void ParaTubeWriteRegister(int reg, int value) {
  Trace(0, "Write", reg, value);
  if (TorchTube) {
    TorchParaWrite(reg, value);
    return;
  }
  switch (reg) {
    case 1:
      if (Ula.hostR1Count < TubeR1FifoSize) {
        Ula.hostR1Fifo[Ula.hostR1Count++] = static_cast<unsigned char>(value);
        Ula.hostR1Status |= Waiting;
        if (Ula.hostR1Count == TubeR1FifoSize) Ula.paraR1Status &= ~Room;
      }
      break;
    case 3: OneBytePut(Ula.hostR2Data, Ula.hostR2Status, Ula.paraR2Status, value); break;
    case 5:
      R3Put(Ula.hostR3Data, Ula.hostR3Count, Ula.hostR3Status, Ula.paraR3Status, value);
      EvalParaNmi();
      break;
    case 7:
      OneBytePut(Ula.hostR4Data, Ula.hostR4Status, Ula.paraR4Status, value);
      EvalHostIrq();
      break;
    default: break;
  }
}

int TorchTubeParaRead(int port) {
  int value = 0;
  if (port == 0) {
    value = Ula.paraR1Status | TubeControlFlags;
  } else if (port == 1) {
    value = Ula.paraR1Data;
    Ula.paraR1Status &= ~Waiting;
    TubeParaIrqLines &= ~0x01;
    Ula.hostR1Status |= Room;
  }
  Trace(0, "Read", port, value);
  return value;
}

void TorchTubeParaWrite(int port, int value) {
  Trace(0, "Write", port, value);
  TorchParaWrite(port, value);
}

// ---------------------------------------------------------------------------
// Reset, state and dump

void TubeClearRegisterFile() {
  const int torch = Ula.torchTubeEnabled;  // once on, the Torch interface stays on
  Ula = TubeRegisterFile{};
  Ula.torchTubeEnabled = torch;
  Ula.paraR1Status = Ula.hostR1Status = Room;
  Ula.paraR2Status = Ula.hostR2Status = Room;
  Ula.paraR3Status = Room;
  Ula.paraR4Status = Ula.hostR4Status = Room;
  // The host finds one byte, 0, waiting in R3: the parasite's first NMI
  // handshake starts from it.
  Ula.hostR3Status = Waiting | Room;
  Ula.hostR3Count = 1;
  TubeParaNmiLine = 0;
  TubeParaIrqLines = 0;
}

void TubeEvaluateLines() {
  if (!ParasiteFitted()) {
    IrqLines &= static_cast<unsigned char>(~IrqTube);
    TubeParaIrqLines = 0;
    TubeParaNmiLine = 0;
    return;
  }
  EvalHostIrq();
  EvalParaIrqR1();
  EvalParaIrqR4();
  EvalParaNmi();
}

void TubeFullReset() {
  TubeParasiteRestart = Tube65C02Restart;
  Tube65C02Restart();
  TubeControlFlags = 0;
  TubeClearRegisterFile();
}

void TubeSaveState(FILE* file) {
  // The registers as the host has them now.
  if (Z80Running) Z80CatchUp();
  Tube65C02Settle();
  UefWriteChunkHeader(TubeChunkId, TubeChunkLength, file);
  std::fputc(TubeControlFlags, file);
  std::fwrite(Ula.hostR1Fifo, 1, sizeof Ula.hostR1Fifo, file);
  const unsigned char rest[] = {
      Ula.hostR1Count,    Ula.hostR1Status,   Ula.paraR1Data,     Ula.paraR1Status,  Ula.hostR2Data,
      Ula.hostR2Status,   Ula.paraR2Data,     Ula.paraR2Status,   Ula.hostR3Data[0], Ula.hostR3Data[1],
      Ula.hostR3Count,    Ula.hostR3Status,   Ula.paraR3Data[0],  Ula.paraR3Data[1], Ula.paraR3Count,
      Ula.paraR3Status,   Ula.hostR4Data,     Ula.hostR4Status,   Ula.paraR4Data,    Ula.paraR4Status,
  };
  std::fwrite(rest, 1, sizeof rest, file);
}

void TubeLoadState(UefChunkReader& body) {
  if (!body.LengthIs(TubeChunkLength)) return;
  TubeRegisterFile next = Ula;
  // A T flag would clear the registers at every later control write; the
  // host cannot set it, so a file cannot either. Bit 7 is no flag.
  const unsigned char flags = body.Byte() & 0x3F;
  body.Bytes(next.hostR1Fifo, sizeof next.hostR1Fifo);
  next.hostR1Count = body.Byte();
  next.hostR1Status = body.Byte();
  next.paraR1Data = body.Byte();
  next.paraR1Status = body.Byte();
  next.hostR2Data = body.Byte();
  next.hostR2Status = body.Byte();
  next.paraR2Data = body.Byte();
  next.paraR2Status = body.Byte();
  body.Bytes(next.hostR3Data, 2);
  next.hostR3Count = body.Byte();
  next.hostR3Status = body.Byte();
  body.Bytes(next.paraR3Data, 2);
  next.paraR3Count = body.Byte();
  next.paraR3Status = body.Byte();
  next.hostR4Data = body.Byte();
  next.hostR4Status = body.Byte();
  next.paraR4Data = body.Byte();
  next.paraR4Status = body.Byte();
  if (!body.ok()) return body.Refuse("it is cut short");
  if (next.hostR1Count > TubeR1FifoSize || next.hostR3Count > 2 || next.paraR3Count > 2)
    return body.Refuse("it holds a queue count out of range");
  if (body.judging()) return;
  // The parasite's registers change only between its instructions.
  Tube65C02Settle();
  // A status byte is two flags; register 0 ORs the control flags into
  // R1's, so stray low bits would read as flags.
  for (unsigned char* status : {&next.hostR1Status, &next.paraR1Status, &next.hostR2Status, &next.paraR2Status,
                                &next.hostR3Status, &next.paraR3Status, &next.hostR4Status, &next.paraR4Status}) {
    *status &= Waiting | Room;
  }
  Ula = next;
  TubeControlFlags = flags;
}

void TubeDumpRegisters() {
  if (Z80Running) Z80CatchUp();
  char line[96];
  DebugInfoLine("");
  std::snprintf(line, sizeof line, "HostTube: R1=%02X R2=%02X R3=%02X R4=%02X R1n=%02X R3n=%02X",
                Ula.hostR1Status | TubeControlFlags, Ula.hostR2Status, Ula.hostR3Status, Ula.hostR4Status, Ula.hostR1Count,
                Ula.hostR3Count);
  DebugInfoLine(line);
  std::snprintf(line, sizeof line, "ParaTube: R1=%02X R2=%02X R3=%02X R4=%02X R3n=%02X",
                Ula.paraR1Status | TubeControlFlags, Ula.paraR2Status, Ula.paraR3Status, Ula.paraR4Status, Ula.paraR3Count);
  DebugInfoLine(line);
}
