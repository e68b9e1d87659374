// The settings store: its file back end, the byte-string encoding, the
// stored preferences, and the board choice read back at a machine reset.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/settingsfile.h"
#include "core/tarnmem.h"
#include "frontend/headless.h"
#include "frontend/settings.h"
#include "frontend/tarnwin.h"
#include "tests/machine_test_support.h"

namespace {

// ---------------------------------------------------------------------------
// The file back end

// The settings file goes through a fresh temporary name beside it: links
// planted at the names it once used, or at names one might guess, are never
// followed, and none is left behind.
TEST(SettingsFile, ALinkPlantedAtATemporaryNameIsNotFollowed) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  dir.WriteFile("victim", "precious");
  dir.WriteFile("config/settings.cfg", "Old=1\n");
  const std::string file = dir.path() + "/config/settings.cfg";
  std::vector<std::string> planted = {"settings.cfg.tmp" + std::to_string(static_cast<long>(getpid())),
                                      "settings.cfg.new", "settings.cfg.tmp"};
  for (const std::string& name : planted)
    ASSERT_EQ(symlink((dir.path() + "/victim").c_str(), (dir.path() + "/config/" + name).c_str()), 0) << name;
  EXPECT_EQ(RegStubSetString("New", "2"), 1);
  EXPECT_EQ(ReadFileText(dir.path() + "/victim"), "precious");
  EXPECT_EQ(ReadFileText(file), "Old=1\nNew=2\n");
  struct stat st;
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  planted.push_back("settings.cfg");
  std::sort(planted.begin(), planted.end());
  EXPECT_EQ(NamesIn(dir.path() + "/config"), planted);
}

// A settings file linked elsewhere is written where the link leads, in
// that file's own folder, keeping its mode; the link stays. A link to no
// file is refused and left.
TEST(SettingsFile, ALinkedFileIsWrittenWhereItLeads) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  dir.WriteFile("elsewhere/settings.cfg", "Old=1\n");
  const std::string linked = dir.path() + "/elsewhere/settings.cfg", file = dir.path() + "/config/settings.cfg";
  ASSERT_EQ(chmod(linked.c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir.path() + "/config").c_str(), 0755), 0);
  ASSERT_EQ(symlink(linked.c_str(), file.c_str()), 0);
  EXPECT_EQ(RegStubSetString("New", "2"), 1);
  EXPECT_EQ(ReadFileText(linked), "Old=1\nNew=2\n");
  EXPECT_TRUE(std::filesystem::is_symlink(file)) << "the link was replaced";
  struct stat st;
  ASSERT_EQ(stat(linked.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(NamesIn(dir.path() + "/elsewhere"), std::vector<std::string>{"settings.cfg"});
  ASSERT_EQ(remove(linked.c_str()), 0);
  LogCapture log;
  EXPECT_EQ(RegStubSetString("New", "3"), 0);
  EXPECT_NE(log.Text().find("leads to no file"), std::string::npos) << log.Text();
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_FALSE(std::filesystem::exists(linked));
}

TEST(SettingsFile, ValuesRoundTripInFirstWriteOrder) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  // No file yet: an empty store, and no config/ needed beforehand.
  std::string value = "unchanged";
  EXPECT_EQ(RegStubGetString("MachineType", value), 0);
  EXPECT_EQ(value, "unchanged");

  EXPECT_EQ(RegStubSetString("MachineType", "03"), 1);
  EXPECT_EQ(RegStubSetNumber("Timing", 40026), 1);
  EXPECT_EQ(RegStubSetString("Tape Clock Speed", "E015"), 1);  // blanks in a name
  EXPECT_EQ(RegStubSetString("PrinterFile", ""), 1);           // an empty value
  EXPECT_EQ(RegStubSetString("DiscsPath", "/a=b/c"), 1);       // '=' in a value
  EXPECT_EQ(RegStubSetNumber("Timing", -5), 1);                // replaced in place
  EXPECT_EQ(ReadFileText(dir.path() + "/config/settings.cfg"),
            "MachineType=03\nTiming=-5\nTape Clock Speed=E015\nPrinterFile=\nDiscsPath=/a=b/c\n");

  const struct {
    const char* name;
    const char* value;
  } stored[] = {{"MachineType", "03"}, {"Timing", "-5"}, {"Tape Clock Speed", "E015"},
                {"PrinterFile", ""},   {"DiscsPath", "/a=b/c"}};
  for (const auto& s : stored) {
    std::string got;
    EXPECT_EQ(RegStubGetString(s.name, got), 1) << s.name;
    EXPECT_EQ(got, s.value) << s.name;
  }
  // Names compare exactly.
  EXPECT_EQ(RegStubGetString("machinetype", value), 0);
  // No temporary file is left behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/config")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(SettingsFile, AMalformedFileKeepsItsGoodLines) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  dir.WriteFile("config/settings.cfg", "Good=1\r\nno equals sign\n=no name\n\n" + std::string(9000, 'x') +
                                           "=long\nAlso Good=two words\nGood=2\n\x01\x02=binary junk\n");
  LogCapture log;
  const std::vector<SettingsEntry> entries = SettingsFileLoad(SettingsFilePath);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "Good");
  EXPECT_EQ(entries[0].value, "2");  // the later line counts
  EXPECT_EQ(entries[1].name, "Also Good");
  EXPECT_EQ(entries[1].value, "two words");
  EXPECT_EQ(entries[2].value, "binary junk");
  EXPECT_EQ(CountOccurrences(log.Text(), "[WARN]"), 3u) << log.Text();

  // A write keeps the good values and drops the bad lines.
  EXPECT_EQ(RegStubSetString("New", "v"), 1);
  EXPECT_EQ(ReadFileText(dir.path() + "/config/settings.cfg"),
            "Good=2\nAlso Good=two words\n\x01\x02=binary junk\nNew=v\n");
}

