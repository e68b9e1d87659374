// The front end's record of the disc image in each drive slot: what the
// menu shows and the per-program settings store; a disc controller clears a
// slot when the image in it goes.
#pragma once

#include <string>

extern std::string DriveImageName[2];
extern unsigned char DriveImageKind[2];
extern unsigned char DriveImageLoaded[2];

// A controller that has put an image in a drive records it in the slot (and
// in the recent-discs list); nothing happens with no front end.
void DiscSlotRecord(const std::string& name, int drive, int kind);
