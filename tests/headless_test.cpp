// The BBC keyboard table, typing, and the headless runner's options, exits
// and actions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/6502core.h"
#include "core/clock.h"
#include "frontend/sdlscreen.h"
#include "video_sound/video.h"
#include "core/tarnmem.h"
#include "frontend/bbckeyboard.h"
#include "frontend/headless.h"
#include "frontend/keys.h"
#include "frontend/tarnwin.h"
#include "tests/machine_test_support.h"
#include "tube/tube65c02.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// ---------------------------------------------------------------------------
// The keyboard table

TEST(BbcKeyboard, TableMatchesTheSharedKeyboardData) {
  const std::string path = VANTRY_SOURCE_DIR "/../shared/data/bbc-keyboard.txt";
  std::ifstream in(path);
  if (!in) GTEST_SKIP() << "the keyboard data is not at " << path;
  int lines = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string number, name, plain, shifted;
    words >> number >> name >> plain >> shifted;
    // "-" is no character, except where the key itself is the minus key.
    auto character = [&](const std::string& v, bool isPlain) {
      if (v == "(space)") return std::string(" ");
      if (v == "-") return std::string(isPlain && name == "-" ? "-" : "");
      return v;
    };
    const BbcKey* key = nullptr;
    for (const BbcKey& k : BbcKeys) {
      if (k.number == std::stoi(number, nullptr, 16)) key = &k;
    }
    ASSERT_NE(key, nullptr) << line;
    EXPECT_STREQ(key->name, name.c_str()) << line;
    EXPECT_EQ(key->plain, character(plain, true)) << line;
    EXPECT_EQ(key->shifted, character(shifted, false)) << line;
    ++lines;
  }
  EXPECT_EQ(lines, BbcKeyCount);
}

TEST(BbcKeyboard, EveryKeyLiesInsideTheMatrix) {
  for (const BbcKey& k : BbcKeys) {
    EXPECT_LE(BbcKeyRow(k), 7) << k.name;
    EXPECT_LE(BbcKeyColumn(k), 9) << k.name;
    // Row 0 holds only SHIFT and CTRL; the rest of it are option links.
    if (BbcKeyRow(k) == 0) {
      EXPECT_LE(BbcKeyColumn(k), 1) << k.name;
    }
  }
}

// The host key table puts the keys that share a legend on the same BBC key.
TEST(BbcKeyboard, HostKeyTableAgreesWithTheKeyboardLayout) {
  std::vector<std::pair<std::string, std::string>> same = {
      {"TAB", "TAB"},         {"RETURN", "RETURN"}, {"LCTRL", "CTRL"},   {"LSHIFT", "SHIFT"},
      {"CAPSLOCK", "CAPSLOCK"}, {"ESCAPE", "ESCAPE"}, {"SPACE", "SPACE"}, {"LEFT", "LEFT"},
      {"RIGHT", "RIGHT"},     {"UP", "UP"},         {"DOWN", "DOWN"},    {"DELETE", "DELETE"},
      {"INSERT", "COPY"},     {"F0", "F0"},
  };
  for (char c = 'a'; c <= 'z'; ++c) same.push_back({std::string(1, c), std::string(1, static_cast<char>(c - 32))});
  for (char c = '0'; c <= '9'; ++c) same.push_back({std::string(1, c), std::string(1, c)});
  for (int f = 1; f <= 9; ++f) same.push_back({"F" + std::to_string(f), "F" + std::to_string(f)});
  for (const auto& pair : same) {
    int row = 0, column = 0;
    HostKeyToMatrix(HostKeyFromName(pair.first.c_str()), &column, &row);
    const BbcKey* key = BbcKeyByName(pair.second);
    ASSERT_NE(key, nullptr) << pair.second;
    EXPECT_EQ(row, BbcKeyRow(*key)) << pair.first;
    EXPECT_EQ(column, BbcKeyColumn(*key)) << pair.first;
  }
}

