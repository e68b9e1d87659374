/*
 * Implements the chip behaviour that both VIAs share: lazy timer catch-up, the underflow rules,
 * the interrupt summary, the common registers, and state save, load and dumps. A record stands at
 * syncedTo. ViaCatchUp takes the host cycles elapsed since then off the counters, passes any
 * negative count to ViaTimerService for flags, PB7, reload and wrap, and then ViaSetCatchUpPoint
 * schedules `event` at the cycle the lower live counter first drops below zero. Every change of
 * ifr or ier goes through ViaUpdateIrq, so IFR bit 7 and the caller's IrqLines bit stay in step. A
 * write that loads a counter must be followed by a new catch-up point.
 */
#include "core/via6522.h"

#include <cstdio>
#include <string>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/debugger.h"
#include "core/uefstate.h"

// Stamping syncedTo with the present time matters: the power-on state has syncedTo 0, so without
// the stamp the next ViaCatchUp would charge the counters every cycle since time zero.
void ViaResetRecord(Via6522Record& via) {
  via = ViaPowerOnState;
  via.syncedTo = CpuViaTime();
  ViaSetCatchUpPoint(via);
}

// Bit 7 is recomputed here, not latched. Clearing the last enabled flag, or its enable, drops both
// IFR bit 7 and the shared IrqLines bit, so callers only change ifr or ier and then call this.
void ViaUpdateIrq(Via6522Record& via, unsigned char irqBit) {
  if (via.ifr & via.ier & 0x7F) {
    via.ifr |= ViaAnyIrq;
    IrqLines |= irqBit;
  } else {
    via.ifr &= 0x7F;
    IrqLines &= static_cast<unsigned char>(~irqBit);
  }
}

// A timer flag raised `ago` host cycles before the end of this advance: the
// IRQ it makes (when enabled) became due then, unless one is already pending.
static inline void ViaTimerIrqDue(const Via6522Record& via, unsigned char flag, int ago) {
  // Only the earliest due moment is kept: a later flag in the same advance leaves a pending
  // countdown alone, and a flag whose enable is clear sets nothing.
  if ((via.ier & flag) && IrqDueCountdown == IrqNotPending) IrqDueCountdown = -ago;
}

// Timer 2 is left out while ACR bit 5 stops it. Example: syncedTo 1000, timer1c 20, timer2c 50
// gives event 1021, the first cycle at which timer 1 reads -1.
void ViaSetCatchUpPoint(Via6522Record& via) {
  int lowest = via.timer1c;
  if (!(via.acr & 0x20) && via.timer2c < lowest) lowest = via.timer2c;
  via.event = via.syncedTo + lowest + 1;  // the time that takes a counter below zero
}

void ViaRebaseTime(Via6522Record& via, int cycles) {
  via.syncedTo -= cycles;
  // Both times move by the same amount, so the gap to the next underflow, and the counters
  // themselves, do not change.
  via.event = via.event.when - cycles;
}

void ViaCatchUp(Via6522Record& via, unsigned char& timer1Underflowed, unsigned char irqBit) {
  const int now = CpuViaTime();
  // A negative difference, after the time base moves back, raises the counters instead of lowering
  // them.
  const int cycles = now - via.syncedTo;
  via.syncedTo = now;
  via.timer1c -= cycles;
  if (!(via.acr & 0x20)) via.timer2c -= cycles;
  // OR-ing the two ints is negative exactly when either one is, so the service runs only when a
  // counter has gone below zero.
  if ((via.timer1c | via.timer2c) < 0) ViaTimerService(via, timer1Underflowed, irqBit);
  ViaSetCatchUpPoint(via);
}

