// The speech PHROM configuration: any input as config/phroms.cfg, each line
// naming an image beneath phroms/ or anywhere.
#include "video_sound/speech_state.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzWriteInput("config/phroms.cfg", data, size);
  PhromLoadConfig();
  return 0;
}
