// The PHROM area behind the speech processor: sixteen 16 KB slots loaded
// from the files "config/phroms.cfg" names, and the chip's bit-serial reads
// from them.
#include <strings.h>

#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/regularfile.h"
#include "core/workdir.h"
#include "video_sound/speech_state.h"

unsigned char PhromArea[PhromSlotCount][PhromSlotSize];

constexpr size_t PhromLineMax = 79;  // characters of a configuration line used

int PhromReadBits(SpeechChipState& s, int n) {
  // A read stays in the slot it starts in.
  const int slot = (s.phromAddress >> 14) & (PhromSlotCount - 1);
  int value = 0;
  for (int i = 0; i < n; ++i) {
    const int byte = PhromArea[slot][s.phromAddress & (PhromSlotSize - 1)];
    value = value << 1 | ((byte >> (s.phromBitPosition & 7)) & 1);
    if (++s.phromBitPosition >= 8) {
      s.phromBitPosition = 0;
      s.phromAddress = (s.phromAddress + 1) & 0xFFFFF;
    }
  }
  return value;
}

// Five load-address nibbles, low nibble first, shift the 20-bit address in
// from the top.
void PhromLoadAddressNibble(SpeechChipState& s, int nibble) {
  s.phromAddress = ((s.phromAddress >> 4) & 0xFFFF) | ((nibble & 0x0F) << 16);
}

// One line without its line ending, at most PhromLineMax characters of it;
// false at the end of the file.
static bool ReadConfigLine(FILE* file, std::string& line) {
  line.clear();
  int c = std::fgetc(file);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = std::fgetc(file)) {
    if (c != '\r' && line.size() < PhromLineMax) line += static_cast<char>(c);
  }
  return true;
}

void PhromLoadConfig() {
  std::string workingDirectory;
  if (!ReadWorkingDirectory(workingDirectory)) workingDirectory = ".";
  const std::string configPath = workingDirectory + "/config/phroms.cfg";
  LogDebug("%sOpening '%s'\n", LOG_POS, configPath.c_str());
  FILE* config = OpenRegularFile(configPath, "r");
  if (!config) {
    SpeechErrorBox("Cannot open PHROM Configuration file phroms.cfg\n");
    return;
  }
  // Slot 15 first. A file of fewer lines leaves the remaining slots as they
  // are.
  std::string line;
  for (int slot = PhromSlotCount - 1; slot >= 0 && ReadConfigLine(config, line); --slot) {
    if (strncasecmp(line.c_str(), "EMPTY", 5) == 0) continue;
    const bool absolute = !line.empty() && (line[0] == '\\' || line[0] == '/' || (line.size() > 1 && line[1] == ':'));
    std::string path = absolute ? line : workingDirectory + "/phroms/" + line;
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    FILE* phrom = line.empty() ? nullptr : OpenRegularFile(path, "rb");
    if (!phrom) {
      SpeechErrorBox("Cannot open specified PHROM: %s\n", path.c_str());
      continue;
    }
    if (std::fread(PhromArea[slot], 1, PhromSlotSize, phrom) == 0) LogWarn("%sPHROM %s is empty", LOG_POS, path.c_str());
    std::fclose(phrom);
  }
  std::fclose(config);
}
