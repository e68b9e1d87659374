/*
 * Sets up one temporary working directory per process for the fuzz targets, holding an idle ROM
 * set, a short ROM, a PHROM image and the teletext font, and makes it the current directory,
 * removed at exit. FuzzStartMachine starts the headless machine there, only once, and
 * FuzzWriteInput puts bytes at a path beneath it. FuzzInput::file uses FuzzWriteInput to cut a
 * length-prefixed file out of the input. Any call that needs the directory goes through
 * FuzzWorkingDir, so it is made before first use.
 */
#include "tools/fuzz/fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "frontend/headless.h"

namespace {

void WriteWhole(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// An OS ROM whose reset vector points at a JMP to itself at &C000.
std::string IdleRom() {
  // Offset 0 sits at &C000, so offsets 0x3FFC-0x3FFD are the reset vector at &FFFC, here &C000,
  // where 4C 00 C0 is JMP &C000.
  std::string rom(16384, '\0');
  rom[0] = '\x4C';
  rom[1] = '\x00';
  rom[2] = '\xC0';
  rom[0x3FFC] = '\x00';
  rom[0x3FFD] = '\xC0';
  return rom;
}

std::string TheWorkingDir;

void RemoveWorkingDir() {
  std::error_code ignored;
  std::filesystem::remove_all(TheWorkingDir, ignored);
}

std::string MakeWorkingDir() {
  // mkdtemp fills in the XXXXXX in place, so afterwards the pattern holds the new directory's
  // name.
  char pattern[] = "/tmp/vantry-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  const std::string dir = pattern;
  for (const char* sub : {"/config", "/roms", "/roms/tarnstate", "/roms/discims", "/resources", "/discs", "/phroms"})
    mkdir((dir + sub).c_str(), 0755);
  WriteWhole(dir + "/roms/idle.rom", IdleRom());
  WriteWhole(dir + "/roms/short.rom", std::string(100, '\xEA'));
  std::string section = "idle.rom\n";
  // Four identical sections, each the OS ROM and then 16 banks, with bank 4 as RAM.
  for (int bank = 0; bank < 16; ++bank) section += bank == 4 ? "RAM\n" : "EMPTY\n";
  WriteWhole(dir + "/config/roms.cfg", section + section + section + section);
  WriteWhole(dir + "/phroms/phrom.bin", std::string(16384, '\x55'));
  std::ifstream font(std::string(VANTRY_SOURCE_DIR) + "/resources/teletext.fnt", std::ios::binary);
  std::stringstream s;
  s << font.rdbuf();
  WriteWhole(dir + "/resources/teletext.fnt", s.str());
  if (chdir(dir.c_str()) != 0) std::abort();
  TheWorkingDir = dir;
  // Registered only once TheWorkingDir holds the path, so the removal knows what to delete.
  std::atexit(RemoveWorkingDir);
  if (!std::getenv("VANTRY_FUZZ_LOG")) LogStream = std::fopen("/dev/null", "w");
  return dir;
}

}  // namespace

const std::string& FuzzWorkingDir() {
  static const std::string dir = MakeWorkingDir();
  return dir;
}

void FuzzStartMachine() {
  static bool started = false;
  if (started) return;
  started = true;
  // Dummy SDL drivers let the machine start without a display or sound device.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  HeadlessOptions options;
  options.dir = FuzzWorkingDir();
  std::string error;
  if (!HeadlessStart(options, error)) {
    std::fprintf(stderr, "the machine does not start: %s\n", error.c_str());
    std::abort();
  }
}

std::string FuzzWriteInput(const std::string& relative, const uint8_t* data, size_t size) {
  const std::string path = FuzzWorkingDir() + "/" + relative;
  WriteWhole(path, std::string(reinterpret_cast<const char*>(data), size));
  return path;
}

std::string FuzzInput::file(const std::string& relative) {
  const int low = next(0);
  const int high = next(0);
  // Missing length bytes read as 0, and the length is clamped to what is left: bytes 10 00 with 8
  // bytes after them give a file of 8 bytes.
  const size_t length = std::min<size_t>(static_cast<size_t>(low | high << 8), static_cast<size_t>(end - at));
  const std::string path = FuzzWriteInput(relative, at, length);
  at += length;
  return path;
}
