// What the tests read of a program's window on the X server, and the close
// request a window manager would send. Kept apart from the tests because
// Xlib's macros clash with GoogleTest's names.
#pragma once

#include <chrono>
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

 private:
  unsigned long Intern(const char* name);
  std::string Utf8Name(unsigned long w);
  void* display_;
};

}  // namespace testing_support
