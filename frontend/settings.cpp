// The settings store and the stored preferences.
#include "frontend/settings.h"

#include <algorithm>
#include <cstring>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/tarnmem.h"
#include "core/uservia.h"
#include "frontend/deskmenu.h"
#include "frontend/sdlaudio.h"
#include "frontend/sdlscreen.h"
#include "frontend/tarnwin.h"
#include "peripherals/scsi.h"
#include "peripherals/serial.h"
#include "peripherals/teletextadapter.h"
#include "video_sound/sound.h"
#include "video_sound/teletext.h"

// Four back-end functions in the order getString, setString, setNumber, openKey; every
// SettingsStore read and write goes through whichever back end SettingsBackEndInUse points at.
const SettingsBackEnd RegistryBackEnd = {RegStubGetString, RegStubSetString, RegStubSetNumber, RegStubOpenKey};
// Read again at each store call, so pointing it at another back end takes effect from the next
// read or write.
const SettingsBackEnd* SettingsBackEndInUse = &RegistryBackEnd;

// Length used by StoreSettings for byte rows; it is 1 between rows and holds a bytes row's own
// length only while that row is written.
int SettingsByteStringLength = 1;
// Only OpenKey passes a key on; the read and write methods ignore their root and key arguments and
// name values alone. The doubled backslash in the literal is one backslash.
const char* const SettingsSubKey = "Software\\Vantry";

