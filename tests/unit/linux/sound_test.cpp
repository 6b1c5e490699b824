// The signal parts of the program's audio sink: the equaliser's filters and
// the loudness normaliser's gain law, on generated signals.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/linux/sound/equaliser.h"
#include "platform/linux/sound/normaliser.h"
#include "platform/linux/sound/settings_variant.h"

namespace {

using zvk::sound::Biquad;
using zvk::sound::Equaliser;
using zvk::sound::kBandQ;
using zvk::sound::Normaliser;
using zvk::sound::Settings;

constexpr double kRate = 48000;

// `seconds` of a sine of `rms_db` dBFS RMS at `frequency`, the same in each channel.
std::vector<float> sine(double rms_db, double seconds, std::size_t channels = 2, double frequency = 1000) {
  // A sine's RMS is its peak divided by √2, so the peak is √2 times the wanted RMS: -20 dBFS is an
  // RMS of 0.1 and an amplitude of about 0.141.
  const double amplitude = std::sqrt(2.0) * std::pow(10.0, rms_db / 20);
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto x = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / kRate));
    // The samples are interleaved: frame i starts at i * channels and holds one sample for each
    // channel.
    for (std::size_t ch = 0; ch < channels; ++ch) out[i * channels + ch] = x;
  }
  return out;
}

// The amplitude of the sine in channel 0 over the last `seconds` (whole cycles).
double tail_amplitude(const std::vector<float>& samples, double seconds, std::size_t channels = 2) {
  const std::size_t frames = samples.size() / channels;
  const auto from = frames - static_cast<std::size_t>(seconds * kRate);
  double energy = 0;
  // Over whole cycles the mean square of a sine is half its squared amplitude, so the return line
  // doubles the mean before taking the root. A part of a cycle would shift the result.
  for (std::size_t i = from; i < frames; ++i) energy += double(samples[i * channels]) * samples[i * channels];
  return std::sqrt(2 * energy / (frames - from));
}

// Compared exactly, not within a tolerance: with b0 at 1 and the other coefficients at 0 the
// filter's output is its input, bit for bit.
bool neutral(const Biquad& f) { return f.b0 == 1 && f.b1 == 0 && f.b2 == 0 && f.a1 == 0 && f.a2 == 0; }

TEST(SoundEqualiser, APeakingBandHasItsGainAtItsCentreAndHalfOfItAtItsEdges) {
  // The edges of a peaking filter of quality Q lie where its gain in dB is
  // half: f0·(√(1 + 1/4Q²) ∓ 1/2Q).
  const double spread = std::sqrt(1 + 1 / (4 * kBandQ * kBandQ));
  struct Case {
    double frequency;
    double gain_db;
    double rate;
  } cases[] = {
      {31, 6, 48000}, {125, -3, 44100}, {1000, 12, 48000}, {1000, -12, 48000}, {4000, 4, 96000}, {500, 1, 22050},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frequency) + " Hz " + std::to_string(c.gain_db) + " dB at " + std::to_string(c.rate));
    const Biquad f = zvk::sound::peaking(c.frequency, kBandQ, c.gain_db, c.rate);
    EXPECT_NEAR(zvk::sound::response_db(f, c.frequency, c.rate), c.gain_db, 1e-9);
    // The two edge factors multiply to 1, since spread² - 1/4Q² = 1, so the edges lie equally far
    // from the centre on a logarithmic scale.
    EXPECT_NEAR(zvk::sound::response_db(f, c.frequency * (spread + 1 / (2 * kBandQ)), c.rate), c.gain_db / 2, 0.35);
    EXPECT_NEAR(zvk::sound::response_db(f, c.frequency * (spread - 1 / (2 * kBandQ)), c.rate), c.gain_db / 2, 0.35);
    // Four octaves below its centre the band must have next to no effect.
    EXPECT_NEAR(zvk::sound::response_db(f, c.frequency / 16, c.rate), 0, 0.1);
  }
}

