#include "core/uefstate.h"

#include <cstring>

void UefWrite32(uint32_t value, FILE* file) {
  for (int i = 0; i < 4; ++i) std::fputc((value >> (8 * i)) & 0xFF, file);
}

void UefWrite16(uint32_t value, FILE* file) {
  std::fputc(value & 0xFF, file);
  std::fputc((value >> 8) & 0xFF, file);
}

uint32_t UefRead32(FILE* file) {
  uint32_t value = 0;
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

UefChunkReader::UefChunkReader(FILE* file, long length) {
  if (length < 0) length = 0;
  // Never trust the declared length for the allocation: read in pieces.
  unsigned char block[4096];
  long left = length;
  while (left > 0) {
    size_t want = left > static_cast<long>(sizeof block) ? sizeof block : static_cast<size_t>(left);
    size_t got = std::fread(block, 1, want, file);
    body_.insert(body_.end(), block, block + got);
    if (got < want) break;
    left -= static_cast<long>(got);
  }
}

bool UefChunkReader::Take(size_t n) {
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
  if (!Take(n)) return;
  std::memcpy(out, body_.data() + pos_, n);
  pos_ += n;
}

void UefChunkReader::Skip(size_t n) {
  if (Take(n)) pos_ += n;
}
