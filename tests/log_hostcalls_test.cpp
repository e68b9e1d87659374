// Log lines, host-call substitutes and the disassembler.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/debugger.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/tarnmem.h"

namespace {

// Runs `write` with the log on a temporary file and returns what it wrote.
template <typename F>
std::string Logged(F write) {
  // The log stream in use is kept and put back before the file is read, so later tests log where
  // they did before.
  FILE* saved = LogStream;
  FILE* f = std::tmpfile();
  LogStream = f;
  write();
  LogStream = saved;
  // Writing left the position at the end, so reading starts again from the beginning.
  std::rewind(f);
  std::string out;
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<char>(c));
  std::fclose(f);
  return out;
}

// Each entry writes its prefix, then the formatted text, then a newline unless the format itself
// ends with one: "%sx" gives "ax\n" and "%s\n" gives "c\n".
TEST(Log, PrefixesAndTheNewlineRule) {
  struct Case {
    void (*entry)(const char*, ...);
    const char* format;
    const char* arg;
    const char* expected;
  };
  const Case cases[] = {
      {LogFatal, "%sx", "a", "[FATAL] ax\n"},
      {LogInfo, "%s", "b", "[INFO]  b\n"},
      {LogError, "%s\n", "c", "[ERROR] c\n"},
      // The rule looks at the format only: an argument's newline does not count.
      {LogWarn, "%s", "d\n", "[WARN]  d\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Logged([&] { c.entry(c.format, c.arg); }), c.expected);
  }
  // An empty argument still gives the prefix and the closing newline.
  EXPECT_EQ(Logged([] { LogWarn("%s", ""); }), "[WARN]  \n");
  // A debug entry writes nothing at the level in force here.
  EXPECT_EQ(Logged([] { LogDebug("%s%d", "ignored", 3); }), "");
  EXPECT_EQ(std::string(LogLevelPrefix[5]), "      X ");
  // Every prefix is 8 characters wide, so message texts start in the same column.
  for (const char* p : LogLevelPrefix) EXPECT_EQ(std::string(p).size(), 8u);
}

TEST(Log, SourcePositionAndClose) {
  // Only the file name after the last slash is kept, followed by the line number and ": ".
  EXPECT_EQ(LogSourcePosition("/a/b/romset.cpp", 42), "romset.cpp: 42: ");
  FILE* saved = LogStream;
  LogOpen();
  EXPECT_EQ(LogStream, stderr);
  LogClose();
  EXPECT_EQ(LogStream, nullptr);
  // A second close leaves the stream null.
  LogClose();
  EXPECT_EQ(LogStream, nullptr);
  LogStream = saved;
}

TEST(Log, ConsoleLinesGoToStandardOutputWithoutPrefix) {
  testing::internal::CaptureStdout();
  ConsoleLine("loaded keymap: %s", "kbd/default.kbd");
  ConsoleLine("left\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "loaded keymap: kbd/default.kbd\nleft\n");
}

// What a message box would show reaches the log, as the handheld shows none.
TEST(HostCalls, MessageBoxesAreLogged) {
  // The box's title and text are joined as "title: text" in a warning line.
  std::string logged = Logged([] { MessageBoxStub(0, "Disc image missing", "Vantry", MbIconError); });
  EXPECT_NE(logged.find("[WARN]  "), std::string::npos);
  EXPECT_NE(logged.find("Vantry: Disc image missing"), std::string::npos);
}

TEST(Disassembler, LinesAndLengths) {
  // The flat RAM map lets bytes stored in MainRam be read back by the disassembler at the same
  // addresses.
  MemUseFlatRam();
  auto line = [](int address, const std::vector<int>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) MainRam[address + i] = static_cast<unsigned char>(bytes[i]);
    char text[128];
    int length = DisassembleToText(address, 1, text, sizeof text);
    return std::make_pair(length, std::string(text));
  };
  MachineType = ModelB;
  auto [len1, inc] = line(0x2000, {0x1A});
  EXPECT_EQ(len1, 1);
  EXPECT_EQ(inc.substr(0, 15), "2000 1A        ");
  EXPECT_NE(inc.find("???"), std::string::npos);
  MachineType = Master128;
  EXPECT_NE(line(0x2000, {0x1A}).second.find("INC A"), std::string::npos);
  MachineType = ModelB;
  // The branch offset 0xFE is -2, so the target is 0x1000 + 2 - 2 = 0x1000.
  auto [len2, bne] = line(0x1000, {0xD0, 0xFE});
  EXPECT_EQ(len2, 2);
  EXPECT_NE(bne.find("BNE 1000"), std::string::npos);
  EXPECT_NE(line(0x3000, {0x5F}).second.find("?5F"), std::string::npos);
  EXPECT_NE(line(0x3000, {0xBD, 0x34, 0x12}).second.find("LDA 1234,X"), std::string::npos);
  EXPECT_NE(line(0x3000, {0xB1, 0x70}).second.find("LDA (70),Y"), std::string::npos);
  EXPECT_NE(line(0x3000, {0xA9, 0x05}).second.find("LDA #05"), std::string::npos);
  EXPECT_NE(line(0x3000, {0x6C, 0xFF, 0x20}).second.find("JMP (20FF)"), std::string::npos);
  EXPECT_EQ(OpcodeInfoTable[0x89].mode & ModeUndefined, ModeUndefined);  // BIT # is not in the table
  // A small buffer is never overrun.
  char tiny[6];
  // Five characters and the terminator fill the 6-byte buffer.
  DisassembleToText(0x3000, 1, tiny, sizeof tiny);
  EXPECT_EQ(std::string(tiny).size(), 5u);
}

}  // namespace
