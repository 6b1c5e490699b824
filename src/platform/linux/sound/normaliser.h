#pragma once
// The loudness normaliser of the program's audio sink: it measures the level
// in 100 ms windows (gated, so silence and fades freeze it), moves the gain
// towards -20 dBFS RMS (down in 0.3 s, up in 8 s, from -24 to +12 dB) and
// limits peaks to -1 dBFS with a 5 ms look-ahead. On and off it fades over
// 20 ms; the look-ahead delays the dry signal too, so switching changes no
// timing. The same signal model as the page's worklet, for any number of
// channels.
#include <cstddef>
#include <vector>

namespace zvk::sound {

class Normaliser {
 public:
  static constexpr double kTargetDb = -20;
  static constexpr double kMinCorrectionDb = -24;
  static constexpr double kMaxCorrectionDb = 12;
  static constexpr double kCeiling = 0.89125;  // -1 dBFS

  // Sets the rate and the channels, with everything cleared.
  void configure(std::size_t channels, double rate);
  // Clears the measurement and the correction; `lines` also the look-ahead
  // and the limiter (a new stream, or a jump in the one playing).
  void reset(bool lines);
  // Switching on starts a fresh measurement; the look-ahead and the limiter
  // go on.
  void set_enabled(bool on);
  // Interleaved frames, in place; non-finite samples count as silence.
  void process(float* samples, std::size_t frames);

  bool enabled() const { return enabled_; }
  double target_db() const { return target_db_; }
  double gain_db() const { return gain_db_; }
  double limiter() const { return limiter_; }
  double mix() const { return mix_; }
  // The look-ahead in frames.
  std::size_t delay() const { return delay_; }

 private:
  // One window's mean square.
  void measure(double mean);

  std::size_t channels_ = 0;
  std::size_t window_ = 1;
  std::size_t delay_ = 1;
  double attack_ = 0, recovery_ = 0, fade_step_ = 0, release_ = 0;
  // The look-ahead, frame by frame, and where the next frame goes.
  std::vector<float> line_;
  std::size_t position_ = 0;
  bool enabled_ = false;
  double mix_ = 0;
  double sum_ = 0;
  std::size_t count_ = 0;
  std::size_t windows_ = 0;
  double power_ = 0;
  double target_db_ = 0;
  double gain_db_ = 0;
  double factor_db_ = 0;
  double factor_ = 1;
  double limiter_ = 1;
  std::size_t hold_ = 0;
  std::vector<double> frame_;
};

}  // namespace zvk::sound