TEST(BbcKeyboard, CharactersAndTheShiftTheyNeed) {
  const struct {
    const char* character;
    const char* key;
    bool shift;
  } cases[] = {
      // Shifted characters of the number row and the symbol keys.
      {"!", "1", true}, {"\"", "2", true}, {"#", "3", true}, {"$", "4", true}, {"%", "5", true},
      {"&", "6", true}, {"'", "7", true},  {"(", "8", true}, {")", "9", true}, {"=", "-", true},
      {"~", "^", true}, {"*", ":", true},  {"+", ";", true}, {"<", ",", true}, {">", ".", true},
      {"?", "/", true}, {"{", "[", true},  {"}", "]", true}, {"|", "\\", true}, {"\xC2\xA3", "_", true},
      // Their unshifted characters.
      {"1", "1", false}, {"0", "0", false}, {"-", "-", false}, {"^", "^", false}, {":", ":", false},
      {";", ";", false}, {"@", "@", false}, {",", ",", false}, {".", ".", false}, {"/", "/", false},
      {"[", "[", false}, {"]", "]", false}, {"_", "_", false}, {"\\", "\\", false}, {" ", "SPACE", false},
      // Letters in either case go without SHIFT: CAPS LOCK decides.
      {"A", "A", false}, {"a", "A", false}, {"Z", "Z", false}, {"q", "Q", false},
  };
  for (const auto& c : cases) {
    const BbcKey* key = nullptr;
    bool shift = !c.shift;
    ASSERT_TRUE(BbcKeyForCharacter(c.character, key, shift)) << c.character;
    EXPECT_STREQ(key->name, c.key) << c.character;
    EXPECT_EQ(shift, c.shift) << c.character;
  }
  for (const char* none : {"`", "\t", "\x7F", "\xC3\xA9", "", "ab"}) {
    const BbcKey* key = nullptr;
    bool shift = false;
    EXPECT_FALSE(BbcKeyForCharacter(none, key, shift)) << none;
  }
}

TEST(BbcKeyboard, KeysByName) {
  for (const char* name : {"SHIFT", "CTRL", "RETURN", "ESCAPE", "COPY", "TAB", "CAPSLOCK", "SHIFTLOCK",
                           "DELETE", "UP", "DOWN", "LEFT", "RIGHT", "F0", "F5", "F9", "Q", "q", "*", "2"}) {
    EXPECT_NE(BbcKeyByName(name), nullptr) << name;
  }
  EXPECT_EQ(BbcKeyByName("*")->number, 0x48);
  EXPECT_EQ(BbcKeyByName("q")->number, 0x10);
  for (const char* name : {"F10", "shift", "BREAK", "", "QQ"}) EXPECT_EQ(BbcKeyByName(name), nullptr) << name;
}

// ---------------------------------------------------------------------------
// Typing

std::string Strokes(const std::string& text) {
  std::vector<HeadlessKeystroke> strokes;
  std::string error;
  if (!HeadlessTextToKeystrokes(text, strokes, error)) return "error: " + error;
  std::string out;
  for (const HeadlessKeystroke& s : strokes) {
    char cell[16];
    std::snprintf(cell, sizeof cell, "%s%X%X ", s.shift ? "S" : "", s.row, s.column);
    out += cell;
  }
  return out;
}

