// Key names, the button-to-key map and the key table.
//
// The handheld has no keyboard: each of its nine mapped joystick buttons
// names a host key (an SDL 1.2 key code) in ButtonKeyMap, and HostKeyTable
// places each host key on the BBC keyboard matrix as a (row, column) pair;
// row and column -2 stand for the BREAK key, which is not in the matrix.
// Several host keys may share one BBC key (both SHIFTs, both CTRLs, DELETE
// and BACKSPACE, CAPSLOCK and the left Windows key).
//
// Use: the main loop turns a button into a key with ButtonMapLookup, the
// key into a matrix position with HostKeyToMatrix, and presses or releases
// it; a negative position presses nothing. Key-map files (lines of the form
// BUTTON=KEY, '#' starting a comment) rewrite the map through
// KeymapParseFile. Button and key names compare exactly, with case; the key
// names are SDL 1.2's, with COLON read as the QUOTE key and F10 as F0 (the
// BBC's f0 key lies on it).
#pragma once

#include <cstdio>
#include <string>

// Buttons are the numbers the console's joystick driver reports: UP 0,
// LEFT 2, DOWN 4, RIGHT 6, START 8, SELECT 9, A 12, B 13, Y 14, X 15.
struct ButtonKeyPair {
  int button;  // joystick button number
  int key;     // SDL key code, -1 for none
};
constexpr int ButtonKeyMapSize = 9;
extern ButtonKeyPair ButtonKeyMap[ButtonKeyMapSize];
// The map as the program starts with it.
extern const ButtonKeyPair ButtonKeyMapDefaults[ButtonKeyMapSize];

struct HostKeyMapping {
  int key;     // SDL key code; -1 ends the table
  int row;     // BBC keyboard row 0-7, -2 for BREAK
  int column;  // BBC keyboard column 0-9, -2 for BREAK
};
constexpr int HostKeyTableSize = 74;  // 73 keys and the terminator
extern const HostKeyMapping HostKeyTable[HostKeyTableSize];

// The key-name vocabulary: SDL 1.2's key codes, each with every name read
// for it; the first entry of a code holds the name it is shown by.
struct HostKeyNameEntry {
  int code;
  const char* name;
};
extern const HostKeyNameEntry HostKeyNames[];
extern const int HostKeyNameCount;

// Stores key in the pair of that button; any other number changes nothing.
void ButtonMapSet(int button, int key);
// The key of the button's pair, or the button number itself when it has none.
int ButtonMapLookup(int button);
// "UP", "LEFT", "DOWN", "RIGHT", "A", "B", "X", "Y", "SELECT"; else -1.
int ButtonNameToId(const char* name);
// The SDL key code of a key name, or -1.
int HostKeyFromName(const char* name);
// The name shown for a key code, or "UNKNOWN".
const char* HostKeyName(int code);
// The BBC matrix position of a host key into *column and *row; -1, -1 when
// it has none. Always returns 1.
int HostKeyToMatrix(int key, int* column, int* row);
// Whether the key table places the host key on the BBC keyboard (BREAK
// included); a button mapped to any other key presses nothing.
bool HostKeyOnBbcKeyboard(int key);

// Applies every BUTTON=KEY line of an open text file to the map; lines are
// read at most 511 characters at a time. A line it cannot use, and one whose
// key has no place on the BBC keyboard, is warned of with its line number.
void KeymapParseFile(FILE* file);
// Opens and parses a key-map file: 0 when read, 1 when it cannot be opened.
int KeymapLoadFile(const std::string& path);