void ViaTimerService(Via6522Record& via, unsigned char& timer1Underflowed, unsigned char irqBit) {
  int count = via.timer1c;
  // Until the count reaches -3, nothing happens to timer 1.
  if (count < -2) {
    // Along the count (not yet reloaded) the flag rises at -3, and again one
    // period further down for every reload this advance passes through. The
    // first of those is already taken while timer1Underflowed is set.
    const int period = via.timer1l * 2 + 4;
    const int first = timer1Underflowed ? -3 - period : -3;
    // In one-shot mode timer1hasshot allows one flag per T1C-H write. Free-running mode (ACR bit
    // 6) ignores it.
    if (count <= first && (!via.timer1hasshot || (via.acr & 0x40))) {
      via.ifr |= ViaTimer1;
      ViaUpdateIrq(via, irqBit);
      if (via.acr & 0x80) {
        // One-shot: PB7 rises once. Free-running: it toggles with every
        // underflow, so an odd number of them inverts it.
        int underflows = (via.acr & 0x40) ? (first - count) / period + 1 : 1;
        if (underflows & 1) {
          via.orb ^= 0x80;
          via.irb ^= 0x80;
        }
      }
      // first - count is how many host cycles ago the flag rose: with first -3 and count -10, that
      // is 7.
      ViaTimerIrqDue(via, ViaTimer1, first - count);
      via.timer1hasshot = 1;
    }
    // Set whether or not a flag was raised. The count has passed -3 without a reload, so the next
    // advance must not count this -3 again.
    timer1Underflowed = 1;
    if (count < -3) {
      // Reload as often as needed to come back within one period.
      count += ((-4 - count) / period + 1) * period;
      timer1Underflowed = count == -3;
      via.timer1c = count;
    }
  }
  int count2 = via.timer2c;
  // Timer 2 flags only once per T2C-H write. Later passes below -3 only wrap it.
  if (count2 < -2 && !via.timer2hasshot) {
    via.ifr |= ViaTimer2;
    ViaUpdateIrq(via, irqBit);
    ViaTimerIrqDue(via, ViaTimer2, -3 - count2);
    via.timer2hasshot = 1;
  }
  // Timer 2 wraps through 0xFFFF, as often as the time since the last
  // catch-up needs.
  if (count2 < -3) via.timer2c = count2 + ((-4 - count2) / 0x20000 + 1) * 0x20000;
}

// Reads that clear a flag (T1C-L, T2C-L) run ViaUpdateIrq at once, so the IRQ line drops on the
// same read. Registers 0, 1, 10 and 15 return 0xFF here.
int ViaReadCommon(Via6522Record& via, int reg, unsigned char irqBit) {
  switch (reg & 15) {
    case 2: return via.ddrb;
    case 3: return via.ddra;
    case 4: {
      // Halving turns host cycles into the chip count: timer1c 0x1235 is chip count 0x91A, so it
      // reads 0x1A. While timer1c is below zero, the low byte reads 0xFF.
      int value = via.timer1c >= 0 ? (via.timer1c / 2) & 0xFF : 0xFF;
      via.ifr &= static_cast<unsigned char>(~ViaTimer1);
      ViaUpdateIrq(via, irqBit);
      return value;
    }
    // Shifting by 9 is halving and then taking the high byte: timer1c 0x1235 reads 0x09.
    case 5: return (via.timer1c >> 9) & 0xFF;
    case 6: return via.timer1l & 0xFF;
    case 7: return (via.timer1l >> 8) & 0xFF;
    case 8: {
      int value = (via.timer2c >> 1) & 0xFF;
      via.ifr &= static_cast<unsigned char>(~ViaTimer2);
      ViaUpdateIrq(via, irqBit);
      return value;
    }
    case 9: return (via.timer2c >> 9) & 0xFF;
    case 11: return via.acr;
    case 12: return via.pcr;
    case 13:
      ViaUpdateIrq(via, irqBit);
      return via.ifr;
    // The writes keep ier to 7 bits, so bit 7 is added here to read as 1.
    case 14: return via.ier | 0x80;
    default: return 0xFF;
  }
}

