// The BBC Micro keyboard table.
#include "frontend/bbckeyboard.h"

#include <cctype>

// Row by row as the matrix wires the keys; "\xC2\xA3" is the pound sign
// (the key sends code &60, shown as a pound sign in mode 7).
const BbcKey BbcKeys[BbcKeyCount] = {
    {0x00, "SHIFT", "", ""},
    {0x01, "CTRL", "", ""},
    {0x10, "Q", "q", "Q"},
    {0x11, "3", "3", "#"},
    {0x12, "4", "4", "$"},
    {0x13, "5", "5", "%"},
    {0x14, "F4", "", ""},
    {0x15, "8", "8", "("},
    {0x16, "F7", "", ""},
    {0x17, "-", "-", "="},
    {0x18, "^", "^", "~"},
    {0x19, "LEFT", "", ""},
    {0x20, "F0", "", ""},
    {0x21, "W", "w", "W"},
    {0x22, "E", "e", "E"},
    {0x23, "T", "t", "T"},
    {0x24, "7", "7", "'"},
    {0x25, "I", "i", "I"},
    {0x26, "9", "9", ")"},
    {0x27, "0", "0", ""},
    {0x28, "_", "_", "\xC2\xA3"},
    {0x29, "DOWN", "", ""},
    {0x30, "1", "1", "!"},
    {0x31, "2", "2", "\""},
    {0x32, "D", "d", "D"},
    {0x33, "R", "r", "R"},
    {0x34, "6", "6", "&"},
    {0x35, "U", "u", "U"},
    {0x36, "O", "o", "O"},
    {0x37, "P", "p", "P"},
    {0x38, "[", "[", "{"},
    {0x39, "UP", "", ""},
    {0x40, "CAPSLOCK", "", ""},
    {0x41, "A", "a", "A"},
    {0x42, "X", "x", "X"},
    {0x43, "F", "f", "F"},
    {0x44, "Y", "y", "Y"},
    {0x45, "J", "j", "J"},
    {0x46, "K", "k", "K"},
    {0x47, "@", "@", ""},
    {0x48, ":", ":", "*"},
    {0x49, "RETURN", "", ""},
    {0x50, "SHIFTLOCK", "", ""},
    {0x51, "S", "s", "S"},
    {0x52, "C", "c", "C"},
    {0x53, "G", "g", "G"},
    {0x54, "H", "h", "H"},
    {0x55, "N", "n", "N"},
    {0x56, "L", "l", "L"},
    {0x57, ";", ";", "+"},
    {0x58, "]", "]", "}"},
    {0x59, "DELETE", "", ""},
    {0x60, "TAB", "", ""},
    {0x61, "Z", "z", "Z"},
    {0x62, "SPACE", " ", " "},
    {0x63, "V", "v", "V"},
    {0x64, "B", "b", "B"},
    {0x65, "M", "m", "M"},
    {0x66, ",", ",", "<"},
    {0x67, ".", ".", ">"},
    {0x68, "/", "/", "?"},
    {0x69, "COPY", "", ""},
    {0x70, "ESCAPE", "", ""},
    {0x71, "F1", "", ""},
    {0x72, "F2", "", ""},
    {0x73, "F3", "", ""},
    {0x74, "F5", "", ""},
    {0x75, "F6", "", ""},
    {0x76, "F8", "", ""},
    {0x77, "F9", "", ""},
    {0x78, "\\", "\\", "|"},
    {0x79, "RIGHT", "", ""},
};

// An exact name match against the table comes first, so "RETURN" or "Q" gives its key. Otherwise
// the name is taken as a typed character and the shift state found is dropped, so "#" still gives
// key 3.
const BbcKey* BbcKeyByName(const std::string& name) {
  for (const BbcKey& key : BbcKeys) {
    if (name == key.name) return &key;
  }
  const BbcKey* key = nullptr;
  bool shift = false;
  if (BbcKeyForCharacter(name, key, shift)) return key;
  return nullptr;
}

// Empty input returns false before any search, so keys whose plain and shifted texts are empty
// never match a character. Only their names, through BbcKeyByName, reach them.
bool BbcKeyForCharacter(const std::string& character, const BbcKey*& key, bool& shift) {
  if (character.empty()) return false;
  // Letters in either case: the letter key alone, so CAPS LOCK decides.
  if (character.size() == 1 && std::isalpha(static_cast<unsigned char>(character[0]))) {
    const std::string lower(1, static_cast<char>(std::tolower(static_cast<unsigned char>(character[0]))));
    for (const BbcKey& k : BbcKeys) {
      if (lower == k.plain) {
        key = &k;
        shift = false;
        return true;
      }
    }
    return false;
  }
  // Plain texts are searched before shifted ones, so a character that two keys can type goes to
  // the key that types it unshifted. Space appears on both sides of its key and is found here with
  // shift false.
  for (const BbcKey& k : BbcKeys) {
    if (character == k.plain) {
      key = &k;
      shift = false;
      return true;
    }
  }
  // This search is reached only for characters that no key types unshifted. For example, "(" finds
  // key 8 with shift true.
  for (const BbcKey& k : BbcKeys) {
    if (character == k.shifted) {
      key = &k;
      shift = true;
      return true;
    }
  }
  return false;
}
