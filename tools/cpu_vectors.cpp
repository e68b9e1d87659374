// cpu-vectors: checks the host processor against public test suites.
//
//   cpu-vectors --cpu nmos|master|parasite [--opcodes N] FILE_OR_DIR...
//       Runs per-instruction vectors (xx.bin, packed as described in the
//       test data's README): flat RAM, the initial state, one instruction,
//       then registers, RAM and the cycle count are compared. Every opcode
//       file is run (with OpCodes N, 3 unless given) except the NMOS JAM
//       opcodes and, for the 65C02s, the WDC chip's own instructions.
//       "parasite" is the Tube's 65C02 over its own memory; the vectors
//       whose bus cycles touch its Tube registers (&FEF8-&FEFF) assume RAM
//       there, so they are counted apart and not run.
//   cpu-vectors --cpu nmos|master|parasite --functional IMAGE [--success ADDR]
//       Runs a 64 KB functional-test image from 0x0400 until it loops on
//       itself, and reports whether that is the success address.
//   cpu-vectors --cpu nmos|master --bench IMAGE [--seconds S]
//       Runs the functional-test image over and over and prints emulated
//       cycles per host second.
//
// The processor is the product's own: the same instruction loop, over the
// memory layer's flat-RAM test mode.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/scheduler.h"
#include "core/tarnmem.h"
#include "tools/cpu_vectors_i86.h"
#include "tools/z80_vectors.h"
#include "tube/tube.h"
#include "tube/tube65c02.h"

namespace {

// The processor under test is the Tube's 65C02, not the host.
bool Parasite = false;

struct Options {
  bool master = false;
  bool parasite = false;
  int opcodes = 3;
  std::string functional;
  std::string bench;
  int success = -1;
  double seconds = 3.0;
  std::vector<std::string> paths;
};

bool ReadFile(const std::string& path, std::vector<unsigned char>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char block[65536];
  size_t n;
  out.clear();
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.insert(out.end(), block, block + n);
  std::fclose(f);
  return true;
}

void SetUpProcessor(const Options& opt) {
  MachineType = opt.master ? Master128 : ModelB;
  OpCodes = opt.opcodes;
  SkipUnsupportedOpcodes = 1;
  MemUseFlatRam();
  CpuSelectModel();
  IrqLines = 0;
  NmiLines = 0;
  CpuPrevNmiLines = 0;
  // The bare processor: no device asks for time.
  for (int e = 0; e < EventCount; ++e) SchedulerTrigger(static_cast<SchedulerEvent>(e)) = NeverTrigger;
  SchedulerRecompute();
  TubeParaIrqLines = 0;
  TubeParaNmiLine = 0;
  Tube65C02State = {};
}

// The memory and registers of the processor under test.
unsigned char* Ram() { return Parasite ? Tube65C02Memory : MainRam; }

void SetRegisters(int pc, int s, int a, int x, int y, int p) {
  if (Parasite) {
    Tube65C02Registers& r = Tube65C02State;
    r.pc = pc; r.s = static_cast<unsigned char>(s); r.a = a; r.x = x; r.y = y; r.p = static_cast<unsigned char>(p);
    return;
  }
  PC = pc; S = static_cast<unsigned char>(s); A = a; X = x; Y = y; PSR = static_cast<unsigned char>(p);
}

int RegisterPc() { return Parasite ? Tube65C02State.pc : PC; }

// One instruction; its cycle count.
int RunInstruction() {
  if (Parasite) {
    Tube65C02Step();
    return Tube65C02State.instructionCycles;
  }
  CpuExecuteInstruction();
  return CpuLastInstructionCycles;
}

bool IsParasiteTubeAddress(int address) { return (address & 0xFFF8) == 0xFEF8; }

// The opcodes left out of the comparison. On the NMOS 6502 the JAM opcodes
// halt the chip. The 65C02 vectors come from a WDC chip, whose bit
// instructions (the x7 and xF columns) and WAI/STP (0xCB, 0xDB) the Master's
// processor lacks.
bool LeftOut(int op, bool master) {
  if (master) return (op & 0x07) == 0x07 || op == 0xCB || op == 0xDB;
  static const int jam[] = {0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72, 0x92, 0xB2, 0xD2, 0xF2};
  return std::find(std::begin(jam), std::end(jam), op) != std::end(jam);
}

struct Reader {
  const std::vector<unsigned char>& d;
  size_t pos = 0;
  bool ok = true;
  int Byte() {
    if (pos >= d.size()) { ok = false; return 0; }
    return d[pos++];
  }
  int Word() { int hi = Byte(); return hi << 8 | Byte(); }
};

struct CpuState {
  int pc, s, a, x, y, p;
  std::vector<std::pair<int, int>> ram;
};

bool ReadState(Reader& r, CpuState& st) {
  st.pc = r.Word(); st.s = r.Byte(); st.a = r.Byte(); st.x = r.Byte(); st.y = r.Byte(); st.p = r.Byte();
  int n = r.Byte();
  st.ram.clear();
  for (int i = 0; i < n; ++i) {
    int addr = r.Word();
    st.ram.emplace_back(addr, r.Byte());
  }
  return r.ok;
}

struct FileResult {
  int passed = 0, failed = 0;
  std::string firstFailure;
};

FileResult RunVectorFile(const std::vector<unsigned char>& data, long& tubeSkipped) {
  FileResult result;
  unsigned char* ram = Ram();
  Reader r{data};
  while (r.pos < data.size()) {
    char name[11] = {0};
    for (int i = 0; i < 10; ++i) name[i] = static_cast<char>(r.Byte());
    CpuState in, out;
    if (!ReadState(r, in) || !ReadState(r, out)) break;
    int cycles = r.Byte();
    bool touchesTube = false;
    for (int i = 0; i < cycles; ++i) {
      touchesTube = IsParasiteTubeAddress(r.Word()) || touchesTube;
      r.Byte(); r.Byte();
    }
    if (!r.ok) break;
    if (Parasite && touchesTube) {
      tubeSkipped++;
      continue;
    }

    for (auto& [addr, value] : in.ram) ram[addr & 0xFFFF] = static_cast<unsigned char>(value);
    SetRegisters(in.pc, in.s, in.a, in.x, in.y, in.p);
    const int taken = RunInstruction();
    const Tube65C02Registers& para = Tube65C02State;
    const int pc = RegisterPc();
    const int s = Parasite ? para.s : S, a = Parasite ? para.a : A, x = Parasite ? para.x : X;
    const int y = Parasite ? para.y : Y, p = Parasite ? para.p : PSR;

    char why[160] = "";
    auto check = [&](const char* field, int want, int got) {
      if (!why[0] && want != got) std::snprintf(why, sizeof why, "%s expected 0x%X got 0x%X", field, want, got);
    };
    check("PC", out.pc, pc);
    check("S", out.s, s);
    check("A", out.a, a);
    check("X", out.x, x);
    check("Y", out.y, y);
    check("P", out.p & 0xCF, p & 0xCF);
    for (auto& [addr, value] : out.ram) {
      if (!why[0] && ram[addr & 0xFFFF] != value) {
        std::snprintf(why, sizeof why, "RAM[0x%04X] expected 0x%02X got 0x%02X", addr, value, ram[addr & 0xFFFF]);
      }
    }
    check("cycles", cycles, taken);
    if (why[0]) {
      if (result.failed++ == 0) result.firstFailure = std::string(name) + ": " + why;
    } else {
      result.passed++;
    }
    for (auto& [addr, value] : in.ram) ram[addr & 0xFFFF] = 0;
    for (auto& [addr, value] : out.ram) ram[addr & 0xFFFF] = 0;
  }
  return result;
}

void CollectFiles(const std::string& path, std::vector<std::string>& files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "cpu-vectors: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (!dir) return;
  std::vector<std::string> found;
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n.size() == 6 && n.substr(2) == ".bin") found.push_back(path + "/" + n);
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
}

