// Machine-state file framing: header, chunk skipping, lengths.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "tests/machine_test_support.h"
#include "tests/test_support.h"

namespace {

std::string Header() { return std::string("UEF File!\0\x0A\x00", 12); }

std::string Chunk(int id, const std::string& body, long declared = -1) {
  uint32_t length = declared < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(declared);
  std::string s;
  s += static_cast<char>(id & 0xFF);
  s += static_cast<char>(id >> 8);
  for (int i = 0; i < 4; ++i) s += static_cast<char>((length >> (8 * i)) & 0xFF);
  return s + body;
}

// The CPU chunk body with the given PC and A.
std::string CpuBody(int pc, int a) {
  std::string b(16, '\0');
  b[0] = static_cast<char>(pc & 0xFF);
  b[1] = static_cast<char>(pc >> 8);
  b[2] = static_cast<char>(a);
  b[5] = static_cast<char>(0xF0);
  b[6] = 0x24;
  return b;
}

class StateFile : public ::testing::Test {
 protected:
  // The whole-machine files these tests write and read back hold the
  // drives too: empty, whatever disc an earlier machine in this process
  // left in one (a drive naming an image since removed refuses the file).
  void SetUp() override {
    EmptyEveryDrive();
    MachineType = ModelB;
    MemUseFlatRam();
    PC = 0x1111;
    A = 0x22;
    dir_ = MakeTempDir();
  }
  std::string Write(const std::string& name, const std::string& data) {
    std::string path = dir_ + "/" + name;
    WriteFile(path, data);
    return path;
  }
  // A whole state file of the machine as it stands, to which a test adds.
  std::string Whole() {
    const std::string path = dir_ + "/whole.uef";
    EXPECT_TRUE(UefWriteStateFile(path));
    return ReadFileText(path);
  }
  std::string dir_;
};

TEST_F(StateFile, HeaderOnlyIsRefusedAndChangesNothing) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(UefReadStateFile(Write("empty.uef", Header())));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("holds no machine configuration chunk"), std::string::npos);
  EXPECT_EQ(PC, 0x1111);
  EXPECT_EQ(A, 0x22);
}

TEST_F(StateFile, RefusedFilesChangeNothingAndAreReported) {
  testing::internal::CaptureStderr();
  UefReadStateFile(Write("bad.uef", "UEF File?" + std::string(3, '\0') + Chunk(0x0460, CpuBody(0x4000, 1))));
  UefReadStateFile(dir_ + "/missing.uef");
  UefReadStateFile(Write("tiny.uef", "UEF"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(PC, 0x1111);
  EXPECT_NE(err.find("The file selected is not a UEF File."), std::string::npos);
  EXPECT_NE(err.find("Cannot open state file: " + dir_ + "/missing.uef"), std::string::npos);
}

TEST_F(StateFile, UnknownChunksAreSkippedByTheirLength) {
  const std::string whole = Whole();
  std::string data = whole.substr(0, 12) + Chunk(0x04FF, "abc") + whole.substr(12) + Chunk(0x0460, CpuBody(0x4321, 0x99));
  int clock = ClockCycles;
  EXPECT_TRUE(UefReadStateFile(Write("skip.uef", data)));
  EXPECT_EQ(PC, 0x4321);
  EXPECT_EQ(A, 0x99);
  EXPECT_EQ(S, 0xF0);
  EXPECT_EQ(ClockCycles, clock);
}

// A chunk of a length its loader does not take refuses the whole file,
// though the framing finds the next chunk by the declared length.
TEST_F(StateFile, AChunkOfTheWrongLengthRefusesTheWholeFile) {
  std::string data = Whole() + Chunk(0x0460, CpuBody(0x1000, 1) + std::string(14, '\0'), 30) +
                     Chunk(0x0460, CpuBody(0x2000, 2));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(UefReadStateFile(Write("long.uef", data)));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("host 6502 chunk &0460 at byte"), std::string::npos) << said;
  EXPECT_NE(said.find("it is too long (30 bytes, not 16)"), std::string::npos) << said;
  EXPECT_EQ(PC, 0x1111);
  EXPECT_EQ(A, 0x22);
}

// A body of the right declared length that the file's end cuts off is cut
// short, by the bytes it holds: a message of "too long (16 bytes, not 16)"
// would send its reader to look at the wrong thing.
TEST(StateChunkLength, TheRefusalSaysWhatTheBodyHolds) {
  const struct {
    uint32_t declared;
    int64_t present;
    const char* said;
  } cases[] = {{16, 5, "it is cut short (5 bytes, not 16)"},
               {12, 12, "it is cut short (12 bytes, not 16)"},
               {30, 30, "it is too long (30 bytes, not 16)"}};
  for (const auto& c : cases) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::string bytes(static_cast<size_t>(c.present), '\x55');
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    UefChunkReader body(file, c.declared, c.present, 10);
    body.SetJudging(true);
    EXPECT_FALSE(body.LengthIs(16));
    EXPECT_EQ(body.refusal(), c.said);
    std::fclose(file);
  }
}

