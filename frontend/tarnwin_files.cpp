// Program-file loading, disc slots, state-file commands, per-program settings.
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/sysvia.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "core/regularfile.h"
#include "frontend/programfiles.h"
#include "frontend/settings.h"
#include "frontend/tarnwin.h"
#include "peripherals/disc8271store.h"

std::string StateSaveName;
std::string StateLoadName;
std::string DiscsPathSetting;

// The desktop menu's write-protect entries of drive 0 and drive 1, and the
// menu-item flags the desktop calls take.
constexpr int MenuWriteProtect0 = 40064;
constexpr int MenuItemEnabled = 0x00;
constexpr int MenuItemUnchecked = 0x00;
constexpr int MenuItemChecked = 0x08;

// Disc1770ImageType values.
constexpr int ImageTypeSsd = 0;
constexpr int ImageTypeDsd = 1;
constexpr int ImageTypeAdfs = 2;

static bool ValidDrive(int drive) { return drive == 0 || drive == 1; }

ProgramFileKind ProgramFileKindOf(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return ProgramFileNoExtension;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "ssd") return ProgramFileSsd;
  if (ext == "dsd") return ProgramFileDsd;
  if (ext == "adl" || ext == "adf") return ProgramFileAdfs;
  if (ext == "uef") return ProgramFileState;
  return ProgramFileUnknown;
}

