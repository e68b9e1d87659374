// The table of machine-state chunk owners: every chunk id the machine has,
// the loader and writer of its owner and the models and options that write
// it, in the order a state file holds them. It lives with the application
// object because, like the machine reset, it reaches every subsystem; the
// framing in core/statefile.cpp walks it.
#include <cstdio>
#include <string>
#include <vector>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/clocktiming.h"
#include "core/devices.h"
#include "core/sysvia.h"
#include "core/tarnmem.h"
#include "core/log.h"
#include "core/uefstate.h"
#include "core/uservia.h"
#include "frontend/tarnwin.h"
#include "peripherals/disc1770.h"
#include "peripherals/disc8271.h"
#include "peripherals/serial.h"
#include "tube/tube.h"
#include "tube/tube65c02.h"
#include "video_sound/sound.h"
#include "video_sound/video.h"

namespace {

bool HasShadowRam() { return MachineType != ModelB; }
bool IsMaster() { return MachineType == Master128; }
bool HasRamBoard() { return MachineType == ModelBWithRamBoard; }
// The Master's own 1770, or an extension board's in place of the 8271.
bool Uses8271() { return !Disc1770InUse(); }
bool SecondProcessorActive() { return Tube65C02Active != 0; }

void ReadMachineConfig(UefChunkReader& body) { MachineReadStateChunk(body, body.version()); }
void Read1770(UefChunkReader& body) { Disc1770LoadState(body, body.version()); }

// The machine's timing, written after every other chunk so that each
// device's registers are in place when their times are restored: the clock
// (from the processor chunk), the triggers and VIA counters, the frame's
// position and the 65C02's count. A file without it loads as before, its
// devices timed afresh from the running clock.
constexpr int TimingChunkLength = ClockTimingLength + VideoFrameTimingLength + Tube65C02TimingLength;

void WriteTiming(FILE* file) {
  // The VIAs' counters stand at the present, as their own chunk has them.
  SysViaCatchUp();
  UsrViaCatchUp();
  UefWriteChunkHeader(0x0474, TimingChunkLength, file);
  ClockWriteTiming(file);
  VideoWriteFrameTiming(file);
  Tube65C02WriteTiming(file);
}

void ReadTiming(UefChunkReader& body) {
  if (!body.LengthIs(TimingChunkLength) || body.judging()) return;
  const int clock = CpuStateFileClock;
  CpuStateFileClock = -1;
  if (clock < 0) {
    LogWarn("%sMachine timing chunk without a good processor clock before it, ignored", LOG_POS);
    return;
  }
  ClockReadTiming(body, clock);
  VideoReadFrameTiming(body);
  Tube65C02ReadTiming(body);
  // The devices that keep a time of their own beside their trigger go on
  // from the clock the file has set, and so does the real-time pacing, which
  // would otherwise sleep until the host had caught up with a move ahead.
  SoundClockMoved();
  Disc1770ClockMoved();
  if (AppObject) AppObject->ResetSpeedMarks();
}

}  // namespace

const UefChunkOwner UefChunkOwners[] = {
    {0x046C, "emulator identification", nullptr, MachineWriteIdentityChunk, nullptr},
    {0x046A, "machine configuration", ReadMachineConfig, MachineWriteConfigChunk, nullptr},
    {0x0460, "host 6502", CpuReadStateChunk, CpuWriteStateChunk, nullptr},
    {0x0461, "paging registers", MemReadPagingChunk, MemWritePagingChunk, nullptr},
    {0x0462, "main RAM", MemReadMainRamChunk, MemWriteMainRamChunk, nullptr},
    {0x0463, "shadow RAM", MemReadShadowChunk, MemWriteShadowChunk, HasShadowRam},
    {0x0464, "private RAM or ANDY", MemReadPrivateChunk, MemWritePrivateChunk, HasShadowRam},
    {0x0465, "HAZEL", MemReadHazelChunk, MemWriteHazelChunk, IsMaster},
    {0x046D, "RAM board clock RAM", MemReadClockRamChunk, MemWriteClockRamChunk, HasRamBoard},
    {0x0466, "sideways RAM bank", MemReadSidewaysRamChunk, MemWriteSidewaysRamChunks, nullptr},
    {0x0468, "video", VideoReadStateChunk, VideoWriteStateChunk, nullptr},
    {0x0467, "VIA", ViaReadStateChunk, ViaWriteStateChunks, nullptr},
    {0x046B, "sound generator", SoundReadStateChunk, SoundWriteStateChunk, nullptr},
    {0x046F, "1770 controller", Read1770, Disc1770SaveState, Disc1770InUse},
    {0x046E, "8271 controller", Disc8271LoadState, Disc8271SaveState, Uses8271},
    {0x0470, "Tube ULA", TubeLoadState, TubeSaveState, SecondProcessorActive},
    {0x0471, "65C02 registers", Tube65C02LoadRegisters, Tube65C02SaveRegisters, SecondProcessorActive},
    {0x0472, "65C02 memory", Tube65C02LoadMemory, Tube65C02SaveMemory, SecondProcessorActive},
    // Written only while the serial module enables its chunk.
    {0x0473, "serial and tape", SerialLoadState, SerialSaveState, nullptr},
    {0x0474, "machine timing", ReadTiming, WriteTiming, nullptr},
};
const size_t UefChunkOwnerCount = sizeof UefChunkOwners / sizeof UefChunkOwners[0];

