// The process's working directory, the base of every path the program builds.
#pragma once

#include <string>

// The working directory without a trailing '/', however long; false (with
// errno set) when it cannot be read.
bool ReadWorkingDirectory(std::string& out);
