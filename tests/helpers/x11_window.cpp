// Looks at, or asks to close, the top-level windows of a process on the X
// display, the way a window manager's close button does.
//   x11_window state PID   prints "viewable", "hidden" (mapped nowhere) or "none"
//   x11_window close PID   sends WM_DELETE_WINDOW to its viewable window
//   x11_window id PID      prints its viewable window's id (for an X capture of it)
//   x11_window workarea X Y WIDTH HEIGHT
//                          says, as a window manager does for a desktop with a
//                          panel, that windows keep to that part of the screen
// Xlib is loaded at run time: the helpers link only the program's library.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Display = struct _XDisplay;
using Window = unsigned long;
using Atom = unsigned long;

struct XWindowAttributesLite {
  int x, y, width, height, border_width, depth;
  void* visual;
  Window root;
  int c_class, bit_gravity, win_gravity, backing_store;
  unsigned long backing_planes, backing_pixel;
  int save_under;
  unsigned long colormap;
  int map_installed, map_state;
  long all_event_masks, your_event_mask, do_not_propagate_mask;
  int override_redirect;
  void* screen;
};

struct XClientMessageEventLite {
  int type;
  unsigned long serial;
  int send_event;
  Display* display;
  Window window;
  Atom message_type;
  int format;
  long data[5];
};
union XEventLite {
  int type;
  XClientMessageEventLite client;
  long pad[24];
};

constexpr int kClientMessage = 33;
constexpr int kIsViewable = 2;
constexpr Atom kAnyPropertyType = 0;
constexpr Atom kXaAtom = 4;
constexpr Atom kXaCardinal = 6;
constexpr Atom kXaWindow = 33;
constexpr int kPropModeReplace = 0;

struct Xlib {
  Display* (*open)(const char*);
  Window (*default_root)(Display*);
  int (*query_tree)(Display*, Window, Window*, Window*, Window**, unsigned*);
  Atom (*intern_atom)(Display*, const char*, int);
  int (*get_property)(Display*, Window, Atom, long, long, int, Atom, Atom*, int*, unsigned long*, unsigned long*,
                      unsigned char**);
  int (*get_attributes)(Display*, Window, XWindowAttributesLite*);
  int (*send_event)(Display*, Window, int, long, XEventLite*);
  int (*change_property)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
  int (*flush)(Display*);
  int (*free)(void*);
  int (*close)(Display*);
};

bool load(Xlib& x) {
  void* lib = dlopen("libX11.so.6", RTLD_NOW);
  if (!lib) return false;
  x.open = reinterpret_cast<decltype(x.open)>(dlsym(lib, "XOpenDisplay"));
  x.default_root = reinterpret_cast<decltype(x.default_root)>(dlsym(lib, "XDefaultRootWindow"));
  x.query_tree = reinterpret_cast<decltype(x.query_tree)>(dlsym(lib, "XQueryTree"));
  x.intern_atom = reinterpret_cast<decltype(x.intern_atom)>(dlsym(lib, "XInternAtom"));
  x.get_property = reinterpret_cast<decltype(x.get_property)>(dlsym(lib, "XGetWindowProperty"));
  x.get_attributes = reinterpret_cast<decltype(x.get_attributes)>(dlsym(lib, "XGetWindowAttributes"));
  x.send_event = reinterpret_cast<decltype(x.send_event)>(dlsym(lib, "XSendEvent"));
  x.change_property = reinterpret_cast<decltype(x.change_property)>(dlsym(lib, "XChangeProperty"));
  x.flush = reinterpret_cast<decltype(x.flush)>(dlsym(lib, "XFlush"));
  x.free = reinterpret_cast<decltype(x.free)>(dlsym(lib, "XFree"));
  x.close = reinterpret_cast<decltype(x.close)>(dlsym(lib, "XCloseDisplay"));
  return x.open && x.default_root && x.query_tree && x.intern_atom && x.get_property && x.get_attributes &&
         x.send_event && x.change_property && x.flush && x.free && x.close;
}

