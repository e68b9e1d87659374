// Key names, the button-to-key map and the key table.
#include "frontend/keys.h"

#include <SDL/SDL_keysym.h>

#include <cstring>
#include <string>

#include "core/log.h"
#include "core/regularfile.h"

namespace {
// The console's joystick buttons.
constexpr int ButtonUp = 0, ButtonLeft = 2, ButtonDown = 4, ButtonRight = 6, ButtonSelect = 9;
// START (8) has no constant here, so no key-map line and no map pair can ever give it a key.
constexpr int ButtonA = 12, ButtonB = 13, ButtonY = 14, ButtonX = 15;
}  // namespace

// One pair per mapped button. ButtonMapSet only rewrites the key half of a pair that already
// exists, so this list fixes for good which nine buttons can carry a key. By the key table, LEFT
// on z presses row 6, column 1 of the BBC matrix.
const ButtonKeyPair ButtonKeyMapDefaults[ButtonKeyMapSize] = {
    {ButtonLeft, SDLK_z},      {ButtonRight, SDLK_x},  {ButtonUp, SDLK_QUOTE}, {ButtonDown, SDLK_SLASH},
    {ButtonA, SDLK_SPACE},     {ButtonB, SDLK_RETURN}, {ButtonX, SDLK_n},      {ButtonY, SDLK_y},
    {ButtonSelect, SDLK_F10},
};

// Starts with the same nine pairs as the defaults. A key-map file only overwrites the buttons it
// names, so files loaded one after another build on each other rather than starting from this
// list.
ButtonKeyPair ButtonKeyMap[ButtonKeyMapSize] = {
    {ButtonLeft, SDLK_z},      {ButtonRight, SDLK_x},  {ButtonUp, SDLK_QUOTE}, {ButtonDown, SDLK_SLASH},
    {ButtonA, SDLK_SPACE},     {ButtonB, SDLK_RETURN}, {ButtonX, SDLK_n},      {ButtonY, SDLK_y},
    {ButtonSelect, SDLK_F10},
};

// Host keys on the BBC keyboard: (row, column) as the matrix wires them.
const HostKeyMapping HostKeyTable[HostKeyTableSize] = {
    {SDLK_TAB, 6, 0},       {SDLK_RETURN, 4, 9},     {SDLK_LCTRL, 0, 1},     {SDLK_RCTRL, 0, 1},
    {SDLK_LSHIFT, 0, 0},    {SDLK_RSHIFT, 0, 0},     {SDLK_CAPSLOCK, 4, 0},  {SDLK_LSUPER, 4, 0},
    {SDLK_ESCAPE, 7, 0},    {SDLK_SPACE, 6, 2},      {SDLK_LEFT, 1, 9},      {SDLK_UP, 3, 9},
    {SDLK_RIGHT, 7, 9},     {SDLK_DOWN, 2, 9},       {SDLK_DELETE, 5, 9},    {SDLK_BACKSPACE, 5, 9},
    {SDLK_INSERT, 6, 9},    {SDLK_0, 2, 7},          {SDLK_1, 3, 0},         {SDLK_2, 3, 1},
    {SDLK_3, 1, 1},         {SDLK_4, 1, 2},          {SDLK_5, 1, 3},         {SDLK_6, 3, 4},
    {SDLK_7, 2, 4},         {SDLK_8, 1, 5},          {SDLK_9, 2, 6},         {SDLK_a, 4, 1},
    {SDLK_b, 6, 4},         {SDLK_c, 5, 2},          {SDLK_d, 3, 2},         {SDLK_e, 2, 2},
    {SDLK_f, 4, 3},         {SDLK_g, 5, 3},          {SDLK_h, 5, 4},         {SDLK_i, 2, 5},
    {SDLK_j, 4, 5},         {SDLK_k, 4, 6},          {SDLK_l, 5, 6},         {SDLK_m, 6, 5},
    {SDLK_n, 5, 5},         {SDLK_o, 3, 6},          {SDLK_p, 3, 7},         {SDLK_q, 1, 0},
    {SDLK_r, 3, 3},         {SDLK_s, 5, 1},          {SDLK_t, 2, 3},         {SDLK_u, 3, 5},
    {SDLK_v, 6, 3},         {SDLK_w, 2, 1},          {SDLK_x, 4, 2},         {SDLK_y, 4, 4},
    {SDLK_z, 6, 1},         {SDLK_F10, 2, 0},        {SDLK_F1, 7, 1},        {SDLK_F2, 7, 2},
    {SDLK_F3, 7, 3},        {SDLK_F4, 1, 4},         {SDLK_F5, 7, 4},        {SDLK_F6, 7, 5},
    {SDLK_F7, 1, 6},        {SDLK_F8, 7, 6},         {SDLK_F9, 7, 7},        {SDLK_MINUS, 5, 7},
    {SDLK_COMMA, 6, 6},     {SDLK_EQUALS, 1, 7},     {SDLK_PERIOD, 6, 7},    {SDLK_BACKQUOTE, 2, 8},
    {SDLK_SEMICOLON, 4, 7}, {SDLK_QUOTE, 4, 8},      {SDLK_SLASH, 6, 8},     {SDLK_HASH, 1, 8},
    {SDLK_PAUSE, -2, -2},   {-1, -1, -1},
};

