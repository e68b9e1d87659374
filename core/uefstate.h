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

// The machine a state file describes, as its configuration chunk gives it:
// what each of its other chunks is judged against.
struct UefStateMachine {
  int model = 0;       // MachineModel
  bool board = false;  // a 1770 (the Master's own, or a board's) in place of the 8271
  int tube = 0;
};

// One chunk body, read before use. A loader takes its fields in order; a
// read past the bytes present yields 0 and marks the chunk bad, and a loader
// that finds its chunk bad (or of the wrong length) refuses it (Refuse) and
// changes nothing.
//
// A state file is read in two passes over the same loaders: first every
// chunk is only judged (judging()): its loader parses and checks the body
// against the file's machine and stops before it changes anything; only
// when no chunk was refused does the second pass apply them.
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

  // The loader does not take this body: `why` says what is wrong with it, in
  // words that follow the chunk's name. Outside the judging pass it is
  // logged (the loader has changed nothing).
  void Refuse(const std::string& why);
  bool refused() const { return !refusal_.empty(); }
  const std::string& refusal() const { return refusal_; }
  // Refuses the body unless its declared length is `expected`.
  bool LengthIs(long expected);

  // Whether this pass only judges the body: the loader returns after its
  // checks, before it changes anything.
  bool judging() const { return judging_; }
  void SetJudging(bool judging) { judging_ = judging; }
  // The machine the file describes; without one set, the machine as it
  // stands (a loader's chunk read on its own).
  UefStateMachine machine() const;
  void SetMachine(UefStateMachine* machine) { machine_ = machine; }
  // The configuration chunk's loader, judging, records the machine the file
  // describes for the chunks after it.
  void DescribeMachine(const UefStateMachine& machine) {
    if (machine_) *machine_ = machine;
  }

 private:
  bool Take(size_t n);
  std::vector<unsigned char> body_;
  size_t pos_ = 0;
  long length_ = 0;
  int version_ = 10;
  bool ok_ = true;
  bool refused_ = false;
  bool judging_ = false;
  std::string refusal_;
  UefStateMachine* machine_ = nullptr;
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
// Judges a whole state file from the chain of its chunks (already checked to
// fit the file exactly) before any of it is applied: exactly one
// configuration chunk, ahead of every chunk it governs; every chunk its
// machine always writes, and no chunk that machine does not have; each
// chunk parsed and checked by its own loader (the judging pass) against the
// file's machine, which `machine` receives. Empty when the file may be
// applied, else its first fault, in words.
std::string UefJudgeStateFile(FILE* file, const std::vector<UefChunkPlace>& chunks, int64_t size, int version,
                              UefStateMachine& machine);

// Run after a state file has been read whole (the front end's ROM list and
// write-protect marks); null when no front end is there.
extern void (*UefAfterReadHook)();
// Run once every chunk of a whole state file has been applied: each device
// that drives its interrupt line from its own state drives it again, as the
// file left that state (the processor chunk's IRQ byte holds a bit for
// every source, and only the VIAs' stand on their own).
void UefSettleInterruptLines();

// While a state file is read, whether a disc image it names may become
// writable: only an image (links resolved) beneath the working directory's
// discs/ folder or in the state file's own folder; anything else loads
// write-protected, so a state file can never make an arbitrary host file a
// drive it overwrites. `why` says why not.
bool UefImageMayBeWritable(const std::string& image, std::string& why);

// Writes a complete machine-state file: every owner's chunks in the table's
// order, into a temporary name beside the path that is renamed into place
// once every write and the close have succeeded. Returns false, after the
// message "Failed to write state file: %s", when any of them fails or a
// saver gives the save up (`why`, when given, then says why); a good file
// already at the path is then left as it was.
bool UefWriteStateFile(const std::string& path, std::string* why = nullptr);
// A saver whose chunk cannot hold what the machine has (an image name longer
// than its field, which cut short would name another file) gives the save
// up: the file is not written, and `why` is the reason the save reports.
void UefRefuseSave(const std::string& why);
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
