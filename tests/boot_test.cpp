// Whole machines: the real ROM set boots through the program's own start-up
// (the headless runner's code), takes typing and runs BASIC.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/devices.h"
#include "core/tarnmem.h"
#include "frontend/headless.h"
#include "tests/machine_test_support.h"
#include "video_sound/video.h"
#include "video_sound/video_state.h"

namespace {

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> ScreenLines() {
  std::vector<std::string> lines;
  const std::string text = HeadlessScreenText();
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(Trim(text.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

std::string LastNonEmpty(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!it->empty()) return *it;
  }
  return std::string();
}

// The lines that follow the last line reading `command`, up to the next
// prompt.
std::vector<std::string> OutputOf(const std::string& command) {
  const std::vector<std::string> lines = ScreenLines();
  std::vector<std::string> out;
  for (size_t i = lines.size(); i-- > 0;) {
    if (lines[i] != command) continue;
    for (size_t j = i + 1; j < lines.size() && lines[j].rfind('>', 0) != 0; ++j) out.push_back(lines[j]);
    break;
  }
  return out;
}

void Press(const std::string& key) {
  std::string error;
  ASSERT_TRUE(HeadlessKey(key, true, error)) << error;
  HeadlessRunSeconds(0.04);
  ASSERT_TRUE(HeadlessKey(key, false, error)) << error;
}

std::string Dump() { return "\nscreen:\n" + HeadlessScreenText(); }

class RealMachine : public SharedRomMachine {
 protected:
  void Boot(int model) { StartModel(model); }
  void Type(const std::string& text, double settle = 0.3) { SharedRomMachine::Type(text, settle); }
};

TEST_F(RealMachine, ModelBBootsToBasicAndCalculates) {
  Boot(0);
  if (IsSkipped() || HasFatalFailure()) return;
  HeadlessRunSeconds(3);
  const std::string screen = HeadlessScreenText();
  EXPECT_NE(screen.find("BBC Computer 32K"), std::string::npos) << Dump();
  EXPECT_NE(screen.find("DFS"), std::string::npos) << Dump();
  EXPECT_NE(screen.find("BASIC"), std::string::npos) << Dump();
  EXPECT_EQ(LastNonEmpty(ScreenLines()), ">") << Dump();

  Type("PRINT 2+2\n");
  EXPECT_EQ(OutputOf(">PRINT 2+2"), std::vector<std::string>{"4"}) << Dump();

  // The converter's channels rest at the centre: 0x7FFF converted to 12
  // bits and returned in the top of the 16-bit reading.
  Type("PRINT ADVAL(1),ADVAL(2)\n");
  EXPECT_EQ(OutputOf(">PRINT ADVAL(1),ADVAL(2)"), std::vector<std::string>{"32752     32752"}) << Dump();

  Type("PRINT \"A\";CHR$(66);\"+*=?\"\n");
  EXPECT_EQ(OutputOf(">PRINT \"A\";CHR$(66);\"+*=?\""), std::vector<std::string>{"AB+*=?"}) << Dump();
}

TEST_F(RealMachine, ModelBRunsATypedProgram) {
  Boot(0);
  if (IsSkipped() || HasFatalFailure()) return;
  HeadlessRunSeconds(3);
  Type("10 A%=0\n20 REPEAT A%=A%+1:PRINT A%*A%\n30 UNTIL A%=5\nRUN\n", 1.0);
  EXPECT_EQ(OutputOf(">RUN"), (std::vector<std::string>{"1", "4", "9", "16", "25"})) << Dump();
}

TEST_F(RealMachine, ModelBCentisecondTimerKeepsMachineTime) {
  Boot(0);
  if (IsSkipped() || HasFatalFailure()) return;
  HeadlessRunSeconds(3);
  // f0 types the command, so the two readings are exactly one second of
  // machine time apart.
  Type("*KEY0 PRINT TIME|M\n");
  Press("F0");
  HeadlessRunSeconds(0.96);
  Press("F0");
  HeadlessRunSeconds(0.5);

  const std::vector<std::string> lines = ScreenLines();
  std::vector<long> times;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == ">PRINT TIME") times.push_back(std::strtol(lines[i + 1].c_str(), nullptr, 10));
  }
  ASSERT_EQ(times.size(), 2u) << Dump();
  EXPECT_NEAR(times[1] - times[0], 100, 2) << Dump();
}