// The key-name vocabulary. A code listed twice is shown by its first name;
// both names are read.
const HostKeyNameEntry HostKeyNames[] = {
    {SDLK_BACKSPACE, "BACKSPACE"}, {SDLK_TAB, "TAB"}, {SDLK_CLEAR, "CLEAR"}, {SDLK_RETURN, "RETURN"},
    {SDLK_PAUSE, "PAUSE"}, {SDLK_ESCAPE, "ESCAPE"}, {SDLK_SPACE, "SPACE"}, {SDLK_EXCLAIM, "EXCLAIM"},
    {SDLK_QUOTEDBL, "QUOTEDBL"}, {SDLK_HASH, "HASH"}, {SDLK_DOLLAR, "DOLLAR"}, {SDLK_AMPERSAND, "AMPERSAND"},
    {SDLK_QUOTE, "QUOTE"}, {SDLK_QUOTE, "COLON"}, {SDLK_LEFTPAREN, "LEFTPAREN"}, {SDLK_RIGHTPAREN, "RIGHTPAREN"},
    {SDLK_ASTERISK, "ASTERISK"}, {SDLK_PLUS, "PLUS"}, {SDLK_COMMA, "COMMA"}, {SDLK_MINUS, "MINUS"},
    {SDLK_PERIOD, "PERIOD"}, {SDLK_SLASH, "SLASH"},
    {SDLK_0, "0"}, {SDLK_1, "1"}, {SDLK_2, "2"}, {SDLK_3, "3"}, {SDLK_4, "4"},
    {SDLK_5, "5"}, {SDLK_6, "6"}, {SDLK_7, "7"}, {SDLK_8, "8"}, {SDLK_9, "9"},
    {SDLK_SEMICOLON, "SEMICOLON"}, {SDLK_LESS, "LESS"}, {SDLK_EQUALS, "EQUALS"}, {SDLK_GREATER, "GREATER"},
    {SDLK_QUESTION, "QUESTION"}, {SDLK_AT, "AT"}, {SDLK_LEFTBRACKET, "LEFTBRACKET"},
    {SDLK_BACKSLASH, "BACKSLASH"}, {SDLK_RIGHTBRACKET, "RIGHTBRACKET"}, {SDLK_CARET, "CARET"},
    {SDLK_UNDERSCORE, "UNDERSCORE"}, {SDLK_BACKQUOTE, "BACKQUOTE"},
    {SDLK_a, "a"}, {SDLK_b, "b"}, {SDLK_c, "c"}, {SDLK_d, "d"}, {SDLK_e, "e"}, {SDLK_f, "f"},
    {SDLK_g, "g"}, {SDLK_h, "h"}, {SDLK_i, "i"}, {SDLK_j, "j"}, {SDLK_k, "k"}, {SDLK_l, "l"},
    {SDLK_m, "m"}, {SDLK_n, "n"}, {SDLK_o, "o"}, {SDLK_p, "p"}, {SDLK_q, "q"}, {SDLK_r, "r"},
    {SDLK_s, "s"}, {SDLK_t, "t"}, {SDLK_u, "u"}, {SDLK_v, "v"}, {SDLK_w, "w"}, {SDLK_x, "x"},
    {SDLK_y, "y"}, {SDLK_z, "z"},
    {SDLK_DELETE, "DELETE"},
    {SDLK_KP0, "KP0"}, {SDLK_KP1, "KP1"}, {SDLK_KP2, "KP2"}, {SDLK_KP3, "KP3"}, {SDLK_KP4, "KP4"},
    {SDLK_KP5, "KP5"}, {SDLK_KP6, "KP6"}, {SDLK_KP7, "KP7"}, {SDLK_KP8, "KP8"}, {SDLK_KP9, "KP9"},
    {SDLK_KP_PERIOD, "KP_PERIOD"}, {SDLK_KP_DIVIDE, "KP_DIVIDE"}, {SDLK_KP_MULTIPLY, "KP_MULTIPLY"},
    {SDLK_KP_MINUS, "KP_MINUS"}, {SDLK_KP_PLUS, "KP_PLUS"}, {SDLK_KP_ENTER, "KP_ENTER"},
    {SDLK_KP_EQUALS, "KP_EQUALS"},
    {SDLK_UP, "UP"}, {SDLK_DOWN, "DOWN"}, {SDLK_RIGHT, "RIGHT"}, {SDLK_LEFT, "LEFT"},
    {SDLK_INSERT, "INSERT"}, {SDLK_HOME, "HOME"}, {SDLK_END, "END"}, {SDLK_PAGEUP, "PAGEUP"},
    {SDLK_PAGEDOWN, "PAGEDOWN"},
    {SDLK_F1, "F1"}, {SDLK_F2, "F2"}, {SDLK_F3, "F3"}, {SDLK_F4, "F4"}, {SDLK_F5, "F5"},
    {SDLK_F6, "F6"}, {SDLK_F7, "F7"}, {SDLK_F8, "F8"}, {SDLK_F9, "F9"},
    {SDLK_F10, "F0"}, {SDLK_F10, "F10"},
    {SDLK_F11, "F11"}, {SDLK_F12, "F12"}, {SDLK_F13, "F13"}, {SDLK_F14, "F14"}, {SDLK_F15, "F15"},
    {SDLK_NUMLOCK, "NUMLOCK"}, {SDLK_CAPSLOCK, "CAPSLOCK"}, {SDLK_SCROLLOCK, "SCROLLOCK"},
    {SDLK_RSHIFT, "RSHIFT"}, {SDLK_LSHIFT, "LSHIFT"}, {SDLK_LSHIFT, "SHIFT"},
    {SDLK_RCTRL, "RCTRL"}, {SDLK_LCTRL, "LCTRL"}, {SDLK_LCTRL, "CTRL"},
    {SDLK_RALT, "RALT"}, {SDLK_LALT, "LALT"}, {SDLK_RMETA, "RMETA"}, {SDLK_LMETA, "LMETA"},
    {SDLK_LSUPER, "LSUPER"}, {SDLK_RSUPER, "RSUPER"}, {SDLK_MODE, "MODE"}, {SDLK_HELP, "HELP"},
    {SDLK_PRINT, "PRINT"}, {SDLK_SYSREQ, "SYSREQ"}, {SDLK_BREAK, "BREAK"}, {SDLK_MENU, "MENU"},
    {SDLK_POWER, "POWER"}, {SDLK_EURO, "EURO"},
};
// Taken from the array's own size, so it stays right as names are added. It counts names, not
// codes: QUOTE and COLON count twice.
const int HostKeyNameCount = sizeof HostKeyNames / sizeof HostKeyNames[0];

