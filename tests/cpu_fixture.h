// A host processor on flat RAM for the processor tests.
//
// Every test starts from the same machine: the whole 64 KB is writable main
// RAM (no I/O, no ROM), the chosen model's instruction set and cycle tables,
// registers and interrupt lines cleared, both VIAs reset, every device
// trigger unscheduled, no second processor, and the three vectors pointing
// at fixed places.
// Interrupts are requested by setting the shared request bytes between
// instructions, the way a device sets its bit; the source used is the
// Tube's, which only an I/O register access changes, so no device poll
// touches it while the processor runs in flat RAM.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/devices.h"
#include "core/tarnmem.h"

class CpuTest : public ::testing::Test {
 protected:
  static constexpr int kResetAddress = 0x0200;
  static constexpr int kIrqHandler = 0x0800;
  static constexpr int kNmiHandler = 0x0900;
  static constexpr unsigned char kIrqSource = IrqTube;

  void SetUp() override { ResetMachine(ModelB); }
  void TearDown() override { ResetMachine(ModelB); }

  static void ResetMachine(MachineModel model) {
    MemUseFlatRam();
    std::memset(MainRam, 0, sizeof MainRam);
    MachineType = model;
    Has8271Controller = 1;
    OpCodes = 2;
    SkipUnsupportedOpcodes = 1;
    CpuTraceEnabled = 0;
    BrkReportEnabled = 0;
    DeviceTraceEnabled = 0;
    BasicHardwareOnly = 0;
    DirectSoundEnabled = 0;
    // No second processor: one an earlier test left fitted would have its
    // count moved at the clock's wrap and ask for its catch-up again.
    TubeEnabled = 0;
    Tube65C02Active = 0;
    CpuHeldInReset = false;
    CpuSelectModel();

    PC = kResetAddress;
    A = X = Y = 0;
    S = 0xFF;
    PSR = 0;
    // The clock starts at 0 before the VIAs reset, so their counters start
    // from the present.
    ClockCycles = 0;
    CpuCyclesSoFar = CpuCyclesSynced = 0;
    // Both VIAs reset, with no interrupt enabled: a test that ran the real
    // OS before leaves their timers interrupting 100 times a second.
    SysViaInit();
    UsrViaInit();
    IrqLines = 0;
    NmiLines = 0;
    NmiActive = 0;
    IrqDueCountdown = IrqNotPending;
    CpuPrevNmiLines = 0;
    CpuInterruptCycles = 0;
    CpuCyclesSoFar = CpuCyclesSynced = CpuSlowCycles = 0;
    CpuIrqLatched = 0;

    AdcConversionTrigger = Disc8271Trigger = Disc1770Trigger = MouseStepTrigger = Tube65C02Trigger = NeverTrigger;
    PrinterAckTrigger = VideoLineTrigger = SerialTapeTrigger = NeverTrigger;
    SoundUpdateTrigger = Z80Trigger = NeverTrigger;

    SetWord(0xFFFC, kResetAddress);
    SetWord(0xFFFE, kIrqHandler);
    SetWord(0xFFFA, kNmiHandler);
  }

  // Changes the model the way a machine reset does: tables follow it.
  static void UseModel(MachineModel model) {
    MachineType = model;
    CpuSelectModel();
  }

  static void SetWord(int address, int value) {
    MainRam[address & 0xFFFF] = static_cast<unsigned char>(value & 0xFF);
    MainRam[(address + 1) & 0xFFFF] = static_cast<unsigned char>(value >> 8);
  }

  static void Load(int address, std::initializer_list<int> bytes) {
    for (int b : bytes) MainRam[address++ & 0xFFFF] = static_cast<unsigned char>(b);
  }

  // Runs one instruction with its whole bus step (interrupt entries included)
  // and returns the host cycles it and any entry took.
  static int Step() {
    int before = ClockCycles;
    CpuExecuteInstruction();
    return ClockCycles - before;
  }

  // The byte an earlier push left at the given depth below the starting S
  // (1 is the first byte pushed).
  static int Stacked(int startS, int depth) { return MainRam[0x100 + ((startS - depth + 1) & 0xFF)]; }
};
