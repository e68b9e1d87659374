// Word moves for the picture's hottest loops: the bitmap renderers' table
// copies and their look at a scan line's screen bytes, the teletext cells'
// line copies and the line copies and fills between the picture and the
// screen.
//
// Each is a plain C++ loop over 32-bit words. On 32-bit ARM it is a few
// instructions of assembly instead: the console's processor (an ARM920T)
// moves up to 16 registers in one load-multiple or store-multiple, which
// the compiler does not use for these loops (it computes every address
// afresh), and the drawn frame spends most of its time here. Both forms do
// the same moves; every place must be word-aligned (WordAligned).
//
// Fast path: ARM word moves.
//   Skips:     the compiler's one load and store a word.
//   Safe:      each move stores the same words at the same places as the
//              C++ loop beside it.
//   Reference: the C++ loop, which every other build runs.
//   Switch:    the build (VANTRY_ARM_MOVES: 32-bit ARM code).
//   Test:      tools/console-check.sh: the ARM build's screenshots and
//              picture buffers of a set of scenes against the desktop
//              build's, byte for byte. (CopyWords' one-word tail runs in
//              none of them: the runs a frame's copy moves are of whole
//              characters, 8, 12 or 16 pixels, an even number of words.)
#pragma once

#include <cstdint>

// A word of pixels: four buffer pixels or two screen pixels. It may alias
// the bytes and 16-bit pixels it is moved over.
typedef uint32_t __attribute__((may_alias)) PixelWord;

// True when both places are word-aligned, as the moves below need.
inline bool WordAligned(const void* a, const void* b) {
  return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 3) == 0;
}

// One 8-pixel character of a bitmap renderer's table: its buffer pixels
// (two words) and its screen pixels (four), on a 32-byte stride.
struct alignas(32) CharacterPixels8 {
  uint32_t pixels[2];
  uint32_t screen[4];
  uint32_t unused[2];
};
// The same for a 16-pixel character, on a 64-byte stride.
struct alignas(64) CharacterPixels16 {
  uint32_t pixels[4];
  uint32_t screen[8];
  uint32_t unused[4];
};

// One line of a teletext cell: 12 buffer pixels and 12 screen pixels.
struct CellLinePixels {
  uint32_t pixels[3];
  uint32_t screen[6];
};

#if defined(__arm__) && !defined(__thumb__)
#define VANTRY_ARM_MOVES 1
#endif

// For each of `count` screen bytes, every 8th from `source`: its table
// entry's pixels to `pixels` and its screen pixels to `screen`, one
// character after the other. count > 0.
inline void CopyCharacters(const CharacterPixels8* table, const unsigned char* source, int count, PixelWord* pixels,
                           PixelWord* screen) {
#ifdef VANTRY_ARM_MOVES
  // One character at a time until the rest is a multiple of sixteen,
  // then sixteen a turn (a line of 80 characters is five turns).
  const CharacterPixels8* entry;
  unsigned byte;
  asm volatile(
      "tst %[count], #15\n\t"
      "beq 2f\n"
      "1:\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "sub %[count], %[count], #1\n\t"
      "tst %[count], #15\n\t"
      "bne 1b\n"
      "2:\n\t"
      "cmp %[count], #0\n\t"
      "beq 4f\n"
      "3:\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "add %[entry], %[table], %[byte], lsl #5\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "ldm %[entry], {r4, r5, r6, r7, r8, r9}\n\t"
      "stmia %[pixels]!, {r4, r5}\n\t"
      "stmia %[screen]!, {r6, r7, r8, r9}\n\t"
      "subs %[count], %[count], #16\n\t"
      "bne 3b\n"
      "4:"
      : [source] "+r"(source), [count] "+r"(count), [pixels] "+r"(pixels), [screen] "+r"(screen),
        [entry] "=&r"(entry), [byte] "=&r"(byte)
      : [table] "r"(table)
      : "r4", "r5", "r6", "r7", "r8", "r9", "cc", "memory");
#else
  for (int i = 0; i < count; ++i) {
    const CharacterPixels8& entry = table[source[8 * i]];
    for (int w = 0; w < 2; ++w) pixels[2 * i + w] = entry.pixels[w];
    for (int w = 0; w < 4; ++w) screen[4 * i + w] = entry.screen[w];
  }
#endif
}

