// Screenshots: the 640 x 480 screen as it stands, saved as an RGB PNG file.
//
// The screen surface is read back pixel by pixel through its own format, so
// the file shows exactly the colours on the screen. Used by the headless
// runner and by tests; returns false when there is no screen yet or the
// file cannot be written (nothing is left half-written under the name then).
#pragma once

#include <string>

bool SaveScreenPng(const std::string& path);
