// Memory initialisation at machine reset: RAM and paging cleared, the ROM set
// read from "config/roms.cfg", and the Master's CMOS RAM loaded.
//
// The configuration file has four sections of 17 lines, one per model (Model
// B, B with RAM board, B+, Master 128): the OS ROM, then paged banks 15 down
// to 0, each "EMPTY", "RAM" or the name of a 16 KB image beneath the ROM
// directory (or a path starting with '/').
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/regularfile.h"
#include "core/sysvia.h"
#include "core/tarnmem_state.h"
#include "core/workdir.h"

// Registers 14-63 when no valid CMOS file exists.
static const unsigned char CmosDefaults[50] = {
    0, 0, 0, 0, 0, 0xC9, 0xFF, 0xFE, 0x32, 0, 0x07, 0xC1, 0x1E, 0x05, 0, 0x58, 0xA2,  // 14-30
};

// The RAM board's clock RAM after a reset (offsets 0-30; the rest 0).
static const unsigned char BoardClockDefaults[31] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01, 0x00, 0xE0, 0x8E, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0xEF, 0xFF, 0xFF, 0x78, 0x00, 0x17, 0x23, 0x19, 0x05, 0x0A, 0x2D, 0xA0,
};

// Logs a FATAL line and exits with status 1 when the directory cannot be read, so callers get a
// directory or the program ends.
static std::string WorkingDirectory() {
  std::string dir;
  if (!ReadWorkingDirectory(dir)) {
    LogFatal("%sCannot read the working directory: %s", LOG_POS, std::strerror(errno));
    std::exit(1);
  }
  return dir;
}

// One whole line of the file, without its line end; false at the end.
static bool ReadLine(FILE* file, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    // The newline ends the line but is not kept. A '\r' before it stays for CleanLine to strip,
    // and a last line without a newline still counts.
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  return any;
}

// Trailing control characters removed, backslashes turned into slashes.
static std::string CleanLine(std::string line) {
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= 0x1F) line.pop_back();
  // For example, "sub\\os.rom\r" becomes "sub/os.rom".
  for (char& c : line) {
    if (c == '\\') c = '/';
  }
  return line;
}

// A line starting with '/' is used as it stands. Otherwise it is joined to directory with one
// slash between them: "x.rom" under "/r/roms/" gives "/r/roms/x.rom". The default directory is
// RomDirectory, so calls without one depend on LoadRomSet having set it.
static std::string RomPath(const std::string& line, const std::string& directory = RomDirectory) {
  if (!line.empty() && line[0] == '/') return line;
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  return path + line;
}

// This is a prefix test that ignores case: "empty", "RAM" and "RAMdisk" all match, so a file name
// beginning with either word is read as that keyword.
static bool StartsWithNoCase(const std::string& s, const char* word) {
  size_t n = std::strlen(word);
  return s.size() >= n && strncasecmp(s.c_str(), word, n) == 0;
}

// Reads a 16 KB image: 0 loaded, 1 no such file, 2 too small; `tooLarge`
// when the file holds more.
static int ReadRomImage(const std::string& path, unsigned char* dest, bool& tooLarge) {
  // The file is opened through OpenRegularFile, so a FIFO or device counts as missing (1);
  // tooLarge is written only when the file opens.
  FILE* f = OpenRegularFile(path, "rb");
  if (!f) return 1;
  size_t got = std::fread(dest, 1, 16384, f);
  // One byte past 16 KB is read to tell an exact image from a larger one; the first 16 KB stay
  // loaded either way.
  tooLarge = got == 16384 && std::fgetc(f) != EOF;
  std::fclose(f);
  return got < 16384 ? 2 : 0;
}

// Whether one image of a section would load: a regular file of at least
// 16 KB.
static bool RomImageWouldLoad(const std::string& path, std::string& why) {
  // Reads into a local buffer, so the check leaves the memory map untouched.
  FILE* f = OpenRegularFile(path, "rb");
  if (!f) {
    why = path + " cannot be opened";
    return false;
  }
  unsigned char image[16384];
  const size_t got = std::fread(image, 1, sizeof image, f);
  std::fclose(f);
  if (got < sizeof image) {
    why = path + " is smaller than 16 KB";
    return false;
  }
  return true;
}

