// cpu-vectors --cpu z80: checks the Z80 interpreter against public test data.
//
//   cpu-vectors --cpu z80 FILE_OR_DIR...
//       Runs the per-instruction vectors (*.json or *.json.gz, as the test
//       data's README describes): flat RAM, the initial registers, one
//       instruction, then the registers, the listed RAM bytes, the port
//       traffic and the T-states against the pacing table are compared.
//   cpu-vectors --cpu z80 --cpm FILE.COM
//       Runs a CP/M program (zexdoc, zexall) from 0x0100 with BDOS functions
//       2 and 9 at 0x0005 printing to standard output, until it jumps to
//       0x0000. Exits 0 when it got there and every test line of the
//       exerciser says "OK", apart from the groups named by --allow-error
//       (the name before the dots), which may say "ERROR". With
//       --max-tstates N it stops after N T-states (a benchmark: the line on
//       standard error gives the T-states, instructions and host time).
//
// The processor is the product's own interpreter, over its own memory with
// the boot ROM paged out and the ports on a test bus. What it defines
// differently from the chip that recorded the vectors is handled here, and
// tools/README.md says why:
// - the ED opcodes that consume only the ED byte, and DD CB / FD CB with a
//   register operand, are skipped;
// - a DD or FD prefix consumed on its own is followed by the next call, as
//   the processor's caller does, and the two calls are one instruction;
// - F is compared without bits 3 and 5 after a BIT on memory, LD A,I and
//   LD A,R, and SCF/CCF where the chip took them from its Q latch; only Z
//   after INI, IND, OUTI, OUTD and the repeated I/O instructions;
// - LD A,R loads R as it stands (R is not counted here), so A and S, Z are
//   checked against that; RETI is not checked for IFF1 when IFF1 and IFF2
//   differ;
// - a repeated block instruction whose vector records one iteration that
//   repeats is checked by running the whole instruction from the vector's
//   initial state and from its final state: both must end in the same
//   machine, and their T-states must differ by the recorded iteration's.
#include "tools/z80_vectors.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/vector_files.h"
#include "tube/z80.h"
#include "tube/z80_state.h"

namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// The test bus

struct PortAccess {
  int port;  // the low 8 bits: all this processor puts on the bus
  int value;
};

struct TestBus {
  std::vector<PortAccess> reads;  // what the vector's port reads return, in order
  size_t nextRead = 0;
  int fillerBase = 0;  // reads beyond the list: a value from their ordinal
  std::vector<PortAccess> writes;
  std::string fault;
};
TestBus Bus;

int FillerValue(int ordinal) { return (ordinal * 0x9D + 0x35) & 0xFF; }

int BusIn(int port) {
  if (Bus.nextRead < Bus.reads.size()) {
    const PortAccess& r = Bus.reads[Bus.nextRead++];
    if (r.port != port && Bus.fault.empty()) {
      char text[96];
      std::snprintf(text, sizeof text, "port read from 0x%02X, expected 0x%02X", port, r.port);
      Bus.fault = text;
    }
    return r.value;
  }
  return FillerValue(Bus.fillerBase + static_cast<int>(Bus.nextRead++));
}

void BusOut(int port, int value) { Bus.writes.push_back({port, value}); }

// ---------------------------------------------------------------------------
// Registers

struct Regs {
  int a, f, b, c, d, e, h, l, af_, bc_, de_, hl_, ix, iy, sp, pc, i, r, iff1, iff2;
};

int Field(const json& j, const char* name) { return j.contains(name) ? j[name].get<int>() : 0; }

Regs RegsFromJson(const json& j) {
  return {Field(j, "a"),   Field(j, "f"),   Field(j, "b"),   Field(j, "c"),   Field(j, "d"),
          Field(j, "e"),   Field(j, "h"),   Field(j, "l"),   Field(j, "af_"), Field(j, "bc_"),
          Field(j, "de_"), Field(j, "hl_"), Field(j, "ix"),  Field(j, "iy"),  Field(j, "sp"),
          Field(j, "pc"),  Field(j, "i"),   Field(j, "r"),   Field(j, "iff1"), Field(j, "iff2")};
}

