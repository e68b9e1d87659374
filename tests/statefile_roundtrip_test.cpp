// Whole-machine round trips through a state file, each side in a process of
// its own: a program runs, the machine is saved mid-run, a fresh process
// loads the file and runs on. The file the fresh process saves straight
// after loading equals the one it loaded, chunk for chunk, so a chunk whose
// reader or writer is missing or swapped shows at once. After 10 million
// further cycles the resumed machine's memory and screen equal those of the
// run that was never interrupted: the machine-timing chunk carries the
// clock, the raster position and every device's time, so frame and timer
// interrupts fall on the same cycles.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/dfs_image.h"
#include "tests/machine_test_support.h"
#include "tests/statefile_support.h"

namespace {

struct ToolRun {
  int status;
  std::string out, err;
};

ToolRun Headless(const std::string& args, const TempWorkingDir& dir, const std::string& name) {
  const std::string out = dir.path() + "/" + name + ".out", err = dir.path() + "/" + name + ".err";
  const std::string command =
      std::string(VANTRY_BUILD_DIR "/vantry-headless --dir ") + dir.path() + " " + args + " >" + out + " 2>" + err;
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFileText(out), ReadFileText(err)};
}

// A 16 KB OS ROM that drives the Tube's host side without a second processor
// behind it: it writes a counter to the R1 and R3 data registers, reads the
// status back into teletext screen memory and counts in zero page, for ever.
std::string TubeExerciseRom() {
  std::string rom(16384, '\0');
  const unsigned char code[] = {
      0xA2, 0x00,              // C000 LDX #0
      0xE8,                    // C002 INX
      0x8E, 0xE1, 0xFE,        //      STX &FEE1
      0x8E, 0xE5, 0xFE,        //      STX &FEE5
      0xAD, 0xE0, 0xFE,        //      LDA &FEE0
      0x9D, 0x00, 0x7C,        //      STA &7C00,X
      0xAD, 0xE4, 0xFE,        //      LDA &FEE4
      0x9D, 0x00, 0x7D,        //      STA &7D00,X
      0xE6, 0x70,              //      INC &70
      0x4C, 0x02, 0xC0,        //      JMP &C002
  };
  rom.replace(0, sizeof code, reinterpret_cast<const char*>(code), sizeof code);
  rom[0x3FFC] = '\x00';
  rom[0x3FFD] = '\xC0';
  return rom;
}

// The runner's memory dump ("AAAA: " and 16 bytes a line) out of its output,
// without the messages a machine start or a state load prints.
std::string MemoryDump(const std::string& out) {
  std::string dump;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at + 1);
    if (line.size() > 6 && line[4] == ':' && line[5] == ' ' &&
        line.find_first_not_of("0123456789ABCDEF") == 4)
      dump += line;
    at = end + 1;
  }
  return dump;
}

class StateRoundTrip : public ::testing::Test {
 protected:
  // `start` are the machine's options, `before` the actions that bring the
  // program to the point of saving. Both sides then run 5 seconds (10
  // million cycles), print memory, save a screenshot and save their state.
  void RoundTrip(const std::string& start, const std::string& before) {
    const std::string saved = dir_.path() + "/mid.uef";
    const std::string after = " --run 5 --memory 0 0x8000 --screenshot ";
    const ToolRun whole = Headless(start + " " + before + " --save-state " + saved + after + dir_.path() +
                                       "/whole.png --save-state " + dir_.path() + "/whole.uef",
                                   dir_, "whole");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const ToolRun resumed = Headless(start + " --load-state " + saved + " --save-state " + dir_.path() +
                                         "/again.uef" + after + dir_.path() + "/resumed.png --save-state " +
                                         dir_.path() + "/resumed.uef",
                                     dir_, "resumed");
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    const std::string mid = ReadFileText(saved);
    ASSERT_GT(mid.size(), 32768u);
    EXPECT_EQ(ChunksThatDiffer(ReadFileText(dir_.path() + "/again.uef"), mid), "")
        << "the file saved straight after loading differs from the one loaded";
    const std::string end = ReadFileText(dir_.path() + "/resumed.uef");
    EXPECT_NE(ChunksThatDiffer(end, mid).find(":0462"), std::string::npos) << "the resumed machine did not run on";
    const std::string memory = MemoryDump(whole.out);
    EXPECT_EQ(memory.size(), 2048u * 54) << "the memory dump is incomplete";
    EXPECT_TRUE(memory == MemoryDump(resumed.out)) << "memory differs after 10 million cycles";
    EXPECT_TRUE(ReadFileText(dir_.path() + "/whole.png") == ReadFileText(dir_.path() + "/resumed.png"))
        << "the screen differs after 10 million cycles";
  }

