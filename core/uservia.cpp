/*
 * Emulates the user VIA, with a printer on port A and a mouse on port B. Register reads and writes
 * first catch the timers up and then pass the registers with no special handling to the shared VIA
 * code. A byte written to port A goes to the printer file and schedules a CA1 acknowledge. Mouse
 * steps move the position toward the goal, one unit per axis per step, and signal each step
 * through CB1/CB2 and port B bits. A port B read takes the buttons and schedules the next step, so
 * the program's reads pace the motion.
 */
#include "core/uservia.h"

#include "core/6502core.h"
#include "core/clock.h"
#include "core/debugger.h"
#include "core/devices.h"
#include "core/hostcalls.h"

// Starts in the power-on state; UsrViaInit resets it again at each init.
Via6522Record UsrVia = ViaPowerOnState;
unsigned char UsrViaTimer1Underflowed = 0;

int PrinterEnabled = 0;
FILE* PrinterStream = nullptr;
std::string PrinterFileName;

int AMXMouseEnabled = 0;
int AMXMouseLRForMiddle = 0;
int MouseGoalX = 0;
int MouseGoalY = 0;
int MousePosX = 0;
int MousePosY = 0;
int MouseButtonBits = 0;
int MouseLastStepX = 0;
int MouseLastStepY = 0;
// Nonzero until the first Y step in Tube186 mode, which forces bit 4 of irb low once before any
// toggling.
int MouseFirstStepY = 1;

// Counts of ClockCycles: an acknowledge comes 25 cycles after a byte, and each acknowledge re-arms
// the next one 100000 cycles on.
constexpr int PrinterAckDelay = 25;
constexpr int PrinterAckInterval = 100000;
constexpr int MouseStepDelay = 1000;

static inline void UsrViaUpdateIrq() { ViaUpdateIrq(UsrVia, IrqUsrVia); }

// The IRQ line is recomputed last so that it reflects the cleared record.
void UsrViaInit() {
  ViaResetRecord(UsrVia);
  UsrViaTimer1Underflowed = 0;
  PrinterAckTrigger = NeverTrigger;
  MouseStepTrigger = NeverTrigger;
  UsrViaUpdateIrq();
}

void UsrViaCatchUp() { ViaCatchUp(UsrVia, UsrViaTimer1Underflowed, IrqUsrVia); }
void UsrViaTimerUnderflow() { UsrViaCatchUp(); }

// ---------------------------------------------------------------------------
// Printer

void UsrViaRaisePrinterAck() {
  UsrVia.ifr |= ViaCA1;
  UsrViaUpdateIrq();
}

// Raises CA1, then re-arms itself PrinterAckInterval cycles later; a byte written in the meantime
// brings the trigger forward to PrinterAckDelay.
void PrinterAcknowledge() {
  UsrViaRaisePrinterAck();
  PrinterAckTrigger = ClockCycles + PrinterAckInterval;
}

static void PrinterOutput(int value) {
  // A null stream, a failed fputc and a failed fflush all count as a failure; on failure no
  // acknowledge is scheduled.
  bool written = PrinterStream && std::fputc(value, PrinterStream) != EOF && std::fflush(PrinterStream) == 0;
  if (!written) {
    // The printer stays enabled; the next byte is tried again.
    std::string text = "Failed to write to printer file:\n  " + PrinterFileName;
    MessageBoxStub(AppWindowHandle(), text.c_str(), ErrorCaption, MbIconError);
    return;
  }
  PrinterAckTrigger = ClockCycles + PrinterAckDelay;
}

// Any open file is closed first, and "wb" truncates the new one. On failure PrinterEnabled keeps
// its old value.
void PrinterOpenFile(const std::string& name) {
  if (PrinterStream) {
    std::fclose(PrinterStream);
    PrinterStream = nullptr;
  }
  PrinterFileName = name;
  PrinterStream = std::fopen(PrinterFileName.c_str(), "wb");
  if (PrinterStream) {
    PrinterEnabled = 1;
    PrinterAckTrigger = ClockCycles + PrinterAckDelay;
    return;
  }
  // No printer file: no acknowledge is coming.
  PrinterAckTrigger = NeverTrigger;
  std::string text = "Failed to open printer:\n  " + PrinterFileName;
  MessageBoxStub(AppWindowHandle(), text.c_str(), ErrorCaption, MbIconError);
}

void PrinterClose() {
  if (PrinterStream) {
    std::fclose(PrinterStream);
    PrinterStream = nullptr;
  }
  PrinterEnabled = 0;
  PrinterAckTrigger = NeverTrigger;
}

// ---------------------------------------------------------------------------
// Mouse

int SignOf(int value) { return (value > 0) - (value < 0); }