void LoadRegs(const Regs& r) {
  Z80Registers& s = Z80State;
  s.afIndex = 0;
  s.setIndex = 0;
  s.af[0] = static_cast<uint16_t>(r.a << 8 | r.f);
  s.af[1] = static_cast<uint16_t>(r.af_);
  s.sets[0] = {static_cast<uint16_t>(r.b << 8 | r.c), static_cast<uint16_t>(r.d << 8 | r.e),
               static_cast<uint16_t>(r.h << 8 | r.l)};
  s.sets[1] = {static_cast<uint16_t>(r.bc_), static_cast<uint16_t>(r.de_), static_cast<uint16_t>(r.hl_)};
  s.ix = static_cast<uint16_t>(r.ix);
  s.iy = static_cast<uint16_t>(r.iy);
  s.sp = static_cast<uint16_t>(r.sp);
  s.pc = static_cast<uint16_t>(r.pc);
  s.ir = static_cast<uint16_t>(r.i << 8 | r.r);
  s.iff1 = static_cast<uint16_t>(r.iff1);
  s.iff2 = static_cast<uint16_t>(r.iff2);
}

// The registers as the processor now holds them, in the vectors' terms.
Regs CurrentRegs() {
  const Z80Registers& s = Z80State;
  const unsigned af = s.af[s.afIndex & 1], af_ = s.af[(s.afIndex & 1) ^ 1];
  const auto& set = s.sets[s.setIndex & 1];
  const auto& alt = s.sets[(s.setIndex & 1) ^ 1];
  return {static_cast<int>(af >> 8), static_cast<int>(af & 0xFF), set.bc >> 8, set.bc & 0xFF, set.de >> 8,
          set.de & 0xFF, set.hl >> 8, set.hl & 0xFF, static_cast<int>(af_), alt.bc, alt.de, alt.hl, s.ix, s.iy,
          s.sp, s.pc, s.ir >> 8, s.ir & 0xFF, s.iff1, s.iff2};
}

// ---------------------------------------------------------------------------
// What each opcode's vectors are compared on

struct Rules {
  bool skip = false;     // defined differently: not comparable
  int flagMask = 0xFF;   // F bits compared
  bool scfCcf = false;   // bits 3 and 5 only where the chip took them from A
  bool ldAR = false;     // A is R as it stood
  bool reti = false;     // IFF1 only where IFF1 = IFF2 before
  bool repeat = false;   // a block-repeat instruction
};

// The opcode bytes of a vector file's name: "dd_cb____06" is DD CB d 06.
std::vector<int> OpcodeBytes(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') + 1);
  base = base.substr(0, base.find('.'));
  std::vector<int> bytes;
  size_t pos = 0;
  while (pos <= base.size()) {
    size_t end = base.find('_', pos);
    if (end == std::string::npos) end = base.size();
    std::string token = base.substr(pos, end - pos);
    if (!token.empty()) {
      char* stop = nullptr;
      long v = std::strtol(token.c_str(), &stop, 16);
      if (!stop || *stop || v < 0 || v > 0xFF) return {};
      bytes.push_back(static_cast<int>(v));
    }
    pos = end + 1;
  }
  return bytes;
}