void ViaWriteCommon(Via6522Record& via, int reg, int value, unsigned char irqBit,
                    unsigned char& timer1Underflowed) {
  // Only the low byte is used: a value of 0x1FF writes 0xFF.
  value &= 0xFF;
  switch (reg & 15) {
    case 2: via.ddrb = static_cast<unsigned char>(value); break;
    case 3: via.ddra = static_cast<unsigned char>(value); break;
    case 4:
    // Registers 4 and 6 both set only the latch's low byte. The counter takes it at the next T1C-H
    // write or timer 1 reload.
    case 6: via.timer1l = (via.timer1l & 0xFF00) | value; break;
    case 5:
      via.timer1l = (via.timer1l & 0x00FF) | value << 8;
      // Latch 0x0100 loads 0x201 host cycles. Clearing timer1hasshot and timer1Underflowed lets
      // the new count flag at its first -3.
      via.timer1c = via.timer1l * 2 + 1;
      via.ifr &= static_cast<unsigned char>(~ViaTimer1);
      if (via.acr & 0x80) {
        via.orb &= 0x7F;  // PB7 goes low for the one-shot
        via.irb &= 0x7F;
      }
      via.timer1hasshot = 0;
      timer1Underflowed = 0;
      ViaUpdateIrq(via, irqBit);
      break;
    case 7:
      // T1L-H changes the latch and clears the flag but not the running count. The count takes the
      // new latch at its next reload, which uses timer1l for the period.
      via.timer1l = (via.timer1l & 0x00FF) | value << 8;
      via.ifr &= static_cast<unsigned char>(~ViaTimer1);
      ViaUpdateIrq(via, irqBit);
      break;
    case 8: via.timer2l = (via.timer2l & 0xFF00) | value; break;
    case 9:
      via.timer2l = (via.timer2l & 0x00FF) | value << 8;
      via.timer2c = via.timer2l * 2 + 1;
      via.ifr &= static_cast<unsigned char>(~ViaTimer2);
      via.timer2hasshot = 0;
      ViaUpdateIrq(via, irqBit);
      break;
    case 11: via.acr = static_cast<unsigned char>(value); break;
    case 12: via.pcr = static_cast<unsigned char>(value); break;
    case 13:
      // Each 1 bit in the value clears that flag. If bit 7 is among them, ViaUpdateIrq sets it
      // again when an enabled flag remains.
      via.ifr &= static_cast<unsigned char>(~value);
      ViaUpdateIrq(via, irqBit);
      break;
    case 14:
      if (value & 0x80) {
        via.ier |= static_cast<unsigned char>(value & 0x7F);
      } else {
        via.ier &= static_cast<unsigned char>(~value);
      }
      // Bit 7 of the write only chooses set or clear and is never stored.
      via.ier &= 0x7F;
      ViaUpdateIrq(via, irqBit);
      break;
    default: break;
  }
}

// The saved counters are halved toward zero and kept to 16 bits.
static unsigned HalfCount(int counter) { return static_cast<unsigned>(counter / 2) & 0xFFFF; }

// The byte order here must match ViaParseRecord. Counters are saved halved, rounding toward zero,
// so an odd host count loses its half cycle. A below-zero count is kept to 16 bits: -3 halves to
// -1 and is saved as 0xFFFF.
void ViaWriteRecordBody(const Via6522Record& via, unsigned char extra, FILE* file) {
  const unsigned char head[6] = {via.orb, via.irb, via.ora, via.ira, via.ddrb, via.ddra};
  std::fwrite(head, 1, sizeof head, file);
  UefWrite16(HalfCount(via.timer1c), file);
  UefWrite16(static_cast<unsigned>(via.timer1l) & 0xFFFF, file);
  UefWrite16(HalfCount(via.timer2c), file);
  UefWrite16(static_cast<unsigned>(via.timer2l) & 0xFFFF, file);
  const unsigned char tail[7] = {via.acr, via.pcr, via.ifr, via.ier,
                                 static_cast<unsigned char>(via.timer1hasshot ? 1 : 0),
                                 static_cast<unsigned char>(via.timer2hasshot ? 1 : 0), extra};
  std::fwrite(tail, 1, sizeof tail, file);
}