// Top-level windows (children of the root) that carry the process id and a
// WM_CLASS, which GTK sets on real windows only.
std::vector<Window> windows_of(Xlib& x, Display* d, long pid) {
  std::vector<Window> found;
  Window root_return, parent;
  Window* children = nullptr;
  unsigned count = 0;
  if (!x.query_tree(d, x.default_root(d), &root_return, &parent, &children, &count)) return found;
  Atom pid_atom = x.intern_atom(d, "_NET_WM_PID", 0);
  Atom class_atom = x.intern_atom(d, "WM_CLASS", 0);
  for (unsigned i = 0; i < count; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    bool ours = false;
    if (x.get_property(d, children[i], pid_atom, 0, 1, 0, kXaCardinal, &type, &format, &items, &after, &data) == 0 &&
        data && items == 1) {
      ours = *reinterpret_cast<long*>(data) == pid;
    }
    if (data) x.free(data);
    if (!ours) continue;
    data = nullptr;
    bool has_class = x.get_property(d, children[i], class_atom, 0, 64, 0, kAnyPropertyType, &type, &format, &items,
                                    &after, &data) == 0 &&
                     data && items > 0;
    if (data) x.free(data);
    if (has_class) found.push_back(children[i]);
  }
  if (children) x.free(children);
  return found;
}

// The root window's word that a window manager runs (it names itself as the
// manager's check window), keeps the work area and says where it is.
void set_work_area(Xlib& x, Display* d, const long (&area)[4]) {
  Window root = x.default_root(d);
  long check[1] = {static_cast<long>(root)};
  long supported[1] = {static_cast<long>(x.intern_atom(d, "_NET_WORKAREA", 0))};
  auto set = [&](const char* name, Atom type, const long* data, int count) {
    x.change_property(d, root, x.intern_atom(d, name, 0), type, 32, kPropModeReplace,
                      reinterpret_cast<const unsigned char*>(data), count);
  };
  set("_NET_SUPPORTING_WM_CHECK", kXaWindow, check, 1);
  set("_NET_SUPPORTED", kXaAtom, supported, 1);
  set("_NET_WORKAREA", kXaCardinal, area, 4);
  x.flush(d);
}

}  // namespace

int main(int argc, char** argv) {
  bool work_area = argc == 6 && std::strcmp(argv[1], "workarea") == 0;
  if (argc != 3 && !work_area) {
    std::fprintf(stderr, "usage: x11_window state|close|id PID, x11_window workarea X Y WIDTH HEIGHT\n");
    return 2;
  }
  Xlib x{};
  if (!load(x)) return 3;
  Display* d = x.open(nullptr);
  if (!d) return 4;
  if (work_area) {
    long area[4];
    for (int i = 0; i < 4; ++i) area[i] = std::strtol(argv[2 + i], nullptr, 10);
    set_work_area(x, d, area);
    x.close(d);
    return 0;
  }
  long pid = std::strtol(argv[2], nullptr, 10);
  std::string command = argv[1];
  std::vector<Window> windows = windows_of(x, d, pid);
  Window viewable = 0;
  for (Window w : windows) {
    // A tooltip or a menu (a window no window manager looks after) is no window of the desktop's.
    XWindowAttributesLite attributes{};
    if (x.get_attributes(d, w, &attributes) && attributes.map_state == kIsViewable && !attributes.override_redirect) {
      viewable = w;
    }
  }
  int status = 0;
  if (command == "state") {
    std::printf("%s\n", viewable ? "viewable" : windows.empty() ? "none" : "hidden");
  } else if (command == "id") {
    if (viewable) {
      std::printf("0x%lx\n", viewable);
    } else {
      status = 1;
    }
  } else if (command == "close") {
    if (!viewable) {
      status = 1;
    } else {
      XEventLite event{};
      event.client.type = kClientMessage;
      event.client.window = viewable;
      event.client.message_type = x.intern_atom(d, "WM_PROTOCOLS", 0);
      event.client.format = 32;
      event.client.data[0] = static_cast<long>(x.intern_atom(d, "WM_DELETE_WINDOW", 0));
      event.client.data[1] = 0;  // CurrentTime
      x.send_event(d, viewable, 0, 0, &event);
      x.flush(d);
    }
  } else {
    status = 2;
  }
  x.close(d);
  return status;
}