int OpcodeOfFile(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') + 1);
  if (base.size() < 2) return -1;
  char* end = nullptr;
  std::string hex = base.substr(0, 2);
  long v = std::strtol(hex.c_str(), &end, 16);
  return (end && *end == 0) ? static_cast<int>(v) : -1;
}

int RunVectors(const Options& opt) {
  std::vector<std::string> files;
  for (auto& p : opt.paths) CollectFiles(p, files);
  SetUpProcessor(opt);
  long passed = 0, failed = 0, tubeSkipped = 0;
  int skipped = 0;
  for (auto& file : files) {
    int op = OpcodeOfFile(file);
    if (op < 0 || LeftOut(op, opt.master || opt.parasite)) {
      skipped++;
      continue;
    }
    std::vector<unsigned char> data;
    if (!ReadFile(file, data)) {
      std::fprintf(stderr, "cpu-vectors: cannot read %s\n", file.c_str());
      return 2;
    }
    FileResult r = RunVectorFile(data, tubeSkipped);
    passed += r.passed;
    failed += r.failed;
    if (r.failed) {
      std::printf("opcode %02X: %d passed, %d failed; first: %s\n", op, r.passed, r.failed, r.firstFailure.c_str());
    }
  }
  std::printf("%d opcode files skipped\n", skipped);
  if (opt.parasite) std::printf("%ld vectors touch the Tube registers at &FEF8-&FEFF: not run\n", tubeSkipped);
  std::printf("%ld passed, %ld failed\n", passed, failed);
  return failed == 0 && passed > 0 ? 0 : 1;
}