Rules RulesFor(const std::vector<int>& op) {
  Rules rules;
  if (op.empty()) {
    rules.skip = true;
    return rules;
  }
  const bool indexed = op[0] == 0xDD || op[0] == 0xFD;
  const std::vector<int> body = indexed && op.size() > 1 ? std::vector<int>(op.begin() + 1, op.end()) : op;
  if (body.size() >= 2 && body[0] == 0xCB) {
    const int cb = body[1];
    if (indexed && (cb & 7) != 6) rules.skip = true;                          // register forms
    if ((cb & 0xC0) == 0x40 && (cb & 7) == 6) rules.flagMask &= ~0x28;        // BIT n,(HL)/(XY+d)
  } else if (body.size() >= 2 && body[0] == 0xED) {
    static const int consumesEdOnly[] = {0x4C, 0x4E, 0x54, 0x55, 0x5C, 0x5D, 0x64, 0x65, 0x66, 0x6C,
                                         0x6D, 0x6E, 0x74, 0x75, 0x76, 0x77, 0x7C, 0x7D, 0x7E, 0x7F};
    const int ed = body[1];
    if (std::find(std::begin(consumesEdOnly), std::end(consumesEdOnly), ed) != std::end(consumesEdOnly)) {
      rules.skip = true;
    }
    if (ed == 0x57) rules.flagMask &= ~0x28;
    if (ed == 0x5F) {
      rules.ldAR = true;
      rules.flagMask &= ~0xE8;
    }
    if (ed == 0x4D) rules.reti = true;
    if ((ed & 0xE6) == 0xA2) rules.flagMask = 0x40;  // INI IND OUTI OUTD and repeats
    if ((ed & 0xF4) == 0xB0) rules.repeat = true;
  } else if (body.size() == 1 && (body[0] == 0x37 || body[0] == 0x3F)) {
    rules.scfCcf = true;
  }
  return rules;
}

// ---------------------------------------------------------------------------
// Running one vector

struct Outcome {
  Regs regs;
  int tstates = 0;
  std::vector<PortAccess> writes;
};

void LoadRam(const json& ram) {
  for (const auto& cell : ram) Z80Ram[cell[0].get<int>() & 0xFFFF] = static_cast<unsigned char>(cell[1].get<int>());
}

// One instruction as its caller sees it: a DD or FD prefix consumed alone is
// followed by the call that runs the rest.
Outcome RunOne(const Regs& start, int fillerBase, std::vector<PortAccess> reads) {
  Bus = TestBus{};
  Bus.reads = std::move(reads);
  Bus.fillerBase = fillerBase;
  LoadRegs(start);
  Z80RomPagedIn = 0;
  Outcome out;
  int pc = start.pc;
  for (int calls = 0; calls < 8; ++calls) {
    const int first = Z80Ram[pc & 0xFFFF];
    const int next = Z80RunInstruction(pc) & 0xFFFF;
    out.tstates += Z80InstructionTStates;
    const bool prefixAlone = (first == 0xDD || first == 0xFD) && next == ((pc + 1) & 0xFFFF);
    pc = next;
    if (!prefixAlone) break;
  }
  out.regs = CurrentRegs();
  out.writes = Bus.writes;
  return out;
}

