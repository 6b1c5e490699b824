/*
 * Turns the embedded icon into a square PNG on disk that can be loaded by path. The first call
 * decodes, scales, centres and saves it; later calls in the run get the remembered answer, a
 * failure included, whatever arguments they pass.
 */
#include "platform/linux/brand_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <mutex>

namespace zvk::platform {

namespace {

constexpr int kSide = 256;

std::optional<std::string> write_icon(const AssetProvider* assets, const std::string& data_dir) {
  if (!assets) return std::nullopt;
  auto png = assets->get("/icon.png");
  if (!png || png->empty()) return std::nullopt;

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* source = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!source) {
    g_object_unref(loader);
    return std::nullopt;
  }
  int w = gdk_pixbuf_get_width(source), h = gdk_pixbuf_get_height(source);
  double scale = static_cast<double>(kSide) / std::max(w, h);
  // Rounded to the nearest pixel and kept at one or more. A 512x128 icon has scale 0.5 and becomes
  // 256x64, placed 96 pixels from the top.
  int sw = std::max(1, static_cast<int>(w * scale + 0.5)), sh = std::max(1, static_cast<int>(h * scale + 0.5));
  GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSide, kSide);
  // The memory of a new pixbuf is not cleared, so the bars beside a non-square icon must be made
  // transparent here.
  gdk_pixbuf_fill(square, 0x00000000);
  gdk_pixbuf_composite(source, square, (kSide - sw) / 2, (kSide - sh) / 2, sw, sh, (kSide - sw) / 2.0,
                       (kSide - sh) / 2.0, scale, scale, GDK_INTERP_BILINEAR, 255);
  // The loader owns `source`, so it is released only after the composite has read it.
  g_object_unref(loader);

  std::string dir = data_dir + "/icons";
  std::optional<std::string> result;
  if (g_mkdir_with_parents(dir.c_str(), 0755) == 0) {
    std::string path = dir + "/" + kBrandIconName + ".png";
    // Saved under a second name and renamed, so a reader of the final path does not meet a
    // half-written image.
    std::string tmp = path + ".tmp";
    if (gdk_pixbuf_save(square, tmp.c_str(), "png", nullptr, nullptr) && g_rename(tmp.c_str(), path.c_str()) == 0) {
      result = dir;
    } else {
      g_remove(tmp.c_str());
    }
  }
  g_object_unref(square);
  return result;
}

}  // namespace

std::optional<std::string> brand_icon_dir(const AssetProvider* assets, const std::string& data_dir) {
  static std::once_flag once;
  static std::optional<std::string> dir;
  std::call_once(once, [&] { dir = write_icon(assets, data_dir); });
  return dir;
}

}  // namespace zvk::platform