inline void CopyCharacters(const CharacterPixels16* table, const unsigned char* source, int count, PixelWord* pixels,
                           PixelWord* screen) {
#ifdef VANTRY_ARM_MOVES
  const CharacterPixels16* entry;
  unsigned byte;
  asm volatile(
      "1:\n\t"
      "ldrb %[byte], [%[source]], #8\n\t"
      "add %[entry], %[table], %[byte], lsl #6\n\t"
      "ldmia %[entry]!, {r4, r5, r6, r7}\n\t"
      "stmia %[pixels]!, {r4, r5, r6, r7}\n\t"
      "ldmia %[entry]!, {r4, r5, r6, r7}\n\t"
      "stmia %[screen]!, {r4, r5, r6, r7}\n\t"
      "ldm %[entry], {r4, r5, r6, r7}\n\t"
      "stmia %[screen]!, {r4, r5, r6, r7}\n\t"
      "subs %[count], %[count], #1\n\t"
      "bne 1b"
      : [source] "+r"(source), [count] "+r"(count), [pixels] "+r"(pixels), [screen] "+r"(screen),
        [entry] "=&r"(entry), [byte] "=&r"(byte)
      : [table] "r"(table)
      : "r4", "r5", "r6", "r7", "cc", "memory");
#else
  for (int i = 0; i < count; ++i) {
    const CharacterPixels16& entry = table[source[8 * i]];
    for (int w = 0; w < 4; ++w) pixels[4 * i + w] = entry.pixels[w];
    for (int w = 0; w < 8; ++w) screen[8 * i + w] = entry.screen[w];
  }
#endif
}

