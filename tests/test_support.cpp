#include "tests/test_support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/log.h"
#include "core/safewrite.h"
#include "frontend/sdlscreen.h"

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

// Copies, not links: a test that writes a ROM in its own folder (a client
// ROM of its own, a short or damaged one) must never reach the shared set
// through a link it did not know was there.
bool CopyImages(const std::string& from, const std::string& to) {
  mkdir(to.c_str(), 0755);
  DIR* d = opendir(from.c_str());
  if (!d) return true;  // an absent subfolder is fine
  bool ok = true;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".rom") {
      const std::string image = ReadFileText(from + "/" + name);
      ok = ok && !image.empty() && WriteFile(to + "/" + name, image);
    }
  }
  closedir(d);
  return ok;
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

bool LayOutSharedRomSet(const std::string& dir) {
  std::string roms = SharedRomDir();
  if (roms.empty()) return false;
  mkdir((dir + "/config").c_str(), 0755);
  // A private roms/ with a copy of each image, so nothing the emulated
  // machine or a test writes there (the CMOS file in tarnstate/, a ROM of a
  // test's own) ever reaches the shared folder.
  if (!CopyImages(roms, dir + "/roms") || !CopyImages(roms + "/master320", dir + "/roms/master320") ||
      !CopyImages(roms + "/other", dir + "/roms/other")) {
    return false;
  }
  mkdir((dir + "/roms/tarnstate").c_str(), 0755);
  return WriteFile(dir + "/config/roms.cfg", ReadFileText(roms + "/roms.cfg"));
}

std::string MakeRomWorkDir() {
  if (SharedRomDir().empty()) return "";
  std::string dir = MakeTempDir();
  if (!LayOutSharedRomSet(dir) || !CopyMachineResources(dir)) return "";
  return dir;
}

bool StartHeadlessDisplay() {
  // Another test may have shut SDL down or set a video mode of its own.
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && ScreenSurface && SDL_GetVideoSurface() == ScreenSurface && BitmapBuffer)
    return true;
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (BitmapBuffer) SDL_FreeSurface(BitmapBuffer);
  BitmapBuffer = nullptr;
  return SdlStartUp(0, nullptr) == 1;
}

void QuitSdl() {
  SdlShutDown();
  ScreenSurface = nullptr;
  SDL_Quit();
}

bool CopyMachineResources(const std::string& dir) {
  mkdir((dir + "/resources").c_str(), 0755);
  const std::string font = ReadFileText(std::string(VANTRY_SOURCE_DIR) + "/resources/teletext.fnt");
  return !font.empty() && WriteFile(dir + "/resources/teletext.fnt", font);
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

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vantry-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data())) path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  uint8_t block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
  std::fclose(file);
  return bytes;
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

LogCapture::LogCapture() : previous_(LogStream), file_(std::tmpfile()) {
  if (file_) LogStream = file_;
}

LogCapture::~LogCapture() {
  LogStream = previous_;
  if (file_) std::fclose(file_);
}

std::string LogCapture::Text() {
  std::string text;
  if (!file_) return text;
  std::fflush(file_);
  long end = std::ftell(file_);
  std::rewind(file_);
  text.resize(static_cast<size_t>(end > 0 ? end : 0));
  if (!text.empty()) text.resize(std::fread(&text[0], 1, text.size(), file_));
  std::fseek(file_, 0, SEEK_END);
  return text;
}

static bool OpensForWriting(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r+b");
  if (!file) return false;
  std::fclose(file);
  return true;
}

static bool SetImmutable(const std::string& path, bool on) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

ReadOnlyFile::ReadOnlyFile(const std::string& path) : path_(path) {
  chmod(path.c_str(), 0444);
  if (OpensForWriting(path)) immutable_ = SetImmutable(path, true);
  ok_ = !OpensForWriting(path);
}

FileSizeLimit::FileSizeLimit(long bytes) {
  previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  previous_ = limit.rlim_cur;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  restore_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit;
  if (restore_ && getrlimit(RLIMIT_FSIZE, &limit) == 0) {
    limit.rlim_cur = previous_;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::signal(SIGXFSZ, previousHandler_);
}

namespace {
int PlantedError = 0;
int PlantedFailures = 0;
std::function<bool(long long, size_t)> PlantedPick;

int PlantedFault(long long offset, size_t length) {
  if (!PlantedPick(offset, length)) return 0;
  ++PlantedFailures;
  return PlantedError;
}
}  // namespace

PlantedWriteFault::PlantedWriteFault(int error, std::function<bool(long long offset, size_t length)> fails) {
  PlantedError = error;
  PlantedFailures = 0;
  PlantedPick = std::move(fails);
  WriteAtFault = PlantedFault;
}

PlantedWriteFault::~PlantedWriteFault() {
  WriteAtFault = nullptr;
  PlantedPick = nullptr;
}

int PlantedWriteFault::failed() const { return PlantedFailures; }

ReadOnlyFile::~ReadOnlyFile() {
  if (immutable_) SetImmutable(path_, false);
  chmod(path_.c_str(), 0644);
}
