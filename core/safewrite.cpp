#include "core/safewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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

int (*ReserveFault)(long long length) = nullptr;

// Whether some of the first `covered` bytes of the file may be holes: the
// file system says so, or the file has fewer blocks than those bytes need
// (a file system that cannot tell where its holes are).
static bool MayHaveHoles(int fd, const struct stat& info, long long covered) {
  if (covered <= 0) return false;
  // The stream's place in the file stays where it was.
  const off_t place = lseek(fd, 0, SEEK_CUR);
  const off_t hole = lseek(fd, 0, SEEK_HOLE);
  if (place >= 0) lseek(fd, place, SEEK_SET);
  if (hole >= 0 && hole < covered) return true;
  return static_cast<long long>(info.st_blocks) * 512 < covered;
}

// Zeros written where the file holds none yet, which reads the same: every
// run of 512-byte pieces of its first `covered` bytes that read as zeros
// (its holes among them, whatever the file system's block size), then from
// its end up to `length`. Nothing else is touched; a tail that does not fit
// is cut off again.
static bool SecureByWriting(FILE* file, const struct stat& info, long long length) {
  constexpr long long Piece = 512, Chunk = 64 * 1024;
  const int fd = fileno(file);
  const long long size = info.st_size;
  const long long covered = size < length ? size : length;
  std::vector<char> bytes(static_cast<size_t>(Chunk));
  const std::vector<char> zeros(static_cast<size_t>(Chunk), 0);
  if (MayHaveHoles(fd, info, covered)) {
    for (long long at = 0; at < covered; at += Chunk) {
      const size_t want = static_cast<size_t>(std::min(Chunk, covered - at));
      if (ReadAt(file, at, bytes.data(), want) != want) {
        errno = EIO;
        return false;
      }
      size_t in = 0, run = 0;  // the zero run ends at `in`
      for (;;) {
        const size_t n = in < want ? std::min(static_cast<size_t>(Piece), want - in) : 0;
        if (n > 0 && std::memcmp(bytes.data() + in, zeros.data(), n) == 0) {
          run += n;
          in += n;
          continue;
        }
        if (run > 0 && !WriteAt(file, at + static_cast<long long>(in - run), zeros.data(), run)) return false;
        run = 0;
        if (n == 0) break;
        in += n;
      }
    }
  }
  for (long long at = size; at < length; at += Chunk) {
    if (!WriteAt(file, at, zeros.data(), static_cast<size_t>(std::min(Chunk, length - at)))) {
      const int error = errno;
      const int trimmed = ftruncate(fd, static_cast<off_t>(size));
      (void)trimmed;  // the room is not there either way
      errno = error;
      return false;
    }
  }
  return true;
}

bool ReserveFileSpace(FILE* file, long long length) {
  if (!file) {
    errno = EINVAL;
    return false;
  }
  if (std::fflush(file) != 0) return false;
  const int fd = fileno(file);
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (length <= 0) return true;
  struct rlimit limit;
  if (length > info.st_size && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<unsigned long long>(length) > static_cast<unsigned long long>(limit.rlim_cur)) {
    errno = EFBIG;
    return false;
  }
  // The whole disc from its start: holes in a sparse image take room when
  // they are written, as the part past the end does. Blocks already there
  // cost nothing.
  int error = ReserveFault ? ReserveFault(length) : 0;
  if (!error) {
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0) return true;
    error = errno;
  }
  if (error != EOPNOTSUPP && error != ENOSYS && error != EINVAL) {
    errno = error;
    return false;
  }
  // A file system that cannot reserve (ext2, FAT on older kernels): the
  // room is taken by writing it.
  return SecureByWriting(file, info, length);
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

// Where a save of `path` puts its file, and what stands there now. A
// symbolic link is followed to the file it leads to (the link stays a link,
// and that file takes the save); a link that leads nowhere, something that
// is not a regular file, or a file this user may not write is refused.
struct SaveTarget {
  std::string path;  // the file to replace: `path`, or the end of its links
  bool exists = false;
  struct stat info {};
};

static bool ResolveSaveTarget(const std::string& path, SaveTarget& target, std::string& why) {
  target = SaveTarget();
  target.path = path;
  struct stat link;
  // Missing is fine: the save makes it. Any other reason lstat fails is the
  // create's to report.
  if (lstat(path.c_str(), &link) != 0) return true;
  if (S_ISLNK(link.st_mode)) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) {
      why = path + " is a symbolic link that leads to no file (" + std::strerror(errno) + "); it is left as it is";
      return false;
    }
    target.path = real;
    std::free(real);
  }
  if (stat(target.path.c_str(), &target.info) != 0) {
    why = path + " cannot be looked at (" + std::strerror(errno) + "); it is left as it is";
    return false;
  }
  target.exists = true;
  if (!S_ISREG(target.info.st_mode)) {
    std::string what;
    IsRegularFile(target.path, &what);
    why = path + " is " + what + "; it is left as it is";
    return false;
  }
  if (faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
    why = path + " may not be written (" + std::strerror(errno) + "); it is left as it is";
    return false;
  }
  return true;
}

bool SaveTargetIsUsable(const std::string& path, std::string& why) {
  SaveTarget target;
  return ResolveSaveTarget(path, target, why);
}

// A save's temporary file: PATH.tmp-XXXXXX, six letters or digits of its
// own. The marker keeps the pattern apart from the names people give their
// own copies (a "game.uef.backup" beside "game.uef" is no temporary file).
static const char TemporaryMarker[] = ".tmp-";
constexpr size_t TemporaryLetters = 6;