// Walks the same layout as LoadRomSet but loads nothing. Model picks the section, the OS line and
// each named bank image must be a regular file of at least 16 KB, and why receives the first
// problem. The roms path is built from the working directory, so RomDirectory need not be set yet.
bool RomSetIsComplete(int model, std::string& why) {
  std::string dir;
  if (!ReadWorkingDirectory(dir)) {
    why = "the working directory cannot be read";
    return false;
  }
  const std::string configPath = dir + "/config/roms.cfg";
  FILE* config = OpenRegularFile(configPath, "rt");
  if (!config) {
    why = configPath + " cannot be opened";
    return false;
  }
  std::string line;
  bool complete = true;
  for (int i = 0; complete && i < 17 * model; ++i) {
    if (!ReadLine(config, line)) {
      why = configPath + " has no section for machine model " + std::to_string(model);
      complete = false;
    }
  }
  if (complete && !ReadLine(config, line)) {
    why = configPath + " has no OS ROM line for machine model " + std::to_string(model);
    complete = false;
  }
  const std::string directory = dir + "/roms/";
  if (complete) complete = RomImageWouldLoad(RomPath(CleanLine(line), directory), why);
  // A missing bank line is left EMPTY; a named image must load.
  for (int bank = 15; complete && bank >= 0 && ReadLine(config, line); --bank) {
    const std::string cleaned = CleanLine(line);
    if (StartsWithNoCase(cleaned, "EMPTY") || StartsWithNoCase(cleaned, "RAM")) continue;
    complete = RomImageWouldLoad(RomPath(cleaned, directory), why);
  }
  std::fclose(config);
  return complete;
}

void LoadRomSet() {
  std::string dir = WorkingDirectory();
  // Set before any RomPath call, because RomPath's default directory and LoadCmosRam's path are
  // both built from it.
  RomDirectory = dir + "/roms/";
  std::string configPath = dir + "/config/roms.cfg";
  LogInfo("%sLoading ROM images from '%s':", LOG_POS, RomDirectory.c_str());

  FILE* config = OpenRegularFile(configPath, "rt");
  if (!config) {
    LogFatal("%sroms.cfs [%s] load failed (unable to open file - please physically check file).", LOG_POS,
             configPath.c_str());
    std::exit(1);
  }
  std::string line;
  // MachineType indexes the four sections; a file that ends before the chosen section stops the
  // program.
  for (int i = 0; i < 17 * MachineType; ++i) {
    if (!ReadLine(config, line)) {
      LogFatal("%sroms.cfs [%s] ends before the section of machine model %d.", LOG_POS, configPath.c_str(),
               MachineType);
      std::exit(1);
    }
  }

  if (!ReadLine(config, line)) {
    LogFatal("%sroms.cfs [%s] ends before the OS ROM line of machine model %d.", LOG_POS, configPath.c_str(),
             MachineType);
    std::exit(1);
  }
  std::string cleaned = CleanLine(line);
  std::string path = RomPath(cleaned);
  bool tooLarge = false;
  // The OS image fills MainRam from 0xC000 to 0xFFFF. A missing or short image is fatal; an
  // over-long one only gets a warning.
  switch (ReadRomImage(path, MainRam + 0xC000, tooLarge)) {
    case 1:
      LogFatal("%sOS ROM [%s] load failed (unable to open file)..", LOG_POS, path.c_str());
      std::exit(1);
    case 2:
      LogFatal("%sOS ROM [%s] load failed (file was too small)..", LOG_POS, path.c_str());
      std::exit(1);
    default:
      if (tooLarge) LogWarn("%sOS ROM [%s] did load, but this file is too large!", LOG_POS, path.c_str());
      else LogInfo("%sOS ROM [%s] loaded successfully.", LOG_POS, cleaned.c_str());
      break;
  }

  // All 16 banks are visited even when lines run out, so every bank gets a setting; a missing line
  // is only a warning.
  for (int bank = 15; bank >= 0; --bank) {
    if (ReadLine(config, line)) {
      cleaned = CleanLine(line);
    } else {
      LogWarn("%sroms.cfs [%s] has no line for paged ROM 0x%X; it is left EMPTY.", LOG_POS, configPath.c_str(),
              bank);
      cleaned = "EMPTY";
    }
    path = RomPath(cleaned);
    // Cleared for each bank, so no RAM mark survives from an earlier load; only a RAM line sets it
    // again.
    BankIsRam[bank] = 0;
    if (StartsWithNoCase(cleaned, "EMPTY")) {
      LogInfo("%sPaged ROM 0x%X is set as '%s'", LOG_POS, bank, cleaned.c_str());
    } else if (StartsWithNoCase(cleaned, "RAM")) {
      BankIsRam[bank] = 1;
      LogInfo("%sPaged ROM 0x%X is set as '%s'", LOG_POS, bank, cleaned.c_str());
    } else {
      // A named image goes straight into its bank's 16 KB; failing to open or fill it ends the
      // program.
      switch (ReadRomImage(path, PagedRomBanks[bank], tooLarge)) {
        case 1:
          LogFatal("%sPaged ROM 0x%X [%s] load failed (unable to open file)..", LOG_POS, bank, path.c_str());
          std::exit(1);
        case 2:
          LogFatal("%sPaged ROM 0x%X [%s] load failed (file is too small)..", LOG_POS, bank, path.c_str());
          std::exit(1);
        default:
          if (tooLarge) {
            LogWarn("%sPaged ROM 0x%X [%s] did load, but this file is too large!", LOG_POS, bank, path.c_str());
          } else {
            LogInfo("%sPaged ROM 0x%X [%s] loaded successfully.", LOG_POS, bank, cleaned.c_str());
          }
          break;
      }
    }
  }
  std::fclose(config);
}

