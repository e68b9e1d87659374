// Screenshots: the 640 x 480 screen as it stands, saved as an RGB PNG file.
//
// The screen surface is read back pixel by pixel through its own format, so
// the file shows exactly the colours on the screen. Used by the headless
// runner and by tests; returns false, with the reason in `error`, when there
// is no screen yet or the file cannot be written. The file is written as
// every save is (core/safewrite): whole or not at all, and never over
// something that is not a regular file.
#pragma once

#include <string>

bool SaveScreenPng(const std::string& path, std::string* error = nullptr);