namespace {

// A button's name in a key-map file and its joystick number.
struct ButtonName {
  const char* name;
  int button;
};
// Exactly the nine buttons of ButtonKeyMap. Order is of no consequence, since ButtonNameToId
// compares every entry with strcmp.
const ButtonName ButtonNames[] = {
    {"UP", ButtonUp}, {"LEFT", ButtonLeft}, {"DOWN", ButtonDown}, {"RIGHT", ButtonRight}, {"A", ButtonA},
    {"B", ButtonB},   {"X", ButtonX},       {"Y", ButtonY},       {"SELECT", ButtonSelect},
};

}  // namespace

// Scans all nine pairs. A number that is in none of them, START for one, leaves the map as it was.
// A key of -1, as KeymapParseFile stores for an unknown key name, makes the button press nothing:
// HostKeyToMatrix gives -1, -1 for it.
void ButtonMapSet(int button, int key) {
  for (ButtonKeyPair& pair : ButtonKeyMap) {
    if (pair.button == button) pair.key = key;
  }
}

// With no pair for the button, the button number itself comes back, read from then on as if it
// were a key code.
int ButtonMapLookup(int button) {
  for (const ButtonKeyPair& pair : ButtonKeyMap) {
    if (pair.button == button) return pair.key;
  }
  return button;
}

// Exact and case-sensitive: "up" and "UP " both give -1. KeymapParseFile trims nothing, so spaces
// around '=' make the name unknown.
int ButtonNameToId(const char* name) {
  if (!name) return -1;
  for (const ButtonName& b : ButtonNames) {
    if (std::strcmp(name, b.name) == 0) return b.button;
  }
  return -1;
}

// Names are unique but codes are not, so several names may give one code: "COLON" gives the QUOTE
// key's code, "F0" and "F10" both give SDLK_F10.
int HostKeyFromName(const char* name) {
  if (!name) return -1;
  for (const HostKeyNameEntry& k : HostKeyNames) {
    if (std::strcmp(name, k.name) == 0) return k.code;
  }
  return -1;
}

// The first entry holding the code wins, so SDLK_F10 is shown as "F0" and SDLK_LSHIFT as "LSHIFT".
// No entry holds -1, so a button cleared by an unknown key name is shown as "UNKNOWN". The result
// is a string literal and is never freed.
const char* HostKeyName(int code) {
  for (const HostKeyNameEntry& k : HostKeyNames) {
    if (k.code == code) return k.name;
  }
  return "UNKNOWN";
}