TEST(Typing, TextBecomesKeyStrokes) {
  const struct {
    const char* text;
    const char* strokes;  // row and column in hex, S for SHIFT held
  } cases[] = {
      {"PRINT 2+2\\n", "37 33 25 55 23 62 31 S57 31 49 "},
      {"p\"*\"", "37 S31 S48 S31 "},
      {"\\e\\\\", "70 78 "},
      {"a\nb", "41 49 64 "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Strokes(c.text), c.strokes) << c.text;
}

TEST(Typing, UntypeableTextIsRefused) {
  for (const char* text : {"\\q", "abc\\", "caf\xC3\xA9", "tab\there", "`"}) {
    EXPECT_EQ(Strokes(text).rfind("error: --type", 0), 0u) << text << " gave " << Strokes(text);
  }
}

// ---------------------------------------------------------------------------
// Options

TEST(HeadlessOptions, AWholeCommandLine) {
  HeadlessOptions o;
  std::string error;
  ASSERT_TRUE(HeadlessParseArguments({"--dir", "/some/dir", "-Model", "3", "-tube", "1", "disc.ssd", "--run", "1.5",
                                      "--type", "RUN\\n", "--down", "BREAK", "--up", "BREAK", "--down", "a",
                                      "--up", "F0", "--text", "--memory", "&1900", "16", "--memory", "0xFFF0",
                                      "16", "--bench"},
                                     o, error))
      << error;
  EXPECT_EQ(o.dir, "/some/dir");
  EXPECT_EQ(o.programArgs, (std::vector<std::string>{"-Model", "3", "-tube", "1", "disc.ssd"}));
  EXPECT_TRUE(o.bench);
  ASSERT_EQ(o.actions.size(), 9u);
  EXPECT_EQ(o.actions[0].kind, HeadlessAction::Run);
  EXPECT_DOUBLE_EQ(o.actions[0].seconds, 1.5);
  EXPECT_EQ(o.actions[1].kind, HeadlessAction::Type);
  EXPECT_EQ(o.actions[1].strokes.size(), 4u);
  EXPECT_EQ(o.actions[2].kind, HeadlessAction::Down);
  EXPECT_EQ(o.actions[2].key, "BREAK");
  EXPECT_EQ(o.actions[3].kind, HeadlessAction::Up);
  EXPECT_EQ(o.actions[5].key, "F0");
  EXPECT_EQ(o.actions[6].kind, HeadlessAction::Text);
  EXPECT_EQ(o.actions[7].kind, HeadlessAction::Memory);
  EXPECT_EQ(o.actions[7].address, 0x1900);
  EXPECT_EQ(o.actions[7].length, 16);
  EXPECT_EQ(o.actions[8].address, 0xFFF0);
}

TEST(HeadlessOptions, BadOptionsSayWhy) {
  const struct {
    std::vector<std::string> args;
    const char* reason;  // part of the message
  } cases[] = {
      {{"--run"}, "--run needs"},
      {{"--run", "abc"}, "--run abc"},
      {{"--run", "-1"}, "--run -1"},
      {{"--run", "1e9"}, "--run 1e9"},
      {{"--run", "nan"}, "--run nan"},
      {{"-Model", "4"}, "-Model 4"},
      {{"-Model", "x"}, "-Model x"},
      {{"-Model"}, "-Model needs"},
      {{"-Tube", "on"}, "-Tube on"},
      {{"--dir"}, "--dir needs"},
      {{"--type"}, "--type needs"},
      {{"--type", "\\x"}, "unknown escape"},
      {{"--down", "NOKEY"}, "no such key"},
      {{"--up"}, "--up needs"},
      {{"--memory", "0"}, "--memory needs"},
      {{"--memory", "0xFFFF", "2"}, "--memory 0xFFFF 2"},
      {{"--memory", "0", "0"}, "--memory 0 0"},
      {{"--memory", "-1", "4"}, "--memory -1 4"},
      {{"--memory", "zz", "4"}, "--memory zz 4"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"-x", "y"}, "unknown option -x"},
      {{"--screenshot"}, "--screenshot needs"},
      {{"--buffer"}, "--buffer needs"},
      {{"a.ssd", "b.ssd"}, "only one FILE"},
      {{"--command", "12345"}, "--command 12345: no desktop menu command has that identifier"},
      {{"--command", "40062"}, "--command 40062: no desktop menu command"},
  };
  for (const auto& c : cases) {
    HeadlessOptions o;
    std::string error;
    EXPECT_FALSE(HeadlessParseArguments(c.args, o, error)) << c.args[0];
    EXPECT_NE(error.find(c.reason), std::string::npos) << "'" << error << "' lacks '" << c.reason << "'";
  }
}

