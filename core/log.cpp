/*
 * Writes log lines, each with an 8-character level prefix, to LogStream, or to standard error
 * while none is open. Console lines go to standard output with no prefix. The four level functions
 * are varargs wrappers around LogWrite, made by LOG_ENTRY.
 */
#include "core/log.h"

#include <cstring>

FILE* LogStream = nullptr;

const char* const LogLevelPrefix[8] = {
    "[FATAL] ", "[INFO]  ", "[ERROR] ", "[WARN]  ", "[DEBUG] ", "      X ", "   ---> ", "   <--- ",
};

std::string LogSourcePosition(const char* file, int line) {
  const char* base = std::strrchr(file, '/');
  return std::string(base ? base + 1 : file) + ": " + std::to_string(line) + ": ";
}

void LogOpen() { LogStream = stderr; }

// The standard streams are left open; only a stream opened elsewhere is closed, and LogStream is
// reset either way.
void LogClose() {
  if (LogStream && LogStream != stdout && LogStream != stderr) std::fclose(LogStream);
  LogStream = nullptr;
}

// The format string is tested, not the formatted text, so a message ending in a %s argument that
// carries its own newline gets a second one.
static bool EndsInNewline(const char* format) {
  size_t n = std::strlen(format);
  return n > 0 && format[n - 1] == '\n';
}

void LogWrite(int level, const char* format, va_list args) {
  // Before LogOpen (tests, tools) lines still reach standard error.
  FILE* out = LogStream ? LogStream : stderr;
  // Levels outside the table's 0-7 get the DEBUG prefix.
  if (level < 0 || level > 7) level = 4;
  std::fprintf(out, "%s", LogLevelPrefix[level]);
  std::vfprintf(out, format, args);
  if (!EndsInNewline(format)) std::fputc('\n', out);
}

#define LOG_ENTRY(name, level)           \
  void name(const char* format, ...) {   \
    va_list args;                        \
    va_start(args, format);              \
    LogWrite(level, format, args);       \
    va_end(args);                        \
  }
LOG_ENTRY(LogFatal, LogLevelFatal)
LOG_ENTRY(LogInfo, LogLevelInfo)
LOG_ENTRY(LogError, LogLevelError)
LOG_ENTRY(LogWarn, LogLevelWarn)
#undef LOG_ENTRY

void ConsolePrintV(const char* format, va_list args) {
  std::vfprintf(stdout, format, args);
  if (!EndsInNewline(format)) std::fputc('\n', stdout);
}

// The first argument is ignored; only the format and its arguments are printed.
void ConsolePrint(const char*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ConsolePrintV(format, args);
  va_end(args);
}

void ConsoleLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ConsolePrintV(format, args);
  va_end(args);
}
