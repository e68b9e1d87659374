// The settings store: named preferences under one sub key, written as
// numbers, strings or hex-encoded byte strings and read back as strings.
//
// Every operation takes a root key (0 on every call here), the sub key
// "Software\Vantry" and a value name; only the value name reaches the back
// end, which keeps the values in config/settings.cfg (core/settingsfile.h).
// TarnWin::StoreSettings writes the whole set of preferences; the floppy
// board selection ("FDCDLL", "FDCDLL%d") and the discs path ("DiscsPath")
// are read back. Everything else keeps its built-in value at start-up.
#pragma once

#include <cstddef>
#include <string>

// The calls the store makes of its back end: the registry-style calls of
// core/hostcalls.h (RegistryBackEnd), or a test's recording fake.
struct SettingsBackEnd {
  int (*getString)(const char* name, std::string& text);
  int (*setString)(const char* name, const char* text);
  int (*setNumber)(const char* name, long value);
  int (*openKey)(int key, const char* subKey);
};
extern const SettingsBackEnd RegistryBackEnd;
extern const SettingsBackEnd* SettingsBackEndInUse;

// A byte string is written as two upper-case hex digits per byte, in order,
// into a text of at most SettingsByteStringMax * 2 characters.
constexpr int SettingsByteStringMax = 2047;

// The length StoreSettings gives each byte-string value: 1, and 8 and 2 for
// the two wider values while they are written.
extern int SettingsByteStringLength;

extern const char* const SettingsSubKey;  // "Software\Vantry"

class SettingsStore {
 public:
  // The value as text into buffer: 1 on success; 0 when the store holds
  // none or it does not fit bufferSize (with its terminating NUL), and then
  // buffer is unchanged.
  static int ReadString(int root, const char* subKey, const char* valueName, std::string& buffer,
                        size_t bufferSize);
  // A byte string into the *length bytes of buffer: on success the buffer
  // is cleared, then each pair of hex digits becomes one byte, at most
  // *length of them, and 1 is returned. 0, buffer unchanged, when the value
  // is missing, holds anything but hex digits, or *length is out of range.
  static int ReadBinary(int root, const char* subKey, const char* valueName, unsigned char* buffer, int* length);
  // *length bytes (0 to SettingsByteStringMax) as hex text: 1 when stored.
  static int WriteBinary(int root, const char* subKey, const char* valueName, const unsigned char* bytes,
                         const int* length);
  static int WriteNumber(int root, const char* subKey, const char* valueName, long number);
  static int WriteString(int root, const char* subKey, const char* valueName, const std::string& text);
  // The back end's key open: 0 here. Nothing calls it.
  static int OpenKey(int root, const char* subKey, const char* valueName, int argument);
};

// The value name of the floppy board a model uses: "FDCDLL" for model 0,
// "FDCDLL1" to "FDCDLL3" for the others.
std::string BoardSettingName(int model);

// The hex text of a byte string ("%02X" per byte).
std::string SettingsEncodeBytes(const unsigned char* bytes, int length);
