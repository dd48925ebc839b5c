#include "support/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>

namespace testing_support {

namespace {

Display* D(void* d) { return static_cast<Display*>(d); }

}  // namespace

XWindows::XWindows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XWindows::~XWindows() {
  if (display_ != nullptr) XCloseDisplay(D(display_));
}

unsigned long XWindows::Intern(const char* name) { return XInternAtom(D(display_), name, False); }

std::string XWindows::Utf8Name(unsigned long w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(D(display_), w, Intern("_NET_WM_NAME"), 0, 1024, False, Intern("UTF8_STRING"), &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

unsigned long XWindows::Find(const std::string& title, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(D(display_), DefaultRootWindow(D(display_)), &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n && found == 0; ++i) {
        if (Utf8Name(children[i]) == title) found = children[i];
      }
      if (children != nullptr) XFree(children);
    }
    if (found != 0) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

bool XWindows::Viewable(unsigned long w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(D(display_), w, &a) && a.map_state == IsViewable;
}

std::pair<int, int> XWindows::Size(unsigned long w) {
  XWindowAttributes a{};
  XGetWindowAttributes(D(display_), w, &a);
  return {a.width, a.height};
}

std::optional<std::pair<int, int>> XWindows::MinSize(unsigned long w) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(D(display_), w, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
  return std::pair{hints.min_width, hints.min_height};
}

std::string XWindows::ClassName(unsigned long w) {
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(D(display_), w, &hint)) {
    out = hint.res_name ? hint.res_name : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return out;
}

std::pair<long, long> XWindows::IconSize(unsigned long w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::pair<long, long> out{0, 0};
  if (XGetWindowProperty(D(display_), w, Intern("_NET_WM_ICON"), 0, 2, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && count == 2) {
    auto* v = reinterpret_cast<long*>(data);
    out = {v[0], v[1]};
  }
  if (data != nullptr) XFree(data);
  return out;
}

void XWindows::SendClose(unsigned long w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = Intern("WM_PROTOCOLS");
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(Intern("WM_DELETE_WINDOW"));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(D(display_), w, False, NoEventMask, &e);
  XFlush(D(display_));
}

}  // namespace testing_support
