// A folder of stand-in files for the console's devices, for the platform's
// console-device code to run on (PlatformUseConsoleDevices with the
// folder): dev/mem, a sparse file reaching the system-on-chip register
// block at offset 0xC0000000; sbin/insmod, a script that records how it was
// run and can make dev/mmuhack; dev/mixer; and the launcher
// usr/gp2x/gp2xmenu, a script that records how it was started.
#pragma once

#include <cstdint>
#include <string>

#include "tests/test_support.h"

class StandInConsole {
 public:
  StandInConsole();
  const std::string& root() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }

  // dev/mem of `size` bytes (by default up to the register block's end),
  // holding a console's clock registers: PLL value (0x912) and divider
  // (0x91C); the PLL setting 0x910 holds `setting`, the copy's source
  // 0x290C `source` and its destination 0x28E4 `destination`.
  void AddMemory(uint16_t pll, uint16_t divider, uint16_t setting = 0xBEEF, uint16_t source = 0x0140,
                 uint16_t destination = 0, uint64_t size = 0);
  // A 16-bit register of the stand-in block (0 when the file ends before it).
  uint16_t Register(uint32_t offset) const;

  // sbin/insmod: records "ARGUMENTS|WORKING DIRECTORY" lines in
  // insmod.log; makes dev/mmuhack when `loads`, and exits with `status`.
  void AddModuleLoader(bool loads, int status = 0);
  std::string ModuleLoaderLog() const;

  void AddMmuPatchDevice();
  void AddMixer();
  // usr/gp2x/gp2xmenu: writes "ARGUMENT 0|WORKING DIRECTORY" to launcher.log.
  void AddLauncher();

 private:
  void AddScript(const std::string& name, const std::string& body);
  TempDir dir_;
};