// Walks the table until the key or the terminator, so the table must end with key -1. A key of -1
// stops at the terminator too. Either way the terminator's -1, -1 comes out, while PAUSE gives -2,
// -2. Note the order: column is the first pointer, though the table holds row first. A null
// pointer is simply not written.
int HostKeyToMatrix(int key, int* column, int* row) {
  int i = 0;
  while (HostKeyTable[i].key != -1 && HostKeyTable[i].key != key) ++i;
  // The terminator's -1, -1 when nothing matched.
  if (row) *row = HostKeyTable[i].row;
  if (column) *column = HostKeyTable[i].column;
  return 1;
}

// Only -1 counts as absent, so PAUSE (row -2) is on the keyboard. A key that has a name but no
// table entry, F11 for one, is not.
bool HostKeyOnBbcKeyboard(int key) {
  int row = -1, column = -1;
  HostKeyToMatrix(key, &column, &row);
  return row != -1;
}

// Longest line a key map may hold; a longer one is no mapping at all.
constexpr size_t KeymapLineLimit = 511;

// Line number counting every line read, comments and blank lines included, so warnings quote the
// file's own numbering.
void KeymapParseFile(FILE* file) {
  if (!file) return;
  int number = 0;
  for (;;) {
    // Each line is read whole, so that the tail of an over-long line can
    // never be taken for a line of its own.
    std::string line;
    bool tooLong = false;
    int c;
    // Characters past the limit are still consumed, up to the newline, but are dropped.
    while ((c = std::getc(file)) != EOF && c != '\n') {
      if (line.size() < KeymapLineLimit) line += static_cast<char>(c);
      else tooLong = true;
    }
    // Ends only at end of file with nothing gathered. A last line with no newline, such as
    // "A=SPACE" then EOF, is still applied, and the next pass stops here.
    if (c == EOF && line.empty() && !tooLong) break;
    ++number;
    if (tooLong) {
      LogWarn("%sKey-map line %d is longer than %zu characters; it is skipped", LOG_POS, number, KeymapLineLimit);
      continue;
    }
    // Everything from the first CR on is cut, so files with CRLF line ends read as LF files do.
    const size_t cr = line.find('\r');
    if (cr != std::string::npos) line.resize(cr);
    // A NUL ends the line as it would end a C string.
    const size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    // A comment needs '#' in the very first column; "  #A=x" goes on to the '=' search.
    if (!line.empty() && line[0] == '#') continue;
    if (line.find_first_not_of(" \t") == std::string::npos) continue;  // a blank line
    // The first '=' splits the line, so "A==" names the key "=", which no entry has.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      LogWarn("%sKey-map line %d \"%s\" has no '=' between a button and a key; it is skipped", LOG_POS, number,
              line.c_str());
      continue;
    }
    const std::string button = line.substr(0, equals);
    const std::string key = line.substr(equals + 1);
    const int id = ButtonNameToId(button.c_str());
    if (id < 0) {
      LogWarn("%sKey-map line %d \"%s\": no button is called \"%s\" (UP, DOWN, LEFT, RIGHT, A, B, X, Y and "
              "SELECT, in capitals); it is skipped",
              LOG_POS, number, line.c_str(), button.c_str());
      continue;
    }
    // An unknown name gives -1, which is still stored below, so such a line clears the button's
    // old key rather than keeping it.
    const int code = HostKeyFromName(key.c_str());
    if (code < 0) {
      LogWarn("%sKey-map line %d \"%s\": no key is called \"%s\"; the button presses no key", LOG_POS, number,
              line.c_str(), key.c_str());
    } else if (!HostKeyOnBbcKeyboard(code)) {
      // A host key the BBC keyboard has no place for: the name is known, but
      // the button would press nothing. SDL's own BREAK key is one of them;
      // the BBC's BREAK lies on PAUSE.
      LogWarn("%sKey-map line %d \"%s\": the key \"%s\" has no place on the BBC keyboard%s; the button "
              "presses no key",
              LOG_POS, number, line.c_str(), key.c_str(), code == SDLK_BREAK ? " (BREAK is PAUSE)" : "");
    }
    // Reached for known, unknown and off-keyboard keys alike. A later line for the same button
    // overrides an earlier one.
    ButtonMapSet(id, code);
  }
}

// 0 means only that the file opened; lines rejected while parsing are logged but do not change the
// result.
int KeymapLoadFile(const std::string& path) {
  FILE* file = OpenRegularFile(path, "r");
  if (!file) return 1;
  KeymapParseFile(file);
  std::fclose(file);
  return 0;
}
