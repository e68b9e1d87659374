// Desktop commands given through the headless runner to real machines (the
// shared ROM set), and the runner's command and state-file actions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <chrono>
#include <string>
#include <vector>

#include "frontend/headless.h"
#include "tests/machine_test_support.h"
#include "tests/statefile_support.h"
#include "tests/test_support.h"

namespace {

// The screen lines of the runner's output, blanks trimmed on the right.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

// The line after the last one reading `command`.
std::string AnswerTo(const std::string& text, const std::string& command) {
  const std::vector<std::string> lines = Lines(text);
  for (size_t i = lines.size(); i-- > 0;) {
    if (lines[i] == command) return i + 1 < lines.size() ? lines[i + 1] : std::string();
  }
  return "(no line " + command + ")";
}

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

class CommandsOnRealMachines : public SharedRomSetTest {};

// A typed machine-code program at &900: LDA #0, then opcode &07 (shift &70
// left and OR it into A, one of the undocumented opcodes only OpCodes 3
// runs), STA &71, RTS.
const char* const SloProgram =
    "--type '?&70=&21:?&71=0:!&900=&700700A9:!&904=&607185:CALL &900\\n' --run 0.3 --memory 0x70 2";

TEST_F(CommandsOnRealMachines, OpCodes3RunsAnUndocumentedOpcode) {
  const ToolRun plain = Runner(dir_, std::string("-Model 0 --run 2 ") + SloProgram);
  ASSERT_EQ(plain.status, 0) << plain.err;
  // OpCodes 2 skips the opcode and its operand: &70 and A are untouched.
  EXPECT_NE(plain.out.find("0070: 21 00"), std::string::npos) << plain.out;

  const ToolRun all = Runner(dir_, std::string("-Model 0 --run 2 --command 40145 ") + SloProgram);
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("0070: 42 42"), std::string::npos) << all.out;
}

TEST_F(CommandsOnRealMachines, TheMasterCommandTurnsAModelBIntoAMaster) {
  const ToolRun r = Runner(dir_, "-Model 0 --run 1.5 --text --command 40106 --run 3 --text");
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t split = r.out.find("BBC Computer 32K");
  ASSERT_NE(split, std::string::npos) << r.out;
  const std::string after = r.out.substr(split);
  EXPECT_NE(after.find("Acorn MOS"), std::string::npos) << r.out;
  std::vector<std::string> lines = Lines(after);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), ">") << r.out;  // at the prompt
}