namespace {

// Value 0-15 of a hex digit in either case, -1 for anything else: 'b' gives 11, 'G' gives -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Two upper-case hex digits per byte, high nibble first, no separators: {0x1F, 0xA0} gives "1FA0".
// A length of 0 or less gives an empty string and reads nothing from bytes.
std::string SettingsEncodeBytes(const unsigned char* bytes, int length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

// "FDCDLL" for model 0; any other model appends its decimal number, so 3 gives "FDCDLL3".
std::string BoardSettingName(int model) {
  return model == 0 ? std::string("FDCDLL") : "FDCDLL" + std::to_string(model);
}

// Fails with 0, leaving buffer untouched, when there is no name, the back end has no value, or the
// text does not fit. It fits only when shorter than bufferSize, leaving room for a terminator:
// bufferSize 8 takes 7 characters, and bufferSize 0 takes none.
int SettingsStore::ReadString(int, const char*, const char* valueName, std::string& buffer, size_t bufferSize) {
  std::string text;
  if (!valueName || !SettingsBackEndInUse->getString(valueName, text)) return 0;
  if (text.size() >= bufferSize) {
    LogWarn("%sThe stored setting '%s' is longer than %zu characters; it is not used", LOG_POS, valueName,
            bufferSize > 0 ? bufferSize - 1 : 0);
    return 0;
  }
  buffer = text;
  return 1;
}

// *length is the capacity of buffer and is not changed to the count read. Every character must be
// a hex digit, or nothing is written. Whole digit pairs then fill buffer from the start; pairs
// beyond *length are dropped. Example: "1FA" with *length 2 gives {0x1F, 0x00}, and an empty
// string gives all zeros and still succeeds.
int SettingsStore::ReadBinary(int, const char*, const char* valueName, unsigned char* buffer, int* length) {
  if (!valueName || !buffer || !length || *length < 0 || *length > SettingsByteStringMax) return 0;
  std::string text;
  if (!SettingsBackEndInUse->getString(valueName, text)) return 0;
  for (char c : text) {
    if (HexDigit(c) < 0) {
      LogWarn("%sThe stored setting '%s' is not a hex byte string; it is not used", LOG_POS, valueName);
      return 0;
    }
  }
  // Zeroed first so bytes the text does not supply read as 0.
  std::memset(buffer, 0, static_cast<size_t>(*length));
  // Integer division drops an odd trailing digit.
  const size_t pairs = text.size() / 2;
  for (size_t i = 0; i < pairs && i < static_cast<size_t>(*length); ++i)
    buffer[i] = static_cast<unsigned char>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
  return 1;
}

// Refuses a negative length, a length over SettingsByteStringMax, and null bytes with a positive
// length. A length of 0 with null bytes stores an empty string. Returns what the back end's
// setString returns.
int SettingsStore::WriteBinary(int, const char*, const char* valueName, const unsigned char* bytes,
                               const int* length) {
  if (!valueName || !length || *length < 0 || *length > SettingsByteStringMax || (*length > 0 && !bytes)) return 0;
  return SettingsBackEndInUse->setString(valueName, SettingsEncodeBytes(bytes, *length).c_str());
}

// The whole long goes to the back end, with no masking.
int SettingsStore::WriteNumber(int, const char*, const char* valueName, long number) {
  if (!valueName) return 0;
  return SettingsBackEndInUse->setNumber(valueName, number);
}

int SettingsStore::WriteString(int, const char*, const char* valueName, const std::string& text) {
  if (!valueName) return 0;
  return SettingsBackEndInUse->setString(valueName, text.c_str());
}

// The only store method that uses root and subKey; its last two arguments are ignored.
int SettingsStore::OpenKey(int root, const char* subKey, const char*, int) {
  return SettingsBackEndInUse->openKey(root, subKey);
}

// ---------------------------------------------------------------------------
// The stored preferences

namespace {

// The kind selects which pointer of a row StoreSettings calls and which store write it uses.
enum PreferenceKind { PreferenceByte, PreferenceBytes, PreferenceNumber, PreferenceString };

// Each row must set the pointer its kind uses; the others are null, and StoreSettings calls only
// the one its kind names.
struct StoredPreference {
  const char* name;
  PreferenceKind kind;
  long (*value)(const TarnWin& app);                          // byte and number rows
  // StoreSettings gives out room for 8 bytes. The returned count is the stored length, and
  // WriteBinary refuses a count above SettingsByteStringMax.
  int (*bytes)(const TarnWin& app, unsigned char* out);       // bytes rows: fills out, gives the length
  std::string (*text)(const TarnWin& app);                    // string rows
};

using App = const TarnWin&;

// Packs three flags into one byte: bit 0 for the keyboard lamps, bit 1 for the drive lamps, and
// bit 2 when DriveLampColour is nonzero. All three set gives 7.
long LedInformation(App) {
  return (IndicatorLamps.showKeyboardLamps ? 1 : 0) | (IndicatorLamps.showDriveLamps ? 2 : 0) |
         (DriveLampColour ? 4 : 0);
}

// Copies all 8 intensities, exactly filling the 8-byte array that StoreSettings passes.
int MotionBlurBytes(App app, unsigned char* out) {
  std::memcpy(out, app.motionBlurIntensities, 8);
  return 8;
}

// Low 16 bits, low byte first: 0x1234 is stored as {0x34, 0x12}. Any higher bits are dropped.
int TapeClockBytes(App, unsigned char* out) {
  out[0] = static_cast<unsigned char>(TapeClockSpeed & 0xFF);
  out[1] = static_cast<unsigned char>((TapeClockSpeed >> 8) & 0xFF);
  return 2;
}

// In the order StoreSettings writes them.
const StoredPreference StoredPreferences[] = {
    {"MachineType", PreferenceByte, [](App) -> long { return MachineType; }, nullptr, nullptr},
    {"DirectDrawEnabled", PreferenceByte, [](App a) -> long { return a.directDraw; }, nullptr, nullptr},
    {"BufferInVideoRAM", PreferenceByte, [](App a) -> long { return a.bufferInVideoRam; }, nullptr, nullptr},
    {"DDFullScreenMode", PreferenceNumber, [](App a) -> long { return a.fullScreenModeMenuId; }, nullptr, nullptr},
    {"isDD32", PreferenceByte, [](App a) -> long { return a.isDD32; }, nullptr, nullptr},
    {"WinSize", PreferenceNumber, [](App a) -> long { return a.winSizeMenuId; }, nullptr, nullptr},
    {"isFullScreen", PreferenceByte, [](App a) -> long { return a.isFullScreen; }, nullptr, nullptr},
    {"ShowFSP", PreferenceByte, [](App a) -> long { return a.showSpeed; }, nullptr, nullptr},
    {"Monitor", PreferenceByte, [](App a) -> long { return a.monitorType; }, nullptr, nullptr},
    {"HideMenuEnabled", PreferenceByte, [](App) -> long { return HideMenuEnabled; }, nullptr, nullptr},
    {"LED Information", PreferenceByte, LedInformation, nullptr, nullptr},
    {"MotionBlur", PreferenceNumber, [](App a) -> long { return a.motionBlurMenuId; }, nullptr, nullptr},
    {"MotionBlurIntensities", PreferenceBytes, nullptr, MotionBlurBytes, nullptr},
    {"Timing", PreferenceNumber, [](App a) -> long { return a.timingMenuId; }, nullptr, nullptr},
    {"SoundEnabled", PreferenceByte, [](App) -> long { return SoundEnabled; }, nullptr, nullptr},
    {"SoundChipEnabled", PreferenceByte, [](App) -> long { return SoundChipEnabled; }, nullptr, nullptr},
    {"DirectSoundEnabled", PreferenceByte, [](App) -> long { return DirectSoundEnabled; }, nullptr, nullptr},
    {"SampleRate", PreferenceNumber, [](App) -> long { return SampleRate; }, nullptr, nullptr},
    {"Volume", PreferenceNumber, [](App) -> long { return Volume; }, nullptr, nullptr},
    {"RelaySoundEnabled", PreferenceByte, [](App) -> long { return RelaySoundEnabled; }, nullptr, nullptr},
    {"TapeSoundEnabled", PreferenceByte, [](App) -> long { return TapeSoundEnabled; }, nullptr, nullptr},
    {"UsePrimaryBuffer", PreferenceByte, [](App) -> long { return UsePrimaryBuffer; }, nullptr, nullptr},
    {"Part Samples", PreferenceByte, [](App) -> long { return PartSamples; }, nullptr, nullptr},
    {"ExponentialVolume", PreferenceByte, [](App) -> long { return ExponentialVolume; }, nullptr, nullptr},
    {"Sticks", PreferenceNumber, [](App a) -> long { return a.sticksMenuId; }, nullptr, nullptr},
    {"FreezeWhenInactive", PreferenceByte, [](App a) -> long { return a.freezeWhenInactive; }, nullptr, nullptr},
    {"HideCursor", PreferenceByte, [](App a) -> long { return a.hideCursor; }, nullptr, nullptr},
    {"KeyMapping", PreferenceNumber, [](App a) -> long { return a.keyMappingMenuId; }, nullptr, nullptr},
    {"KeyMapAS", PreferenceByte, [](App a) -> long { return a.keyMapAS; }, nullptr, nullptr},
    {"KeyMapFunc", PreferenceByte, [](App a) -> long { return a.keyMapFunc; }, nullptr, nullptr},
    {"AMXMouseEnabled", PreferenceByte, [](App) -> long { return AMXMouseEnabled; }, nullptr, nullptr},
    {"AMXMouseLRForMiddle", PreferenceNumber, [](App) -> long { return AMXMouseLRForMiddle; }, nullptr, nullptr},
    {"AMXMouseSize", PreferenceNumber, [](App a) -> long { return a.mouseSizeMenuId; }, nullptr, nullptr},
    {"AMXMouseAdjust", PreferenceNumber, [](App a) -> long { return a.mouseAdjustMenuId; }, nullptr, nullptr},
    {"PrinterEnabled", PreferenceByte, [](App) -> long { return PrinterEnabled; }, nullptr, nullptr},
    {"PrinterPort", PreferenceNumber, [](App a) -> long { return a.printerPortMenuId; }, nullptr, nullptr},
    {"PrinterFile", PreferenceString, nullptr, nullptr, [](App a) { return a.printerFileName; }},
    {"Tape Clock Speed", PreferenceBytes, nullptr, TapeClockBytes, nullptr},
    {"UnlockTape", PreferenceByte, [](App) -> long { return UnlockTape; }, nullptr, nullptr},
    {"SerialPortEnabled", PreferenceByte, [](App) -> long { return SerialPortEnabled; }, nullptr, nullptr},
    {"SerialPort", PreferenceByte, [](App) -> long { return SerialPort; }, nullptr, nullptr},
    {"SpeechEnabled", PreferenceByte, [](App) -> long { return SpeechEnabled; }, nullptr, nullptr},
    {"TorchTube", PreferenceByte, [](App) -> long { return TorchTube; }, nullptr, nullptr},
    {"AcornZ80", PreferenceByte, [](App) -> long { return AcornZ80; }, nullptr, nullptr},
    {"Tube186Enabled", PreferenceByte, [](App) -> long { return Tube186Enabled; }, nullptr, nullptr},
    {"TubeEnabled", PreferenceByte, [](App) -> long { return TubeEnabled; }, nullptr, nullptr},
    {"OpCodes", PreferenceByte, [](App) -> long { return OpCodes; }, nullptr, nullptr},
    {"Basic Hardware", PreferenceByte, [](App) -> long { return BasicHardwareOnly; }, nullptr, nullptr},
    {"Teletext Half Mode", PreferenceByte, [](App) -> long { return TeletextHalfMode; }, nullptr, nullptr},
    {"SoundBlockSize", PreferenceByte, [](App) -> long { return SoundBlockSize; }, nullptr, nullptr},
    {"TeleTextAdapterEnabled", PreferenceByte, [](App) -> long { return TeleTextAdapterEnabled; }, nullptr,
     nullptr},
    {"HardDriveEnabled", PreferenceByte, [](App) -> long { return HardDriveEnabled; }, nullptr, nullptr},
    {"CaptureResolution", PreferenceNumber, [](App a) -> long { return a.captureResolution; }, nullptr, nullptr},
    {"FrameSkip", PreferenceNumber, [](App a) -> long { return a.frameSkipSetting; }, nullptr, nullptr},
    {"EmulateCrtGraphics", PreferenceNumber, [](App) -> long { return EmulateCrtGraphics; }, nullptr, nullptr},
    {"EmulateCrtTeletext", PreferenceNumber, [](App) -> long { return EmulateCrtTeletext; }, nullptr, nullptr},
    {"WantLowLatencySound", PreferenceNumber, [](App) -> long { return WantLowLatencySound; }, nullptr, nullptr},
    {"SleepType", PreferenceNumber, [](App) -> long { return SleepType; }, nullptr, nullptr},
    {"WindowedResolution", PreferenceNumber, [](App) -> long { return WindowedResolution; }, nullptr, nullptr},
    {"FullscreenResolution", PreferenceNumber, [](App) -> long { return FullscreenResolution; }, nullptr,
     nullptr},
};

}  // namespace

// Writes every row in table order. Write results are ignored, so a row the store refuses does not
// stop the rows after it.
void TarnWin::StoreSettings() {
  // Set to 1 so the first byte rows write a single byte.
  SettingsByteStringLength = 1;
  for (const StoredPreference& p : StoredPreferences) {
    switch (p.kind) {
      case PreferenceByte: {
        // A byte row keeps the low byte of a wider holder.
        const unsigned char low = static_cast<unsigned char>(p.value(*this) & 0xFF);
        // While SettingsByteStringLength is 1, as it is between rows, this is one byte. A value of
        // 0 would store an empty string instead.
        const int length = std::min(SettingsByteStringLength, 1);
        SettingsStore::WriteBinary(0, SettingsSubKey, p.name, &low, &length);
        break;
      }
      case PreferenceBytes: {
        unsigned char bytes[8];
        // The length is kept in the global because WriteBinary takes it by pointer. It is put back
        // to 1 afterwards so the byte rows that follow still write one byte.
        SettingsByteStringLength = p.bytes(*this, bytes);
        SettingsStore::WriteBinary(0, SettingsSubKey, p.name, bytes, &SettingsByteStringLength);
        SettingsByteStringLength = 1;
        break;
      }
      // Number rows store the full long value, unlike byte rows, which keep only the low byte.
      case PreferenceNumber: SettingsStore::WriteNumber(0, SettingsSubKey, p.name, p.value(*this)); break;
      // String rows store the returned text as it is, through the store's setString.
      case PreferenceString: SettingsStore::WriteString(0, SettingsSubKey, p.name, p.text(*this)); break;
    }
  }
}
