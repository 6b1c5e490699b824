// `sound_set`: the page's sound settings, checked and handed to the output.
#include "app/sound.h"

#include <cmath>

#include "shell/app.h"
#include "shell/invoke.h"
#include "shell/read_args.h"

namespace zvk::sound {

namespace {

// Answers an error and leaves the rejecting to the caller's argument check. The size is checked
// before the loop, so each index exists.
Result<std::array<double, kBands>> read_bands(const Invocation& inv) {
  auto raw = command_value_arg(inv, "bands");
  if (!raw) return raw.error();
  const Json& bands = raw.value();
  auto refuse = [&](std::string_view detail) { return make_error(invalid_args_text("bands", inv.name, detail)); };
  if (!bands.is_array() || bands.size() != kBands) return refuse("expected ten numbers");
  std::array<double, kBands> out{};
  for (std::size_t i = 0; i < kBands; ++i) {
    if (!bands[i].is_number()) return refuse(invalid_type_text(bands[i], "a number"));
    double gain = bands[i].get<double>();
    // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
    // Exactly 12 and -12 pass; 12.5 does not.
    if (!(std::abs(gain) <= kBandLimitDb)) return refuse("a gain outside ±12 dB");
    out[i] = gain;
  }
  return out;
}

}  // namespace

void sound_set(Invocation& inv) {
  auto args = read_args(inv, state_arg<Output>(inv), command_bool_arg(inv, "eqEnabled"), read_bands(inv),
                        command_number_arg(inv, "preamp"), command_bool_arg(inv, "autoVolume"));
  if (!args) return;
  auto& [output, equaliser, bands, preamp, normaliser] = *args;
  // Both ends are allowed: -12 and 0 pass, 0.5 is refused, and so is NaN.
  if (!(preamp >= kPreampMinDb && preamp <= kPreampMaxDb)) {
    return inv.responder.reject(invalid_args_text("preamp", inv.name, "a gain outside -12 to 0 dB"));
  }
  // Reached only when every argument has passed, so the output gets a complete set of settings or
  // nothing. The values follow the field order of Settings.
  output->apply(Settings{equaliser, bands, preamp, normaliser});
  inv.responder.resolve(nullptr);
}

}  // namespace zvk::sound