std::string Hex(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

struct Comparison {
  std::string why;
  void Check(const char* field, int want, int got) {
    if (why.empty() && want != got) why = std::string(field) + " expected " + Hex(want) + " got " + Hex(got);
  }
};

void CompareRegs(Comparison& cmp, const Regs& want, const Regs& got, const Rules& rules, const Regs& before) {
  int mask = rules.flagMask;
  if (rules.scfCcf) {
    // The chip's bits 3 and 5 are A | (F ^ Q) when Q and F differ.
    if ((want.f & 0x28) != (got.a & 0x28)) mask &= ~0x28;
  }
  if (rules.ldAR) {
    cmp.Check("A (R as it stood)", before.r, got.a);
  } else {
    cmp.Check("A", want.a, got.a);
  }
  cmp.Check("F", want.f & mask, got.f & mask);
  cmp.Check("B", want.b, got.b);
  cmp.Check("C", want.c, got.c);
  cmp.Check("D", want.d, got.d);
  cmp.Check("E", want.e, got.e);
  cmp.Check("H", want.h, got.h);
  cmp.Check("L", want.l, got.l);
  cmp.Check("AF'", want.af_, got.af_);
  cmp.Check("BC'", want.bc_, got.bc_);
  cmp.Check("DE'", want.de_, got.de_);
  cmp.Check("HL'", want.hl_, got.hl_);
  cmp.Check("IX", want.ix, got.ix);
  cmp.Check("IY", want.iy, got.iy);
  cmp.Check("SP", want.sp, got.sp);
  cmp.Check("PC", want.pc, got.pc);
  cmp.Check("I", want.i, got.i);
  if (!rules.reti || before.iff1 == before.iff2) cmp.Check("IFF1", want.iff1, got.iff1);
  cmp.Check("IFF2", want.iff2, got.iff2);
}

std::vector<PortAccess> PortList(const json& test, char kind) {
  std::vector<PortAccess> list;
  if (!test.contains("ports")) return list;
  for (const auto& p : test["ports"]) {
    if (p[2].get<std::string>()[0] == kind) list.push_back({p[0].get<int>() & 0xFF, p[1].get<int>()});
  }
  return list;
}

std::string RunVector(const json& test, const Rules& rules) {
  const json& initial = test["initial"];
  const json& final = test["final"];
  const Regs start = RegsFromJson(initial);
  const Regs want = RegsFromJson(final);
  const int recordedTStates = static_cast<int>(test["cycles"].size());
  const std::vector<PortAccess> reads = PortList(test, 'r');
  const std::vector<PortAccess> writes = PortList(test, 'w');
  Comparison cmp;

  std::memset(Z80Ram, 0, sizeof Z80Ram);
  LoadRam(initial["ram"]);
  const bool repeats = rules.repeat && want.pc == start.pc;
  if (!repeats) {
    Outcome out = RunOne(start, 0, reads);
    if (!Bus.fault.empty()) return Bus.fault;
    CompareRegs(cmp, want, out.regs, rules, start);
    for (const auto& cell : final["ram"]) {
      const int address = cell[0].get<int>() & 0xFFFF;
      cmp.Check(("RAM[" + Hex(address) + "]").c_str(), cell[1].get<int>(), Z80Ram[address]);
    }
    cmp.Check("port writes", static_cast<int>(writes.size()), static_cast<int>(out.writes.size()));
    for (size_t i = 0; i < writes.size() && i < out.writes.size(); ++i) {
      cmp.Check("port written", writes[i].port, out.writes[i].port);
      cmp.Check("port value", writes[i].value, out.writes[i].value);
    }
    cmp.Check("T-states", recordedTStates, out.tstates);
    return cmp.why;
  }

  // The vector stops after one iteration that repeats. The whole
  // instruction from the initial state must reach the same machine as the
  // whole instruction from the recorded state after that iteration.
  Outcome fromStart = RunOne(start, 0, reads);
  if (!Bus.fault.empty()) return Bus.fault;
  std::vector<unsigned char> ramFromStart(Z80Ram, Z80Ram + sizeof Z80Ram);
  std::memset(Z80Ram, 0, sizeof Z80Ram);
  LoadRam(initial["ram"]);
  LoadRam(final["ram"]);
  // Its port reads are those after the recorded ones.
  Outcome fromIteration = RunOne(want, static_cast<int>(reads.size()), {});
  // The repeated I/O instructions set Z and N and leave the rest of F as
  // it was, which after the recorded iteration is the chip's.
  Rules whole = rules;
  if (rules.flagMask == 0x40) whole.flagMask = 0x42;
  CompareRegs(cmp, fromStart.regs, fromIteration.regs, whole, start);
  for (int address = 0; address < 0x10000 && cmp.why.empty(); ++address) {
    cmp.Check(("RAM[" + Hex(address) + "] of the two runs").c_str(), ramFromStart[static_cast<size_t>(address)],
              Z80Ram[address]);
  }
  if (!writes.empty()) {
    cmp.Check("first port write", writes[0].value, fromStart.writes.empty() ? -1 : fromStart.writes[0].value);
    cmp.Check("port writes of the two runs", static_cast<int>(fromStart.writes.size()) - 1,
              static_cast<int>(fromIteration.writes.size()));
    for (size_t i = 0; i + 1 < fromStart.writes.size() && i < fromIteration.writes.size(); ++i) {
      cmp.Check("port value of the two runs", fromStart.writes[i + 1].value, fromIteration.writes[i].value);
    }
  }
  cmp.Check("T-states of the recorded iteration", recordedTStates, fromStart.tstates - fromIteration.tstates);
  return cmp.why;
}

// ---------------------------------------------------------------------------
// Files

bool CollectFiles(const std::string& path, std::vector<std::string>& files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "cpu-vectors: cannot read %s\n", path.c_str());
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return true;
  }
  return AppendSortedEntries(
      path, [](const std::string& name) { return EndsWith(name, ".json") || EndsWith(name, ".json.gz"); }, files);
}

int RunVectorFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const auto& p : paths) {
    if (!CollectFiles(p, files)) return 2;
  }
  AcornZ80 = 1;
  Z80UseTestPorts(BusIn, BusOut);
  long passed = 0, failed = 0;
  int skipped = 0;
  for (const auto& file : files) {
    const Rules rules = RulesFor(OpcodeBytes(file));
    if (rules.skip) {
      ++skipped;
      continue;
    }
    std::string text;
    json tests;
    if (!ReadVectorFile(file, text)) {
      std::fprintf(stderr, "cpu-vectors: cannot read %s\n", file.c_str());
      return 2;
    }
    tests = json::parse(text, nullptr, false);
    if (tests.is_discarded() || !tests.is_array()) {
      std::fprintf(stderr, "cpu-vectors: %s is not a vector file\n", file.c_str());
      return 2;
    }
    int filePassed = 0, fileFailed = 0;
    std::string first;
    for (const auto& test : tests) {
      std::string why;
      try {
        why = RunVector(test, rules);
      } catch (const json::exception& e) {
        why = std::string("malformed test: ") + e.what();
      }
      if (why.empty()) {
        ++filePassed;
      } else if (fileFailed++ == 0) {
        first = test.value("name", std::string("?")) + ": " + why;
      }
    }
    passed += filePassed;
    failed += fileFailed;
    if (fileFailed) {
      const std::string base = file.substr(file.find_last_of('/') + 1);
      std::printf("%s: %d passed, %d failed; first: %s\n", base.c_str(), filePassed, fileFailed, first.c_str());
    }
  }
  Z80UseTestPorts(nullptr, nullptr);
  std::printf("%d files skipped (defined differently)\n", skipped);
  std::printf("%ld passed, %ld failed\n", passed, failed);
  return failed == 0 && passed > 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// CP/M programs

int NoPortIn(int) { return 0xFF; }
void NoPortOut(int, int) {}

// The exerciser's verdict: one line per test group, "name....  OK" or
// "name....  ERROR **** crc expected:... found:...".
int ExerciserVerdict(const std::string& output, bool ended, const std::vector<std::string>& allowed) {
  int ok = 0, errors = 0, allowedErrors = 0;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    const size_t dots = line.find("..");
    if (dots == std::string::npos) continue;
    const std::string name = line.substr(0, dots);
    if (line.find("ERROR") != std::string::npos) {
      if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) ++allowedErrors;
      else ++errors;
    } else if (line.find("OK") != std::string::npos) {
      ++ok;
    }
  }
  std::printf("\n%d OK, %d failed, %d allowed to fail%s\n", ok, errors, allowedErrors,
              ended ? "" : "; the program did not finish");
  return ended && errors == 0 && ok > 0 ? 0 : 1;
}

