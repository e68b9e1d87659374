/*
 * Helpers for the tests: temporary folders, a private copy of the shared ROM set, a headless SDL
 * display, whole-file reads and writes, and guards that change process state in their constructor
 * and restore it in their destructor (working folder, log stream, a read-only file, the file size
 * limit, planted write and reserve faults). The planted-fault guards keep their settings in
 * file-scope variables, so a second guard of the same kind replaces the first one's settings, and
 * destroying either one clears the hook. The fork-based helpers run a job as user 65534 or on a
 * private tmpfs and report back through the exit status or a pipe.
 */
#include "tests/test_support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// The function-local static is built on the first call, before the atexit registration in
// MakeTempDir, so its destructor runs after RemoveTempDirs.
std::vector<std::string>& TempDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

void RemoveTempDirs() {
  for (auto& d : TempDirs()) {
    // The path is wrapped in single quotes for the shell; the mkdtemp pattern puts no quote into
    // it.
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
  // The destination folder was already made above, so an absent source still leaves an empty
  // folder behind.
  if (!d) return true;  // an absent subfolder is fine
  bool ok = true;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // Only names longer than four characters that end in ".rom" are copied: "x.rom" is copied, a
    // bare ".rom" is not.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".rom") {
      const std::string image = ReadFileText(from + "/" + name);
      // An empty image counts as a failure. Once ok is false, later images are still read but no
      // longer written.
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
  // The shared folder counts only when it holds os12.rom.
  return Exists(roms + "/os12.rom") ? roms : std::string();
}

std::string MakeTempDir() {
  char pattern[] = "/tmp/vantry-test-XXXXXX";
  char* dir = mkdtemp(pattern);
  if (!dir) return "";
  // The handler is registered once, on the first folder made.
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
  // On failure the half-made folder stays listed and is removed at exit.
  if (!LayOutSharedRomSet(dir) || !CopyMachineResources(dir)) return "";
  return dir;
}

bool StartHeadlessDisplay() {
  // Another test may have shut SDL down or set a video mode of its own.
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && ScreenSurface && SDL_GetVideoSurface() == ScreenSurface && BitmapBuffer)
    return true;
  // An overwrite value of 0 keeps any driver the environment already names.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // The old buffer is freed and cleared so nothing keeps pointing at a surface from the session
  // being replaced.
  if (BitmapBuffer) SDL_FreeSurface(BitmapBuffer);
  BitmapBuffer = nullptr;
  return SdlStartUp(0, nullptr) == 1;
}

void QuitSdl() {
  SdlShutDown();
  // Clearing this makes the next StartHeadlessDisplay start SDL afresh.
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
  // This is true only if the file opened and the write succeeded. Empty data gives an empty file
  // and true.
  return static_cast<bool>(out);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // A missing file and an empty file both give "".
  ss << in.rdbuf();
  return ss.str();
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  char buf[4096];
  // If getcwd fails, previous_ stays empty and the destructor does not change back.
  if (getcwd(buf, sizeof buf)) previous_ = buf;
  // A failed chdir is only printed, and the process stays where it was.
  if (chdir(dir.c_str()) != 0) std::perror(dir.c_str());
}

ScopedChdir::~ScopedChdir() {
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) std::perror(previous_.c_str());
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and not empty.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vantry-test-XXXXXX";
  // mkdtemp rewrites the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data())) path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  // An empty vector still creates or truncates the file.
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
  // directory_iterator gives no fixed order, so the names are sorted.
  std::sort(names.begin(), names.end());
  return names;
}

LogCapture::LogCapture() : previous_(LogStream), file_(std::tmpfile()) {
  // If tmpfile failed, the log stream is left alone and Text returns "".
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
  // The length comes from the write position: 120 bytes logged give end 120, then a read from the
  // start.
  long end = std::ftell(file_);
  std::rewind(file_);
  text.resize(static_cast<size_t>(end > 0 ? end : 0));
  if (!text.empty()) text.resize(std::fread(&text[0], 1, text.size(), file_));
  // Seeking back to the end makes later log lines append after what was read.
  std::fseek(file_, 0, SEEK_END);
  return text;
}

