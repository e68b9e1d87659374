// The hard-disc bus shared by the SCSI (peripherals/scsi) and SASI
// (peripherals/sasi) interfaces, and the image files behind their units.
//
// Both interfaces are a data register and a few control lines in front of a
// disc controller that speaks the SCSI bus protocol. The host moves the bus
// through its phases one byte at a time on the data register:
//
//   BusFree   -> Selection  a data byte written with the select line up
//   Selection -> Command    a data byte written with the select line down
//   Command   -> Execute    the last byte of the 6- or 10-byte command block
//   Execute   -> DataIn, DataOut or Status, as the command decides
//   DataIn/DataOut: 256-byte blocks (or a command's own parameter length)
//   Status    -> Message    the status byte read
//   Message   -> BusFree    the message byte (always 0) read
//
// A data access that does not belong to the phase (a write in Execute or
// DataIn, a read in Selection, Command, Execute or DataOut, a second write
// in Selection with the select line still up) frees the bus. The controller
// answers at once: every command completes inside the host's access, so REQ
// is always ready when the host looks.
//
// The interfaces differ in their registers, their command sets, the length
// of their command blocks, the fill of a short block read and the signals of
// the status phase; each gives those as a DiscBusController.
//
// Images: a unit's image is a flat file of 256-byte blocks, block n at byte
// n * 256, no header. It is created empty only when no file of that name
// exists; a file that will not open for update is used read-only and the
// unit is write-protected (writes end in check condition); the reason is
// logged. A write command's blocks are gathered and written to the file with
// one write when its last block has arrived, so a program killed meanwhile
// leaves the image either without the command or with all of it, never a
// directory half written; blocks a freed bus leaves behind (a reset, an
// abandoned transfer) are written then. Before a write command's first
// block is taken, the image file is given room for the whole disc (the SCSI
// unit's geometry; the SASI unit, which has none, as long as its image) and
// for the command, holes of a sparse image included: a host disc without
// that room ends the command in check condition (a write fault) with
// nothing of it written. Image files live in the "harddiscs" directory
// beneath the working directory, which is created when missing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum DiscBusPhase {
  BusFree = 0,
  Selection = 1,
  Command = 2,
  Execute = 3,
  DataIn = 4,
  DataOut = 5,
  Status = 6,
  Message = 7,
};

constexpr int DiscBusBufferBytes = 2048;
constexpr int DiscBusBlockBytes = 256;
// Units the command's unit field can name (bits 5-7 of command byte 1);
// only the first four have image slots.
constexpr int DiscBusUnitSlots = 4;

struct HardDiscImage;

struct DiscBusState {
  int32_t phase;              // DiscBusPhase
  unsigned char selectLatch;  // the host's select line
  unsigned char msg, cd, io, bsy, req;  // MSG, C/D, I/O, BSY and REQ
  unsigned char irqFlag;      // set by writes to register 3
  unsigned char command[10];  // the command block
  int32_t statusByte, messageByte;
  unsigned char buffer[DiscBusBufferBytes];  // block and parameter data
  int32_t blocksLeft, nextBlock, byteOffset, bytesLeft;
  int32_t lastByteWritten;    // the last byte written to the data register
  int32_t lun;                // unit addressed by the command, 0-7
  int32_t senseCode, senseInfo;  // pending sense (0 none) and its block address
  // The blocks of a Write command gathered as they arrive, written to the
  // image with one write when the last has come (DiscBusWriteBlock).
  HardDiscImage* writeImage;  // the image they go to; null: none gathered
  const std::string* writeName;
  int32_t writeFirstBlock, writeBlocks;
  unsigned char writeData[256 * 256];  // a command's most blocks, 256 of 256 bytes
};

// One unit's image file.
struct HardDiscImage {
  FILE* file = nullptr;
  bool writable = false;  // opened for update; false: write-protected
  long long secured = 0;  // bytes from the start the file has room for
};

// What one interface does differently on the shared bus.
struct DiscBusController {
  // Bytes in a command block whose first byte is `opcode`: 6 or 10.
  int (*commandLength)(int opcode);
  // Runs the command in bus.command (phase Execute, lun already set).
  void (*execute)(DiscBusState& bus);
  // A data-out block is complete. True: the transfer goes on with the next
  // block (or the status phase after the last); false: the callee has
  // ended the command itself.
  bool (*dataOutBlockDone)(DiscBusState& bus);
  // The image slot of unit `lun` (0-7), or null for a unit without an image.
  HardDiscImage* (*unitImage)(int lun);
  // The blocks of unit `lun`'s disc by its geometry; 0 when it has none.
  int32_t (*unitBlocks)(int lun);
  // What a block read fills the bytes beyond the end of the image with.
  unsigned char readFill;
  // The good status byte of the addressed unit.
  int (*goodStatus)(const DiscBusState& bus);
  // SASI: entering the status phase clears MSG, and reading the status byte
  // raises REQ, I/O, C/D and MSG together.
  bool sasiStatusSignals;
  // SCSI: a refused or failed write leaves sense data for Request Sense.
  bool keepsSense;
};

// Sense codes (byte 0 of Request Sense, the block address in bytes 1-3).
// A filing system turns them into its errors: 0x40 is its "Disc protected",
// the others its "Disc error" with the code and address.
enum DiscBusSense {
  SenseNone = 0x00,
  SenseWriteFault = 0x03,
  SenseBlockOutOfRange = 0x21,
  SenseWriteProtected = 0x40,
};
// Sense for a write to `image` (null: no image) that did not happen, when
// the controller keeps sense.
void DiscBusWriteRefused(DiscBusState& bus, const DiscBusController& controller, const HardDiscImage* image,
                         int32_t block);

