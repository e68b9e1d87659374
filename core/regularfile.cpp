/*
 * Lets only regular files be used as data files. IsRegularFile and ReadFixedSizeFile look with
 * stat first, to give a readable reason. OpenRegularFile checks the opened descriptor itself, so a
 * name that changes between the look and the open is still caught. It maps the fopen mode onto
 * open flags and holds back truncation and blocking until that check passes, then wraps the
 * descriptor with fdopen. ReadFixedSizeFile reads images of known length through it.
 */
#include "core/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/log.h"

static const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

bool IsRegularFile(const std::string& path, std::string* what) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    if (what) *what = std::strerror(errno);
    return false;
  }
  if (S_ISREG(info.st_mode)) return true;
  if (what) *what = std::string(KindOf(info.st_mode)) + ", not a regular file";
  return false;
}

FILE* OpenRegularFile(const std::string& path, const char* mode) {
  if (!mode || !mode[0]) {
    errno = EINVAL;
    return nullptr;
  }
  // Only the first letter picks the flags, and '+' may stand anywhere, so "rb+" and "r+b" both
  // open for update; 'b' and other letters leave the flags alone.
  const bool update = std::strchr(mode, '+') != nullptr;
  int flags = 0;
  bool truncate = false;
  switch (mode[0]) {
    case 'r': flags = update ? O_RDWR : O_RDONLY; break;
    // O_TRUNC is not used: truncation waits for the regular-file check below, so a FIFO or device
    // named with "w" is refused untouched.
    case 'w': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT; truncate = true; break;
    case 'a': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  // O_NONBLOCK: opening a FIFO must not wait for its other end.
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    // errno is saved because close may change it; the caller sees the error of the call that
    // failed.
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    LogWarn("%s%s is %s, not a regular file; it is not opened", LOG_POS, path.c_str(), KindOf(info.st_mode));
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  const int status = fcntl(fd, F_GETFL);
  // With the check passed, blocking is restored, so later reads and writes wait as they would
  // after fopen.
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  if (truncate && ftruncate(fd, 0) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  FILE* file = fdopen(fd, mode);
  if (!file) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

std::string ReadFixedSizeFile(const std::string& path, unsigned char* buffer, size_t size, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    // A missing file, or a missing directory on the way to it, gets the short "is missing" text.
    if (errno == ENOENT || errno == ENOTDIR) return path + " is missing";
    return path + " cannot be read: " + std::strerror(errno);
  }
  if (!S_ISREG(info.st_mode)) return path + " is " + KindOf(info.st_mode) + ", not a regular file";
  FILE* file = OpenRegularFile(path, "rb");
  if (!file) return path + " cannot be read: " + std::strerror(errno);
  const size_t got = std::fread(buffer, 1, size, file);
  // One byte more says the file is larger than the image it should be.
  const bool more = got == size && std::fgetc(file) != EOF;
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  // A read error is reported before a short read. With size 16384, a 100-byte file gives "PATH
  // holds 100 bytes, not 16384", and a 20000-byte file returns empty with *tooLarge set.
  if (failed) return path + " cannot be read: " + std::strerror(error);
  if (got < size) return path + " holds " + std::to_string(got) + " bytes, not " + std::to_string(size);
  if (tooLarge) *tooLarge = more;
  return std::string();
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const bool dirSlash = dir.back() == '/';
  const bool nameSlash = !name.empty() && name.front() == '/';
  // ("a/", "/b") and ("a", "b") both give "a/b"; an empty dir returns name unchanged.
  if (dirSlash && nameSlash) return dir + name.substr(1);
  if (dirSlash || nameSlash) return dir + name;
  return dir + "/" + name;
}