  // Saved while the disc controller reads a file again and again (the motor
  // running, a command under way, its byte countdowns and the motor-off timer
  // going): the controller's time goes on from the loaded clock. The Model B
  // reads it through its 8271, the Master through its 1770.
  void ReadingADisc(const std::string& model) {
    DfsDisc disc;
    disc.title = "READING";
    DfsFile data;
    data.name = "DATA";
    data.load = 0x3000;
    data.exec = 0x3000;
    for (int i = 0; i < 12000; ++i) data.data.push_back(static_cast<uint8_t>(i * 7 + 3));
    disc.files = {data};
    WriteBytes(dir_.path() + "/reading.ssd", DfsBuildSide(disc));
    RoundTrip(model + " " + dir_.path() + "/reading.ssd",
              "--run 4 --type \"*DISC\\n10 REPEAT:OSCLI \\\"LOAD DATA 3000\\\":?&70=?&70+1:UNTIL0\\nRUN\\n\" "
              "--run 2.3");
  }
  TempWorkingDir dir_;
};

// A BASIC program that draws, plays sound and fills memory: most of the
// machine is moving when it is saved.
const char* const Program =
    "--type \"10MODE2:SOUND1,-10,RND(200),100\\n20REPEATGCOLRND(8),RND(8):DRAWRND(1280),RND(1024):"
    "?(&3000+RND(&3FFF))=RND(255):SOUND2,-5,RND(255),1:UNTIL0\\nRUN\\n\" --run 2";

TEST_F(StateRoundTrip, ModelB) {
  ASSERT_TRUE(dir_.ok());
  if (!LinkSharedRomSet(dir_)) GTEST_SKIP() << "no shared ROM set";
  RoundTrip("-Model 0", std::string("--run 3 ") + Program);
}

TEST_F(StateRoundTrip, ModelBWithShadowRamBoard) {
  ASSERT_TRUE(dir_.ok());
  if (!LinkSharedRomSet(dir_)) GTEST_SKIP() << "no shared ROM set";
  RoundTrip("-Model 1", std::string("--run 3 ") + Program);
}

TEST_F(StateRoundTrip, ModelBPlusOnTheModelBOperatingSystem) {
  ASSERT_TRUE(dir_.ok());
  if (!LinkSharedRomSet(dir_)) GTEST_SKIP() << "no shared ROM set";
  // The B+ section (lines 34-50) with the OS 1.20 and BASIC images the
  // shared set has, in place of the B+ operating system it lacks.
  std::string section = "os12.rom\nbasic2.rom\n";
  for (int bank = 14; bank >= 0; --bank) section += "EMPTY\n";
  std::string config = ReadFileText(dir_.path() + "/config/roms.cfg");
  std::vector<std::string> lines;
  for (size_t at = 0; at < config.size();) {
    const size_t end = config.find('\n', at);
    lines.push_back(config.substr(at, end - at));
    at = end == std::string::npos ? config.size() : end + 1;
  }
  ASSERT_GE(lines.size(), 68u);
  std::string rebuilt;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 34) rebuilt += section;
    if (i >= 34 && i < 51) continue;
    rebuilt += lines[i] + "\n";
  }
  dir_.WriteFile("config/roms.cfg", rebuilt);
  RoundTrip("-Model 2", std::string("--run 3 ") + Program);
}

TEST_F(StateRoundTrip, Master128) {
  ASSERT_TRUE(dir_.ok());
  if (!LinkSharedRomSet(dir_)) GTEST_SKIP() << "no shared ROM set";
  RoundTrip("-Model 3", std::string("--run 4 ") + Program);
}

TEST_F(StateRoundTrip, ModelBReadingADisc) {
  ASSERT_TRUE(dir_.ok());
  if (!LinkSharedRomSet(dir_)) GTEST_SKIP() << "no shared ROM set";
  ReadingADisc("-Model 0");
}

TEST_F(StateRoundTrip, Master128ReadingADisc) {
  ASSERT_TRUE(dir_.ok());
  if (!LinkSharedRomSet(dir_)) GTEST_SKIP() << "no shared ROM set";
  ReadingADisc("-Model 3");
}

TEST_F(StateRoundTrip, TubeHostSide) {
  ASSERT_TRUE(dir_.ok());
  WriteIdleRomSet(dir_);
  dir_.WriteFile("roms/idle.rom", TubeExerciseRom());
  RoundTrip("-Model 0 -Tube 1", "--run 0.3");
  EXPECT_NE(ChunksThatDiffer("", ReadFileText(dir_.path() + "/mid.uef")).find("0470"), std::string::npos)
      << "no Tube chunk was saved";
}

}  // namespace
