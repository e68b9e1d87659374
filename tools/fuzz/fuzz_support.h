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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
