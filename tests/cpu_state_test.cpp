// The processor's machine-state chunk (0x0460): its layout, a save and load
// that restores the registers and interrupt lines, a load that never moves
// the running clock nor makes a false NMI edge, and short chunks that change
// nothing.
#include <cstdio>
#include <vector>

#include "core/uefstate.h"
#include "tests/cpu_fixture.h"
#include "tests/test_support.h"

namespace {

class CpuStateChunk : public CpuTest {
 protected:
  void SetUp() override {
    CpuTest::SetUp();
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    if (file_) std::fclose(file_);
    CpuTest::TearDown();
  }

  // Writes a chunk body as the framing would leave it for the loader: the
  // file positioned at the first body byte.
  void WriteBody(const std::vector<int>& body) {
    for (int b : body) std::fputc(b, file_);
    std::rewind(file_);
  }

  // The whole processor state a load may touch, for before/after checks.
  struct Snapshot {
    int pc, a, x, y, s, psr, irq, nmi, nmiActive, prevNmi, clock;
    bool operator==(const Snapshot& o) const {
      return pc == o.pc && a == o.a && x == o.x && y == o.y && s == o.s && psr == o.psr && irq == o.irq &&
             nmi == o.nmi && nmiActive == o.nmiActive && prevNmi == o.prevNmi && clock == o.clock;
    }
  };
  static Snapshot Take() {
    return {PC, A, X, Y, S, PSR, IrqLines, NmiLines, NmiActive, CpuPrevNmiLines, ClockCycles};
  }

  FILE* file_ = nullptr;
};

// Registers, then the clock (stored for the record), then the lines.
const std::vector<int> kBody = {0x34, 0x12, 0xA1, 0xB2, 0xC3, 0xF4, 0xE5, 0x78, 0x56,
                                0x34, 0x12, 0x09, 0x01, 0x01, 0x00, 0x00};

TEST_F(CpuStateChunk, WritesTheRegistersAndLinesLittleEndian) {
  PC = 0x1234;
  A = 0xA1;
  X = 0xB2;
  Y = 0xC3;
  S = 0xF4;
  PSR = 0xE5;
  ClockCycles = 0x12345678;
  IrqLines = 0x09;
  NmiLines = NmiFdc;
  NmiActive = 1;
  CpuWriteStateChunk(file_);
  std::rewind(file_);
  std::vector<int> written;
  for (int c; (c = std::fgetc(file_)) != EOF;) written.push_back(c);
  std::vector<int> expected = {0x60, 0x04, 16, 0, 0, 0};
  expected.insert(expected.end(), kBody.begin(), kBody.end());
  EXPECT_EQ(written, expected);
}

TEST_F(CpuStateChunk, RoundTripRestoresEverythingButTheClock) {
  PC = 0xBEEF;
  A = 0x01;
  X = 0x02;
  Y = 0x03;
  S = 0x04;
  PSR = FlagI | FlagD | FlagN;
  IrqLines = IrqSysVia | IrqTube;
  NmiLines = NmiFdc;
  NmiActive = 1;
  ClockCycles = 5000;
  CpuWriteStateChunk(file_);
  const Snapshot saved = Take();

  PC = A = X = Y = 0;
  S = PSR = 0;
  IrqLines = NmiLines = 0;
  NmiActive = 0;
  CpuPrevNmiLines = 0;
  ClockCycles = 777;

  std::rewind(file_);
  EXPECT_EQ(UefRead16(file_), 0x0460u);
  uint32_t length = UefRead32(file_);
  ASSERT_EQ(length, 16u);
  LoadChunkBody(CpuReadStateChunk, file_, static_cast<long>(length));
  EXPECT_EQ(PC, saved.pc);
  EXPECT_EQ(A, saved.a);
  EXPECT_EQ(X, saved.x);
  EXPECT_EQ(Y, saved.y);
  EXPECT_EQ(S, saved.s);
  EXPECT_EQ(PSR, saved.psr);
  EXPECT_EQ(IrqLines, saved.irq);
  EXPECT_EQ(NmiLines, saved.nmi);
  EXPECT_EQ(NmiActive, 1);
  EXPECT_EQ(ClockCycles, 777) << "the running clock continues; the stored one is discarded";
}

// A state saved with the disc controller's NMI line high: the restored line
// is the reference for the next edge, so resuming gives no NMI of its own.
TEST_F(CpuStateChunk, RestoredNmiLineMakesNoFalseEdge) {
  WriteBody(kBody);
  Load(0x1234, {0xEA, 0xEA});
  CpuPrevNmiLines = 0;
  LoadChunkBody(CpuReadStateChunk, file_, static_cast<long>(kBody.size()));
  ASSERT_EQ(PC, 0x1234);
  ASSERT_EQ(NmiLines, NmiFdc);
  EXPECT_EQ(CpuPrevNmiLines, NmiFdc);
  PSR = 0;
  IrqLines = 0;
  Step();
  EXPECT_EQ(PC, 0x1235) << "no NMI entry after the first instruction";
  EXPECT_EQ(NmiActive, 1) << "the restored service flag stands until RTI";
}

// Fields are masked to their width: only the six IRQ sources, the two NMI
// lines and a 0/1 service flag can come out of a file.
TEST_F(CpuStateChunk, FieldsAreMaskedToTheirWidth) {
  std::vector<int> body = kBody;
  body[11] = 0xFF;  // IrqLines
  body[12] = 0xFF;  // NmiLines
  body[13] = 0x80;  // NmiActive
  WriteBody(body);
  LoadChunkBody(CpuReadStateChunk, file_, 16);
  EXPECT_EQ(IrqLines, 0x3F);
  EXPECT_EQ(NmiLines, NmiFdc | NmiForced);
  EXPECT_EQ(NmiActive, 1);
  EXPECT_EQ(CpuPrevNmiLines, NmiFdc | NmiForced);
}

// A chunk too short for every field, whether by its declared length or by
// the file ending early, changes nothing at all.
TEST_F(CpuStateChunk, ShortChunkChangesNothing) {
  struct ShortCase {
    long declared;
    size_t present;
  };
  const ShortCase cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 7}, {11, 11}, {13, 13}, {13, 16}, {16, 9}, {16, 13}};
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "declared " << c.declared << ", present " << c.present);
    std::fclose(file_);
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    WriteBody(std::vector<int>(kBody.begin(), kBody.begin() + c.present));
    PC = 0x0400;
    A = 0x11;
    X = 0x22;
    Y = 0x33;
    S = 0x44;
    PSR = 0x55;
    IrqLines = IrqUsrVia;
    NmiLines = 0;
    NmiActive = 0;
    CpuPrevNmiLines = 0;
    ClockCycles = 31337;
    const Snapshot before = Take();
    LoadChunkBody(CpuReadStateChunk, file_, c.declared);
    EXPECT_TRUE(Take() == before);
  }
}

}  // namespace