void UefSettleInterruptLines() {
  // A bit the IRQ byte holds up for a device whose state does not hold it
  // would never be let go: the host would take the interrupt for ever and
  // answer nothing. The VIAs' bits stand (their next change applies the
  // summary rule again); the Tube and the ACIA drive theirs from the
  // registers their chunks restored; the teletext adapter and the hard
  // discs, whose state no chunk holds, start from the configuration
  // chunk's reset, their lines off.
  TubeEvaluateLines();
  if (AciaStatus & 0x80) IrqLines |= IrqSerial;
  else IrqLines &= static_cast<unsigned char>(~IrqSerial);
  IrqLines &= static_cast<unsigned char>(~(IrqTeletext | IrqScsi));
}

namespace {

// The chunks a machine of the file's configuration has, with how many of
// each it always writes: everything the writer above emits for it but the
// sideways RAM banks (as many as its ROM set has), the second processor's
// (present only while it runs), the serial chunk (never written) and the
// machine timing chunk, which files in the standard chunk set (other
// writers', and this program's before it had one) do not hold: without it
// the devices are timed afresh from the running clock. The emulator
// identification chunk has no loader and is not judged. A chunk for
// hardware the file's machine does not have is refused: it describes
// another machine.
struct ChunkRule {
  int id;
  int least;  // the VIA chunk: the system VIA's, then the user VIA's
  bool (*has)(const UefStateMachine& machine);
};

bool Always(const UefStateMachine&) { return true; }
bool NotModelB(const UefStateMachine& m) { return m.model != ModelB; }
bool MasterOnly(const UefStateMachine& m) { return m.model == Master128; }
bool RamBoardOnly(const UefStateMachine& m) { return m.model == ModelBWithRamBoard; }
bool With1770(const UefStateMachine& m) { return m.board; }
bool With8271(const UefStateMachine& m) { return !m.board; }
bool WithTube(const UefStateMachine& m) { return m.tube != 0; }

const ChunkRule ChunkRules[] = {
    {0x0460, 1, Always},     {0x0461, 1, Always},    {0x0462, 1, Always},       {0x0463, 1, NotModelB},
    {0x0464, 1, NotModelB},  {0x0465, 1, MasterOnly}, {0x046D, 1, RamBoardOnly}, {0x0466, 0, Always},
    {0x0468, 1, Always},     {0x0467, 2, Always},    {0x046B, 1, Always},       {0x046F, 1, With1770},
    {0x046E, 1, With8271},   {0x0470, 0, WithTube},  {0x0471, 0, WithTube},     {0x0472, 0, WithTube},
    {0x0473, 0, Always},     {0x0474, 0, Always},
};

const ChunkRule* RuleFor(int id) {
  for (const ChunkRule& rule : ChunkRules)
    if (rule.id == id) return &rule;
  return nullptr;
}

std::string ChunkName(int id) {
  char text[8];
  std::snprintf(text, sizeof text, "&%04X", id & 0xFFFF);
  const UefChunkOwner* owner = UefFindChunkOwner(id);
  return owner ? std::string(owner->name) + " chunk " + text : std::string("chunk ") + text;
}

std::string Where(const UefChunkPlace& chunk) {
  return ChunkName(chunk.id) + " at byte " + std::to_string(chunk.body - 6);
}

bool Holds(const std::vector<UefChunkPlace>& chunks, int id) {
  for (const UefChunkPlace& chunk : chunks)
    if (chunk.id == id) return true;
  return false;
}

bool IsRead(const UefChunkPlace& chunk) {
  const UefChunkOwner* owner = UefFindChunkOwner(chunk.id);
  return owner && owner->read;
}

const char* const ModelNames[] = {"Model B", "Model B with a RAM board", "B+", "Master 128"};

}  // namespace

