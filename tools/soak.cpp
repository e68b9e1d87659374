// Soak run: random code on every model, with no second processor and with
// each of the three.
//
//   vantry-soak [--cycles N] [--seed S] [--slice-limit SECONDS]
//
// For each model (Model B, B with the RAM board, B+, Master 128) and each
// second processor (none, the 65C02, the Acorn Z80, the 80186) the machine
// starts on an operating system ROM of random bytes whose vectors lead into
// RAM, with sideways RAM in banks 4-7; main, shadow, private, ANDY, HAZEL
// and sideways RAM are filled with random bytes, and so is the second
// processor's memory, which it starts to run at a random address; between
// slices of 20,000 cycles the paging registers (&FE30, &FE34) take random
// values and now and then each processor jumps to a random address.
// Whatever the code does to the chips, the host must survive it: a crash
// or a sanitizer report ends the process; a slice that takes longer than
// the limit (default 20 s, thousands of times its normal cost) is a host
// hang and ends it with status 3. Status 0 and one line per run otherwise:
//   model 0 tube Z80: 2000000 cycles in 0.41 s
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/6502core.h"
#include "core/devices.h"
#include "core/log.h"
#include "core/tarnmem.h"
#include "frontend/headless.h"
#include "tube/i86_state.h"
#include "tube/tube65c02.h"
#include "tube/z80.h"
#include "tube/z80_state.h"