static bool OpensForReading(const std::string& name) {
  FILE* file = OpenRegularFile(name, "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

std::string ProgramFileLocate(const std::string& appDirectory, const std::string& path, ProgramFileKind kind) {
  if (OpensForReading(path)) return path;
  std::string beneath = appDirectory + (kind == ProgramFileState ? "/state/" : "/discs/") + path;
  if (OpensForReading(beneath)) return beneath;
  return std::string();
}

int TarnWin::OpenProgramFile(const char* path) {
  if (!path) return 0;
  const std::string name = path;
  const ProgramFileKind kind = ProgramFileKindOf(name);
  if (kind == ProgramFileNoExtension) {
    LogWarn("%s%s has no extension: it is not opened", LOG_POS, name.c_str());
    return 0;
  }
  if (kind == ProgramFileUnknown) {
    LogWarn("%s%s is not a disc image (.ssd .dsd .adl .adf) or state file (.uef): it is not opened", LOG_POS,
            name.c_str());
    return 1;
  }
  const std::string found = ProgramFileLocate(appDirectory, name, kind);
  if (found.empty()) {
    LogWarn("%sCannot open %s, nor find it under %s/%s", LOG_POS, name.c_str(), appDirectory.c_str(),
            kind == ProgramFileState ? "state" : "discs");
    return 0;
  }
  if (kind == ProgramFileState) {
    UefReadStateFile(found);  // it reports its own failures
    return 1;
  }

  const int type = kind == ProgramFileDsd ? ImageTypeDsd : kind == ProgramFileAdfs ? ImageTypeAdfs : ImageTypeSsd;
  // A file the controller cannot use is reported and refused; the drive
  // keeps its disc and the machine runs on.
  if (Disc1770InUse()) {
    if (!Disc1770OpenImage(found, 0, type, menuHandle)) return 0;
  } else if (kind == ProgramFileAdfs) {
    LogWarn("%s%s is neither loaded nor booted: the Model B's 8271 takes no ADFS image", LOG_POS, found.c_str());
    return 0;
  } else if (kind == ProgramFileDsd) {
    if (!Disc8271LoadDsd(found, 0, Disc8271Tracks)) return 0;
  } else {
    if (!Disc8271LoadSsd(found, 0, 0, Disc8271Tracks)) return 0;
  }
  // SHIFT held through the reset makes the filing system boot the disc; the
  // main loop lets it go at the next button event.
  ResetMachine(MachineType, TubeEnabled, 0);
  KeyMatrixPress(0, 0);
  autobootShift = 1;
  return 1;
}

void TarnWin::RecordDiscSlot(const char* name, int drive, int kind) {
  if (!ValidDrive(drive) || !name) return;
  DriveImageName[drive] = name;
  DriveImageKind[drive] = static_cast<unsigned char>(kind);
  DriveImageLoaded[drive] = 1;
}

void TarnWin::EjectDiscSlot(int drive) {
  if (!ValidDrive(drive)) return;
  Disc8271EjectDrive(drive);
  Disc1770UnloadDrive(drive);
  DriveImageName[drive].clear();
  DriveImageKind[drive] = 0;
  DriveImageLoaded[drive] = 0;
  EnableMenuItem(menuHandle, MenuWriteProtect0 + drive, MenuItemEnabled);
  CheckMenuItemStub(menuHandle, MenuWriteProtect0 + drive, MenuItemChecked);
}

void TarnWin::FlipWriteProtect(int drive) {
  if (!ValidDrive(drive)) return;
  // The drives are the 1770's on the Master and wherever a board carries
  // one (the B+, a Model B with a 1770 board); else the 8271's.
  if (!Disc1770InUse()) {
    Disc8271SetWritable(drive, writeProtect[drive] ? 1 : 0);
    // The mark shows what the drive does: an image that does not open for
    // writing keeps it write-protected.
    writeProtect[drive] = Disc8271GetWritable(drive) ? 0 : 1;
    CheckMenuItemStub(menuHandle, MenuWriteProtect0 + drive, writeProtect[drive] ? MenuItemChecked : MenuItemUnchecked);
  } else {
    Disc1770DriveWritable[drive] = static_cast<unsigned char>(Disc1770DriveWritable[drive] ? 0 : 1);
    writeProtect[drive] = Disc1770DriveWritable[drive] == 0 ? 1 : 0;
    CheckMenuItemStub(menuHandle, MenuWriteProtect0 + drive, writeProtect[drive] ? MenuItemChecked : MenuItemUnchecked);
  }
}

void TarnWin::ShowWriteProtectMarks() {
  for (int drive = 0; drive < 2; ++drive) {
    if (Disc1770InUse())
      writeProtect[drive] = Disc1770DriveWritable[drive] == 0 ? 1 : 0;
    else
      writeProtect[drive] = Disc8271GetWritable(drive) ? 0 : 1;
    CheckMenuItemStub(menuHandle, MenuWriteProtect0 + drive, writeProtect[drive] ? MenuItemChecked : MenuItemUnchecked);
  }
}

static bool EndsWith(const std::string& text, const char* tail) {
  size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

void TarnWin::SaveStateFromMenu() {
  if (!EndsWith(StateSaveName, ".UEF") && !EndsWith(StateSaveName, ".uef")) StateSaveName += ".uef";
  UefWriteStateFile(StateSaveName);
}

void TarnWin::LoadStateFromMenu() { UefReadStateFile(StateLoadName); }

// Quick saves: tarnstate/quicksave.uef and the older quicksave1-9.uef.
static std::string QuickSaveName(const std::string& appDirectory, int n) {
  return appDirectory + "/tarnstate/quicksave" + (n > 0 ? std::to_string(n) : std::string()) + ".uef";
}

void TarnWin::QuickStateSave() {
  // A fresh working directory has no tarnstate/ yet: make it, or the save
  // could not be written at all.
  const std::string directory = appDirectory + "/tarnstate";
  if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST)
    LogWarn("%sThe quick-save directory %s cannot be made: %s", LOG_POS, directory.c_str(), std::strerror(errno));
  for (int n = 1; n <= 8; ++n)
    MoveFileEx(QuickSaveName(appDirectory, n + 1).c_str(), QuickSaveName(appDirectory, n).c_str(), 1);
  MoveFileEx(QuickSaveName(appDirectory, 0).c_str(), QuickSaveName(appDirectory, 9).c_str(), 1);
  UefWriteStateFile(QuickSaveName(appDirectory, 0));
}

void TarnWin::QuickStateLoad() { UefReadStateFile(QuickSaveName(appDirectory, 0)); }

// A missing value leaves DiscsPathSetting as it is.
int TarnWin::ReadDiscsPathSetting() {
  SettingsStore::ReadString(0, SettingsSubKey, "DiscsPath", DiscsPathSetting, 1024);
  return 0;
}

// The decimal number at the start of text (after blanks), 0 without digits,
// held within the range of an int.
static int ParseSettingValue(const char* text) {
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int ProgramSettingsParse(const std::string& path) {
  if (!AppObject) return 0;
  FILE* file = OpenRegularFile(path, "r");
  if (!file) return 0;
  char line[512];
  while (std::fgets(line, sizeof line, file)) {
    if (char* lf = std::strchr(line, '\n')) *lf = 0;
    if (char* cr = std::strchr(line, '\r')) *cr = 0;
    if (line[0] == '#') continue;
    char* equals = std::strchr(line, '=');
    if (!equals) continue;
    *equals = 0;
    int value = ParseSettingValue(equals + 1);
    if (strcasecmp(line, "snd_enable") == 0) AppObject->programSound = value;
    else if (strcasecmp(line, "skip_max_frame") == 0) AppObject->frameSkipMax = value;
  }
  std::fclose(file);
  return 0;
}

static std::string ProgramSettingsName() {
  const char* program = AppObject->programName;
  size_t length = strnlen(program, sizeof AppObject->programName);
  return AppObject->appDirectory + "/set/" + std::string(program, length) + ".set";
}

int ProgramSettingsLoad() {
  if (!AppObject) return 0;
  return ProgramSettingsParse(ProgramSettingsName());
}

int ProgramSettingsApplyAfterOpen(const std::string& path) {
  if (!AppObject) return 0;
  int result = AppObject->OpenProgramFile(path.c_str());
  if (result == 0) ProgramSettingsParse(ProgramSettingsName());
  return result;
}
