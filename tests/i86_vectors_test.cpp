// The 80186 core against the 8086 per-instruction vectors, through the
// vector runner: every vector of every file that applies to this processor
// passes on registers, flags under the metadata's masks and RAM.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

const std::string kVectors = VANTRY_SOURCE_DIR "/../shared/testdata/8086/vectors";

struct RunnerOutput {
  std::string text, last;
  int status = -1;
};

RunnerOutput RunRunner(const std::string& arguments) {
  RunnerOutput out;
  const std::string command = "'" VANTRY_BUILD_DIR "/cpu-vectors' --cpu 80186 " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    out.text += line;
    out.last = line;
  }
  out.status = pclose(pipe);
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(I86Vectors, EveryApplicableVectorPasses) {
  if (!Exists(kVectors)) GTEST_SKIP() << "8086 vectors not found at " << kVectors;
  RunnerOutput out = RunRunner("'" + kVectors + "'");
  long passed = -1, failed = -1, skipped = -1;
  ASSERT_EQ(std::sscanf(out.last.c_str(), "%ld passed, %ld failed, %ld skipped", &passed, &failed, &skipped), 3)
      << out.text;
  EXPECT_EQ(failed, 0) << out.text;
  EXPECT_GT(passed, 17000) << out.text;
  EXPECT_LT(skipped, 200) << out.text;
  EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.text;
  // The files of 8086 instructions this processor does not have are named
  // with their reason.
  EXPECT_NE(out.text.find("C1: skipped: 8086 alias of RET"), std::string::npos) << out.text;
}

TEST(I86Vectors, RunnerReportsAMismatch) {
  if (!Exists(kVectors)) GTEST_SKIP() << "8086 vectors not found at " << kVectors;
  // A vector file whose expected result is changed: the runner names the
  // vector and fails.
  const std::string dir = std::string(VANTRY_BUILD_DIR) + "/i86-vectors-planted/vectors";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && cp '" + kVectors + "/../metadata.json' '" + dir + "/..'").c_str()), 0);
  const std::string planted = dir + "/40.json.gz";
  // INC AX expected to leave AX one higher than it does.
  const std::string cmd = "zcat '" + kVectors + "/40.json.gz' | sed 's/\"final\":{\"regs\":{\"ax\":/\"final\":{\"regs\":{\"ax\":1/' | gzip > '" + planted + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  RunnerOutput out = RunRunner("'" + planted + "'");
  EXPECT_NE(out.text.find("40: FAIL"), std::string::npos) << out.text;
  EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 1) << out.text;
}

}  // namespace