TEST(SettingsFile, WhatCannotBeStoredIsRefused) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  LogCapture log;
  EXPECT_EQ(RegStubSetString("", "x"), 0);
  EXPECT_EQ(RegStubSetString("a=b", "x"), 0);
  EXPECT_EQ(RegStubSetString("line\nbreak", "x"), 0);
  EXPECT_EQ(RegStubSetString("Name", "two\nlines"), 0);
  EXPECT_EQ(RegStubSetString("Name", std::string(SettingsValueLimit + 1, 'A').c_str()), 0);
  EXPECT_EQ(RegStubSetString("Name", std::string(SettingsValueLimit, 'A').c_str()), 1);
  EXPECT_EQ(RegStubSetString(nullptr, "x"), 0);

  // A store that cannot be written says so, and the old file stays whole:
  // here no file may grow beyond 0 bytes, so the new one cannot be written.
  ASSERT_EQ(RegStubSetString("Kept", "1"), 1);
  const std::string file = dir.path() + "/config/settings.cfg";
  const std::string before = ReadFileText(file);
  {
    FileSizeLimit none(0);
    EXPECT_EQ(RegStubSetString("Lost", "2"), 0);
  }
  EXPECT_EQ(ReadFileText(file), before);
  EXPECT_EQ(NamesIn(dir.path() + "/config"), std::vector<std::string>{"settings.cfg"}) << "no temporary file left";

  // No directory for the file at all: config is a plain file.
  TempWorkingDir other;
  ASSERT_TRUE(other.ok());
  other.WriteFile("config", "not a directory");
  EXPECT_EQ(RegStubSetString("Lost", "2"), 0);
  std::string value;
  EXPECT_EQ(RegStubGetString("Lost", value), 0);
}

// ---------------------------------------------------------------------------
// The store's encodings

