/*
 * Levels loudness frame by frame: the mean square of each window steers a slowly moving gain, the
 * scaled frame enters a delay line, and a limiter scales the frame that leaves it. configure()
 * sizes the line and the scratch frame that process() indexes. Switched off, mix_ fades both gains
 * to 1 while the delay line keeps running.
 */
#include "platform/linux/sound/normaliser.h"

#include <algorithm>
#include <cmath>

namespace zvk::sound {

namespace {
constexpr double kDeadBandDb = 1;
constexpr double kGateLevel = 1e-5;        // -50 dBFS mean square
constexpr double kRelativeGate = 0.01;     // 20 dB under the running level
constexpr std::size_t kWarmUpWindows = 5;  // 0.5 s of windows that passed the gates
// The weight of one 0.1 s window in a 3 s exponential average, about 0.033.
const double kLevelSmoothing = 1 - std::exp(-0.1 / 3);
}  // namespace

void Normaliser::configure(std::size_t channels, double rate) {
  channels_ = channels;
  window_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(rate * 0.1)));
  delay_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(rate * 0.005)));
  attack_ = 1 - std::exp(-1 / (rate * 0.3));
  recovery_ = 1 - std::exp(-1 / (rate * 8));
  fade_step_ = 1 / (rate * 0.02);
  release_ = 1 - std::exp(-1 / (rate * 0.15));
  line_.assign(delay_ * channels, 0.0f);
  frame_.assign(channels, 0.0);
  mix_ = enabled_ ? 1 : 0;
  reset(true);
}

void Normaliser::reset(bool lines) {
  sum_ = 0;
  count_ = 0;
  windows_ = 0;
  power_ = 0;
  target_db_ = 0;
  gain_db_ = 0;
  factor_db_ = 0;
  factor_ = 1;
  if (!lines) return;
  limiter_ = 1;
  hold_ = 0;
  position_ = 0;
  std::fill(line_.begin(), line_.end(), 0.0f);
}

void Normaliser::set_enabled(bool on) {
  if (on && !enabled_) reset(false);
  enabled_ = on;
}

void Normaliser::measure(double mean) {
  if (!(mean >= kGateLevel)) return;
  if (power_ > 0 && mean < power_ * kRelativeGate) return;
  windows_ += 1;
  // The first window sets the average outright, so it does not have to climb from 0.
  power_ = windows_ == 1 ? mean : power_ + (mean - power_) * kLevelSmoothing;
  if (windows_ < kWarmUpWindows) return;
  // A mean square of 0.1 is -10 dBFS and asks for -10 dB; 0.0001 is -40 dBFS and asks for 20 dB,
  // clamped to 12. A result within 1 dB of the current target changes nothing, so the gain does
  // not chase small swings.
  const double wanted = std::clamp(kTargetDb - 10 * std::log10(power_), kMinCorrectionDb, kMaxCorrectionDb);
  if (std::abs(wanted - target_db_) > kDeadBandDb) target_db_ = wanted;
}

void Normaliser::process(float* samples, std::size_t frames) {
  const std::size_t channels = channels_;
  if (channels == 0) return;
  for (std::size_t i = 0; i < frames; ++i) {
    float* frame = samples + i * channels;
    double power = 0;
    for (std::size_t ch = 0; ch < channels; ++ch) {
      double x = frame[ch];
      if (!std::isfinite(x)) x = 0;
      frame_[ch] = x;
      power += x * x;
    }
    if (enabled_) {
      sum_ += power / channels;
      if (++count_ >= window_) {
        measure(sum_ / count_);
        sum_ = 0;
        count_ = 0;
      }
      if (target_db_ < gain_db_) {
        gain_db_ += (target_db_ - gain_db_) * attack_;
      } else if (target_db_ > gain_db_) {
        // Pauses and fades must not pull the level up.
        const bool quiet = power / channels < std::max(kGateLevel, power_ * kRelativeGate);
        if (!quiet) gain_db_ += (target_db_ - gain_db_) * recovery_;
      }
      mix_ = std::min(1.0, mix_ + fade_step_);
    } else {
      mix_ = std::max(0.0, mix_ - fade_step_);
    }
    // The power is computed again only when the gain has moved.
    if (gain_db_ != factor_db_) {
      factor_db_ = gain_db_;
      factor_ = std::pow(10.0, gain_db_ / 20);
    }
    const double gain = 1 + (factor_ - 1) * mix_;
    double peak = 0;
    float* line = &line_[position_ * channels];
    for (std::size_t ch = 0; ch < channels; ++ch) {
      const float wet = static_cast<float>(frame_[ch] * gain);
      const double delayed = line[ch];
      line[ch] = wet;
      frame_[ch] = delayed;
      // The leaving frame counts as well as the entering one: a smaller peak stored during a hold
      // may come out after the release has begun.
      peak = std::max({peak, std::abs(static_cast<double>(wet)), std::abs(delayed)});
    }
    const double required = peak > kCeiling ? kCeiling / peak : 1;
    if (required < limiter_) {
      limiter_ = required;
      // The frame just stored leaves the line delay_ frames later, 240 at 48 kHz, so the reduction
      // must last that long. A peak of 1.7825 sets the limiter to 0.5.
      hold_ = delay_;
    } else if (hold_ > 0) {
      hold_ -= 1;
    } else {
      limiter_ += (required - limiter_) * release_;
    }
    const double limit = 1 + (limiter_ - 1) * mix_;
    for (std::size_t ch = 0; ch < channels; ++ch) frame[ch] = static_cast<float>(frame_[ch] * limit);
    position_ = position_ + 1 == delay_ ? 0 : position_ + 1;
  }
}

}  // namespace zvk::sound
