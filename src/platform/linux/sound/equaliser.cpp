/*
 * Turns band gains in decibels into peaking biquads and runs interleaved audio through them in
 * series, after the preamp. set() keeps the gains and configure() rebuilds the filters from them
 * for a new rate, so the two may come in either order. process() carries each filter's state from
 * one buffer to the next, separately for each channel.
 */
#include "platform/linux/sound/equaliser.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace zvk::sound {

Biquad peaking(double frequency, double q, double gain_db, double rate) {
  const double nyquist = rate / 2;
  if (!(frequency > 0) || !(frequency < nyquist) || gain_db == 0) return {};
  // The gain at the centre is a squared, hence 40 and not 20: 6 dB gives a = 1.41 and a factor of
  // about 2.
  const double a = std::pow(10.0, gain_db / 40);
  const double w0 = std::numbers::pi * frequency / nyquist;
  const double alpha = std::sin(w0) / (2 * q);
  const double cos_w0 = std::cos(w0);
  const double a0 = 1 + alpha / a;
  return Biquad{(1 + alpha * a) / a0, -2 * cos_w0 / a0, (1 - alpha * a) / a0, -2 * cos_w0 / a0, (1 - alpha / a) / a0};
}

double response_db(const Biquad& f, double frequency, double rate) {
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * frequency / rate);
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> h = (f.b0 + f.b1 * z1 + f.b2 * z2) / (1.0 + f.a1 * z1 + f.a2 * z2);
  return 20 * std::log10(std::abs(h));
}

void Equaliser::configure(std::size_t channels, double rate) {
  channels_ = channels;
  rate_ = rate;
  memory_.assign(channels * kBands, Memory{});
  for (std::size_t i = 0; i < kBands; ++i) filters_[i] = peaking(kBandFrequencies[i], kBandQ, gains_[i], rate_);
}

void Equaliser::set(const Settings& settings) {
  on_ = settings.equaliser;
  preamp_ = on_ ? std::pow(10.0, settings.preamp_db / 20) : 1;
  for (std::size_t i = 0; i < kBands; ++i) {
    const double gain = on_ && std::isfinite(settings.bands[i]) ? settings.bands[i] : 0;
    if (gain == gains_[i]) continue;
    // Before configure() the rate is 0 and peaking() returns the neutral filter; the gain stored
    // below is what configure() later builds from.
    filters_[i] = peaking(kBandFrequencies[i], kBandQ, gain, rate_);
    // A band that stood aside starts from rest, not from what it held then.
    if (gains_[i] == 0) {
      for (std::size_t ch = 0; ch < channels_; ++ch) memory_[ch * kBands + i] = Memory{};
    }
    gains_[i] = gain;
  }
}

void Equaliser::reset() { memory_.assign(memory_.size(), Memory{}); }

void Equaliser::process(float* samples, std::size_t frames) {
  if (!on_ || channels_ == 0) return;
  if (preamp_ != 1) {
    const float factor = static_cast<float>(preamp_);
    for (std::size_t i = 0; i < frames * channels_; ++i) samples[i] *= factor;
  }
  for (std::size_t ch = 0; ch < channels_; ++ch) {
    Memory* memory = &memory_[ch * kBands];
    for (std::size_t band = 0; band < kBands; ++band) {
      const Biquad& f = filters_[band];
      // A neutral filter would only return its input; skipping it leaves its memory stale, which
      // is why set() clears that when the gain leaves 0.
      if (f.b0 == 1 && f.b1 == 0 && f.b2 == 0 && f.a1 == 0 && f.a2 == 0) continue;
      Memory& m = memory[band];
      double z1 = m.z1, z2 = m.z2;
      float* x = samples + ch;
      for (std::size_t i = 0; i < frames; ++i, x += channels_) {
        const double in = *x;
        const double out = f.b0 * in + z1;
        // Transposed direct form II: z1 needs the old z2, so it is updated first.
        z1 = f.b1 * in - f.a1 * out + z2;
        z2 = f.b2 * in - f.a2 * out;
        *x = static_cast<float>(out);
      }
      // Memories that decayed below hearing stay out of the slow denormal range.
      m.z1 = std::abs(z1) < 1e-25 ? 0 : z1;
      m.z2 = std::abs(z2) < 1e-25 ? 0 : z2;
    }
  }
}

}  // namespace zvk::sound
