/*
 * Turns the memory of the host or of the second processor into text for a debugger view.
 * DebugPeekByte picks which memory a read goes to. DisassembleToText decodes one instruction
 * through OpcodeInfoTable into fixed-width columns and returns its length, so a caller can step on
 * to the next instruction. DebugHexDump formats whole 16-byte rows and hands each one to
 * DebugInfoLine. The caller's host flag passes through every read, and DebugMemViewEnabled gates
 * only the hex dump.
 */
#include "core/debugger.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/devices.h"
#include "core/tarnmem.h"

// While this is zero, DebugHexDump returns before formatting anything; DisassembleToText does not
// look at it.
int DebugMemViewEnabled = 0;

// The 65C02 opcode map without the bit instructions: the documented NMOS
// instructions plus the 65C02 additions (flagged). BIT immediate is not in
// the table.
const OpcodeInfo OpcodeInfoTable[256] = {
    {"BRK", 1, 0x108, 0},
    {"ORA", 2, 0x201, 0},
    {"?02", 1, 0x40000, 0},
    {"?03", 1, 0x40000, 0},
    {"TSB", 2, 0x20001, 1},
    {"ORA", 2, 0x20001, 0},
    {"ASL", 2, 0x20001, 0},
    {"?07", 1, 0x40000, 0},
    {"PHP", 1, 0x101, 0},
    {"ORA", 2, 0x21, 0},
    {"ASL", 1, 0x81, 0},
    {"?0B", 1, 0x40000, 0},
    {"TSB", 3, 0x41, 1},
    {"ORA", 3, 0x41, 0},
    {"ASL", 3, 0x41, 0},
    {"?0F", 1, 0x40000, 0},
    {"BPL", 2, 0x4004, 0},
    {"ORA", 2, 0x401, 0},
    {"ORA", 2, 0x8001, 1},
    {"?13", 1, 0x40000, 0},
    {"TRB", 2, 0x20001, 1},
    {"ORA", 2, 0x801, 0},
    {"ASL", 2, 0x801, 0},
    {"?17", 1, 0x40000, 0},
    {"CLC", 1, 0x101, 0},
    {"ORA", 3, 0x2001, 0},
    {"INC", 1, 0x81, 1},
    {"?1B", 1, 0x40000, 0},
    {"TRB", 3, 0x41, 1},
    {"ORA", 3, 0x1001, 0},
    {"ASL", 3, 0x1001, 0},
    {"?1F", 1, 0x40000, 0},
    {"JSR", 3, 0x44, 0},
    {"AND", 2, 0x201, 0},
    {"?22", 1, 0x40000, 0},
    {"?23", 1, 0x40000, 0},
    {"BIT", 2, 0x20001, 0},
    {"AND", 2, 0x20001, 0},
    {"ROL", 2, 0x20001, 0},
    {"?27", 1, 0x40000, 0},
    {"PLP", 1, 0x101, 0},
    {"AND", 2, 0x21, 0},
    {"ROL", 1, 0x81, 0},
    {"?2B", 1, 0x40000, 0},
    {"BIT", 3, 0x41, 0},
    {"AND", 3, 0x41, 0},
    {"ROL", 3, 0x41, 0},
    {"?2F", 1, 0x40000, 0},
    {"BMI", 2, 0x4004, 0},
    {"AND", 2, 0x401, 0},
    {"AND", 2, 0x8001, 1},
    {"?33", 1, 0x40000, 0},
    {"BIT", 2, 0x801, 1},
    {"AND", 2, 0x801, 0},
    {"ROL", 2, 0x801, 0},
    {"?37", 1, 0x40000, 0},
    {"SEC", 1, 0x101, 0},
    {"AND", 3, 0x2001, 0},
    {"DEC", 1, 0x81, 1},
    {"?3B", 1, 0x40000, 0},
    {"BIT", 3, 0x1001, 1},
    {"AND", 3, 0x1001, 0},
    {"ROL", 3, 0x1001, 0},
    {"?3F", 1, 0x40000, 0},
    {"RTI", 1, 0x108, 0},
    {"EOR", 2, 0x201, 0},
    {"?42", 1, 0x40000, 0},
    {"?43", 1, 0x40000, 0},
    {"?44", 1, 0x40000, 0},
    {"EOR", 2, 0x20001, 0},
    {"LSR", 2, 0x20001, 0},
    {"?47", 1, 0x40000, 0},
    {"PHA", 1, 0x101, 0},
    {"EOR", 2, 0x21, 0},
    {"LSR", 1, 0x81, 0},
    {"?4B", 1, 0x40000, 0},
    {"JMP", 3, 0x42, 0},
    {"EOR", 3, 0x41, 0},
    {"LSR", 3, 0x41, 0},
    {"?4F", 1, 0x40000, 0},
    {"BVC", 2, 0x4004, 0},
    {"EOR", 2, 0x401, 0},
    {"EOR", 2, 0x8001, 1},
    {"?53", 1, 0x40000, 0},
    {"?54", 1, 0x40000, 0},
    {"EOR", 2, 0x801, 0},
    {"LSR", 2, 0x801, 0},
    {"?57", 1, 0x40000, 0},
    {"CLI", 1, 0x101, 0},
    {"EOR", 3, 0x2001, 0},
    {"PHY", 1, 0x101, 1},
    {"?5B", 1, 0x40000, 0},
    {"?5C", 1, 0x40000, 0},
    {"EOR", 3, 0x1001, 0},
    {"LSR", 3, 0x1001, 0},
    {"?5F", 1, 0x40000, 0},
    {"RTS", 1, 0x108, 0},
    {"ADC", 2, 0x201, 0},
    {"?62", 1, 0x40000, 0},
    {"?63", 1, 0x40000, 0},
    {"STZ", 2, 0x20001, 1},
    {"ADC", 2, 0x20001, 0},
    {"ROR", 2, 0x20001, 0},
    {"?67", 1, 0x40000, 0},
    {"PLA", 1, 0x101, 0},
    {"ADC", 2, 0x21, 0},
    {"ROR", 1, 0x81, 0},
    {"?6B", 1, 0x40000, 0},
    {"JMP", 3, 0x8008, 0},
    {"ADC", 3, 0x41, 0},
    {"ROR", 3, 0x41, 0},
    {"?6F", 1, 0x40000, 0},
    {"BVS", 2, 0x4004, 0},
    {"ADC", 2, 0x401, 0},
    {"ADC", 2, 0x8001, 1},
    {"?73", 1, 0x40000, 0},
    {"STZ", 2, 0x801, 1},
    {"ADC", 2, 0x801, 0},
    {"ROR", 2, 0x801, 0},
    {"?77", 1, 0x40000, 0},
    {"SEI", 1, 0x101, 0},
    {"ADC", 3, 0x2001, 0},
    {"PLY", 1, 0x101, 1},
    {"?7B", 1, 0x40000, 0},
    {"JMP", 3, 0x208, 1},
    {"ADC", 3, 0x1001, 0},
    {"ROR", 3, 0x1001, 0},
    {"?7F", 1, 0x40000, 0},
    {"BRA", 2, 0x4004, 1},
    {"STA", 2, 0x201, 0},
    {"?82", 1, 0x40000, 0},
    {"?83", 1, 0x40000, 0},
    {"STY", 2, 0x20001, 0},
    {"STA", 2, 0x20001, 0},
    {"STX", 2, 0x20001, 0},
    {"?87", 1, 0x40000, 0},
    {"DEY", 1, 0x101, 0},
    {"?89", 1, 0x40000, 0},
    {"TXA", 1, 0x101, 0},
    {"?8B", 1, 0x40000, 0},
    {"STY", 3, 0x41, 0},
    {"STA", 3, 0x41, 0},
    {"STX", 3, 0x41, 0},
    {"?8F", 1, 0x40000, 0},
    {"BCC", 2, 0x4004, 0},
    {"STA", 2, 0x401, 0},
    {"STA", 2, 0x8001, 1},
    {"?93", 1, 0x40000, 0},
    {"STY", 2, 0x801, 0},
    {"STA", 2, 0x801, 0},
    {"STX", 2, 0x10001, 0},
    {"?97", 1, 0x40000, 0},
    {"TYA", 1, 0x101, 0},
    {"STA", 3, 0x2001, 0},
    {"TXS", 1, 0x101, 0},
    {"?9B", 1, 0x40000, 0},
    {"STZ", 3, 0x41, 1},
    {"STA", 3, 0x1001, 0},
    {"STZ", 3, 0x1001, 1},
    {"?9F", 1, 0x40000, 0},
    {"LDY", 2, 0x21, 0},
    {"LDA", 2, 0x201, 0},
    {"LDX", 2, 0x21, 0},
    {"?A3", 1, 0x40000, 0},
    {"LDY", 2, 0x20001, 0},
    {"LDA", 2, 0x20001, 0},
    {"LDX", 2, 0x20001, 0},
    {"?A7", 1, 0x40000, 0},
    {"TAY", 1, 0x101, 0},
    {"LDA", 2, 0x21, 0},
    {"TAX", 1, 0x101, 0},
    {"?AB", 1, 0x40000, 0},
    {"LDY", 3, 0x41, 0},
    {"LDA", 3, 0x41, 0},
    {"LDX", 3, 0x41, 0},
    {"?AF", 1, 0x40000, 0},
    {"BCS", 2, 0x4004, 0},
    {"LDA", 2, 0x401, 0},
    {"LDA", 2, 0x8001, 1},
    {"?B3", 1, 0x40000, 0},
    {"LDY", 2, 0x801, 0},
    {"LDA", 2, 0x801, 0},
    {"LDX", 2, 0x10001, 0},
    {"?B7", 1, 0x40000, 0},
    {"CLV", 1, 0x101, 0},
    {"LDA", 3, 0x2001, 0},
    {"TSX", 1, 0x101, 0},
    {"?BB", 1, 0x40000, 0},
    {"LDY", 3, 0x1001, 0},
    {"LDA", 3, 0x1001, 0},
    {"LDX", 3, 0x2001, 0},
    {"?BF", 1, 0x40000, 0},
    {"CPY", 2, 0x21, 0},
    {"CMP", 2, 0x201, 0},
    {"?C2", 1, 0x40000, 0},
    {"?C3", 1, 0x40000, 0},
    {"CPY", 2, 0x20001, 0},
    {"CMP", 2, 0x20001, 0},
    {"DEC", 2, 0x20001, 0},
    {"?C7", 1, 0x40000, 0},
    {"INY", 1, 0x101, 0},
    {"CMP", 2, 0x21, 0},
    {"DEX", 1, 0x101, 0},
    {"?CB", 1, 0x40000, 0},
    {"CPY", 3, 0x41, 0},
    {"CMP", 3, 0x41, 0},
    {"DEC", 3, 0x41, 0},
    {"?CF", 1, 0x40000, 0},
    {"BNE", 2, 0x4004, 0},
    {"CMP", 2, 0x401, 0},
    {"CMP", 2, 0x8001, 1},
    {"?D3", 1, 0x40000, 0},
    {"?D4", 1, 0x40000, 0},
    {"CMP", 2, 0x801, 0},
    {"DEC", 2, 0x801, 0},
    {"?D7", 1, 0x40000, 0},
    {"CLD", 1, 0x101, 0},
    {"CMP", 3, 0x2001, 0},
    {"PHX", 1, 0x101, 1},
    {"?DB", 1, 0x40000, 0},
    {"?DC", 1, 0x40000, 0},
    {"CMP", 3, 0x1001, 0},
    {"DEC", 3, 0x1001, 0},
    {"?DF", 1, 0x40000, 0},
    {"CPX", 2, 0x21, 0},
    {"SBC", 2, 0x201, 0},
    {"?E2", 1, 0x40000, 0},
    {"?E3", 1, 0x40000, 0},
    {"CPX", 2, 0x20001, 0},
    {"SBC", 2, 0x20001, 0},
    {"INC", 2, 0x20001, 0},
    {"?E7", 1, 0x40000, 0},
    {"INX", 1, 0x101, 0},
    {"SBC", 2, 0x21, 0},
    {"NOP", 1, 0x101, 0},
    {"?EB", 1, 0x40000, 0},
    {"CPX", 3, 0x41, 0},
    {"SBC", 3, 0x41, 0},
    {"INC", 3, 0x41, 0},
    {"?EF", 1, 0x40000, 0},
    {"BEQ", 2, 0x4004, 0},
    {"SBC", 2, 0x401, 0},
    {"SBC", 2, 0x8001, 1},
    {"?F3", 1, 0x40000, 0},
    {"?F4", 1, 0x40000, 0},
    {"SBC", 2, 0x801, 0},
    {"INC", 2, 0x801, 0},
    {"?F7", 1, 0x40000, 0},
    {"SED", 1, 0x101, 0},
    {"SBC", 3, 0x2001, 0},
    {"PLX", 1, 0x101, 1},
    {"?FB", 1, 0x40000, 0},
    {"?FC", 1, 0x40000, 0},
    {"SBC", 3, 0x1001, 0},
    {"INC", 3, 0x1001, 0},
    {"?FF", 1, 0x40000, 0},
};

