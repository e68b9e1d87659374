/*
 * Reads the working directory with getcwd into a buffer that doubles from 256 bytes until the path
 * fits. Trailing slashes are stripped, so the root directory comes back as an empty string.
 */
#include "core/workdir.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

bool ReadWorkingDirectory(std::string& out) {
  std::vector<char> buffer(256);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) {
      out = buffer.data();
      while (!out.empty() && out.back() == '/') out.pop_back();
      return true;
    }
    // Any error other than ERANGE, or a buffer already at 1 MiB, ends the loop with errno as
    // getcwd left it.
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
}
