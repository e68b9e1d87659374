// The Master 512 on a real Master 128: the 80186 boots BIOS images of our
// own (tests/i86bios, assembled with nasm into the build folder) and talks
// to the host's own Tube code in MOS 3.20, switched on by the desktop's
// command 40197 as a user would, after *CONFIGURE TUBE.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/machine_test_support.h"
#include "tests/test_support.h"

namespace {

class M512OnAMaster : public SharedRomSetTest {
 protected:
  // Boots the Master with the named BIOS image as other/bios.rom, turns the
  // Tube on in the CMOS RAM, switches the 80186 on and lets it run; the
  // screen text at the end.
  std::string Run(const std::string& bios) {
    const std::string image = std::string(VANTRY_BUILD_DIR "/i86bios/") + bios;
    const std::string rom = ReadFileText(image);
    EXPECT_EQ(rom.size(), 16384u) << image;
    dir_.WriteFile("roms/other/bios.rom", rom);
    const ToolRun r = Runner(dir_, "-Model 3 --run 3 --type '*CONFIGURE TUBE\\n' --run 0.5 --command 40197 --run 6 --text");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

TEST_F(M512OnAMaster, BootsFromTheResetVectorAndTalksOverR1AndR2) {
  // The BIOS starts at FFFF:0000 (its only way in is the jump at byte
  // 0x3FF0), prints its banner through R1 up to the zero byte the host's
  // start-up reads to, then waits for the host's start byte in R2: 0x80,
  // since the host has sent BASIC across and told it to run. It then asks
  // for OSBYTE 0 with X=1 over R2, which MOS 3.20 answers with 3.
  const std::string screen = Run("print.rom");
  EXPECT_NE(screen.find("Vantry 80186 test BIOS"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Start &80 OS &03"), std::string::npos) << screen;
}

TEST_F(M512OnAMaster, MovesABlockFromTheHostByDma) {
  // The host's Tube code starts a single-byte transfer to 0000:2000 and
  // writes 200 bytes into R3, each once the last is taken; the BIOS's DMA
  // channel 0 alone moves them, and the BIOS checks them and the byte after.
  const std::string screen = Run("dma.rom");
  EXPECT_NE(screen.find("Vantry 80186 DMA test BIOS"), std::string::npos) << screen;
  EXPECT_NE(screen.find("DMA block OK"), std::string::npos) << screen;
}

}  // namespace
