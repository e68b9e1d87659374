#include "core/safewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include <cerrno>
#include <cstring>

#include "core/regularfile.h"

int (*WriteAtFault)(long long offset, size_t length) = nullptr;

bool WriteAt(FILE* file, long long offset, const void* data, size_t length) {
  if (!file || offset < 0) {
    errno = EINVAL;
    return false;
  }
  if (std::fflush(file) != 0) return false;
  if (WriteAtFault) {
    if (const int error = WriteAtFault(offset, length)) {
      errno = error;
      return false;
    }
  }
  const int fd = fileno(file);
  struct stat before;
  const bool sized = fstat(fd, &before) == 0;
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  // A regular file takes the whole block in one call; the loop only picks
  // up after a signal or a full disc cut it short.
  while (done < length) {
    const ssize_t n = pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      // What a failed write added past the old end goes again.
      const int error = errno;
      const bool trimmed = !sized || ftruncate(fd, before.st_size) == 0;
      (void)trimmed;  // the write has failed either way
      errno = error;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReserveFileSpace(FILE* file, long long length) {
  if (!file) {
    errno = EINVAL;
    return false;
  }
  const int fd = fileno(file);
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (info.st_size >= length) return true;
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<unsigned long long>(length) > static_cast<unsigned long long>(limit.rlim_cur)) {
    errno = EFBIG;
    return false;
  }
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, info.st_size, length - info.st_size) == 0) return true;
  return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
}

size_t ReadAt(FILE* file, long long offset, void* data, size_t length) {
  if (!file || offset < 0) return 0;
  const int fd = fileno(file);
  char* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool SaveTargetIsUsable(const std::string& path, std::string& why) {
  struct stat info;
  // Missing is fine: the save makes it. Any other reason stat fails is the
  // create's to report.
  if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return true;
  std::string what;
  IsRegularFile(path, &what);
  why = path + " is " + what + "; it is left as it is";
  return false;
}

// A save killed between its create and its rename leaves its temporary file,
// PATH.XXXXXX (six letters or digits), beside the target: the next save of
// the same target removes every one of them.
static void RemoveStaleTemporaries(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string stem = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) continue;
    bool pattern = true;
    for (size_t i = stem.size(); i < name.size(); ++i)
      pattern = pattern && std::isalnum(static_cast<unsigned char>(name[i]));
    const std::string stale = folder + "/" + name;
    struct stat info;
    if (pattern && lstat(stale.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(stale.c_str());
  }
  closedir(dir);
}

bool ReplaceFile(const std::string& path, const std::function<bool(FILE*)>& write, std::string& error) {
  // Whatever stands at the path that is not a regular file (a device, a
  // FIFO, a socket, a folder) stays: the rename would put a file in its place.
  if (!SaveTargetIsUsable(path, error)) return false;
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(&temporary[0]);
  FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    error = std::strerror(errno);
    if (fd >= 0) {
      close(fd);
      unlink(temporary.c_str());
    }
    return false;
  }
  // mkstemp makes the file 0600: give it what fopen would have.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  errno = 0;
  const bool wrote = write(file);
  const int writeError = errno;
  // The stream's error flag is sticky: one test covers every write, and the
  // flush and close cover what was still buffered.
  const bool flushed = wrote && !std::ferror(file) && std::fflush(file) == 0;
  const int flushError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!wrote || !flushed || !closed) {
    error = !wrote ? (writeError ? std::strerror(writeError) : "the writer gave up")
                   : std::strerror(flushed ? errno : flushError);
    unlink(temporary.c_str());
    return false;
  }
  // The path is looked at once more: something may have been put there
  // while the file was written.
  if (!SaveTargetIsUsable(path, error)) {
    unlink(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  RemoveStaleTemporaries(path);
  return true;
}