TEST(SoundEqualiser, NoGainOrABandAtOrAboveNyquistPassesTheSignal) {
  EXPECT_TRUE(neutral(zvk::sound::peaking(1000, kBandQ, 0, 48000)));
  // 16 kHz is exactly half of 32 kHz, so the limit itself already counts as out of range. At 22.05
  // kHz the limit is 11025 Hz, and at 44.1 kHz it is 22050 Hz, where the band filters again.
  EXPECT_TRUE(neutral(zvk::sound::peaking(16000, kBandQ, 12, 32000)));
  EXPECT_TRUE(neutral(zvk::sound::peaking(16000, kBandQ, -12, 22050)));
  EXPECT_FALSE(neutral(zvk::sound::peaking(16000, kBandQ, 12, 44100)));
}

TEST(SoundEqualiser, OffItIsNeutralWhateverTheBandsAndPreampHold) {
  Settings off;
  // Only the bands and the preamp are set. The equaliser flag keeps its default, which has to mean
  // off for this test to hold.
  off.bands = {6, 5, 4, 2, 0, 0, 0, 0, 0, 0};
  off.preamp_db = -4;
  Equaliser eq;
  eq.configure(2, kRate);
  eq.set(off);
  auto signal = sine(-10, 0.2);
  const auto before = signal;
  eq.process(signal.data(), signal.size() / 2);
  EXPECT_EQ(signal, before);
}

TEST(SoundEqualiser, BandsAndPreampShapeTheLevel) {
  // Each case's level against the filters' own responses added up: the
  // processing is the cascade the filters describe, after the preamp.
  struct Case {
    const char* what;
    std::array<double, zvk::sound::kBands> bands;
    double preamp_db;
    double frequency;
  } cases[] = {
      {"flat, the default preamp", {}, -4, 1000},
      {"the 1 kHz band up", {0, 0, 0, 0, 0, 6, 0, 0, 0, 0}, 0, 1000},
      {"the 1 kHz band down, heard at 62 Hz", {0, 0, 0, 0, 0, -12, 0, 0, 0, 0}, 0, 62},
      {"the bass preset at 31 Hz", {6, 5, 4, 2, 0, 0, 0, 0, 0, 0}, 0, 31},
      {"the rock preset at 3 kHz", {4, 3, 1, -1, -2, 1, 3, 4, 4, 3}, -4, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings on;
    on.equaliser = true;
    on.bands = c.bands;
    on.preamp_db = c.preamp_db;
    Equaliser eq;
    eq.configure(2, kRate);
    eq.set(on);
    // Two seconds are processed but only the last half second is measured, so what the filters do
    // while they settle stays out of the level.
    auto signal = sine(-20, 2, 2, c.frequency);
    eq.process(signal.data(), signal.size() / 2);
    // Filters in a row multiply their responses, which in decibels is a sum: the expected level
    // starts at the preamp and adds each band's response at the tested frequency.
    double gain_db = c.preamp_db;
    for (std::size_t i = 0; i < zvk::sound::kBands; ++i) {
      gain_db += zvk::sound::response_db(
          zvk::sound::peaking(zvk::sound::kBandFrequencies[i], kBandQ, c.bands[i], kRate), c.frequency, kRate);
    }
    // The divisor is the amplitude sine() gave the input at -20 dBFS, so the quotient is the gain
    // alone.
    const double heard_db =
        20 * std::log10(tail_amplitude(signal, 0.5) / (std::sqrt(2.0) * std::pow(10.0, -20.0 / 20)));
    EXPECT_NEAR(heard_db, gain_db, 0.05);
    // Band 5 is the one at 1 kHz. When it alone is raised and heard at its own centre, the level
    // must also match the plain setting, without going through response_db.
    if (c.bands[5] != 0 && c.frequency == 1000) EXPECT_NEAR(heard_db, c.bands[5], 0.5);
  }
}

// Runs `signal` through `n` in blocks, as the sink does.
void run(Normaliser& n, std::vector<float>& signal, std::size_t channels = 2) {
  constexpr std::size_t kBlock = 1024;
  const std::size_t frames = signal.size() / channels;
  for (std::size_t at = 0; at < frames; at += kBlock) {
    // The last block may be shorter: 1.5 s is 72000 frames, which is 70 blocks of 1024 and one of
    // 320.
    n.process(signal.data() + at * channels, std::min(kBlock, frames - at));
  }
}

Normaliser enabled(std::size_t channels = 2) {
  Normaliser n;
  n.configure(channels, kRate);
  n.set_enabled(true);
  return n;
}

TEST(SoundNormaliser, TheCorrectionAimsAtMinus20DbfsWithinItsLimits) {
  struct Case {
    double level_db;
    double target_db;
  } cases[] = {
      {-30, 10}, {-5, -15}, {-20, 0}, {-12, -8}, {-40, 12}, {3, -23}, {-60, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.level_db) + " dBFS");
    Normaliser n = enabled();
    auto signal = sine(c.level_db, 1.5);
    run(n, signal);
    // The target is -20 minus the level, at most +12: a level of -30 gives +10, while -40 would
    // want +20 and gets 12. At -60 the signal counts as silence and the target stays 0.
    EXPECT_NEAR(n.target_db(), c.target_db, 0.05);
  }
}