bool LoadImage(const std::string& path) {
  std::vector<unsigned char> image;
  if (!ReadFile(path, image) || image.size() != 65536) {
    std::fprintf(stderr, "cpu-vectors: %s is not a 64 KB image\n", path.c_str());
    return false;
  }
  std::memcpy(Ram(), image.data(), 65536);
  return true;
}

int RunFunctional(const Options& opt) {
  SetUpProcessor(opt);
  if (!LoadImage(opt.functional)) return 2;
  SetRegisters(0x0400, 0xFF, 0, 0, 0, FlagI);
  // Whole slices, as the machine runs, each followed by one instruction that
  // shows whether the program has come to its loop (the slice may have run
  // round it for a while: the count is the instructions run in all). The
  // parasite runs one instruction at a time.
  long long instructions = 0;
  int last = -1;
  while (instructions < 200000000LL) {
    if (!Parasite) {
      CpuExecuteSlice();
      instructions += CpuSliceInstructions;
    }
    int before = RegisterPc();
    RunInstruction();
    instructions++;
    if (RegisterPc() == before) {
      last = before;
      break;
    }
  }
  if (last < 0) {
    std::printf("no loop reached after %lld instructions\n", instructions);
    return 1;
  }
  std::printf("looped at 0x%04X after %lld instructions\n", last, instructions);
  if (opt.success >= 0) return last == opt.success ? 0 : 1;
  return 0;
}

int RunBench(const Options& opt) {
  SetUpProcessor(opt);
  std::vector<unsigned char> image;
  if (!ReadFile(opt.bench, image) || image.size() != 65536) {
    std::fprintf(stderr, "cpu-vectors: %s is not a 64 KB image\n", opt.bench.c_str());
    return 2;
  }
  auto restart = [&] {
    std::memcpy(MainRam, image.data(), 65536);
    PC = 0x0400;
    S = 0xFF;
    PSR = FlagI;
  };
  restart();
  long long cycles = 0;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  while (elapsed < opt.seconds) {
    for (int i = 0; i < 64; ++i) {
      int before = ClockCycles;
      CpuExecuteSlice();
      int delta = ClockCycles - before;
      if (delta < 0) delta += ClockWrapLimit;
      cycles += delta;
      // The test loops on itself when it ends (or fails): start it again.
      int pc = PC;
      CpuExecuteInstruction();
      if (PC == pc) restart();
    }
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::printf("emulated_cycles=%lld host_seconds=%.3f mhz=%.1f\n", cycles, elapsed, cycles / elapsed / 1e6);
  return 0;
}

void Usage() {
  std::fprintf(stderr,
               "usage: cpu-vectors --cpu nmos|master|parasite [--opcodes N] FILE_OR_DIR...\n"
               "       cpu-vectors --cpu 80186 [--metadata FILE] [--per-file N] [--show N] FILE_OR_DIR...\n"
               "       cpu-vectors --cpu nmos|master|parasite --functional IMAGE [--success ADDR]\n"
               "       cpu-vectors --cpu nmos|master --bench IMAGE [--seconds S]\n"
               "       cpu-vectors --cpu z80 FILE_OR_DIR... | --cpm FILE.COM\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--cpu" && std::string(argv[i + 1]) == "80186") return I86VectorsMain(argc, argv);
    if (std::string(argv[i]) == "--cpu" && std::string(argv[i + 1]) == "z80") return Z80VectorsMain(argc, argv);
  }
  Options opt;
  bool cpuGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) { Usage(); std::exit(2); }
      return argv[++i];
    };
    if (a == "--cpu") {
      std::string c = value();
      if (c != "nmos" && c != "master" && c != "parasite") { Usage(); return 2; }
      opt.master = c == "master";
      opt.parasite = Parasite = c == "parasite";
      cpuGiven = true;
    } else if (a == "--opcodes") {
      opt.opcodes = std::atoi(value().c_str());
      if (opt.opcodes < 1 || opt.opcodes > 3) { Usage(); return 2; }
    } else if (a == "--functional") {
      opt.functional = value();
    } else if (a == "--success") {
      opt.success = static_cast<int>(std::strtol(value().c_str(), nullptr, 0));
    } else if (a == "--bench") {
      opt.bench = value();
    } else if (a == "--seconds") {
      opt.seconds = std::atof(value().c_str());
    } else if (!a.empty() && a[0] == '-') {
      Usage();
      return 2;
    } else {
      opt.paths.push_back(a);
    }
  }
  if (!cpuGiven) { Usage(); return 2; }
  if (!opt.functional.empty()) return RunFunctional(opt);
  if (!opt.bench.empty()) {
    if (opt.parasite) { Usage(); return 2; }
    return RunBench(opt);
  }
  if (opt.paths.empty()) { Usage(); return 2; }
  return RunVectors(opt);
}