static bool OpensForWriting(const std::string& path) {
  // "r+b" needs write permission but does not truncate the file.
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
    // Changing the immutable flag usually needs CAP_LINUX_IMMUTABLE. Without it the ioctl fails
    // and false is returned.
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

ReadOnlyFile::ReadOnlyFile(const std::string& path) : path_(path) {
  chmod(path.c_str(), 0444);
  // Root can still open a 0444 file for writing, so the immutable flag is tried only then. ok_ is
  // set only if writing is refused afterwards.
  if (OpensForWriting(path)) immutable_ = SetImmutable(path, true);
  ok_ = !OpensForWriting(path);
}

FileSizeLimit::FileSizeLimit(long bytes) {
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
  previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  previous_ = limit.rlim_cur;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  // Only the soft limit is changed. restore_ records whether there is anything to undo.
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
  // Returning 0 lets the write go ahead. A nonzero return fails it with PlantedError and counts
  // it.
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

namespace {
int PlantedReserveError = 0;
// Every reserve call gets the same answer, whatever the size.
int PlantedReserve(long long) { return PlantedReserveError; }
}  // namespace

PlantedReserveAnswer::PlantedReserveAnswer(int error) {
  PlantedReserveError = error;
  ReserveFault = PlantedReserve;
}

PlantedReserveAnswer::~PlantedReserveAnswer() { ReserveFault = nullptr; }

namespace {
constexpr uid_t OrdinaryUser = 65534;
// This exit code tells "could not switch user" apart from the job's own 0 or 1.
constexpr int ChildSkipped = 77;
}  // namespace

bool RunAsOrdinaryUser(const std::function<bool()>& job, std::string& skip) {
  // A process that is not root runs the job in place.
  if (geteuid() != 0) return job();
  // Buffered stdio is flushed so both processes do not write the same pending output.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    skip = "no child process could be made";
    return false;
  }
  if (child == 0) {
    // Groups and gid are dropped before setuid, because after setuid the process is no longer root
    // and could not drop them.
    if (setgroups(0, nullptr) != 0 || setgid(OrdinaryUser) != 0 || setuid(OrdinaryUser) != 0) _exit(ChildSkipped);
    // _exit skips atexit handlers, so the child does not remove the parent's temporary folders.
    _exit(job() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    skip = "the child process did not end by itself";
    return false;
  }
  if (WEXITSTATUS(status) == ChildSkipped) {
    skip = "the child process could not become user 65534";
    return false;
  }
  return WEXITSTATUS(status) == 0;
}

bool OrdinaryUserCommand(std::string& words, std::string& skip) {
  words.clear();
  if (geteuid() != 0) return true;
  // A trial run of `true` under setpriv checks that the switch works here. For a non-root caller,
  // words stays empty and commands run as they are.
  if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") != 0) {
    skip = "setpriv cannot run a command as user 65534 here";
    return false;
  }
  words = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  return true;
}

std::string RunOnOwnTmpfs(const std::string& folder, long bytes, const std::function<std::string()>& job,
                          std::string& skip) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    skip = "no pipe";
    return "";
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    skip = "no child process could be made";
    return "";
  }
  if (child == 0) {
    close(pipeEnds[0]);
    const std::string size = "size=" + std::to_string(bytes);
    std::string said;
    int code = 0;
    // The child gets its own mount namespace, and / is made private recursively so the tmpfs mount
    // never propagates to the parent. The size option caps the tmpfs at `bytes`.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0) {
      said = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
      code = ChildSkipped;
    } else {
      said = job();
    }
    size_t done = 0;
    while (done < said.size()) {
      const ssize_t n = write(pipeEnds[1], said.data() + done, said.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(code);
  }
  // The parent must close its write end, or read would never see end of file.
  close(pipeEnds[1]);
  std::string said;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  // An abnormal end is returned as the result text, not as a skip.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "the child process did not end by itself";
  if (WEXITSTATUS(status) == ChildSkipped) {
    skip = said;
    return "";
  }
  return said;
}

void FillFileSystem(const std::string& folder) {
  const std::string path = folder + "/filler";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  const std::vector<char> zeros(65536, 0);
  for (size_t size = zeros.size(); size > 0;) {
    // After each short write the chunk is halved: 65536, 32768, and so on down to 1, then 0 ends
    // the loop once even one byte will not fit. Full writes keep the chunk size.
    if (write(fd, zeros.data(), size) < static_cast<ssize_t>(size)) size /= 2;
  }
  close(fd);
}

ReadOnlyFile::~ReadOnlyFile() {
  // The immutable flag is cleared first, since chmod on an immutable file fails.
  if (immutable_) SetImmutable(path_, false);
  // The file is set to 0644 whatever its mode was before.
  chmod(path_.c_str(), 0644);
}
