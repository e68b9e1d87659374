/*
 * Runs a SASI/SCSI-style hard disc bus as a state machine on a DiscBusState, with each
 * controller's differences supplied through DiscBusController callbacks (unitImage, goodStatus,
 * commandLength, execute, dataOutBlockDone and the flags). Bytes from the host pass through
 * DiscBusWriteRegister into DiscBusWriteData, which walks BusFree, Selection, Command and Execute.
 * The controller's execute then picks a data phase or a status phase through the helpers here.
 * Data moves one 256-byte block at a time through bus.buffer, and reading Status then Message
 * frees the bus. Consecutive written blocks gather in bus.writeData and reach the image file
 * together, at the last block, at a break in the run, or when the bus goes free.
 */
#include "peripherals/discbus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "core/regularfile.h"
#include "core/safewrite.h"
#include "core/workdir.h"

// ---------------------------------------------------------------------------
// Phases

namespace {

// Writes the gathered blocks of a Write; false when they did not all reach
// the file. Nothing is gathered afterwards.
bool WriteGathered(DiscBusState& bus) {
  // writeImage is cleared before the write, so the gather is emptied whatever the outcome and a
  // failed run is not written again.
  HardDiscImage* image = bus.writeImage;
  bus.writeImage = nullptr;
  if (!image || bus.writeBlocks <= 0) return true;
  // A static empty string gives the reference a lifetime when no name pointer was recorded.
  static const std::string unnamed;
  return HardDiscWriteBlocks(*image, bus.writeName ? *bus.writeName : unnamed, bus.writeFirstBlock, bus.writeData,
                             bus.writeBlocks);
}

}  // namespace

// Pending gathered blocks are flushed before the signals drop; the flush result is not checked
// here, so no status reaches the host for it.
void DiscBusGoFree(DiscBusState& bus) {
  WriteGathered(bus);
  bus.phase = BusFree;
  bus.msg = bus.cd = bus.io = bus.bsy = bus.req = 0;
  bus.irqFlag = 0;
}

void DiscBusStatusPhase(DiscBusState& bus, const DiscBusController& controller) {
  bus.req = 1;
  bus.phase = Status;
  bus.io = 1;
  bus.cd = 1;
  // Only controllers with sasiStatusSignals drop msg on entering Status.
  if (controller.sasiStatusSignals) bus.msg = 0;
}

void DiscBusDataInPhase(DiscBusState& bus) {
  bus.req = 1;
  bus.phase = DataIn;
  bus.io = 1;
  bus.cd = 0;
  bus.byteOffset = 0;
}

void DiscBusDataOutPhase(DiscBusState& bus) {
  bus.req = 1;
  bus.phase = DataOut;
  bus.cd = 0;
  bus.byteOffset = 0;
}

void DiscBusCheckCondition(DiscBusState& bus, const DiscBusController& controller) {
  // The LUN goes in bits 5-7 and the value 2 marks check condition; for LUN 1 the status byte is
  // 34 (0x22).
  bus.statusByte = bus.lun * 32 + 2;
  bus.messageByte = 0;
  DiscBusStatusPhase(bus, controller);
}

void DiscBusGood(DiscBusState& bus, const DiscBusController& controller) {
  bus.statusByte = controller.goodStatus(bus);
  bus.messageByte = 0;
  DiscBusStatusPhase(bus, controller);
}

void DiscBusSendBuffer(DiscBusState& bus, const DiscBusController& controller, int bytes) {
  bus.statusByte = controller.goodStatus(bus);
  bus.messageByte = 0;
  // A single buffer of `bytes` length, such as sense data or a parameter list, counts as one
  // block.
  bus.blocksLeft = 1;
  bus.bytesLeft = bytes;
  DiscBusDataInPhase(bus);
}

void DiscBusReceiveBuffer(DiscBusState& bus, const DiscBusController& controller, int bytes) {
  bus.statusByte = controller.goodStatus(bus);
  bus.messageByte = 0;
  bus.blocksLeft = 1;
  bus.bytesLeft = bytes;
  DiscBusDataOutPhase(bus);
}