TEST(SettingsStoreTest, ByteStrings) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  const unsigned char bytes[] = {0x0A, 0xFF};
  int length = 2;
  EXPECT_EQ(SettingsStore::WriteBinary(0, SettingsSubKey, "Pair", bytes, &length), 1);
  std::string text;
  ASSERT_EQ(RegStubGetString("Pair", text), 1);
  EXPECT_EQ(text, "0AFF");

  unsigned char buffer[4] = {1, 2, 3, 4};
  length = 4;
  EXPECT_EQ(SettingsStore::ReadBinary(0, SettingsSubKey, "Pair", buffer, &length), 1);
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 4), (std::vector<unsigned char>{0x0A, 0xFF, 0, 0}));

  // At most the caller's length is decoded; lower-case digits are hex too.
  ASSERT_EQ(RegStubSetString("Long", "0a0b0c0d0e"), 1);
  unsigned char two[3] = {9, 9, 9};
  length = 2;
  EXPECT_EQ(SettingsStore::ReadBinary(0, SettingsSubKey, "Long", two, &length), 1);
  EXPECT_EQ(std::vector<unsigned char>(two, two + 3), (std::vector<unsigned char>{0x0A, 0x0B, 9}));

  // Anything but hex digits, or a missing value, leaves the buffer alone.
  LogCapture log;
  for (const char* bad : {"0G", "0A FF", "-1", "0x0A"}) {
    ASSERT_EQ(RegStubSetString("Bad", bad), 1);
    unsigned char kept[2] = {7, 7};
    length = 2;
    EXPECT_EQ(SettingsStore::ReadBinary(0, SettingsSubKey, "Bad", kept, &length), 0) << bad;
    EXPECT_EQ(kept[0], 7) << bad;
  }
  length = 2;
  EXPECT_EQ(SettingsStore::ReadBinary(0, SettingsSubKey, "Missing", buffer, &length), 0);
  length = -1;
  EXPECT_EQ(SettingsStore::ReadBinary(0, SettingsSubKey, "Pair", buffer, &length), 0);

  // Writes are bounded by the text limit.
  std::vector<unsigned char> big(SettingsByteStringMax + 1, 0x55);
  length = SettingsByteStringMax + 1;
  EXPECT_EQ(SettingsStore::WriteBinary(0, SettingsSubKey, "Big", big.data(), &length), 0);
  length = SettingsByteStringMax;
  EXPECT_EQ(SettingsStore::WriteBinary(0, SettingsSubKey, "Big", big.data(), &length), 1);
  length = -3;
  EXPECT_EQ(SettingsStore::WriteBinary(0, SettingsSubKey, "Big", big.data(), &length), 0);
}

TEST(SettingsStoreTest, StringsReadBackWithinTheBuffer) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(SettingsStore::WriteString(0, SettingsSubKey, "Board", "Watford"), 1);
  ASSERT_EQ(SettingsStore::WriteNumber(0, SettingsSubKey, "Number", 22050), 1);
  std::string buffer = "before";
  EXPECT_EQ(SettingsStore::ReadString(0, SettingsSubKey, "Board", buffer, 8), 1);
  EXPECT_EQ(buffer, "Watford");
  EXPECT_EQ(SettingsStore::ReadString(0, SettingsSubKey, "Number", buffer, 8), 1);
  EXPECT_EQ(buffer, "22050");
  LogCapture log;
  buffer = "before";
  EXPECT_EQ(SettingsStore::ReadString(0, SettingsSubKey, "Board", buffer, 7), 0);  // no room for the NUL
  EXPECT_EQ(buffer, "before");
  EXPECT_EQ(SettingsStore::ReadString(0, SettingsSubKey, "Absent", buffer, 64), 0);
  EXPECT_EQ(buffer, "before");
  EXPECT_EQ(SettingsStore::OpenKey(0, SettingsSubKey, "Board", 0), 0);
}

// ---------------------------------------------------------------------------
// The stored preferences

struct RecordedWrite {
  std::string name;
  std::string kind;  // "string" or "number"
  std::string value;
  bool operator==(const RecordedWrite& o) const { return name == o.name && kind == o.kind && value == o.value; }
};
std::vector<RecordedWrite> RecordedWrites;