void DebugInfoLine(const char*) {}
void DebugTraceEvent(int, int, const char*) {}
int DebugAlwaysFalse() { return 0; }

// A nonzero host reads through the host's memory map. Otherwise the Z80 peek is used when
// TorchTube or AcornZ80 is set, and the 65C02 parasite's read when neither is. The address is cut
// to 16 bits first, so 0x10005 reads 0x0005.
int DebugPeekByte(int address, int host) {
  address &= 0xFFFF;
  if (host) return ReadMemory(address);
  if (TorchTube || AcornZ80) return Z80PeekByte(address);
  return Tube65C02ReadByte(address);
}

int DisassembleToText(int address, int host, char* text, size_t size) {
  // With no room even for the terminator, nothing is written and 1 is returned, as for a one-byte
  // instruction.
  if (size == 0) return 1;
  address &= 0xFFFF;
  const OpcodeInfo& row = OpcodeInfoTable[DebugPeekByte(address, host)];
  std::string out;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04X ", address);
  out += buf;
  // Operand bytes wrap at the top of memory, so an instruction at 0xFFFF takes its operands from
  // 0x0000 and 0x0001. Both bytes are read whatever the length, but only length-2 and length-3
  // rows print them.
  int b1 = DebugPeekByte((address + 1) & 0xFFFF, host);
  int b2 = DebugPeekByte((address + 2) & 0xFFFF, host);
  int b0 = DebugPeekByte(address, host);
  // The byte column is padded to one width for all three lengths, so the mnemonic always starts in
  // the same place.
  if (row.length == 1) std::snprintf(buf, sizeof buf, "%02X        ", b0);
  else if (row.length == 2) std::snprintf(buf, sizeof buf, "%02X %02X     ", b0, b1);
  else std::snprintf(buf, sizeof buf, "%02X %02X %02X  ", b0, b1, b2);
  out += buf;
  const std::string twelve(12, ' ');
  // Parasite lines put twelve spaces before the mnemonic and host lines put twelve after the
  // operand, so the two listings line up differently but keep the same total width.
  if (!host) out += twelve;
  if (row.cmosOnly && host && MachineType != Master128) {
    out += "???          ";
    out += twelve;
  } else {
    out += row.mnemonic;
    out += ' ';
    int operand = 0, width = 0;
    if (row.length == 2) { operand = b1; width = 2; }
    // Three-byte operands are little-endian: bytes 0x34 0x12 print as 1234.
    if (row.length == 3) { operand = b1 | b2 << 8; width = 4; }
    if (row.mode & ModeRelative) {
      // A branch target is the address after the instruction plus the signed offset. BNE at 0x1000
      // with offset 0xFE gives 0x1000 + 2 - 2 = 0x1000, printed as four digits.
      operand = (address + row.length + static_cast<signed char>(b1)) & 0xFFFF;
      width = 4;
    }
    // The switch compares the mode with its low four bits cleared; a mode that matches no case
    // gets nine blank columns, so the field width stays fixed.
    int mode = row.mode & ~0xF;
    switch (mode) {
      case ModeImmediate: std::snprintf(buf, sizeof buf, "#%0*X    ", width, operand); break;
      case ModeAbsolute: case ModeRelative: case ModeZeroPage:
        std::snprintf(buf, sizeof buf, "%0*X     ", width, operand); break;
      case ModeAccumulator: std::snprintf(buf, sizeof buf, "A        "); break;
      case ModeIndirectX: std::snprintf(buf, sizeof buf, "(%0*X,X) ", width, operand); break;
      case ModeIndirectY: std::snprintf(buf, sizeof buf, "(%0*X),Y ", width, operand); break;
      case ModeZeroPageX: case ModeAbsoluteX: std::snprintf(buf, sizeof buf, "%0*X,X   ", width, operand); break;
      case ModeAbsoluteY: case ModeZeroPageY: std::snprintf(buf, sizeof buf, "%0*X,Y   ", width, operand); break;
      case ModeIndirect: std::snprintf(buf, sizeof buf, "(%0*X)   ", width, operand); break;
      default: std::snprintf(buf, sizeof buf, "         "); break;
    }
    out += buf;
    // Two-digit operands get two more spaces so they fill the same width as four-digit ones.
    if (width == 2) out += "  ";
    if (host) out += twelve;
  }
  // If the buffer is short, snprintf cuts the line to size - 1 characters; the instruction length
  // is returned whether or not it was cut.
  std::snprintf(text, size, "%s", out.c_str());
  return row.length;
}