// ---------------------------------------------------------------------------
// Shared commands

void DiscBusTestUnitReady(DiscBusState& bus, const DiscBusController& controller) {
  if (controller.unitImage(bus.lun))
    DiscBusGood(bus, controller);
  else
    DiscBusCheckCondition(bus, controller);
}

void DiscBusStartRead(DiscBusState& bus, const DiscBusController& controller) {
  HardDiscImage* image = controller.unitImage(bus.lun);
  if (!image) {
    DiscBusCheckCondition(bus, controller);
    return;
  }
  // nextBlock is the block to load once the buffer has been read out.
  const int32_t block = DiscBusBlockAddress(bus);
  bus.blocksLeft = DiscBusBlockCount(bus);
  HardDiscReadBlock(*image, block, bus.buffer, controller.readFill);
  bus.bytesLeft = DiscBusBlockBytes;
  bus.nextBlock = block + 1;
  bus.statusByte = controller.goodStatus(bus);
  bus.messageByte = 0;
  DiscBusDataInPhase(bus);
}

// No image check happens here, because DiscBusWriteBlock refuses each block when it arrives.
// nextBlock is set one past the first block, so nextBlock - 1 names the block just received.
void DiscBusStartWrite(DiscBusState& bus, const DiscBusController& controller) {
  bus.blocksLeft = DiscBusBlockCount(bus);
  bus.nextBlock = DiscBusBlockAddress(bus) + 1;
  bus.bytesLeft = DiscBusBlockBytes;
  bus.statusByte = controller.goodStatus(bus);
  bus.messageByte = 0;
  DiscBusDataOutPhase(bus);
}

void DiscBusWriteRefused(DiscBusState& bus, const DiscBusController& controller, const HardDiscImage* image,
                         int32_t block) {
  // Sense is only recorded by controllers that keep it, and only for an open image: a read-only
  // image reports write-protected, and a writable one reports a write fault.
  if (!controller.keepsSense || !image || !image->file) return;
  bus.senseCode = image->writable ? SenseWriteFault : SenseWriteProtected;
  bus.senseInfo = block;
}

bool DiscBusWriteBlock(DiscBusState& bus, const DiscBusController& controller, HardDiscImage* image,
                       const std::string& name) {
  // This is the block whose 256 bytes are now in bus.buffer.
  const int32_t block = bus.nextBlock - 1;
  if (!image || !image->file || !image->writable) {
    bus.writeImage = nullptr;
    DiscBusWriteRefused(bus, controller, image, block);
    DiscBusCheckCondition(bus, controller);
    return false;
  }
  // Blocks of one command follow each other; anything else gathered goes
  // first.
  if (bus.writeImage && (bus.writeImage != image || bus.writeFirstBlock + bus.writeBlocks != block ||
                         bus.writeBlocks >= static_cast<int32_t>(sizeof bus.writeData / DiscBusBlockBytes)))
    WriteGathered(bus);
  // A new gather secures room up to the end of the whole command, so a later block cannot fail for
  // space after earlier ones were accepted. For example, block 10 with 4 blocks left secures at
  // least 14 * 256 = 3584 bytes.
  if (!bus.writeImage) {
    if (!HardDiscSecureRoom(*image, name, controller.unitBlocks(bus.lun), block + bus.blocksLeft)) {
      DiscBusWriteRefused(bus, controller, image, block);
      DiscBusCheckCondition(bus, controller);
      return false;
    }
    bus.writeImage = image;
    bus.writeName = &name;
    bus.writeFirstBlock = block;
    bus.writeBlocks = 0;
  }
  // The block is appended at writeBlocks * 256. The capacity test above has already flushed the
  // gather if it was full.
  std::memcpy(bus.writeData + static_cast<size_t>(bus.writeBlocks) * DiscBusBlockBytes, bus.buffer,
              DiscBusBlockBytes);
  ++bus.writeBlocks;
  // While more blocks are due the data only gathers, and the write happens at the command's last
  // block.
  if (bus.blocksLeft > 1) return true;
  // first is read before WriteGathered so that the sense information names the first block of the
  // failed run.
  const int32_t first = bus.writeFirstBlock;
  if (WriteGathered(bus)) return true;
  DiscBusWriteRefused(bus, controller, image, first);
  DiscBusCheckCondition(bus, controller);
  return false;
}