// The `count` screen bytes every 8th from `source` (one scan line's bytes
// of a character row), four to a word, the first in the lowest byte, to
// `kept`; true when `kept` held those same bytes already. count <= 128.
inline bool KeepScanBytes(const unsigned char* source, int count, uint32_t* kept) {
  uint32_t differ = 0;
  int i = 0;
#ifdef VANTRY_ARM_MOVES
  // Sixteen bytes a turn (a line of 80 characters is five turns): each word
  // gathered from four byte loads, the four kept words compared in one
  // load and replaced in one store.
  int turns = count >> 4;
  if (turns > 0) {
    asm volatile(
        "1:\n\t"
        "ldrb r4, [%[source]], #8\n\t"
        "ldrb r8, [%[source]], #8\n\t"
        "ldrb r9, [%[source]], #8\n\t"
        "orr r4, r4, r8, lsl #8\n\t"
        "ldrb r8, [%[source]], #8\n\t"
        "orr r4, r4, r9, lsl #16\n\t"
        "ldrb r5, [%[source]], #8\n\t"
        "orr r4, r4, r8, lsl #24\n\t"
        "ldrb r8, [%[source]], #8\n\t"
        "ldrb r9, [%[source]], #8\n\t"
        "orr r5, r5, r8, lsl #8\n\t"
        "ldrb r8, [%[source]], #8\n\t"
        "orr r5, r5, r9, lsl #16\n\t"
        "ldrb r6, [%[source]], #8\n\t"
        "orr r5, r5, r8, lsl #24\n\t"
        "ldrb r8, [%[source]], #8\n\t"
        "ldrb r9, [%[source]], #8\n\t"
        "orr r6, r6, r8, lsl #8\n\t"
        "ldrb r8, [%[source]], #8\n\t"
        "orr r6, r6, r9, lsl #16\n\t"
        "ldrb r7, [%[source]], #8\n\t"
        "orr r6, r6, r8, lsl #24\n\t"
        "ldrb r8, [%[source]], #8\n\t"
        "ldrb r9, [%[source]], #8\n\t"
        "orr r7, r7, r8, lsl #8\n\t"
        "ldrb r8, [%[source]], #8\n\t"
        "orr r7, r7, r9, lsl #16\n\t"
        "ldm %[kept], {r9, r10, r12, lr}\n\t"
        "orr r7, r7, r8, lsl #24\n\t"
        "stmia %[kept]!, {r4, r5, r6, r7}\n\t"
        "teq r4, r9\n\t"
        "teqeq r5, r10\n\t"
        "teqeq r6, r12\n\t"
        "teqeq r7, lr\n\t"
        "orrne %[differ], %[differ], #1\n\t"
        "subs %[turns], %[turns], #1\n\t"
        "bne 1b"
        : [source] "+r"(source), [kept] "+r"(kept), [turns] "+r"(turns), [differ] "+r"(differ)
        :
        : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12", "lr", "cc", "memory");
    i = count & ~15;
  }
#endif
  for (; i + 4 <= count; i += 4, source += 32, ++kept) {
    const uint32_t word = source[0] | source[8] << 8 | source[16] << 16 | static_cast<uint32_t>(source[24]) << 24;
    differ |= word ^ *kept;
    *kept = word;
  }
  if (i < count) {
    uint32_t word = 0;
    for (int k = 0; i + k < count; ++k) word |= static_cast<uint32_t>(source[8 * k]) << (8 * k);
    differ |= word ^ *kept;
    *kept = word;
  }
  return differ == 0;
}

// Line `line` of each of `count` cells (cells[i] points at a cell's 20
// lines), one cell after the other. count > 0.
inline void CopyCellLines(const CellLinePixels* const* cells, int count, int line, PixelWord* pixels,
                          PixelWord* screen) {
#ifdef VANTRY_ARM_MOVES
  const CellLinePixels* cell;
  const int offset = line * static_cast<int>(sizeof(CellLinePixels));
  asm volatile(
      "1:\n\t"
      "ldr %[cell], [%[cells]], #4\n\t"
      "add %[cell], %[cell], %[offset]\n\t"
      "ldmia %[cell]!, {r4, r5, r6}\n\t"
      "stmia %[pixels]!, {r4, r5, r6}\n\t"
      "ldm %[cell], {r4, r5, r6, r7, r8, r9}\n\t"
      "stmia %[screen]!, {r4, r5, r6, r7, r8, r9}\n\t"
      "subs %[count], %[count], #1\n\t"
      "bne 1b"
      : [cells] "+r"(cells), [count] "+r"(count), [pixels] "+r"(pixels), [screen] "+r"(screen),
        [cell] "=&r"(cell)
      : [offset] "r"(offset)
      : "r4", "r5", "r6", "r7", "r8", "r9", "cc", "memory");
#else
  for (int i = 0; i < count; ++i) {
    const CellLinePixels& cell = cells[i][line];
    for (int w = 0; w < 3; ++w) pixels[3 * i + w] = cell.pixels[w];
    for (int w = 0; w < 6; ++w) screen[6 * i + w] = cell.screen[w];
  }
#endif
}

// All 20 lines of one cell (its lines one after the other, as a cell's
// picture holds them) to 20 picture lines: buffer pixels from `pixels`,
// screen pixels from `screen`, each line PictureLineWidth (800) pixels
// below the one before in both.
inline void CopyCellColumn(const CellLinePixels* lines, PixelWord* pixels, PixelWord* screen) {
#ifdef VANTRY_ARM_MOVES
  // A line in one load of its nine words and two stores; five lines a
  // turn. (Written out rather than repeated by the assembler, so the
  // compiler knows the code's size when it places its constants.)
  int turns = 4;
  asm volatile(
      "1:\n\t"
      "ldmia %[lines]!, {r4, r5, r6, r7, r8, r9, r10, r12, lr}\n\t"
      "stm %[pixels], {r4, r5, r6}\n\t"
      "stm %[screen], {r7, r8, r9, r10, r12, lr}\n\t"
      "add %[pixels], %[pixels], #800\n\t"
      "add %[screen], %[screen], #1600\n\t"
      "ldmia %[lines]!, {r4, r5, r6, r7, r8, r9, r10, r12, lr}\n\t"
      "stm %[pixels], {r4, r5, r6}\n\t"
      "stm %[screen], {r7, r8, r9, r10, r12, lr}\n\t"
      "add %[pixels], %[pixels], #800\n\t"
      "add %[screen], %[screen], #1600\n\t"
      "ldmia %[lines]!, {r4, r5, r6, r7, r8, r9, r10, r12, lr}\n\t"
      "stm %[pixels], {r4, r5, r6}\n\t"
      "stm %[screen], {r7, r8, r9, r10, r12, lr}\n\t"
      "add %[pixels], %[pixels], #800\n\t"
      "add %[screen], %[screen], #1600\n\t"
      "ldmia %[lines]!, {r4, r5, r6, r7, r8, r9, r10, r12, lr}\n\t"
      "stm %[pixels], {r4, r5, r6}\n\t"
      "stm %[screen], {r7, r8, r9, r10, r12, lr}\n\t"
      "add %[pixels], %[pixels], #800\n\t"
      "add %[screen], %[screen], #1600\n\t"
      "ldmia %[lines]!, {r4, r5, r6, r7, r8, r9, r10, r12, lr}\n\t"
      "stm %[pixels], {r4, r5, r6}\n\t"
      "stm %[screen], {r7, r8, r9, r10, r12, lr}\n\t"
      "add %[pixels], %[pixels], #800\n\t"
      "add %[screen], %[screen], #1600\n\t"
      "subs %[turns], %[turns], #1\n\t"
      "bne 1b"
      : [lines] "+r"(lines), [pixels] "+r"(pixels), [screen] "+r"(screen), [turns] "+r"(turns)
      :
      : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12", "lr", "cc", "memory");
#else
  for (int line = 0; line < 20; ++line) {
    for (int w = 0; w < 3; ++w) pixels[200 * line + w] = lines[line].pixels[w];
    for (int w = 0; w < 6; ++w) screen[400 * line + w] = lines[line].screen[w];
  }
#endif
}

// The same, buffer pixels only.
inline void CopyCellLinePixels(const CellLinePixels* const* cells, int count, int line, PixelWord* pixels) {
  for (int i = 0; i < count; ++i)
    for (int w = 0; w < 3; ++w) pixels[3 * i + w] = cells[i][line].pixels[w];
}

#ifdef VANTRY_ARM_MOVES
// One move of eight words from %[from] to %[to], both pointers moved on.
#define VANTRY_MOVE8                                        \
  "ldmia %[from]!, {r4, r5, r6, r7, r8, r9, r10, r12}\n\t" \
  "stmia %[to]!, {r4, r5, r6, r7, r8, r9, r10, r12}\n\t"
#endif

// `words` words from `from` to `to`.
inline void CopyWords(PixelWord* to, const PixelWord* from, int words) {
#ifdef VANTRY_ARM_MOVES
  // Sixty-four words a turn, eight a move (a 640-pixel screen row is five
  // turns); then 32, 16, 8, 4, 2 and 1 by the count's bits.
  if (words <= 0) return;
  int blocks = words >> 6;
  asm volatile(
      "cmp %[blocks], #0\n\t"
      "beq 2f\n"
      "1:\n\t"
      VANTRY_MOVE8
      VANTRY_MOVE8
      VANTRY_MOVE8
      VANTRY_MOVE8
      VANTRY_MOVE8
      VANTRY_MOVE8
      VANTRY_MOVE8
      VANTRY_MOVE8
      "subs %[blocks], %[blocks], #1\n\t"
      "bne 1b\n"
      "2:\n\t"
      "tst %[words], #32\n\t"
      "beq 8f\n\t"
      VANTRY_MOVE8
      VANTRY_MOVE8
      VANTRY_MOVE8
      VANTRY_MOVE8
      "8:\n\t"
      "tst %[words], #16\n\t"
      "beq 3f\n\t"
      VANTRY_MOVE8
      "ldmia %[from]!, {r4, r5, r6, r7, r8, r9, r10, r12}\n\t"
      "stmia %[to]!, {r4, r5, r6, r7, r8, r9, r10, r12}\n"
      "3:\n\t"
      "tst %[words], #8\n\t"
      "beq 4f\n\t"
      "ldmia %[from]!, {r4, r5, r6, r7, r8, r9, r10, r12}\n\t"
      "stmia %[to]!, {r4, r5, r6, r7, r8, r9, r10, r12}\n"
      "4:\n\t"
      "tst %[words], #4\n\t"
      "beq 5f\n\t"
      "ldmia %[from]!, {r4, r5, r6, r7}\n\t"
      "stmia %[to]!, {r4, r5, r6, r7}\n"
      "5:\n\t"
      "tst %[words], #2\n\t"
      "beq 6f\n\t"
      "ldmia %[from]!, {r4, r5}\n\t"
      "stmia %[to]!, {r4, r5}\n"
      "6:\n\t"
      "tst %[words], #1\n\t"
      "beq 7f\n\t"
      "ldr r4, [%[from]]\n\t"
      "str r4, [%[to]]\n"
      "7:"
      : [from] "+r"(from), [to] "+r"(to), [blocks] "+r"(blocks)
      : [words] "r"(words)
      : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12", "cc", "memory");
#else
  for (int i = 0; i < words; ++i) to[i] = from[i];
#endif
}
#ifdef VANTRY_MOVE8
#undef VANTRY_MOVE8
#endif

// `words` words of `value` from `to`.
inline void FillPixelWords(PixelWord* to, uint32_t value, int words) {
#ifdef VANTRY_ARM_MOVES
  // Sixteen words a turn, eight a move; then 4, 2 and 1 by the count's bits.
  if (words <= 0) return;
  int blocks = words >> 4;
  asm volatile(
      "mov r4, %[value]\n\t"
      "mov r5, %[value]\n\t"
      "mov r6, %[value]\n\t"
      "mov r7, %[value]\n\t"
      "cmp %[words], #8\n\t"
      "blt 3f\n\t"
      "mov r8, %[value]\n\t"
      "mov r9, %[value]\n\t"
      "mov r10, %[value]\n\t"
      "mov r12, %[value]\n\t"
      "cmp %[blocks], #0\n\t"
      "beq 2f\n"
      "1:\n\t"
      "stmia %[to]!, {r4, r5, r6, r7, r8, r9, r10, r12}\n\t"
      "stmia %[to]!, {r4, r5, r6, r7, r8, r9, r10, r12}\n\t"
      "subs %[blocks], %[blocks], #1\n\t"
      "bne 1b\n"
      "2:\n\t"
      "tst %[words], #8\n\t"
      "beq 3f\n\t"
      "stmia %[to]!, {r4, r5, r6, r7, r8, r9, r10, r12}\n"
      "3:\n\t"
      "tst %[words], #4\n\t"
      "beq 4f\n\t"
      "stmia %[to]!, {r4, r5, r6, r7}\n"
      "4:\n\t"
      "tst %[words], #2\n\t"
      "beq 5f\n\t"
      "stmia %[to]!, {r4, r5}\n"
      "5:\n\t"
      "tst %[words], #1\n\t"
      "beq 6f\n\t"
      "str r4, [%[to]]\n"
      "6:"
      : [to] "+r"(to), [blocks] "+r"(blocks)
      : [value] "r"(value), [words] "r"(words)
      : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12", "cc", "memory");
#else
  for (int i = 0; i < words; ++i) to[i] = value;
#endif
}

// `count` buffer pixels of `value` from `to`, four at a time.
inline void FillBytes(unsigned char* to, unsigned char value, int count) {
  while (count > 0 && (reinterpret_cast<uintptr_t>(to) & 3)) {
    *to++ = value;
    --count;
  }
  if (count <= 0) return;
  FillPixelWords(reinterpret_cast<PixelWord*>(to), 0x01010101u * value, count >> 2);
  for (int i = count & ~3; i < count; ++i) to[i] = value;
}

// A row of `before` words of `fill`, then `run` words from `from`, then
// `after` words of `fill`, from `to`: a line of screen pixels made of its
// black margins and its run. Out of line, so the registers the word moves
// take are saved once for the whole row.
void ComposeWords(PixelWord* to, uint32_t fill, int before, const PixelWord* from, int run, int after);
