#include "tests/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string>& TempDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

void RemoveTempDirs() {
  for (auto& d : TempDirs()) {
    std::string cmd = "rm -rf '" + d + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", d.c_str());
  }
}

}  // namespace

std::string SharedDir() {
  std::string dir = std::string(VANTRY_SOURCE_DIR) + "/../shared";
  return Exists(dir) ? dir : std::string();
}

std::string SharedRomDir() {
  std::string shared = SharedDir();
  if (shared.empty()) return "";
  std::string roms = shared + "/roms";
  return Exists(roms + "/os12.rom") ? roms : std::string();
}

std::string MakeTempDir() {
  char pattern[] = "/tmp/vantry-test-XXXXXX";
  char* dir = mkdtemp(pattern);
  if (!dir) return "";
  if (TempDirs().empty()) std::atexit(RemoveTempDirs);
  TempDirs().push_back(dir);
  return dir;
}

std::string MakeRomWorkDir() {
  std::string roms = SharedRomDir();
  if (roms.empty()) return "";
  std::string dir = MakeTempDir();
  mkdir((dir + "/config").c_str(), 0755);
  if (symlink(roms.c_str(), (dir + "/roms").c_str()) != 0) return "";
  WriteFile(dir + "/config/roms.cfg", ReadFileText(roms + "/roms.cfg"));
  return dir;
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  return static_cast<bool>(out);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  char buf[4096];
  if (getcwd(buf, sizeof buf)) previous_ = buf;
  if (chdir(dir.c_str()) != 0) std::perror(dir.c_str());
}

ScopedChdir::~ScopedChdir() {
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) std::perror(previous_.c_str());
}
