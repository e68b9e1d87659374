// Writing files so that a kill at any moment leaves them whole: a whole block
// at an offset in one write, and a file replaced through a fresh temporary
// name beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <filesystem>
#include <string>
#include <vector>

#include "core/safewrite.h"
#include "tests/test_support.h"

namespace {

bool WriteText(FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The access list of `path` as the file system stores it (empty: none).
const char AccessList[] = "system.posix_acl_access";
std::vector<char> AccessListOf(const std::string& path) {
  std::vector<char> list(256);
  const ssize_t n = getxattr(path.c_str(), AccessList, list.data(), list.size());
  list.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return list;
}

// user::rw-, user:65534:rw-, group::r--, mask::rw-, other::---, in the
// kernel's form: a version word, then (tag, permissions, id) entries.
std::vector<char> ListGivingNobodyWrites() {
  std::vector<char> list;
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) list.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(2, 4);
  const uint32_t none = 0xFFFFFFFFu;
  const uint32_t entries[][3] = {{0x01, 6, none}, {0x02, 6, 65534}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 0, none}};
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return list;
}

// What stands at the path decides where the save goes: a file is replaced
// and keeps its permission bits, a link is followed to its file (which is
// replaced in its own folder, the link staying a link), and a link to no
// file or a file the user may not write is refused and left as it is. A
// new file has the permissions fopen gives. A file with an access list
// keeps it: its mode's group bits are the list's mask, and those bits alone
// would give its group writes the list gave one other user.
TEST(ReplaceFile, ATargetIsWrittenWhereItLeadsOrRefusedAndLeftAsItIs) {
  const mode_t mask = umask(0);
  umask(mask);
  enum Kind { NewFile, File0600, File0640, WithAccessList, LongestName, Link, DanglingLink, ReadOnlyAsUser };
  const struct {
    const char* name;
    Kind kind;
    bool replaced;
    const char* why;  // in the error when refused
  } cases[] = {
      {"nothing there", NewFile, true, ""},
      {"a file of mode 0600", File0600, true, ""},
      {"a file of mode 0640", File0640, true, ""},
      {"a file with an access list", WithAccessList, true, ""},
      {"a file of the longest name a folder holds", LongestName, true, ""},
      {"a link to a file in another folder", Link, true, ""},
      {"a link to no file", DanglingLink, false, "leads to no file"},
      {"a file of mode 0444, as an ordinary user", ReadOnlyAsUser, false, "may not be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, elsewhere;
    const std::string path = dir.File(c.kind == LongestName ? std::string(255, 'n') : "target"),
                      linked = elsewhere.File("linked");
    switch (c.kind) {
      case NewFile: break;
      case File0600:
      case File0640:
      case LongestName:
      case ReadOnlyAsUser:
        WriteBytes(path, {'o', 'l', 'd'});
        chmod(path.c_str(), c.kind == File0600 || c.kind == LongestName ? 0600 : c.kind == File0640 ? 0640 : 0444);
        break;
      case WithAccessList: {
        WriteBytes(path, {'o', 'l', 'd'});
        const std::vector<char> list = ListGivingNobodyWrites();
        if (setxattr(path.c_str(), AccessList, list.data(), list.size(), 0) != 0) {
          std::printf("[  SKIPPED ] %s: no access lists here (%s)\n", c.name, std::strerror(errno));
          continue;
        }
        break;
      }
      case Link:
        WriteBytes(linked, {'o', 'l', 'd'});
        chmod(linked.c_str(), 0604);
        [[fallthrough]];
      case DanglingLink: ASSERT_EQ(symlink(linked.c_str(), path.c_str()), 0); break;
    }
    const mode_t before = ModeOf(c.kind == Link ? linked : path);
    std::string error;
    bool replaced = false;
    if (c.kind == ReadOnlyAsUser) {
      // The folder is the user's to write in: only the file's mode refuses.
      chmod(dir.path().c_str(), 0777);
      std::string skip;
      replaced = RunAsOrdinaryUser(
          [&] {
            // True when it went wrong: replaced, or refused for another reason.
            std::string why;
            const bool done = ReplaceFile(path, [](FILE* f) { return WriteText(f, "new"); }, why);
            return done || why.find(c.why) == std::string::npos;
          },
          skip);
      if (!skip.empty()) {
        std::printf("[  SKIPPED ] %s: %s\n", c.name, skip.c_str());
        continue;
      }
      EXPECT_EQ(ReadFileText(path), "old");
      EXPECT_EQ(ModeOf(path), 0444u);
    } else {
      replaced = ReplaceFile(path, [](FILE* f) { return WriteText(f, "new"); }, error);
      if (c.replaced) {
        EXPECT_TRUE(error.empty()) << error;
      } else {
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
      }
    }
    EXPECT_EQ(replaced, c.replaced) << error;
    switch (c.kind) {
      case NewFile: EXPECT_EQ(ModeOf(path), 0666 & ~mask); [[fallthrough]];
      case File0600:
      case File0640:
      case WithAccessList:
      case LongestName:
        EXPECT_EQ(ReadFileText(path), "new");
        if (c.kind != NewFile) {
          EXPECT_EQ(ModeOf(path), before);
        }
        if (c.kind == WithAccessList) {
          EXPECT_EQ(AccessListOf(path), ListGivingNobodyWrites()) << "the access list was lost";
        }
        break;
      case Link:
        EXPECT_TRUE(IsLink(path)) << "the link was replaced";
        EXPECT_EQ(ReadFileText(linked), "new");
        EXPECT_EQ(ModeOf(linked), before);
        EXPECT_EQ(NamesIn(elsewhere.path()), std::vector<std::string>{"linked"});
        break;
      case DanglingLink:
        EXPECT_TRUE(IsLink(path)) << "the link was replaced";
        EXPECT_TRUE(NamesIn(elsewhere.path()).empty()) << "a file was made where the link leads";
        break;
      case ReadOnlyAsUser: break;
    }
    EXPECT_EQ(NamesIn(dir.path()).size(), 1u) << "a temporary file was left";
  }
}

// The new file is made beside the file a link leads to, so a link onto
// another file system (a tmpfs of its own here) is written there: a rename
// from beside the link would cross file systems and fail. A file root
// saves for another user stays that user's.
TEST(ReplaceFile, TheNewFileIsMadeBesideTheLinkedFileAndKeepsItsOwner) {
  TempDir dir;
  const std::string other = dir.File("other"), link = dir.File("link");
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  std::string skip;
  const std::string failures = RunOnOwnTmpfs(other, 1024 * 1024, [&] {
    const std::string linked = other + "/linked";
    if (!WriteFile(linked, "old") || symlink(linked.c_str(), link.c_str()) != 0) return std::string("no link");
    std::string error, said;
    if (!ReplaceFile(link, [](FILE* f) { return WriteText(f, "new"); }, error)) said += "not replaced: " + error + "\n";
    if (ReadFileText(linked) != "new") said += "the linked file does not hold the save\n";
    if (!IsLink(link)) said += "the link was replaced\n";
    if (NamesIn(other) != std::vector<std::string>{"linked"}) said += "a temporary file was left\n";
    return said;
  }, skip);
  if (!skip.empty()) {
    std::printf("[  SKIPPED ] a link onto another file system: %s\n", skip.c_str());
  } else {
    EXPECT_EQ(failures, "");
  }
  if (geteuid() != 0) return;
  const std::string theirs = dir.File("theirs");
  WriteBytes(theirs, {'o', 'l', 'd'});
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  std::string error;
  ASSERT_TRUE(ReplaceFile(theirs, [](FILE* f) { return WriteText(f, "new"); }, error)) << error;
  struct stat st;
  ASSERT_EQ(stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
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

// A save killed between its create and its rename leaves NAME.tmp-XXXXXX:
// the next save of the same target removes those, and nothing else: not
// the copies people keep beside a file under names of their own
// ("cmos.ram.backup", "cmos.ram.before").
TEST(ReplaceFile, ASaveRemovesTheTemporaryFilesAKilledSaveLeft) {
  const std::string dir = MakeTempDir();
  const std::string target = dir + "/cmos.ram";
  for (const char* name : {"cmos.ram.tmp-a1B2c3", "cmos.ram.tmp-ZZZZZZ", "cmos.ram.keep", "cmos.ram.abc-12",
                           "cmos.ram.backup", "cmos.ram.before", "cmos.ram.a1B2c3", "cmos.ram.tmp-abc-12",
                           "other.tmp-a1B2c3"})
    WriteFile(dir + "/" + name, "stale");
  std::string error;
  ASSERT_TRUE(ReplaceFile(target, [](FILE* f) { return std::fputs("new", f) >= 0; }, error)) << error;
  std::vector<std::string> names = NamesIn(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cmos.ram", "cmos.ram.a1B2c3", "cmos.ram.abc-12", "cmos.ram.backup",
                                             "cmos.ram.before", "cmos.ram.keep", "cmos.ram.tmp-abc-12",
                                             "other.tmp-a1B2c3"}));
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

namespace {

// A disc image as it may lie on the host: bytes a filing system wrote at
// some places, holes (never written) between them, and perhaps shorter or
// longer than the whole disc.
struct ImageLayout {
  const char* name;
  long long size;
  std::vector<std::pair<long long, std::vector<uint8_t>>> data;
};
constexpr long long WholeDisc = 80 * 2560;
const ImageLayout Layouts[] = {
    {"a sparse image of the whole disc", WholeDisc, {{0, std::vector<uint8_t>(512, 0xC1)}, {100000, std::vector<uint8_t>(300, 0x5A)}}},
    {"the catalogue alone", 768, {{0, std::vector<uint8_t>(768, 0xC2)}}},
    {"a short image with a hole", 50000, {{0, std::vector<uint8_t>(512, 0xC3)}, {49000, std::vector<uint8_t>(1000, 0x5B)}}},
    {"an image longer than the disc", 300000, {{0, std::vector<uint8_t>(512, 0xC4)}, {250000, std::vector<uint8_t>(10, 0x5C)}}},
};

// Makes the image at `path`: its size set first, so what is not written is
// a hole. What it reads as.
std::vector<uint8_t> MakeImage(const std::string& path, const ImageLayout& layout) {
  std::vector<uint8_t> bytes(static_cast<size_t>(layout.size), 0);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return {};
  if (ftruncate(fileno(file), layout.size) != 0) bytes.clear();
  for (const auto& d : layout.data) {
    if (pwrite(fileno(file), d.second.data(), d.second.size(), d.first) != static_cast<ssize_t>(d.second.size()))
      bytes.clear();
    std::copy(d.second.begin(), d.second.end(), bytes.begin() + d.first);
  }
  std::fclose(file);
  return bytes;
}

}  // namespace

// Room for the whole disc, holes included. A file system that reserves
// does it without changing the file; one that cannot (no fallocate, as
// ext2) has the room taken by writing zeros into the holes and up to the
// disc's end, which reads the same: no byte the image holds is written.
TEST(ReserveFileSpace, TheWholeDiscIsSecuredHolesIncluded) {
  for (const bool canReserve : {true, false}) {
    for (const ImageLayout& layout : Layouts) {
      SCOPED_TRACE(std::string(layout.name) + (canReserve ? "" : ", the file system cannot reserve"));
      TempDir dir;
      const std::string path = dir.File("disc.ssd");
      const std::vector<uint8_t> before = MakeImage(path, layout);
      ASSERT_EQ(before.size(), static_cast<size_t>(layout.size));
      FILE* file = std::fopen(path.c_str(), "r+b");
      ASSERT_NE(file, nullptr);
      std::unique_ptr<PlantedReserveAnswer> answer;
      if (!canReserve) answer = std::make_unique<PlantedReserveAnswer>(EOPNOTSUPP);
      bool secured;
      {
        // Any write over what the image holds fails, and is counted.
        PlantedWriteFault overwrite(EIO, [&](long long offset, size_t length) {
          for (const auto& d : layout.data)
            if (offset < d.first + static_cast<long long>(d.second.size()) &&
                d.first < offset + static_cast<long long>(length))
              return true;
          return false;
        });
        secured = ReserveFileSpace(file, WholeDisc);
        EXPECT_EQ(overwrite.failed(), 0) << "a byte the image holds was written";
      }
      EXPECT_TRUE(secured) << std::strerror(errno);
      std::vector<uint8_t> expected = before;
      if (!canReserve && expected.size() < static_cast<size_t>(WholeDisc)) expected.resize(WholeDisc, 0);
      EXPECT_TRUE(ReadBytes(path) == expected) << "size " << ReadBytes(path).size();
      // Written, no hole is left on the disc (what a reservation holds
      // is the file system's own to show).
      if (!canReserve) {
        EXPECT_GE(lseek(fileno(file), 0, SEEK_HOLE), WholeDisc) << "a hole is left";
      }
      std::fclose(file);
    }
  }
}

// On a full file system (a small tmpfs of its own, filled) an image with
// holes, or shorter than the disc, has no room, whether the file system
// reserves (it says so) or cannot (the zeros written do not fit); the
// image is as it was. Once there is room again, it is secured.
TEST(ReserveFileSpace, AFullFileSystemHasNoRoomForTheHoles) {
  TempDir dir;
  const std::string folder = dir.File("full");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string skip;
  const std::string failures = RunOnOwnTmpfs(folder, 1024 * 1024, [&] {
    std::string said;
    for (const bool canReserve : {true, false}) {
      for (const ImageLayout& layout : Layouts) {
        const std::string name = std::string(layout.name) + (canReserve ? "" : ", the file system cannot reserve");
        const std::string path = folder + "/disc.ssd";
        const std::vector<uint8_t> before = MakeImage(path, layout);
        FillFileSystem(folder);
        FILE* file = std::fopen(path.c_str(), "r+b");
        if (!file || before.empty()) return name + ": the image could not be made";
        std::unique_ptr<PlantedReserveAnswer> answer;
        if (!canReserve) answer = std::make_unique<PlantedReserveAnswer>(EOPNOTSUPP);
        errno = 0;
        const bool secured = ReserveFileSpace(file, WholeDisc);
        const int error = errno;
        if (secured) said += name + ": room was found on a full file system\n";
        else if (error != ENOSPC) said += name + ": the error is " + std::strerror(error) + ", not ENOSPC\n";
        if (ReadBytes(path) != before) said += name + ": the image changed\n";
        std::remove((folder + "/filler").c_str());
        if (!ReserveFileSpace(file, WholeDisc)) said += name + ": no room with the file system empty\n";
        std::fclose(file);
        std::remove(path.c_str());
      }
    }
    return said;
  }, skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(failures, "");
}
