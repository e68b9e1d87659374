// The Z80 interpreter against the public per-instruction vectors, through
// the vector runner (its comparison rules are in tools/README.md).
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/vector_runner.h"

namespace {

TEST(Z80Vectors, ReportNoFailures) {
  const std::string vectors = VANTRY_SOURCE_DIR "/../shared/testdata/z80/vectors";
  if (!PathExists(vectors)) GTEST_SKIP() << "Z80 vectors not found at " << vectors;
  const std::string tool = VANTRY_BUILD_DIR "/cpu-vectors";
  ASSERT_TRUE(PathExists(tool)) << "the vector runner is not built: " << tool;

  const VectorRunnerOutput out = RunVectorRunner("--cpu z80 '" + vectors + "'");
  ASSERT_TRUE(out.started);

  long passed = -1, failed = -1;
  ASSERT_EQ(std::sscanf(out.last.c_str(), "%ld passed, %ld failed", &passed, &failed), 2) << out.text;
  EXPECT_EQ(failed, 0) << out.text;
  EXPECT_GT(passed, 28000) << out.text;  // 1136 comparable files of 25 tests
  EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.text;
}

}  // namespace
