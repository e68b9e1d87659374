// The per-instruction vector runner (the cpu-vectors tool) as the processor
// suites call it: the whole output, its last line (the totals) and the exit
// status.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

struct VectorRunnerOutput {
  bool started = false;  // the runner could be started at all
  std::string text, last;
  int status = -1;  // as pclose gives it
};

// Runs cpu-vectors with the arguments (already quoted for the shell).
inline VectorRunnerOutput RunVectorRunner(const std::string& arguments) {
  VectorRunnerOutput out;
  const std::string command = "'" VANTRY_BUILD_DIR "/cpu-vectors' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  out.started = true;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    out.text += line;
    out.last = line;
  }
  out.status = pclose(pipe);
  return out;
}

inline bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
