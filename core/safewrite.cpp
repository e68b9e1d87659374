#include "core/safewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool WriteAt(FILE* file, long long offset, const void* data, size_t length) {
  if (!file || offset < 0) {
    errno = EINVAL;
    return false;
  }
  if (std::fflush(file) != 0) return false;
  const int fd = fileno(file);
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  // A regular file takes the whole block in one call; the loop only picks
  // up after a signal or a full disc cut it short.
  while (done < length) {
    const ssize_t n = pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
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

bool ReplaceFile(const std::string& path, const std::function<bool(FILE*)>& write, std::string& error) {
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
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}
