// The 6522 as both VIAs have it: timers in host cycles, the interrupt flag and
// enable rules, the IRQ due moment, the state chunk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/uefstate.h"
#include "tests/via_test_support.h"
#include "tests/test_support.h"

namespace {

class Via6522 : public ::testing::Test {
 protected:
  void SetUp() override { ResetViaTestMachine(); }
  void TearDown() override { RestoreViaTestMachine(); }
};

void W(int reg, int value) { SysViaWriteRegister(reg, value); }
int R(int reg) { return SysViaReadRegister(reg); }

// Starts timer 1 with `latch` and `acr`, then advances in steps of `step`
// cycles for `total` cycles; returns the moment (cycles after the T1C-H
// write) of each timer-1 flag, from IrqDueCountdown, clearing the flag each
// time. `check` runs after every step with the cycles elapsed.
template <typename Check>
std::vector<int> Timer1Flags(int latch, int acr, int step, int total, Check check) {
  ResetViaTestMachine();
  W(11, acr);
  W(14, 0xC0);
  W(4, latch & 0xFF);
  W(5, latch >> 8);
  std::vector<int> moments;
  for (int t = step; t <= total; t += step) {
    AdvanceVias(step);
    check(t);
    if (SysVia.ifr & ViaTimer1) {
      EXPECT_NE(IrqDueCountdown, IrqNotPending);
      moments.push_back(t + IrqDueCountdown);
      W(13, ViaTimer1);
      IrqDueCountdown = IrqNotPending;
    }
  }
  return moments;
}
std::vector<int> Timer1Flags(int latch, int acr, int step, int total) {
  return Timer1Flags(latch, acr, step, total, [](int) {});
}

// The counter a timer-1 period of latch * 2 + 4 cycles shows t cycles after
// the T1C-H write: latch * 2 + 1 counting down to -3, where the flag rises,
// then reloading to latch * 2 on the next cycle.
int ExpectedTimer1(int latch, int t) {
  const int period = latch * 2 + 4;
  const int since = t - period;
  if (since < 0) return latch * 2 + 1 - t;
  const int r = since % period;
  return r == 0 ? -3 : period - 3 - r;
}

TEST_F(Via6522, Timer1FlagMomentsDoNotDependOnTheAdvanceSize) {
  // One-shot: one flag, latch * 2 + 4 cycles after the write; free-running:
  // one every latch * 2 + 4 cycles.
  struct Case {
    int latch;
    int acr;
  };
  const Case cases[] = {{0x10, 0x00}, {0x10, 0x40}, {0x00, 0x00}, {0x03, 0x40}, {0x100, 0x40}, {0x100, 0x00}};
  const int total = 1200;
  for (const Case& c : cases) {
    const int period = c.latch * 2 + 4;
    for (int step : {1, 2, 3, 5, 7}) {
      const int end = total / step * step;  // the last cycle advanced to
      std::vector<int> expected;
      for (int m = period; m <= end; m += period) {
        expected.push_back(m);
        if (!(c.acr & 0x40)) break;
      }
      EXPECT_EQ(Timer1Flags(c.latch, c.acr, step, total), expected)
          << "latch " << c.latch << " acr " << c.acr << " step " << step;
    }
  }
}

TEST_F(Via6522, Timer1CounterAndReads) {
  W(4, 0x10);
  W(5, 0x00);
  SysViaCatchUp();
  EXPECT_EQ(SysVia.timer1c, 33);  // latch * 2 + 1
  EXPECT_EQ(R(4), 0x10);
  EXPECT_EQ(R(5), 0x00);
  AdvanceVias(35);
  EXPECT_EQ(R(4), 0xFF);  // negative: low byte reads 0xFF
  EXPECT_EQ(SysVia.ifr & ViaTimer1, 0);
  AdvanceVias(1);
  EXPECT_NE(SysVia.ifr & ViaTimer1, 0);
  EXPECT_EQ(R(4), 0xFF);                 // the read clears the flag
  EXPECT_EQ(SysVia.ifr & ViaTimer1, 0);
  AdvanceVias(1);
  SysViaCatchUp();
  EXPECT_EQ(SysVia.timer1c, 0x20);       // reloaded: latch * 2
  // The latch registers read back and T1L-H writes leave the counter alone.
  W(6, 0x34);
  W(7, 0x12);
  EXPECT_EQ(R(6), 0x34);
  EXPECT_EQ(R(7), 0x12);
  SysViaCatchUp();
  EXPECT_EQ(SysVia.timer1c, 0x20);
}

// A latch so small that one period is shorter than one advance reloads as
// often as needed: the counter follows the exact schedule, every advance
// that passes an underflow raises the flag once, and PB7 toggles with every
// underflow.
TEST_F(Via6522, TinyTimer1PeriodsNeverDriftWithinLongAdvances) {
  for (int latch : {0, 1, 2}) {
    for (int step : {5, 7, 13}) {
      const int period = latch * 2 + 4;
      int flags = 0;
      auto check = [&](int t) {
        SysViaCatchUp();
        ASSERT_EQ(SysVia.timer1c, ExpectedTimer1(latch, t)) << "latch " << latch << " step " << step << " t " << t;
        const int underflows = t >= period ? (t - period) / period + 1 : 0;
        EXPECT_EQ((SysVia.orb >> 7) & 1, underflows & 1) << "PB7 at t " << t;
        flags += (SysVia.ifr & ViaTimer1) ? 1 : 0;
      };
      std::vector<int> moments = Timer1Flags(latch, 0xC0, step, 20000, check);
      EXPECT_EQ(static_cast<int>(moments.size()), flags);
      // Each reported moment is the first underflow inside its advance.
      for (int m : moments) EXPECT_EQ(m % period, 0) << m;
      if (step >= period) {
        EXPECT_EQ(flags, 20000 / step);
      }
    }
  }
}

TEST_F(Via6522, OneShotPb7GoesLowAtTheWriteAndHighAtTheTimeout) {
  SysVia.orb = 0xFF;
  W(11, 0x80);
  W(4, 0x04);
  W(5, 0x00);
  EXPECT_EQ(SysVia.orb & 0x80, 0);
  AdvanceVias(12);  // latch * 2 + 4
  EXPECT_EQ(SysVia.orb & 0x80, 0x80);
  AdvanceVias(100);
  EXPECT_EQ(SysVia.orb & 0x80, 0x80);  // no second toggle in one-shot mode
}

TEST_F(Via6522, Timer2OneShotThenWrapsAndPulseModeStandsStill) {
  W(14, 0xA0);
  W(8, 0x10);
  W(9, 0x00);
  AdvanceVias(34);  // 33 - 34 = -1
  EXPECT_EQ(SysVia.ifr & ViaTimer2, 0);
  SysViaCatchUp();
  EXPECT_EQ(SysVia.timer2c, -1);
  EXPECT_EQ(R(8), 0xFF);  // -1 >> 1 rounds toward minus infinity
  AdvanceVias(2);
  EXPECT_NE(SysVia.ifr & ViaTimer2, 0);
  EXPECT_EQ(IrqLines & IrqSysVia, IrqSysVia);
  EXPECT_EQ(IrqDueCountdown, 0);
  R(8);  // the read clears the flag
  EXPECT_EQ(SysVia.ifr & ViaTimer2, 0);
  EXPECT_EQ(IrqLines & IrqSysVia, 0);
  AdvanceVias(1);  // -4: wraps through 0xFFFF
  SysViaCatchUp();
  EXPECT_EQ(SysVia.timer2c, 0x20000 - 4);
  EXPECT_EQ(R(9), 0xFF);
  AdvanceVias(0x20000);  // a whole wrap later: no second flag
  EXPECT_EQ(SysVia.ifr & ViaTimer2, 0);
  // Counting pulses (ACR bit 5): nothing drives PB6, so it stands still.
  W(11, 0x20);
  W(8, 0x00);
  W(9, 0x01);
  AdvanceVias(5000);
  SysViaCatchUp();
  EXPECT_EQ(SysVia.timer2c, 0x100 * 2 + 1);
}

TEST_F(Via6522, IrqDueCountdownGivesTheMomentInsideTheAdvance) {
  struct Case {
    int enables;       // IER
    int before;        // IrqDueCountdown before the advance
    int advance;       // cycles advanced in one step, from timer1c = 9
    int expected;      // IrqDueCountdown after it
  };
  const Case cases[] = {
      {0xC0, IrqNotPending, 12, 0},       // the flag rises on the last cycle
      {0xC0, IrqNotPending, 14, -2},      // two cycles before the end
      {0xC0, -5, 14, -5 - 14},            // a running countdown is not restarted
      {0x80, IrqNotPending, 14, IrqNotPending},  // timer 1 not enabled
  };
  for (const Case& c : cases) {
    ResetViaTestMachine();
    W(14, 0x7F);
    W(14, c.enables);
    W(4, 4);
    W(5, 0);  // timer1c = 9: the flag rises 12 cycles later
    IrqDueCountdown = c.before;
    AdvanceVias(c.advance);
    EXPECT_NE(SysVia.ifr & ViaTimer1, 0);
    EXPECT_EQ(IrqDueCountdown, c.expected) << "advance " << c.advance << " ier " << c.enables;
  }
}

TEST_F(Via6522, InterruptFlagAndEnableRules) {
  struct Step {
    int reg;          // 13 IFR, 14 IER, or -1: raise CA1 and timer 1 directly
    int value;
    int ifr;          // IFR as read after the step
    int ier;          // IER as read after the step
    bool irq;         // the system VIA's IrqLines bit
  };
  const Step steps[] = {
      {14, 0x7F, 0x00, 0x80, false},  // every enable cleared, bit 7 reads 1
      {-1, 0, 0x42, 0x80, false},     // flags without enables: no summary bit
      {14, 0x82, 0xC2, 0x82, true},   // CA1 enabled: summary and IRQ
      {14, 0xC0, 0xC2, 0xC2, true},   // bit 7 set: sets the given enables only
      {14, 0x02, 0xC2, 0xC0, true},   // bit 7 clear: clears them; timer 1 still enabled
      {13, 0x40, 0x02, 0xC0, false},  // IFR write clears only timer 1, summary recomputed
      {13, 0x80, 0x02, 0xC0, false},  // writing bit 7 alone clears nothing
      {14, 0x82, 0x82, 0xC2, true},
      {13, 0x7F, 0x00, 0xC2, false},
  };
  for (const Step& s : steps) {
    if (s.reg < 0) {
      SysViaSignalVsync(0);  // PCR bit 0 clear: CA1 on the falling edge
      W(4, 0);
      W(5, 0);
      AdvanceVias(4);
    } else {
      W(s.reg, s.value);
    }
    EXPECT_EQ(R(13), s.ifr) << "after writing " << s.value << " to " << s.reg;
    EXPECT_EQ(R(14), s.ier) << "after writing " << s.value << " to " << s.reg;
    EXPECT_EQ((IrqLines & IrqSysVia) != 0, s.irq) << "after writing " << s.value << " to " << s.reg;
  }
  // The user VIA follows the same rules on its own IrqLines bit.
  UsrViaWriteRegister(14, 0xC0);
  UsrViaWriteRegister(4, 0);
  UsrViaWriteRegister(5, 0);
  AdvanceVias(4);
  EXPECT_EQ(UsrViaReadRegister(13), 0xC0);
  EXPECT_EQ(IrqLines, IrqUsrVia);
}

TEST_F(Via6522, RegistersReadBack) {
  const int regs[] = {2, 3, 11, 12};
  for (int reg : regs) {
    W(reg, 0x5A);
    EXPECT_EQ(R(reg), 0x5A) << reg;
    UsrViaWriteRegister(reg, 0xA5);
    EXPECT_EQ(UsrViaReadRegister(reg), 0xA5) << reg;
  }
  W(10, 0x3C);
  EXPECT_EQ(R(10), 0x3C);             // the system VIA's shift register holds a byte
  EXPECT_EQ(SysViaShiftMode, (0x5A >> 2) & 7);
  UsrViaWriteRegister(10, 0x3C);
  EXPECT_EQ(UsrViaReadRegister(10), 0xFF);  // the user VIA has none
}

// Chunk 0x0467: a header and a body, as the state file holds them.
std::string ReadAll(FILE* f) {
  std::string s;
  std::rewind(f);
  int c;
  while ((c = std::fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
  return s;
}

FILE* FileWith(const std::string& data) {
  FILE* f = std::tmpfile();
  std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  return f;
}

// Feeds each chunk of a byte stream to the VIA loader.
void LoadChunks(const std::string& data) {
  FILE* f = FileWith(data);
  for (;;) {
    long start = std::ftell(f);
    int id = static_cast<int>(UefRead16(f));
    if (std::feof(f)) break;
    long length = static_cast<long>(UefRead32(f));
    if (std::feof(f)) break;
    EXPECT_EQ(id, 0x0467);
    long body = std::ftell(f);
    LoadChunkBody(ViaReadStateChunk, f, length);
    std::fseek(f, body + length, SEEK_SET);
    if (std::ftell(f) <= start) break;
  }
  std::fclose(f);
}

TEST_F(Via6522, StateChunksRoundTrip) {
  SysVia = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x60, 0x0C, 0x23, 0x43, 33, -2, 0x1234, 0xBEEF, 1, 0, 0, 0};
  UsrVia = {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x40, 0x01, 0x12, 0x52, 0x1FFFE, 7, 0xFFFF, 0x0001, 0, 1, 0, 0};
  SysVia.syncedTo = UsrVia.syncedTo = CpuViaTime();  // the counters stand at the present
  ViaSetCatchUpPoint(SysVia);
  ViaSetCatchUpPoint(UsrVia);
  IC32State = 0xA7;
  FILE* f = std::tmpfile();
  ViaWriteStateChunks(f);
  const std::string saved = ReadAll(f);
  std::fclose(f);
  ASSERT_EQ(saved.size(), 2u * (6 + 22));
  EXPECT_EQ(saved.substr(0, 6), std::string("\x67\x04\x16\x00\x00\x00", 6));
  EXPECT_EQ(static_cast<unsigned char>(saved[6]), 0);          // system VIA
  EXPECT_EQ(static_cast<unsigned char>(saved[6 + 21]), 0xA7);  // IC32
  EXPECT_EQ(static_cast<unsigned char>(saved[28 + 6]), 1);     // user VIA
  EXPECT_EQ(static_cast<unsigned char>(saved[28 + 6 + 21]), 0);

  const Via6522Record sys = SysVia;
  const Via6522Record usr = UsrVia;
  ResetViaTestMachine();
  IrqLines = 0x3C;
  LoadChunks(saved);
  // Counters come back halved toward zero and doubled.
  EXPECT_EQ(SysVia.timer1c, 32);
  EXPECT_EQ(SysVia.timer2c, 0x1FFFE);  // -2 / 2 = -1, saved as 0xFFFF
  EXPECT_EQ(UsrVia.timer1c, 0x1FFFE);
  EXPECT_EQ(UsrVia.timer2c, 6);
  auto same = [](const Via6522Record& a, const Via6522Record& b) {
    EXPECT_EQ(a.ora, b.ora);
    EXPECT_EQ(a.orb, b.orb);
    EXPECT_EQ(a.ira, b.ira);
    EXPECT_EQ(a.irb, b.irb);
    EXPECT_EQ(a.ddra, b.ddra);
    EXPECT_EQ(a.ddrb, b.ddrb);
    EXPECT_EQ(a.acr, b.acr);
    EXPECT_EQ(a.pcr, b.pcr);
    EXPECT_EQ(a.ifr, b.ifr);
    EXPECT_EQ(a.ier, b.ier);
    EXPECT_EQ(a.timer1l, b.timer1l);
    EXPECT_EQ(a.timer2l, b.timer2l);
    EXPECT_EQ(a.timer1hasshot, b.timer1hasshot);
    EXPECT_EQ(a.timer2hasshot, b.timer2hasshot);
  };
  same(SysVia, sys);
  same(UsrVia, usr);
  EXPECT_EQ(IC32State, 0xA7);
  EXPECT_EQ(IrqLines, 0x3C);  // the loader leaves the IRQ lines to the CPU chunk

  // A user VIA chunk leaves the latch alone; any index but 0 is the user VIA.
  std::string user = saved.substr(28);
  user[6] = 5;
  user[6 + 1] = 0x5A;  // orb
  IC32State = 0x01;
  LoadChunks(user);
  EXPECT_EQ(UsrVia.orb, 0x5A);
  EXPECT_EQ(IC32State, 0x01);

  // A longer chunk is not one this machine writes: refused, nothing of it
  // taken.
  std::string longer = saved.substr(0, 6 + 22) + std::string(8, '\x77');
  longer[2] = 30;
  longer[6 + 1] = 0x4B;
  const unsigned char orb = SysVia.orb;
  LoadChunks(longer);
  EXPECT_EQ(SysVia.orb, orb);
}

TEST_F(Via6522, HostileChunksChangeNothing) {
  FILE* f = std::tmpfile();
  ViaWriteStateChunks(f);
  const std::string good = ReadAll(f);
  std::fclose(f);
  const std::string body = good.substr(6, 22);
  struct Case {
    const char* what;
    long declared;
    std::string present;
  };
  const Case cases[] = {
      {"declared short", 21, body.substr(0, 21)},
      {"declared long", 23, body + "x"},
      {"empty", 0, ""},
      {"truncated file", 22, body.substr(0, 10)},
      {"negative length", -1, body},
  };
  for (const Case& c : cases) {
    ResetViaTestMachine();
    SysVia.orb = 0x99;
    IC32State = 0x42;
    const Via6522Record before = SysVia;
    std::string data = body;
    data[1] = 0x11;  // would change orb
    data[21] = 0x00;
    data = data.substr(0, c.present.size());
    FILE* chunk = FileWith(data);
    testing::internal::CaptureStderr();
    LoadChunkBody(ViaReadStateChunk, chunk, c.declared);
    std::string err = testing::internal::GetCapturedStderr();
    std::fclose(chunk);
    EXPECT_EQ(SysVia.orb, before.orb) << c.what;
    EXPECT_EQ(SysVia.timer1c, before.timer1c) << c.what;
    EXPECT_EQ(IC32State, 0x42) << c.what;
    EXPECT_NE(err.find("[ERROR]"), std::string::npos) << c.what;
  }
}

}  // namespace
