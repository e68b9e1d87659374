// mkrelay: makes the cassette motor relay clicks the sound generator mixes.
//
//   mkrelay DIR
//       Writes DIR/relayon.snd (297 samples, the relay pulling in) and
//       DIR/relayoff.snd (398 samples, the relay dropping out): raw unsigned
//       8-bit samples, one per output sample, around 127, the level the
//       sound generator's mix takes as a click's rest.
//
// A click is a short burst of noise (the armature striking the pole piece)
// ringing two damped resonators (the contact spring, high, and the relay
// frame, low), with a weaker second strike where the contacts bounce. The
// output ends at rest. Only the basic IEEE operations are used (no sine or
// exponential from the maths library), so the files come out the same on
// every host.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Resonator {
  double a1, a2;  // y[n] = a1 y[n-1] - a2 y[n-2] + x[n]
  double y1 = 0, y2 = 0;
  double Step(double x) {
    double y = a1 * y1 - a2 * y2 + x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

struct ClickShape {
  int length;
  int bounceAt;
  double bounceStrength;
  Resonator spring;  // coefficients for 22050 Hz
  Resonator frame;
  double springMix;
  unsigned seed;
};

std::vector<unsigned char> MakeClick(ClickShape shape) {
  std::vector<double> wave(static_cast<size_t>(shape.length));
  unsigned lcg = shape.seed;
  auto noise = [&lcg]() {
    lcg = lcg * 1103515245u + 12345u;
    return static_cast<double>(static_cast<int>((lcg >> 16) & 0x7FFF) - 16384) / 16384.0;
  };
  double peak = 0;
  for (int n = 0; n < shape.length; ++n) {
    double x = 0;
    if (n < 24) x = noise() * (24 - n) / 24.0;
    int b = n - shape.bounceAt;
    if (b >= 0 && b < 12) x += noise() * shape.bounceStrength * (12 - b) / 12.0;
    double y = shape.springMix * shape.spring.Step(x) + (1.0 - shape.springMix) * shape.frame.Step(x);
    wave[static_cast<size_t>(n)] = y;
    if (y > peak) peak = y;
    if (-y > peak) peak = -y;
  }
  const int fade = 48;
  std::vector<unsigned char> out(static_cast<size_t>(shape.length));
  for (int n = 0; n < shape.length; ++n) {
    double v = peak > 0 ? wave[static_cast<size_t>(n)] * 60.0 / peak : 0;
    int left = shape.length - 1 - n;
    if (left < fade) v = v * left / fade;
    int s = 127 + static_cast<int>(std::floor(v + 0.5));
    out[static_cast<size_t>(n)] = static_cast<unsigned char>(s < 0 ? 0 : s > 255 ? 255 : s);
  }
  return out;
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkrelay DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Pulling in: a bright strike and a quick bounce.
  ClickShape on{297, 96, 0.45, {1.6206527896695044, 0.8649000000000001}, {1.9360515063665829, 0.9506249999999999},
                0.85, 0x5EED1u};
  // Dropping out: the spring lets go; a duller strike and a later bounce.
  ClickShape off{398, 150, 0.35, {1.710866008988821, 0.8835999999999999}, {1.9462801966147252, 0.956484},
                 0.8, 0x0FF5u};
  if (!WriteFile(dir + "/relayon.snd", MakeClick(on)) || !WriteFile(dir + "/relayoff.snd", MakeClick(off))) {
    std::fprintf(stderr, "mkrelay: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