// A file cut short anywhere is refused whole: none of its chunks applies.
TEST_F(StateFile, ATruncatedLastChunkRefusesTheWholeFile) {
  std::string data = Whole() + Chunk(0x0460, CpuBody(0x3000, 3)) + Chunk(0x0460, CpuBody(0x5000, 5).substr(0, 6), 16);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(UefReadStateFile(Write("cut.uef", data)));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("is not loaded: chunk &0460 at byte"), std::string::npos) << said;
  EXPECT_EQ(PC, 0x1111);
}

TEST_F(StateFile, WriteThenReadRestoresTheProcessor) {
  PC = 0xABCD;
  A = 0x5A;
  X = 0x11;
  Y = 0x22;
  S = 0x80;
  PSR = 0xC3;
  std::string path = dir_ + "/round.uef";
  UefWriteStateFile(path);
  std::string bytes = ReadFileText(path);
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 12), Header());
  PC = 0;
  A = X = Y = 0;
  UefReadStateFile(path);
  EXPECT_EQ(PC, 0xABCD);
  EXPECT_EQ(A, 0x5A);
  EXPECT_EQ(X, 0x11);
  EXPECT_EQ(Y, 0x22);
  EXPECT_EQ(S, 0x80);
  EXPECT_EQ(PSR, 0xC3);
}

TEST_F(StateFile, AFileThatCannotBeCreatedIsReported) {
  testing::internal::CaptureStderr();
  UefWriteStateFile(dir_ + "/no/such/dir/x.uef");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to write state file:"), std::string::npos);
}

TEST_F(StateFile, AFailedSaveLeavesTheGoodFileThatWasThere) {
  const std::string path = dir_ + "/good.uef";
  ASSERT_TRUE(UefWriteStateFile(path));
  const std::string good = ReadFileText(path);
  // A child whose files may not grow past 4 KB: the save fails part-way.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    testing::internal::CaptureStderr();
    const bool saved = UefWriteStateFile(path);
    const bool reported = testing::internal::GetCapturedStderr().find("Failed to write state file: " + path) !=
                          std::string::npos;
    _exit(!saved && reported ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not fail and report it";
  EXPECT_EQ(ReadFileText(path), good);
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "a temporary file was left behind";
}

TEST(UefHelpers, LittleEndianWords) {
  FILE* f = std::tmpfile();
  UefWrite16(0x12345, f);
  UefWrite32(0x89ABCDEF, f);
  std::rewind(f);
  EXPECT_EQ(std::fgetc(f), 0x45);
  EXPECT_EQ(std::fgetc(f), 0x23);
  EXPECT_EQ(UefRead32(f), 0x89ABCDEFu);
  std::fclose(f);
  UefChunkReader r(std::vector<unsigned char>{1, 2, 3});
  EXPECT_EQ(r.Word16(), 0x0201u);
  EXPECT_EQ(r.Word16(), 0u);
  EXPECT_FALSE(r.ok());
}

}  // namespace
