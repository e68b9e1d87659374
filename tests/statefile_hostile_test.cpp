// Machine-state files from anyone: damaged and hostile files end cleanly,
// leave the machine as it was and never change a host file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/hostcalls.h"
#include "core/scheduler.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "frontend/headless.h"
#include "frontend/tarnwin.h"
#include "peripherals/disc1770.h"
#include "peripherals/disc8271store.h"
#include "tests/dfs_image.h"
#include "tests/machine_test_support.h"
#include "tests/statefile_support.h"

namespace {

// Every file beneath a folder with its contents.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_symlink()) {
      files[entry.path().string()] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[entry.path().string()] = ReadFileText(entry.path().string());
    } else if (!entry.is_directory()) {
      files[entry.path().string()] = "(special)";
    }
  }
  return files;
}

std::string Word16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

std::string Repeated(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// The CPU chunk with PC &1234 and A &99: what a file would set if it were read.
std::string CpuChunkBody() {
  std::string b(16, '\0');
  b[0] = 0x34;
  b[1] = 0x12;
  b[2] = static_cast<char>(0x99);
  b[5] = static_cast<char>(0xF0);
  return b;
}

class HostileStateFile : public ::testing::Test {
 protected:
  void Start(const char* model) {
    ASSERT_TRUE(dir_.ok());
    WriteIdleRomSet(dir_);
    // The B+ section names an image that is not there: its ROM set is
    // incomplete. The Master has sideways RAM in banks 4-7.
    std::string idle = "idle.rom\n", plus = "idle.rom\nmissing.rom\n", master = "idle.rom\n";
    for (int bank = 15; bank >= 0; --bank) {
      idle += "EMPTY\n";
      if (bank > 0) plus += "EMPTY\n";
      master += bank >= 4 && bank <= 7 ? "RAM\n" : "EMPTY\n";
    }
    dir_.WriteFile("config/roms.cfg", idle + idle + plus + master);
    HeadlessOptions options;
    options.dir = dir_.path();
    options.programArgs = {"-Model", model};
    std::string error;
    ASSERT_TRUE(program_.Start(options, error)) << error;
  }
  void Stop() { program_.Stop(); }
  void TearDown() override { Stop(); }
  // The machine's whole state as a state file writes it.
  std::string State() {
    const std::string path = outside_ + "/now.uef";
    EXPECT_TRUE(UefWriteStateFile(path));
    const std::string data = ReadFileText(path);
    std::filesystem::remove(path);
    return data;
  }
  TempWorkingDir dir_;
  const std::string outside_ = MakeTempDir();
  StartedProgram program_;
};

TEST_F(HostileStateFile, EachEndsCleanlyAndChangesNeitherMachineNorHostFiles) {
  const std::string header = StateFileHeader();
  const std::string cpu = StateChunkBytes(0x0460, CpuChunkBody());
  const std::string sideways = Word16(0).substr(0, 1) + std::string(16384, '\x55');
  struct Case {
    const char* what;
    const char* model;
    std::string data;
    bool read;  // whether the reader takes the file: one every chunk of which its loader takes
  };
  const std::string config = StateChunkBytes(0x046A, std::string("\x09\x00\x00", 3) + std::string(13, '\0'));
  const std::string plus = StateChunkBytes(0x046A, std::string("\x02\x00\x00", 3) + std::string(13, '\0'));
  // A case whose data starts with the header is the machine's own whole
  // state file with the rest of the case after it: a file that is refused
  // whole when anything in that rest is wrong, in its framing or in a
  // chunk its loader judges.
  const Case cases[] = {
      {"empty file", "0", "", false},
      {"short header", "0", header.substr(0, 8), false},
      {"header of nine bytes and a version", "0", std::string("UEF File!", 9) + "\x0A\x00\x00", false},
      {"no NUL after the name", "0", std::string("UEF File!X\x0A\x00", 12) + cpu, false},
      {"header only, 12 bytes", "0", header, true},
      {"a chunk header cut short", "0", header + cpu.substr(0, 4), false},
      {"huge length", "0", header + StateChunkBytes(0x0462, std::string(100, '\x66'), 0xFFFFFFFFll), false},
      {"length wrapping a 32-bit position", "0",
       header + StateChunkBytes(0x0462, std::string(4, '\x11'), 0xFFFFFFF6ll) + cpu, false},
      {"truncated chunk", "0", header + StateChunkBytes(0x0460, CpuChunkBody().substr(0, 9), 16), false},
      {"main RAM chunk too short", "0", header + StateChunkBytes(0x0462, std::string(100, '\x66')), false},
      {"sideways RAM bank 0x20", "0", header + StateChunkBytes(0x0466, "\x20" + sideways.substr(1)), false},
      {"sideways RAM bank 0x20 on a Master", "3", header + StateChunkBytes(0x0466, "\x20" + sideways.substr(1)),
       false},
      {"Master shadow offset 0xFFFF", "3", header + StateChunkBytes(0x0463, Word16(0xFFFF) + std::string(32768, 'S')),
       false},
      {"shadow RAM on a Model B", "0", header + StateChunkBytes(0x0463, std::string(32768, 'S')), false},
      {"a model that does not exist", "0", header + config + cpu, false},
      {"a model whose ROM set is incomplete", "0", header + plus + cpu, false},
      {"an 8271 image name without its end", "0", header + StateChunkBytes(0x046E, std::string(600, 'n')), false},
      {"a VIA chunk of 3 bytes", "0", header + StateChunkBytes(0x0467, std::string("\x00\x12\x34", 3)), false},
      // Its clock stood for the processor chunk before the first: it is
      // ignored.
      {"a second timing chunk", "0", header + StateChunkBytes(0x0474, std::string(173, '\x7F')), true},
      {"a timing chunk of the wrong length", "0", header + StateChunkBytes(0x0474, std::string(172, '\x7F')), false},
      {"thousands of empty chunks", "0", header + Repeated(StateChunkBytes(0x04FF, ""), 5000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.model);
    const std::string before = State();
    const std::string path = outside_ + "/hostile.uef";
    const bool framed = c.data.size() >= header.size() && c.data.compare(0, header.size(), header) == 0;
    std::string reference = before;
    if (framed) {
      // The machine as its own file leaves it: what the hostile rest must not change.
      WriteFile(path, before);
      ASSERT_TRUE(UefReadStateFile(path));
      reference = State();
    }
    WriteFile(path, framed ? before + c.data.substr(header.size()) : c.data);
    const auto hostBefore = Snapshot(dir_.path());
    const auto outsideBefore = Snapshot(outside_);
    EXPECT_EQ(UefReadStateFile(path), c.read);
    EXPECT_EQ(ChunksThatDiffer(State(), reference), "") << "the machine changed";
    EXPECT_EQ(Snapshot(dir_.path()), hostBefore);
    EXPECT_EQ(Snapshot(outside_), outsideBefore);
    Stop();
  }
}

TEST_F(HostileStateFile, AFifoOrAFolderIsRefusedWithoutWaiting) {
  Start("0");
  const std::string fifo = outside_ + "/state.uef";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  LogCapture log;
  // Opening a FIFO for reading would wait for a writer for ever.
  EXPECT_FALSE(UefReadStateFile(fifo));
  EXPECT_FALSE(UefReadStateFile(outside_));
  EXPECT_NE(log.Text().find("FIFO"), std::string::npos) << log.Text();
}

TEST_F(HostileStateFile, ANamedImageIsWritableOnlyBeneathDiscsOrBesideTheStateFile) {
  Start("0");
  // A disc in discs/ with writes on, saved.
  const std::string image(80 * 2560, '\0');
  dir_.WriteFile("discs/good.ssd", image);
  Disc8271LoadSsd(dir_.path() + "/discs/good.ssd", 0, 0, 80);
  Disc8271SetWritable(0, 1);
  ASSERT_EQ(Disc8271GetWritable(0), 1);
  const std::string saved = State();
  std::string body;
  for (const StateChunk& c : SplitStateChunks(saved)) {
    if (c.id == 0x046E) body = c.body;
  }
  ASSERT_GT(body.size(), 512u);
  // The first 256 bytes name drive 0's image.
  const auto naming = [&](const std::string& name) {
    std::string b = body;
    std::fill(b.begin(), b.begin() + 256, '\0');
    b.replace(0, name.size(), name);
    std::string data = saved.substr(0, 12);
    for (const StateChunk& c : SplitStateChunks(saved)) data += StateChunkBytes(c.id, c.id == 0x046E ? b : c.body);
    return data;
  };
  const std::string victim = outside_ + "/victim.ssd";
  WriteFile(victim, image);
  std::filesystem::create_directories(outside_ + "/states");
  std::filesystem::create_symlink(victim, dir_.path() + "/discs/link.ssd");
  WriteFile(outside_ + "/states/beside.ssd", image);
  struct Case {
    std::string name;
    std::string stateFolder;
    bool writable;
  };
  const Case cases[] = {
      {dir_.path() + "/discs/good.ssd", outside_ + "/states", true},
      {victim, outside_ + "/states", false},
      {dir_.path() + "/discs/link.ssd", outside_ + "/states", false},  // the link leads outside
      {dir_.path() + "/discs/../discs/good.ssd", outside_ + "/states", true},
      {outside_ + "/states/beside.ssd", outside_ + "/states", true},
      {victim, outside_, true},  // beside its own state file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " read from " + c.stateFolder);
    const std::string path = c.stateFolder + "/machine.uef";
    WriteFile(path, naming(c.name));
    const std::string victimBefore = ReadFileText(victim);
    LogCapture log;
    ASSERT_TRUE(UefReadStateFile(path));
    EXPECT_TRUE(Disc8271DriveHoldsDisc(0));
    EXPECT_EQ(Disc8271GetWritable(0), c.writable ? 1 : 0);
    if (!c.writable) {
      EXPECT_NE(log.Text().find("stays write-protected"), std::string::npos) << log.Text();
    }
    EXPECT_EQ(ReadFileText(victim), victimBefore);
    std::filesystem::remove(path);
  }
}

TEST_F(HostileStateFile, AModelWithAnIncompleteRomSetIsRefusedWithAMessage) {
  Start("0");
  const std::string before = State();
  std::string data = before;
  // Model byte of the configuration chunk (the second chunk): the B+.
  const std::vector<StateChunk> chunks = SplitStateChunks(before);
  ASSERT_EQ(chunks[1].id, 0x046A);
  std::string rebuilt = before.substr(0, 12);
  for (const StateChunk& c : chunks) {
    std::string b = c.body;
    if (c.id == 0x046A) b[0] = 2;
    rebuilt += StateChunkBytes(c.id, b);
  }
  const std::string path = outside_ + "/plus.uef";
  WriteFile(path, rebuilt);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(UefReadStateFile(path));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("ROM set is incomplete"), std::string::npos) << said;
  EXPECT_NE(said.find("missing.rom"), std::string::npos) << said;
  EXPECT_EQ(MachineType, ModelB);
  EXPECT_EQ(ChunksThatDiffer(State(), before), "");
}

}  // namespace

