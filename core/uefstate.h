// Machine-state files in the UEF chunk format: the little-endian helpers that
// every chunk owner uses, the bounded reader through which each owner reads
// its chunk body, and the table of chunk owners that the framing walks.
//
// A state file is "UEF File!" with its NUL, a 16-bit version, then chunks of
// a 16-bit id, a 32-bit length and the body. Values in bodies are
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

void UefWrite32(uint32_t value, FILE* file);
void UefWrite16(uint32_t value, FILE* file);
uint32_t UefRead32(FILE* file);
uint32_t UefRead16(FILE* file);

// Writes a chunk header: id and body length.
void UefWriteChunkHeader(int id, uint32_t length, FILE* file);

// The most of one chunk body that is ever held in memory; no chunk of any
// owner comes near it, so a longer body only ever reaches a length check.
constexpr size_t UefChunkBodyLimit = 1 << 20;

// One chunk body, read before use. A loader takes its fields in order; a
// read past the bytes present yields 0 and marks the chunk bad, and a loader
// that finds its chunk bad (or of the wrong length) changes nothing.
class UefChunkReader {
 public:
  // Reads the body at the file position: `length` is the length its header
  // declares; at most `present` bytes of it are in the file.
  UefChunkReader(FILE* file, uint32_t length, int64_t present, int version);
  // Reads a body of `length` declared bytes, as many as the file holds.
  UefChunkReader(FILE* file, long length);
  explicit UefChunkReader(std::vector<unsigned char> body, int version = 10);
  // The declared length (capped to what a long holds).
  long length() const { return length_; }
  // The bytes present, and those not yet taken.
  size_t size() const { return body_.size(); }
  size_t remaining() const { return body_.size() - pos_; }
  // The version from the file's header.
  int version() const { return version_; }
  bool ok() const { return ok_; }
  unsigned Byte();
  unsigned Word16();
  uint32_t Word32();
  // Fills `out` with n bytes, or with zeros when fewer are left.
  void Bytes(unsigned char* out, size_t n);
  void Skip(size_t n);
  // The owner finds that the file describes a machine this one cannot become
  // (the configuration chunk): no later chunk is read.
  void RefuseFile() { refused_ = true; }
  bool fileRefused() const { return refused_; }

 private:
  bool Take(size_t n);
  std::vector<unsigned char> body_;
  size_t pos_ = 0;
  long length_ = 0;
  int version_ = 10;
  bool ok_ = true;
  bool refused_ = false;
};

// The owner of one chunk id: the loader of its body, the writer of its
// complete chunks (header included) and when the writer runs. The table
// lists the ids in the order the writer emits them.
struct UefChunkOwner {
  int id;
  const char* name;
  void (*read)(UefChunkReader& body);  // null: written, never read back
  void (*write)(FILE* file);           // null: read, never written
  bool (*written)();                   // null: on every model and option
};
extern const UefChunkOwner UefChunkOwners[];
extern const size_t UefChunkOwnerCount;
// The owner of a chunk id, or null for an id this machine does not have.
const UefChunkOwner* UefFindChunkOwner(int id);

// Where one chunk stands in a state file: its id, the file offset of its
// body and the body's length.
struct UefChunkPlace {
  int id;
  int64_t body;
  uint32_t length;
};
// Whether a state file holds every chunk of the standard set that its
// machine always writes (the machine timing chunk 0x0474 is optional), from
// the chain of its chunks (already checked to fit the file exactly): empty
// when it does, else the first chunk missing, in words. The machine comes
// from the file's configuration chunk, which must be there.
std::string UefMissingChunk(FILE* file, const std::vector<UefChunkPlace>& chunks, int version);

// Run after a state file has been read whole (the front end's ROM list and
// write-protect marks); null when no front end is there.
extern void (*UefAfterReadHook)();

// While a state file is read, whether a disc image it names may become
// writable: only an image (links resolved) beneath the working directory's
// discs/ folder or in the state file's own folder; anything else loads
// write-protected, so a state file can never make an arbitrary host file a
// drive it overwrites. `why` says why not.
bool UefImageMayBeWritable(const std::string& image, std::string& why);

// Writes a complete machine-state file: every owner's chunks in the table's
// order, into a temporary name beside the path that is renamed into place
// once every write and the close have succeeded. Returns false, after the
// message "Failed to write state file: %s", when any of them fails; a good
// file already at the path is then left as it was.
bool UefWriteStateFile(const std::string& path);
// Reads a machine-state file into the machine, handing each chunk to its
// owner; the configuration chunk resets the machine before the rest apply.
// The whole file is checked first: its chain of chunks must end exactly at
// the end of the file, and every chunk of the standard set that its
// machine always writes must be there (UefMissingChunk). A missing file,
// one that is not a regular file, a wrong header or a file that fails that
// check is reported and changes nothing. Returns whether the file was
// read: false for those, and for a file a chunk refused (its machine cannot
// be made here: the reason was reported and the machine runs on as it was).
bool UefReadStateFile(const std::string& path);
// The same without the whole-file check: every chunk present is handed to
// its owner. For the tests of one owner's loader, whose files hold that
// owner's chunk alone; the program always reads through UefReadStateFile.
bool UefReadStateChunks(const std::string& path);
