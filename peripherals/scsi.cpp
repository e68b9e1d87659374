/*
 * Emulates the SCSI controller on top of the shared disc-bus engine in peripherals/discbus. The
 * register functions hand each access to ScsiBus, and the engine calls back through the Scsi table
 * for the command length, Execute and the end of each data-out block. Per-unit state lives in
 * parallel arrays indexed by unit: the open image, its block count from the geometry record and
 * the two file names, all rebuilt by ScsiOpenImages. Execute picks a handler by opcode, with
 * bus.buffer as the transfer buffer. Sense code and info are kept on the bus state: Verify sets
 * them, and Request Sense returns and then clears them.
 */
#include "peripherals/scsi.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "core/regularfile.h"
#include "peripherals/discbus.h"

unsigned char HardDriveEnabled = 0;

namespace {

constexpr int GeometryBytes = 22;
constexpr int SectorsPerTrack = 33;

enum ScsiOpcode {
  TestUnitReady = 0x00,
  RequestSense = 0x03,
  FormatUnit = 0x04,
  Read6 = 0x08,
  Write6 = 0x0A,
  Translate = 0x0F,
  ModeSelect = 0x15,
  ModeSense = 0x1A,
  StartStopUnit = 0x1B,
  Verify = 0x2F,
};

DiscBusState ScsiBus;
HardDiscImage ScsiImageFiles[DiscBusUnitSlots];
int ScsiSectorCount[DiscBusUnitSlots];
std::string ScsiImageName[DiscBusUnitSlots];
std::string ScsiGeometryName[DiscBusUnitSlots];

// The addressed unit's image slot, or null for a unit without one.
HardDiscImage* UnitImage(int lun) {
  // Null for a negative unit, one past the slots, or a slot whose image did not open, so callers
  // treat all three as a unit without an image.
  if (lun < 0 || lun >= DiscBusUnitSlots || !ScsiImageFiles[lun].file) return nullptr;
  return &ScsiImageFiles[lun];
}

const std::string& UnitImageName(int lun) {
  // Out-of-range units get this static empty string, so the returned reference always stays valid.
  static const std::string none;
  return lun >= 0 && lun < DiscBusUnitSlots ? ScsiImageName[lun] : none;
}

void ReadGeometry(int unit) {
  // Cleared first so a missing or unreadable geometry file leaves the unit at 0 blocks.
  ScsiSectorCount[unit] = 0;
  FILE* file = OpenRegularFile(ScsiGeometryName[unit], "rb");
  if (!file) return;
  // A short record counts as zero in the bytes it lacks.
  unsigned char record[GeometryBytes] = {};
  const size_t got = std::fread(record, 1, sizeof record, file);
  std::fclose(file);
  (void)got;
  // Cylinders big-endian in bytes 13-14, heads in byte 15: 0x01,0x32 and 4 give 306 * 4 * 33 =
  // 40392 blocks.
  ScsiSectorCount[unit] = (record[13] * 256 + record[14]) * record[15] * SectorsPerTrack;
}

// Mode Select's parameter list over the start of the geometry record; the
// rest of the file stays as it is.
bool WriteGeometry(int unit, const unsigned char* data, int bytes) {
  const std::string& name = ScsiGeometryName[unit];
  // Opened for update rather than truncated, so bytes past the part written keep their old values.
  FILE* file = OpenRegularFile(name, "rb+");
  // Exclusive: only a file that is not there yet is made.
  if (!file && errno == ENOENT) file = std::fopen(name.c_str(), "wbx");
  if (!file) {
    LogError("%sCannot write the SCSI geometry file '%s': %s", LOG_POS, name.c_str(), std::strerror(errno));
    return false;
  }
  // Capped at the record size: a 30-byte parameter list writes only its first 22 bytes.
  const size_t count = static_cast<size_t>(bytes < GeometryBytes ? bytes : GeometryBytes);
  const bool written = std::fwrite(data, 1, count, file) == count;
  // fclose is checked as well as fwrite because a buffered write can fail only when it is flushed.
  if (std::fclose(file) != 0 || !written) {
    LogError("%sWriting the SCSI geometry file '%s' failed: %s", LOG_POS, name.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// 0 for a unit outside the slots.
int32_t UnitBlocks(int lun) { return lun >= 0 && lun < DiscBusUnitSlots ? ScsiSectorCount[lun] : 0; }

// Opcodes 0x20-0x3F, such as Verify 0x2F, have 10-byte commands; all others have 6.
int CommandLength(int opcode) { return (opcode >= 0x20 && opcode <= 0x3F) ? 10 : 6; }
// Unit 1 answers good status as 32.
int GoodStatus(const DiscBusState& bus) { return bus.lun * 32; }
// Declared ahead because the Scsi table names them and their bodies use Scsi.
bool DataOutBlockDone(DiscBusState& bus);
void Execute(DiscBusState& bus);

// Passed to every discbus call so the shared engine uses this controller's callbacks; the fields
// are positional and must follow the order of DiscBusController.
const DiscBusController Scsi = {CommandLength, Execute, DataOutBlockDone, UnitImage, UnitBlocks,
                                0,             GoodStatus, false, true};

void RequestSenseCommand(DiscBusState& bus) {
  // Allocation length from byte 4; 0 here means 4, not 256 as in block counts.
  const int bytes = bus.command[4] ? bus.command[4] : 4;
  if (bus.senseCode == 0) {
    std::memset(bus.buffer, 0, 4);
  } else {
    // Sense code, then the 24-bit info big-endian: info 0x012345 sends 01 23 45.
    bus.buffer[0] = static_cast<unsigned char>(bus.senseCode);
    bus.buffer[1] = static_cast<unsigned char>(bus.senseInfo >> 16);
    bus.buffer[2] = static_cast<unsigned char>(bus.senseInfo >> 8);
    bus.buffer[3] = static_cast<unsigned char>(bus.senseInfo);
  }
  // Cleared so each sense is reported only once.
  bus.senseCode = 0;
  bus.senseInfo = 0;
  DiscBusSendBuffer(bus, Scsi, bytes);
}

void FormatCommand(DiscBusState& bus) {
  const int lun = bus.lun;
  // Guards the array index below; such a unit gets check condition.
  if (lun >= DiscBusUnitSlots) {
    DiscBusCheckCondition(bus, Scsi);
    return;
  }
  // The block count is read again only after a format that succeeded.
  if (DiscBusFormat(bus, Scsi, ScsiImageFiles[lun], ScsiImageName[lun])) ReadGeometry(lun);
}

void TranslateCommand(DiscBusState& bus) {
  const int32_t block = DiscBusBlockAddress(bus);
  // Low byte first, unlike the command's own address: block 0x012345 returns 45 23 01 00.
  bus.buffer[0] = static_cast<unsigned char>(block);
  bus.buffer[1] = static_cast<unsigned char>(block >> 8);
  bus.buffer[2] = static_cast<unsigned char>(block >> 16);
  bus.buffer[3] = 0;
  DiscBusSendBuffer(bus, Scsi, 4);
}

void ModeSelectCommand(DiscBusState& bus) {
  // An empty parameter list has nothing to transfer.
  if (bus.command[4] == 0)
    DiscBusGood(bus, Scsi);
  else
    DiscBusReceiveBuffer(bus, Scsi, bus.command[4]);
}

void ModeSenseCommand(DiscBusState& bus) {
  if (!UnitImage(bus.lun)) {
    DiscBusCheckCondition(bus, Scsi);
    return;
  }
  // Byte 4 is the length wanted; 0 asks for the whole 22-byte record.
  const int wanted = bus.command[4] ? bus.command[4] : GeometryBytes;
  size_t got = 0;
  if (FILE* file = OpenRegularFile(ScsiGeometryName[bus.lun], "rb")) {
    // Read straight into the transfer buffer; a shorter file sends only what it holds, so asking
    // for 30 from a 22-byte record sends 22.
    got = std::fread(bus.buffer, 1, static_cast<size_t>(wanted), file);
    std::fclose(file);
  }
  if (got == 0) {
    DiscBusCheckCondition(bus, Scsi);
    return;
  }
  DiscBusSendBuffer(bus, Scsi, static_cast<int>(got));
}

void VerifyCommand(DiscBusState& bus) {
  const int32_t block = DiscBusBlockAddress(bus);
  // A unit outside the slots has 0 sectors, so every block fails for it.
  const int sectors = bus.lun < DiscBusUnitSlots ? ScsiSectorCount[bus.lun] : 0;
  if (block < sectors) {
    DiscBusGood(bus, Scsi);
    return;
  }
  bus.senseCode = SenseBlockOutOfRange;
  // The block goes into the sense info for Request Sense to return.
  bus.senseInfo = block;
  DiscBusCheckCondition(bus, Scsi);
}

void Execute(DiscBusState& bus) {
  switch (bus.command[0]) {
    case TestUnitReady: DiscBusTestUnitReady(bus, Scsi); return;
    case RequestSense: RequestSenseCommand(bus); return;
    case FormatUnit: FormatCommand(bus); return;
    case Read6: DiscBusStartRead(bus, Scsi); return;
    case Write6: DiscBusStartWrite(bus, Scsi); return;
    case Translate: TranslateCommand(bus); return;
    case ModeSelect: ModeSelectCommand(bus); return;
    case ModeSense: ModeSenseCommand(bus); return;
    case StartStopUnit: DiscBusGood(bus, Scsi); return;
    case Verify: VerifyCommand(bus); return;
    // An unknown opcode leaves any pending sense as it was.
    default: DiscBusCheckCondition(bus, Scsi); return;
  }
}

bool DataOutBlockDone(DiscBusState& bus) {
  const int lun = bus.lun;
  switch (bus.command[0]) {
    case Write6:
      // Each gathered Write block goes to the unit's image through the shared block writer.
      return DiscBusWriteBlock(bus, Scsi, UnitImage(lun), UnitImageName(lun));
    case ModeSelect: {
      HardDiscImage* image = UnitImage(lun);
      // The list reaches the geometry file only for a unit with a writable image; anything else is
      // refused and ends in check condition.
      if (!image || !image->writable || !WriteGeometry(lun, bus.buffer, bus.command[4])) {
        DiscBusWriteRefused(bus, Scsi, image, 0);
        DiscBusCheckCondition(bus, Scsi);
        return false;
      }
      return true;
    }
    default:
      // Any other command has no data-out work here and moves to the status phase.
      DiscBusStatusPhase(bus, Scsi);
      return false;
  }
}

}  // namespace

void ScsiOpenImages() {
  DiscBusGoFree(ScsiBus);  // a Write's gathered blocks go to the image first
  ScsiBus.senseCode = 0;
  ScsiBus.senseInfo = 0;
  const std::string directory = HardDiscDirectory(HardDriveEnabled != 0);
  for (int unit = 0; unit < DiscBusUnitSlots; ++unit) {
    // Names are rebuilt on every call, even with the drive disabled, so later commands always see
    // this directory.
    ScsiImageName[unit] = directory + "scsi" + std::to_string(unit) + ".dat";
    ScsiGeometryName[unit] = directory + "scsi" + std::to_string(unit) + ".dsc";
    LogInfo("%sOpening/Closing SCSI file: '%s'\n", LOG_POS, ScsiImageName[unit].c_str());
    HardDiscCloseImage(ScsiImageFiles[unit]);
    ScsiSectorCount[unit] = 0;
    // With the drive disabled every slot stays closed with 0 blocks.
    if (!HardDriveEnabled) continue;
    HardDiscOpenImage(ScsiImageFiles[unit], ScsiImageName[unit]);
    if (!ScsiImageFiles[unit].file) continue;
    LogInfo("%sLoading SCSI file: '%s'\n", LOG_POS, ScsiGeometryName[unit].c_str());
    // Geometry is read only for a unit whose image opened; the others keep 0 blocks.
    ReadGeometry(unit);
  }
  // Leaves the bus idle once the new images are in place.
  DiscBusGoFree(ScsiBus);
}

void ScsiCloseImages() {
  DiscBusGoFree(ScsiBus);  // a Write's gathered blocks go to the image first
  for (HardDiscImage& image : ScsiImageFiles) HardDiscCloseImage(image);
}

int ScsiReadRegister(int reg) {
  if (!HardDriveEnabled) return 0xFF;
  switch (reg & 3) {
    case 0: return DiscBusReadData(ScsiBus, Scsi);
    case 1:
      // Bit 5 is always set, so the host always sees REQ ready.
      return (ScsiBus.cd ? 0x80 : 0) | (ScsiBus.io ? 0x40 : 0) | 0x20 | (ScsiBus.irqFlag ? 0x10 : 0) |
             (ScsiBus.bsy ? 0x02 : 0) | (ScsiBus.msg ? 0x01 : 0);
    default: return 0xFF;
  }
}

void ScsiWriteRegister(int reg, int value) {
  if (!HardDriveEnabled) return;
  DiscBusWriteRegister(ScsiBus, Scsi, reg, value);
  // Only register 3 touches the interrupt line, after the bus has taken the write.
  if ((reg & 3) != 3) return;
  if ((value & 0xFF) == 0xFF)
    IrqLines |= IrqScsi;
  else
    IrqLines &= static_cast<unsigned char>(~IrqScsi);
}