// ---------------------------------------------------------------------------
// The tool itself

TEST(HeadlessTool, ExitStatusAndMessages) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  dir.WriteFile("empty/.keep", "");
  WriteIdleRomSet(dir);
  const struct {
    std::string args;
    int status;
    const char* message;  // on standard error
  } cases[] = {
      {"--frobnicate", 2, "unknown option --frobnicate"},
      {"--run", 2, "--run needs"},
      {"-Model 7 --run 1", 2, "-Model 7"},
      {"--dir " + dir.path() + "/nowhere --run 1", 1, "cannot use"},
      {"--dir " + dir.path() + "/empty --run 1", 1, "config/roms.cfg"},
      {"--dir " + dir.path() + " --run 0.01", 0, ""},
      {"--dir " + dir.path() + " nothere.ssd --run 0.01", 1, "nothere.ssd cannot be opened"},
      // A FIFO given as the disc: refused at once, never waited on.
      {"--dir " + dir.path() + " pipe.ssd --run 0.01", 1, "pipe.ssd cannot be opened"},
      {"--dir " + dir.path() + " --command 40999 --run 0.01", 2, "--command 40999: no desktop menu command"},
      // The Model B's 8271 takes no ADFS image: said why, and the run fails.
      {"--dir " + dir.path() + " disc.adl --run 0.01", 1, "the Model B's 8271 takes no ADFS image"},
      {"--dir " + dir.path() + " disc.adl --run 0.01", 1, "disc.adl was not loaded"},
  };
  dir.WriteFile("disc.adl", std::string(163840, '\0'));
  ASSERT_EQ(mkfifo((dir.path() + "/pipe.ssd").c_str(), 0600), 0);
  for (const auto& c : cases) {
    const ToolRun r = RunHeadlessProcess(dir, "", c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    if (*c.message) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    }
  }
}

TEST(HeadlessTool, BenchLineFormat) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  WriteIdleRomSet(dir);
  const ToolRun r = Runner(dir, "--run 0.5 --bench");
  ASSERT_EQ(r.status, 0) << r.err;
  long long cycles = 0;
  double seconds = 0, mhz = 0;
  const size_t at = r.out.find("emulated_cycles=");
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "emulated_cycles=%lld host_seconds=%lf mhz=%lf", &cycles, &seconds, &mhz),
            3);
  EXPECT_GE(cycles, 1000000);
  EXPECT_LT(cycles, 1000000 + 20000);
}

// Each --run has its own line, typing has none, and the whole run's line
// comes last with every cycle emulated.
TEST(HeadlessTool, BenchReportsEachRun) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  WriteIdleRomSet(dir);
  const ToolRun r = Runner(dir, "--run 0.2 --type A --run 0.3 --bench");
  ASSERT_EQ(r.status, 0) << r.err;
  long long run1 = 0, run2 = 0, whole = 0;
  double seconds = 0, mhz = 0;
  int n1 = 0, n2 = 0;
  const size_t at = r.out.find("run 1: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const char* text = r.out.c_str() + at;
  ASSERT_EQ(std::sscanf(text, "run 1: emulated_cycles=%lld host_seconds=%lf mhz=%lf\n%n", &run1, &seconds, &mhz, &n1),
            3)
      << r.out;
  ASSERT_EQ(std::sscanf(text + n1, "run 2: emulated_cycles=%lld host_seconds=%lf mhz=%lf\n%n", &run2, &seconds, &mhz,
                        &n2),
            3)
      << r.out;
  ASSERT_EQ(std::sscanf(text + n1 + n2, "emulated_cycles=%lld", &whole), 1) << r.out;
  EXPECT_GE(run1, 400000);
  EXPECT_LT(run1, 400000 + 20000);
  EXPECT_GE(run2, 600000);
  EXPECT_LT(run2, 600000 + 20000);
  // The key press and release between the runs take 80 ms.
  EXPECT_GE(whole, run1 + run2 + 160000);
}

