// Machine-state files in the UEF chunk format: the little-endian helpers that
// every chunk owner uses, and a bounded reader for chunk bodies.
//
// A state file is "UEF File!" with its NUL, a 16-bit version, then chunks of
// a 16-bit id, a 32-bit length and the body. Values in bodies are
// little-endian.
#pragma once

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

// A chunk body read whole and checked before use: a loader asks for the
// length it needs, then takes its fields in order; every read past the end
// of the body fails instead of reading the next chunk.
class UefChunkReader {
 public:
  // Reads up to `length` bytes (the body) from the file position.
  UefChunkReader(FILE* file, long length);
  explicit UefChunkReader(std::vector<unsigned char> body) : body_(std::move(body)) {}
  size_t size() const { return body_.size(); }
  bool ok() const { return ok_; }
  unsigned Byte();
  unsigned Word16();
  uint32_t Word32();
  void Bytes(unsigned char* out, size_t n);
  void Skip(size_t n);

 private:
  bool Take(size_t n);
  std::vector<unsigned char> body_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Writes a complete machine-state file: every owner's chunks in the fixed
// order. A file that cannot be created is reported; nothing is written.
void UefWriteStateFile(const std::string& path);
// Reads a machine-state file into the machine, handing each chunk to its
// owner; the configuration chunk resets the machine before the rest apply.
// A missing file or a wrong header is reported and changes nothing.
void UefReadStateFile(const std::string& path);
