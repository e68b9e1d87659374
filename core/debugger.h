// Debugger hooks: the text sinks the devices report to, a byte peek, the
// one-instruction 6502/65C02 disassembler and a hex dump. The handheld shows
// no debugger, so the sinks discard what they receive.
#pragma once

#include <cstddef>

struct OpcodeInfo {
  char mnemonic[4];
  int length;   // 1, 2 or 3 bytes
  int mode;     // kind bits 0-3 and one addressing-mode bit
  int cmosOnly; // 1 for the 65C02 additions
};

enum OpcodeMode {
  ModeImmediate = 0x20, ModeAbsolute = 0x40, ModeAccumulator = 0x80, ModeImplied = 0x100,
  ModeIndirectX = 0x200, ModeIndirectY = 0x400, ModeZeroPageX = 0x800, ModeAbsoluteX = 0x1000,
  ModeAbsoluteY = 0x2000, ModeRelative = 0x4000, ModeIndirect = 0x8000, ModeZeroPageY = 0x10000,
  ModeZeroPage = 0x20000, ModeUndefined = 0x40000,
};

enum DebugCategory { DebugVideo = 0, DebugUserVia = 1, DebugSysVia = 2, DebugTube = 3, DebugSerial = 4 };

extern const OpcodeInfo OpcodeInfoTable[256];
extern int DebugMemViewEnabled;

void DebugInfoLine(const char* text);
void DebugTraceEvent(int category, int host, const char* text);
int DebugAlwaysFalse();
int DebugPeekByte(int address, int host);
// One line of disassembly into text (size bytes); returns the length.
int DisassembleToText(int address, int host, char* text, size_t size);
void DebugHexDump(int address, int count, int host);
