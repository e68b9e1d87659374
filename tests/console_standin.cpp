// Stand-in files for the console's devices: see console_standin.h.
#include "tests/console_standin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

const uint64_t RegisterBase = 0xC0000000u;
const uint64_t RegisterEnd = RegisterBase + 0x10000u;

// Writes the value low byte first at the block's base plus `offset`: 0x4904 lands as bytes 04 49.
// A failed write is ignored.
void PutRegister(int file, uint32_t offset, uint16_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
  (void)!pwrite(file, bytes, 2, static_cast<off_t>(RegisterBase + offset));
}

}  // namespace

StandInConsole::StandInConsole() { std::filesystem::create_directories(dir_.File("dev")); }

void StandInConsole::AddMemory(uint16_t pll, uint16_t divider, uint16_t setting, uint16_t source,
                               uint16_t destination, uint64_t size) {
  // O_TRUNC clears any earlier dev/mem, so each call starts a fresh block with only the registers
  // below set.
  int file = ::open(File("dev/mem").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (file == -1) return;
  (void)!ftruncate(file, static_cast<off_t>(size ? size : RegisterEnd));
  // Registers are written only when the file reaches the block's end. A shorter file keeps only
  // the gap ftruncate made, which the tests check holds no written blocks.
  if (!size || size >= RegisterEnd) {
    PutRegister(file, 0x910, setting);
    PutRegister(file, 0x912, pll);
    PutRegister(file, 0x91C, divider);
    PutRegister(file, 0x28E4, destination);
    PutRegister(file, 0x290C, source);
  }
  ::close(file);
}

uint16_t StandInConsole::Register(uint32_t offset) const {
  int file = ::open(File("dev/mem").c_str(), O_RDONLY);
  if (file == -1) return 0;
  unsigned char bytes[2] = {0, 0};
  const bool read = pread(file, bytes, 2, static_cast<off_t>(RegisterBase + offset)) == 2;
  ::close(file);
  // Reassembles the two bytes little-endian. A missing file or a short read gives 0.
  return read ? static_cast<uint16_t>(bytes[0] | bytes[1] << 8) : 0;
}

void StandInConsole::AddScript(const std::string& name, const std::string& body) {
  const std::string path = File(name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The shebang is prepended so the body runs under /bin/sh. The chmod makes it executable.
  WriteFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

void StandInConsole::AddModuleLoader(bool loads, int status) {
  // Appends one line per run, so repeated runs show up in the log. `: >` creates an empty
  // dev/mmuhack.
  std::string body = "echo \"$*|$(pwd)\" >> '" + File("insmod.log") + "'\n";
  if (loads) body += ": > '" + File("dev/mmuhack") + "'\n";
  body += "exit " + std::to_string(status) + "\n";
  AddScript("sbin/insmod", body);
}

std::string StandInConsole::ModuleLoaderLog() const { return ReadFileText(File("insmod.log")); }

void StandInConsole::AddMmuPatchDevice() { WriteFile(File("dev/mmuhack"), ""); }

void StandInConsole::AddMixer() { WriteFile(File("dev/mixer"), ""); }

void StandInConsole::AddLauncher() {
  // `$0` records the path the launcher was started by.
  AddScript("usr/gp2x/gp2xmenu", "echo \"$0|$(pwd)\" > '" + File("launcher.log") + "'\n");
}
