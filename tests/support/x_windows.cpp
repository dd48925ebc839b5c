/*
 * Wraps one Xlib connection for the tests. It finds the program's top-level windows by polling the
 * root window's children, reads their title, size, hints, class and icon, sends the close request
 * of a window manager, and fakes key presses through XTEST. The header keeps the display as void*
 * so that it needs no Xlib; D casts it back at each call. FindTop is the polling loop behind Find
 * and FindDialogOf, and Stroke is the single key press behind Type and Press. Callers check ok()
 * first, because every call passes display_ straight to Xlib.
 */
#include "support/x_windows.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace testing_support {

namespace {

Display* D(void* d) { return static_cast<Display*>(d); }

// A request on a window that went away is answered with an error, for
// which Xlib's own handler would end the test; the calls' results tell.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// The pause after each key, so that the program sees the keys one by one
// as a person types them.
constexpr auto kKeyPause = std::chrono::milliseconds(4);

}  // namespace

// XOpenDisplay returns null when the display cannot be opened, which ok() reports. The error
// handler is process-wide, so it covers every connection the tests open.
XWindows::XWindows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  XSetErrorHandler(IgnoreErrors);
}

XWindows::~XWindows() {
  if (display_ != nullptr) XCloseDisplay(D(display_));
}

// With only_if_exists False the server creates the atom when it is missing, so the lookup does not
// fail for an unknown name.
unsigned long XWindows::Intern(const char* name) { return XInternAtom(D(display_), name, False); }

