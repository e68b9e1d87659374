// Reading machine-state files back in tests: the chunks of a file in order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct StateChunk {
  int id;
  std::string body;
};

// The chunks after the 12-byte header; a chunk cut short by the end of the
// data ends the list with what is there.
inline std::vector<StateChunk> SplitStateChunks(const std::string& data) {
  std::vector<StateChunk> chunks;
  size_t at = 12;
  while (at + 6 <= data.size()) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
    const int id = static_cast<int>(byte(at) | byte(at + 1) << 8);
    const uint32_t length = byte(at + 2) | byte(at + 3) << 8 | byte(at + 4) << 16 | byte(at + 5) << 24;
    chunks.push_back({id, data.substr(at + 6, length)});
    if (length > data.size() - (at + 6)) break;
    at += 6 + length;
  }
  return chunks;
}

inline std::vector<int> StateChunkIds(const std::string& data) {
  std::vector<int> ids;
  for (const StateChunk& c : SplitStateChunks(data)) ids.push_back(c.id);
  return ids;
}

// A chunk's bytes, header included, as the framing writes it.
inline std::string StateChunkBytes(int id, const std::string& body, int64_t declared = -1) {
  const uint32_t length = declared < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(declared);
  std::string s;
  s += static_cast<char>(id & 0xFF);
  s += static_cast<char>((id >> 8) & 0xFF);
  for (int i = 0; i < 4; ++i) s += static_cast<char>((length >> (8 * i)) & 0xFF);
  return s + body;
}

inline std::string StateFileHeader() { return std::string("UEF File!\0\x0A\x00", 12); }

// The chunks (" #position:id") in which two state files differ; empty when
// they agree.
inline std::string ChunksThatDiffer(const std::string& a, const std::string& b) {
  const std::vector<StateChunk> x = SplitStateChunks(a), y = SplitStateChunks(b);
  std::string differ;
  for (size_t i = 0; i < x.size() || i < y.size(); ++i) {
    if (i < x.size() && i < y.size() && x[i].id == y[i].id && x[i].body == y[i].body) continue;
    char what[32];
    std::snprintf(what, sizeof what, " #%zu:%04X", i, i < x.size() ? x[i].id : y[i].id);
    differ += what;
  }
  return differ;
}