// Fields are read in the order ViaWriteRecordBody writes them. Counters are doubled back to host
// cycles, so a saved 0xFFFF loads as 0x1FFFE, not as a negative count. Stamping syncedTo keeps the
// next catch-up from charging the time before the load.
Via6522Record ViaParseRecord(UefChunkReader& body, unsigned char& extra) {
  Via6522Record via = ViaPowerOnState;
  via.orb = static_cast<unsigned char>(body.Byte());
  via.irb = static_cast<unsigned char>(body.Byte());
  via.ora = static_cast<unsigned char>(body.Byte());
  via.ira = static_cast<unsigned char>(body.Byte());
  via.ddrb = static_cast<unsigned char>(body.Byte());
  via.ddra = static_cast<unsigned char>(body.Byte());
  via.timer1c = static_cast<int>(body.Word16()) * 2;
  via.timer1l = static_cast<int>(body.Word16());
  via.timer2c = static_cast<int>(body.Word16()) * 2;
  via.timer2l = static_cast<int>(body.Word16());
  via.acr = static_cast<unsigned char>(body.Byte());
  via.pcr = static_cast<unsigned char>(body.Byte());
  via.ifr = static_cast<unsigned char>(body.Byte());
  via.ier = static_cast<unsigned char>(body.Byte());
  via.timer1hasshot = body.Byte() ? 1 : 0;
  via.timer2hasshot = body.Byte() ? 1 : 0;
  extra = static_cast<unsigned char>(body.Byte());
  via.syncedTo = CpuViaTime();
  ViaSetCatchUpPoint(via);
  return via;
}

// Half the counter rounded toward minus infinity, in 16 bits, and "+" when
// the host-cycle count is odd (half a chip cycle).
static void DumpCounter(char* out, size_t size, int counter) {
  // The shift rounds toward minus infinity, so timer1c -3 dumps as FFFE+, whereas a save of the
  // same count writes FFFF.
  std::snprintf(out, size, "%04X%s", static_cast<unsigned>(counter >> 1) & 0xFFFF, (counter & 1) ? "+" : " ");
}

void ViaDebugDump(const char* name, const Via6522Record& via) {
  char line[160];
  char t1[8];
  char t2[8];
  DebugInfoLine("");
  std::snprintf(line, sizeof line, "%s: ora=%02X orb=%02X ira=%02X irb=%02X ddra=%02X ddrb=%02X", name, via.ora,
                via.orb, via.ira, via.irb, via.ddra, via.ddrb);
  DebugInfoLine(line);
  std::snprintf(line, sizeof line, "%s: acr=%02X pcr=%02X ifr=%02X ier=%02X", name, via.acr, via.pcr, via.ifr,
                via.ier);
  DebugInfoLine(line);
  DumpCounter(t1, sizeof t1, via.timer1c);
  DumpCounter(t2, sizeof t2, via.timer2c);
  std::snprintf(line, sizeof line, "%s: t1=%s t2=%s t1l=%04X t2l=%04X t1s=%d t2s=%d", name, t1, t2,
                static_cast<unsigned>(via.timer1l) & 0xFFFF, static_cast<unsigned>(via.timer2l) & 0xFFFF,
                via.timer1hasshot, via.timer2hasshot);
  DebugInfoLine(line);
}

void ViaStreamDump(const Via6522Record& via) {
  std::fprintf(stderr, "  ora=%d\n  orb=%d\n  ira=%d\n  irb=%d\n  ddra=%d\n  ddrb=%d\n", via.ora, via.orb,
               via.ira, via.irb, via.ddra, via.ddrb);
  std::fprintf(stderr, "  acr=%d\n  pcr=%d\n  ifr=%d\n  ier=%d\n", via.acr, via.pcr, via.ifr, via.ier);
  std::fprintf(stderr, "  timer1c=%d\n  timer2c=%d\n  timer1l=%d\n  timer2l=%d\n", via.timer1c, via.timer2c,
               via.timer1l, via.timer2l);
  std::fprintf(stderr, "  timer1hasshot=%d\n  timer2hasshot=%d\n", via.timer1hasshot, via.timer2hasshot);
}

void ViaTraceAccess(int category, const char* name, const char* access, int reg, int value) {
  // Returns before any formatting when device tracing is off, so an access costs one test.
  if (!DeviceTraceEnabled) return;
  char text[64];
  std::snprintf(text, sizeof text, "%s: %s address %X value %02X", name, access, reg, value & 0xFF);
  DebugTraceEvent(category, 1, text);
}