TEST_F(RealMachine, MasterBootsAndKeepsItsConfiguration) {
  Boot(3);
  if (IsSkipped() || HasFatalFailure()) return;
  HeadlessRunSeconds(4);
  EXPECT_NE(HeadlessScreenText().find("Acorn MOS"), std::string::npos) << Dump();
  EXPECT_EQ(LastNonEmpty(ScreenLines()), ">") << Dump();

  Type("PRINT 2+2\n");
  EXPECT_EQ(OutputOf(">PRINT 2+2"), std::vector<std::string>{"4"}) << Dump();

  // The configuration lives in the CMOS RAM: written by *CONFIGURE, read
  // back by *STATUS.
  Type("*CONFIGURE MODE 3\n", 0.5);
  Type("*STATUS MODE\n", 0.5);
  const std::string screen = HeadlessScreenText();
  EXPECT_EQ(screen.find("Bad"), std::string::npos) << Dump();
  // MOS 3.20 answers *STATUS with one option by its value alone (the full
  // *STATUS list shows "Mode     7"); accept either form.
  bool shown = false;
  for (std::string line : OutputOf(">*STATUS MODE")) {
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (Trim(line) == "3" || (line.rfind("mode", 0) == 0 && Trim(line.substr(4)) == "3")) shown = true;
  }
  EXPECT_TRUE(shown) << Dump();
  std::error_code error;
  EXPECT_EQ(std::filesystem::file_size(dir_.path() + "/roms/tarnstate/cmos.ram", error), 50u) << error.message();
}

// *CONFIGURE outlives the program: on a working directory without the CMOS
// file's folder, the Master writes the file (within a second, and at the
// latest when it quits), and the next start reads it.
TEST_F(RealMachine, MasterConfigurationSurvivesAQuit) {
  Boot(3);
  if (IsSkipped() || HasFatalFailure()) return;
  std::filesystem::remove_all(dir_.path() + "/roms/tarnstate");
  HeadlessRunSeconds(4);
  Type("*CONFIGURE MODE 3\n", 0.5);

  // Quit and start again.
  StartAgain(3);
  if (HasFatalFailure()) return;
  std::error_code error;
  EXPECT_EQ(std::filesystem::file_size(dir_.path() + "/roms/tarnstate/cmos.ram", error), 50u) << error.message();
  HeadlessRunSeconds(4);
  // It starts in MODE 3: 80 columns of rows of ten scan lines.
  EXPECT_EQ(CRTC_HorizontalDisplayed, 80);
  EXPECT_EQ(CRTC_ScanLinesPerChar, 9);
  Type("MODE 7\n*STATUS MODE\n", 0.5);
  bool shown = false;
  for (std::string line : OutputOf(">*STATUS MODE")) {
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (Trim(line) == "3" || (line.rfind("mode", 0) == 0 && Trim(line.substr(4)) == "3")) shown = true;
  }
  EXPECT_TRUE(shown) << Dump();
}

// A program that writes the CMOS RAM in a loop (OSBYTE &A2) costs a rewrite
// of the file a second at most, and its last value is in the file after
// the quit and back in the machine at the next start.
TEST_F(RealMachine, MasterLoopWritingTheCmosRamKeepsItsLastValue) {
  Boot(3);
  if (IsSkipped() || HasFatalFailure()) return;
  HeadlessRunSeconds(3);
  Type("FOR I%=1 TO 2000:A%=&A2:X%=40:Y%=I% MOD 256:CALL &FFF4:NEXT:PRINT \"DONE\"\n", 9);
  ASSERT_NE(HeadlessScreenText().find("DONE"), std::string::npos) << Dump();
  StartAgain(3);
  if (HasFatalFailure()) return;
  const std::string cmos = ReadFileText(dir_.path() + "/roms/tarnstate/cmos.ram");
  ASSERT_EQ(cmos.size(), 50u);
  EXPECT_EQ(static_cast<unsigned char>(cmos[40]), 2000 % 256);
  HeadlessRunSeconds(4);
  Type("A%=&A1:X%=40\nY%=(USR&FFF4 AND &FF0000) DIV &10000\nPRINT Y%\n", 0.5);
  EXPECT_EQ(OutputOf(">PRINT Y%"), std::vector<std::string>{"208"}) << Dump();
}

}  // namespace