TEST(SoundNormaliser, ItTurnsDownInAFractionOfASecondAndUpOverSeconds) {
  // Half a second of warm-up, then the gain moves with its time constant:
  // down 0.3 s, up 8 s (a step covers 1 - 1/e of the way in one of them).
  struct Case {
    double level_db;
    double seconds;
    double gain_db;
  } cases[] = {
      {-5, 0.5 + 0.3, -15 * (1 - std::exp(-1.0))},
      {-5, 0.5 + 3, -15},
      {-30, 0.5 + 8, 10 * (1 - std::exp(-1.0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.level_db) + " dBFS for " + std::to_string(c.seconds) + " s");
    Normaliser n = enabled();
    auto signal = sine(c.level_db, c.seconds);
    run(n, signal);
    // After one time constant 63% of the way is done: -15 dB becomes about -9.5 and +10 becomes
    // about 6.3. The 3 s case lasts ten constants of 0.3 s, so its gain has practically arrived.
    EXPECT_NEAR(n.gain_db(), c.gain_db, 0.5);
  }
}

TEST(SoundNormaliser, QuietWindowsAndSmallChangesLeaveTheTargetAlone) {
  // One normaliser takes all three signals in turn, since the later checks depend on the level and
  // target the earlier ones left in it.
  Normaliser n = enabled();
  auto loud = sine(-10, 1);
  run(n, loud);
  ASSERT_NEAR(n.target_db(), -10, 0.05);
  // 25 dB under the running level: a fade or a pause, not the music.
  auto quiet = sine(-35, 2);
  // Had this counted as music, the target would have risen towards its upper limit.
  run(n, quiet);
  EXPECT_NEAR(n.target_db(), -10, 0.05);
  // Wanted -9.2 dB: within the dead band of 1 dB.
  auto slightly = sine(-10.8, 4);
  run(n, slightly);
  EXPECT_NEAR(n.target_db(), -10, 0.05);
}

TEST(SoundNormaliser, APeakLeavesTheLookAheadAtTheCeilingWithNoOvershoot) {
  Normaliser n = enabled(1);
  // A tenth of a second of silence outlasts the 20 ms fade-in, so the pulse meets a fully
  // switched-on normaliser whose gain is still 0 dB.
  std::vector<float> signal(static_cast<std::size_t>(kRate * 0.1), 0.0f);
  run(n, signal, 1);  // faded in, no correction yet
  ASSERT_EQ(n.mix(), 1);
  std::vector<float> pulse(n.delay() * 4, 0.0f);
  pulse[0] = 1.0f;
  run(n, pulse, 1);
  double loudest = 0;
  for (float s : pulse) loudest = std::max(loudest, double(std::abs(s)));
  // The pulse goes in at sample 0 and comes out one delay later. The look-ahead must have lowered
  // the gain by then, bringing the full-scale sample down to the ceiling.
  EXPECT_NEAR(pulse[n.delay()], Normaliser::kCeiling, 1e-6);
  EXPECT_LE(loudest, Normaliser::kCeiling + 1e-6);
  EXPECT_EQ(n.delay(), 240u);  // 5 ms at 48 kHz
}

TEST(SoundNormaliser, OffItOnlyDelaysAndSwitchingFadesOver20Ms) {
  Normaliser n;
  n.configure(2, kRate);
  auto signal = sine(-3, 0.5);
  const auto dry = signal;
  run(n, signal);
  // The delay is counted in frames, so in the interleaved stereo data it is twice as many samples.
  // The comparison is exact: switched off, the normaliser may not alter a single bit.
  for (std::size_t i = n.delay() * 2; i < signal.size(); ++i) ASSERT_EQ(signal[i], dry[i - n.delay() * 2]) << i;
  n.set_enabled(true);
  // 10 ms is 480 frames of two channels, half of the fade, so the mix stands at 0.5 after one
  // block and at 1 after two.
  std::vector<float> block(static_cast<std::size_t>(kRate * 0.01) * 2, 0.0f);
  run(n, block);
  EXPECT_NEAR(n.mix(), 0.5, 1e-6);
  run(n, block);
  EXPECT_EQ(n.mix(), 1);
}

TEST(SoundNormaliser, EveryChannelCountsAndNonFiniteSamplesAreSilence) {
  // 5.1 with sound in the front pair only: the mean over six channels is a third.
  Normaliser n = enabled(6);
  const auto stereo = sine(-10, 1.5);
  std::vector<float> six(stereo.size() / 2 * 6, 0.0f);
  for (std::size_t i = 0; i < stereo.size() / 2; ++i) six[i * 6] = six[i * 6 + 1] = stereo[i * 2];
  // Sample 6 is the first channel of the second frame. A NaN that reached the running level would
  // stay in every later sum, so the target below also shows that it was left out.
  six[6] = std::nanf("");
  run(n, six, 6);
  // The mean over six channels is 10·log10(2/6), about 4.77 dB, lower: the level is about -14.77
  // dBFS and the target about -5.23 dB.
  EXPECT_NEAR(n.target_db(), -20 - (-10 + 10 * std::log10(2.0 / 6)), 0.05);
  for (float s : six) ASSERT_TRUE(std::isfinite(s));
}

TEST(SoundSettingsVariant, TheSettingsCrossAsSentAndNothingElseIsTaken) {
  Settings sent;
  sent.equaliser = true;
  sent.bands = {4, 3, 1, -1, -2, 1, 3, 4, 4, 3};
  sent.preamp_db = -4;
  sent.normaliser = true;
  // Sinking turns a floating reference into one the test owns, so the unref below is the matching
  // release.
  GVariant* value = g_variant_ref_sink(zvk::sound::settings_variant(sent));
  auto taken = zvk::sound::settings_from_variant(value);
  g_variant_unref(value);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, sent);

  // The wrong values are a tuple without the bands, a plain string, and a tuple of the right type
  // whose array holds nine bands instead of ten.
  GVariant* others[] = {
      g_variant_new("(bdb)", TRUE, -4.0, TRUE),
      g_variant_new_string("eq"),
      g_variant_new("(b@addb)", TRUE,
                    g_variant_new_fixed_array(G_VARIANT_TYPE_DOUBLE, sent.bands.data(), 9, sizeof(double)), -4.0, TRUE),
  };
  for (GVariant* other : others) {
    g_variant_ref_sink(other);
    EXPECT_FALSE(zvk::sound::settings_from_variant(other)) << g_variant_print(other, TRUE);
    g_variant_unref(other);
  }
  EXPECT_FALSE(zvk::sound::settings_from_variant(nullptr));
}

}  // namespace
