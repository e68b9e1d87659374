// Drives the 8271 through its registers as the DFS does: the command byte
// and its parameters, then, at every rising edge of the NMI line, what the
// DFS's NMI handler does (read the status; on a data request move one byte
// through the data register; otherwise read the result). Time passes through
// the machine clock's device poll, one cycle at a time.
#pragma once

#include <cstdint>
#include <vector>

struct FdcRun {
  int result = -1;                  // the result byte; -1 when the command never ended
  std::vector<uint8_t> data;        // bytes read from the data register
  std::vector<int> requestCycles;   // each data request, in cycles after the last parameter
  std::vector<int> requestStatus;   // the status seen at each data request
  int endCycle = -1;                // the final interrupt, in cycles after the last parameter
  int endStatus = -1;               // the status seen then
};

struct FdcDriver {
  // Cycles between the NMI and the handler's register accesses.
  int latency = 0;
  // Gives up when the command has not ended after this many cycles.
  int limit = 2000000;

  // Writes the command and its parameters and serves the transfer. Bytes for
  // a write or format come from `out` (zeros when it runs short).
  FdcRun Run(int command, const std::vector<int>& params, const std::vector<uint8_t>& out = {},
             bool writes = false);
  // Serves a command already running, without writing anything first.
  FdcRun Serve(const std::vector<uint8_t>& out = {}, bool writes = false);
  // The same, for commands that move data to the disc.
  FdcRun Write(int command, const std::vector<int>& params, const std::vector<uint8_t>& out) {
    return Run(command, params, out, true);
  }
  // Lets `cycles` pass without serving anything.
  static void Idle(int cycles);
};
