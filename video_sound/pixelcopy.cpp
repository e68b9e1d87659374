/*
 * Writes one screen row in three back-to-back parts: `before` fill words, `run` words copied from
 * `from`, then `after` fill words.
 */
#include "video_sound/pixelcopy.h"

__attribute__((noinline)) void ComposeWords(PixelWord* to, uint32_t fill, int before, const PixelWord* from, int run,
                                            int after) {
  FillPixelWords(to, fill, before);
  CopyWords(to + before, from, run);
  // The last fill starts at to + before + run, so before = 2 and run = 5 put it at word 7; any
  // count of zero moves nothing.
  FillPixelWords(to + before + run, fill, after);
}
