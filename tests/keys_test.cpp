// Key names, the button-to-key map, key-map files and the key table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/bbckeyboard.h"
#include "frontend/keys.h"
#include "tests/machine_test_support.h"

namespace {

// The console's joystick buttons.
constexpr int Gp2xUp = 0, Gp2xLeft = 2, Gp2xDown = 4, Gp2xRight = 6, Gp2xStart = 8, Gp2xSelect = 9;
// These ids are the ones ButtonNameToId gives for "A", "B", "Y" and "X", so the tests can look
// them up in the map directly.
constexpr int Gp2xA = 12, Gp2xB = 13, Gp2xY = 14, Gp2xX = 15;

// One entry of the vocabulary: a code, and the name HostKeyFromName reads for it and HostKeyName
// shows for it.
struct NamedCode {
  int code;
  std::string name;
};

// The key-name vocabulary with SDL 1.2's numbers, each code with the name it
// is shown by.
std::vector<NamedCode> Vocabulary() {
  // Only the irregular names are listed here; the digits, letters, keypad digits and function keys
  // follow as runs of codes.
  std::vector<NamedCode> v = {
      {8, "BACKSPACE"},  {9, "TAB"},           {12, "CLEAR"},       {13, "RETURN"},       {19, "PAUSE"},
      {27, "ESCAPE"},    {32, "SPACE"},        {33, "EXCLAIM"},     {34, "QUOTEDBL"},     {35, "HASH"},
      {36, "DOLLAR"},    {38, "AMPERSAND"},    {39, "QUOTE"},       {40, "LEFTPAREN"},    {41, "RIGHTPAREN"},
      {42, "ASTERISK"},  {43, "PLUS"},         {44, "COMMA"},       {45, "MINUS"},        {46, "PERIOD"},
      {47, "SLASH"},     {59, "SEMICOLON"},    {60, "LESS"},        {61, "EQUALS"},       {62, "GREATER"},
      {63, "QUESTION"},  {64, "AT"},           {91, "LEFTBRACKET"}, {92, "BACKSLASH"},    {93, "RIGHTBRACKET"},
      {94, "CARET"},     {95, "UNDERSCORE"},   {96, "BACKQUOTE"},   {127, "DELETE"},      {266, "KP_PERIOD"},
      {267, "KP_DIVIDE"}, {268, "KP_MULTIPLY"}, {269, "KP_MINUS"},  {270, "KP_PLUS"},     {271, "KP_ENTER"},
      {272, "KP_EQUALS"}, {273, "UP"},         {274, "DOWN"},       {275, "RIGHT"},       {276, "LEFT"},
      {277, "INSERT"},   {278, "HOME"},        {279, "END"},        {280, "PAGEUP"},      {281, "PAGEDOWN"},
      {291, "F0"},       {300, "NUMLOCK"},     {301, "CAPSLOCK"},   {302, "SCROLLOCK"},   {303, "RSHIFT"},
      {304, "LSHIFT"},   {305, "RCTRL"},       {306, "LCTRL"},      {307, "RALT"},        {308, "LALT"},
      {309, "RMETA"},    {310, "LMETA"},       {311, "LSUPER"},     {312, "RSUPER"},      {313, "MODE"},
      {315, "HELP"},     {316, "PRINT"},       {317, "SYSREQ"},     {318, "BREAK"},       {319, "MENU"},
      {320, "POWER"},    {321, "EURO"},
  };
  // Digits take their ASCII codes, 48 to 57, so "7" is 55.
  for (int d = 0; d <= 9; ++d) v.push_back({48 + d, std::string(1, static_cast<char>('0' + d))});
  // Lower-case letters take 97 to 122, which is why the key-map cases expect 120 for "x" and 122
  // for "z".
  for (int l = 0; l < 26; ++l) v.push_back({97 + l, std::string(1, static_cast<char>('a' + l))});
  for (int k = 0; k <= 9; ++k) v.push_back({256 + k, "KP" + std::to_string(k)});
  // F1 to F9 are 282 to 290; F10 would be 291, which the list above already names F0, so this run
  // stops at 9.
  for (int f = 1; f <= 9; ++f) v.push_back({281 + f, "F" + std::to_string(f)});
  // F11 to F15 carry on at 292 to 296 after the gap.
  for (int f = 11; f <= 15; ++f) v.push_back({281 + f, "F" + std::to_string(f)});
  return v;
}

// Each name reads to its code and each code shows that same name, so showing a code and reading it
// back gives the code again.
TEST(KeyNames, NameToCodeToNameRoundTrip) {
  for (const NamedCode& k : Vocabulary()) {
    EXPECT_EQ(HostKeyFromName(k.name.c_str()), k.code) << k.name;
    EXPECT_EQ(HostKeyName(k.code), k.name) << k.code;
    EXPECT_EQ(HostKeyFromName(HostKeyName(k.code)), k.code) << k.code;
  }
}

// A second name reads to an existing code, but HostKeyName still shows the vocabulary's name.
// COLON and QUOTE share 39, and F10 and F0 share 291.
TEST(KeyNames, SecondNamesAreReadButNotShown) {
  const struct {
    const char* alias;
    int code;
    const char* shown;
  } aliases[] = {{"COLON", 39, "QUOTE"}, {"F10", 291, "F0"}, {"SHIFT", 304, "LSHIFT"}, {"CTRL", 306, "LCTRL"}};
  for (const auto& a : aliases) {
    EXPECT_EQ(HostKeyFromName(a.alias), a.code) << a.alias;
    EXPECT_STREQ(HostKeyName(a.code), a.shown);
  }
}

// Reading is exact and case-sensitive: lower case, a trailing blank, "KP10" and "F16" past their
// runs, the empty string and null all give -1. Codes the vocabulary does not name show as
// "UNKNOWN".
TEST(KeyNames, UnknownNamesAndCodes) {
  for (const char* name : {"space", "Return", "f1", "", "COLON ", "KP10", "F16", "UNKNOWN"}) {
    EXPECT_EQ(HostKeyFromName(name), -1) << "'" << name << "'";
  }
  EXPECT_EQ(HostKeyFromName(nullptr), -1);
  // 58 is SDL's own colon code, which the vocabulary does not name.
  for (int code : {-1, 0, 58, 128, 255, 314, 322, 1000}) EXPECT_STREQ(HostKeyName(code), "UNKNOWN") << code;
}

// Only the nine names in capitals map to ids; "START" gives -1 even though button 8 exists.
TEST(ButtonNames, TheNineMappableButtons) {
  const struct {
    const char* name;
    int id;
  } cases[] = {{"UP", 0},  {"LEFT", 2}, {"DOWN", 4},   {"RIGHT", 6},  {"A", 12},   {"B", 13},
               {"X", 15},  {"Y", 14},   {"SELECT", 9}, {"START", -1}, {"up", -1},  {"B ", -1},
               {"", -1},   {"a", -1}};
  for (const auto& c : cases) EXPECT_EQ(ButtonNameToId(c.name), c.id) << c.name;
}

// ButtonKeyMap is global and every parse writes into it, so each test starts and ends with the
// built-in map; otherwise one test's map would leak into the next.
class ButtonMapTest : public ::testing::Test {
 protected:
  void SetUp() override { std::memcpy(ButtonKeyMap, ButtonKeyMapDefaults, sizeof ButtonKeyMap); }
  void TearDown() override { std::memcpy(ButtonKeyMap, ButtonKeyMapDefaults, sizeof ButtonKeyMap); }

