// An 80186 on its own for the processor tests: the 1 MB cleared, the decode
// tables built, the processor reset and then placed in RAM with code at
// 1000:0000 (linear 0x10000), the stack at 2000:1000, DS 3000 and ES 4000.
// The Tube's parasite lines are plain bytes the tests set between runs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "tube/tube.h"
#include "tube/i86.h"
#include "tube/i86_state.h"

class I86Test : public ::testing::Test {
 protected:
  static constexpr uint32_t kCode = 0x10000;
  static constexpr uint32_t kStack = 0x20000;
  static constexpr uint32_t kData = 0x30000;
  static constexpr uint32_t kExtra = 0x40000;

  void SetUp() override {
    std::memset(I86Memory, 0, sizeof I86Memory);
    I86WritableLimit = I86RomStart;
    I86BuildDecodeTables();
    I86ColdReset();
    TubeParaIrqLines = 0;
    TubeParaNmiLine = 0;
    I86LoadSeg(SegCS, kCode >> 4);
    I86Reg.Pc = kCode;
    I86LoadSeg(SegSS, kStack >> 4);
    I86Reg.Regs[RegSP] = 0x1000;
    I86LoadSeg(SegDS, kData >> 4);
    I86LoadSeg(SegES, kExtra >> 4);
  }
  void TearDown() override {
    TubeParaIrqLines = 0;
    TubeParaNmiLine = 0;
  }

  static void Poke(uint32_t address, std::initializer_list<int> bytes) {
    for (int b : bytes) I86Memory[address++ & I86AddressMask] = static_cast<uint8_t>(b);
  }
  static void PokeWord(uint32_t address, uint16_t value) {
    I86Memory[address & I86AddressMask] = static_cast<uint8_t>(value);
    I86Memory[(address + 1) & I86AddressMask] = static_cast<uint8_t>(value >> 8);
  }
  static uint16_t PeekWord(uint32_t address) {
    return static_cast<uint16_t>(I86Memory[address & I86AddressMask] |
                                 I86Memory[(address + 1) & I86AddressMask] << 8);
  }
  // Code at the current Pc.
  static void Code(std::initializer_list<int> bytes) { Poke(I86Reg.Pc, bytes); }
  static void SetVector(int vector, uint16_t segment, uint16_t offset) {
    PokeWord(static_cast<uint32_t>(vector) * 4, offset);
    PokeWord(static_cast<uint32_t>(vector) * 4 + 2, segment);
  }
  // One step of the execute loop (no Tube lines, no DMA); returns the
  // cycles it charged against the run, interrupt entries not included.
  static int Step() {
    I86CycleBudget = 1 << 20;
    I86ExecuteStep();
    return (1 << 20) - I86CycleBudget;
  }
  // Runs of `cycles` until the processor halts, at most `limit` of them;
  // returns how many ran. A processor that never halts fails the test here
  // instead of hanging it.
  static int RunUntilHalted(int32_t cycles, int limit = 10000) {
    int runs = 0;
    while (!I86Halted && runs < limit) {
      I86RunCycles(cycles);
      ++runs;
    }
    EXPECT_TRUE(I86Halted) << "still running after " << runs << " runs of " << cycles << " cycles";
    return runs;
  }
  static uint16_t Sp() { return I86Reg.Regs[RegSP]; }
  static uint32_t StackTop() { return I86Reg.SegBase[SegSS] + Sp(); }
};
