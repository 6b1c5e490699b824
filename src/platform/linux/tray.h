#pragma once
// The tray indicator over libayatana-appindicator3 (StatusNotifierItem with
// its menu exported over dbusmenu). No GTK type appears here.
#include "app/tray.h"
#include "base/result.h"

namespace zvk::platform {

class IndicatorTray final : public TrayFactory {
 public:
  Result<void> create_tray(TraySpec spec) override;
};

}  // namespace zvk::platform