std::string XWindows::Utf8Name(unsigned long w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  // Asks for at most 1024 32-bit units (4096 bytes) of _NET_WM_NAME, and only as UTF8_STRING. A
  // window without the property, or with it in another type, yields no items and so an empty name.
  if (XGetWindowProperty(D(display_), w, Intern("_NET_WM_NAME"), 0, 1024, False, Intern("UTF8_STRING"), &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    // For 8-bit data, count is the number of bytes, so the copy ends where the value ends even
    // without a terminator.
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

// Looks only at the root window's direct children, so only top-level windows match. Each pass
// scans them in the order XQueryTree returns them, and the loop runs once even when the limit is
// zero.
unsigned long XWindows::FindTop(const std::function<bool(unsigned long)>& wanted, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(D(display_), DefaultRootWindow(D(display_)), &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n && found == 0; ++i) {
        if (wanted(children[i])) found = children[i];
      }
      if (children != nullptr) XFree(children);
    }
    if (found != 0) return found;
    // There are 100 ms between scans, so the default 30 s limit allows about 300 of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

unsigned long XWindows::Find(const std::string& title, std::chrono::milliseconds limit) {
  return FindTop([&](unsigned long w) { return Utf8Name(w) == title; }, limit);
}

bool XWindows::Viewable(unsigned long w) {
  XWindowAttributes a{};
  // A failed query, such as one on a window that has gone, leaves the check false. IsViewable also
  // requires every ancestor to be mapped.
  return XGetWindowAttributes(D(display_), w, &a) && a.map_state == IsViewable;
}

std::pair<int, int> XWindows::Size(unsigned long w) {
  XWindowAttributes a{};
  // The call's result is not checked. The zero-initialised attributes make a failed query come
  // back as 0, 0.
  XGetWindowAttributes(D(display_), w, &a);
  return {a.width, a.height};
}

std::optional<std::pair<int, int>> XWindows::MinSize(unsigned long w) {
  XSizeHints hints{};
  long supplied = 0;
  // Both the hints and the PMinSize flag must be present. A window that sets only other size hints
  // gives nullopt.
  if (!XGetWMNormalHints(D(display_), w, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
  return std::pair{hints.min_width, hints.min_height};
}

std::string XWindows::ClassName(unsigned long w) {
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(D(display_), w, &hint)) {
    // Only the instance name is kept, and a null res_name becomes empty. Both strings Xlib
    // allocated are freed.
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
  // _NET_WM_ICON starts with the first image's width and height, so two CARDINALs are enough.
  // Requiring count == 2 rejects a property cut shorter than that.
  if (XGetWindowProperty(D(display_), w, Intern("_NET_WM_ICON"), 0, 2, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && count == 2) {
    // Xlib hands back format-32 items as C longs, so they are read as long even where long is 64
    // bits.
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
  // This is the ClientMessage shape of the WM_DELETE_WINDOW protocol: type WM_PROTOCOLS, format
  // 32, the protocol atom in l[0] and a timestamp in l[1].
  e.xclient.message_type = Intern("WM_PROTOCOLS");
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(Intern("WM_DELETE_WINDOW"));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes only to the client that created the window. XFlush
  // sends it now, since no later call here would flush it.
  XSendEvent(D(display_), w, False, NoEventMask, &e);
  XFlush(D(display_));
}

unsigned long XWindows::FindDialogOf(unsigned long owner, std::chrono::milliseconds limit) {
  return FindTop(
      [&](unsigned long w) {
        Window over = 0;
        // Both tests are needed: a dialog that is unmapped still carries WM_TRANSIENT_FOR, and
        // only a viewable one counts as open.
        return XGetTransientForHint(D(display_), w, &over) && over == owner && Viewable(w);
      },
      limit);
}

bool XWindows::Focus(unsigned long w) {
  // Setting focus on a window that is not viewable is a BadMatch error, so such windows are turned
  // away first.
  if (!Viewable(w)) return false;
  XRaiseWindow(D(display_), w);
  XSetInputFocus(D(display_), w, RevertToParent, CurrentTime);
  // XSync makes the server act on the raise and the focus request before the focus is read back.
  // The result therefore says whether the server gave the focus to `w`.
  XSync(D(display_), False);
  Window now = 0;
  int revert = 0;
  XGetInputFocus(D(display_), &now, &revert);
  return now == w;
}

bool XWindows::CanType() {
  int event = 0, error = 0, major = 0, minor = 0;
  return XTestQueryExtension(D(display_), &event, &error, &major, &minor) == True;
}

void XWindows::Stroke(unsigned long keysym, bool shift, bool ctrl) {
  Display* d = D(display_);
  // A keysym with no key in the current keymap gives keycode 0 and is dropped without any event.
  KeyCode key = XKeysymToKeycode(d, keysym);
  if (key == 0) return;
  std::vector<KeyCode> mods;
  if (ctrl) mods.push_back(XKeysymToKeycode(d, XK_Control_L));
  if (shift) mods.push_back(XKeysymToKeycode(d, XK_Shift_L));
  // Modifiers go down Ctrl first, then Shift, and come up in reverse. "ctrl+shift+x" gives Ctrl
  // down, Shift down, x down, x up, Shift up, Ctrl up.
  for (KeyCode m : mods) XTestFakeKeyEvent(d, m, True, CurrentTime);
  XTestFakeKeyEvent(d, key, True, CurrentTime);
  XTestFakeKeyEvent(d, key, False, CurrentTime);
  for (auto m = mods.rbegin(); m != mods.rend(); ++m) XTestFakeKeyEvent(d, *m, False, CurrentTime);
  // XSync delivers the fake events before the pause, so that each key's timing is the pause and
  // not the buffering.
  XSync(d, False);
  std::this_thread::sleep_for(kKeyPause);
}

void XWindows::Type(const std::string& text) {
  for (char c : text) {
    // The Latin-1 keysyms of printable ASCII are the characters' codes.
    auto sym = static_cast<KeySym>(static_cast<unsigned char>(c));
    KeyCode key = XKeysymToKeycode(D(display_), sym);
    // Shift is held when the key's unshifted (level 0) symbol is not the wanted one. For 'A'
    // (0x41) the key's level 0 is 'a' (0x61), so Shift is pressed. A character with no key gets no
    // Shift, and Stroke drops it.
    bool shift = key != 0 && XkbKeycodeToKeysym(D(display_), key, 0, 0) != sym;
    Stroke(sym, shift, false);
  }
}

void XWindows::Press(const std::string& keys) {
  std::stringstream parts(keys);
  std::string part, name;
  bool shift = false, ctrl = false;
  // Every '+'-separated part except the last is a modifier; only "shift" and "ctrl" have an
  // effect, and other names are ignored. The last part is the key's name. "ctrl+l" gives ctrl true
  // and the name "l"; "Return" gives no modifiers.
  while (std::getline(parts, part, '+')) {
    if (!name.empty()) {
      shift = shift || name == "shift";
      ctrl = ctrl || name == "ctrl";
    }
    name = part;
  }
  Stroke(XStringToKeysym(name.c_str()), shift, ctrl);
}

}  // namespace testing_support
