// The BBC Micro keyboard: every key with its internal key number (its
// place in the keyboard matrix) and the characters it types without and
// with SHIFT.
//
// The internal key number is row * 16 + column of the matrix (8 rows, 10
// columns); row 0 holds SHIFT and CTRL, its other columns are the start-up
// option links. Letter keys type capitals while CAPS LOCK is on (as after a
// reset) and small letters with it off; SHIFT inverts that. BREAK is not in
// the matrix: it resets the processor directly.
//
// Use: BbcKeyByName finds a key by its name ("RETURN", "F0", "Q", ":");
// BbcKeyForCharacter tells which key, and whether SHIFT, types a character
// (letters in either case map to their key without SHIFT). The headless
// runner types text through them.
#pragma once

#include <string>

struct BbcKey {
  int number;           // internal key number: row * 16 + column
  const char* name;     // as printed on the key (letters in capitals)
  const char* plain;    // character typed without SHIFT, "" for none (UTF-8)
  const char* shifted;  // character typed with SHIFT, "" for none (UTF-8)
};

constexpr int BbcKeyCount = 72;
extern const BbcKey BbcKeys[BbcKeyCount];

inline int BbcKeyRow(const BbcKey& key) { return key.number >> 4; }
inline int BbcKeyColumn(const BbcKey& key) { return key.number & 15; }

// The key of that name (exact, with case), or null. A single character that
// is not a key's name finds the key that types it.
const BbcKey* BbcKeyByName(const std::string& name);

// The key that types the character (one UTF-8 character) and whether SHIFT
// is needed; false when no key types it.
bool BbcKeyForCharacter(const std::string& character, const BbcKey*& key, bool& shift);
