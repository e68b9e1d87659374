// The settings file behind the registry-style calls.
#include "core/settingsfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/hostcalls.h"
#include "core/log.h"
#include "core/regularfile.h"
#include "core/safewrite.h"
#include "core/workdir.h"

const char* const SettingsFilePath = "config/settings.cfg";

// Joins the application directory and the relative path, so "/home/x" gives
// "/home/x/config/settings.cfg". With no directory the bare relative path is returned, which opens
// against the working directory.
std::string SettingsFileLocation() {
  const std::string dir = AppDirectory();
  if (!dir.empty()) return dir + "/" + SettingsFilePath;
  return SettingsFilePath;
}

namespace {

bool ValidName(const std::string& name) {
  // The loader cuts each line at its first '=', and a line break would start a new line, so a name
  // holding either would not read back as written.
  return !name.empty() && name.find_first_of("=\r\n") == std::string::npos;
}

bool ValidValue(const std::string& value) {
  // Values may hold '=' because loading splits only at the first one: "a=b=c" reads back as name
  // "a" and value "b=c".
  return value.size() <= SettingsValueLimit && value.find_first_of("\r\n") == std::string::npos;
}

// A name already present keeps its position and takes the new value. Otherwise the entry is
// appended. So a name that appears twice on load sits where it first appeared but holds its later
// value.
void Put(std::vector<SettingsEntry>& entries, const std::string& name, const std::string& value) {
  for (SettingsEntry& e : entries) {
    if (e.name == name) {
      e.value = value;
      return;
    }
  }
  entries.push_back({name, value});
}

// The directory part of path ("" when it has none).
std::string DirectoryOf(const std::string& path) {
  // Only '/' separates: "config/settings.cfg" gives "config", and "settings.cfg" gives "".
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::vector<SettingsEntry> SettingsFileLoad(const std::string& path) {
  std::vector<SettingsEntry> entries;
  FILE* file = OpenRegularFile(path, "rb");
  if (!file) {
    // A missing file is silent, since it is an empty store. Any other open failure warns, and also
    // yields no entries.
    if (errno != ENOENT) LogWarn("%sThe settings file %s cannot be read: %s", LOG_POS, path.c_str(), std::strerror(errno));
    return entries;
  }
  std::string text;
  char block[4096];
  size_t got;
  bool tooLong = false;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    // The check runs before appending. A file of exactly SettingsFileLimit bytes is read, while
    // one byte more discards everything read so far.
    if (text.size() + got > static_cast<size_t>(SettingsFileLimit)) {
      tooLong = true;
      break;
    }
    text.append(block, got);
  }
  std::fclose(file);
  if (tooLong) {
    LogWarn("%sThe settings file %s is longer than %ld bytes; it is not read", LOG_POS, path.c_str(),
            SettingsFileLimit);
    return entries;
  }

  int lineNumber = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // After a final line with no '\n', at becomes size + 1, which ends the loop.
    at = end + 1;
    ++lineNumber;
    // One trailing CR is dropped so CRLF files parse. A CR anywhere else makes the line be
    // rejected below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    // The length is checked after the CR is dropped. Here equals == 0 rejects an empty name, while
    // an empty value ("name=") is kept.
    if (line.size() > SettingsLineLimit || equals == std::string::npos || equals == 0 ||
        line.find('\r') != std::string::npos) {
      LogWarn("%s%s line %d is not a name=value line; it is skipped", LOG_POS, path.c_str(), lineNumber);
      continue;
    }
    Put(entries, line.substr(0, equals), line.substr(equals + 1));
  }
  return entries;
}

bool SettingsFileSave(const std::string& path, const std::vector<SettingsEntry>& entries) {
  const std::string directory = DirectoryOf(path);
  // Only the last directory level is created, so a missing parent makes mkdir fail and the save
  // return false. EEXIST counts as success.
  if (!directory.empty() && mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
    LogWarn("%sThe settings directory %s cannot be made: %s", LOG_POS, directory.c_str(), std::strerror(errno));
    return false;
  }
  std::string error;
  const bool written = ReplaceFile(
      path,
      [&entries](FILE* file) {
        // Entries go out in vector order, so a load followed by a save keeps the file's order,
        // with duplicate names merged into one line.
        for (const SettingsEntry& e : entries) {
          std::fputs(e.name.c_str(), file);
          std::fputc('=', file);
          std::fputs(e.value.c_str(), file);
          std::fputc('\n', file);
        }
        return true;
      },
      error);
  if (!written) LogWarn("%sThe settings file %s could not be written: %s", LOG_POS, path.c_str(), error.c_str());
  return written;
}

bool SettingsFileSet(const std::string& path, const std::string& name, const std::string& value) {
  // Checking comes before loading, so a rejected setting never touches the file.
  if (!ValidName(name) || !ValidValue(value)) {
    LogWarn("%sThe setting '%s' cannot be stored (a name holds no '=' or line break, a value no line break "
            "and at most %zu characters)",
            LOG_POS, name.c_str(), SettingsValueLimit);
    return false;
  }
  // Every set reads and rewrites the whole file. A file over SettingsFileLimit loads as empty, so
  // it is replaced by this one entry.
  std::vector<SettingsEntry> entries = SettingsFileLoad(path);
  Put(entries, name, value);
  return SettingsFileSave(path, entries);
}

bool SettingsFileGet(const std::string& path, const std::string& name, std::string& value) {
  // The first match wins. Because Put merges duplicates on load, that match holds the file's last
  // value for the name.
  for (const SettingsEntry& e : SettingsFileLoad(path)) {
    if (e.name == name) {
      value = e.value;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The registry-style calls

int RegStubOpenKey(int, const char*) { return 0; }

int RegStubGetString(const char* name, std::string& result) {
  if (!name) return 0;
  // Gives 1 when found and 0 for a null or absent name. When nothing is found, result is left
  // unchanged.
  return SettingsFileGet(SettingsFileLocation(), name, result) ? 1 : 0;
}

int RegStubSetString(const char* name, const char* text) {
  if (!name || !text) return 0;
  return SettingsFileSet(SettingsFileLocation(), name, text) ? 1 : 0;
}

int RegStubSetNumber(const char* name, long value) {
  if (!name) return 0;
  // Numbers are stored as decimal text, so -42 becomes "-42".
  return SettingsFileSet(SettingsFileLocation(), name, std::to_string(value)) ? 1 : 0;
}

int RegStubSetReal(const char* name, double value) {
  if (!name) return 0;
  char text[400];  // "%lf" of the largest double is 316 characters
  // "%lf" prints six decimals, so 1.5 is stored as "1.500000".
  std::snprintf(text, sizeof text, "%lf", value);
  return SettingsFileSet(SettingsFileLocation(), name, text) ? 1 : 0;
}
