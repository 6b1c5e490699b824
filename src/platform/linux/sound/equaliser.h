#pragma once
// The preamp and the ten-band equaliser of the program's audio sink: peaking
// biquads at the page's band frequencies and Q, with Web Audio's peaking
// response, so a setting sounds as it did through the page's own graph.
#include <array>
#include <cstddef>
#include <vector>

#include "app/sound.h"

namespace zvk::sound {

inline constexpr std::array<double, kBands> kBandFrequencies{31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
inline constexpr double kBandQ = 1.1;

// y[n] = b0·x[n] + b1·x[n-1] + b2·x[n-2] - a1·y[n-1] - a2·y[n-2] (a0 = 1).
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// A peaking filter of `gain_db` at `frequency` with `q` (the audio EQ
// cookbook's, as Web Audio's BiquadFilterNode computes it). A band at or above
// the Nyquist frequency passes the signal unchanged.
Biquad peaking(double frequency, double q, double gain_db, double rate);

// The filter's gain in dB at `frequency`.
double response_db(const Biquad& filter, double frequency, double rate);

// The preamp factor and the ten filters of `settings`; with the equaliser off
// everything is neutral, whatever the bands and the preamp hold.
class Equaliser {
 public:
  // Clears the filters' memories: a new stream, or a jump in the one playing.
  void configure(std::size_t channels, double rate);
  void set(const Settings& settings);
  void reset();
  // Interleaved frames of `channels` samples, in place.
  void process(float* samples, std::size_t frames);

  bool active() const { return on_; }
  const std::array<Biquad, kBands>& filters() const { return filters_; }
  double preamp() const { return preamp_; }

 private:
  struct Memory {
    double z1 = 0, z2 = 0;
  };
  std::size_t channels_ = 0;
  double rate_ = 0;
  bool on_ = false;
  double preamp_ = 1;
  std::array<double, kBands> gains_{};
  std::array<Biquad, kBands> filters_{};
  // kBands memories per channel, channel by channel.
  std::vector<Memory> memory_;
};

}  // namespace zvk::sound
