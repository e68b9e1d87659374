// Memory map, paging, I/O decode, screen pointers and memory state chunks.
#include "core/tarnmem.h"

#include <algorithm>
#include <cstring>

#include "core/atodconv.h"
#include "core/6502core.h"
#include "core/regularfile.h"
#include "core/clock.h"
#include "core/devices.h"
#include "core/log.h"
#include "core/sysvia.h"
#include "core/tarnmem_state.h"
#include "core/uefstate.h"

unsigned char MachineType = ModelB;

// Every array a page can map starts on a 256-byte boundary (see
// MemCodeSpan).
alignas(256) unsigned char MainRam[65536];
alignas(256) unsigned char PagedRomBanks[16][16384];
int BankIsRam[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
alignas(256) unsigned char ShadowRam[32768];
alignas(256) unsigned char AndyRam[4096];
alignas(256) unsigned char HazelRam[8192];
alignas(256) unsigned char PrivateRam[12288];
alignas(256) unsigned char BoardShadowRam[20480];
unsigned char BoardClockRam[256];
static unsigned char TeletextCopyBuffer[1024];
static unsigned char BitmapCopyBuffer[1024];

unsigned char MappedBank = 0;
int ROMSEL = 0;
unsigned char ACCON = 0;
unsigned char ShadowDisplayed = 0;
unsigned char AllSeeShadow = 0, VduSeesShadow = 0, HazelPaged = 0, AndyPaged = 0;
int RomselBit7 = 0, RomselBit6 = 0;
int BoardShadowEnable = 0, BoardPrivate1K = 0, BoardPrivate4K = 0, BoardPrivate8K = 0;
int BoardClockIndex = 0;

int Has8271Controller = 1;
int FdcBoardBase = 0;
int FdcBoardControlAddr = 0;

// The kept maps, with the paging state each maps (PagingKey; NoMap for
// none) and when each was last in force; the map being built or in force
// is Current's.
namespace {
constexpr int KeptMapCount = 8;
constexpr uint32_t NoMap = 0xFFFFFFFFu;
MemPageMap KeptMaps[KeptMapCount];
uint32_t KeptKeys[KeptMapCount] = {NoMap, NoMap, NoMap, NoMap, NoMap, NoMap, NoMap, NoMap};
unsigned KeptUse[KeptMapCount];
unsigned MapUseCount = 0;
int Current = 0;
}  // namespace
const MemPageMap* MemMap = &KeptMaps[0];
bool MemCodeSpansMoved = false;

std::string RomDirectory;

// Screen sizes 16K, 8K, 20K, 10K by the latch's bits 4-5.
static const int ScreenWrapAdd[4] = {0x4000, 0x6000, 0x3000, 0x5800};

static bool FlatRam = false;

std::tm (*MemLocalTime)() = CmosHostLocalTime;

// ---------------------------------------------------------------------------
// Page tables

// The host memory an instruction fetch from pages first-last reads, when
// they map consecutive pages of one array from `read`, or 0 where fetches go
// through the memory map. The pages the B+ and Master shadow rules leave
// unmapped (&3000-&7FFF) show main RAM to an instruction fetch: the fetching
// instruction lies at &2FFE or above, outside the VDU code's range.
static uintptr_t CodeMemory(int first, int last, const unsigned char* read) {
  if (!read && first >= 0x30 && last < 0x80) read = MainRam + (first << 8);
  const uintptr_t host = reinterpret_cast<uintptr_t>(read);
  return (host & 0xFF) ? 0 : host;
}

// The spans of the pages before `page` that ran on into it end before it.
// A span covers only pages that hold it (each run below gives all its pages
// one span, and this keeps it so), so they are the pages just before `page`
// that hold its span.
static void EndSpansBefore(int page) {
  MemCodeSpan* spans = KeptMaps[Current].spans;
  const MemCodeSpan old = spans[page];
  if (old.limit == 0) return;
  const uintptr_t limit = old.base + (static_cast<uintptr_t>(page) << 8) - 2;
  for (int p = page - 1; p >= 0 && spans[p].base == old.base && spans[p].limit == old.limit; --p) {
    spans[p].limit = limit;
  }
}

// Stores `count` words from `entry` on, `first` and `second` by turns: a
// remap fills a run of table entries with one value (first == second), or
// of spans with one pair. On 32-bit ARM it is a store-multiple of eight
// words a turn, which the compiler does not make of the loop.
//
// Fast path: ARM page-table fill.
//   Skips:     the compiler's one store a word.
//   Safe:      the same words go to the same places; only the instructions
//              differ.
//   Reference: the C++ loop below, which every other build runs.
//   Switch:    the build (32-bit ARM code).
//   Test:      tools/console-check.sh: both models boot on the ARM build and
//              the processor suites pass there.
static void FillEntryPairs(uintptr_t* entry, int count, uintptr_t first, uintptr_t second) {
#if defined(__arm__) && !defined(__thumb__) && UINTPTR_MAX == 0xFFFFFFFFu
  asm volatile(
      "mov r4, %[first]\n\t"
      "mov r5, %[second]\n\t"
      "mov r6, %[first]\n\t"
      "mov r7, %[second]\n\t"
      "mov r8, %[first]\n\t"
      "mov r9, %[second]\n\t"
      "mov r10, %[first]\n\t"
      "mov r12, %[second]\n\t"
      "subs %[count], %[count], #8\n\t"
      "blt 2f\n"
      "1:\n\t"
      "stmia %[entry]!, {r4, r5, r6, r7, r8, r9, r10, r12}\n\t"
      "subs %[count], %[count], #8\n\t"
      "bge 1b\n"
      "2:\n\t"
      "adds %[count], %[count], #8\n\t"
      "beq 4f\n"
      "3:\n\t"
      "str r4, [%[entry]], #4\n\t"
      "subs %[count], %[count], #1\n\t"
      "beq 4f\n\t"
      "str r5, [%[entry]], #4\n\t"
      "subs %[count], %[count], #1\n\t"
      "bne 3b\n"
      "4:"
      : [entry] "+r"(entry), [count] "+r"(count)
      : [first] "r"(first), [second] "r"(second)
      : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12", "cc", "memory");
#else
  // Eight words a turn, which the compiler makes a few wide stores.
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    entry[i] = first;
    entry[i + 1] = second;
    entry[i + 2] = first;
    entry[i + 3] = second;
    entry[i + 4] = first;
    entry[i + 5] = second;
    entry[i + 6] = first;
    entry[i + 7] = second;
  }
  for (; i < count; ++i) entry[i] = (i & 1) ? second : first;
#endif
}

// The page table entries first-last: `memory` holds the first page, the
// others follow it, or 0 for the slow path. (No host array lies in the
// first 64 KB of the address space, where the system maps nothing, so the
// entry of memory is never 0.)
static void FillPages(uintptr_t* table, int first, int last, const unsigned char* memory) {
  uintptr_t entry = memory ? reinterpret_cast<uintptr_t>(memory) - (static_cast<uintptr_t>(first) << 8) : 0;
  FillEntryPairs(table + first, last + 1 - first, entry, entry);
}

// Pages first-last of the map being built read consecutive pages of one
// array from `read` and write them from `write` (either null: that access
// goes to the slow path); they are one code span. A map is built as a few
// such runs, so it costs a few stores a page.
static void MapRun(int first, int last, const unsigned char* read, unsigned char* write) {
  // Without the host loop's fast paths every fetch goes through the map.
  const uintptr_t code = HostFastPathsEnabled ? CodeMemory(first, last, read) : 0;
  MemCodeSpan span{0, 0};
  if (code) {
    span = {code - (static_cast<uintptr_t>(first) << 8), code + (static_cast<uintptr_t>(last + 1 - first) << 8) - 2};
  }
  EndSpansBefore(first);
  MemCodeSpansMoved = true;
  MemPageMap& map = KeptMaps[Current];
  FillPages(map.read, first, last, read);
  FillPages(map.write, first, last, write);
  static_assert(sizeof(MemCodeSpan) == 2 * sizeof(uintptr_t), "a span is two words");
  FillEntryPairs(reinterpret_cast<uintptr_t*>(map.spans + first), 2 * (last + 1 - first), span.base, span.limit);
}

// The paged bank at &8000 (from `first` onwards), writable when it is RAM.
static void MapBank(int first, int last) {
  unsigned char* bank = PagedRomBanks[MappedBank & 15] + ((first - 0x80) << 8);
  MapRun(first, last, bank, BankIsRam[MappedBank & 15] ? bank : nullptr);
}

// A map is built in regions, each from the paging state alone.

// &3000-&7FFF: main RAM or a shadow screen.
static void MapScreenRegion() {
  unsigned char* screen = MainRam + 0x3000;
  switch (MachineType) {
    case ModelBWithRamBoard:
      if (BoardShadowEnable && !RomselBit7) screen = BoardShadowRam;
      break;
    case ModelBPlus:
      // The shadow RAM is seen by the VDU code only: which depends on the
      // executing instruction's address, so the slow path decides.
      if (ShadowDisplayed) screen = nullptr;
      break;
    case Master128:
      if (AllSeeShadow) screen = ShadowRam + 0x3000;
      else if (VduSeesShadow) screen = nullptr;
      break;
    default:
      break;
  }
  MapRun(0x30, 0x7F, screen, screen);
}

// &8000-&BFFF: the paged bank, or the private and ANDY RAM over its start.
static void MapBankRegion() {
  switch (MachineType) {
    case ModelBWithRamBoard:
      MapBank(0x80, 0xBF);
      if (RomselBit6) {
        if (BoardPrivate1K) MapRun(0x80, 0x83, PrivateRam, PrivateRam);
        if (BoardPrivate4K) MapRun(0x80, 0x8F, PrivateRam, PrivateRam);
        if (BoardPrivate8K) MapRun(0x90, 0xAF, PrivateRam + 0x1000, PrivateRam + 0x1000);
      }
      return;
    case ModelBPlus:
      if (RomselBit7) {
        MapRun(0x80, 0xAF, PrivateRam, PrivateRam);
        MapBank(0xB0, 0xBF);
        return;
      }
      break;
    case Master128:
      if (AndyPaged) {
        MapRun(0x80, 0x8F, AndyRam, AndyRam);
        MapBank(0x90, 0xBF);
        return;
      }
      break;
    default:
      break;
  }
  MapBank(0x80, 0xBF);
}

// &C000-&DFFF: the OS ROM (in MainRam at &C000, never written), or the
// Master's HAZEL.
static void MapHazelRegion() {
  if (MachineType == Master128 && HazelPaged) MapRun(0xC0, 0xDF, HazelRam, HazelRam);
  else MapRun(0xC0, 0xDF, MainRam + 0xC000, nullptr);
}

// &C000-&FFFF: HAZEL's region, the rest of the OS ROM, the I/O pages left to
// the slow path, and the OS ROM's last page.
static void MapOsRegion() {
  MapHazelRegion();
  MapRun(0xE0, 0xFB, MainRam + 0xE000, nullptr);
  MapRun(0xFC, 0xFE, nullptr, nullptr);
  MapRun(0xFF, 0xFF, MainRam + 0xFF00, nullptr);
}

// Everything a map is built from but the arrays' contents: flat RAM, the
// model, the paged bank and whether it is RAM, and the model's own paging
// bits that the regions' maps read.
static uint32_t PagingKey() {
  const unsigned bank = MappedBank & 15u;
  uint32_t key = FlatRam | (MachineType & 3u) << 1 | bank << 3 | (BankIsRam[bank] != 0) << 7;
  switch (MachineType) {
    case Master128:
      return key | (AllSeeShadow != 0) << 8 | (VduSeesShadow != 0) << 9 | (HazelPaged != 0) << 10 |
             (AndyPaged != 0) << 11;
    case ModelBPlus:
      return key | (ShadowDisplayed != 0) << 8 | (RomselBit7 != 0) << 9;
    case ModelBWithRamBoard:
      return key | (BoardShadowEnable != 0) << 8 | (RomselBit7 != 0) << 9 | (RomselBit6 != 0) << 10 |
             (BoardPrivate1K != 0) << 11 | (BoardPrivate4K != 0) << 12 | (BoardPrivate8K != 0) << 13;
    default:
      return key;
  }
}

// Current's map now in force, for paging state `key`.
static void UseMap(int map, uint32_t key) {
  Current = map;
  KeptKeys[map] = key;
  KeptUse[map] = ++MapUseCount;
  MemMap = &KeptMaps[map];
  MemCodeSpansMoved = true;
}

// Builds the map of the paging state in force into Current's.
static void BuildMap() {
  UseMap(Current, PagingKey());
  if (FlatRam) {
    MapRun(0x00, 0xFF, MainRam, MainRam);
    return;
  }
  MapRun(0x00, 0x2F, MainRam, MainRam);
  MapScreenRegion();
  MapBankRegion();
  MapOsRegion();
}

// Fast path: kept page maps.
//   Skips:     building a page map (its tables and spans) for a paging
//              state the memory map was in lately.
//   Safe:      a map is made from the paging state alone (PagingKey holds
//              all of it but the arrays' contents, which a map points at),
//              and MemRebuildPages forgets every kept map when anything
//              else a map is made from changes.
//   Reference: MemRebuildPages, a whole rebuild.
//   Switch:    none.
//   Test:      Models/PagingTables.EveryWriteLeavesWhatAWholeRebuildMakes/*,
//              HostLoop/HostLoopCareful.RunsAsAnyInstruction/RomselBackAndForthOverItsOwnCode
//              and AcconBackAndForthOverItsOwnCode (code paging a kept map
//              back in over itself).
//
// After a paging register write: the map of the new paging state, kept or
// built afresh in place of the one longest out of use.
static void SwitchMap() {
  const uint32_t key = PagingKey();
  if (KeptKeys[Current] == key) return;
  for (int map = 0; map < KeptMapCount; ++map) {
    if (KeptKeys[map] == key) {
      UseMap(map, key);
      return;
    }
  }
  int oldest = -1;
  for (int map = 0; map < KeptMapCount; ++map) {
    if (map == Current) continue;
    if (KeptKeys[map] == NoMap) {
      oldest = map;
      break;
    }
    if (oldest < 0 || KeptUse[map] < KeptUse[oldest]) oldest = map;
  }
  Current = oldest;
  BuildMap();
}

void MemRebuildPages() {
  // Whatever changed may change every kept map.
  std::fill_n(KeptKeys, KeptMapCount, NoMap);
  BuildMap();
}

void MemLeaveFlatRam() {
  FlatRam = false;
  MemRebuildPages();
}

void MemUseFlatRam() {
  FlatRam = true;
  MemRebuildPages();
}

// ---------------------------------------------------------------------------
// The I/O decode

// The RAM board's clock: the host's local time at the chosen register.
static int BoardClockRead() {
  std::tm t = MemLocalTime();
  switch (BoardClockIndex & 0xFF) {
    case 0: return t.tm_sec & 0xFF;
    case 2: return t.tm_min & 0xFF;
    case 4: return t.tm_hour & 0xFF;
    case 6: return (t.tm_wday + 1) & 0xFF;
    case 7: return t.tm_mday & 0xFF;
    case 8: return (t.tm_mon + 1) & 0xFF;
    case 9: return (t.tm_year - 10) & 0xFF;
    case 10: return 0;
    default: return BoardClockRam[BoardClockIndex & 0xFF];
  }
}

static void AccessControlWrite(int, int value) {
  if (value & 0x80) CpuEnterIrqFromBus();
  ACCON = static_cast<unsigned char>(value & 15);
  unsigned char shadow = ACCON & 1;
  bool changed = shadow != ShadowDisplayed;
  ShadowDisplayed = shadow;
  if (changed) VideoRefreshScreenPointer();
  const bool screenChanged = AllSeeShadow != (ACCON & 4) || VduSeesShadow != (ACCON & 2);
  const bool hazelChanged = HazelPaged != (ACCON & 8);
  AllSeeShadow = ACCON & 4;
  VduSeesShadow = ACCON & 2;
  HazelPaged = ACCON & 8;
  if (screenChanged || hazelChanged) SwitchMap();
}

static void RomSelectWrite(int, int value) {
  const unsigned char bank = MappedBank;
  const unsigned char andy = AndyPaged;
  MappedBank = static_cast<unsigned char>(value & 15);
  if (MachineType == Master128) {
    AndyPaged = value & 0x80;
    ROMSEL = value & 0xFF;
  } else {
    ROMSEL = value & 15;
  }
  if (bank != MappedBank || andy != AndyPaged) SwitchMap();
}

static bool BoardFitted() { return MachineType != Master128 && !Has8271Controller; }

static int AciaStatusRead(int) { return AciaGetStatusReg(); }
static void AciaControlWrite(int, int value) { AciaSetControlReg(value); }
static int AciaDataRead(int) { return AciaTakeRxByte(); }
static void AciaDataWrite(int, int value) { AciaSendByte(value); }
static int SerialUlaRead(int) { return SerialUlaGetReg(); }
static void SerialUlaWrite(int, int value) { SerialUlaSetReg(value); }
static int FdcDriveControlRead(int) { return Disc1770ReadDriveControl(); }
static void FdcDriveControlWrite(int, int value) { Disc1770WriteDriveControl(value); }
static int RomselRead(int) { return ROMSEL; }
static int AcconRead(int) { return ACCON; }
static int UnusedFERead(int) { return 0xFE; }
static int NothingRead(int) { return 0xFF; }
static void NothingWrite(int, int) {}
static void TubeWrite(int reg, int value) {
  if (reg < 0x10) HostTubeWriteRegister(reg & 7, value);  // &FEF0-&FEFF are not written
}
static void TorchWrite(int reg, int value) {
  if (reg < 0x10) TorchTubeHostWrite(reg & 15, value);
}
static int TubeRead(int reg) { return HostTubeReadRegister(reg & 7); }
static int BoardControlRead(int) { return BoardReadDriveControl(); }
static void BoardControlWrite(int, int value) { BoardWriteDriveControl(value); }

MemIoDevice MemIoDevices[IoDeviceCount] = {
    {"system VIA", SysViaReadRegister, SysViaWriteRegister, true},
    {"user VIA", UsrViaReadRegister, UsrViaWriteRegister, true},
    {"CRTC", CRTCRegisterRead, CRTCRegisterWrite, true},
    {"ACIA status/control", AciaStatusRead, AciaControlWrite, true},
    {"ACIA data", AciaDataRead, AciaDataWrite, true},
    {"serial ULA", SerialUlaRead, SerialUlaWrite, true},
    {"Master ADC", AdcReadRegister, AdcWriteRegister, false},
    {"video ULA", VideoULARegisterRead, VideoULARegisterWrite, false},
    {"1770 drive control", FdcDriveControlRead, FdcDriveControlWrite, false},
    {"1770", Disc1770ReadRegister, Disc1770WriteRegister, false},
    {"ROMSEL", RomselRead, RomSelectWrite, false},
    {"ACCON", AcconRead, AccessControlWrite, false},
    {"8271", Disc8271ReadRegister, Disc8271WriteRegister, false},
    {"unused", UnusedFERead, NothingWrite, false},
    {"ADC", AdcReadRegister, AdcWriteRegister, true},
    {"Tube", TubeRead, TubeWrite, false},
    {"Torch Tube", TorchTubeHostRead, TorchWrite, false},
    {"teletext adapter", TeletextAdapterReadRegister, TeletextAdapterWriteRegister, false},
    {"SCSI", ScsiReadRegister, ScsiWriteRegister, false},
    {"SASI", SasiReadRegister, SasiWriteRegister, false},
    {"extension board 1770", Disc1770ReadRegister, Disc1770WriteRegister, false},
    {"extension board drive control", BoardControlRead, BoardControlWrite, false},
    {"nothing", NothingRead, NothingWrite, false},
};

MemIoDeviceId MemDecodeIo(int address, int& reg) {
  bool master = MachineType == Master128;
  auto in = [address](int lo, int hi) { return address >= lo && address <= hi; };
  if (in(0xFE40, 0xFE5F)) { reg = address & 15; return IoSysVia; }
  if (in(0xFE60, 0xFE7F)) { reg = address & 15; return IoUsrVia; }
  if (in(0xFE00, 0xFE07)) { reg = address & 7; return IoCrtc; }
  reg = 0;
  if (address == 0xFE08) return IoAciaStatus;
  if (address == 0xFE09) return IoAciaData;
  if (address == 0xFE10) return IoSerialUla;
  if (master && in(0xFE18, 0xFE1F)) { reg = address - 0xFE18; return IoMasterAdc; }
  if (in(0xFE20, 0xFE23)) { reg = address & 15; return IoVideoUla; }
  if (master && address == 0xFE24) return IoFdcDriveControl;
  if (master && in(0xFE28, 0xFE2F)) { reg = address & 7; return IoFdc; }
  if (in(0xFE30, 0xFE33)) return IoRomsel;
  if (master && in(0xFE34, 0xFE37)) return IoAccon;
  if (!master && Has8271Controller && in(0xFE80, 0xFE9F)) { reg = address & 7; return IoFdc8271; }
  if (in(0xFEA0, 0xFEBF)) return IoUnused;
  if (!master && in(0xFEC0, 0xFEDF)) { reg = address & 15; return IoAdc; }
  if (in(0xFEE0, 0xFEFF)) { reg = address & 31; return TorchTube ? IoTorchTube : IoTube; }
  if (in(0xFC10, 0xFC13)) { reg = address & 3; return IoTeletext; }
  if (in(0xFC40, 0xFC43)) { reg = address & 3; return IoScsi; }
  if (in(0xFDF0, 0xFDF3)) { reg = address & 3; return IoSasi; }
  if (BoardFitted()) {
    if (in(FdcBoardBase, FdcBoardBase + 3)) { reg = address - FdcBoardBase; return IoBoardFdc; }
    if (address == FdcBoardControlAddr) return IoBoardControl;
  }
  return IoNothing;
}

static int IoRead(int address) {
  // &FC00-&FDFF (FRED) is on the slow bus: stretched once, before decoding.
  if (address < 0xFE00) {
    CpuStartSlowAccess();
    CpuAddSlowCycle();
  }
  int reg;
  const MemIoDevice& device = MemIoDevices[MemDecodeIo(address, reg)];
  if (!device.stretched) return device.read(reg);
  CpuStartSlowAccess();
  int value = device.read(reg);
  CpuAddSlowCycle();
  return value;
}

static void IoWrite(int address, int value) {
  if (address < 0xFE00) {
    CpuStartSlowAccess();
    CpuAddSlowCycleLatchIrq();
  }
  int reg;
  const MemIoDevice& device = MemIoDevices[MemDecodeIo(address, reg)];
  if (device.stretched) {
    CpuStartSlowAccess();
    CpuAddSlowCycleLatchIrq();
  }
  device.write(reg, value);
}

// The paging registers of the B+ and the RAM board are decoded before the
// I/O table; true when the write was one of them.
static bool PagingWrite(int address, int value) {
  if (MachineType == ModelBPlus) {
    if (address >= 0xFE30 && address <= 0xFE33) {
      ROMSEL = value & 15;
      RomselBit7 = (value >> 7) & 1;
      MappedBank = static_cast<unsigned char>(value & 15);
      SwitchMap();
      return true;
    }
    if (address >= 0xFE34 && address <= 0xFE37) {
      unsigned char shadow = (value >> 7) & 1;
      bool changed = shadow != ShadowDisplayed;
      ShadowDisplayed = shadow;
      if (changed) VideoRefreshScreenPointer();
      SwitchMap();
      return true;
    }
  } else if (MachineType == ModelBWithRamBoard) {
    switch (address) {
      case 0xFE30:
        ROMSEL = value & 15;
        RomselBit6 = (value >> 6) & 1;
        RomselBit7 = (value >> 7) & 1;
        MappedBank = static_cast<unsigned char>(value & 15);
        SwitchMap();
        return true;
      case 0xFE34:
        BoardShadowEnable = (value >> 7) & 1;
        BoardPrivate1K = (value >> 6) & 1;
        BoardPrivate4K = (value >> 5) & 1;
        BoardPrivate8K = (value >> 4) & 1;
        SwitchMap();
        return true;
      case 0xFE38:
        BoardClockIndex = value & 0xFF;
        return true;
      case 0xFE3C:
        BoardClockRam[BoardClockIndex & 0xFF] = static_cast<unsigned char>(value);
        return true;
      default:
        break;
    }
  }
  return false;
}

// Whether the B+ or Master VDU code (by the executing instruction's address)
// sees the shadow RAM at &3000-&7FFF.
static bool CodeSeesShadow() {
  int pc = CpuInstructionAddress;
  if (MachineType == ModelBPlus) {
    return ShadowDisplayed && ((pc >= 0xC000 && pc <= 0xDFFF) || (RomselBit7 && pc >= 0xA000 && pc <= 0xAFFF));
  }
  return AllSeeShadow || (VduSeesShadow && pc >= 0xC000 && pc <= 0xDFFF);
}

int MemReadPagingRegister(int address) {
  // ROMSEL reads back on every model, ACCON on the Master; the rest is the
  // I/O decode's.
  if (address < 0xFE34) return ROMSEL;
  if (MachineType == Master128) return ACCON;
  return MemReadSlow(address);
}

void MemWritePagingRegister(int address, int value) {
  if (MachineType == Master128 || MachineType == ModelB) {
    // The decode's own for these two: ROMSEL, and ACCON on the Master.
    if (address < 0xFE34) RomSelectWrite(0, value);
    else if (MachineType == Master128) AccessControlWrite(0, value);
  } else {
    MemWriteSlow(address, value);
  }
}

int MemReadSlow(int address) {
  address &= 0xFFFF;
  if (address >= 0xFC00 && address < 0xFF00) {
    if (MachineType == ModelBWithRamBoard && address == 0xFE3C) return BoardClockRead();
    return IoRead(address);
  }
  if (address >= 0x3000 && address < 0x8000) {
    return CodeSeesShadow() ? ShadowRam[address] : MainRam[address];
  }
  return MainRam[address];  // not reached: every other page is mapped
}

void MemWriteSlow(int address, int value) {
  address &= 0xFFFF;
  if (address >= 0xFC00 && address < 0xFF00) {
    if (PagingWrite(address, value)) return;
    IoWrite(address, value);
    return;
  }
  if (address >= 0x3000 && address < 0x8000) {
    unsigned char* ram = CodeSeesShadow() ? ShadowRam : MainRam;
    ram[address] = static_cast<unsigned char>(value);
  }
  // Everything else here is ROM (the OS, a read-only bank): dropped.
}

// ---------------------------------------------------------------------------
// Screen pointers

static const unsigned char* ScreenMemory() { return ShadowDisplayed ? ShadowRam : MainRam; }

static inline int ClampLength(int length) { return length < 0 ? 0 : length > 1024 ? 1024 : length; }

const unsigned char* TeletextScreenPointer(int address, int length) {
  length = ClampLength(length);
  auto wrap = [](int a) { a &= 0xFFFF; return a >= 0x8000 ? (a - 0x400) & 0x7FFF : a; };
  const unsigned char* memory = ScreenMemory();
  int start = wrap(address);
  int end = wrap(address + length - 1);
  if (start <= end || length < 0x8000 - start) return memory + start;
  int first = 0x8000 - start;
  std::memcpy(TeletextCopyBuffer, memory + start, first);
  int rest = length - first;
  std::memcpy(TeletextCopyBuffer + first, memory + (end - rest + 1), rest);
  return TeletextCopyBuffer;
}

int WrapScreenAddress(int address) {
  address &= 0xFFFF;
  if (address >= 0x8000) address = (address + ScreenWrapAdd[(IC32State >> 4) & 3]) & 0x7FFF;
  return address;
}

// The Master's memory below &3000 as the shadow screen sees it: ANDY for
// &0000-&0FFF, then HAZEL.
static unsigned char MasterLowShadowByte(int address) {
  return address < 0x1000 ? AndyRam[address] : HazelRam[(address - 0x1000) & 0x1FFF];
}

const unsigned char* BitmapScreenPointer(int address, int length) {
  length = ClampLength(length);
  const unsigned char* memory = ScreenMemory();
  int start = WrapScreenAddress(address);
  int end = WrapScreenAddress(address + length - 1);
  if (start <= end || length < 0x8000 - start) {
    if (MachineType == Master128 && ShadowDisplayed && start < 0x3000) {
      if (start + length <= 0x3000 && start >= 0x1000) return &HazelRam[start - 0x1000];
      for (int i = 0; i < length; ++i) {
        int a = start + i;
        BitmapCopyBuffer[i] = a < 0x3000 ? MasterLowShadowByte(a) : ShadowRam[a & 0x7FFF];
      }
      return BitmapCopyBuffer;
    }
    return memory + start;
  }
  int first = 0x8000 - start;
  if (first > length) first = length;
  std::memcpy(BitmapCopyBuffer, memory + start, first);
  int restStart = WrapScreenAddress(address + first);
  int rest = length - first;
  if (restStart + rest > 0x8000) rest = 0x8000 - restStart;
  std::memcpy(BitmapCopyBuffer + first, memory + restStart, rest);
  return BitmapCopyBuffer;
}

// ---------------------------------------------------------------------------
// ROM titles and the memory dump

char* CopyRomTitle(int bank, char* buffer, int size) {
  if (!buffer || size <= 0) return buffer;
  buffer[0] = 0;
  if (size - 1 <= 0 || bank < 0 || bank > 15) return buffer;
  const unsigned char* rom = PagedRomBanks[bank];
  int n = 0;
  for (int offset = 9; offset < 16384 && n < size - 1 && rom[offset] > 30; ++offset) {
    buffer[n++] = static_cast<char>(rom[offset]);
  }
  buffer[n] = 0;
  return buffer;
}

void DumpMemoryToFiles() {
  FILE* bottom = OpenRegularFile("memdump_bottom", "wb");
  FILE* top = OpenRegularFile("memdump_top", "wb");
  if (!bottom || !top) {
    std::fprintf(stderr, "Couldn't open memory dump files\n");
  } else {
    std::fwrite(MainRam, 1, 0x4000, bottom);
    std::fwrite(MainRam + 0x4000, 1, 0x4000, top);
  }
  if (bottom) std::fclose(bottom);
  if (top) std::fclose(top);
}

// ---------------------------------------------------------------------------
// State chunks

static void WriteChunk(int id, const unsigned char* data, uint32_t length, FILE* file) {
  UefWriteChunkHeader(id, length, file);
  std::fwrite(data, 1, length, file);
}

void MemWritePagingChunk(FILE* file) {
  switch (MachineType) {
    case ModelBPlus:
      UefWriteChunkHeader(0x0461, 2, file);
      std::fputc((ROMSEL & 15) | RomselBit7 << 7, file);
      std::fputc(ShadowDisplayed << 7, file);
      break;
    case ModelBWithRamBoard:
      UefWriteChunkHeader(0x0461, 3, file);
      std::fputc((ROMSEL & 15) | RomselBit7 << 7 | RomselBit6 << 6, file);
      std::fputc(BoardShadowEnable << 7 | BoardPrivate1K << 6 | BoardPrivate4K << 5 | BoardPrivate8K << 4, file);
      std::fputc(BoardClockIndex & 0xFF, file);
      break;
    default:
      UefWriteChunkHeader(0x0461, 2, file);
      std::fputc(ROMSEL & 0xFF, file);
      std::fputc(ACCON, file);
      break;
  }
}

void MemWriteMainRamChunk(FILE* file) { WriteChunk(0x0462, MainRam, 32768, file); }

void MemWriteShadowChunk(FILE* file) {
  switch (MachineType) {
    case ModelBPlus:
      WriteChunk(0x0463, ShadowRam, 32768, file);
      break;
    case Master128:
      UefWriteChunkHeader(0x0463, 32770, file);
      UefWrite16(0, file);
      std::fwrite(ShadowRam, 1, 32768, file);
      break;
    case ModelBWithRamBoard:
      WriteChunk(0x0463, BoardShadowRam, 20480, file);
      break;
    default:
      break;
  }
}

void MemWritePrivateChunk(FILE* file) {
  switch (MachineType) {
    case ModelBPlus:
    case ModelBWithRamBoard:
      WriteChunk(0x0464, PrivateRam, 12288, file);
      break;
    case Master128:
      WriteChunk(0x0464, AndyRam, 4096, file);
      break;
    default:
      break;
  }
}

void MemWriteHazelChunk(FILE* file) {
  if (MachineType == Master128) WriteChunk(0x0465, HazelRam, 8192, file);
}

void MemWriteClockRamChunk(FILE* file) {
  if (MachineType == ModelBWithRamBoard) WriteChunk(0x046D, BoardClockRam, 256, file);
}

void MemWriteSidewaysRamChunks(FILE* file) {
  for (int bank = 0; bank < 16; ++bank) {
    if (!BankIsRam[bank]) continue;
    UefWriteChunkHeader(0x0466, 16385, file);
    std::fputc(bank, file);
    std::fwrite(PagedRomBanks[bank], 1, 16384, file);
  }
}

// Reads a whole memory image of exactly `size` bytes into `dest`.
static void ReadImage(UefChunkReader& body, unsigned char* dest, long size) {
  if (!body.LengthIs(size) || body.judging()) return;
  body.Bytes(dest, static_cast<size_t>(size));
}

void MemReadPagingChunk(UefChunkReader& body) {
  const int model = body.machine().model;
  const long expected = model == ModelBWithRamBoard ? 3 : 2;
  if (!body.LengthIs(expected)) return;
  unsigned b0 = body.Byte();
  unsigned b1 = body.Byte();
  unsigned b2 = expected == 3 ? body.Byte() : 0;
  if (!body.ok()) return body.Refuse("it is cut short");
  if (body.judging()) return;
  MappedBank = static_cast<unsigned char>(b0 & 15);
  ROMSEL = static_cast<int>(b0);
  ACCON = static_cast<unsigned char>(b1 & 15);
  switch (model) {
    case Master128:
      ShadowDisplayed = b1 & 1;
      AndyPaged = b0 & 0x80;
      AllSeeShadow = b1 & 4;
      VduSeesShadow = b1 & 2;
      HazelPaged = b1 & 8;
      break;
    case ModelBPlus:
      ShadowDisplayed = (b1 >> 7) & 1;
      RomselBit7 = (b0 >> 7) & 1;
      ROMSEL = b0 & 15;
      break;
    case ModelBWithRamBoard:
      BoardShadowEnable = (b1 >> 7) & 1;
      RomselBit7 = (b0 >> 7) & 1;
      RomselBit6 = (b0 >> 6) & 1;
      BoardPrivate1K = (b1 >> 6) & 1;
      BoardPrivate4K = (b1 >> 5) & 1;
      BoardPrivate8K = (b1 >> 4) & 1;
      ROMSEL = b0 & 15;
      BoardClockIndex = static_cast<int>(b2 & 0xFF);
      break;
    default:
      ROMSEL = b0 & 15;
      break;
  }
  MemRebuildPages();
  VideoRefreshScreenPointer();
}

void MemReadMainRamChunk(UefChunkReader& body) { ReadImage(body, MainRam, 32768); }

void MemReadShadowChunk(UefChunkReader& body) {
  switch (body.machine().model) {
    case ModelBPlus:
      ReadImage(body, ShadowRam, 32768);
      break;
    case Master128: {
      if (!body.LengthIs(32770)) return;
      const unsigned offset = body.Word16();
      if (offset != 0) return body.Refuse("it places the shadow RAM at offset " + std::to_string(offset) + ", not 0");
      if (body.judging()) return;
      body.Bytes(ShadowRam, 32768);
      break;
    }
    case ModelBWithRamBoard:
      ReadImage(body, BoardShadowRam, 20480);
      break;
    default:
      body.Refuse("a Model B has no shadow RAM");
      break;
  }
}

void MemReadPrivateChunk(UefChunkReader& body) {
  switch (body.machine().model) {
    case ModelBPlus:
    case ModelBWithRamBoard:
      ReadImage(body, PrivateRam, 12288);
      break;
    case Master128:
      ReadImage(body, AndyRam, 4096);
      break;
    default:
      body.Refuse("a Model B has no private RAM");
      break;
  }
}

void MemReadHazelChunk(UefChunkReader& body) { ReadImage(body, HazelRam, 8192); }

void MemReadClockRamChunk(UefChunkReader& body) { ReadImage(body, BoardClockRam, 256); }

void MemReadSidewaysRamChunk(UefChunkReader& body) {
  if (!body.LengthIs(16385)) return;
  const unsigned bank = body.Byte();
  if (bank > 15) return body.Refuse("it names bank " + std::to_string(bank) + ", not 0-15");
  if (body.judging()) return;
  BankIsRam[bank] = 1;
  body.Bytes(PagedRomBanks[bank], 16384);
  MemRebuildPages();
}
