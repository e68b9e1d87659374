// Writing files so that a kill at any moment leaves them whole: a whole block
// at an offset in one write, and a file replaced through a fresh temporary
// name beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/safewrite.h"
#include "tests/test_support.h"

namespace {

bool WriteText(FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

TEST(ReplaceFile, TheNewFileTakesThePlaceOfTheOldWithAFreshFilesPermissions) {
  TempDir dir;
  const std::string path = dir.File("target");
  WriteBytes(path, {'o', 'l', 'd'});
  chmod(path.c_str(), 0600);
  std::string error;
  ASSERT_TRUE(ReplaceFile(path, [](FILE* f) { return WriteText(f, "new contents"); }, error)) << error;
  EXPECT_EQ(ReadFileText(path), "new contents");
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"target"});
}

TEST(ReplaceFile, AFailureKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.File("target");
  const struct {
    const char* name;
    bool writerGivesUp;
    long sizeLimit;  // -1: none
  } cases[] = {
      {"the writer gives up", true, -1},
      {"the write fails (no room)", false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, {'o', 'l', 'd'});
    std::string error;
    bool replaced;
    {
      std::unique_ptr<FileSizeLimit> limit;
      if (c.sizeLimit >= 0) limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
      replaced = ReplaceFile(
          path, [&](FILE* f) { return WriteText(f, std::string(10000, 'x')) && !c.writerGivesUp; }, error);
    }
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFileText(path), "old");
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"target"});
  }
  // The rename fails: a directory stands at the path.
  const std::string folder = dir.File("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteBytes(folder + "/inside", {'x'});
  std::string error;
  EXPECT_FALSE(ReplaceFile(folder, [](FILE* f) { return WriteText(f, "x"); }, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"folder", "target"}));
}

// Reads through the stream's own buffer would keep what was there before a
// positioned write; ReadAt always sees the file.
TEST(WriteAt, OneWriteAtTheOffsetThatReadAtSeesAtOnce) {
  TempDir dir;
  const std::string path = dir.File("image");
  WriteBytes(path, std::vector<uint8_t>(8192, 0x11));
  FILE* file = std::fopen(path.c_str(), "rb+");
  ASSERT_NE(file, nullptr);
  unsigned char first[16];
  ASSERT_EQ(std::fread(first, 1, sizeof first, file), sizeof first);  // fills the stream's buffer
  const std::vector<uint8_t> block(1280, 0x22);
  ASSERT_TRUE(WriteAt(file, 512, block.data(), block.size()));
  std::vector<uint8_t> back(1280);
  EXPECT_EQ(ReadAt(file, 512, back.data(), back.size()), back.size());
  EXPECT_EQ(back, block);
  // Visible to another reader while the file is still open.
  std::vector<uint8_t> expected(8192, 0x11);
  std::fill(expected.begin() + 512, expected.begin() + 512 + 1280, 0x22);
  EXPECT_EQ(ReadBytes(path), expected);
  // Beyond the end the file grows; a read there gives what is there.
  ASSERT_TRUE(WriteAt(file, 10000, block.data(), 10));
  EXPECT_EQ(ReadBytes(path).size(), 10010u);
  EXPECT_EQ(ReadAt(file, 10005, back.data(), 100), 5u);
  std::fclose(file);
  // A device that takes nothing: the write says so.
  FILE* full = std::fopen("/dev/full", "wb");
  if (!full) return;
  EXPECT_FALSE(WriteAt(full, 0, block.data(), block.size()));
  std::fclose(full);
}

// What is not a regular file stays where it is: a save refuses it, says
// what it is, and leaves no temporary file.
TEST(ReplaceFile, ATargetThatIsNotARegularFileIsLeftAsItIs) {
  const std::string dir = MakeTempDir();
  const std::string fifo = dir + "/fifo", folder = dir + "/folder";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  for (const std::string& target : {fifo, folder}) {
    std::string error;
    EXPECT_FALSE(ReplaceFile(target, [](FILE* f) { return std::fputs("x", f) >= 0; }, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(NamesIn(dir).size(), 2u);
}

// A save killed between its create and its rename leaves NAME.XXXXXX: the
// next save of the same target removes those, and nothing else.
TEST(ReplaceFile, ASaveRemovesTheTemporaryFilesAKilledSaveLeft) {
  const std::string dir = MakeTempDir();
  const std::string target = dir + "/cmos.ram";
  for (const char* name : {"cmos.ram.a1B2c3", "cmos.ram.ZZZZZZ", "cmos.ram.keep", "cmos.ram.abc-12", "other.a1B2c3"})
    WriteFile(dir + "/" + name, "stale");
  std::string error;
  ASSERT_TRUE(ReplaceFile(target, [](FILE* f) { return std::fputs("new", f) >= 0; }, error)) << error;
  std::vector<std::string> names = NamesIn(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cmos.ram", "cmos.ram.abc-12", "cmos.ram.keep", "other.a1B2c3"}));
}

// A write the file does not take leaves it no longer than it was.
TEST(WriteAt, AFailedWriteLeavesTheFileAsLongAsItWas) {
  const std::string path = MakeTempDir() + "/image";
  WriteFile(path, std::string(1024, 'a'));
  FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  const std::string data(4096, 'b');
  {
    FileSizeLimit limit(2048);
    EXPECT_FALSE(WriteAt(file, 1024, data.data(), data.size()));
    EXPECT_FALSE(ReserveFileSpace(file, 8192));
    EXPECT_TRUE(ReserveFileSpace(file, 1024));
  }
  std::fclose(file);
  EXPECT_EQ(ReadFileText(path), std::string(1024, 'a'));
}

}  // namespace
