// Shared helpers of the tests: the shared ROM set and test data, temporary
// working directories.
#pragma once

#include <string>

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