// The shared ROM set lacks the B+ operating system: the B+ command is
// refused with the reason, and the running machine keeps its program.
TEST_F(CommandsOnRealMachines, AModelWhoseRomSetIsIncompleteIsRefusedAndTheMachineRunsOn) {
  for (const char* model : {"0", "3"}) {
    SCOPED_TRACE(model);
    const ToolRun r = Runner(dir_, std::string("-Model ") + model +
                                       " --run 3 --type '10 PRINT \"KEPT\"\n' --run 0.3 --command 40171 --run 0.3 "
                                       "--type 'LIST\n' --run 0.3 --text");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Machine model 2 cannot be started: its ROM set is incomplete (" + dir_.path() +
                         "/roms/bplus/bpos2.rom cannot be opened); the machine runs on as it was."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(AnswerTo(r.out, ">LIST"), "   10 PRINT \"KEPT\"") << r.out;
  }
}

// A BASIC variable set before a save is back after a change and a restore:
// through the quick save (40040, 40041) and through the runner's own
// state-file actions.
TEST_F(CommandsOnRealMachines, QuickSaveAndRestoreBringBackAVariable) {
  const ToolRun quick = Runner(dir_,
                               "-Model 0 --run 2 --type 'X=42\\n' --command 40040 --type 'X=7\\n' --command 40041 "
                               "--run 0.1 --type 'PRINT X\\n' --run 0.3 --text");
  ASSERT_EQ(quick.status, 0) << quick.err;
  EXPECT_EQ(Trim(AnswerTo(quick.out, ">PRINT X")), "42") << quick.out;
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/tarnstate/quicksave.uef"));

  const std::string file = dir_.path() + "/saved.uef";
  const ToolRun named = Runner(dir_, "-Model 3 --run 3 --type 'Y%=1234\\n' --save-state " + file +
                                         " --type 'Y%=5\\n' --load-state " + file +
                                         " --run 0.1 --type 'PRINT Y%\\n' --run 0.3 --text");
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(Trim(AnswerTo(named.out, ">PRINT Y%")), "1234") << named.out;
}

// ---------------------------------------------------------------------------
// The runner's words and failures

TEST(HeadlessCommandOptions, ParsedInOrderWithTheOtherActions) {
  HeadlessOptions o;
  std::string error;
  ASSERT_TRUE(HeadlessParseArguments({"--run", "1", "--command", "40145", "--save-state", "a.uef", "--command",
                                      "0x9CA2", "--load-state", "b.uef"},
                                     o, error))
      << error;
  ASSERT_EQ(o.actions.size(), 5u);
  EXPECT_EQ(o.actions[1].kind, HeadlessAction::Command);
  EXPECT_EQ(o.actions[1].command, 40145);
  EXPECT_EQ(o.actions[2].kind, HeadlessAction::SaveState);
  EXPECT_EQ(o.actions[2].path, "a.uef");
  EXPECT_EQ(o.actions[3].command, 40098);
  EXPECT_EQ(o.actions[4].kind, HeadlessAction::LoadState);
  EXPECT_EQ(o.actions[4].path, "b.uef");

  const struct {
    std::vector<std::string> args;
    const char* reason;
  } bad[] = {
      {{"--command"}, "--command needs"},
      {{"--command", "x"}, "--command x"},
      {{"--command", "-1"}, "--command -1"},
      {{"--command", "99999999999"}, "--command 99999999999"},
      {{"--save-state"}, "--save-state needs"},
      {{"--load-state"}, "--load-state needs"},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(HeadlessParseArguments(c.args, o, error)) << c.args[0];
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(HeadlessCommandTool, StateFilesThatCannotBeUsedFailTheRun) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  WriteIdleRomSet(dir);
  dir.WriteFile("notastate.uef", "this is not a state file");
  // State files the machine refuses: a model that does not exist, and a
  // configuration cut short.
  dir.WriteFile("model9.uef",
                StateFileHeader() + StateChunkBytes(0x046A, std::string("\x09\x00\x00", 3) + std::string(13, '\0')));
  dir.WriteFile("cut.uef", StateFileHeader() + StateChunkBytes(0x046A, std::string("\x00", 1)));
  const struct {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"--run 0.01 --save-state " + dir.path() + "/no/such/dir/x.uef", 1, "cannot write the state file"},
      {"--load-state " + dir.path() + "/missing.uef", 1, "cannot be read as a state file"},
      {"--load-state " + dir.path() + "/notastate.uef", 1, "cannot be read as a state file"},
      {"--run 0.01 --load-state " + dir.path() + "/model9.uef", 1,
       "model9.uef is not loaded: its machine configuration chunk &046A at byte 12: it names machine model 9, "
       "which does not exist"},
      {"--run 0.01 --load-state " + dir.path() + "/cut.uef", 1,
       "machine configuration chunk &046A at byte 12: it holds 1 byte, fewer than the 3 it must"},
      // Saves never replace what is not a regular file, nor wait on it.
      {"--run 0.01 --save-state " + dir.path() + "/fifo", 1, "a FIFO, not a regular file"},
      {"--run 0.01 --save-state " + dir.path() + "/folder", 1, "a directory, not a regular file"},
      {"--run 0.01 --screenshot " + dir.path() + "/fifo", 1, "a FIFO, not a regular file"},
      {"--audio " + dir.path() + "/fifo --run 0.01", 1, "cannot write " + dir.path() + "/fifo"},
      {"--save-state " + dir.path() + "/good.uef --load-state " + dir.path() + "/good.uef --command 40103", 0,
       ""},
      {"--command 12345 --run 0.01", 2, "--command 12345: no desktop menu command has that identifier"},
  };
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir.path() + "/folder"));
  for (const auto& c : cases) {
    const ToolRun r = Runner(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_TRUE(std::filesystem::is_fifo(dir.path() + "/fifo")) << c.args;
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/folder")) << c.args;
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
}

// SIGTERM stops the runner within the action under way (a run of ten
// minutes of machine time here), and the signal ends it.
TEST(HeadlessCommandTool, SigtermStopsTheRunWithinAnAction) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  WriteIdleRomSet(dir);
  const auto start = std::chrono::steady_clock::now();
  // timeout sends SIGTERM after a second, and SIGKILL 20 seconds later.
  const ToolRun r = RunHeadlessProcess(dir, "timeout -k 20 -s TERM 1", "--dir " + dir.path() + " --run 600 --text");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 124) << r.err;  // the runner ended by the signal, not killed
  EXPECT_LT(seconds, 10.0);
  EXPECT_NE(r.err.find("stopped by signal 15"), std::string::npos) << r.err;
}

}  // namespace
