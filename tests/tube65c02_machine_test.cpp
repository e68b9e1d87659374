// The 65C02 second processor on the real ROM set: the client ROM talks to
// the host's Tube code (DNFS on the Model B, MOS 3.20 on the Master), BASIC
// is copied across and runs in the parasite, and discs load and save
// through the Tube's data transfers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/dfs_image.h"
#include "tests/machine_test_support.h"
#include "tests/test_support.h"

namespace {

class ParasiteMachine : public SampleDiscRomSetTest {
 protected:
  // The runner with `options` (model, Tube, disc), then `actions`; the
  // screen is the last --text.
  MachineRun Machine(const std::string& options, const std::string& actions, bool writes = false) {
    return RunHeadlessMachine(dir_, writes ? "TarnDiscWrites=1" : "env -u TarnDiscWrites", options + " " + actions);
  }

  // The screen line after the one where `command` was typed, without the
  // blanks that pad it to the screen's width.
  static std::string LineAfter(const std::string& screen, const std::string& command) {
    const size_t at = screen.find(">" + command);
    if (at == std::string::npos) return "";
    const size_t start = screen.find('\n', at);
    if (start == std::string::npos) return "";
    std::string line = screen.substr(start + 1, screen.find('\n', start + 1) - start - 1);
    return line.substr(0, line.find_last_not_of(' ') + 1);
  }

};

// BASIC in the parasite has the memory from &800 to its own start at &8000
// (the client ROM makes the language's address the top of user memory), in
// every screen mode.
TEST_F(ParasiteMachine, ModelBRunsBasicInTheParasite) {
  const MachineRun r =
      Machine("-Model 0 -Tube 1", "--run 3 --type 'PRINT ~PAGE, ~HIMEM\\n' --run 0.5 "
                                  "--type '10 FOR I%=1 TO 4:PRINT I%*I%;:NEXT\\nRUN\\n' --run 1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find("Acorn TUBE 6502 64K"), std::string::npos) << r.screen;
  EXPECT_EQ(LineAfter(r.screen, "PRINT ~PAGE, ~HIMEM"), "       800      8000") << r.screen;
  EXPECT_NE(r.screen.find("         1         4         9        16"), std::string::npos) << r.screen;
}

// The parasite's 3 MHz against the host's 2 MHz, which its interrupts and
// screen slow: the same loop takes 1.4-1.7 times as long on the host alone.
TEST_F(ParasiteMachine, ALoopRunsFasterInTheParasite) {
  const std::string loop = "T%=TIME:FOR I%=1TO20000:NEXT:P.TIME-T%";
  const std::string actions = "--run 3 --type '" + loop + "\\n' --run 8";
  const MachineRun host = Machine("-Model 0", actions);
  const MachineRun para = Machine("-Model 0 -Tube 1", actions);
  ASSERT_EQ(host.status, 0) << host.err;
  ASSERT_EQ(para.status, 0) << para.err;
  const long hostTime = std::strtol(LineAfter(host.screen, loop).c_str(), nullptr, 10);
  const long paraTime = std::strtol(LineAfter(para.screen, loop).c_str(), nullptr, 10);
  ASSERT_GT(hostTime, 0) << host.screen;
  ASSERT_GT(paraTime, 0) << para.screen;
  const double ratio = static_cast<double>(hostTime) / static_cast<double>(paraTime);
  EXPECT_GE(ratio, 1.4) << hostTime << " against " << paraTime;
  EXPECT_LE(ratio, 1.7) << hostTime << " against " << paraTime;
}

// CHAIN brings a program from the disc into parasite memory at its PAGE;
// SAVE sends the parasite's program back to the disc; the host alone then
// runs what the parasite saved.
TEST_F(ParasiteMachine, DiscTransfersRunBothWays) {
  const MachineRun chain = Machine("-Model 0 -Tube 1 " + disc_,
                                   "--run 5 --type 'CHAIN \"PROG\"\\n' --run 1.5 --type 'PRINT ~PAGE\\n' --run 0.5 "
                                   "--type '20 PRINT \"FROM THE\";2*3+1;\"TUBE\"\\nSAVE \"NEW\"\\n' --run 3",
                                   /*writes=*/true);
  ASSERT_EQ(chain.status, 0) << chain.err;
  EXPECT_NE(chain.screen.find("HELLO"), std::string::npos) << chain.screen;
  EXPECT_EQ(LineAfter(chain.screen, "PRINT ~PAGE"), "       800") << chain.screen;
  EXPECT_EQ(chain.screen.find("read only"), std::string::npos) << chain.screen;
  EXPECT_NE(ReadFileText(disc_).substr(0, 512).find("NEW"), std::string::npos) << "the catalogue holds no NEW";

  const MachineRun host = Machine("-Model 0 " + disc_, "--run 5 --type 'CHAIN \"NEW\"\\n' --run 2");
  ASSERT_EQ(host.status, 0) << host.err;
  EXPECT_NE(host.screen.find("HELLO"), std::string::npos) << host.screen;
  EXPECT_NE(host.screen.find("FROM THE7TUBE"), std::string::npos) << host.screen;
}

// A machine-state file carries the parasite (chunks 0x0470-0x0472): loaded
// into a machine started without the Tube, it brings the second processor
// back with its program and variables.
TEST_F(ParasiteMachine, AStateFileCarriesTheParasite) {
  const std::string state = dir_.path() + "/tube.uef";
  const MachineRun save = Machine("-Model 0 -Tube 1", "--run 3 --type '10 PRINT \"STATE\";6*7\nA%=12345\n' --run 1 "
                                                      "--save-state " + state);
  ASSERT_EQ(save.status, 0) << save.err;
  const MachineRun load = Machine("-Model 0", "--run 1 --load-state " + state +
                                                  " --run 0.5 --type 'RUN\nPRINT A%, ~PAGE\n' --run 1");
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(LineAfter(load.screen, "RUN"), "STATE42") << load.screen;
  EXPECT_EQ(LineAfter(load.screen, "PRINT A%, ~PAGE"), "     12345       800") << load.screen;
}

// On the Master the user configures the Tube in the CMOS RAM and switches
// the second processor on; the reset that follows finds it.
TEST_F(ParasiteMachine, MasterConfiguredForTheTube) {
  const MachineRun r = Machine("-Model 3", "--run 3 --type '*CONFIGURE TUBE\\n' --run 1 --command 40118 --run 3 "
                                           "--type 'PRINT ~PAGE\\n' --run 0.5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find("Acorn TUBE 6502 64K"), std::string::npos) << r.screen;
  EXPECT_EQ(LineAfter(r.screen, "PRINT ~PAGE"), "       800") << r.screen;
}

// BREAK resets the Tube and the parasite with the host: the client ROM
// sends its banner again, which the host's OS waits for, and BASIC in the
// parasite finds the program it had, kept in the parasite's memory, with
// OLD. The same for CTRL-BREAK, and on the Master configured for the Tube.
TEST_F(ParasiteMachine, BreakRestartsTheParasiteAndOldRecoversTheProgram) {
  struct Case {
    const char* what;
    const char* options;
    const char* setUp;
    const char* reset;
  };
  const char* const breakKey = "--down BREAK --run 0.1 --up BREAK";
  const char* const ctrlBreak = "--down CTRL --down BREAK --run 0.1 --up BREAK --run 0.5 --up CTRL";
  const char* const masterTube = "--type '*CONFIGURE TUBE\\n' --run 1 --command 40118 --run 3";
  const Case cases[] = {
      {"Model B, BREAK", "-Model 0 -Tube 1", "", breakKey},
      {"Model B, CTRL-BREAK", "-Model 0 -Tube 1", "", ctrlBreak},
      {"Master, BREAK", "-Model 3", masterTube, breakKey},
      {"Master, CTRL-BREAK", "-Model 3", masterTube, ctrlBreak},
  };
  for (const Case& c : cases) {
    const MachineRun r = Machine(c.options, std::string("--run 3 ") + c.setUp +
                                                " --type '10 PRINT \"KEPT\"\\n' --run 0.5 " + c.reset +
                                                " --run 5 --type 'OLD\\nLIST\\n' --run 1");
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_NE(r.screen.find("Acorn TUBE 6502 64K"), std::string::npos) << c.what << "\n" << r.screen;
    EXPECT_EQ(LineAfter(r.screen, "LIST"), "   10 PRINT \"KEPT\"") << c.what << "\n" << r.screen;
  }
}

}  // namespace