  // The text goes into an unnamed temporary file, which is rewound so the parser reads it from the
  // start; closing the file removes it.
  static void ParseText(const std::string& text) {
    FILE* file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    KeymapParseFile(file);
    std::fclose(file);
  }
};

// HostKeyToMatrix takes column before row and returns 1; each default button's key must land on
// the BBC matrix position given here.
TEST_F(ButtonMapTest, BuiltInMapPressesTheseBbcKeys) {
  const struct {
    int button;
    const char* keyName;
    int row, column;
  } cases[] = {
      {Gp2xLeft, "z", 6, 1},       {Gp2xRight, "x", 4, 2}, {Gp2xUp, "QUOTE", 4, 8},
      {Gp2xDown, "SLASH", 6, 8},   {Gp2xA, "SPACE", 6, 2}, {Gp2xB, "RETURN", 4, 9},
      {Gp2xX, "n", 5, 5},          {Gp2xY, "y", 4, 4},     {Gp2xSelect, "F0", 2, 0},
  };
  for (const auto& c : cases) {
    const int key = ButtonMapLookup(c.button);
    EXPECT_STREQ(HostKeyName(key), c.keyName) << c.button;
    int row = 0, column = 0;
    EXPECT_EQ(HostKeyToMatrix(key, &column, &row), 1);
    EXPECT_EQ(row, c.row) << c.keyName;
    EXPECT_EQ(column, c.column) << c.keyName;
  }
  // START has no pair: the lookup gives the button number back.
  EXPECT_EQ(ButtonMapLookup(Gp2xStart), Gp2xStart);
  // Any number with no entry also comes back unchanged.
  EXPECT_EQ(ButtonMapLookup(99), 99);
}

// Each case starts from the built-in map and lists only the buttons that change; a key of -1 means
// the key name was not recognised. In "B = SPACE" the button name is "B ", which is no button, so
// the line is skipped. In "X= z" the button is X but the key " z" is unknown, so X gets -1.
TEST_F(ButtonMapTest, KeyMapFileLines) {
  struct Change {
    int button;
    int key;
  };
  struct Case {
    const char* what;
    std::string text;
    // A button named twice in the list takes its last entry, since the loop below keeps the last
    // match.
    std::vector<Change> changes;  // every other button keeps its built-in key
  };
  const Case cases[] = {
      {"PAUSE makes B the BREAK button", "B=PAUSE\n", {{Gp2xB, 19}}},
      {"a blank beside '=' is part of the name", "B = SPACE\nA =RETURN\nX= z\n", {{Gp2xX, -1}}},
      {"F10 and F0 are the same key", "SELECT=F10\nX=F0\n", {{Gp2xSelect, 291}, {Gp2xX, 291}}},
      {"START is not mappable", "START=SPACE\n", {}},
      {"a key name in the wrong case presses nothing", "A=space\n", {{Gp2xA, -1}}},
      {"comments", "# A=x\n#B=z\n", {}},
      {"lines without '=' and an empty button name", "A\n\n=x\nAx\n", {}},
      {"only the first '=' splits", "A=x=y\n", {{Gp2xA, -1}}},
      {"CRLF line ends", "A=x\r\nB=z\r\n", {{Gp2xA, 120}, {Gp2xB, 122}}},
      {"a later line for the same button wins", "A=x\nUP=HOME\nA=y\n", {{Gp2xA, 121}, {Gp2xUp, 278}}},
      {"the last line needs no line end", "LEFT=COLON", {{Gp2xLeft, 39}}},
      {"a line too long is skipped whole, never split", "#" + std::string(510, 'c') + "Y=TAB\nA=x\n",
       {{Gp2xA, 120}}},
      {"a line of 511 characters is still one line", "B=" + std::string(509, 'q') + "\nA=x\n",
       {{Gp2xB, -1}, {Gp2xA, 120}}},
      {"every button", "UP=1\nLEFT=2\nDOWN=3\nRIGHT=4\nA=5\nB=6\nX=7\nY=8\nSELECT=9\n",
       {{Gp2xUp, 49}, {Gp2xLeft, 50}, {Gp2xDown, 51}, {Gp2xRight, 52}, {Gp2xA, 53}, {Gp2xB, 54},
        {Gp2xX, 55}, {Gp2xY, 56}, {Gp2xSelect, 57}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so the map is reset between them; each case's changes are then
    // measured from the defaults alone.
    std::memcpy(ButtonKeyMap, ButtonKeyMapDefaults, sizeof ButtonKeyMap);
    ParseText(c.text);
    // Every slot is checked: a parse keeps each slot's button and may change only its key.
    for (int i = 0; i < ButtonKeyMapSize; ++i) {
      int expected = ButtonKeyMapDefaults[i].key;
      for (const Change& ch : c.changes) {
        if (ch.button == ButtonKeyMapDefaults[i].button) expected = ch.key;
      }
      EXPECT_EQ(ButtonKeyMap[i].button, ButtonKeyMapDefaults[i].button);
      EXPECT_EQ(ButtonKeyMap[i].key, expected) << "button " << ButtonKeyMap[i].button;
    }
  }
}

TEST_F(ButtonMapTest, SkippedAndUnknownLinesAreWarnedOfByNumber) {
  LogCapture log;
  ParseText("# map\nA=space\n" + std::string(600, 'B') + "\nB=RETURN\n\n  \na=x\nSTART=SPACE\nAx\n=x\nX=y\n");
  const std::string text = log.Text();
  const char* const warnings[] = {
      "line 2 \"A=space\": no key is called \"space\"",
      "line 3 is longer than 511 characters; it is skipped",
      "line 7 \"a=x\": no button is called \"a\" (UP, DOWN, LEFT, RIGHT, A, B, X, Y and SELECT, in capitals); "
      "it is skipped",
      "line 8 \"START=SPACE\": no button is called \"START\"",
      "line 9 \"Ax\" has no '=' between a button and a key; it is skipped",
      "line 10 \"=x\": no button is called \"\"",
  };
  EXPECT_EQ(CountOccurrences(text, "[WARN]  "), 6u) << text;
  for (const char* warning : warnings) EXPECT_NE(text.find(warning), std::string::npos) << warning << "\n" << text;
  // The good lines and the blank ones say nothing.
  for (const char* quiet : {"line 1 ", "line 4", "line 5", "line 6", "line 11"})
    EXPECT_EQ(text.find(quiet), std::string::npos) << quiet << "\n" << text;
  EXPECT_EQ(ButtonMapLookup(Gp2xB), 13);
  EXPECT_EQ(ButtonMapLookup(Gp2xX), 121);
}

// Keys whose table position is row -1 are warned of once, yet the button still holds the named
// key. PAUSE (the BREAK position) and shared positions such as SHIFT's raise no warning.
TEST_F(ButtonMapTest, KeysWithNoPlaceOnTheBbcKeyboardAreWarnedOfByNumber) {
  const struct {
    const char* line;
    const char* warning;  // null: the line says nothing
  } cases[] = {
      {"X=LEFTBRACKET", "line 2 \"X=LEFTBRACKET\": the key \"LEFTBRACKET\" has no place on the BBC keyboard; "
                        "the button presses no key"},
      {"Y=BACKSLASH", "line 2 \"Y=BACKSLASH\": the key \"BACKSLASH\" has no place on the BBC keyboard;"},
      {"UP=RIGHTBRACKET", "line 2 \"UP=RIGHTBRACKET\": the key \"RIGHTBRACKET\" has no place"},
      // SDL's BREAK key is not the BBC's: that one lies on PAUSE.
      {"SELECT=BREAK", "line 2 \"SELECT=BREAK\": the key \"BREAK\" has no place on the BBC keyboard (BREAK is "
                       "PAUSE); the button presses no key"},
      {"A=HOME", "line 2 \"A=HOME\": the key \"HOME\" has no place"},
      {"B=KP0", "line 2 \"B=KP0\": the key \"KP0\" has no place"},
      {"LEFT=AT", "line 2 \"LEFT=AT\": the key \"AT\" has no place"},
      {"B=PAUSE", nullptr},
      {"A=COLON", nullptr},
      {"X=SHIFT", nullptr},
      {"SELECT=F10", nullptr},
      {"DOWN=INSERT", nullptr},
      {"RIGHT=LSUPER", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::memcpy(ButtonKeyMap, ButtonKeyMapDefaults, sizeof ButtonKeyMap);
    LogCapture log;
    ParseText(std::string("# map\n") + c.line + "\n");
    const std::string text = log.Text();
    if (!c.warning) {
      EXPECT_EQ(text.find("[WARN]"), std::string::npos) << text;
      continue;
    }
    EXPECT_EQ(CountOccurrences(text, "[WARN]  "), 1u) << text;
    EXPECT_NE(text.find(c.warning), std::string::npos) << text;
    // The button holds the key as named, and the key-map box shows it so.
    const std::string line = c.line;
    const size_t equals = line.find('=');
    const int button = ButtonNameToId(line.substr(0, equals).c_str());
    EXPECT_EQ(HostKeyName(ButtonMapLookup(button)), line.substr(equals + 1));
  }
  // Every name of the vocabulary: warned of exactly when the key table has
  // no place for it.
  for (int i = 0; i < HostKeyNameCount; ++i) {
    const HostKeyNameEntry& k = HostKeyNames[i];
    LogCapture log;
    ParseText(std::string("A=") + k.name + "\n");
    int row = 0, column = 0;
    HostKeyToMatrix(k.code, &column, &row);
    EXPECT_EQ(log.Text().find("has no place on the BBC keyboard") != std::string::npos, row == -1) << k.name;
  }
}

// PAUSE sits at -2,-2, the position used for BREAK; a key that is not recognised (-1) sits at
// -1,-1. F10 is shown as F0.
TEST_F(ButtonMapTest, BreakButtonAndShownNames) {
  ParseText("B=PAUSE\nSELECT=F10\nA=space\n");
  EXPECT_STREQ(HostKeyName(ButtonMapLookup(Gp2xB)), "PAUSE");
  EXPECT_STREQ(HostKeyName(ButtonMapLookup(Gp2xSelect)), "F0");
  EXPECT_STREQ(HostKeyName(ButtonMapLookup(Gp2xA)), "UNKNOWN");
  int row = 0, column = 0;
  HostKeyToMatrix(ButtonMapLookup(Gp2xB), &column, &row);
  EXPECT_EQ(row, -2);
  EXPECT_EQ(column, -2);
  HostKeyToMatrix(ButtonMapLookup(Gp2xA), &column, &row);
  EXPECT_EQ(row, -1);
  EXPECT_EQ(column, -1);
}

// KeymapLoadFile returns 1 for a file it cannot open and leaves the map as it was; it returns 0
// once a file has been read.
TEST_F(ButtonMapTest, LoadFileOpensOrLeavesTheMapAlone) {
  TempWorkingDir dir;
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(KeymapLoadFile(dir.path() + "/kbd/missing.kbd"), 1);
  EXPECT_EQ(ButtonMapLookup(Gp2xA), ButtonKeyMapDefaults[4].key);
  dir.WriteFile("kbd/default.kbd", "# test map\nA=RETURN\n");
  EXPECT_EQ(KeymapLoadFile(dir.path() + "/kbd/default.kbd"), 0);
  EXPECT_STREQ(HostKeyName(ButtonMapLookup(Gp2xA)), "RETURN");
  // A second map changes only its own buttons: A keeps the first map's key.
  dir.WriteFile("kbd/games.kbd", "B=z\n");
  EXPECT_EQ(KeymapLoadFile(dir.path() + "/kbd/games.kbd"), 0);
  EXPECT_STREQ(HostKeyName(ButtonMapLookup(Gp2xB)), "z");
  EXPECT_STREQ(HostKeyName(ButtonMapLookup(Gp2xA)), "RETURN");
  EXPECT_STREQ(HostKeyName(ButtonMapLookup(Gp2xX)), "n");
}

// Several host keys can share one BBC position, for example both shifts at 0,0, and HOME and KP0
// have none. The call still returns 1 for them, and the 99s show that it writes both outputs.
TEST(HostKeyTable, SharedPositionsAndKeysWithoutOne) {
  const struct {
    const char* name;
    int row, column;
  } cases[] = {
      {"LSHIFT", 0, 0},  {"RSHIFT", 0, 0},    {"LCTRL", 0, 1},     {"RCTRL", 0, 1},   {"DELETE", 5, 9},
      {"BACKSPACE", 5, 9}, {"CAPSLOCK", 4, 0}, {"LSUPER", 4, 0},    {"PAUSE", -2, -2}, {"HOME", -1, -1},
      {"KP0", -1, -1},   {"F0", 2, 0},        {"INSERT", 6, 9},    {"HASH", 1, 8},    {"EQUALS", 1, 7},
  };
  for (const auto& c : cases) {
    int row = 99, column = 99;
    EXPECT_EQ(HostKeyToMatrix(HostKeyFromName(c.name), &column, &row), 1);
    EXPECT_EQ(row, c.row) << c.name;
    EXPECT_EQ(column, c.column) << c.name;
  }
  int row = 0, column = 0;
  HostKeyToMatrix(-1, &column, &row);  // no key at all
  EXPECT_EQ(row, -1);
  EXPECT_EQ(column, -1);
}

// The table ends at its first entry with key -1, found at index 73; every entry before it lies
// within rows 0 to 7 and columns 0 to 9, or is BREAK at -2,-2.
TEST(HostKeyTable, EveryPositionIsInsideTheMatrixOrBreak) {
  int count = 0;
  for (const HostKeyMapping& m : HostKeyTable) {
    if (m.key == -1) break;
    ++count;
    if (m.row == -2) {
      EXPECT_EQ(m.column, -2);
      continue;
    }
    EXPECT_GE(m.row, 0);
    EXPECT_LE(m.row, 7);
    EXPECT_GE(m.column, 0);
    EXPECT_LE(m.column, 9);
    EXPECT_STRNE(HostKeyName(m.key), "UNKNOWN") << m.key;
  }
  EXPECT_EQ(count, 73);
  EXPECT_EQ(HostKeyTable[73].key, -1);
}

// The README's table of key names, written out from the key table, the
// names read for each key and the BBC keyboard: one row for each BBC key a
// name presses, in the key table's order, then the BBC keys no name
// presses. The letters and digits, each pressing its own key, are left to
// the README's words.
std::string KeyNameTable() {
  // Each '|' gets a backslash so it does not end a table cell. The i++ steps past the inserted
  // backslash onto the same '|', which would otherwise be found again forever; "|" becomes "\|". A
  // key whose plain character equals its name is set in backquotes.
  auto shown = [](const BbcKey& key) {
    // A key that types its own name is shown as code; the others by name.
    std::string name = key.name;
    for (size_t i = 0; i < name.size(); ++i)
      if (name[i] == '|') name.insert(i++, 1, '\\');
    return key.plain == name ? "`" + name + "`" : name;
  };
  // True for a single lower-case letter naming its own upper-case BBC key, or a digit naming
  // itself; these names are left out of the rows.
  auto isOwnKey = [](const char* name, const BbcKey* key) {
    const std::string n = name;
    if (!key || n.size() != 1) return false;
    const char c = n[0];
    return (std::islower(static_cast<unsigned char>(c)) &&
            key->name == std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))))) ||
           (std::isdigit(static_cast<unsigned char>(c)) && key->name == n);
  };
  // A linear search by row and column; null when no BBC key has that position.
  auto bbcKeyAt = [](int row, int column) -> const BbcKey* {
    for (const BbcKey& key : BbcKeys)
      if (BbcKeyRow(key) == row && BbcKeyColumn(key) == column) return &key;
    return nullptr;
  };
  // Each position is kept once, in the order the key table first gives it, so the rows follow the
  // key table.
  std::vector<std::pair<int, int>> positions;  // in the order the key table first gives them
  for (const HostKeyMapping& m : HostKeyTable) {
    if (m.key == -1) break;
    bool seen = false;
    for (const auto& p : positions) seen = seen || (p.first == m.row && p.second == m.column);
    if (!seen) positions.push_back({m.row, m.column});
  }
  std::string table = "| names | BBC key | with SHIFT |\n|---|---|---|\n";
  // For each position, every name whose code maps there is gathered, aliases included and own
  // letters and digits excluded.
  for (const auto& p : positions) {
    const BbcKey* key = bbcKeyAt(p.first, p.second);
    std::string names;
    for (const HostKeyMapping& m : HostKeyTable) {
      if (m.key == -1) break;
      if (m.row != p.first || m.column != p.second) continue;
      for (int i = 0; i < HostKeyNameCount; ++i) {
        if (HostKeyNames[i].code != m.key || isOwnKey(HostKeyNames[i].name, key)) continue;
        names += std::string(names.empty() ? "" : ", ") + "`" + HostKeyNames[i].name + "`";
      }
    }
    // A position reached only by its own letter or digit has no names left and gives no row.
    if (names.empty()) continue;
    // SPACE types a space with SHIFT as without: nothing to show.
    const bool showShifted = key && *key->shifted && std::strcmp(key->shifted, key->plain) != 0;
    const std::string shifted = showShifted ? std::string("`") + key->shifted + "`" : "";
    // The BREAK position is labelled by word; a position with no BBC key shows "?".
    table += "| " + names + " | " + (p.first == -2 ? std::string("BREAK") : key ? shown(*key) : "?") + " | " +
             shifted + " |\n";
  }
  // Any BBC key at none of the table's positions is listed after the rows.
  std::string none;
  for (const BbcKey& key : BbcKeys) {
    bool pressed = false;
    for (const auto& p : positions) pressed = pressed || (p.first == BbcKeyRow(key) && p.second == BbcKeyColumn(key));
    if (!pressed) none += std::string(none.empty() ? "" : ", ") + shown(key);
  }
  return table + "\nNo name presses the BBC keys " + none + ".\n";
}

