// The Z80 interpreter against the public per-instruction vectors, through
// the vector runner (its comparison rules are in tools/README.md).
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(Z80Vectors, ReportNoFailures) {
  const std::string vectors = VANTRY_SOURCE_DIR "/../shared/testdata/z80/vectors";
  if (!Exists(vectors)) GTEST_SKIP() << "Z80 vectors not found at " << vectors;
  const std::string tool = VANTRY_BUILD_DIR "/cpu-vectors";
  ASSERT_TRUE(Exists(tool)) << "the vector runner is not built: " << tool;

  const std::string command = "'" + tool + "' --cpu z80 '" + vectors + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output, last;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    output += line;
    last = line;
  }
  const int status = pclose(pipe);

  long passed = -1, failed = -1;
  ASSERT_EQ(std::sscanf(last.c_str(), "%ld passed, %ld failed", &passed, &failed), 2) << output;
  EXPECT_EQ(failed, 0) << output;
  EXPECT_GT(passed, 28000) << output;  // 1136 comparable files of 25 tests
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
}

}  // namespace
