// What the tests read of a program's window on the X server, the close
// request a window manager would send, and the keyboard of a user (through
// the XTEST extension) for the program's own dialogs. Kept apart from the
// tests because Xlib's macros clash with GoogleTest's names.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace testing_support {

class XWindows {
 public:
  explicit XWindows(const std::string& display);
  ~XWindows();
  XWindows(const XWindows&) = delete;
  XWindows& operator=(const XWindows&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The top-level window whose _NET_WM_NAME is title; 0 when none appears
  // within the limit.
  unsigned long Find(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool Viewable(unsigned long w);
  std::pair<int, int> Size(unsigned long w);
  // The minimum size of WM_NORMAL_HINTS; nullopt when it is not set.
  std::optional<std::pair<int, int>> MinSize(unsigned long w);
  // The instance name of WM_CLASS.
  std::string ClassName(unsigned long w);
  // Width and height of the first image of _NET_WM_ICON; 0, 0 when none.
  std::pair<long, long> IconSize(unsigned long w);
  // WM_DELETE_WINDOW, as the close button of a window manager sends it.
  void SendClose(unsigned long w);

  // A viewable top-level window that is transient for `owner` (a dialog the
  // program opened over it); 0 when none appears within the limit.
  unsigned long FindDialogOf(unsigned long owner, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Gives the keyboard focus to a viewable window, as a window manager does
  // when the user clicks it; false when the window cannot take it.
  bool Focus(unsigned long w);
  // Whether the server has the XTEST extension that Type and Press need.
  bool CanType();
  // Types printable ASCII text key by key, with Shift where a character
  // needs it.
  void Type(const std::string& text);
  // Presses and releases one key with modifiers: "Return", "ctrl+l".
  void Press(const std::string& keys);

 private:
  unsigned long Intern(const char* name);
  // The first top-level window that is wanted, looked for until the limit.
  unsigned long FindTop(const std::function<bool(unsigned long)>& wanted, std::chrono::milliseconds limit);
  std::string Utf8Name(unsigned long w);
  // Holds the modifiers' keys down around the key `keysym`.
  void Stroke(unsigned long keysym, bool shift, bool ctrl);
  void* display_;
};

}  // namespace testing_support
