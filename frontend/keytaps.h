// The console's buttons on the BBC keyboard matrix, held long enough for the
// machine's own keyboard scan to see every press and every release.
//
// The operating system looks at the keyboard every centisecond and takes a
// key only once it has found it down at more than one look (a key down for
// 10 ms is lost, one down for 25 ms is always seen); a second press of the
// same key needs it found up in between. The main loop reads the buttons
// once a slice, so a quick tap, pressed and let go within one frame, would
// reach the matrix as a press and a release a few hundred cycles apart, or
// none at all. Here every change of a key stays in the matrix for at least
// KeyTapHoldCycles of machine time: a release that comes sooner waits its
// turn, and so does a press of the same key after it, so each tap arrives
// exactly once and in order. Keys are held independently of each other.
//
// Use: the main loop's button handling calls KeyTapPress / KeyTapRelease in
// place of KeyMatrixPress / KeyMatrixRelease, and KeyTapsService after every
// slice, which makes the changes whose time has come (nothing at all while
// none waits). KeyTapsForget drops whatever waits.
#pragma once

// 40 ms at 2 MHz: two frames, four of the operating system's looks.
constexpr int KeyTapHoldCycles = 80000;

// Negative positions (the BREAK key's) are ignored, as the matrix does.
void KeyTapPress(int row, int column);
void KeyTapRelease(int row, int column);
void KeyTapsService();
// Whether a change of some key still waits.
bool KeyTapsWaiting();
void KeyTapsForget();
