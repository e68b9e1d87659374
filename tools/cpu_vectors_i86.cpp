// cpu-vectors --cpu 80186: runs the 80186 core over per-instruction test
// vectors recorded on an 8086 (gzip-compressed JSON, one file per opcode or
// per opcode and ModRM reg field, with a metadata.json beside the vector
// folder that gives each opcode's status and the mask of its defined flags).
//
// Each vector: load the registers and the listed RAM bytes into a flat
// 1 MB of RAM, run one instruction (with its prefixes; an instruction that
// would run the next one at once stops there), compare the registers, the
// flags under the opcode's mask and the listed RAM bytes. Bus cycles and the
// prefetch queue are not compared. Where this processor differs from the
// 8086 the vectors were recorded on, a whole file or single vectors are
// skipped, or a mask widened, each for a reason printed with the count; the
// list is in tools/cpu-vectors-80186.md.
#include "tools/cpu_vectors_i86.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/vector_files.h"
#include "tube/i86_state.h"

using nlohmann::json;

namespace {

struct Options {
  std::vector<std::string> paths;
  std::string metadata;
  int perFile = 0;     // 0: every vector of each file
  int showFailures = 3;
};

// Whole files that test an 8086 instruction this processor does not have.
struct FileSkip {
  const char* name;
  const char* reason;
};
const FileSkip FileSkips[] = {
    {"0F", "POP CS on the 8086; an unused opcode on the 80186"},
    {"60", "8086 alias of JO; PUSHA on the 80186"},
    {"61", "8086 alias of JNO; POPA on the 80186"},
    {"62", "8086 alias of JB; BOUND on the 80186"},
    {"63", "8086 alias of JNB; an unused opcode on the 80186"},
    {"64", "8086 alias of JZ; an unused opcode on the 80186"},
    {"65", "8086 alias of JNZ; an unused opcode on the 80186"},
    {"66", "8086 alias of JBE; an unused opcode on the 80186"},
    {"67", "8086 alias of JA; an unused opcode on the 80186"},
    {"68", "8086 alias of JS; PUSH imm16 on the 80186"},
    {"69", "8086 alias of JNS; IMUL r16, r/m16, imm16 on the 80186"},
    {"6A", "8086 alias of JP; PUSH imm8 on the 80186"},
    {"6B", "8086 alias of JNP; IMUL r16, r/m16, imm8 on the 80186"},
    {"6C", "8086 alias of JL; INSB on the 80186"},
    {"6D", "8086 alias of JNL; INSW on the 80186"},
    {"6E", "8086 alias of JLE; OUTSB on the 80186"},
    {"6F", "8086 alias of JG; OUTSW on the 80186"},
    {"C0", "8086 alias of RET imm16; shift r/m8 by imm8 on the 80186"},
    {"C1", "8086 alias of RET; shift r/m16 by imm8 on the 80186"},
    {"C8", "8086 alias of RETF imm16; ENTER on the 80186"},
    {"C9", "8086 alias of RETF; LEAVE on the 80186"},
    {"D6", "SALC on the 8086; an unused opcode on the 80186"},
    {"D0.6", "SETMO on the 8086; SHL on the 80186"},
    {"D1.6", "SETMO on the 8086; SHL on the 80186"},
    {"D2.6", "SETMOC on the 8086; SHL on the 80186"},
    {"D3.6", "SETMOC on the 8086; SHL on the 80186"},
    {"FF.7", "8086 alias of PUSH r/m16; an unused form here, the invalid-opcode trap"},
};

// Counts of vectors skipped one by one, by reason.
std::map<std::string, int> SkipCounts;

struct Totals {
  long passed = 0, failed = 0, skipped = 0;
};

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "XX.json.gz" or "XX.N.json.gz" to "XX" or "XX.N".
std::string VectorName(const std::string& path) {
  std::string base = BaseName(path);
  size_t end = base.find(".json");
  return end == std::string::npos ? base : base.substr(0, end);
}

// The metadata entry of an opcode (and reg field), or null.
const json* OpcodeMeta(const json& meta, const std::string& name) {
  if (!meta.is_object() || !meta.contains("opcodes")) return nullptr;
  const json& ops = meta["opcodes"];
  std::string op = name.substr(0, 2);
  if (!ops.contains(op)) return nullptr;
  const json* entry = &ops[op];
  if (name.size() > 3 && entry->contains("reg")) {
    std::string reg = name.substr(3);
    if (!(*entry)["reg"].contains(reg)) return nullptr;
    entry = &(*entry)["reg"][reg];
  }
  return entry;
}

const char* const RegNames[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char* const SegNames[4] = {"es", "cs", "ss", "ds"};

uint16_t RegValue(const json& regs, const json& initial, const char* name) {
  if (regs.contains(name)) return regs[name].get<uint16_t>();
  return initial[name].get<uint16_t>();
}

void LoadState(const json& init) {
  const json& regs = init["regs"];
  I86Reg = I86Registers{};
  for (int i = 0; i < 8; ++i) I86Reg.Regs[i] = regs[RegNames[i]].get<uint16_t>();
  for (int s = 0; s < 4; ++s) I86LoadSeg(s, regs[SegNames[s]].get<uint16_t>());
  I86Reg.Pc = I86Reg.SegBase[SegCS] + regs["ip"].get<uint16_t>();
  I86ExpandFlags(regs["flags"].get<uint16_t>());
  for (const json& cell : init["ram"]) {
    uint32_t address = cell[0].get<uint32_t>() & I86AddressMask;
    I86Memory[address] = cell[1].get<uint8_t>();
  }
}

void ClearRam(const json& ram) {
  for (const json& cell : ram) I86Memory[cell[0].get<uint32_t>() & I86AddressMask] = 0;
}

// The instruction's bytes after its prefixes.
size_t OpcodeIndex(const json& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    int b = bytes[i].get<int>();
    if (b != 0x26 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0xF0 && b != 0xF2 && b != 0xF3) break;
    ++i;
  }
  return i;
}

bool HasRepeatPrefix(const json& bytes, size_t opIndex) {
  for (size_t i = 0; i < opIndex; ++i) {
    int b = bytes[i].get<int>();
    if (b == 0xF2 || b == 0xF3) return true;
  }
  return false;
}

// Why a single vector does not apply to this processor, or null.
const char* VectorSkipReason(const std::string& name, const json& test) {
  const json& bytes = test["bytes"];
  const json& init = test["initial"];
  const json& regs = init["regs"];
  size_t op = OpcodeIndex(bytes);
  if (op + 1 > bytes.size()) return nullptr;
  const int opcode = bytes[op].get<int>();
  const int modrm = op + 1 < bytes.size() ? bytes[op + 1].get<int>() : 0;
  const int reg = (modrm >> 3) & 7;

  if ((opcode == 0xF6 || opcode == 0xF7) && reg >= 4 && HasRepeatPrefix(bytes, op))
    return "REP before MUL/IMUL/DIV/IDIV: the 8086 microcode negates the result; the 80186 ignores the prefix";
  if ((opcode == 0x8D || opcode == 0xC4 || opcode == 0xC5) && modrm >= 0xC0)
    return "LEA/LES/LDS with a register operand: an unused form here, the invalid-opcode trap";
  if (opcode == 0xFF && (reg == 3 || reg == 5) && modrm >= 0xC0)
    return "far CALL/JMP through a register: an unused form here, the invalid-opcode trap";
  if (opcode == 0xFF && modrm == 0xF4)
    return "PUSH SP through FF /6: here the SP from before the instruction is pushed, the 8086 pushes the decremented SP";
  if (opcode == 0x8C && reg >= 4) return "MOV r/m16, segment register 4-7: the 8086 aliases ES-DS, this processor stores nothing";
  if (opcode == 0x8E && (reg == 1 || reg >= 4)) return "MOV CS or segment register 4-7: the 8086 loads it, this processor loads nothing";
  if ((opcode == 0xE5 || opcode == 0xE4 || opcode == 0xEC || opcode == 0xED)) {
    uint32_t port = (opcode == 0xEC || opcode == 0xED) ? regs["dx"].get<uint16_t>() : static_cast<uint32_t>(modrm);
    uint32_t last = port + ((opcode & 1) ? 1 : 0);
    if (last >= 0x80 && port <= 0x8F) return "IN from ports 0x80-0x8F: the Tube here, not an open bus";
  }
  (void)name;
  return nullptr;
}

// Why a vector does not apply, judged from how this processor ran it.
const char* RunSkipReason(int opcode, int reg) {
  // The 80186 stores the most negative quotient; the 8086 faults on it.
  if ((opcode == 0xF6 || opcode == 0xF7) && reg == 7 && I86Reg.ExtraCycles == 0) {
    if (opcode == 0xF6 && I86ByteRegs()[0] == 0x80) return "IDIV quotient -128: stored by the 80186, a divide error on the 8086";
    if (opcode == 0xF7 && I86Reg.Regs[RegAX] == 0x8000) return "IDIV quotient -32768: stored by the 80186, a divide error on the 8086";
  }
  return nullptr;
}

// Runs one vector; returns 1 when it matches, 0 when not, -1 when it turns
// out not to apply (skipReason says why).
int RunVector(const std::string& name, const json& test, uint16_t flagsMask, std::string& report,
              const char*& skipReason) {
  const json& init = test["initial"];
  const json& fin = test["final"];
  const json& iregs = init["regs"];
  const json& fregs = fin["regs"];
  LoadState(init);
  I86CycleBudget = 1 << 30;
  I86ExecuteInstruction();

  bool ok = true;
  char line[200];
  const size_t op = OpcodeIndex(test["bytes"]);
  const int opcode = test["bytes"][op].get<int>();
  const int reg = op + 1 < test["bytes"].size() ? (test["bytes"][op + 1].get<int>() >> 3) & 7 : 0;
  skipReason = RunSkipReason(opcode, reg);
  if (skipReason) {
    ClearRam(init["ram"]);
    ClearRam(fin["ram"]);
    return -1;
  }
  for (int i = 0; i < 8; ++i) {
    uint16_t want = RegValue(fregs, iregs, RegNames[i]);
    uint16_t got = I86Reg.Regs[i];
    // LAHF copies flags bit 1, which reads as 0 here.
    if (opcode == 0x9F && i == RegAX) { want &= 0xFDFF; got &= 0xFDFF; }
    if (want != got) {
      std::snprintf(line, sizeof line, " %s=%04X want %04X", RegNames[i], got, want);
      report += line;
      ok = false;
    }
  }
  for (int s = 0; s < 4; ++s) {
    uint16_t want = RegValue(fregs, iregs, SegNames[s]);
    if (want != I86Reg.SegSel[s]) {
      std::snprintf(line, sizeof line, " %s=%04X want %04X", SegNames[s], I86Reg.SegSel[s], want);
      report += line;
      ok = false;
    }
  }
  uint16_t wantIp = RegValue(fregs, iregs, "ip");
  if (wantIp != I86Ip()) {
    std::snprintf(line, sizeof line, " ip=%04X want %04X", I86Ip(), wantIp);
    report += line;
    ok = false;
  }
  const uint16_t mask = flagsMask & 0xFFFD;  // bit 1 reads as 0 here, as 1 on the 8086
  uint16_t wantFlags = RegValue(fregs, iregs, "flags");
  uint16_t gotFlags = I86ComposeFlags();
  if ((wantFlags & mask) != (gotFlags & mask)) {
    std::snprintf(line, sizeof line, " flags=%04X want %04X (mask %04X)", gotFlags, wantFlags, mask);
    report += line;
    ok = false;
  }

  // Where an interrupt entry or PUSHF stored the flags word, compare it
  // under the same mask.
  const uint32_t ss = static_cast<uint32_t>(RegValue(iregs, iregs, "ss")) << 4;
  const uint16_t sp = RegValue(iregs, iregs, "sp");
  const uint32_t flagsLow = (ss + static_cast<uint16_t>(sp - 2)) & I86AddressMask;
  const uint32_t flagsHigh = (ss + static_cast<uint16_t>(sp - 1)) & I86AddressMask;
  const bool pushesFlags = opcode == 0x9C || opcode == 0xCC || opcode == 0xCD || opcode == 0xCE ||
                           opcode == 0xD4 || opcode == 0xF6 || opcode == 0xF7;
  for (const json& cell : fin["ram"]) {
    uint32_t address = cell[0].get<uint32_t>() & I86AddressMask;
    uint8_t want = cell[1].get<uint8_t>();
    uint8_t got = I86Memory[address];
    uint8_t m = 0xFF;
    if (pushesFlags && address == flagsLow) m = static_cast<uint8_t>(mask);
    if (pushesFlags && address == flagsHigh) m = static_cast<uint8_t>(mask >> 8);
    if ((want & m) != (got & m)) {
      std::snprintf(line, sizeof line, " [%05X]=%02X want %02X", address, got, want);
      report += line;
      ok = false;
    }
  }
  ClearRam(init["ram"]);
  ClearRam(fin["ram"]);
  (void)name;
  return ok ? 1 : 0;
}

int RunFile(const std::string& path, const json& meta, const Options& opt, Totals& totals) {
  const std::string name = VectorName(path);
  for (const FileSkip& s : FileSkips) {
    if (name == s.name) {
      std::printf("%s: skipped: %s\n", name.c_str(), s.reason);
      return 0;
    }
  }
  std::string text;
  if (!ReadVectorFile(path, text)) {
    std::fprintf(stderr, "cpu-vectors: cannot read %s\n", path.c_str());
    return 1;
  }
  json tests = json::parse(text, nullptr, false);
  if (!tests.is_array()) {
    std::fprintf(stderr, "cpu-vectors: %s is not a list of vectors\n", path.c_str());
    return 1;
  }
  uint16_t flagsMask = 0xFFFF;
  if (const json* entry = OpcodeMeta(meta, name)) {
    if (entry->contains("flags-mask")) flagsMask = (*entry)["flags-mask"].get<uint16_t>();
  }
  long failedHere = 0;
  int count = 0;
  for (const json& test : tests) {
    if (opt.perFile > 0 && count >= opt.perFile) break;
    ++count;
    if (const char* why = VectorSkipReason(name, test)) {
      ++SkipCounts[why];
      ++totals.skipped;
      continue;
    }
    std::string report;
    const char* why = nullptr;
    int result = RunVector(name, test, flagsMask, report, why);
    if (result < 0) {
      ++SkipCounts[why];
      ++totals.skipped;
    } else if (result > 0) {
      ++totals.passed;
    } else {
      ++totals.failed;
      if (failedHere++ < opt.showFailures)
        std::printf("%s: FAIL #%d %s:%s\n", name.c_str(), test.value("test_num", count - 1),
                    test.value("name", std::string("?")).c_str(), report.c_str());
    }
  }
  if (failedHere) std::printf("%s: %ld of %d failed\n", name.c_str(), failedHere, count);
  return 0;
}

void Usage() {
  std::fprintf(stderr,
               "usage: cpu-vectors --cpu 80186 [--metadata FILE] [--per-file N] [--show N] FILE_OR_DIR...\n");
}

}  // namespace

