// The host loop adds an opcode's whole base count to the clock at its fetch,
// and its bus timing counts the store and read-modify-write delays the body
// passes. Both agree only if every body passes exactly its opcode's write
// delay: this runs every opcode of both chips, with each NMOS opcode set,
// on a processor that records what the body reports.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/6502exec.h"
#include "core/6502tables.h"

namespace {

template <bool IsCmos>
struct DelayProbe {
  static constexpr bool Cmos = IsCmos;
  int pc = 0x1000, a = 0x5A, x = 0x03, y = 0xFD, s = 0xF0;
  int nz = 1, c = 0, v = 0, p = 0x20;
  int sets = 3;
  int delay = 0;
  unsigned char memory[0x10000];

  DelayProbe() { std::memset(memory, 0x80, sizeof memory); }
  int Fetch() {
    const int value = memory[pc];
    pc = (pc + 1) & 0xFFFF;
    return value;
  }
  int Read(int address) { return memory[address & 0xFFFF]; }
  void Write(int address, int value) { memory[address & 0xFFFF] = static_cast<unsigned char>(value); }
  int ZeroPage(int address) { return memory[address & 0xFF]; }
  void SetZeroPage(int address, int value) { memory[address & 0xFF] = static_cast<unsigned char>(value); }
  void Push(int value) {
    memory[0x100 + s] = static_cast<unsigned char>(value);
    s = (s - 1) & 0xFF;
  }
  int Pull() {
    s = (s + 1) & 0xFF;
    return memory[0x100 + s];
  }
  int OpCodes() const { return sets; }
  bool UndocumentedEnabled(int op) const { return CpuOpcodeSet[op] != 0 && CpuOpcodeSet[op] <= sets; }
  void PageCrossed() {}
  void DecimalCycle() {}
  void BranchTaken(int) {}
  void StoreDelay(int op) { delay += mos6502::WriteDelayTable<Cmos>()[op]; }
  void RmwStep(int op, int step) { delay += step == 1 ? 1 : mos6502::WriteDelayTable<Cmos>()[op] - 1; }
  void IJustSet() {}
  void IJustCleared() {}
  void ReturnFromInterrupt() {}
  void BreakReport() {}
  void Unsupported(int) {}
};

template <bool Cmos>
void ExpectEveryBodyPassesItsWriteDelay(int sets) {
  for (int op = 0; op < 256; ++op) {
    auto probe = std::make_unique<DelayProbe<Cmos>>();
    probe->sets = sets;
    mos6502::Execute6502(*probe, op);
    EXPECT_EQ(probe->delay, mos6502::WriteDelayTable<Cmos>()[op])
        << (Cmos ? "65C02" : "NMOS 6502") << " opcode " << std::hex << op << " with opcode sets up to " << sets;
  }
}

TEST(OpcodeDelays, EveryBodyPassesItsOpcodesWriteDelay) {
  for (int sets = 1; sets <= 3; ++sets) ExpectEveryBodyPassesItsWriteDelay<false>(sets);
  ExpectEveryBodyPassesItsWriteDelay<true>(1);
}

}  // namespace
