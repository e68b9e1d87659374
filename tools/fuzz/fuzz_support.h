// Shared by the fuzz targets: a working directory of the machine's own (an
// idle ROM set, the teletext font, config/), made once per process and the
// current directory from then on, and the input written to a file there for
// the loaders that take a path.
//
// Each target defines LLVMFuzzerTestOneInput. Built with VANTRY_FUZZ (clang)
// it links libFuzzer; otherwise fuzz_replay.cpp gives it a main that feeds
// it every file named on its command line (folders: every file in them), so
// the seed corpus and the hostile files run as ordinary tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The working directory, made on the first call; the log goes to /dev/null
// unless VANTRY_FUZZ_LOG is set.
const std::string& FuzzWorkingDir();
// The machine started in the working directory (the headless runner's own
// start-up on the idle ROM set), once.
void FuzzStartMachine();
// Writes the input to `relative` beneath the working directory and returns
// the whole path.
std::string FuzzWriteInput(const std::string& relative, const uint8_t* data, size_t size);

// The input read front to back, as every target that drives a chip reads
// it: files for the chip's loaders first, then one operation after another.
struct FuzzInput {
  const uint8_t* at;
  const uint8_t* end;
  bool more() const { return at < end; }
  // The next byte, or `otherwise` once the input is used up.
  int next(int otherwise) { return at < end ? *at++ : otherwise; }
  // A file from the input: a 16-bit little-endian length (at most what is
  // left after it), then that many bytes, written to `relative` beneath the
  // working directory; returns the whole path.
  std::string file(const std::string& relative);
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