// The screen as an RGB PNG of 640 x 480, the picture buffer as a grey one
// of 800 x 600 (each pixel its byte).
TEST(HeadlessTool, ScreenshotAndBufferArePngs) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  WriteIdleRomSet(dir);
  const std::string png = dir.path() + "/screen.png", buffer = dir.path() + "/buffer.png";
  const ToolRun r = Runner(dir, "--run 0.1 --screenshot " + png + " --buffer " + buffer);
  ASSERT_EQ(r.status, 0) << r.err;
  const struct {
    std::string path;
    unsigned width, height;
    int colourType;  // 2 RGB, 0 grey
  } files[] = {{png, 640, 480, 2}, {buffer, 800, 600, 0}};
  for (const auto& f : files) {
    const std::string data = ReadFileText(f.path);
    ASSERT_GE(data.size(), 26u) << f.path;
    EXPECT_EQ(data.substr(1, 3), "PNG");
    const auto be32 = [&](size_t at) {
      unsigned v = 0;
      for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(data[at + i]);
      return v;
    };
    EXPECT_EQ(be32(16), f.width) << f.path;
    EXPECT_EQ(be32(20), f.height) << f.path;
    EXPECT_EQ(data[24], 8) << f.path;  // bits a channel
    EXPECT_EQ(data[25], f.colourType) << f.path;
  }
  EXPECT_EQ(Runner(dir, "--screenshot " + dir.path() + "/no/dir/x.png").status, 1);
  EXPECT_EQ(Runner(dir, "--buffer " + dir.path() + "/no/dir/x.png").status, 1);
}

// --audio writes the whole run's sound, in machine time, as 8-bit mono
// 22050 Hz WAV: one second of machine time is 22050 samples.
TEST(HeadlessTool, AudioGoesToAWavFile) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  WriteIdleRomSet(dir);
  const std::string wav = dir.path() + "/out.wav";
  const ToolRun r = Runner(dir, "--audio " + wav + " --run 1");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string data = ReadFileText(wav);
  ASSERT_GE(data.size(), 44u);
  EXPECT_EQ(data.substr(0, 4), "RIFF");
  EXPECT_EQ(data.substr(8, 4), "WAVE");
  const auto word = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(data[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(data[at + 1])) << 8;
  };
  EXPECT_EQ(word(22), 1u);      // mono
  EXPECT_EQ(word(24), 22050u);  // the output rate
  EXPECT_EQ(word(34), 8u);      // bits per sample
  EXPECT_NEAR(static_cast<double>(data.size() - 44), 22050.0, 250.0);

  const ToolRun bad = Runner(dir, "--audio " + dir.path() + "/no/such/dir/x.wav --run 1");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(RunHeadlessProcess(dir, "", "--audio").status, 2);
}

