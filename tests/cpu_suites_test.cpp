// The host processor against public test suites: the per-instruction vectors
// of the NMOS 6502 and the 65C02 through the vector runner, and Klaus
// Dormann's functional test run in-process to its success loop on both
// processors.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/cpu_fixture.h"

namespace {

const std::string kShared = VANTRY_SOURCE_DIR "/../shared/testdata/6502";

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct VectorSuite {
  const char* name;
  const char* cpu;
  const char* directory;
};

void PrintTo(const VectorSuite& c, std::ostream* os) { *os << c.name; }

class CpuVectorSuite : public ::testing::TestWithParam<VectorSuite> {};

// Every opcode passes every vector (registers, RAM and the cycle count), but
// the NMOS JAM opcodes and the WDC chip's own instructions, which the runner
// leaves out. Its last line gives the totals.
TEST_P(CpuVectorSuite, ReportsNoFailures) {
  const VectorSuite& suite = GetParam();
  const std::string vectors = kShared + "/vectors/" + suite.directory;
  if (!Exists(vectors)) GTEST_SKIP() << "test vectors not found at " << vectors;
  const std::string tool = VANTRY_BUILD_DIR "/cpu-vectors";
  ASSERT_TRUE(Exists(tool)) << "the vector runner is not built: " << tool;

  const std::string command = "'" + tool + "' --cpu " + suite.cpu + " '" + vectors + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output, last;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    output += line;
    last = line;
  }
  int status = pclose(pipe);

  long passed = -1, failed = -1;
  ASSERT_EQ(std::sscanf(last.c_str(), "%ld passed, %ld failed", &passed, &failed), 2) << output;
  EXPECT_EQ(failed, 0) << output;
  EXPECT_GT(passed, 50000) << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
}

const VectorSuite kVectorSuites[] = {
    {"Nmos6502", "nmos", "6502"},
    {"Master65C02", "master", "wdc65c02"},
    {"Parasite65C02", "parasite", "wdc65c02"},
};

INSTANTIATE_TEST_SUITE_P(Cpu, CpuVectorSuite, ::testing::ValuesIn(kVectorSuites),
                         [](const ::testing::TestParamInfo<VectorSuite>& info) { return info.param.name; });

struct Processor {
  const char* name;
  MachineModel model;
};

void PrintTo(const Processor& c, std::ostream* os) { *os << c.name; }

class FunctionalTest : public CpuTest, public ::testing::WithParamInterface<Processor> {};

// The image checks every documented instruction and addressing mode,
// decimal mode included; it loops on itself at the failing check, or at
// 0x3469 when everything passed.
TEST_P(FunctionalTest, ReachesTheSuccessLoop) {
  const std::string image = kShared + "/functional/6502_functional_test.bin";
  FILE* file = std::fopen(image.c_str(), "rb");
  if (!file) GTEST_SKIP() << "functional test image not found at " << image;
  std::vector<unsigned char> bytes(65536 + 1);
  size_t size = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  ASSERT_EQ(size, 65536u) << "the image is a whole 64 KB memory";

  ResetMachine(GetParam().model);
  std::memcpy(MainRam, bytes.data(), 65536);
  PC = 0x0400;
  S = 0xFF;
  PSR = FlagI;
  long instructions = 0;
  int before = -1;
  while (PC != before && instructions < 100000000) {
    before = PC;
    CpuExecuteInstruction();
    ++instructions;
  }
  EXPECT_EQ(PC, 0x3469) << std::hex << "looped at 0x" << PC << " (see the image's listing for that check)";
}

const Processor kProcessors[] = {
    {"Nmos6502", ModelB},
    {"Master65C02", Master128},
};

INSTANTIATE_TEST_SUITE_P(Cpu, FunctionalTest, ::testing::ValuesIn(kProcessors),
                         [](const ::testing::TestParamInfo<Processor>& info) { return info.param.name; });

}  // namespace
