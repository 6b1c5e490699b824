// The CPU the program's audio sink takes for a second of audio: its equaliser
// and loudness normaliser over a minute of generated music-like sound in the
// sink's blocks, all on (a preset, the preamp, the normaliser working), and
// both off (the path every track takes then: the normaliser's look-ahead).
// Prints one JSON line: milliseconds of CPU per second of audio for each, at
// 48 kHz stereo and 5.1.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "platform/linux/sound/equaliser.h"
#include "platform/linux/sound/normaliser.h"

namespace {

constexpr double kRate = 48000;
constexpr double kSeconds = 60;
constexpr std::size_t kBlock = 1024;

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// Three tones that wander, with a beat: level and spectrum keep changing.
std::vector<float> music(std::size_t channels) {
  const auto frames = static_cast<std::size_t>(kRate * kSeconds);
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = i / kRate;
    const double beat = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 2 * t);
    const double x = 0.3 * std::sin(2 * std::numbers::pi * (110 + 20 * std::sin(t)) * t) +
                     0.2 * beat * std::sin(2 * std::numbers::pi * 880 * t) +
                     0.1 * std::sin(2 * std::numbers::pi * (5000 + 500 * std::sin(0.3 * t)) * t);
    for (std::size_t ch = 0; ch < channels; ++ch) out[i * channels + ch] = static_cast<float>(x * (ch % 2 ? 0.8 : 1));
  }
  return out;
}

// CPU milliseconds per second of audio.
double run(std::size_t channels, bool on) {
  zvk::sound::Settings settings;
  settings.equaliser = on;
  settings.bands = {4, 3, 1, -1, -2, 1, 3, 4, 4, 3};
  settings.preamp_db = -4;
  settings.normaliser = on;
  zvk::sound::Equaliser equaliser;
  zvk::sound::Normaliser normaliser;
  equaliser.configure(channels, kRate);
  normaliser.configure(channels, kRate);
  equaliser.set(settings);
  normaliser.set_enabled(on);
  std::vector<float> samples = music(channels);
  const std::size_t frames = samples.size() / channels;
  const double start = cpu_seconds();
  for (std::size_t at = 0; at < frames; at += kBlock) {
    const std::size_t count = std::min(kBlock, frames - at);
    equaliser.process(samples.data() + at * channels, count);
    normaliser.process(samples.data() + at * channels, count);
  }
  const double spent = cpu_seconds() - start;
  // Keeps the work from being optimised away.
  volatile float sink = samples[samples.size() / 2];
  (void)sink;
  return spent * 1000 / kSeconds;
}

}  // namespace

int main() {
  std::printf("{\"stereoOnMs\":%.3f,\"stereoOffMs\":%.3f,\"surroundOnMs\":%.3f}\n", run(2, true), run(2, false),
              run(6, true));
  return 0;
}
