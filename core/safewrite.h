// Writing files so that a program killed at any moment leaves them whole.
//
// A disc controller's command writes its data with one write when it
// completes (WriteAt), so the file holds either all of it or none; the
// files the program rewrites whole (the CMOS RAM, the settings, state files,
// screenshots, the audio capture) are written to a fresh temporary name
// beside the target and renamed over it (ReplaceFile, StartReplacement), so
// the target is always the old file or the new one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

// Writes `length` bytes at byte `offset` of the open file with one write
// (the stream's own buffer is flushed first and left empty); false, with
// errno set, when not every byte was written, and then the file is cut back
// to the length it had (a full disc leaves no part of the block beyond it).
bool WriteAt(FILE* file, long long offset, const void* data, size_t length);
// A fault the tests plant in WriteAt, null in the program: asked before
// each write with its offset and length, a non-zero answer (an errno value)
// makes the write fail with that error and nothing written, as a disc that
// stops taking data after its room was reserved would (an I/O error, a
// quota, a thin-provisioned disc gone full).
extern int (*WriteAtFault)(long long offset, size_t length);
// Makes sure the open file can hold `length` bytes without running out of
// room: the space of the whole range is reserved, holes in the file
// included (its size stays as it is), and a length beyond the process's
// file size limit is refused. On a file system that has no way to reserve,
// the room is taken by writing zeros where the file holds none yet (its
// holes, and past its end up to `length`), which reads the same; no byte
// the file holds changes. False, with errno set (ENOSPC, EDQUOT, EFBIG,
// EIO), when the room is not there; the file's size is then as it was.
bool ReserveFileSpace(FILE* file, long long length);
// A fault the tests plant in ReserveFileSpace, null in the program: asked
// in place of the file system's reservation of `length` bytes, a non-zero
// answer (an errno value) is the answer the file system gives: EOPNOTSUPP
// as on a file system that cannot reserve, ENOSPC as on a full one.
extern int (*ReserveFault)(long long length);
// Reads up to `length` bytes at byte `offset`, past the stream's buffer, so
// it always sees what WriteAt wrote; returns the bytes read (fewer at the
// end of the file, 0 on an error).
size_t ReadAt(FILE* file, long long offset, void* data, size_t length);

// Whether a save may put a file at `path`: true when nothing is there, or
// a regular file this user may write is there, or a symbolic link leads to
// one (the save then writes that file and the link stays); false, with
// `why` saying what is there, for a link that leads to no file, a file this
// user may not write, or a device, FIFO, socket or folder, which a save
// leaves as it is.
bool SaveTargetIsUsable(const std::string& path, std::string& why);

// Replaces the file at `path` with what `write` puts into the stream it is
// given: a fresh temporary file in the folder of the file replaced (created
// exclusively under a name of its own, so no link planted there is
// followed; a link at `path` is followed to its file, so the rename stays
// on that file's file system), renamed over that file once every write,
// the flush and the close have succeeded. The new file keeps the old one's
// permission bits, its access list (ACL) when it has one (a list that
// cannot be kept fails the save) and, as far as this user may keep it, its
// owner; a new file has the permissions fopen would give it. `write`
// returns false to give up. A path SaveTargetIsUsable refuses is refused.
// On any failure the temporary file is removed, the file keeps what it held
// and `error` says why; returns whether the file was replaced. A save that
// succeeds also removes the temporary files of its own pattern (the file's
// name, cut short when the whole would be too long a name, ".tmp-" and six
// letters or digits) that a save killed part-way left there, and nothing
// else.
bool ReplaceFile(const std::string& path, const std::function<bool(FILE*)>& write, std::string& error);

// ReplaceFile in two steps, for a file written over a while (the audio
// capture): StartReplacement refuses what ReplaceFile refuses and gives the
// temporary file's stream, open for writing (and seeking); FinishReplacement
// with `keep` flushes and closes it and renames it over the file, as
// ReplaceFile does once its writer is done, and without `keep` closes and
// removes it, the file as it was. Either way the stream is closed.
struct FileReplacement {
  FILE* file = nullptr;
  std::string path;       // as asked for
  std::string target;     // the file it replaces: the end of the links
  std::string temporary;  // the new file, until the rename
};
bool StartReplacement(const std::string& path, FileReplacement& replacement, std::string& error);
bool FinishReplacement(FileReplacement& replacement, bool keep, std::string& error);
