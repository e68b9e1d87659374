// The Master 512 link: set-up with the BIOS ROM, the I/O ports (the Tube's
// parasite registers at 0x80-0x8F, DMA channel 0 at 0xFFC0-0xFFCB), the DMA
// transfers, the pacing against the host clock and the dump aids.
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/log.h"
#include "core/regularfile.h"
#include "core/tarnmem.h"
#include "tube/i86.h"
#include "tube/i86_state.h"
#include "tube/tube.h"

std::string I86BiosPath;
std::string I86BiosLoadProblem;
DeviceTrigger I86Trigger{NeverTrigger};

namespace {

// DMA channel 0. The count and the control word are stored and never used:
// the channel moves a byte whenever the Tube's NMI line asks for one.
struct I86DmaChannelState {
  uint32_t SrcLow, SrcHigh, SrcAddress;
  uint32_t DstLow, DstHigh, DstAddress;
  uint32_t TransferCount, ControlWord;
};
I86DmaChannelState I86DmaChannel;

constexpr uint32_t RomBlock = 16384;

}  // namespace

// The host clock when the processor last caught up, and the cycles it is
// ahead (negative) or behind (positive) of five per host cycle.
static int I86LastHostCycles = 0;
static int32_t I86CyclesOwed = 0;
constexpr int I86MaximumLag = 2000000;

const std::string& I86BiosProblem() { return I86BiosLoadProblem; }

void I86InitCoprocessor() {
  std::memset(I86Memory, 0, sizeof I86Memory);
  I86WritableLimit = I86RomStart;
  I86BiosPath = JoinPath(RomDirectory, "other/bios.rom");
  LogInfo("%sLoading M512 BIOS ROM: '%s'.", LOG_POS, I86BiosPath.c_str());
  // The 16 KB image appears four times over the top 64 KB; a short file
  // leaves the rest of each block zero; of a larger one the first 16 KB are
  // taken.
  bool tooLarge = false;
  I86BiosLoadProblem = ReadFixedSizeFile(I86BiosPath, I86Memory + I86RomStart, RomBlock, &tooLarge);
  if (tooLarge)
    LogWarn("%sM512 BIOS ROM [%s] did load, but this file is too large!", LOG_POS, I86BiosPath.c_str());
  for (uint32_t base = I86RomStart + RomBlock; base < 0x100000; base += RomBlock)
    std::memcpy(I86Memory + base, I86Memory + I86RomStart, RomBlock);
  I86BuildDecodeTables();
  I86ColdReset();
  // The DMA channel starts clear with the memory: a channel a program set
  // up before points nowhere in the fresh machine.
  I86DmaChannel = I86DmaChannelState{};
  TubeControlFlags = 0;
  TubeClearRegisterFile();
  I86LastHostCycles = ClockCycles;
  I86CyclesOwed = 0;
  I86Trigger = ClockCycles;
  // A host control write that leaves the Tube's P flag set holds the
  // processor in reset: it starts again from the reset vector, its memory
  // kept.
  TubeParasiteRestart = I86ColdReset;
}

void I86TubeReset() {
  I86ColdReset();
  TubeControlFlags = 0;
  TubeClearRegisterFile();
  I86LastHostCycles = ClockCycles;
  I86CyclesOwed = 0;
  I86Trigger = ClockCycles;
}

// Nothing else asks for the processor's time while the line is held: the
// host, held by the same line, writes no Tube register.
void I86HoldInReset() {
  I86ColdReset();
  I86CyclesOwed = 0;
  I86Trigger = NeverTrigger;
}

// --- Ports ---

uint8_t I86PortInput(uint32_t port) {
  if (port >= 0x80 && port <= 0x8F) return static_cast<uint8_t>(ParaTubeReadRegister((port - 0x80) >> 1));
  return 0xFF;
}

