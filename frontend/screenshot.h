// Screenshots: the 640 x 480 screen as it stands, saved as an RGB PNG file,
// and the picture buffer behind it.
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

// The 800 x 600 picture buffer as it stands, each pixel's byte (its palette
// index) as an 8-bit grey level, so that the file holds the buffer's bytes
// exactly: the screen shows the buffer's screen-format twin, and this is
// the other half of what the renderers write. False, with the reason in
// `error`, when there is no buffer yet or the file cannot be written.
bool SavePictureBufferPng(const std::string& path, std::string* error = nullptr);