void LoadCmosRam() {
  // A change still held back is written first: it is what the file must say.
  CmosSaveNow();
  LogInfo("%s%s", LOG_POS, "Loading CMOS RAM:");
  // The file sits under RomDirectory, so this depends on LoadRomSet having set it at some reset.
  std::string path = RomDirectory + "/tarnstate/cmos.ram";
  // Fills only registers 14-63 from CmosDefaults; registers 0-13 are left as they are.
  auto defaults = [] {
    for (int i = 0; i < 50; ++i) CMOSRAM[14 + i] = CmosDefaults[i];
  };
  FILE* f = OpenRegularFile(path, "rb");
  if (!f) {
    defaults();
    CmosFileWasRead(false);
    return;
  }
  // The length is checked before reading. Any size other than exactly 50, including a failed ftell
  // (-1), falls back to the defaults with an ERROR line.
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  unsigned char bytes[50];
  if (size != 50 || std::fread(bytes, 1, 50, f) != 50) {
    LogError("%sCMOS file %s is not 50 bytes long, guessing defaults instead!", LOG_POS, path.c_str());
    defaults();
    CmosFileWasRead(false);
  } else {
    CmosFileWasRead(true);
    for (int i = 0; i < 50; ++i) {
      CMOSRAM[14 + i] = bytes[i];
      LogDebug("%sCMOSRAM[0x%02X]=0x%02X", LOG_POS, 14 + i, bytes[i]);
    }
  }
  std::fclose(f);
}

// Resets memory on every call: RAM below 0x8000, the extra RAM areas and every paging latch are
// cleared. loadRoms also reloads the ROM set, keepClockRam keeps the RAM board's clock RAM, and
// the CMOS RAM is reread last.
void InitMemory(unsigned char loadRoms, unsigned char keepClockRam) {
  // Only the lower 32 KB is cleared; 0xC000 upward holds the OS image, which is replaced only when
  // loadRoms is set.
  std::memset(MainRam, 0, 0x8000);
  std::memset(HazelRam, 0, sizeof HazelRam);
  std::memset(ShadowRam, 0, sizeof ShadowRam);
  std::memset(AndyRam, 0, sizeof AndyRam);
  ACCON = 0;
  AllSeeShadow = VduSeesShadow = HazelPaged = AndyPaged = 0;
  ShadowDisplayed = 0;
  std::memset(PrivateRam, 0, sizeof PrivateRam);
  PrivateRam[0x3B2] = 4;
  std::memset(BoardShadowRam, 0, sizeof BoardShadowRam);
  RomselBit7 = 0;
  BoardClockIndex = 0;
  BoardPrivate1K = BoardPrivate4K = BoardPrivate8K = 0;
  BoardShadowEnable = 0;
  RomselBit6 = 0;
  // Without keepClockRam, the whole clock RAM is zeroed and then its first 31 bytes are set from
  // BoardClockDefaults.
  if (!keepClockRam) {
    std::memset(BoardClockRam, 0, sizeof BoardClockRam);
    std::memcpy(BoardClockRam, BoardClockDefaults, sizeof BoardClockDefaults);
  }
  if (loadRoms) {
    // The banks are zeroed, so an EMPTY bank reads zeros; LoadRomSet then sets each bank's RAM
    // mark from its line.
    for (int bank = 0; bank < 16; ++bank) BankIsRam[bank] = 1;
    std::memset(PagedRomBanks, 0, sizeof PagedRomBanks);
    LoadRomSet();
  }
  // Bank 15 is selected after every reset, whether or not the ROMs were reloaded.
  ROMSEL = 15;
  MemLeaveFlatRam();
  LoadCmosRam();
}
