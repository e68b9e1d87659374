// The record of the disc image in each drive slot, which the disc
// controllers keep up to date and the front end shows (its menu, the
// per-program settings store): a controller records an image it puts in a
// drive and clears a slot when the image in it goes. Beside them, the
// floppy extension board the front end has fitted. The front end defines
// these and implements the two calls (frontend/tarnwin.cpp).
#pragma once

#include <cstddef>
#include <string>

extern std::string DriveImageName[2];
extern unsigned char DriveImageKind[2];
extern unsigned char DriveImageLoaded[2];

// The selected floppy extension board.
extern std::string FdcBoardName;
constexpr size_t FdcBoardNameSize = 256;  // a stored board name has at most 255 characters

// A controller that has put an image in a drive records it in the slot (and
// in the recent-discs list); nothing happens with no front end.
void DiscSlotRecord(const std::string& name, int drive, int kind);

// The floppy extension board a state file names is fitted again, as the
// front end fits a board, without storing the choice; nothing happens with
// no front end.
void DiscBoardRestore(const std::string& name);
