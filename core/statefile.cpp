// The machine-state file: header, chunk framing, and the walk over the table
// of chunk owners in both directions.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/6502core.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/regularfile.h"
#include "core/safewrite.h"
#include "core/uefstate.h"
#include "core/workdir.h"

static const char UefHeader[10] = "UEF File!";

void (*UefAfterReadHook)() = nullptr;

const UefChunkOwner* UefFindChunkOwner(int id) {
  for (size_t i = 0; i < UefChunkOwnerCount; ++i)
    if (UefChunkOwners[i].id == id) return &UefChunkOwners[i];
  return nullptr;
}

// The state file being read, for the images it names.
static std::string ReadingPath;

// The canonical form of a path, links resolved; empty when it does not exist.
static std::string Canonical(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return std::string();
  std::string result = resolved;
  std::free(resolved);
  return result;
}

static bool IsBeneath(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  const std::string base = folder == "/" ? folder : folder + "/";
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0;
}

bool UefImageMayBeWritable(const std::string& image, std::string& why) {
  const std::string real = Canonical(image);
  if (real.empty()) {
    why = "it cannot be found";
    return false;
  }
  std::string dir;
  if (ReadWorkingDirectory(dir) && IsBeneath(real, Canonical(dir + "/discs"))) return true;
  if (!ReadingPath.empty()) {
    const std::string state = Canonical(ReadingPath);
    const size_t slash = state.rfind('/');
    if (slash != std::string::npos) {
      const std::string folder = slash == 0 ? "/" : state.substr(0, slash);
      const size_t imageSlash = real.rfind('/');
      if (imageSlash != std::string::npos && real.substr(0, imageSlash == 0 ? 1 : imageSlash) == folder) return true;
    }
  }
  why = real + " lies neither beneath the discs folder nor beside the state file";
  return false;
}

static void ReportWriteFailure(const std::string& path, const char* why) {
  LogError("%sThe state file %s was not written: %s", LOG_POS, path.c_str(), why);
  const std::string text = "Failed to write state file: " + path;
  MessageBoxStub(AppWindowHandle(), text.c_str(), "Vantry", 0x10);
}

// Why the save under way cannot be true to the machine; empty while it can.
static std::string SaveFault;

void UefRefuseSave(const std::string& why) {
  if (SaveFault.empty()) SaveFault = why;
}

bool UefWriteStateFile(const std::string& path, std::string* why) {
  // Everything goes to a fresh temporary name beside the file first: a save
  // that fails part-way, or that an owner gives up, leaves the file that was
  // there before untouched.
  std::string error;
  SaveFault.clear();
  const bool written = ReplaceFile(
      path,
      [](FILE* file) {
        std::fwrite(UefHeader, 1, sizeof UefHeader, file);
        std::fputc(0x0A, file);
        std::fputc(0x00, file);
        for (size_t i = 0; i < UefChunkOwnerCount; ++i) {
          const UefChunkOwner& owner = UefChunkOwners[i];
          if (owner.write && (!owner.written || owner.written())) owner.write(file);
          if (!SaveFault.empty()) return false;
        }
        return true;
      },
      error);
  if (!SaveFault.empty()) error = SaveFault;
  SaveFault.clear();
  if (!written) ReportWriteFailure(path, error.c_str());
  if (why) *why = written ? std::string() : error;
  return written;
}

static void ReportCannotOpen(const std::string& path) {
  const std::string text = "Cannot open state file: " + path;
  MessageBoxStub(AppWindowHandle(), text.c_str(), "Vantry", 0x10);
}

