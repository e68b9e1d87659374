// The joystick converter: conversion times, results, status, CB1, and its
// registers through the memory map.
#include <gtest/gtest.h>

#include "tests/machine_globals.h"
#include "tests/via_test_support.h"

namespace {

class AtoD : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetViaTestMachine();
    BasicHardwareOnly = 0;
  }
  void TearDown() override {
    BasicHardwareOnly = 0;
    AdcReset();
    RestoreViaTestMachine();
  }
};

// Runs the machine clock forward by `cycles` in instruction-sized steps.
void RunClock(int cycles) {
  while (cycles > 0) {
    int n = cycles < 4 ? cycles : 4;
    AdvanceMachineClock(n);
    cycles -= n;
  }
}

TEST_F(AtoD, ResetState) {
  EXPECT_EQ(AdcReadRegister(0), 0x80);  // "converting" until the first conversion ends
  EXPECT_EQ(AdcReadRegister(1), 0);
  EXPECT_EQ(AdcReadRegister(2), 0);
  for (int reg = 3; reg < 16; ++reg) EXPECT_EQ(AdcReadRegister(reg), 0xFF) << reg;
  EXPECT_EQ(AdcConversionTrigger, NeverTrigger);
}

TEST_F(AtoD, ConversionTimesAndResults) {
  struct Case {
    int command;
    int channel0, channel1;
    int cycles;       // conversion time
    int busy;         // status while converting
    int status;       // status after
    int high, low;
  };
  const Case cases[] = {
      {0x08, 0x7FFF, 0x7FFF, 20000, 0x88, 0x58, 0x7F, 0xF0},  // long conversion, centre value
      {0x00, 0x7FFF, 0x7FFF, 8000, 0x80, 0x50, 0x7F, 0xF0},
      {0x02, 0x7FFF, 0x7FFF, 8000, 0x82, 0x42, 0x00, 0x00},   // channels 2 and 3 read 0
      {0x0B, 0x7FFF, 0x7FFF, 20000, 0x8B, 0x4B, 0x00, 0x00},
      {0x01, 0x0000, 0xC123, 8000, 0x81, 0x71, 0xC1, 0x20},   // bits 15-14 in status bits 5-4
      {0xF4, 0xFFFF, 0x0000, 8000, 0x84, 0x74, 0xFF, 0xF0},   // command bits 4-7 are not kept
  };
  for (const Case& c : cases) {
    ResetViaTestMachine();
    JoystickChannel0 = c.channel0;
    JoystickChannel1 = c.channel1;
    AdcWriteRegister(0, c.command);
    RunClock(c.cycles - 1);
    EXPECT_EQ(AdcReadRegister(0), c.busy) << "command " << c.command;
    EXPECT_EQ(SysVia.ifr & ViaCB1, 0);
    RunClock(1);
    EXPECT_EQ(AdcReadRegister(0), c.status) << "command " << c.command;
    EXPECT_EQ(AdcReadRegister(1), c.high) << "command " << c.command;
    EXPECT_EQ(AdcReadRegister(2), c.low) << "command " << c.command;
    EXPECT_NE(SysVia.ifr & ViaCB1, 0);  // end of conversion on the system VIA's CB1
    EXPECT_EQ(AdcConversionTrigger, NeverTrigger);
  }
}

TEST_F(AtoD, ARestartMovesTheEndAndOtherRegistersChangeNothing) {
  AdcWriteRegister(0, 0x01);
  RunClock(5000);
  AdcWriteRegister(0, 0x01);  // starts again from here
  RunClock(7999);
  EXPECT_EQ(AdcReadRegister(0), 0x81);
  RunClock(1);
  EXPECT_EQ(AdcReadRegister(0), 0x51);
  for (int reg : {1, 2, 3, 15}) AdcWriteRegister(reg, 0x08);
  EXPECT_EQ(AdcConversionTrigger, NeverTrigger);
  EXPECT_EQ(AdcReadRegister(0), 0x51);
  EXPECT_EQ(AdcReadRegister(1), 0x7F);
  EXPECT_EQ(AdcRegisters.command, 0x01);
}

TEST_F(AtoD, BasicHardwareHoldsTheConversionBack) {
  AdcWriteRegister(0, 0x00);
  BasicHardwareOnly = 1;
  RunClock(30000);
  EXPECT_EQ(AdcReadRegister(0) & 0x80, 0x80);
  BasicHardwareOnly = 0;
  RunClock(1);
  EXPECT_EQ(AdcReadRegister(0), 0x50);
}

TEST_F(AtoD, EnablingTheJoystickSignalsDone) {
  JoystickChannel0 = 0x1234;
  AdcEnableJoystick();
  EXPECT_EQ(AdcJoystickEnabled, 1);
  EXPECT_EQ(AdcReadRegister(0), 0x40);
  EXPECT_NE(SysVia.ifr & ViaCB1, 0);
  EXPECT_EQ(JoystickChannel0, 0x1234);
  AdcReset();
  EXPECT_EQ(AdcJoystickEnabled, 0);
  EXPECT_EQ(JoystickChannel0, 0x7FFF);
}

// The converter and both VIAs through the memory map's I/O decode.
TEST_F(AtoD, RegistersThroughTheMemoryMap) {
  AdcWriteRegister(0, 0x00);
  RunClock(8000);
  for (int model : {ModelB, ModelBPlus, Master128}) {
    MachineType = static_cast<unsigned char>(model);
    MemLeaveFlatRam();
    if (model == Master128) {
      EXPECT_EQ(ReadMemory(0xFE18), 0x50);
      EXPECT_EQ(ReadMemory(0xFE19), 0x7F);
      EXPECT_EQ(ReadMemory(0xFE1A), 0xF0);
      EXPECT_EQ(ReadMemory(0xFE1B), 0xFF);
    } else {
      EXPECT_EQ(ReadMemory(0xFEC0), 0x50);
      EXPECT_EQ(ReadMemory(0xFED2), ReadMemory(0xFEC2));  // the registers repeat
      EXPECT_EQ(ReadMemory(0xFED2), 0xF0);
    }
    WriteMemory(0xFE4E, 0x7F);
    WriteMemory(0xFE4E, 0x90);
    EXPECT_EQ(ReadMemory(0xFE4E), 0x90);
    EXPECT_EQ(ReadMemory(0xFE5E), 0x90);  // the system VIA repeats at &FE50
    WriteMemory(0xFE62, 0x3C);
    EXPECT_EQ(ReadMemory(0xFE72), 0x3C);
  }
  ResetMachineGlobals();
  MemUseFlatRam();
}

}  // namespace