// The trigger is cleared at once and only a port B read re-arms it. Nothing happens while CB1 or
// CB2 is still pending. From (0,0) toward (3,0), three steps each add 1 to MousePosX.
void MouseStep() {
  MouseStepTrigger = NeverTrigger;
  if (!AMXMouseEnabled || (UsrVia.ifr & (ViaCB1 | ViaCB2))) return;
  if (MousePosX == MouseGoalX && MousePosY == MouseGoalY) return;
  if (Tube186Enabled) {
    const int dx = SignOf(MouseGoalX - MousePosX);
    if (dx != 0) {
      UsrVia.ifr |= ViaCB1;
      // In Tube186 mode bit 3 (X) or bit 4 (Y) flips only when a step goes the same way as the
      // previous one on that axis.
      if (dx == MouseLastStepX) UsrVia.irb ^= 0x08;
      MousePosX += dx;
      MouseLastStepX = dx;
    }
    const int dy = SignOf(MouseGoalY - MousePosY);
    if (dy != 0) {
      UsrVia.ifr |= ViaCB2;
      if (MouseFirstStepY) {
        UsrVia.irb &= static_cast<unsigned char>(~0x10);
        MouseFirstStepY = 0;
      }
      if (dy == MouseLastStepY) UsrVia.irb ^= 0x10;
      MouseLastStepY = dy;
      MousePosY += dy;
    }
  } else {
    if (MousePosX != MouseGoalX) {
      UsrVia.ifr |= ViaCB1;
      // Otherwise bit 0 carries X direction (set when increasing) and bit 2 carries Y direction
      // (set when decreasing).
      if (MouseGoalX < MousePosX) {
        UsrVia.irb &= static_cast<unsigned char>(~0x01);
        --MousePosX;
      } else {
        UsrVia.irb |= 0x01;
        ++MousePosX;
      }
    }
    if (MousePosY != MouseGoalY) {
      UsrVia.ifr |= ViaCB2;
      if (MouseGoalY < MousePosY) {
        UsrVia.irb |= 0x04;
        --MousePosY;
      } else {
        UsrVia.irb &= static_cast<unsigned char>(~0x04);
        ++MousePosY;
      }
    }
  }
  UsrViaUpdateIrq();
}

static int UsrViaReadPortB() {
  int value = (UsrVia.orb & UsrVia.ddrb) | (UsrVia.irb & ~UsrVia.ddrb);
  if (!AMXMouseEnabled) return value & 0xFF;
  if (AMXMouseLRForMiddle) {
    // With both bits 0 and 2 held, only 0x02 is reported; this overwrites MouseButtonBits itself.
    if ((MouseButtonBits & 0x05) == 0x05) {
      MouseButtonBits = 0x02;
    } else {
      MouseButtonBits &= ~0x02;
    }
  }
  // Pressed bits become released bits: 0x01 held gives 6.
  const int released = (MouseButtonBits ^ 7) & 7;  // buttons read active low
  if (Tube186Enabled) {
    value = (value & 0xF8) | released;
  } else {
    // Buttons go to bits 5-7, and clearing CB1/CB2 lets MouseStep move again.
    value = (value & 0x1F) | released << 5;
    UsrVia.ifr &= static_cast<unsigned char>(~(ViaCB1 | ViaCB2));
  }
  UsrViaUpdateIrq();
  // The program has seen this step: the next one follows shortly.
  MouseStepTrigger = (MousePosX != MouseGoalX || MousePosY != MouseGoalY) ? ClockCycles + MouseStepDelay
                                                                          : NeverTrigger;
  return value & 0xFF;
}

// ---------------------------------------------------------------------------
// Registers

int UsrViaReadRegister(int reg) {
  reg &= 15;
  UsrViaCatchUp();
  int value;
  switch (reg) {
    case 0: value = UsrViaReadPortB(); break;
    // Reading port A clears CA1 and CA2 and always returns 0xFF; registers 10 and 15 also read
    // 0xFF.
    case 1:
      UsrVia.ifr &= static_cast<unsigned char>(~(ViaCA1 | ViaCA2));
      UsrViaUpdateIrq();
      value = 0xFF;
      break;
    case 10:
    case 15: value = 0xFF; break;
    default: value = ViaReadCommon(UsrVia, reg, IrqUsrVia); break;
  }
  ViaTraceAccess(DebugUserVia, "UsrVia", "Read", reg, value);
  return value;
}

void UsrViaWriteRegister(int reg, int value) {
  reg &= 15;
  value &= 0xFF;
  ViaTraceAccess(DebugUserVia, "UsrVia", "Write", reg, value);
  UsrViaCatchUp();
  switch (reg) {
    case 0:
      UsrVia.orb = static_cast<unsigned char>(value);
      // A port B write clears a pending CB2 only while PCR bit 5 is clear.
      if ((UsrVia.ifr & ViaCB2) && !(UsrVia.pcr & 0x20)) {
        UsrVia.ifr &= static_cast<unsigned char>(~ViaCB2);
        UsrViaUpdateIrq();
      }
      break;
    case 1:
      // CA1/CA2 are cleared before the byte is latched and printed; register 15 latches ora with
      // no flag change and no printing.
      UsrVia.ifr &= static_cast<unsigned char>(~(ViaCA1 | ViaCA2));
      UsrViaUpdateIrq();
      UsrVia.ora = static_cast<unsigned char>(value);
      if (PrinterEnabled) PrinterOutput(value);
      break;
    case 10: break;
    case 15: UsrVia.ora = static_cast<unsigned char>(value); break;
    default: ViaWriteCommon(UsrVia, reg, value, IrqUsrVia, UsrViaTimer1Underflowed); break;
  }
  // Runs after every write, whichever register it went to.
  ViaSetCatchUpPoint(UsrVia);
}

// ---------------------------------------------------------------------------
// Dumps and hooks

void UsrViaStreamDump() {
  UsrViaCatchUp();
  std::fprintf(stderr, "Uservia:\n");
  ViaStreamDump(UsrVia);
}

void UsrViaDebugDump() {
  UsrViaCatchUp();
  ViaDebugDump("UsrVia", UsrVia);
}

void EmptyMenuCommandHook(int) {}
