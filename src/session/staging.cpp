// Staging of the panel's image and the bulk transfer of a module image.
#include "session/staging.h"

#include <charconv>
#include <limits>
#include <memory>

#include "base/digest.h"
#include "base/format.h"
#include "base/text.h"
#include "kr4/errors.h"
#include "kr4/reply.h"
#include "session/errors.h"
#include "session/raw_upload.h"

namespace session {

namespace {

// A GBST value has eleven '|'-separated fields. The fourth (index 3) is the state word, and every
// other field is a counter.
constexpr std::size_t kBulkFields = 11;
constexpr const char* kReady = "(READY)";

// Accepts only an unsigned decimal that fills the whole text and fits 32 bits: from_chars fails on
// overflow, and the end-pointer check refuses trailing text such as "12x".
bool ParseU32(std::string_view s, std::uint32_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool IsLowerHex32(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Pauses the status poll for one call.
class PausedPoll {
 public:
  // Pause runs in the constructor and Resume in the destructor, so every return path of the
  // enclosing call resumes the poll.
  explicit PausedPoll(Polling& p) : p_(p) { p_.Pause(); }
  ~PausedPoll() { p_.Resume(); }
  PausedPoll(const PausedPoll&) = delete;
  PausedPoll& operator=(const PausedPoll&) = delete;

 private:
  Polling& p_;
};

}  // namespace

base::Result<BulkState> ParseBulkState(std::string_view value) {
  const auto fields = base::text::Split(value, '|');
  auto invalid = [&] { return base::Errorf("invalid bulk status %q", value); };
  if (fields.size() != kBulkFields || (fields[3] != "ready" && fields[3] != "receiving")) return invalid();
  BulkState s;
  // One target per field. The null at index 3 skips the state word, which is checked as text
  // above.
  std::uint32_t* numbers[] = {&s.Session, &s.Accepted, &s.Buffered, nullptr,    &s.Stored,   &s.Credits,
                              &s.Queued,  &s.Records,  &s.Repeated, &s.Empty, &s.CRCErrors};
  for (std::size_t i = 0; i < kBulkFields; ++i) {
    if (numbers[i] != nullptr && !ParseU32(fields[i], *numbers[i])) return invalid();
  }
  s.State = std::string(fields[3]);
  // Accepted is compared with Stored before the subtraction, which would
  // wrap around otherwise.
  if (s.Credits > Staging::kMaxCredits || s.Accepted > s.Stored || s.Buffered != s.Stored - s.Accepted) {
    // Reached, for example, when Stored is 6144 and Accepted is 4096 but Buffered is not 2048, or
    // when Credits is 5.
    return base::Errorf("inconsistent bulk status %q", value);
  }
  return s;
}

base::Result<std::string> Staging::StageRP(const std::string& image, Progress progress) {
  if (image.empty()) return base::Error("empty firmware image");
  const std::string md5 = base::Md5Hex(image);
  // The header is "[USTG", the byte count, "|", the MD5 and "]". The same MD5 is returned for
  // CommitRP.
  const std::string header = base::Sprintf("[USTG%d|%s]", image.size(), md5);
  auto reply = RawUpload(e_, polling_, header, image, std::move(progress), kStageReplyTimeout);
  if (!reply) return reply.error();
  // The panel's refusals and device errors come back as they are.
  if (auto parsed = kr4::ParseReply(*reply); !parsed && kr4::IsPanelError(parsed.error())) return parsed.error();
  // Only the exact "(OK)" counts as staged. Any other reply that is not a panel error is reported
  // with its text.
  if (*reply != "(OK)") return base::Errorf("unexpected staging reply %q", *reply);
  return md5;
}

base::Status Staging::CommitRP(const std::string& md5) {
  if (!IsLowerHex32(md5)) return base::Errorf("invalid image checksum %q", md5);
  auto r = e_.send("UCMT" + md5, false);
  if (!r) return r.error();
  return base::Ok();
}

base::Result<BulkState> Staging::BulkStatus() {
  auto value = e_.send("GBST", true);
  if (!value) return value.error();
  return ParseBulkState(*value);
}

base::Status Staging::bind(std::uint32_t session, std::uint32_t& credits) {
  const auto deadline = e_.clock().Now() + kBindLimit;
  for (;;) {
    auto s = BulkStatus();
    if (!s) return s.error();
    // Bound means the panel reports this session in state "ready" with every byte counter at zero.
    // Its credits then pay for BulkSend's first blocks.
    if (s->Session == session && s->Accepted == 0 && s->Buffered == 0 && s->Stored == 0 && s->State == "ready") {
      credits = s->Credits;
      return base::Ok();
    }
    // Checked every kBindEvery until kBindLimit has passed. A failed status read ends the wait at
    // once.
    if (e_.clock().Now() >= deadline) return base::Error("the panel did not bind the update session");
    e_.sleepOpen(kBindEvery);
  }
}

base::Status Staging::sendBlock(std::uint32_t session, std::uint32_t offset, std::string_view block) {
  const auto length = static_cast<std::uint32_t>(block.size());
  const std::string cmd = base::Sprintf("UBWR%d|%d|%d|%d", session, offset, length, base::Crc32(block));
  // The job may outlive this call when the session closes under it, so it
  // owns what it uses.
  auto out = std::make_shared<transport::BulkResult>();
  Job job;
  // The job stores the bulk result through the shared out and always returns an empty success. The
  // real outcome is read from out after submit returns.
  job.fn = [cmd, data = std::make_shared<const std::string>(block), out](transport::Transport& link) {
    *out = link.Bulk(cmd, *data, kBlockReplyTimeout);
    return base::Result<std::string>(std::string());
  };
  // After a failed submit it is unknown whether the block reached the panel, hence ErrBulkUnknown.
  if (auto r = e_.submit(std::move(job)); !r) return base::Errorf("%w (%v)", ErrBulkUnknown, r.error());
  if (!out->status) return base::Errorf("%w (%v)", ErrBulkUnknown, out->status.error());
  if (out->first != kReady) return base::Errorf("the panel refused the block: %s", out->first);
  // The panel must confirm the new end offset: a 2048-byte block at 4096 needs "(STORED|6144)".
  // The sum is formed in 64 bits so it cannot wrap.
  if (out->second != base::Sprintf("(STORED|%d)", static_cast<std::uint64_t>(offset) + length)) {
    return base::Errorf("%w (%s)", ErrBulkUnknown, out->second);
  }
  return base::Ok();
}

base::Status Staging::drain(std::uint32_t session, std::uint32_t length) {
  const auto deadline = e_.clock().Now() + kDrainLimit;
  for (;;) {
    auto s = BulkStatus();
    if (!s || s->Session != session) return base::Errorf("%w (session lost)", ErrBulkUnknown);
    // Done once the module has accepted all length bytes and nothing remains buffered. A failed
    // read or a changed session fails at once.
    if (s->Accepted == length && s->Buffered == 0) return base::Ok();
    if (e_.clock().Now() >= deadline) return base::Errorf("%w (the module did not accept every byte)", ErrBulkUnknown);
    e_.sleepOpen(kDrainEvery);
  }
}

base::Status Staging::BulkSend(std::uint32_t session, std::string_view data, const Progress& progress) {
  // Lengths and offsets travel as 32-bit fields, so larger data is refused before the poll pauses
  // or anything is sent.
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) return base::Error("module image too large");
  const auto length = static_cast<std::uint32_t>(data.size());
  PausedPoll paused(polling_);
  std::uint32_t credits = 0;
  if (auto st = bind(session, credits); !st) return st;

  std::uint32_t offset = 0;
  std::uint32_t accepted = 0;
  // The stall deadline restarts after each stored block, so kStallLimit bounds each wait for
  // credit, not the whole transfer.
  auto stall = e_.clock().Now() + kStallLimit;
  while (offset < length) {
    while (credits == 0) {
      auto s = BulkStatus();
      if (!s) return base::Errorf("%w (%v)", ErrBulkUnknown, s.error());
      // The panel must still hold this session and be ready, and it must have stored exactly what
      // was sent. Accepted must neither go backwards nor pass the sent offset.
      if (s->Session != session || s->State != "ready" || s->Stored != offset || s->Accepted < accepted ||
          s->Accepted > offset) {
        return base::Errorf("%w (session/offset mismatch)", ErrBulkUnknown);
      }
      accepted = s->Accepted;
      credits = s->Credits;
      if (credits > 0) break;
      if (e_.clock().Now() >= stall) return base::Errorf("%w (no receiver credit)", ErrBulkUnknown);
      e_.sleepOpen(kCreditEvery);
    }
    // substr clamps the last block, so 5000 bytes go as 2048, 2048 and 904.
    const std::string_view block = data.substr(offset, kBlock);
    if (auto st = sendBlock(session, offset, block); !st) return st;
    stall = e_.clock().Now() + kStallLimit;
    offset += static_cast<std::uint32_t>(block.size());
    if (progress) progress(static_cast<int>(offset), static_cast<int>(length));
    // Each block spends one credit. At zero, the inner loop reads GBST again for fresh credits.
    --credits;
  }
  return drain(session, length);
}

}  // namespace session