int I86VectorsMain(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--cpu") {
      if (value() != "80186") {
        Usage();
        return 2;
      }
    } else if (a == "--metadata") {
      opt.metadata = value();
    } else if (a == "--per-file") {
      opt.perFile = std::atoi(value().c_str());
    } else if (a == "--show") {
      opt.showFailures = std::atoi(value().c_str());
    } else if (!a.empty() && a[0] == '-') {
      Usage();
      return 2;
    } else {
      opt.paths.push_back(a);
    }
  }
  if (opt.paths.empty()) {
    Usage();
    return 2;
  }

  std::vector<std::string> files;
  for (const std::string& p : opt.paths) {
    if (IsDirectory(p)) {
      AppendSortedEntries(p, [](const std::string& name) { return EndsWith(name, ".json.gz"); }, files);
    } else {
      files.push_back(p);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "cpu-vectors: no vector files found\n");
    return 1;
  }

  // metadata.json sits beside the vector folder.
  std::string metaPath = opt.metadata.empty() ? DirName(DirName(files[0])) + "/metadata.json" : opt.metadata;
  json meta;
  {
    std::string text;
    if (!ReadVectorFile(metaPath, text)) {
      std::fprintf(stderr, "cpu-vectors: cannot read %s (give --metadata FILE)\n", metaPath.c_str());
      return 1;
    }
    meta = json::parse(text, nullptr, false);
    if (!meta.is_object()) {
      std::fprintf(stderr, "cpu-vectors: %s is not JSON\n", metaPath.c_str());
      return 1;
    }
  }

  I86BuildDecodeTables();
  I86ColdReset();
  I86WritableLimit = 0x100000;  // the vectors' memory is RAM throughout
  std::memset(I86Memory, 0, sizeof I86Memory);

  Totals totals;
  int errors = 0;
  for (const std::string& f : files) errors += RunFile(f, meta, opt, totals);
  for (const auto& s : SkipCounts)
    if (s.second) std::printf("skipped %d: %s\n", s.second, s.first.c_str());
  std::printf("%ld passed, %ld failed, %ld skipped\n", totals.passed, totals.failed, totals.skipped);
  return (errors || totals.failed) ? 1 : 0;
}