namespace {

// Real state files of each model, damaged or in the standard chunk set.
class DamagedStateFile : public SharedRomMachine {
 protected:
  // Starts `model` (the shared ROM set laid out the first time) and lets it
  // boot to BASIC. The caller returns when IsSkipped() or HasFatalFailure().
  void Boot(int model, const std::vector<std::string>& extraArgs = {}) {
    if (laidOut_) StartAgain(model, extraArgs);
    else StartModel(model, extraArgs);
    laidOut_ = true;
    if (!IsSkipped() && !HasFatalFailure()) HeadlessRunSeconds(2.5);
  }
  bool laidOut_ = false;
};

// A real state file of each model, cut at every chunk boundary and inside
// every chunk header, and with each chunk's length one less, one more and
// huge: every one is refused with a message, the machine is as it was, and
// it still answers at the keyboard.
TEST_F(DamagedStateFile, EveryCutOrShiftedFileIsRefusedAndTheMachineAnswers) {
  for (int model : {0, 1, 3}) {
    SCOPED_TRACE("model " + std::to_string(model));
    Boot(model);
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string path = dir_.path() + "/machine.uef";
    ASSERT_TRUE(UefWriteStateFile(path));
    const std::string whole = ReadFileText(path);
    const std::vector<StateChunk> chunks = SplitStateChunks(whole);
    ASSERT_GE(chunks.size(), 10u);
    std::vector<std::pair<std::string, std::string>> damaged;
    size_t at = 12;
    for (const StateChunk& c : chunks) {
      const std::string name = "chunk " + std::to_string(c.id);
      // Cut before the machine timing chunk, the last, the file is one of
      // the standard chunk set, whole (the test below).
      if (c.id != 0x0474) damaged.push_back({"cut before " + name, whole.substr(0, at)});
      damaged.push_back({"cut inside the header of " + name, whole.substr(0, at + 3)});
      for (int64_t length : {static_cast<int64_t>(c.body.size()) - 1, static_cast<int64_t>(c.body.size()) + 1,
                             static_cast<int64_t>(0x7FFFFFF0)}) {
        if (length < 0) continue;
        std::string shifted = whole;
        for (int i = 0; i < 4; ++i) shifted[at + 2 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
        damaged.push_back({name + " declared " + std::to_string(length) + " bytes", shifted});
      }
      at += 6 + c.body.size();
    }
    ASSERT_EQ(at, whole.size());
    for (const auto& [what, data] : damaged) {
      SCOPED_TRACE(what);
      WriteFile(path, data);
      const unsigned boxes = MessageBoxCount();
      EXPECT_FALSE(UefReadStateFile(path));
      EXPECT_GT(MessageBoxCount(), boxes) << "no message";
      ASSERT_TRUE(UefWriteStateFile(dir_.path() + "/now.uef"));
      EXPECT_EQ(ChunksThatDiffer(ReadFileText(dir_.path() + "/now.uef"), whole), "") << "the machine changed";
    }
    Type("PRINT 6*7\n", 1);
    EXPECT_NE(HeadlessScreenText().find("42"), std::string::npos) << HeadlessScreenText();
  }
}

// A file of the standard chunk set, as the format's other writers and this
// program's versions before the machine timing chunk wrote it, holds none
// of this program's own chunks (the timing, the identification):
// a real state file of each model with those taken out loads into a
// fresh machine, which is then the saved one and answers at the keyboard.
TEST_F(DamagedStateFile, AFileWithoutTheTimingChunkLoadsAndTheMachineAnswers) {
  for (int model : {0, 1, 3}) {
    SCOPED_TRACE("model " + std::to_string(model));
    Boot(model);
    if (IsSkipped() || HasFatalFailure()) return;
    Type("X%=6\n", 0.5);
    const std::string path = dir_.path() + "/machine.uef";
    ASSERT_TRUE(UefWriteStateFile(path));
    // The chunks but the timing chunk, and in the processor's the clock
    // (bytes 7-10), which only the timing chunk restores; nor the disc
    // controllers', whose loaders tidy a motor timer run past zero.
    const auto untimed = [](const std::string& file) {
      std::string chunks = StateFileHeader();
      for (StateChunk c : SplitStateChunks(file)) {
        if (c.id == 0x0474 || c.id == 0x046E || c.id == 0x046F) continue;
        if (c.id == 0x0460 && c.body.size() >= 11) c.body.replace(7, 4, 4, '\0');
        chunks += StateChunkBytes(c.id, c.body);
      }
      return chunks;
    };
    const std::string whole = ReadFileText(path);
    ASSERT_EQ(SplitStateChunks(whole).back().id, 0x0474);
    // Nor this program's identification: another writer's file holds its own.
    std::string standard = StateFileHeader();
    for (const StateChunk& c : SplitStateChunks(whole))
      if (c.id != 0x0474 && c.id != 0x046C) standard += StateChunkBytes(c.id, c.body);
    WriteFile(path, standard);

    Boot(model);
    if (HasFatalFailure()) return;
    const unsigned boxes = MessageBoxCount();
    ASSERT_TRUE(UefReadStateFile(path));
    EXPECT_EQ(MessageBoxCount(), boxes) << "a message for a good file";
    ASSERT_TRUE(UefWriteStateFile(dir_.path() + "/now.uef"));
    EXPECT_EQ(ChunksThatDiffer(untimed(ReadFileText(dir_.path() + "/now.uef")), untimed(whole)), "")
        << "the machine is not the saved one";
    Type("PRINT X%*7\n", 1);
    EXPECT_NE(HeadlessScreenText().find("42"), std::string::npos) << HeadlessScreenText();
  }
}

}  // namespace

namespace {

void Put32(std::string& body, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) body[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A disc chunk of `saved` (the machine's own, drive 0 holding a writable
// image) in the middle of a write to sector 0 of `track` with one byte
// still to go: loaded and run on, the byte 0xEE would reach the image.
std::string DiscChunkMidWrite(const StateChunk& saved, int track) {
  std::string b = saved.body;
  if (saved.id == 0x046F) {
    b[514] = static_cast<char>(0x81);  // motor on, busy
    b[515] = static_cast<char>(0xEE);  // the data register
    b[516] = b[517] = static_cast<char>(track);
    b[518] = 0;  // sector 0: the catalogue on track 0
    b[520] = 7;  // write data
    b[521] = 0;
    Put32(b, 522, 0);
    Put32(b, 526, 1000000);
    b[535] = 0;  // one sector
    b[539] = 1;
    Put32(b, 541, 2);  // one byte to go
    b[549] = 0x21;  // drive 0, single density
    b[550] = 0;
    b[595] = 1;  // writable
    b[599] = 1;
  } else {
    Put32(b, 512, 160);  // the next step
    b[517] = static_cast<char>(0x80);
    b[518] = static_cast<char>(0xEE);
    b[525] = static_cast<char>(track);
    b[527] = 0x40;  // drive 0, head 0
    for (int i = 529; i < 533; ++i) b[i] = static_cast<char>(0xFF);
    Put32(b, 533, 0x4B);  // Write Data on drive 0
    Put32(b, 537, 3);
    Put32(b, 541, 3);
    b[545] = static_cast<char>(track);
    b[546] = 0;
    b[547] = 0x21;
    Put32(b, 569, 1);
    Put32(b, 573, 0);
    Put32(b, 577, 1);  // writable
    Put32(b, 585, 0);
    Put32(b, 589, 0);
    Put32(b, 593, static_cast<uint32_t>(track));
    Put32(b, 597, 0);
    Put32(b, 601, 256);
    Put32(b, 605, 1);
    Put32(b, 609, 255);  // the sector's last byte
  }
  return b;
}

std::string Rebuilt(const std::vector<StateChunk>& chunks) {
  std::string data = StateFileHeader();
  for (const StateChunk& c : chunks) data += StateChunkBytes(c.id, c.body);
  return data;
}

}  // namespace

// Hostile files made from real saves of each model (the Model B with the
// second processor, whose Tube and 65C02 chunks it holds, the model with the
// RAM board, the Master with its sideways RAM), each loaded into the machine
// that holds a BASIC program and a writable image beneath discs/: every one
// is refused with a message, the machine and the image are as they were,
// and the program runs on. Those whose values the loaders bring within
// reach are taken, and the program runs on from them.
TEST_F(DamagedStateFile, HostileFilesFromRealSavesAreRefusedAndTheProgramRunsOn) {
  const struct {
    int model;
    std::vector<std::string> args;
  } machines[] = {{0, {"-Tube", "1"}}, {1, {}}, {3, {}}};
  for (const auto& m : machines) {
    SCOPED_TRACE("model " + std::to_string(m.model));
    Boot(m.model, m.args);
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string image = dir_.path() + "/discs/work.ssd";
    std::filesystem::create_directories(dir_.path() + "/discs");
    WriteBytes(image, DfsBuildSide(DfsSampleDisc()));
    const std::vector<uint8_t> disc = ReadBytes(image);
    if (m.model == Master128) {
      Disc1770WantWrites(0, 1);
      ASSERT_TRUE(Disc1770OpenImage(image, 0, Disc1770Ssd, AppMenuHandle()));
    } else {
      ASSERT_TRUE(Disc8271LoadSsd(image, 0, 0, 80));
      Disc8271SetWritable(0, 1);
    }
    Type("10 PRINT 6*7\n", 0.5);
    const std::string path = dir_.path() + "/machine.uef";
    ASSERT_TRUE(UefWriteStateFile(path));
    const std::vector<StateChunk> chunks = SplitStateChunks(ReadFileText(path));
    const int discId = m.model == Master128 ? 0x046F : 0x046E;
    std::vector<std::pair<std::string, std::string>> cases;

    // Every chunk ahead of a configuration chunk that is then refused, the
    // main RAM blank in them and the disc in the middle of a write.
    for (const auto& [what, config] :
         std::vector<std::pair<std::string, std::string>>{{"model 9", std::string("\x09\x00\x00", 3)},
                                                          {"model 2, whose ROM set is not there",
                                                           std::string("\x02\x01\x00", 3)},
                                                          {"a body of 2 bytes", std::string("\x00\x00", 2)}}) {
      std::vector<StateChunk> before;
      for (StateChunk c : chunks) {
        if (c.id == 0x046A) continue;
        if (c.id == 0x0462) c.body.assign(c.body.size(), '\0');
        if (c.id == discId) c.body = DiscChunkMidWrite(c, 0);
        before.push_back(c);
      }
      before.push_back({0x046A, config + std::string(config.size() == 3 ? 13 : 0, '\0')});
      cases.push_back({"every chunk before a configuration of " + what, Rebuilt(before)});
    }
    // Chunks of a length their loaders do not take.
    {
      std::vector<StateChunk> c = chunks;
      for (StateChunk& chunk : c)
        if (chunk.id == 0x0462) chunk.body.clear();
      cases.push_back({"main RAM of 0 bytes", Rebuilt(c)});
    }
    for (int id : {0x0460, 0x0467, 0x0468, 0x046B, 0x046E, 0x046F, 0x0470, 0x0471, 0x0472}) {
      for (int change : {-1, 1}) {
        std::vector<StateChunk> c = chunks;
        bool found = false;
        for (StateChunk& chunk : c) {
          if (chunk.id != id || found) continue;
          found = true;
          if (change < 0) chunk.body.pop_back();
          else chunk.body += '\0';
        }
        if (!found) continue;
        char what[64];
        std::snprintf(what, sizeof what, "chunk &%04X a byte %s", id, change < 0 ? "short" : "long");
        cases.push_back({what, Rebuilt(c)});
      }
    }
    // A second configuration at the end (on the Master, a Model B's).
    {
      std::vector<StateChunk> c = chunks;
      c.push_back({0x046A, std::string(16, '\0')});
      cases.push_back({"a second configuration chunk at the end", Rebuilt(c)});
    }
    {
      std::vector<StateChunk> c(chunks.rbegin(), chunks.rend());
      cases.push_back({"the chunks in reverse order", Rebuilt(c)});
    }
    // The disc in the middle of a write with the head at track 200.
    {
      std::vector<StateChunk> c = chunks;
      for (StateChunk& chunk : c)
        if (chunk.id == discId) chunk.body = DiscChunkMidWrite(chunk, 200);
      cases.push_back({"a write under way at track 200", Rebuilt(c)});
    }
    // Both VIA chunks the user VIA's: the system VIA, with its timers and
    // the keyboard, would stay as the reset left it.
    {
      std::vector<StateChunk> c = chunks;
      for (StateChunk& chunk : c)
        if (chunk.id == 0x0467) chunk.body[0] = 1;
      cases.push_back({"no system VIA chunk", Rebuilt(c)});
    }
    if (!m.args.empty()) {
      // The second processor's registers left out: the parasite would start
      // afresh under a host in the middle of talking to it.
      std::vector<StateChunk> c;
      for (const StateChunk& chunk : chunks)
        if (chunk.id != 0x0471) c.push_back(chunk);
      cases.push_back({"the Tube and 65C02 memory chunks without the 65C02's registers", Rebuilt(c)});
      // A configuration without the Tube, whose chunks the file holds.
      c = chunks;
      for (StateChunk& chunk : c)
        if (chunk.id == 0x046A) chunk.body[2] = 0;
      cases.push_back({"the second processor's chunks in a machine without the Tube", Rebuilt(c)});
    }

    // Values the machine brings within reach as it loads them: each file is
    // taken, and the program still runs.
    std::vector<std::pair<std::string, std::string>> taken;
    {
      // The processor chunk's IRQ byte with the lines of the serial ACIA,
      // the Tube, the teletext adapter and the hard discs held up, none of
      // which has anything to say: each follows its device, else the host
      // would take the interrupt for ever.
      std::vector<StateChunk> c = chunks;
      for (StateChunk& chunk : c)
        if (chunk.id == 0x0460) chunk.body[11] = 0x3C;
      taken.push_back({"the IRQ byte with every line but the VIAs' held up", Rebuilt(c)});
    }
    if (discId == 0x046E) {
      // The 8271 in the middle of a write at track 200 with no step pending
      // by its own chunk, which the machine timing chunk then sets going:
      // the write finds no sector, and the last track keeps its data.
      std::vector<StateChunk> c = chunks;
      for (StateChunk& chunk : c) {
        if (chunk.id == discId) {
          chunk.body = DiscChunkMidWrite(chunk, 200);
          Put32(chunk.body, 512, 0x7FFFFFFF);
        }
        if (chunk.id == 0x0474) Put32(chunk.body, 12 + 4 * EventDisc8271, 160);
      }
      taken.push_back({"a write at track 200 set going by the timing chunk", Rebuilt(c)});
    }
    if (!m.args.empty()) {
      // The parasite's IRQ lines held up in the 65C02 chunk, with nothing
      // waiting for it in R1 or R4.
      std::vector<StateChunk> c = chunks;
      for (StateChunk& chunk : c)
        if (chunk.id == 0x0471) chunk.body[11] = 0x03;
      taken.push_back({"the parasite's IRQ lines held up", Rebuilt(c)});
      // The 65C02's count (the timing chunk's last word) far ahead of the
      // host's clock: the parasite would stand still until the host had
      // caught up, minutes later.
      c = chunks;
      for (StateChunk& chunk : c)
        if (chunk.id == 0x0474) Put32(chunk.body, chunk.body.size() - 4, 0x7FFFFFF0);
      taken.push_back({"the 65C02's count far ahead of the clock", Rebuilt(c)});
    }

    for (const auto& [what, data] : cases) {
      SCOPED_TRACE(what);
      ASSERT_TRUE(UefWriteStateFile(path));
      const std::string machine = ReadFileText(path);
      WriteFile(path, data);
      const unsigned boxes = MessageBoxCount();
      EXPECT_FALSE(UefReadStateFile(path));
      EXPECT_GT(MessageBoxCount(), boxes) << "no message";
      ASSERT_TRUE(UefWriteStateFile(dir_.path() + "/now.uef"));
      EXPECT_EQ(ChunksThatDiffer(ReadFileText(dir_.path() + "/now.uef"), machine), "") << "the machine changed";
      EXPECT_EQ(ReadBytes(image), disc) << "the image changed";
      Type("CLS\nRUN\n", 0.5);
      EXPECT_NE(HeadlessScreenText().find("42"), std::string::npos) << HeadlessScreenText();
      EXPECT_EQ(ReadBytes(image), disc) << "the image changed as the machine ran on";
    }
    for (const auto& [what, data] : taken) {
      SCOPED_TRACE(what);
      WriteFile(path, data);
      EXPECT_TRUE(UefReadStateFile(path));
      Type("CLS\nRUN\n", 0.5);
      EXPECT_NE(HeadlessScreenText().find("42"), std::string::npos) << HeadlessScreenText();
      EXPECT_EQ(ReadBytes(image), disc) << "the image changed as the machine ran on";
    }
  }
}

// A drive whose image name is longer than the state file's field: the save
// fails with a message, leaves the file that was at the path as it was, and
// the runner's --save-state exits 1.
TEST_F(DamagedStateFile, ASaveWhoseImageNameItsFieldCannotHoldFails) {
  for (int model : {3, 0}) {
    SCOPED_TRACE("model " + std::to_string(model));
    Boot(model);
    if (IsSkipped() || HasFatalFailure()) return;
    std::string folder = dir_.path() + "/discs";
    while (folder.size() < 300) folder += "/a-folder-with-a-long-name";
    std::filesystem::create_directories(folder);
    const std::string image = folder + "/work.ssd";
    ASSERT_GE(image.size(), 256u);
    WriteBytes(image, DfsBuildSide(DfsSampleDisc()));
    if (model == Master128) ASSERT_TRUE(Disc1770OpenImage(image, 0, Disc1770Ssd, AppMenuHandle()));
    else ASSERT_TRUE(Disc8271LoadSsd(image, 0, 0, 80));
    const std::string path = dir_.path() + "/machine.uef";
    WriteFile(path, "the file that was there");
    const unsigned boxes = MessageBoxCount();
    std::string error;
    EXPECT_FALSE(HeadlessSaveState(path, error));
    EXPECT_GT(MessageBoxCount(), boxes) << "no message";
    EXPECT_NE(error.find("characters long, and a state file holds at most 255"), std::string::npos) << error;
    EXPECT_EQ(ReadFileText(path), "the file that was there");
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) entries += entry.path() == path;
    EXPECT_EQ(entries, 1);
  }
  // The runner: exit status 1 with the reason.
  std::string folder = dir_.path() + "/discs";
  while (folder.size() < 300) folder += "/a-folder-with-a-long-name";
  const ToolRun r = Runner(dir_, "-Model 3 " + folder + "/work.ssd --run 1 --save-state " + dir_.path() + "/runner.uef");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("a state file holds at most 255"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/runner.uef"));
}
