// Console hardware: processor clock, register copy, memory-management patch
// and mixer volume. See consolehw.h.
#include "frontend/consolehw.h"

#include "core/log.h"
#include "frontend/platform.h"

namespace {

const uint32_t PllSetReg = 0x910;
const uint32_t PllValueReg = 0x912;
const uint32_t DividerReg = 0x91C;
const uint32_t CopyDestReg = 0x28E4;
const uint32_t CopySourceReg = 0x290C;
const unsigned PllReference = 7372800;  // the PLL's reference clock in Hz

int MemoryDescriptor = -1;
void* LowMemory = nullptr;   // 16 MB at 0x02000000, mapped and not used
void* HighMemory = nullptr;  // 16 MB at 0x03000000, mapped and not used
volatile uint16_t* Registers = nullptr;

int MixerDescriptor = -1;
int PcmVolume = 0;
int RememberedClock = 0;
unsigned LastM = 0, LastP = 0, LastS = 0;

uint16_t ReadRegister(uint32_t offset) { return Registers[offset / 2]; }
void WriteRegister(uint32_t offset, uint16_t value) { Registers[offset / 2] = value; }

// The M field the PLL needs for a clock in MHz (negative below ~20 MHz).
long long PllM(long long mhz) { return mhz * 3000000 / PllReference - 8; }

}  // namespace

uint16_t Gp2xPllSetting(int mhz) {
  unsigned long long m = static_cast<unsigned long long>(PllM(mhz));
  return static_cast<uint16_t>((m << 8) | 4);
}

unsigned Gp2xClockHz(unsigned pll, unsigned divider) {
  unsigned m = (pll >> 8) & 0xFF, p = (pll >> 2) & 0x3F, s = pll & 3, d = divider & 7;
  return ((m + 8) * PllReference) / ((p + 2) << s) / (d + 1);
}

int Gp2xRememberedClock() { return RememberedClock; }

void Gp2xMapRegisters() {
  if (MemoryDescriptor == -1) MemoryDescriptor = PlatformOpenMemoryDevice();
  if (MemoryDescriptor == -1) {
    LowMemory = HighMemory = nullptr;
    Registers = nullptr;
    return;
  }
  LowMemory = PlatformMapPhysical(MemoryDescriptor, 0x02000000u, 0x1000000u);
  HighMemory = PlatformMapPhysical(MemoryDescriptor, 0x03000000u, 0x1000000u);
  Registers = static_cast<volatile uint16_t*>(
      PlatformMapPhysical(MemoryDescriptor, ConsoleRegisterBase, ConsoleRegisterSize));
}

void Gp2xStartUp() {
  Gp2xMapRegisters();
  if (Registers) WriteRegister(CopyDestReg, ReadRegister(CopySourceReg));
}

void Gp2xSetCpuClock(int mhz) {
  if (!Registers) return;
  unsigned divider = ReadRegister(DividerReg) & 7;
  unsigned hz = Gp2xClockHz(ReadRegister(PllValueReg), divider);
  RememberedClock = static_cast<int>(static_cast<unsigned long long>(hz) * (divider + 1) / 1000000);
  if (mhz == 0) return;
  if (RememberedClock > 249) return;  // already fast enough: left alone
  if (mhz < 66) mhz = 66;
  if (mhz > 320) mhz = 320;
  WriteRegister(PllSetReg, Gp2xPllSetting(mhz));
}

void Gp2xShutDown() {
  if (MemoryDescriptor != -1) PlatformCloseMemoryDevice(MemoryDescriptor);
  MemoryDescriptor = -1;
  if (MixerDescriptor != -1) PlatformCloseMixer(MixerDescriptor);
  MixerDescriptor = -1;
  // The clock start-up raised goes back to the remembered whole number of
  // MHz. The mapping stays for this write. A clock the PLL cannot express
  // (none was remembered, or one too slow for the M field) is not written,
  // since its setting would be a corrupt PLL value.
  if (Registers && RememberedClock <= 249 && PllM(RememberedClock) >= 0)
    WriteRegister(PllSetReg, Gp2xPllSetting(RememberedClock));
  PlatformFlushFileSystems();
}

int Gp2xInstallMmuHack() {
  if (PlatformOpenMmuPatch()) return 0;
  PlatformLoadMmuPatchModule();
  return PlatformOpenMmuPatch() ? 0 : 1;
}

void Gp2xWriteClockPll(int mhz) {
  if (Registers) WriteRegister(PllSetReg, Gp2xPllSetting(mhz));
}

int Gp2xReadClockPll() { return Registers ? ReadRegister(PllSetReg) : 0; }

unsigned Gp2xReadClockHz() {
  if (!Registers) return 0;
  unsigned pll = ReadRegister(PllValueReg);
  LastM = ((pll >> 8) & 0xFF) + 8;
  LastP = ((pll >> 2) & 0x3F) + 2;
  LastS = pll & 3;
  return Gp2xClockHz(pll, ReadRegister(DividerReg));
}

int Gp2xReadClockDivider() { return Registers ? (ReadRegister(DividerReg) & 7) : 0; }

void Gp2xOpenMixer() {
  MixerDescriptor = PlatformOpenMixer();
  if (MixerDescriptor == -1) ConsoleLine("Can't open mixer\n");
}

void Gp2xSetPcmVolume(int left, int right) {
  PcmVolume = (left * 80 / 100) * 256 + (right * 80 / 100);
  if (MixerDescriptor != -1) PlatformMixerWritePcm(MixerDescriptor, PcmVolume);
}

int Gp2xPcmVolume() { return PcmVolume; }