// Phase changes. Freeing the bus first writes the blocks of an unfinished
// Write that are gathered (the interfaces free it before they close their
// images).
void DiscBusGoFree(DiscBusState& bus);
void DiscBusStatusPhase(DiscBusState& bus, const DiscBusController& controller);
void DiscBusDataInPhase(DiscBusState& bus);
void DiscBusDataOutPhase(DiscBusState& bus);
// Check condition for the addressed unit (lun * 32 + 2) and the status phase.
void DiscBusCheckCondition(DiscBusState& bus, const DiscBusController& controller);
// Good status for the addressed unit and the status phase.
void DiscBusGood(DiscBusState& bus, const DiscBusController& controller);
// Data-in of `bytes` bytes from the buffer as one block, status good after.
void DiscBusSendBuffer(DiscBusState& bus, const DiscBusController& controller, int bytes);
// Data-out of a `bytes`-byte parameter list into the buffer as one block,
// status good after (unless dataOutBlockDone decides otherwise).
void DiscBusReceiveBuffer(DiscBusState& bus, const DiscBusController& controller, int bytes);

// The commands both interfaces share, for a unit whose image slot is
// `image` (null: a unit without one) and named `name`; those without an
// image argument address the controller's unitImage(bus.lun).
// Test Unit Ready: good with an image, else check condition.
void DiscBusTestUnitReady(DiscBusState& bus, const DiscBusController& controller);
// Read: the first block into the buffer (a short one padded with the
// controller's readFill), then data-in of 256 bytes per block; no image:
// check condition.
void DiscBusStartRead(DiscBusState& bus, const DiscBusController& controller);
// Write: data-out of 256 bytes per block, nothing checked before the first
// block arrives.
void DiscBusStartWrite(DiscBusState& bus, const DiscBusController& controller);
// A Write block has arrived for block nextBlock - 1: it joins the command's
// gathered blocks, and with the last one they all go to the file in one
// write. The first block of a command is taken only once the image has room
// for the whole disc (HardDiscSecureRoom). False (check condition given,
// with sense where the controller keeps it) when the unit has no image, is
// write-protected, has no room or the write failed.
bool DiscBusWriteBlock(DiscBusState& bus, const DiscBusController& controller, HardDiscImage* image,
                       const std::string& name);
// Format: the image emptied (opened first when the slot holds none); good
// when that worked, else check condition (with sense as for a write). True
// when the slot holds an image afterwards.
bool DiscBusFormat(DiscBusState& bus, const DiscBusController& controller, HardDiscImage& image,
                   const std::string& name);

// A byte the host writes to, or reads from, the data register.
void DiscBusWriteData(DiscBusState& bus, const DiscBusController& controller, int value);
int DiscBusReadData(DiscBusState& bus, const DiscBusController& controller);
// The write registers both interfaces share: 0 raises the select line and
// writes data, 1 raises it, 2 lowers it and writes data, 3 raises it and the
// IRQ flag.
void DiscBusWriteRegister(DiscBusState& bus, const DiscBusController& controller, int reg, int value);

// The block address of a command: 21 bits from bytes 1-3.
inline int32_t DiscBusBlockAddress(const DiscBusState& bus) {
  return (bus.command[1] & 0x1F) * 65536 + bus.command[2] * 256 + bus.command[3];
}
// The block count of byte 4, where 0 means 256.
inline int32_t DiscBusBlockCount(const DiscBusState& bus) { return bus.command[4] ? bus.command[4] : 256; }

// The directory the image names are built in, ending in '/': "harddiscs/"
// beneath the working directory; with `create` made when missing (a failure
// is logged).
std::string HardDiscDirectory(bool create);

// Opens the image `name` (closing what the slot held): for update when it
// can, created empty when no such file exists, read-only otherwise. A file
// that opens neither way leaves the slot empty. Each outcome but a plain
// open for update is logged with its reason.
void HardDiscOpenImage(HardDiscImage& image, const std::string& name);
// Flushes and closes; a failed flush is logged at ERROR.
void HardDiscCloseImage(HardDiscImage& image);
// Block `block` into out[0..255]; bytes beyond the end of the file are
// `fill`.
void HardDiscReadBlock(HardDiscImage& image, long block, unsigned char* out, unsigned char fill);
// Writes `count` blocks from block `first` on with one write; false when the
// unit is write-protected, or (logged at ERROR) when they did not all reach
// the file.
bool HardDiscWriteBlocks(HardDiscImage& image, const std::string& name, long first, const unsigned char* data,
                         int count);
// Makes sure the image can take every write within its disc, `discBlocks`
// long by its geometry (0: as long as the file is), at most as far as the
// 21-bit block addresses reach, and the write that ends before block
// `endBlock`: room for all of it is reserved, holes included, or taken by
// writing zeros where the file system cannot reserve (ReserveFileSpace);
// what is secured is remembered until the image is closed or emptied. A
// host disc that runs out of room part-way through a filing system's work
// would leave a directory entry over data that never reached the image, and
// a write cut short part of its blocks written; so a write that cannot be
// given the room is refused before anything of it is written. False (logged
// at ERROR) when the room is not there.
bool HardDiscSecureRoom(HardDiscImage& image, const std::string& name, int32_t discBlocks, long long endBlock);
// Empties the image for a format; false (logged at ERROR) when the unit is
// write-protected or the file will not shrink.
bool HardDiscTruncate(HardDiscImage& image, const std::string& name);
