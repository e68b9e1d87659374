// The 80186 core against the 8086 per-instruction vectors, through the
// vector runner: every vector of every file that applies to this processor
// passes on registers, flags under the metadata's masks and RAM.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/vector_runner.h"

namespace {

const std::string kVectors = VANTRY_SOURCE_DIR "/../shared/testdata/8086/vectors";

VectorRunnerOutput RunRunner(const std::string& arguments) { return RunVectorRunner("--cpu 80186 " + arguments); }

TEST(I86Vectors, EveryApplicableVectorPasses) {
  if (!PathExists(kVectors)) GTEST_SKIP() << "8086 vectors not found at " << kVectors;
  VectorRunnerOutput out = RunRunner("'" + kVectors + "'");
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
  // POP SP behaves as on the 8086 and runs with the rest.
  EXPECT_EQ(out.text.find("5C: skipped"), std::string::npos) << out.text;
}

TEST(I86Vectors, RunnerReportsAMismatch) {
  if (!PathExists(kVectors)) GTEST_SKIP() << "8086 vectors not found at " << kVectors;
  // A vector file whose expected result is changed: the runner names the
  // vector and fails.
  const std::string dir = std::string(VANTRY_BUILD_DIR) + "/i86-vectors-planted/vectors";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && cp '" + kVectors + "/../metadata.json' '" + dir + "/..'").c_str()), 0);
  const std::string planted = dir + "/40.json.gz";
  // INC AX expected to leave AX one higher than it does.
  const std::string cmd = "zcat '" + kVectors + "/40.json.gz' | sed 's/\"final\":{\"regs\":{\"ax\":/\"final\":{\"regs\":{\"ax\":1/' | gzip > '" + planted + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  VectorRunnerOutput out = RunRunner("'" + planted + "'");
  EXPECT_NE(out.text.find("40: FAIL"), std::string::npos) << out.text;
  EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 1) << out.text;
}

}  // namespace