void I86PortOutput(uint32_t port, uint32_t value) {
  value &= 0xFF;
  if (port >= 0x80 && port <= 0x8F) {
    ParaTubeWriteRegister((port - 0x80) >> 1, static_cast<int>(value));
    return;
  }
  if (port < 0xFFC0 || port > 0xFFCB) return;
  I86DmaChannelState& d = I86DmaChannel;
  uint32_t* fields[6] = {&d.SrcLow, &d.SrcHigh, &d.DstLow, &d.DstHigh, &d.TransferCount, &d.ControlWord};
  uint32_t& field = *fields[(port - 0xFFC0) >> 1];
  if ((port & 1) == 0) {
    field = (field & 0xFF00) | value;  // the linear address follows on the high byte
    return;
  }
  field = (field & 0xFF) | value << 8;
  if (port == 0xFFC1 || port == 0xFFC3) d.SrcAddress = d.SrcLow + ((d.SrcHigh & 0xF) << 16);
  if (port == 0xFFC5 || port == 0xFFC7) d.DstAddress = d.DstLow + ((d.DstHigh & 0xF) << 16);
}

// --- DMA ---

void I86DmaStep() {
  I86DmaChannelState& d = I86DmaChannel;
  if (d.SrcAddress <= 0xFF) {
    // Port to memory: the source stays on its port.
    uint8_t v = d.SrcAddress >= 0x80 && d.SrcAddress <= 0x8F
                    ? static_cast<uint8_t>(ParaTubeReadRegister((d.SrcAddress - 0x80) >> 1))
                    : 0xFF;
    I86WriteByte(d.DstAddress, v);
    d.DstAddress += 1;
  } else {
    // Memory to port.
    I86PortOutput(d.DstAddress, I86Memory[d.SrcAddress & I86AddressMask]);
    d.SrcAddress += 1;
  }
}

// --- Pacing ---

void I86CatchUp() {
  // Switched off since its last run: nothing more to ask for until the next
  // set-up.
  if (!Tube186Enabled) {
    I86Trigger = NeverTrigger;
    return;
  }
  int elapsed = TubeHostCyclesSince(I86LastHostCycles);
  // A processor left behind by more than a second (a debugger stop) does
  // not race to catch up.
  if (elapsed > I86MaximumLag) elapsed = I86MaximumLag;
  I86CyclesOwed += elapsed * I86CyclesPerHostCycle;
  // Halted with no interrupt line or DMA request that could end it, the
  // processor only lets the time pass: the next look can wait longer.
  if (I86Halted && (TubeParaIrqLines | I86Reg.IrqLineTaken | TubeParaNmiLine | I86Reg.ExtraCycles) == 0) {
    I86CyclesOwed = 0;
    I86Trigger = ClockCycles + I86HaltedPollCycles;
    return;
  }
  // The DMA unit takes its bus cycles as a request comes, not at the
  // processor's instruction boundaries alone.
  if (TubeParaNmiLine) I86DmaStep();
  // Each run's budget, after the interrupt entries carried over, is well
  // above the largest repeated-string entry cost, so every run makes
  // progress.
  if (I86CyclesOwed >= I86MinimumRun + I86Reg.ExtraCycles) I86CyclesOwed -= I86RunCycles(I86CyclesOwed);
  // The next catch-up: after the next host instruction while a DMA request
  // stands, else once the next run is owed.
  int wait = 1;
  if (!TubeParaNmiLine) {
    const int32_t short_by = I86MinimumRun + I86Reg.ExtraCycles - I86CyclesOwed;
    if (short_by > 0) wait = (short_by + I86CyclesPerHostCycle - 1) / I86CyclesPerHostCycle;
  }
  I86Trigger = ClockCycles + wait;
}

// --- Inspection ---

int I86FormatMemoryByte(char* buffer, int size, uint32_t address) {
  std::snprintf(buffer, static_cast<size_t>(size > 0 ? size : 0), "$%02X", I86Memory[address & I86AddressMask]);
  return 1;
}

void I86DumpMemory(uint32_t start, uint32_t length) {
  if (length == 0) return;
  uint32_t end = (start + length - 1) | 0xF;
  if (end > 0xFFFFF) end = 0xFFFFF;
  for (uint32_t line = start & 0xFFFF0; line < end; line += 16) {
    char text[128];
    int n = std::snprintf(text, sizeof text, "%04X  ", line);
    for (uint32_t i = 0; i < 16; ++i)
      n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X ", I86Memory[line + i]);
    for (uint32_t i = 0; i < 16; ++i) {
      uint8_t c = I86Memory[line + i];
      text[n++] = (c >= 0x20 && c <= 0x7F) ? static_cast<char>(c) : '.';
    }
    text[n] = 0;
    std::printf("%s", text);
  }
}
