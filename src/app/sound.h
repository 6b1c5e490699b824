#pragma once
// The listener's sound processing (preamp, ten-band equaliser, loudness
// normaliser), done outside the page: the page sends the settings, the
// desktop layer hands them to whatever plays the web view's media.
#include <array>
#include <cstddef>

namespace zvk {
struct Invocation;
}

namespace zvk::sound {

inline constexpr std::size_t kBands = 10;
// The ranges the page's equaliser offers, in dB.
inline constexpr double kBandLimitDb = 12;
inline constexpr double kPreampMinDb = -12;
inline constexpr double kPreampMaxDb = 0;

struct Settings {
  bool equaliser = false;
  // Band gains from the lowest band up, and the preamp; both count only
  // while the equaliser is on.
  std::array<double, kBands> bands{};
  double preamp_db = 0;
  bool normaliser = false;

  bool operator==(const Settings&) const = default;
};

// Where the settings go; the platform layer registers one on the
// application at start. Main thread only.
class Output {
 public:
  virtual ~Output() = default;
  virtual void apply(const Settings& settings) = 0;
};

// "sound_set" takes `eqEnabled`, `bands` (ten numbers, each within
// ±kBandLimitDb), `preamp` (kPreampMinDb to kPreampMaxDb) and `autoVolume`;
// anything else is refused and the settings stay as they were.
void sound_set(Invocation& inv);

}  // namespace zvk::sound
