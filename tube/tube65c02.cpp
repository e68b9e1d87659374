#include "tube/tube65c02.h"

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

namespace {

// (ClockCycles / 2) * 3 at the wrap of ClockCycles by ClockWrapLimit.
constexpr int ParasiteWrapCycles = (ClockWrapLimit / 2) * 3;
static_assert(ParasiteWrapCycles == 0x5FFFFFFD, "the parasite's image of the clock wrap");

inline int CatchUpTarget() { return (ClockCycles / 2) * 3; }

// The parasite's side of the ULA.
struct UlaTube {
  static int Read(int reg) { return ParaTubeReadRegister(reg); }
  static void Write(int reg, int value) { ParaTubeWriteRegister(reg, value); }
};

using ParasiteCpu = Tube65C02Cpu<UlaTube>;

std::string ClientRomProblem;

void LoadClientRom() {
  const std::string path = JoinPath(RomDirectory, Tube65C02RomFile);
  // A short file replaces only the bytes it has.
  ClientRomProblem = ReadFixedSizeFile(path, Tube65C02Memory + Tube65C02RomBase, Tube65C02RomSize);
  LogDebug("%s65C02 client ROM %s: %s", LOG_POS, path.c_str(),
           ClientRomProblem.empty() ? "loaded" : ClientRomProblem.c_str());
}

}  // namespace

const std::string& Tube65C02ClientRomProblem() { return ClientRomProblem; }

int Tube65C02CatchUpTime(int cycles) {
  // The target (t / 2) * 3 first exceeds `cycles` at the even t whose half
  // is one more than cycles / 3.
  if (cycles < 0) return 0;
  return (cycles / 3 + 1) * 2;
}

void Tube65C02Restart() {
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
  const int target = CatchUpTarget();
  if (target > Tube65C02State.cycles) {
    ParasiteCpu cpu;
    cpu.Load(Tube65C02State);
    do {
      cpu.Step();
    } while (target > cpu.cycles);
    cpu.Store(Tube65C02State);
  }
  Tube65C02Trigger = Tube65C02CatchUpTime(Tube65C02State.cycles) + Tube65C02CatchUpSlack;
}

void Tube65C02Step() {
  ParasiteCpu cpu;
  cpu.Load(Tube65C02State);
  cpu.Step();
  cpu.Store(Tube65C02State);
}

void Tube65C02RebaseCycles() {
  Tube65C02State.cycles -= ParasiteWrapCycles;
  Tube65C02Trigger = Tube65C02CatchUpTime(Tube65C02State.cycles);
}

void Tube65C02Park() { Tube65C02Trigger = NeverTrigger; }

void Tube65C02TakeIrq() {
  ParasiteCpu cpu;
  cpu.Load(Tube65C02State);
  cpu.EnterIrq();
  cpu.Store(Tube65C02State);
}

void Tube65C02TakeNmi() {
  ParasiteCpu cpu;
  cpu.Load(Tube65C02State);
  cpu.EnterNmi();
  cpu.Store(Tube65C02State);
}

int Tube65C02ReadByte(int address) {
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
  const long length = body.length();
  if (length != Tube65C02RegistersChunkLength || body.size() != static_cast<size_t>(length)) {
    LogWarn("%s65C02 register chunk is %ld bytes long; %d needed, ignored", LOG_POS, length,
            Tube65C02RegistersChunkLength);
    return;
  }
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
  if (!body.ok()) return;
  Tube65C02State = next;
  TubeParaIrqLines = static_cast<unsigned char>(irq);
  TubeParaNmiLine = static_cast<unsigned char>(nmi);
}

void Tube65C02SaveMemory(FILE* file) {
  UefWriteChunkHeader(Tube65C02MemoryChunkId, Tube65C02MemorySize, file);
  std::fwrite(Tube65C02Memory, 1, Tube65C02MemorySize, file);
}

void Tube65C02LoadMemory(UefChunkReader& body) {
  const long length = body.length();
  if (length != Tube65C02MemorySize || body.size() != static_cast<size_t>(Tube65C02MemorySize)) {
    LogWarn("%s65C02 memory chunk is %ld bytes long; %d needed, ignored", LOG_POS, length, Tube65C02MemorySize);
    return;
  }
  body.Bytes(Tube65C02Memory, Tube65C02MemorySize);
}

void Tube65C02WriteTiming(FILE* file) { UefWrite32(static_cast<uint32_t>(Tube65C02Active ? Tube65C02State.cycles : 0), file); }

void Tube65C02ReadTiming(UefChunkReader& body) {
  const int cycles = static_cast<int>(body.Word32());
  // The count stays within the host clock's range at three halves of its
  // rate, as the wrap keeps it.
  if (Tube65C02Active && cycles >= 0) Tube65C02State.cycles = cycles;
}