std::string UefJudgeStateFile(FILE* file, const std::vector<UefChunkPlace>& chunks, int64_t size, int version,
                              UefStateMachine& machine) {
  // Exactly one configuration chunk, ahead of every chunk that is read: the
  // machine it makes is the one every other chunk describes.
  if (!Holds(chunks, 0x046A)) return "it holds no " + ChunkName(0x046A);
  const UefChunkPlace* config = nullptr;
  for (const UefChunkPlace& chunk : chunks) {
    if (chunk.id == 0x046A) {
      if (config) return "it holds a second " + Where(chunk);
      config = &chunk;
    } else if (!config && IsRead(chunk)) {
      return "its " + Where(chunk) + " comes before the " + ChunkName(0x046A);
    }
  }

  const auto judge = [&](const UefChunkPlace& chunk) -> std::string {
    const UefChunkOwner* owner = UefFindChunkOwner(chunk.id);
    if (fseeko(file, chunk.body, SEEK_SET) != 0) return "its " + Where(chunk) + " cannot be read";
    UefChunkReader reader(file, chunk.length, size - chunk.body, version);
    reader.SetJudging(true);
    reader.SetMachine(&machine);
    owner->read(reader);
    if (reader.refused() || reader.fileRefused())
      return "its " + Where(chunk) + ": " + (reader.refused() ? reader.refusal() : std::string("refused"));
    return std::string();
  };
  std::string fault = judge(*config);
  if (!fault.empty()) return fault;

  const std::string model = ModelNames[machine.model & 3];
  // A VIA chunk names its VIA in its first byte: 0 the system VIA, any
  // other the user VIA.
  int viaChunks[2] = {0, 0};
  for (const UefChunkPlace& chunk : chunks) {
    if (&chunk == config || !IsRead(chunk)) continue;
    const ChunkRule* rule = RuleFor(chunk.id);
    if (!rule || !rule->has(machine))
      return "its " + Where(chunk) + " describes hardware that its machine, a " + model + ", does not have";
    fault = judge(chunk);
    if (!fault.empty()) return fault;
    if (chunk.id == 0x0467 && fseeko(file, chunk.body, SEEK_SET) == 0) ++viaChunks[std::fgetc(file) == 0 ? 0 : 1];
  }
  for (const ChunkRule& rule : ChunkRules) {
    if (!rule.has(machine)) continue;
    int found = 0;
    for (const UefChunkPlace& chunk : chunks) found += chunk.id == rule.id;
    if (found < rule.least)
      return "it holds no " + std::string(found ? "second " : "") + ChunkName(rule.id) + ", which every " + model +
             " state has";
  }
  // The second processor's chunks come together or not at all (a machine
  // whose 65C02 ROM is missing writes none): with some of them only, the
  // parasite would start afresh under a host in the middle of talking to it.
  const int secondProcessor[] = {0x0470, 0x0471, 0x0472};
  if (Holds(chunks, 0x0470) || Holds(chunks, 0x0471) || Holds(chunks, 0x0472))
    for (int id : secondProcessor)
      if (!Holds(chunks, id)) return "it holds the second processor's chunks but no " + ChunkName(id);
  // Two chunks of one VIA leave the other as the reset made it: a machine
  // without its system VIA's timers and keyboard never answers.
  for (int via = 0; via < 2; ++via) {
    if (viaChunks[via] == 0)
      return "it holds no " + ChunkName(0x0467) + " for the " + (via == 0 ? "system" : "user") + " VIA, which every " +
             model + " state has";
  }
  return std::string();
}