static std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary file's name up to its six letters: the file's own name and
// the marker, the name cut short where the whole would be longer than the
// folder's file system takes (a file may carry the longest name there is).
static std::string TemporaryStem(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t leaf = slash == std::string::npos ? 0 : slash + 1;
  long longest = pathconf(FolderOf(path).c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = 255;
  const size_t added = sizeof TemporaryMarker - 1 + TemporaryLetters;
  const size_t room = static_cast<size_t>(longest) > added ? static_cast<size_t>(longest) - added : 1;
  return path.substr(0, leaf) + path.substr(leaf, room) + TemporaryMarker;
}

// A save killed between its create and its rename leaves its temporary file
// beside the target: the next save of the same target removes every one of
// them.
static void RemoveStaleTemporaries(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string full = TemporaryStem(path);
  const size_t slash = full.rfind('/');
  const std::string stem = slash == std::string::npos ? full : full.substr(slash + 1);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != stem.size() + TemporaryLetters || name.compare(0, stem.size(), stem) != 0) continue;
    bool pattern = true;
    for (size_t i = stem.size(); i < name.size(); ++i)
      pattern = pattern && std::isalnum(static_cast<unsigned char>(name[i]));
    const std::string stale = folder + "/" + name;
    struct stat info;
    if (pattern && lstat(stale.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(stale.c_str());
  }
  closedir(dir);
}

// The access list (POSIX ACL) of the file at `path`, as the file system
// stores it; empty when it has none beyond its permission bits, or the file
// system keeps none.
static const char AccessListName[] = "system.posix_acl_access";

static std::vector<char> AccessListOf(const std::string& path) {
  std::vector<char> list;
  for (int tries = 0; tries < 3; ++tries) {
    const ssize_t size = getxattr(path.c_str(), AccessListName, nullptr, 0);
    if (size <= 0) return {};
    list.resize(static_cast<size_t>(size));
    const ssize_t got = getxattr(path.c_str(), AccessListName, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      return list;
    }
    if (errno != ERANGE) return {};  // ERANGE: it grew since it was measured
  }
  return {};
}

bool StartReplacement(const std::string& path, FileReplacement& replacement, std::string& error) {
  replacement = FileReplacement();
  // Whatever stands at the path that is not a regular file (a device, a
  // FIFO, a socket, a folder, a link to nothing) stays, and so does a file
  // this user may not write: the rename would put a new file in its place.
  SaveTarget target;
  if (!ResolveSaveTarget(path, target, error)) return false;
  // Beside the file itself, so the rename stays on its file system.
  std::string temporary = TemporaryStem(target.path) + std::string(TemporaryLetters, 'X');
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
  // mkstemp makes the file 0600: a file that was there keeps its owner (as
  // far as this user may give it) and its permission bits; a new one has
  // what fopen would have given it.
  if (target.exists) {
    if (target.info.st_uid != geteuid() || target.info.st_gid != getegid()) {
      const int owned = fchown(fd, target.info.st_uid, target.info.st_gid);
      (void)owned;  // an ordinary user cannot give a file away: it is theirs
    }
    fchmod(fd, target.info.st_mode & 0777);
    // A file with an access list holds its mask where the group's bits
    // stand: those bits alone would give the file's group what the list
    // gave only the users it names. The list goes over with them, or the
    // save does not happen.
    const std::vector<char> list = AccessListOf(target.path);
    if (!list.empty() && fsetxattr(fd, AccessListName, list.data(), list.size(), 0) != 0) {
      error = path + ": its access list cannot be kept (" + std::strerror(errno) + "); it is left as it is";
      std::fclose(file);
      unlink(temporary.c_str());
      return false;
    }
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  replacement.file = file;
  replacement.path = path;
  replacement.target = target.path;
  replacement.temporary = temporary;
  return true;
}

bool FinishReplacement(FileReplacement& replacement, bool keep, std::string& error) {
  FILE* file = replacement.file;
  if (!file) {
    error = "no file is being written";
    return false;
  }
  const std::string temporary = replacement.temporary, target = replacement.target, path = replacement.path;
  replacement = FileReplacement();
  // The stream's error flag is sticky: one test covers every write (errno
  // still says why the failed one failed), and the flush and close cover
  // what was still buffered.
  const int earlier = errno;
  const bool failed = std::ferror(file) != 0;
  const bool flushed = keep && !failed && std::fflush(file) == 0;
  const int flushError = failed ? (earlier ? earlier : EIO) : errno;
  const bool closed = std::fclose(file) == 0;
  if (!keep || !flushed || !closed) {
    if (keep) error = std::strerror(flushed ? errno : flushError);
    unlink(temporary.c_str());
    return false;
  }
  // The path is looked at once more: something may have been put there
  // while the file was written.
  SaveTarget now;
  const bool resolved = ResolveSaveTarget(path, now, error);
  if (!resolved || now.path != target) {
    if (resolved) error = path + " was changed while it was saved; it is left as it is";
    unlink(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    error = std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  RemoveStaleTemporaries(target);
  return true;
}

bool ReplaceFile(const std::string& path, const std::function<bool(FILE*)>& write, std::string& error) {
  FileReplacement replacement;
  if (!StartReplacement(path, replacement, error)) return false;
  errno = 0;
  const bool wrote = write(replacement.file);
  const int writeError = errno;
  if (!wrote) {
    error = writeError ? std::strerror(writeError) : "the writer gave up";
    std::string ignored;
    FinishReplacement(replacement, false, ignored);
    return false;
  }
  return FinishReplacement(replacement, true, error);
}
