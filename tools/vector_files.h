// Reading the per-instruction vector files: the processor runners' shared
// file handling.
#pragma once

#include <dirent.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// The whole file into out, inflated when it is gzip-compressed (zlib reads a
// plain file as it stands); false when it cannot be read to its end.
inline bool ReadVectorFile(const std::string& path, std::string& out) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  char block[65536];
  int n;
  while ((n = gzread(f, block, sizeof block)) > 0) out.append(block, static_cast<size_t>(n));
  const bool ok = n == 0;
  gzclose(f);
  return ok;
}

// A name that ends in the suffix and is longer than it.
inline bool EndsWith(const std::string& name, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
}

// Appends the paths of the directory's entries whose names `wanted` accepts,
// sorted by name; false when the directory cannot be opened.
template <typename Wanted>
bool AppendSortedEntries(const std::string& dir, Wanted wanted, std::vector<std::string>& files) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  std::vector<std::string> found;
  while (dirent* e = readdir(d)) {
    if (wanted(std::string(e->d_name))) found.push_back(dir + "/" + e->d_name);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
  return true;
}