bool DiscBusFormat(DiscBusState& bus, const DiscBusController& controller, HardDiscImage& image,
                   const std::string& name) {
  // A closed image is opened (and created if missing) before being emptied. The return value tells
  // the caller whether the unit now has a file.
  if (!image.file) HardDiscOpenImage(image, name);
  if (HardDiscTruncate(image, name)) {
    DiscBusGood(bus, controller);
  } else {
    DiscBusWriteRefused(bus, controller, &image, 0);
    DiscBusCheckCondition(bus, controller);
  }
  return image.file != nullptr;
}

// ---------------------------------------------------------------------------
// The data register

namespace {

// The top three bits of command byte 1 give the LUN; 0x20 gives LUN 1.
void ExecuteCommand(DiscBusState& bus, const DiscBusController& controller) {
  bus.phase = Execute;
  bus.lun = bus.command[1] >> 5;
  controller.execute(bus);
}

}  // namespace

void DiscBusWriteData(DiscBusState& bus, const DiscBusController& controller, int value) {
  bus.lastByteWritten = value;
  switch (bus.phase) {
    case BusFree:
      // A byte written with the select latch set starts a selection on a free bus.
      if (bus.selectLatch) {
        bus.phase = Selection;
        bus.bsy = 1;
      }
      return;
    case Selection:
      // A second selecting write abandons the selection.
      if (bus.selectLatch) {
        DiscBusGoFree(bus);
        return;
      }
      // The target answers the selection by asking for the command; the
      // selecting byte itself is not part of it.
      bus.phase = Command;
      bus.cd = 1;
      bus.io = 0;
      bus.msg = 0;
      bus.byteOffset = 0;
      bus.bytesLeft = 6;
      return;
    case Command:
      bus.command[bus.byteOffset] = static_cast<unsigned char>(value);
      // The opcode byte replaces the provisional count of 6 with the controller's length. A 6-byte
      // command then has 5 bytes left after this byte.
      if (bus.byteOffset == 0) bus.bytesLeft = controller.commandLength(value);
      ++bus.byteOffset;
      --bus.bytesLeft;
      bus.req = 0;
      if (bus.bytesLeft <= 0) ExecuteCommand(bus, controller);
      return;
    case DataOut:
      // bytesLeft never exceeds the buffer: a block is 256 bytes and a
      // parameter list at most 255.
      if (bus.byteOffset >= DiscBusBufferBytes) {
        DiscBusGoFree(bus);
        return;
      }
      bus.buffer[bus.byteOffset] = static_cast<unsigned char>(value);
      ++bus.byteOffset;
      --bus.bytesLeft;
      bus.req = 0;
      if (bus.bytesLeft > 0) return;
      // The block is complete and the controller's callback takes it; on false, the phase is left
      // as it stands.
      if (!controller.dataOutBlockDone(bus)) return;
      if (--bus.blocksLeft <= 0) {
        DiscBusStatusPhase(bus, controller);
        return;
      }
      // More blocks are due from the same command, so the buffer refills from its start.
      bus.byteOffset = 0;
      bus.bytesLeft = DiscBusBlockBytes;
      ++bus.nextBlock;
      return;
    // A byte written in any of these phases abandons the transaction.
    default:  // Execute, DataIn, Status, Message
      DiscBusGoFree(bus);
      return;
  }
}

