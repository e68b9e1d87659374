// Speech test material: a writer of LPC frames in the PHROM bit order, and
// measurements of the speech that comes out.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// Frames as the speech processor reads them: each field most significant
// bit first, the bits packed into bytes from bit 0 up.
class LpcFrameWriter {
 public:
  // Coefficient indices that make a nearly flat filter (each K close to 0),
  // so the output follows the excitation.
  static constexpr int FlatK[10] = {23, 10, 8, 6, 7, 6, 6, 3, 3, 3};

  void Bits(int value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bit_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() = static_cast<uint8_t>(bytes_.back() | 1 << bit_);
      bit_ = (bit_ + 1) & 7;
    }
  }
  void Voiced(int energy, int pitch, const int* k = FlatK) {
    static const int widths[10] = {5, 5, 4, 4, 4, 4, 4, 3, 3, 3};
    Bits(energy, 4);
    Bits(0, 1);
    Bits(pitch, 6);
    for (int i = 0; i < 10; ++i) Bits(k[i], widths[i]);
  }
  void Unvoiced(int energy, const int* k = FlatK) {
    static const int widths[4] = {5, 5, 4, 4};
    Bits(energy, 4);
    Bits(0, 1);
    Bits(0, 6);
    for (int i = 0; i < 4; ++i) Bits(k[i], widths[i]);
  }
  void Repeat(int energy, int pitch) {
    Bits(energy, 4);
    Bits(1, 1);
    Bits(pitch, 6);
  }
  void Silence() { Bits(0, 4); }
  void Stop() { Bits(15, 4); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // A 16 KB PHROM image with the frames at `address`.
  std::string Phrom(int address) const {
    std::string image(16384, '\0');
    for (size_t i = 0; i < bytes_.size() && address + i < image.size(); ++i) image[address + i] = static_cast<char>(bytes_[i]);
    return image;
  }

 private:
  std::vector<uint8_t> bytes_;
  int bit_ = 0;
};

// Normalised autocorrelation of the samples around their mean at a lag.
inline double Autocorrelation(const std::vector<int>& s, size_t lag) {
  if (s.size() <= lag) return 0;
  double mean = 0;
  for (int v : s) mean += v;
  mean /= static_cast<double>(s.size());
  double num = 0, den = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    den += (s[i] - mean) * (s[i] - mean);
    if (i + lag < s.size()) num += (s[i] - mean) * (s[i + lag] - mean);
  }
  return den > 0 ? num / den * static_cast<double>(s.size()) / static_cast<double>(s.size() - lag) : 0;
}

// The fundamental in Hz: the first lag between rate/1000 and rate/50 whose
// autocorrelation comes within 10% of the best, refined by a parabola
// through its neighbours.
inline double Fundamental(const std::vector<int>& s, double rate) {
  const size_t lo = static_cast<size_t>(rate / 1000), hi = static_cast<size_t>(rate / 50);
  std::vector<double> r(hi + 2, 0);
  double best = 0;
  for (size_t lag = lo; lag <= hi + 1; ++lag) {
    r[lag] = Autocorrelation(s, lag);
    if (lag <= hi) best = std::max(best, r[lag]);
  }
  if (best <= 0) return 0;
  for (size_t lag = lo + 1; lag <= hi; ++lag) {
    if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
      const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
      const double d = a - 2 * b + c;
      const double shift = d != 0 ? 0.5 * (a - c) / d : 0;
      return rate / (static_cast<double>(lag) + shift);
    }
  }
  return 0;
}

// The largest autocorrelation at lags first..last: near 1 for a tone,
// small for noise.
inline double MostPeriodic(const std::vector<int>& s, size_t first, size_t last) {
  double most = -1;
  for (size_t lag = first; lag <= last; ++lag) most = std::max(most, Autocorrelation(s, lag));
  return most;
}