int FakeGet(const char*, std::string&) { return 0; }
int FakeSetString(const char* name, const char* text) {
  RecordedWrites.push_back({name, "string", text});
  return 1;
}
int FakeSetNumber(const char* name, long value) {
  RecordedWrites.push_back({name, "number", std::to_string(value)});
  return 1;
}
int FakeOpenKey(int, const char*) { return 0; }
const SettingsBackEnd RecordingBackEnd = {FakeGet, FakeSetString, FakeSetNumber, FakeOpenKey};

class StoredPreferences : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::string error;
    ASSERT_TRUE(StartIdleMachine(dir_, error)) << error;
    started_ = true;
  }
  void TearDown() override {
    SettingsBackEndInUse = &RegistryBackEnd;
    if (started_) HeadlessStop();
  }
  TempWorkingDir dir_;
  bool started_ = false;
};

// Every preference, in the order and kind of the table, with the values in
// force after start-up: the names and kinds as they reach the store, the
// values as a program just started in its own process stores them (through
// the desktop command that stores them all), whatever earlier tests in this
// one changed.
TEST_F(StoredPreferences, NamesKindsOrderAndStartValues) {
  RecordedWrites.clear();
  SettingsBackEndInUse = &RecordingBackEnd;
  AppObject->StoreSettings();
  SettingsBackEndInUse = &RegistryBackEnd;
  const ToolRun fresh = Runner(dir_, "--command 40066");
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  const std::vector<SettingsEntry> stored = SettingsFileLoad(dir_.path() + "/config/settings.cfg");
  auto storedValue = [&stored](const std::string& name) {
    for (const SettingsEntry& e : stored)
      if (e.name == name) return e.value;
    return std::string("(none)");
  };
  const std::vector<RecordedWrite> expected = {
      {"MachineType", "string", "00"},
      {"DirectDrawEnabled", "string", "00"},
      {"BufferInVideoRAM", "string", "00"},
      {"DDFullScreenMode", "number", "40099"},
      {"isDD32", "string", "00"},
      {"WinSize", "number", "40006"},
      {"isFullScreen", "string", "01"},
      {"ShowFSP", "string", "01"},
      {"Monitor", "string", "00"},
      {"HideMenuEnabled", "string", "00"},
      {"LED Information", "string", "00"},
      {"MotionBlur", "number", "40177"},
      {"MotionBlurIntensities", "string", "64584B3E3226190C"},
      {"Timing", "number", "40026"},
      {"SoundEnabled", "string", "00"},
      {"SoundChipEnabled", "string", "01"},
      {"DirectSoundEnabled", "string", "00"},
      {"SampleRate", "number", "22050"},
      {"Volume", "number", "3"},
      {"RelaySoundEnabled", "string", "00"},
      {"TapeSoundEnabled", "string", "00"},
      {"UsePrimaryBuffer", "string", "00"},
      {"Part Samples", "string", "01"},
      {"ExponentialVolume", "string", "01"},
      {"Sticks", "number", "0"},
      {"FreezeWhenInactive", "string", "00"},
      {"HideCursor", "string", "00"},
      {"KeyMapping", "number", "0"},
      {"KeyMapAS", "string", "00"},
      {"KeyMapFunc", "string", "00"},
      {"AMXMouseEnabled", "string", "00"},
      {"AMXMouseLRForMiddle", "number", "0"},
      {"AMXMouseSize", "number", "0"},
      {"AMXMouseAdjust", "number", "0"},
      {"PrinterEnabled", "string", "00"},
      {"PrinterPort", "number", "0"},
      {"PrinterFile", "string", ""},
      {"Tape Clock Speed", "string", "E015"},
      {"UnlockTape", "string", "01"},
      {"SerialPortEnabled", "string", "00"},
      {"SerialPort", "string", "00"},
      {"SpeechEnabled", "string", "00"},
      {"TorchTube", "string", "00"},
      {"AcornZ80", "string", "00"},
      {"Tube186Enabled", "string", "00"},
      {"TubeEnabled", "string", "00"},
      {"OpCodes", "string", "02"},
      {"Basic Hardware", "string", "00"},
      {"Teletext Half Mode", "string", "00"},
      {"SoundBlockSize", "string", "01"},
      {"TeleTextAdapterEnabled", "string", "00"},
      {"HardDriveEnabled", "string", "00"},
      {"CaptureResolution", "number", "0"},
      {"FrameSkip", "number", "0"},
      {"EmulateCrtGraphics", "number", "1"},
      {"EmulateCrtTeletext", "number", "0"},
      {"WantLowLatencySound", "number", "0"},
      {"SleepType", "number", "30005"},
      {"WindowedResolution", "number", "3"},
      {"FullscreenResolution", "number", "2"},
  };
  ASSERT_EQ(expected.size(), 60u);
  ASSERT_EQ(RecordedWrites.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(RecordedWrites[i].name, expected[i].name) << "row " << i;
    EXPECT_EQ(RecordedWrites[i].kind, expected[i].kind) << expected[i].name;
    EXPECT_EQ(storedValue(expected[i].name), expected[i].value) << expected[i].name;
  }
  EXPECT_EQ(SettingsByteStringLength, 1);
}