int DiscBusReadData(DiscBusState& bus, const DiscBusController& controller) {
  switch (bus.phase) {
    case Status:
      bus.req = 1;
      bus.phase = Message;
      bus.msg = 1;
      // SASI-style controllers also hold io and cd in the message phase.
      if (controller.sasiStatusSignals) bus.io = bus.cd = 1;
      return bus.statusByte & 0xFF;
    case Message:
      DiscBusGoFree(bus);
      return bus.messageByte & 0xFF;
    case DataIn: {
      // An overrun frees the bus instead of reading past the buffer.
      if (bus.byteOffset >= DiscBusBufferBytes) {
        DiscBusGoFree(bus);
        return bus.lastByteWritten & 0xFF;
      }
      const int value = bus.buffer[bus.byteOffset];
      ++bus.byteOffset;
      --bus.bytesLeft;
      bus.req = 0;
      if (bus.bytesLeft > 0) return value;
      // After the last byte of the last block comes Status; otherwise the next block is loaded
      // into the emptied buffer.
      if (--bus.blocksLeft <= 0) {
        DiscBusStatusPhase(bus, controller);
        return value;
      }
      // The image is fetched again for each block, so a unit that has lost its image ends the read
      // with check condition.
      HardDiscImage* image = controller.unitImage(bus.lun);
      if (!image) {
        DiscBusCheckCondition(bus, controller);
        return value;
      }
      HardDiscReadBlock(*image, bus.nextBlock, bus.buffer, controller.readFill);
      bus.bytesLeft = DiscBusBlockBytes;
      bus.byteOffset = 0;
      ++bus.nextBlock;
      return value;
    }
    // A free bus reads back the last byte written.
    case BusFree:
      return bus.lastByteWritten & 0xFF;
    default:  // Selection, Command, Execute, DataOut
      DiscBusGoFree(bus);
      return bus.lastByteWritten & 0xFF;
  }
}

// Offsets 0 and 2 carry data with the select latch set and cleared. Offset 1 only sets the latch,
// and offset 3 sets the latch and irqFlag.
void DiscBusWriteRegister(DiscBusState& bus, const DiscBusController& controller, int reg, int value) {
  switch (reg & 3) {
    case 0:
      bus.selectLatch = 1;
      DiscBusWriteData(bus, controller, value & 0xFF);
      return;
    case 1: bus.selectLatch = 1; return;
    case 2:
      bus.selectLatch = 0;
      DiscBusWriteData(bus, controller, value & 0xFF);
      return;
    case 3:
      bus.selectLatch = 1;
      bus.irqFlag = 1;
      return;
  }
}

// ---------------------------------------------------------------------------
// Image files

std::string HardDiscDirectory(bool create) {
  // The directory is the working directory plus "/harddiscs/", or "./harddiscs/" when the working
  // directory cannot be read. The trailing slash lets callers append an image name.
  std::string dir;
  if (!ReadWorkingDirectory(dir)) {
    LogError("%sCannot read the working directory for the hard disc images: %s", LOG_POS, std::strerror(errno));
    dir = ".";
  }
  dir += "/harddiscs";
  // An existing directory (EEXIST) is expected and not reported.
  if (create && mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    LogError("%sCannot make the hard disc directory '%s': %s", LOG_POS, dir.c_str(), std::strerror(errno));
  return dir + "/";
}

// The image is tried for update first, then created exclusively if it is missing, and last
// read-only with writable left false.
void HardDiscOpenImage(HardDiscImage& image, const std::string& name) {
  HardDiscCloseImage(image);
  image.file = OpenRegularFile(name, "rb+");
  if (image.file) {
    image.writable = true;
    return;
  }
  // errno is saved because later calls overwrite it; it is the reason logged when the image falls
  // back to read-only.
  const int updateError = errno;
  if (updateError == ENOENT) {
    // Exclusive: a file that appears meanwhile is opened, never replaced.
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      image.file = fdopen(fd, "rb+");
      if (image.file) {
        image.writable = true;
        LogInfo("%sCreated the empty hard disc image '%s'", LOG_POS, name.c_str());
        return;
      }
      close(fd);
    }
    if (errno != EEXIST) {
      LogError("%sCannot create the hard disc image '%s': %s", LOG_POS, name.c_str(), std::strerror(errno));
      return;
    }
    // Another process created the file between the two opens, so the existing file is opened.
    image.file = OpenRegularFile(name, "rb+");
    if (image.file) {
      image.writable = true;
      return;
    }
  }
  image.file = OpenRegularFile(name, "rb");
  if (image.file) {
    LogWarn("%sThe hard disc image '%s' does not open for writing (%s): the unit is write-protected", LOG_POS,
            name.c_str(), std::strerror(updateError));
    return;
  }
  LogError("%sCannot open the hard disc image '%s': %s", LOG_POS, name.c_str(), std::strerror(errno));
}

