// Opening the files the program reads and updates (disc images, ROMs, key
// maps, configuration, state files) only when they are regular files.
//
// A FIFO, a device or a directory given where a file belongs would block the
// program at start-up for ever, or be read without end; such a name is
// refused with a WARN that says what it is, before anything waits on it.
#pragma once

#include <cstdio>
#include <string>

// As std::fopen with the same modes ("r", "rb", "r+b", "rb+", "w", "wb",
// "a", "ab" and their "+" forms), but null (errno EINVAL) for anything that
// is not a regular file. The file is never truncated before that check.
FILE* OpenRegularFile(const std::string& path, const char* mode);

// Whether path names a regular file, links followed; when it names something
// else, `what` says what ("a FIFO, not a regular file", or the reason it
// cannot be looked at).
bool IsRegularFile(const std::string& path, std::string* what = nullptr);

// Reads the first `size` bytes of the regular file at path into buffer (a
// ROM image, whose length is known). A shorter file fills only the bytes it
// holds. Returns an empty text when all `size` bytes were read; otherwise
// what is wrong, naming the file: "PATH is missing", "PATH holds N bytes,
// not SIZE", "PATH is a FIFO, not a regular file", "PATH cannot be read:
// REASON". When all `size` bytes were read and the file holds more, and
// tooLarge is given, *tooLarge is set (the first `size` bytes stay loaded);
// it is cleared otherwise.
std::string ReadFixedSizeFile(const std::string& path, unsigned char* buffer, size_t size,
                              bool* tooLarge = nullptr);

// DIR and NAME joined with one '/' between them.
std::string JoinPath(const std::string& dir, const std::string& name);