// Every save of the runner (the state file, the screenshot, the picture
// buffer, the sound) onto what stands at its path: a link is followed and
// the file it leads to written (the link stays); a link to no file, or a
// file the user may not write, is refused with a message and exit 1, and
// left as it is; a file that was there keeps its permission bits.
TEST(HeadlessTool, SavesFollowLinksKeepModesAndRefuseWhatTheyMayNotWrite) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  WriteIdleRomSet(dir);
  const struct {
    const char* name;
    std::string before, after;  // the runner's words around the path
    std::string magic;          // what the file written begins with
  } saves[] = {
      {"state file", "--run 0.1 --save-state ", "", "UEF File!"},
      {"screenshot", "--run 0.1 --screenshot ", "", "\x89PNG"},
      {"picture buffer", "--run 0.1 --buffer ", "", "\x89PNG"},
      {"sound", "--audio ", " --run 0.1", "RIFF"},
  };
  enum Kind { Link, DanglingLink, ReadOnlyAsUser, File0600 };
  const struct {
    const char* name;
    Kind kind;
  } targets[] = {{"a link", Link},
                 {"a link to no file", DanglingLink},
                 {"a file of mode 0444, as an ordinary user", ReadOnlyAsUser},
                 {"a file of mode 0600", File0600}};
  std::string asUser, skip;
  const bool canDrop = OrdinaryUserCommand(asUser, skip);
  // The runner as that user reads the working folder and writes in saves/.
  chmod(dir.path().c_str(), 0755);
  const std::string folder = dir.path() + "/saves", elsewhere = dir.path() + "/elsewhere";
  for (const auto& save : saves) {
    for (const auto& target : targets) {
      SCOPED_TRACE(std::string(save.name) + " onto " + target.name);
      if (target.kind == ReadOnlyAsUser && !canDrop) {
        std::printf("[  SKIPPED ] %s onto %s: %s\n", save.name, target.name, skip.c_str());
        continue;
      }
      std::filesystem::remove_all(folder);
      std::filesystem::remove_all(elsewhere);
      ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
      chmod(folder.c_str(), 0777);
      ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
      const std::string path = folder + "/target", linked = elsewhere + "/linked";
      switch (target.kind) {
        case Link:
          ASSERT_TRUE(WriteFile(linked, "old"));
          chmod(linked.c_str(), 0640);
          [[fallthrough]];
        case DanglingLink: ASSERT_EQ(symlink(linked.c_str(), path.c_str()), 0); break;
        case ReadOnlyAsUser:
        case File0600:
          ASSERT_TRUE(WriteFile(path, "old"));
          chmod(path.c_str(), target.kind == File0600 ? 0600 : 0444);
          break;
      }
      const ToolRun r = RunHeadlessProcess(dir, target.kind == ReadOnlyAsUser ? asUser : "",
                                           "--dir " + dir.path() + " " + save.before + path + save.after);
      const bool refused = target.kind == DanglingLink || target.kind == ReadOnlyAsUser;
      EXPECT_EQ(r.status, refused ? 1 : 0) << r.err;
      const std::string written = target.kind == Link ? linked : path;
      switch (target.kind) {
        case Link:
        case File0600: {
          const std::string data = ReadFileText(written);
          EXPECT_EQ(data.compare(0, save.magic.size(), save.magic), 0) << "not written: " << data.substr(0, 16);
          EXPECT_EQ(ModeOf(written), target.kind == Link ? 0640u : 0600u);
          break;
        }
        case DanglingLink:
          EXPECT_NE(r.err.find("leads to no file"), std::string::npos) << r.err;
          EXPECT_FALSE(std::filesystem::exists(linked)) << "a file was made where the link leads";
          break;
        case ReadOnlyAsUser:
          EXPECT_NE(r.err.find("may not be written"), std::string::npos) << r.err;
          EXPECT_EQ(ReadFileText(path), "old");
          EXPECT_EQ(ModeOf(path), 0444u);
          break;
      }
      if (target.kind == Link || target.kind == DanglingLink) {
        EXPECT_TRUE(std::filesystem::is_symlink(path)) << "the link was replaced";
      }
      EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"target"}) << "a temporary file was left";
    }
  }
}