void HardDiscCloseImage(HardDiscImage& image) {
  if (!image.file) return;
  // Close errors are only logged for writable images. secured is reset because the next file
  // opened may be a different size.
  if (std::fclose(image.file) != 0 && image.writable)
    LogError("%sA hard disc image did not close cleanly: %s", LOG_POS, std::strerror(errno));
  image.file = nullptr;
  image.writable = false;
  image.secured = 0;
}

void HardDiscReadBlock(HardDiscImage& image, long block, unsigned char* out, unsigned char fill) {
  // The fill is written first, so bytes beyond the end of the file read as fill.
  std::memset(out, fill, DiscBusBlockBytes);
  if (!image.file) return;
  // A short read leaves the fill in the bytes beyond the end of the file.
  ReadAt(image.file, static_cast<long long>(block) * DiscBusBlockBytes, out, DiscBusBlockBytes);
}

bool HardDiscWriteBlocks(HardDiscImage& image, const std::string& name, long first, const unsigned char* data,
                         int count) {
  if (!image.file || !image.writable) return false;
  if (!WriteAt(image.file, static_cast<long long>(first) * DiscBusBlockBytes, data,
               static_cast<size_t>(count) * DiscBusBlockBytes)) {
    LogError("%sWriting blocks %ld-%ld of the hard disc image '%s' failed: %s", LOG_POS, first, first + count - 1,
             name.c_str(), std::strerror(errno));
    // The stream's error flag is cleared so that it does not taint later operations on the same
    // file.
    std::clearerr(image.file);
    return false;
  }
  return true;
}

// The target is the disc size capped at 2^21 blocks, or the current file size when discBlocks is
// not positive, raised to endBlock * 256. For example, discBlocks 0, a 1000-block file and
// endBlock 1200 reserve 307200 bytes. secured caches the largest reservation so that repeat calls
// return early.
bool HardDiscSecureRoom(HardDiscImage& image, const std::string& name, int32_t discBlocks, long long endBlock) {
  if (!image.file || !image.writable) return false;
  // Block addresses have 21 bits: the disc reaches no further.
  constexpr long long Reach = 1LL << 21;
  long long bytes = std::min<long long>(discBlocks, Reach) * DiscBusBlockBytes;
  struct stat info;
  if (discBlocks <= 0) {
    // The flush lets fstat see bytes still buffered in the stream.
    if (std::fflush(image.file) != 0 || fstat(fileno(image.file), &info) != 0) {
      LogError("%sThe hard disc image '%s' cannot be looked at: %s", LOG_POS, name.c_str(), std::strerror(errno));
      std::clearerr(image.file);
      return false;
    }
    bytes = std::min<long long>(info.st_size, Reach * DiscBusBlockBytes);
  }
  bytes = std::max(bytes, endBlock * DiscBusBlockBytes);
  if (bytes <= image.secured) return true;
  if (!ReserveFileSpace(image.file, bytes)) {
    LogError("%sThe hard disc image '%s' cannot be given room for its %lld blocks: %s", LOG_POS, name.c_str(),
             bytes / DiscBusBlockBytes, std::strerror(errno));
    std::clearerr(image.file);
    return false;
  }
  image.secured = bytes;
  return true;
}

bool HardDiscTruncate(HardDiscImage& image, const std::string& name) {
  if (!image.file || !image.writable) return false;
  // secured is reset before truncating, so even after a failure the next write reserves room
  // again.
  image.secured = 0;
  if (std::fflush(image.file) != 0 || ftruncate(fileno(image.file), 0) != 0) {
    LogError("%sEmptying the hard disc image '%s' failed: %s", LOG_POS, name.c_str(), std::strerror(errno));
    std::clearerr(image.file);
    return false;
  }
  // After emptying, the stream position goes back to the start.
  std::rewind(image.file);
  return true;
}
