// The machine-state file: header, chunk framing and the owners' order.
#include <cstring>
#include <string>

#include "core/6502core.h"
#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "frontend/tarnwin.h"

// The chunk owners' savers and loaders (each loader reads one chunk body of
// the given length).
void VideoWriteStateChunk(FILE* file);
void VideoReadStateChunk(FILE* file, long length);
void ViaWriteStateChunks(FILE* file);
void ViaReadStateChunk(FILE* file, long length);
void SoundWriteStateChunk(FILE* file);
void SoundReadStateChunk(FILE* file, long length);
void Disc8271SaveState(FILE* file);
void Disc8271LoadState(FILE* file, long length);
void Disc1770SaveState(FILE* file);
void Disc1770LoadState(FILE* file, long length, int version);
void TubeSaveState(FILE* file);
void TubeLoadState(FILE* file, long length);
void Tube65C02SaveRegisters(FILE* file);
void Tube65C02LoadRegisters(FILE* file, long length);
void Tube65C02SaveMemory(FILE* file);
void Tube65C02LoadMemory(FILE* file, long length);
void SerialSaveState(FILE* file);
void SerialLoadState(FILE* file, long length);

static const char UefHeader[10] = "UEF File!";

void UefWriteStateFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::string text = "Failed to write state file: " + path;
    MessageBoxStub(AppWindowHandle(), text.c_str(), "Vantry", 0x10);
    return;
  }
  std::fwrite(UefHeader, 1, sizeof UefHeader, file);
  std::fputc(0x0A, file);
  std::fputc(0x00, file);
  MachineWriteStateChunks(file);
  CpuWriteStateChunk(file);
  MemWriteStateChunks(file);
  VideoWriteStateChunk(file);
  ViaWriteStateChunks(file);
  SoundWriteStateChunk(file);
  if (MachineType == Master128 || !Has8271Controller) {
    Disc1770SaveState(file);
  } else {
    Disc8271SaveState(file);
  }
  if (Tube65C02Active) {
    TubeSaveState(file);
    Tube65C02SaveRegisters(file);
    Tube65C02SaveMemory(file);
  }
  SerialSaveState(file);
  std::fclose(file);
}

static void ReadChunk(FILE* file, int id, long length, int version) {
  switch (id) {
    case 0x046A: MachineReadStateChunk(file, length, version); break;
    case 0x0460: CpuReadStateChunk(file, length); break;
    case 0x0461: MemReadPagingChunk(file, length); break;
    case 0x0462: MemReadMainRamChunk(file, length); break;
    case 0x0463: MemReadShadowChunk(file, length); break;
    case 0x0464: MemReadPrivateChunk(file, length); break;
    case 0x0465: MemReadHazelChunk(file, length); break;
    case 0x0466: MemReadSidewaysRamChunk(file, length); break;
    case 0x046D: MemReadClockRamChunk(file, length); break;
    case 0x0467: ViaReadStateChunk(file, length); break;
    case 0x0468: VideoReadStateChunk(file, length); break;
    case 0x046B: SoundReadStateChunk(file, length); break;
    case 0x046E: Disc8271LoadState(file, length); break;
    case 0x046F: Disc1770LoadState(file, length, version); break;
    case 0x0470: TubeLoadState(file, length); break;
    case 0x0471: Tube65C02LoadRegisters(file, length); break;
    case 0x0472: Tube65C02LoadMemory(file, length); break;
    case 0x0473: SerialLoadState(file, length); break;
    default: break;  // no owner (0x046C among them): skipped by its length
  }
}

void UefReadStateFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    std::string text = "Cannot open state file: " + path;
    MessageBoxStub(AppWindowHandle(), text.c_str(), "Vantry", 0x10);
    return;
  }
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  char header[10] = {0};
  if (std::fread(header, 1, sizeof header, file) != sizeof header || std::memcmp(header, UefHeader, 10) != 0) {
    MessageBoxStub(AppWindowHandle(), "The file selected is not a UEF File.", "Vantry", 0x10);
    std::fclose(file);
    return;
  }
  int version = static_cast<int>(UefRead16(file));
  while (std::ftell(file) < size) {
    long at = std::ftell(file);
    if (size - at < 6) break;  // not even a chunk header left
    int id = static_cast<int>(UefRead16(file));
    long length = static_cast<long>(UefRead32(file));
    long body = std::ftell(file);
    // A chunk cut short by the end of the file gets what is there.
    if (length < 0 || length > size - body) length = size - body;
    ReadChunk(file, id, length, version);
    std::fseek(file, body + length, SEEK_SET);
  }
  std::fclose(file);
  if (AppObject) {
    AppObject->BuildRomMenu();
    AppObject->ShowWriteProtectMarks();
  }
}
