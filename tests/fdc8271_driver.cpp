/*
 * Sends commands to the 8271, then advances the machine clock one cycle at a time and answers each
 * rising edge of the FDC's NMI line `latency` cycles later, as a handler would. Run writes the
 * command and its parameters, then either takes a result posted at once or hands over to Serve.
 * Serve moves one byte per data request and stops at the result or after `limit` cycles.
 */
#include "tests/fdc8271_driver.h"

#include "core/clock.h"
#include "peripherals/disc8271.h"

void FdcDriver::Idle(int cycles) {
  for (int i = 0; i < cycles; ++i) AdvanceMachineClock(1);
}

FdcRun FdcDriver::Run(int command, const std::vector<int>& params, const std::vector<uint8_t>& out, bool writes) {
  FdcRun run;
  Disc8271WriteRegister(0, command);
  for (int p : params) Disc8271WriteRegister(1, p);
  // Commands that end at once post their result without an interrupt.
  int status = Disc8271ReadRegister(0);
  if ((status & 0x90) == 0x10 && Disc8271Trigger == NeverTrigger && !(NmiLines & NmiFdc)) {
    run.endCycle = 0;
    run.endStatus = status;
    run.result = Disc8271ReadRegister(1);
    return run;
  }
  return Serve(out, writes);
}

FdcRun FdcDriver::Serve(const std::vector<uint8_t>& out, bool writes) {
  FdcRun run;
  const int start = ClockCycles;
  int status;
  size_t next = 0;
  int previous = NmiLines & NmiFdc;
  int due = -1;
  while (ClockCycles - start < limit) {
    AdvanceMachineClock(1);
    int line = NmiLines & NmiFdc;
    // Only a rising edge schedules service; a line held high schedules nothing more.
    if (line && !previous) due = ClockCycles + latency;
    previous = line;
    if (due < 0 || ClockCycles < due) continue;
    due = -1;
    // Times count from the edge, not from the delayed register access: an edge at cycle 100 with
    // latency 5 is served at 105 and recorded as 100.
    const int at = ClockCycles - latency - start;
    status = Disc8271ReadRegister(0);
    if (status & 0x04) {
      run.requestCycles.push_back(at);
      run.requestStatus.push_back(status);
      if (writes) Disc8271WriteRegister(4, next < out.size() ? out[next++] : 0);
      else run.data.push_back(static_cast<uint8_t>(Disc8271ReadRegister(4)));
    } else if (status & 0x10) {
      run.endCycle = at;
      run.endStatus = status;
      run.result = Disc8271ReadRegister(1);
      return run;
    }
    // The line is sampled again after the register accesses, so the next edge is judged against
    // the line as the handler left it.
    previous = NmiLines & NmiFdc;
  }
  // Reached when `limit` runs out: result, endCycle and endStatus stay -1.
  return run;
}
