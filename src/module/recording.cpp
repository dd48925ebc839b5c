/*
 * Pages the module's debug recording out through the caller's "debug.export" operation. A begin
 * call yields an export id and a capture description, and exportKind then reads the events and the
 * summaries page by page. An EndExport guard sends the end call when ExportRecording returns, and
 * the finished record goes through Redact before it is handed back.
 */
#include "module/recording.h"

#include <ctime>

#include "base/format.h"
#include "module/redact.h"
#include "module/settings.h"

namespace module {

namespace {

constexpr const char* kOperation = "debug.export";

// Now in UTC as "2006-01-02T15:04:05Z".
std::string NowUtc() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The whole number at `key` of `obj` when it is from lo to hi.
std::optional<std::int64_t> WholeIn(const base::Json& obj, const char* key, std::int64_t lo, std::int64_t hi) {
  // A non-object yields none, such as the null capture left when the begin answer has none, so the
  // caller reports that count as invalid.
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  auto n = WholeNumber(*it);
  if (!n || *n < lo || *n > hi) return std::nullopt;
  return n;
}

// The export's end, sent on every way out once the export has begun.
class EndExport {
 public:
  EndExport(Caller& caller, std::uint32_t id) : caller_(caller), id_(id) {}
  // The end call's reply is discarded, so a failing end never changes the result of the export
  // itself.
  ~EndExport() {
    base::Json args{{"action", "end"}, {"export_id", id_}};
    (void)caller_.ModuleCall(kOperation, args, kExportEndTimeout);
  }
  EndExport(const EndExport&) = delete;
  EndExport& operator=(const EndExport&) = delete;

 private:
  Caller& caller_;
  const std::uint32_t id_;
};

}  // namespace

base::Result<base::Json> exportKind(Caller& caller, std::uint32_t id, const std::string& kind, std::int64_t expected) {
  base::Json items = base::Json::array();
  std::int64_t offset = 0;
  // Each page must continue exactly where the last one stopped: offset starts at 0 and then
  // becomes the page's "next", so collected always equals next. Example: expected 50 in pages of
  // 20 gives next 20, then 40, then 50 with done true.
  for (int page = 0; page < kMaxExportPages; ++page) {
    base::Json args{{"action", "page"}, {"export_id", id}, {"kind", kind}, {"offset", offset}};
    Reply r = caller.ModuleCall(kOperation, args, kExportCallTimeout);
    if (!r.ok()) return r.error.error();
    const base::Json& a = r.answer;
    auto got = a.find("items");
    auto next = a.find("next");
    auto done = a.find("done");
    if (got == a.end() || !got->is_array() || next == a.end() || !next->is_number() || done == a.end() ||
        !done->is_boolean()) {
      return base::Errorf("incomplete recording: the %s page at %d is malformed", kind, offset);
    }
    const auto count = static_cast<std::int64_t>(got->size());
    auto n = WholeNumber(*next);
    // A cursor that skips or repeats items is refused, e.g. offset 20 with 20 items but next 35.
    if (!n || *n != offset + count) {
      return base::Errorf("incomplete recording: the %s cursor did not advance correctly at %d", kind, offset);
    }
    for (const auto& item : *got) items.push_back(item);
    const auto collected = static_cast<std::int64_t>(items.size());
    if (done->get<bool>()) {
      if (collected != expected) {
        return base::Errorf("incomplete recording: %d of %d %s", collected, expected, kind);
      }
      return items;
    }
    // An empty page that is not done, or a cursor past the announced count, could never end at
    // that count, so the read stops here instead of using up the page limit.
    if (count == 0 || *n > expected) {
      return base::Errorf("incomplete recording: the %s pages stopped at %d of %d", kind, *n, expected);
    }
    offset = *n;
  }
  return base::Errorf("incomplete recording: too many %s pages", kind);
}

base::Result<base::Json> ExportRecording(Caller& caller) {
  Reply begin = caller.ModuleCall(kOperation, base::Json{{"action", "begin"}}, kExportCallTimeout);
  if (!begin.ok()) return begin.error.error();
  // The range 1 to 0xFFFFFFFF makes the 32-bit casts below lossless.
  auto id = WholeIn(begin.answer, "export_id", 1, 0xFFFFFFFFLL);
  if (!id) return base::Error("the Wi-Fi module started an export without a valid export id");
  // From here every return ends the export, the successful one too. The guard is destroyed after
  // the returned Redact copy is built, so the end call follows the last page.
  EndExport end(caller, static_cast<std::uint32_t>(*id));

  base::Json capture;  // null unless the answer has an object there
  if (auto c = begin.answer.find("capture"); c != begin.answer.end() && c->is_object()) capture = *c;
  auto events = WholeIn(capture, "event_count", 0, kMaxRecordingItems);
  if (!events) return base::Error("the Wi-Fi module reported an invalid event_count");
  auto summaries = WholeIn(capture, "sample_count", 0, kMaxRecordingItems);
  if (!summaries) return base::Error("the Wi-Fi module reported an invalid sample_count");

  base::Json record = base::Json::object();
  record["format"] = kRecordingFormat;
  record["capture"] = capture;
  record["exported"] = NowUtc();
  auto eventItems = exportKind(caller, static_cast<std::uint32_t>(*id), "events", *events);
  if (!eventItems) return eventItems.error();
  record["events"] = std::move(*eventItems);
  auto summaryItems = exportKind(caller, static_cast<std::uint32_t>(*id), "summaries", *summaries);
  if (!summaryItems) return summaryItems.error();
  record["summaries"] = std::move(*summaryItems);
  return Redact(record);
}

}  // namespace module