static std::string Hex(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

// No state file comes near this many chunks: a machine writes about forty,
// one for each sideways RAM bank among them. A file of millions of empty
// chunks would otherwise hold the reader, and its list of them, for as long
// as the file goes on (a 100 MB file took 800 MB).
constexpr size_t MostChunks = 4096;

// The chain of chunks after the header, every one checked to fit the file,
// the last ending exactly at its end: empty when it does, else the first
// fault in words.
static std::string ChunkChain(FILE* file, int64_t size, std::vector<UefChunkPlace>& chunks) {
  int64_t at = sizeof UefHeader + 2;
  while (at < size) {
    if (chunks.size() == MostChunks) return "it holds more than " + std::to_string(MostChunks) + " chunks";
    if (size - at < 6)
      return "it ends " + std::to_string(size - at) + " bytes into a chunk header at byte " + std::to_string(at);
    if (fseeko(file, at, SEEK_SET) != 0) return "byte " + std::to_string(at) + " cannot be read";
    const int id = static_cast<int>(UefRead16(file));
    const uint32_t length = UefRead32(file);
    const int64_t body = at + 6;
    if (static_cast<int64_t>(length) > size - body)
      return "chunk &" + Hex(id) + " at byte " + std::to_string(at) + " declares " + std::to_string(length) +
             " bytes, and " + std::to_string(size - body) + " follow it";
    chunks.push_back({id, body, length});
    at = body + static_cast<int64_t>(length);
  }
  return std::string();
}

static bool ReadStateFile(const std::string& path, bool whole);

bool UefReadStateFile(const std::string& path) { return ReadStateFile(path, true); }
bool UefReadStateChunks(const std::string& path) { return ReadStateFile(path, false); }

static bool ReadStateFile(const std::string& path, bool whole) {
  // Only a regular file: a FIFO or a device would block or never end.
  FILE* file = OpenRegularFile(path, "rb");
  if (!file) {
    ReportCannotOpen(path);
    return false;
  }
  int64_t size = -1;
  if (fseeko(file, 0, SEEK_END) == 0) size = ftello(file);
  char header[sizeof UefHeader] = {0};
  if (size < 0 || fseeko(file, 0, SEEK_SET) != 0 || std::fread(header, 1, sizeof header, file) != sizeof header ||
      std::memcmp(header, UefHeader, sizeof header) != 0) {
    MessageBoxStub(AppWindowHandle(), "The file selected is not a UEF File.", "Vantry", 0x10);
    std::fclose(file);
    return false;
  }
  const int version = static_cast<int>(UefRead16(file));
  // The whole file is judged before any of it is applied: a file cut short,
  // one whose chunk lengths are off, or one with a chunk its loader would
  // refuse, would leave a machine of which part comes from the file and part
  // does not.
  std::vector<UefChunkPlace> chunks;
  UefStateMachine machine;
  ReadingPath = path;
  std::string fault = ChunkChain(file, size, chunks);
  if (fault.empty() && whole) fault = UefJudgeStateFile(file, chunks, size, version, machine);
  if (!whole) {
    // Every whole chunk, and one cut short at the end, as far as it goes,
    // each for the machine as it stands.
    if (!fault.empty()) {
      int64_t at = chunks.empty() ? static_cast<int64_t>(sizeof UefHeader + 2)
                                  : chunks.back().body + static_cast<int64_t>(chunks.back().length);
      if (at + 6 <= size && fseeko(file, at, SEEK_SET) == 0) {
        const int id = static_cast<int>(UefRead16(file));
        const uint32_t length = UefRead32(file);
        chunks.push_back({id, at + 6, length});
      }
    }
    fault.clear();
  }
  if (!fault.empty()) {
    LogError("%sThe state file %s is not loaded: %s", LOG_POS, path.c_str(), fault.c_str());
    const std::string text = "The state file " + path + " is not loaded: " + fault + ".";
    MessageBoxStub(AppWindowHandle(), text.c_str(), "Vantry", 0x10);
    std::fclose(file);
    ReadingPath.clear();
    return false;
  }
  // A processor clock stands only for the file it came from.
  CpuStateFileClock = -1;
  bool refused = false;
  for (const UefChunkPlace& chunk : chunks) {
    const UefChunkOwner* owner = UefFindChunkOwner(chunk.id);
    // Ids this machine has no loader for (0x046C among them) are skipped by
    // their length without a read.
    if (owner && owner->read) {
      if (fseeko(file, chunk.body, SEEK_SET) != 0) break;
      UefChunkReader reader(file, chunk.length, size - chunk.body, version);
      if (whole) reader.SetMachine(&machine);
      owner->read(reader);
      // The rest of a refused file describes another machine.
      if (reader.fileRefused()) {
        refused = true;
        LogWarn("%sThe rest of the state file %s is not read", LOG_POS, path.c_str());
        break;
      }
    }
  }
  std::fclose(file);
  ReadingPath.clear();
  if (whole && !refused) UefSettleInterruptLines();
  if (UefAfterReadHook) UefAfterReadHook();
  return !refused;
}
