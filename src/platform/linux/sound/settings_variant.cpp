/*
 * Packs the sound settings into a GVariant tuple and reads them back, refusing a value of another
 * type or band count.
 */
#include "platform/linux/sound/settings_variant.h"

namespace zvk::sound {

namespace {
constexpr const char* kType = "(baddb)";
}

GVariant* settings_variant(const Settings& settings) {
  GVariant* bands =
      g_variant_new_fixed_array(G_VARIANT_TYPE_DOUBLE, settings.bands.data(), settings.bands.size(), sizeof(double));
  // The @ takes the ready-made array as it is, and the tuple sinks its floating reference, so
  // bands needs no unref here.
  return g_variant_new("(b@addb)", settings.equaliser, bands, settings.preamp_db, settings.normaliser);
}

std::optional<Settings> settings_from_variant(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE(kType))) return std::nullopt;
  Settings out;
  // For b, g_variant_get writes a gboolean, which is wider than a bool, so the flags pass through
  // locals.
  gboolean equaliser = FALSE;
  gboolean normaliser = FALSE;
  GVariant* bands = nullptr;
  g_variant_get(value, "(b@addb)", &equaliser, &bands, &out.preamp_db, &normaliser);
  gsize count = 0;
  const auto* gains = static_cast<const double*>(g_variant_get_fixed_array(bands, &count, sizeof(double)));
  // The type string does not fix the array's length, so the count is checked before the copy,
  // which could otherwise run past bands.
  const bool whole = count == out.bands.size();
  if (whole) std::copy(gains, gains + count, out.bands.begin());
  g_variant_unref(bands);
  if (!whole) return std::nullopt;
  out.equaliser = equaliser;
  out.normaliser = normaliser;
  return out;
}

}  // namespace zvk::sound
