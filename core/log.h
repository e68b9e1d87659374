// Logging and console output.
//
// Every subsystem reports through this module: single lines on the log
// stream (standard error from LogOpen to LogClose), each opened by an
// 8-character level prefix, and prefix-less progress lines on standard
// output. The caller passes the source position (see LOG_POS) as the first
// argument of the message; the module adds only the prefix and, when the
// format string itself does not end in a newline, one newline.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

enum LogLevel { LogLevelFatal = 0, LogLevelInfo, LogLevelError, LogLevelWarn, LogLevelDebug };

extern FILE* LogStream;
extern const char* const LogLevelPrefix[8];

// "file.cpp: 123: " for the call site: the first argument of every message.
std::string LogSourcePosition(const char* file, int line);
#define LOG_POS (LogSourcePosition(__FILE__, __LINE__).c_str())

void LogOpen();
void LogClose();
void LogWrite(int level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void LogFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
// DEBUG lines print nothing; the arguments are evaluated and dropped.
inline void LogDebug(const char*, ...) {}

void ConsolePrintV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void ConsolePrint(const char* first, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes one line to standard output with the newline rule of LogWrite.
void ConsoleLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