// A byte row keeps the low byte of a wider field; the lamp options share one.
TEST_F(StoredPreferences, ByteRowsTakeTheLowByte) {
  AppObject->monitorType = 0x1203;
  IndicatorLamps.showKeyboardLamps = 1;
  DriveLampColour = 1;
  RecordedWrites.clear();
  SettingsBackEndInUse = &RecordingBackEnd;
  AppObject->StoreSettings();
  SettingsBackEndInUse = &RegistryBackEnd;
  IndicatorLamps.showKeyboardLamps = 0;
  DriveLampColour = 0;
  auto value = [](const std::string& name) {
    for (const RecordedWrite& w : RecordedWrites)
      if (w.name == name) return w.value;
    return std::string("(none)");
  };
  EXPECT_EQ(value("Monitor"), "03");
  EXPECT_EQ(value("LED Information"), "05");
}

// The whole set reaches the file, and what the program reads back from the
// store, the board choice per model, decides the next reset.
TEST_F(StoredPreferences, TheStoredBoardChoiceHoldsAtTheNextReset) {
  AppObject->StoreSettings();
  std::vector<SettingsEntry> entries = SettingsFileLoad(dir_.path() + "/config/settings.cfg");
  // The start-up's board choice for Model B, then the 60 preferences.
  ASSERT_EQ(entries.size(), 61u);
  EXPECT_EQ(entries[0].name, "FDCDLL");
  EXPECT_EQ(entries[0].value, "None");
  EXPECT_EQ(entries.back().name, "FullscreenResolution");

  // The B+ takes the Acorn board by default; a stored "None" keeps its 8271.
  LogCapture quiet;
  testing::internal::CaptureStdout();
  AppObject->ResetMachine(ModelBPlus, 0, 1);
  EXPECT_EQ(Has8271Controller, 0);
  ASSERT_EQ(RegStubSetString("FDCDLL2", "None"), 1);
  AppObject->ResetMachine(ModelBPlus, 0, 1);
  EXPECT_EQ(Has8271Controller, 1);
  EXPECT_EQ(FdcBoardName, "None");
  // A name too long for the board name is not taken; the default applies.
  ASSERT_EQ(RegStubSetString("FDCDLL2", std::string(300, 'A').c_str()), 1);
  AppObject->ResetMachine(ModelBPlus, 0, 1);
  EXPECT_EQ(FdcBoardName, "Acorn");
  testing::internal::GetCapturedStdout();
  AppObject->ResetMachine(ModelB, 0, 1);
}

}  // namespace