int RunCpm(const std::string& path, long long maxTStates, const std::vector<std::string>& allowed) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "cpu-vectors: cannot read %s\n", path.c_str());
    return 2;
  }
  std::memset(Z80Ram, 0, sizeof Z80Ram);
  // The transient program area runs from 0x0100 to the BDOS entry.
  const size_t room = 0xFE00 - 0x0100;
  const size_t size = std::fread(Z80Ram + 0x0100, 1, room, f);
  const bool tooLong = std::fgetc(f) != EOF;
  std::fclose(f);
  if (size == 0 || tooLong) {
    std::fprintf(stderr, "cpu-vectors: %s is empty or does not fit below 0xFE00\n", path.c_str());
    return 2;
  }
  // 0x0005: JP 0xFE00, so the word at 0x0006 is the top of the program area.
  Z80Ram[0x0005] = 0xC3;
  Z80Ram[0x0006] = 0x00;
  Z80Ram[0x0007] = 0xFE;
  Z80Ram[0xFE00] = 0xC9;  // the BDOS returns at once; its work is done here
  AcornZ80 = 1;
  Z80RomPagedIn = 0;
  Z80UseTestPorts(NoPortIn, NoPortOut);
  Z80State = Z80Registers{};
  Z80State.pc = 0x0100;
  Z80State.sp = 0xFE00;

  std::string output;
  auto put = [&](char c) {
    std::fputc(c, stdout);
    if (c == '\n') std::fflush(stdout);
    output += c;
  };
  long long tstates = 0, instructions = 0;
  const auto began = std::chrono::steady_clock::now();
  int pc = 0x0100;
  while (pc != 0x0000 && tstates < maxTStates) {
    if (pc == 0x0005) {
      const Z80Registers& s = Z80State;
      const unsigned c = s.sets[s.setIndex & 1].bc & 0xFF;
      unsigned de = s.sets[s.setIndex & 1].de;
      if (c == 2) {
        put(static_cast<char>(de & 0xFF));
      } else if (c == 9) {
        for (int n = 0; n < 0x10000 && Z80Ram[de & 0xFFFF] != '$'; ++n, ++de) put(static_cast<char>(Z80Ram[de & 0xFFFF]));
      }
    }
    pc = Z80RunInstruction(pc) & 0xFFFF;
    tstates += Z80InstructionTStates;
    ++instructions;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  Z80UseTestPorts(nullptr, nullptr);
  std::fflush(stdout);
  std::fprintf(stderr, "tstates=%lld instructions=%lld host_seconds=%.2f emulated_mhz=%.0f\n", tstates, instructions,
               seconds, seconds > 0 ? tstates / seconds / 1e6 : 0.0);
  return ExerciserVerdict(output, pc == 0x0000, allowed);
}

void Usage() {
  std::fprintf(stderr,
               "usage: cpu-vectors --cpu z80 FILE_OR_DIR...\n"
               "       cpu-vectors --cpu z80 --cpm FILE.COM [--allow-error NAME]... [--max-tstates N]\n");
}

}  // namespace

int Z80VectorsMain(int argc, char** argv) {
  std::vector<std::string> paths;
  std::string cpm;
  long long maxTStates = 1LL << 62;
  std::vector<std::string> allowed;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cpu") {
      if (i + 1 >= argc || std::string(argv[i + 1]) != "z80") {
        Usage();
        return 2;
      }
      ++i;
    } else if (a == "--cpm") {
      if (i + 1 >= argc) {
        Usage();
        return 2;
      }
      cpm = argv[++i];
    } else if (a == "--allow-error") {
      if (i + 1 >= argc) {
        Usage();
        return 2;
      }
      allowed.push_back(argv[++i]);
    } else if (a == "--max-tstates") {
      if (i + 1 >= argc) {
        Usage();
        return 2;
      }
      maxTStates = std::atoll(argv[++i]);
    } else if (!a.empty() && a[0] == '-') {
      Usage();
      return 2;
    } else {
      paths.push_back(a);
    }
  }
  if (!cpm.empty()) return paths.empty() ? RunCpm(cpm, maxTStates, allowed) : (Usage(), 2);
  if (paths.empty()) {
    Usage();
    return 2;
  }
  return RunVectorFiles(paths);
}