// A save that does not fit under the file size limit (ulimit -f), as one
// on a full disc, fails: exit 1 with the reason, the file it would replace
// whole and no temporary file left. The limit's signal does not end the
// runner half-way through a save, and a sound capture that cannot be
// finished leaves the capture that was there.
TEST(HeadlessTool, ASaveBeyondTheFileSizeLimitFailsAndKeepsTheOldFile) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  WriteIdleRomSet(dir);
  const struct {
    const char* name;
    std::string before, after;  // the runner's words around the path
    std::string said;           // on standard error
  } saves[] = {
      // A state file holds the machine's 32K of memory.
      {"state file", "--run 0.1 --save-state ", "", std::strerror(EFBIG)},
      // A second of sound is 22050 bytes.
      {"sound", "--audio ", " --run 1", "could not be written completely"},
  };
  const std::string folder = dir.path() + "/saves";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  for (const auto& save : saves) {
    SCOPED_TRACE(save.name);
    const std::string path = folder + "/target";
    ASSERT_TRUE(WriteFile(path, "old"));
    // 16 blocks, of 512 or 1024 bytes as the shell counts.
    const ToolRun r =
        RunHeadlessProcess(dir, "ulimit -f 16;", "--dir " + dir.path() + " " + save.before + path + save.after);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(save.said), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFileText(path) == "old") << "the file was replaced by what did not fit";
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"target"}) << "a temporary file was left";
  }
}

// ---------------------------------------------------------------------------
// Actions, in-process

class HeadlessActions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    WriteIdleRomSet(dir_);
    HeadlessOptions options;
    options.dir = dir_.path();
    std::string error;
    ASSERT_TRUE(StartFreshProgram(options, error)) << error;
  }
  void TearDown() override { HeadlessStop(); }
  TempWorkingDir dir_;
};

TEST_F(HeadlessActions, RunAndTypeAdvanceMachineTime) {
  HeadlessRunSeconds(0.25);
  const int64_t afterRun = HeadlessEmulatedCycles();
  EXPECT_GE(afterRun, 500000);
  EXPECT_LT(afterRun, 500000 + 10000);
  std::vector<HeadlessKeystroke> strokes;
  std::string error;
  ASSERT_TRUE(HeadlessTextToKeystrokes("A\"B", strokes, error));
  HeadlessType(strokes);
  // Each stroke: 40 ms down, 40 ms up.
  const int64_t typed = HeadlessEmulatedCycles() - afterRun;
  EXPECT_GE(typed, 3 * 160000);
  EXPECT_LT(typed, 3 * 160000 + 6 * 10000);
}

TEST_F(HeadlessActions, MemoryIsPrintedInRowsOfSixteen) {
  for (int i = 0; i < 20; ++i) WriteMemory(0x18FE + i, 0xA0 + i);
  EXPECT_EQ(HeadlessMemoryHex(0x18FE, 20),
            "18FE: A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF\n"
            "190E: B0 B1 B2 B3\n");
  std::string output, error;
  HeadlessAction action;
  action.kind = HeadlessAction::Memory;
  action.address = 0x1900;
  action.length = 2;
  ASSERT_TRUE(HeadlessPerform(action, output, error));
  EXPECT_EQ(output, "1900: A2 A3\n");
}

TEST_F(HeadlessActions, ScreenTextFollowsTheCrtcStartAndWraps) {
  auto poke = [](int address, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) WriteMemory(address + static_cast<int>(i), text[i]);
  };
  for (int a = 0x7C00; a < 0x8000; ++a) WriteMemory(a, ' ');
  // Top bits are cleared; control codes and DEL show as spaces.
  poke(0x7C00 + 40, "\x81HELLO\xC1\x7F!");
  poke(0x7FD8, "LAST LINE OF THE");  // the last 16 cells of row 24
  CRTC_ScreenStartHigh = 0x28;
  CRTC_ScreenStartLow = 0x00;
  std::string text = HeadlessScreenText();
  ASSERT_EQ(text.size(), 25u * 41u);
  EXPECT_EQ(text.substr(41, 41), " HELLOA !" + std::string(31, ' ') + "\n");
  EXPECT_EQ(text.substr(24 * 41 + 24, 17), "LAST LINE OF THE\n");

  // A start of &7FD8: its second row is past &7FFF and wraps to &7C00.
  CRTC_ScreenStartHigh = 0x2B;
  CRTC_ScreenStartLow = 0xD8;
  text = HeadlessScreenText();
  EXPECT_EQ(text.substr(0, 41), "LAST LINE OF THE" + std::string(24, ' ') + "\n");
  EXPECT_EQ(text.substr(2 * 41, 9), " HELLOA !");
  CRTC_ScreenStartHigh = 0x28;
  CRTC_ScreenStartLow = 0x00;
}

