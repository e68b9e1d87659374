// Support for tests that start the machine: a temporary working directory
// that is the current one while it lives, with an idle or the shared ROM
// set.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "frontend/headless.h"
#include "frontend/headless.h"
#include "tests/test_support.h"

// A fresh directory under the system's temporary folder that is the working
// directory while the object lives, holding the machine's resources (the
// teletext font); removed with everything in it after.
class TempWorkingDir {
 public:
  TempWorkingDir() {
    previous_ = std::filesystem::current_path().string();
    std::string pattern = (std::filesystem::temp_directory_path() / "vantry-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) path_ = std::filesystem::canonical(buffer.data()).string();
    if (!path_.empty() && chdir(path_.c_str()) != 0) path_.clear();
    if (!path_.empty()) CopyMachineResources(path_);
  }
  ~TempWorkingDir() {
    if (chdir(previous_.c_str()) != 0) return;
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempWorkingDir(const TempWorkingDir&) = delete;
  TempWorkingDir& operator=(const TempWorkingDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  void WriteFile(const std::string& relative, const std::string& data) const {
    std::filesystem::path p = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }

 private:
  std::string previous_;
  std::string path_;
};

// A ROM set for every model made of one OS ROM whose reset vector points at
// a JMP to itself at &C000, so the processor idles there.
inline void WriteIdleRomSet(const TempWorkingDir& dir) {
  std::string rom(16384, '\0');
  rom[0] = '\x4C';  // JMP &C000
  rom[1] = '\x00';
  rom[2] = '\xC0';
  rom[0x3FFC] = '\x00';  // reset vector &C000
  rom[0x3FFD] = '\xC0';
  dir.WriteFile("roms/idle.rom", rom);
  std::string section = "idle.rom\n";
  for (int bank = 0; bank < 16; ++bank) section += "EMPTY\n";
  dir.WriteFile("config/roms.cfg", section + section + section + section);
  std::filesystem::create_directories(std::filesystem::path(dir.path()) / "roms" / "tarnstate");
}

// The shared ROM set laid out as the program expects it: roms/ holds links to
// the images (and its own tarnstate/ for the CMOS file), config/roms.cfg is
// a copy of the ready configuration. False when ../shared/roms is absent.
inline bool LinkSharedRomSet(const TempWorkingDir& dir) { return LayOutSharedRomSet(dir.path()); }

// The headless runner run as its own process in dir with the arguments (a
// shell command line's words): its exit status, standard output and error.
struct ToolRun {
  int status;
  std::string out, err;
};

inline ToolRun Runner(const TempWorkingDir& dir, const std::string& args) {
  const std::string out = dir.path() + "/run.out", err = dir.path() + "/run.err";
  const std::string command =
      std::string(VANTRY_BUILD_DIR "/vantry-headless --dir ") + dir.path() + " " + args + " >" + out + " 2>" + err;
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFileText(out), ReadFileText(err)};
}

// The program started in dir on the idle ROM set, by the headless runner's
// own start-up; false with the reason when it did not start.
inline bool StartIdleMachine(const TempWorkingDir& dir, std::string& error) {
  WriteIdleRomSet(dir);
  HeadlessOptions options;
  options.dir = dir.path();
  return HeadlessStart(options, error);
}

inline size_t CountOccurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// Carries out desktop menu command `id` in the started machine, as the
// runner's --command does.
inline bool RunMenuCommand(int id, std::string& error) {
  HeadlessAction action;
  action.kind = HeadlessAction::Command;
  action.command = id;
  std::string output;
  return HeadlessPerform(action, output, error);
}

// One run of the headless runner in its own process, in the directory:
// `environment` (assignments, or "env -u NAME") before it, then its words
// (model, file, actions) and a last --text. The screen is what that --text
// printed.
struct MachineRun {
  int status;
  std::string screen, err;
};
inline MachineRun RunHeadlessMachine(const TempWorkingDir& dir, const std::string& environment,
                                     const std::string& words) {
  const std::string out = dir.path() + "/run.out", err = dir.path() + "/run.err";
  const std::string command = environment + " " VANTRY_BUILD_DIR "/vantry-headless --dir " + dir.path() + " " + words +
                              " --text >" + out + " 2>" + err;
  const int raw = std::system(command.c_str());
  return MachineRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFileText(out), ReadFileText(err)};
}
