// The log of the run: the memory ring, the daily file and the support log.
#include <string_view>

#include "app/app.h"
#include "app/files.h"
#include "app/paths.h"
#include "base/format.h"

namespace app {

namespace {

// UILog cuts each line from the page to this many bytes before it is recorded.
constexpr std::size_t kLargestPageLine = 2000;

// Strips ASCII whitespace from both ends; the answer is a view into the same buffer.
std::string_view Trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

void App::record(const std::string& line) {
  std::string stamped = LogStamp(opts_.now()) + " " + OneLine(line);
  std::string dir = dataDir();
  // One lock covers the ring and the file append, so lines reach the daily file in ring order.
  std::lock_guard lock(logMu_);
  logs_.push_back(stamped);
  while (logs_.size() > kLogRingLines) logs_.pop_front();
  if (dir.empty()) return;
  std::string folder = dir + "/logs";
  (void)MakeDirs(folder, 0700);
  auto st = AppendToFile(folder + "/" + LogFileName(opts_.now()), stamped + "\n");
  // logWarned_ limits the notice to the first failed write, so noticeThread_ is assigned at most
  // once.
  if (st || logWarned_) return;
  logWarned_ = true;
  std::string notice = "The log file could not be written (" + st.error().text() +
                       "). The panel keeps working; Save support log still works.";
  noticeThread_ = std::thread([this, notice] { emit("notice", notice); });
}

std::vector<std::string> App::LogLines() const {
  std::lock_guard lock(logMu_);
  return {logs_.begin(), logs_.end()};
}

// Waits for the start hook so the data folder is known before the line is written.
void App::UILog(std::string text) {
  (void)started();
  if (text.size() > kLargestPageLine) text.resize(kLargestPageLine);
  record("UI " + text);
}

base::Status App::SaveLog() {
  auto p = panel();
  if (!p) return p.error();
  if (auto dev = (*p)->Device()) {
    record(base::Sprintf("SUPPORT %s over %s (%s), firmware %s, serial %s, accessory %s", dev->Label, core::ConnText(dev->Conn),
                         dev->Address, dev->Firmware, dev->Serial, dev->Accessory));
    if (dev->Conn == core::ConnKind::USB) {
      auto dump = (*p)->Debug();
      if (dump) {
        std::string text;
        // Carriage returns are dropped before splitting on '\n'; e.g. "ok \r\n\r\n b" records
        // "DEBG ok" and "DEBG b", and the blank line is skipped.
        for (char c : *dump) {
          if (c != '\r') text += c;
        }
        std::string_view all = text;
        while (!all.empty()) {
          std::size_t end = all.find('\n');
          std::string_view piece = Trim(all.substr(0, end));
          if (!piece.empty()) record("DEBG " + std::string(piece));
          if (end == std::string_view::npos) break;
          all.remove_prefix(end + 1);
        }
      } else {
        record("SUPPORT [DEBG] failed: " + dump.error().text());
      }
    }
  } else {
    record("SUPPORT no panel connected");
  }
  if (auto pkg = (*p)->Package()) {
    record("SUPPORT package " + pkg->Name + " " + pkg->Version + " sha256 " + pkg->SHA256);
  }

  // The ring is copied under the lock and saved after it is released, so record can still run
  // while the save dialog is open; lines end in CRLF.
  std::string text;
  {
    std::lock_guard lock(logMu_);
    for (const std::string& line : logs_) {
      text += line;
      text += "\r\n";
    }
  }
  auto saved = saveChosen("KR4-ControlPanel-" + FileStamp(opts_.now()) + ".log", text);
  if (!saved) return saved.error();
  return base::Ok();
}

}  // namespace app
