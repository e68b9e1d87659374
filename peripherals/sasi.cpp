/*
 * Runs the SASI interface on the shared disc bus: 6-byte commands, one image (sasi0.dat) on unit
 * 0, 0x55 fill for short reads and SASI status signals, with no sense kept. Register accesses go
 * through the DiscBus calls with the Sasi controller. Those calls enter Execute for each command
 * block and DataOutBlockDone for each data-out block. SasiOpenImage and SasiCloseImage free the
 * bus before touching the image, so gathered Write blocks reach the old file. While
 * HardDriveEnabled is 0, reads give 0xFF and writes do nothing.
 */
#include "peripherals/sasi.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/6502core.h"
#include "core/log.h"
#include "peripherals/discbus.h"
#include "peripherals/scsi.h"

namespace {

enum SasiOpcode {
  TestUnitReady = 0x00,
  RezeroUnit = 0x01,
  RequestSense = 0x03,
  FormatDrive = 0x04,
  Read6 = 0x08,
  Write6 = 0x0A,
  Seek = 0x0B,
  InitialiseDriveCharacteristics = 0x0C,  // 8 bytes of drive parameters
};

constexpr int ParameterBytes = 8;
constexpr unsigned char ShortReadFill = 0x55;

DiscBusState SasiBus;
// Only unit 0 has an image slot.
HardDiscImage SasiImageFile;
std::string SasiImageName;

// Only unit 0 with an open file has an image; for any other unit the shared commands end in check
// condition.
HardDiscImage* UnitImage(int lun) { return lun == 0 && SasiImageFile.file ? &SasiImageFile : nullptr; }

// No geometry: the disc is as long as its image.
int32_t UnitBlocks(int) { return 0; }
int CommandLength(int) { return 6; }
int GoodStatus(const DiscBusState&) { return 0; }
bool DataOutBlockDone(DiscBusState& bus);
void Execute(DiscBusState& bus);

const DiscBusController Sasi = {CommandLength, Execute, DataOutBlockDone, UnitImage, UnitBlocks,
                                ShortReadFill, GoodStatus, true, false};

void RequestSenseCommand(DiscBusState& bus) {
  // A length byte of 0 asks for 4 bytes. The sense is always zeros, because this controller keeps
  // none.
  const int bytes = bus.command[4] ? bus.command[4] : 4;
  std::memset(bus.buffer, 0, 4);
  std::fprintf(stderr, "Returning Sense 0x%02x, 0x%02x, 0x%02x, 0x%02x\n", bus.buffer[0], bus.buffer[1],
               bus.buffer[2], bus.buffer[3]);
  DiscBusSendBuffer(bus, Sasi, bytes);
}

void Execute(DiscBusState& bus) {
  switch (bus.command[0]) {
    case TestUnitReady: DiscBusTestUnitReady(bus, Sasi); return;
    case RezeroUnit:
    // These unnamed opcodes and Rezero do nothing beyond good status.
    case 0x09:
    case 0xE0:
    case 0xE4: DiscBusGood(bus, Sasi); return;
    case RequestSense: RequestSenseCommand(bus); return;
    case FormatDrive:
      // Passes the slot itself, not UnitImage, so Format can open an image that the slot does not
      // yet hold.
      if (bus.lun == 0)
        DiscBusFormat(bus, Sasi, SasiImageFile, SasiImageName);
      else
        DiscBusCheckCondition(bus, Sasi);
      return;
    case Read6: DiscBusStartRead(bus, Sasi); return;
    case Write6: DiscBusStartWrite(bus, Sasi); return;
    case Seek:
      std::fprintf(stderr, "Seeking Sector 0x%08x\n", static_cast<unsigned>(DiscBusBlockAddress(bus)));
      DiscBusGood(bus, Sasi);
      return;
    case InitialiseDriveCharacteristics: DiscBusReceiveBuffer(bus, Sasi, ParameterBytes); return;
    default:
      std::fprintf(stderr,
                   "Unknown Command 0x%02x, Param 1=0x%02x, Param 2=0x%02x, Param 3=0x%02x, Param 4=0x%02x, "
                   "Param 5=0x%02x, Phase = %d, PC = 0x%04x\n",
                   bus.command[0], bus.command[1], bus.command[2], bus.command[3], bus.command[4], bus.command[5],
                   static_cast<int>(bus.phase), static_cast<unsigned>(PC));
      DiscBusCheckCondition(bus, Sasi);
      return;
  }
}

bool DataOutBlockDone(DiscBusState& bus) {
  switch (bus.command[0]) {
    // False means DiscBusWriteBlock has ended the command itself with check condition.
    case Write6: return DiscBusWriteBlock(bus, Sasi, UnitImage(bus.lun), SasiImageName);
    case InitialiseDriveCharacteristics:
      // The drive's parameters mean nothing to an image file.
      if (UnitImage(bus.lun))
        DiscBusStatusPhase(bus, Sasi);
      else
        DiscBusCheckCondition(bus, Sasi);
      return false;
    default: DiscBusStatusPhase(bus, Sasi); return false;
  }
}

}  // namespace

void SasiOpenImage() {
  DiscBusGoFree(SasiBus);  // a Write's gathered blocks go to the image first
  SasiBus.senseCode = 0;
  SasiBus.senseInfo = 0;
  // The harddiscs directory is created only when the drive is enabled.
  SasiImageName = HardDiscDirectory(HardDriveEnabled != 0) + "sasi0.dat";
  LogInfo("%sOpening/Closing SASI file: '%s'\n", LOG_POS, SasiImageName.c_str());
  HardDiscCloseImage(SasiImageFile);
  if (HardDriveEnabled) HardDiscOpenImage(SasiImageFile, SasiImageName);
  DiscBusGoFree(SasiBus);
}

void SasiCloseImage() {
  DiscBusGoFree(SasiBus);  // a Write's gathered blocks go to the image first
  HardDiscCloseImage(SasiImageFile);
}

int SasiReadRegister(int reg) {
  if (!HardDriveEnabled) return 0xFF;
  switch (reg & 3) {
    case 0: return DiscBusReadData(SasiBus, Sasi);
    case 1:
    case 2:
      SasiBus.req = 0;
      // Select, MSG and BSY read inverted, and bit 0 always reads as set. For example, on a free
      // bus with the select line down, MSG and BSY low, C/D, I/O and IRQ clear, the register reads
      // 0x80|0x04|0x02|0x01 = 0x87.
      return (SasiBus.selectLatch ? 0 : 0x80) | (SasiBus.cd ? 0x20 : 0) | (SasiBus.io ? 0x10 : 0) |
             (SasiBus.irqFlag ? 0x08 : 0) | (SasiBus.msg ? 0 : 0x04) | (SasiBus.bsy ? 0 : 0x02) | 0x01;
    default: return 0xFF;
  }
}

void SasiWriteRegister(int reg, int value) {
  if (HardDriveEnabled) DiscBusWriteRegister(SasiBus, Sasi, reg, value);
}
