// The settings store: any input as config/settings.cfg, read whole and then
// through the registry-style calls, one value written back.
#include "core/hostcalls.h"
#include "core/settingsfile.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzWriteInput("config/settings.cfg", data, size);
  SettingsFileLoad(path);
  std::string value;
  RegStubGetString("Tape Clock Speed", value);
  RegStubSetString("Fuzz Value", "1");
  return 0;
}
