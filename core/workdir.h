// The process's working directory, the base of every path the program builds.
#pragma once

#include <string>

// The working directory without a trailing '/', however long; false (with
// errno set) when it cannot be read.
bool ReadWorkingDirectory(std::string& out);

// The directory the program runs in, as the front end read it at start-up
// (without a trailing '/'); empty before then. Settings, resources and
// fonts are found beneath it.
std::string AppDirectory();