TEST(KeyMapReadme, TheTableOfKeyNamesIsTheKeyTable) {
  std::ifstream file(VANTRY_SOURCE_DIR "/README.md");
  ASSERT_TRUE(file) << "README.md";
  std::stringstream text;
  text << file.rdbuf();
  const std::string readme = text.str();
  // Both markers include their newline, so the text compared runs from the line after the first
  // marker up to the start of the second.
  const std::string begin = "<!-- The key names, written out from the key table: -->\n";
  const std::string end = "<!-- (end of the key names) -->\n";
  const size_t from = readme.find(begin);
  const size_t to = readme.find(end);
  // On failure the message prints the table the README should hold, so it can be pasted in.
  ASSERT_NE(from, std::string::npos) << "README.md has no table of key names; it should read:\n" << KeyNameTable();
  ASSERT_NE(to, std::string::npos);
  ASSERT_LT(from, to);
  EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), KeyNameTable());
  // Each letter and digit presses its own key, as the README says in words.
  for (char c = 'a'; c <= 'z'; ++c) {
    int row = 0, column = 0;
    HostKeyToMatrix(HostKeyFromName(std::string(1, c).c_str()), &column, &row);
    const BbcKey* key = BbcKeyByName(std::string(1, static_cast<char>(std::toupper(c))));
    ASSERT_NE(key, nullptr);
    // A key's number is row * 16 + column, so row 4, column 2 (where "x" lies) is 66.
    EXPECT_EQ(row * 16 + column, key->number) << c;
  }
  for (char c = '0'; c <= '9'; ++c) {
    int row = 0, column = 0;
    HostKeyToMatrix(HostKeyFromName(std::string(1, c).c_str()), &column, &row);
    EXPECT_EQ(row * 16 + column, BbcKeyByName(std::string(1, c))->number) << c;
  }
}

}  // namespace
