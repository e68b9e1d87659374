// Button presses held for the keyboard scan. See keytaps.h.
#include "frontend/keytaps.h"

#include "core/clock.h"
#include "core/sysvia.h"

namespace {

constexpr int Keys = KeyMatrixRows * KeyMatrixColumns;
// Changes one key may have waiting: a few taps ahead. Beyond that the oldest
// press and release go together, so the key still ends as the button is.
constexpr int MostWaiting = 8;

struct HeldKey {
  unsigned char waiting;  // changes still to make, alternating down and up
  unsigned char target;   // 1: the last of them presses the key, 0: it lets go
  unsigned char changed;  // the key has changed here since start-up
  int changedAt;          // ClockCycles when it last changed
};

HeldKey Held[Keys];
int KeysWaiting = 0;  // keys with waiting changes

int IndexOf(int row, int column) {
  if (row < 0 || column < 0 || row >= KeyMatrixRows || column >= KeyMatrixColumns) return -1;
  return column * KeyMatrixRows + row;
}

bool Due(const HeldKey& key) {
  if (!key.changed) return true;
  int elapsed = ClockCycles - key.changedAt;
  // The clock wrapped since (or a state file set it back): long enough.
  if (elapsed < 0) elapsed += ClockWrapLimit;
  return elapsed < 0 || elapsed >= KeyTapHoldCycles;
}

// Makes the key's next waiting change when its time has come.
void Serve(int index) {
  HeldKey& key = Held[index];
  if (!key.waiting || !Due(key)) return;
  const int row = index % KeyMatrixRows, column = index / KeyMatrixRows;
  // The changes alternate and end at the target.
  const bool press = (key.waiting & 1) ? key.target != 0 : key.target == 0;
  if (press)
    KeyMatrixPress(row, column);
  else
    KeyMatrixRelease(row, column);
  key.changed = 1;
  key.changedAt = ClockCycles;
  if (--key.waiting == 0) --KeysWaiting;
}

// The button's new state for the key: queued after what already waits.
void Want(int row, int column, bool down) {
  const int index = IndexOf(row, column);
  if (index < 0) return;
  HeldKey& key = Held[index];
  // The state the key reaches once everything waiting is done (a machine
  // reset may have let go of it meanwhile).
  const bool ends = key.waiting ? key.target != 0 : KeyMatrix[index] != 0;
  if (ends == down) return;
  key.target = down ? 1 : 0;
  if (key.waiting >= MostWaiting) key.waiting -= 2;
  if (key.waiting++ == 0) ++KeysWaiting;
  Serve(index);
}

}  // namespace

void KeyTapPress(int row, int column) { Want(row, column, true); }
void KeyTapRelease(int row, int column) { Want(row, column, false); }

void KeyTapsService() {
  if (KeysWaiting == 0) return;
  for (int index = 0; index < Keys; ++index) Serve(index);
}

bool KeyTapsWaiting() { return KeysWaiting != 0; }

void KeyTapsForget() {
  for (HeldKey& key : Held) key = HeldKey{};
  KeysWaiting = 0;
}
