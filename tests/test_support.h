// Shared helpers of the tests: the shared ROM set and test data, temporary
// working directories, file contents, log capture and read-only files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/uefstate.h"

// ../shared beside the repository, where the ROM images and processor test
// data live; empty when absent.
std::string SharedDir();
// The shared ROM directory (with os12.rom), or empty when absent.
std::string SharedRomDir();

// A fresh, empty temporary directory (removed at process exit).
std::string MakeTempDir();

// A working directory laid out as the program expects it: roms/ holding the
// shared ROM images and config/roms.cfg copied from the shared set. Empty
// when the shared ROMs are absent.
std::string MakeRomWorkDir();
// The same layout of the shared set in an existing directory: roms/ of
// copies with its own tarnstate/, and config/roms.cfg. False when the set is absent.
bool LayOutSharedRomSet(const std::string& dir);

// Puts the resources the emulated machine reads at every reset (the
// teletext font) into dir/resources, as in the program's own working
// directory; true on success.
bool CopyMachineResources(const std::string& dir);

// The program's SDL display on SDL's dummy drivers (the screen and the
// 8-bit picture buffer), started when it is not running, as the program
// starts it before anything draws or sets the palette; true when it runs.
bool StartHeadlessDisplay();
// SDL shut down whole, the program's display first as the program's quit
// stops it (the buffer and its twin freed) and its screen pointer
// forgotten, since SDL frees the screen surface: for tests that bring SDL
// up and down themselves. Whatever draws after finds no display, and
// StartHeadlessDisplay starts it afresh, rather than drawing into the
// freed surface.
void QuitSdl();

// Writes a file whole; true on success.
bool WriteFile(const std::string& path, const std::string& data);
std::string ReadFileText(const std::string& path);

// Changes the working directory for the scope of the object.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string previous_;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& dir);

// Collects every log line written while it exists.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string Text();

 private:
  FILE* previous_;
  FILE* file_;
};

// Makes a file that cannot be opened for writing, even by root (through the
// immutable attribute), for as long as the object lives. ok() is false when
// the host allows neither.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool immutable_ = false;
  bool ok_ = false;
};

// While it lives no file of this process may grow beyond `bytes` (the
// RLIMIT_FSIZE limit, SIGXFSZ ignored): writes past it fail with EFBIG, even
// for root, so a test can make a file write fail.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long previous_ = 0;  // the soft limit before
  bool restore_ = false;
  void (*previousHandler_)(int) = nullptr;
};

// While it lives, every write of a disc image (WriteAt) that `fails` picks
// by its file offset and length fails with the error `error`, nothing of it
// written: a disc that stops taking data after the room check has passed.
// The rest go through. failed() counts the writes it made fail.
class PlantedWriteFault {
 public:
  PlantedWriteFault(int error, std::function<bool(long long offset, size_t length)> fails);
  ~PlantedWriteFault();
  PlantedWriteFault(const PlantedWriteFault&) = delete;
  PlantedWriteFault& operator=(const PlantedWriteFault&) = delete;
  int failed() const;
};

// While it lives, the file system's answer to every reservation of room
// (ReserveFileSpace) is `error`: EOPNOTSUPP as on a file system that cannot
// reserve (ext2), ENOSPC as on a full one.
class PlantedReserveAnswer {
 public:
  explicit PlantedReserveAnswer(int error);
  ~PlantedReserveAnswer();
  PlantedReserveAnswer(const PlantedReserveAnswer&) = delete;
  PlantedReserveAnswer& operator=(const PlantedReserveAnswer&) = delete;
};

// Runs `job` as an ordinary user: here when this process is not root, else
// in a forked child that drops to the unprivileged user and group 65534.
// The job's answer; false with `skip` saying why when it could not be run
// that way.
bool RunAsOrdinaryUser(const std::function<bool()>& job, std::string& skip);
// The words that run a command as that user ("" when this process is not
// root); false with `skip` saying why when there is no way.
bool OrdinaryUserCommand(std::string& words, std::string& skip);

// Runs `job` in a forked child, in a mount namespace of its own, with a
// fresh tmpfs of `bytes` mounted on `folder` (an empty folder this test
// made); the mount ends with the child. Returns what the job returns (empty
// for success, else what went wrong); `skip` says why, and the job does not
// run, where the mount cannot be made (not root, no namespaces).
std::string RunOnOwnTmpfs(const std::string& folder, long bytes, const std::function<std::string()>& job,
                          std::string& skip);
// Fills the file system that holds `folder` with one file of zeros, until
// it takes no more.
void FillFileSystem(const std::string& folder);

// Hands every chunk of the state file at `path` to its owner's loader,
// without the reader's whole-file check: for the tests of one owner's
// loader, whose files hold that owner's chunk alone.
inline void ReadChunksOfFile(const std::string& path) { UefReadStateChunks(path); }

// Hands the chunk body at the file position to an owner's loader as the
// state-file reader does: `length` bytes declared, as many as the file holds.
template <typename Loader>
void LoadChunkBody(Loader loader, FILE* file, long length) {
  UefChunkReader body(file, length);
  loader(body);
}