// BREAK is the reset line: while it is down the host processor and the
// 65C02 beyond the Tube run no instruction, and the rest of the machine
// runs on (the clock, the video, whose vertical sync reaches the system
// VIA). On release the host starts from its reset vector, once. Also while
// the clock wraps during the hold, which moves the 65C02's count and asks
// for its catch-up again.
TEST(BreakKeyHold, HoldsBothProcessorsWhileTheMachineRunsOn) {
  for (const int startClock : {0, ClockWrapLimit - 150000}) {
    SCOPED_TRACE(startClock);
    TempWorkingDir dir;
    ASSERT_TRUE(dir.ok());
    WriteIdleRomSet(dir);
    HeadlessOptions options;
    options.dir = dir.path();
    options.programArgs = {"-Tube", "1"};
    std::string error;
    ClockCycles = startClock;
    ASSERT_TRUE(StartFreshProgram(options, error)) << error;
    // A loop in RAM that counts in &70-&71: INC &70, BNE +2, INC &71, JMP &2000.
    const unsigned char loop[] = {0xE6, 0x70, 0xD0, 0x02, 0xE6, 0x71, 0x4C, 0x00, 0x20};
    for (int i = 0; i < 9; ++i) WriteMemory(0x2000 + i, loop[i]);
    PC = 0x2000;
    HeadlessRunSeconds(0.01);
    EXPECT_NE(ReadMemory(0x70) | ReadMemory(0x71), 0);

    ASSERT_TRUE(HeadlessKey("BREAK", true, error));
    const int resetVector = PC;
    EXPECT_EQ(resetVector, 0xC000);
    PC = 0x2000;
    WriteMemory(0x70, 0);
    WriteMemory(0x71, 0);
    const int clock = ClockCycles;
    const int parasiteCycles = Tube65C02State.cycles;
    const int64_t before = HeadlessEmulatedCycles();
    SysViaWriteRegister(13, 0x02);  // the vertical sync flag (CA1) cleared
    HeadlessRunSeconds(0.1);
    EXPECT_EQ(ReadMemory(0x70) | ReadMemory(0x71), 0);
    EXPECT_EQ(PC, 0x2000);
    const bool wrapped = ClockCycles < clock;
    EXPECT_EQ(wrapped, startClock != 0);
    // The parasite's count moves only with the wrap (its image of the
    // host's step): it ran nothing.
    EXPECT_EQ(Tube65C02State.cycles, wrapped ? parasiteCycles - 0x5FFFFFFD : parasiteCycles);
    EXPECT_GE(HeadlessEmulatedCycles() - before, 200000);
    EXPECT_NE(SysViaReadRegister(13) & 0x02, 0);
    // A second press while down holds on; the release starts the processor.
    ASSERT_TRUE(HeadlessKey("BREAK", true, error));
    ASSERT_TRUE(HeadlessKey("BREAK", false, error));
    EXPECT_EQ(PC, resetVector);
    const int restarted = Tube65C02State.cycles;
    HeadlessRunSeconds(0.01);
    EXPECT_GT(Tube65C02State.cycles, restarted);
    // Up again without a press: nothing restarts.
    PC = 0x2000;
    ASSERT_TRUE(HeadlessKey("BREAK", false, error));
    EXPECT_EQ(PC, 0x2000);
    EXPECT_FALSE(HeadlessKey("NOKEY", true, error));
    HeadlessStop();
  }
}

}  // namespace
