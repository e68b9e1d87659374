// A main for a fuzz target built without libFuzzer: every file named on the
// command line (for a folder, every file in it) goes through the target once.
// Exit status 1 when a name cannot be read or holds no file at all.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/fuzz/fuzz_support.h"

static bool RunFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return true;
}

int main(int argc, char** argv) {
  // The target moves to a working directory of its own on its first input.
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) names.push_back(std::filesystem::absolute(argv[i]).string());
  int files = 0;
  for (const std::string& name : names) {
    std::error_code error;
    if (std::filesystem::is_directory(name, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(name)) {
        if (!entry.is_regular_file()) continue;
        if (!RunFile(entry.path().string())) return 1;
        ++files;
      }
    } else {
      if (!RunFile(name)) return 1;
      ++files;
    }
  }
  std::printf("%d inputs ran\n", files);
  return files > 0 ? 0 : 1;
}