void DebugHexDump(int address, int count, int host) {
  if (!DebugMemViewEnabled) return;
  // The range is rounded out to whole rows. Address 0x1234 with count 0x20 gives last 0x125F and
  // rows 0x1230, 0x1240 and 0x1250. Last is capped at 0xFFFF, so the final row is at most 0xFFF0.
  int last = (address + count - 1) | 0xF;
  if (last > 0xFFFF) last = 0xFFFF;
  for (int row = address & 0xFFF0; row < last; row += 16) {
    char line[80];
    int n = std::snprintf(line, sizeof line, "%04X  ", row);
    // Host rows from 0xFC00 to 0xFEFF print a label instead of bytes, so the dump never reads
    // those pages through ReadMemory.
    if (host && row >= 0xFC00 && row < 0xFF00) {
      std::snprintf(line + n, sizeof line - n, "IO space");
    } else {
      bool z80 = TorchTube || AcornZ80;
      unsigned char bytes[16];
      for (int i = 0; i < 16; ++i) {
        int a = row + i;
        // On a 65C02 parasite, 0xFEF8-0xFEFF shows IO in the hex column and is left out of the
        // character column, so that row has eight fewer characters.
        bool io = !host && !z80 && a >= 0xFEF8 && a <= 0xFEFF;
        bytes[i] = io ? 0 : static_cast<unsigned char>(DebugPeekByte(a, host));
        n += std::snprintf(line + n, sizeof line - n, io ? "IO " : "%02X ", bytes[i]);
      }
      // The n + 1 test keeps one byte of line free for the terminator written after the loop.
      // Bytes 0x20-0x7F print as themselves and all others as dots; a full row takes 6 + 48 + 16 =
      // 70 characters.
      for (int i = 0; i < 16 && n + 1 < static_cast<int>(sizeof line); ++i) {
        int a = row + i;
        if (!host && !z80 && a >= 0xFEF8 && a <= 0xFEFF) continue;
        line[n++] = bytes[i] >= 0x20 && bytes[i] < 0x80 ? static_cast<char>(bytes[i]) : '.';
      }
      line[n] = 0;
    }
    DebugInfoLine(line);
  }
}