namespace {

constexpr int SliceCycles = 20000;

void WriteWhole(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A working directory with a random OS ROM (vectors into RAM) for every
// model and sideways RAM in banks 4-7.
std::string MakeWorkingDir(std::mt19937& random) {
  char pattern[] = "/tmp/vantry-soak-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  const std::string dir = pattern;
  for (const char* sub : {"/config", "/roms", "/roms/tarnstate", "/resources", "/discs"})
    mkdir((dir + sub).c_str(), 0755);
  std::string rom(16384, '\0');
  for (char& c : rom) c = static_cast<char>(random());
  for (int vector = 0x3FFA; vector < 0x4000; vector += 2) {
    rom[vector] = static_cast<char>(random());
    rom[vector + 1] = static_cast<char>(random() % 0x80);  // into RAM
  }
  WriteWhole(dir + "/roms/random.rom", rom);
  std::string section = "random.rom\n";
  for (int bank = 15; bank >= 0; --bank) section += bank >= 4 && bank <= 7 ? "RAM\n" : "EMPTY\n";
  WriteWhole(dir + "/config/roms.cfg", section + section + section + section);
  std::ifstream font(std::string(VANTRY_SOURCE_DIR) + "/resources/teletext.fnt", std::ios::binary);
  std::stringstream s;
  s << font.rdbuf();
  WriteWhole(dir + "/resources/teletext.fnt", s.str());
  return dir;
}

template <size_t N>
void Fill(unsigned char (&memory)[N], std::mt19937& random) {
  for (unsigned char& b : memory) b = static_cast<unsigned char>(random());
}

void FillMachine(std::mt19937& random) {
  Fill(MainRam, random);
  Fill(ShadowRam, random);
  Fill(PrivateRam, random);
  Fill(AndyRam, random);
  Fill(HazelRam, random);
  Fill(BoardShadowRam, random);
  for (int bank = 0; bank < 16; ++bank) {
    if (!BankIsRam[bank]) continue;
    for (unsigned char& b : PagedRomBanks[bank]) b = static_cast<unsigned char>(random());
  }
  MemRebuildPages();
}

// The second processors, and the desktop command that switches each on
// (0: started with "-Tube 1").
enum Parasite { NoParasite, Parasite65C02, ParasiteZ80, Parasite80186, ParasiteKinds };
const char* const ParasiteNames[ParasiteKinds] = {"none", "65C02", "Z80", "80186"};
const int ParasiteCommands[ParasiteKinds] = {0, 0, 40198, 40197};

void FillParasite(int parasite, std::mt19937& random) {
  switch (parasite) {
    case Parasite65C02:
      Fill(Tube65C02Memory, random);
      break;
    case ParasiteZ80:
      Fill(Z80Ram, random);
      Z80RomPagedIn = static_cast<int>(random() & 1);
      break;
    case Parasite80186:
      Fill(I86Memory, random);
      I86Reg.Regs[RegSP] = static_cast<uint16_t>(random());
      I86LoadSeg(SegSS, static_cast<uint16_t>(random()));
      break;
    default:
      break;
  }
}

// The second processor goes on at a random address.
void JumpParasite(int parasite, std::mt19937& random) {
  switch (parasite) {
    case Parasite65C02: Tube65C02State.pc = static_cast<uint16_t>(random()); break;
    case ParasiteZ80: Z80State.pc = static_cast<uint16_t>(random()); break;
    case Parasite80186:
      I86LoadCsIp(static_cast<uint16_t>(random()), static_cast<uint16_t>(random()));
      I86Halted = 0;
      break;
    default: break;
  }
}

void SliceTooLong(int) {
  static const char text[] = "vantry-soak: a slice took longer than the limit: the host hangs\n";
  if (write(2, text, sizeof text - 1) < 0) {
  }
  _exit(3);
}

bool ParseNumber(const char* text, long long& value) {
  char* end = nullptr;
  value = std::strtoll(text, &end, 0);
  return end && *end == '\0' && end != text && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  long long cycles = 2000000, seed = 1, limit = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    long long* target = word == "--cycles" ? &cycles : word == "--seed" ? &seed : word == "--slice-limit" ? &limit : nullptr;
    if (!target || i + 1 >= argc || !ParseNumber(argv[i + 1], *target)) {
      std::fprintf(stderr, "usage: vantry-soak [--cycles N] [--seed S] [--slice-limit SECONDS]\n");
      return 2;
    }
    ++i;
  }
  if (limit < 1) limit = 1;
  std::mt19937 random(static_cast<unsigned>(seed));
  const std::string dir = MakeWorkingDir(random);
  std::signal(SIGALRM, SliceTooLong);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  int status = 0;
  for (int model = 0; model < 4 && status == 0; ++model) {
    for (int parasite = 0; parasite < ParasiteKinds && status == 0; ++parasite) {
      const char* name = ParasiteNames[parasite];
      HeadlessOptions options;
      options.dir = dir;
      options.programArgs = {"-Model", std::to_string(model), "-Tube", parasite == Parasite65C02 ? "1" : "0"};
      std::string error;
      if (!HeadlessStart(options, error)) {
        std::fprintf(stderr, "vantry-soak: model %d tube %s does not start: %s\n", model, name, error.c_str());
        status = 1;
        break;
      }
      if (ParasiteCommands[parasite]) {
        HeadlessAction action;
        action.kind = HeadlessAction::Command;
        action.command = ParasiteCommands[parasite];
        std::string output;
        if (!HeadlessPerform(action, output, error)) {
          std::fprintf(stderr, "vantry-soak: model %d: the %s does not switch on: %s\n", model, name, error.c_str());
          status = 1;
          HeadlessStop();
          break;
        }
      }
      // The program's log would be megabytes of the random code's doings.
      FILE* quiet = std::fopen("/dev/null", "w");
      FILE* log = LogStream;
      if (quiet) LogStream = quiet;
      FillMachine(random);
      FillParasite(parasite, random);
      JumpParasite(parasite, random);
      PC = static_cast<int>(random() % 0x8000);
      const auto start = std::chrono::steady_clock::now();
      const int64_t first = HeadlessEmulatedCycles();
      long long done = 0;
      while (done < cycles) {
        if (random() % 4 == 0) MemWriteSlow(0xFE30, static_cast<int>(random() & 0xFF));
        if (random() % 4 == 0) MemWriteSlow(0xFE34, static_cast<int>(random() & 0xFF));
        if (random() % 16 == 0) PC = static_cast<int>(random() & 0xFFFF);
        // A halted 80186 (random code halts it often) goes on elsewhere too.
        if (random() % 16 == 0 || (parasite == Parasite80186 && I86Halted)) JumpParasite(parasite, random);
        alarm(static_cast<unsigned>(limit));
        HeadlessRunSeconds(SliceCycles / 2e6);
        alarm(0);
        const long long before = done;
        done = HeadlessEmulatedCycles() - first;
        // The runner stops early only for a processor that does not advance.
        if (done == before) {
          std::fprintf(stderr, "vantry-soak: model %d tube %s: the processor stopped at &%04X\n", model, name, PC);
          status = 1;
          break;
        }
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      LogStream = log;
      if (quiet) std::fclose(quiet);
      HeadlessStop();
      AcornZ80 = 0;
      Tube186Enabled = 0;
      Z80Running = 0;
      std::printf("model %d tube %s: %lld cycles in %.2f s\n", model, name, done, seconds);
      std::fflush(stdout);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
