// The settings store's back end: a small text file beneath the application
// directory (the working directory at start-up), "config/settings.cfg", one
// "name=value" line per value.
//
// The registry-style calls of core/hostcalls.h (RegStubGetString,
// RegStubSetString, RegStubSetNumber, RegStubSetReal) read and write it.
// Every read loads the file afresh; every write loads it, replaces or
// appends the one value and writes the whole file to a fresh temporary file
// beside it (core/safewrite) that is then renamed into place, so a failed
// write leaves the old file whole and no link planted there is followed.
//
// A missing file is an empty store. A line without '=' or with an empty
// name, or longer than SettingsLineLimit, is skipped with a WARN; blank
// lines are ignored; when a name appears twice the later line counts.
// Names may hold blanks ("Tape Clock Speed") but no '=' and no line break;
// values no line break and at most SettingsValueLimit characters.
#pragma once

#include <string>
#include <vector>

extern const char* const SettingsFilePath;  // "config/settings.cfg"
// Where the calls find it: beneath the application object's directory, or
// the working directory before the object has one.
std::string SettingsFileLocation();

constexpr size_t SettingsValueLimit = 4095;  // the longest byte-string text
constexpr size_t SettingsLineLimit = 8192;
constexpr long SettingsFileLimit = 1 << 20;  // a larger file is not read

struct SettingsEntry {
  std::string name;
  std::string value;
};

// The values of the file at path, in file order.
std::vector<SettingsEntry> SettingsFileLoad(const std::string& path);
// Writes the values through a temporary file renamed into place; creates
// the file's directory when it is missing. False when nothing was written.
bool SettingsFileSave(const std::string& path, const std::vector<SettingsEntry>& entries);
// Sets one value in the file at path (loaded, changed, saved); false when
// the name or value cannot be stored or the file cannot be written.
bool SettingsFileSet(const std::string& path, const std::string& name, const std::string& value);
// The value of name in the file at path; false when it holds none.
bool SettingsFileGet(const std::string& path, const std::string& name, std::string& value);
