/*
 * Writes and reads the little-endian numbers of state files and chunk headers, and holds one chunk
 * body in a UefChunkReader. The constructor reads the smaller of the declared and present lengths,
 * capped at UefChunkBodyLimit. Each typed read passes through Take, whose first overrun latches
 * the reader bad so that every later read yields zeros. Refuse keeps the first reason a loader
 * gives, and machine() falls back to the running machine when no file machine was set.
 */
#include "core/uefstate.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/devices.h"
#include "core/log.h"
#include "core/tarnmem.h"

// Least significant byte first: 0x12345678 goes out as 78 56 34 12.
void UefWrite32(uint32_t value, FILE* file) {
  for (int i = 0; i < 4; ++i) std::fputc((value >> (8 * i)) & 0xFF, file);
}

void UefWrite16(uint32_t value, FILE* file) {
  std::fputc(value & 0xFF, file);
  std::fputc((value >> 8) & 0xFF, file);
}

uint32_t UefRead32(FILE* file) {
  uint32_t value = 0;
  // At the end of the file fgetc returns EOF, and masking it with 0xFF turns it into a byte 0xFF
  // rather than an error.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(std::fgetc(file) & 0xFF) << (8 * i);
  return value;
}

uint32_t UefRead16(FILE* file) {
  uint32_t lo = std::fgetc(file) & 0xFF;
  uint32_t hi = std::fgetc(file) & 0xFF;
  return lo | hi << 8;
}

void UefWriteChunkHeader(int id, uint32_t length, FILE* file) {
  UefWrite16(static_cast<uint32_t>(id), file);
  UefWrite32(length, file);
}

// Declaring 5000 bytes with 3000 present reads 3000 while length_ keeps 5000, so LengthIs can
// still tell that the body is cut short.
UefChunkReader::UefChunkReader(FILE* file, uint32_t length, int64_t present, int version) : version_(version) {
  length_ = length > static_cast<uint32_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(length);
  int64_t want = present < static_cast<int64_t>(length) ? present : static_cast<int64_t>(length);
  if (want < 0) want = 0;
  if (want > static_cast<int64_t>(UefChunkBodyLimit)) want = static_cast<int64_t>(UefChunkBodyLimit);
  body_.resize(static_cast<size_t>(want));
  // Shrinks the body to what fread actually delivered, which may be less than was asked for.
  body_.resize(body_.empty() ? 0 : std::fread(body_.data(), 1, body_.size(), file));
}

// A negative length gives an empty body at version 10.
UefChunkReader::UefChunkReader(FILE* file, long length)
    : UefChunkReader(file, length < 0 ? 0 : static_cast<uint32_t>(length), length < 0 ? 0 : length, 10) {}

UefChunkReader::UefChunkReader(std::vector<unsigned char> body, int version)
    : body_(std::move(body)), length_(static_cast<long>(body_.size())), version_(version) {}

bool UefChunkReader::Take(size_t n) {
  // Once ok_ is false every later Take fails, even a small one that would fit, so fields after the
  // first bad one never read shifted bytes.
  if (!ok_ || body_.size() - pos_ < n) {
    ok_ = false;
    return false;
  }
  return true;
}

unsigned UefChunkReader::Byte() {
  if (!Take(1)) return 0;
  return body_[pos_++];
}

unsigned UefChunkReader::Word16() {
  if (!Take(2)) return 0;
  unsigned v = body_[pos_] | body_[pos_ + 1] << 8;
  pos_ += 2;
  return v;
}

uint32_t UefChunkReader::Word32() {
  if (!Take(4)) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(body_[pos_ + i]) << (8 * i);
  pos_ += 4;
  return v;
}

void UefChunkReader::Bytes(unsigned char* out, size_t n) {
  if (!Take(n)) {
    std::memset(out, 0, n);
    return;
  }
  std::memcpy(out, body_.data() + pos_, n);
  pos_ += n;
}

void UefChunkReader::Skip(size_t n) {
  if (Take(n)) pos_ += n;
}

void UefChunkReader::Refuse(const std::string& why) {
  // Only the first reason is kept and logged.
  if (!refusal_.empty()) return;
  refusal_ = why.empty() ? std::string("it is damaged") : why;
  if (!judging_) LogError("%sState chunk refused (%s): nothing restored", LOG_POS, refusal_.c_str());
}

bool UefChunkReader::LengthIs(long expected) {
  // The declared length and the bytes held must both equal the expected length.
  if (length_ == expected && body_.size() == static_cast<size_t>(expected)) return true;
  // A chunk of the right declared length can still end with the file.
  const long held = std::min(length_, static_cast<long>(body_.size()));
  Refuse(std::string(held < expected ? "it is cut short" : "it is too long") + " (" + std::to_string(held) +
         " bytes, not " + std::to_string(expected) + ")");
  return false;
}

UefStateMachine UefChunkReader::machine() const {
  if (machine_) return *machine_;
  UefStateMachine now;
  now.model = MachineType;
  now.board = Disc1770InUse();
  now.tube = TubeEnabled;
  return now;
}
