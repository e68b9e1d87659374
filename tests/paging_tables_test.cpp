// Paging register writes switch to the map the memory map kept for the new
// paging state, or build it: after every write of a long pseudo-random run
// on each model (which returns to kept states and leaves them), both tables
// are what a whole rebuild from the paging state makes of them, and every
// code span reads exactly the bytes an instruction fetch would.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/6502core.h"
#include "core/tarnmem.h"
#include "core/tarnmem_state.h"
#include "tests/machine_globals.h"

namespace {

// The host byte an instruction fetch from `page` reads at its start, or 0
// where fetches must go through the memory map (I/O). At &3000-&7FFF an
// opcode fetch sees main RAM where the shadow rules leave the page to the
// slow path.
uintptr_t FetchedPage(int page) {
  const unsigned char* memory = MemMap->read[page] ? MemPageByte(MemMap->read[page], page << 8) : nullptr;
  if (!memory && page >= 0x30 && page < 0x80) memory = MainRam + (page << 8);
  return reinterpret_cast<uintptr_t>(memory);
}

// Each page's span covers the page (less its last two bytes, where an
// instruction may run into the next page) and reads, up to the last byte an
// instruction below its limit can reach, the bytes the pages map; a page
// fetched through the memory map has an empty span.
void ExpectSpansMatchPages(const char* when) {
  for (int page = 0; page < 256; ++page) {
    const MemCodeSpan& span = MemMap->spans[page];
    if (FetchedPage(page) == 0) {
      ASSERT_EQ(span.limit, 0u) << "page " << page << " " << when;
      continue;
    }
    const uintptr_t start = span.base + (static_cast<uintptr_t>(page) << 8);
    ASSERT_EQ(start, FetchedPage(page)) << "page " << page << " " << when;
    ASSERT_GE(span.limit, start + 0xFE) << "page " << page << " " << when;
    const uintptr_t lastByte = span.limit - span.base + 1;
    ASSERT_LE(lastByte, 0xFFFFu) << "page " << page << " " << when;
    for (uintptr_t next = static_cast<uintptr_t>(page + 1); next <= (lastByte >> 8); ++next) {
      ASSERT_EQ(span.base + (next << 8), FetchedPage(static_cast<int>(next)))
          << "page " << page << "'s span reaches page " << next << " " << when;
    }
  }
}

struct PagingCase {
  MachineModel model;
  int registers[4];  // the paging registers written, 0 for none
};

class PagingTables : public ::testing::TestWithParam<PagingCase> {
 protected:
  void TearDown() override {
    MachineType = ModelB;
    ResetPagingState();
    MemUseFlatRam();
  }
};

TEST_P(PagingTables, EveryWriteLeavesWhatAWholeRebuildMakes) {
  const PagingCase& c = GetParam();
  MachineType = c.model;
  ResetPagingState();
  for (int bank = 4; bank < 8; ++bank) BankIsRam[bank] = 1;  // sideways RAM
  MemLeaveFlatRam();

  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>(seed >> 16);
  };
  int count = 0;
  while (count < 4 && c.registers[count] != 0) ++count;
  for (int i = 0; i < 4000; ++i) {
    const int address = c.registers[next() % count];
    // ACCON's bit 7 raises an IRQ; it plays no part in the paging.
    const int value = next() & (c.model == Master128 && address == 0xFE34 ? 0x7F : 0xFF);
    WriteMemory(address, value);
    uintptr_t reads[256];
    uintptr_t writes[256];
    std::memcpy(reads, MemMap->read, sizeof reads);
    std::memcpy(writes, MemMap->write, sizeof writes);
    ExpectSpansMatchPages("after a paging write");
    MemRebuildPages();
    for (int page = 0; page < 256; ++page) {
      ASSERT_EQ(reads[page], MemMap->read[page]) << "read page " << page << " after writing &" << std::hex
                                                 << value << " to &" << address << " (write " << std::dec << i << ")";
      ASSERT_EQ(writes[page], MemMap->write[page]) << "write page " << page << " after writing &" << std::hex
                                                   << value << " to &" << address << " (write " << std::dec << i
                                                   << ")";
    }
  }
}

const PagingCase kPagingCases[] = {
    {ModelB, {0xFE30, 0, 0, 0}},
    {ModelBWithRamBoard, {0xFE30, 0xFE34, 0, 0}},
    {ModelBPlus, {0xFE30, 0xFE34, 0, 0}},
    {Master128, {0xFE30, 0xFE34, 0, 0}},
};

const char* NameOf(const PagingCase& c) {
  static const char* const names[] = {"ModelB", "RamBoard", "BPlus", "Master"};
  return names[c.model];
}
void PrintTo(const PagingCase& c, std::ostream* os) { *os << NameOf(c); }
std::string ModelName(const ::testing::TestParamInfo<PagingCase>& info) { return NameOf(info.param); }

INSTANTIATE_TEST_SUITE_P(Models, PagingTables, ::testing::ValuesIn(kPagingCases), ModelName);

}  // namespace
