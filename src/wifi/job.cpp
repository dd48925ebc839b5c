/*
 * Turns operation jobs into outcomes for callers and their log lines. Client::Operation adds a
 * fresh request id to the members and posts them, then checks that the acceptance belongs to this
 * request. It polls the current job until the job is terminal. It stops early when the deadline
 * passes, the wait is cancelled, too many reads fail in a row, the boot id changes or another job
 * appears; each of these early stops yields ErrOutcomeUnknown with a detail. Finish maps terminal
 * states to success, an unknown outcome or an OpError.
 */
#include "wifi/job.h"

#include <sys/random.h>

#include <array>
#include <cstdint>

#include "base/format.h"
#include "base/text.h"
#include "module/redact.h"
#include "wifi/client.h"
#include "wifi/http.h"

namespace wifi {
namespace {

// With Error "  jam " the text is "jam". With an empty Error and state "Superseded" it becomes
// "superseded by a newer panel action: Superseded".
std::string OpErrorText(const Job& job) {
  std::string text(base::text::TrimSpace(job.Error));
  if (text.empty()) text = job.State;
  if (job.State == "Superseded") text = "superseded by a newer panel action: " + text;
  return text;
}

// Wrapping with %w keeps ErrOutcomeUnknown as the cause, so base::Is still finds it, as
// SaveSettings relies on.
base::Error Unknown(const std::string& detail) { return base::Errorf("%w (%s)", ErrOutcomeUnknown, detail); }

// How a job in a terminal state ends.
Client::JobOutcome Finish(const Job& job) {
  if (job.State == "Succeeded") return {job, base::Ok()};
  if (job.State == "OutcomeUnknown") return {job, Unknown(std::string(base::text::TrimSpace(job.Error)))};
  return {job, OpError::Make(job)};
}

std::string Plain(const base::Json& v) {
  if (v.is_string()) return LogSafe(v.get<std::string>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return LogSafe(base::Dump(v));
}

}  // namespace

OpError::OpError(Job j) : base::ErrorNode(OpErrorText(j)), job(std::move(j)) {}

base::Error OpError::Make(const Job& job) { return base::Error::Make<OpError>(job); }

std::string requestID() {
  std::array<unsigned char, 8> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may return fewer bytes than asked, or -1 when interrupted, so it is called until
    // all 8 bytes are filled.
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);  // EINTR: try again
  }
  std::string id = "cp-";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0xF];
  }
  return id;
}

std::string LogSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  // Unicode line and paragraph separators and the next-line control.
  for (std::string_view sep : {"\u2028", "\u2029", "\u0085"}) {
    // Each multibyte separator is replaced by a single blank, so the text can shrink. The search
    // resumes at the blank, where the separator cannot match.
    for (auto at = out.find(sep); at != std::string::npos; at = out.find(sep, at)) out.replace(at, sep.size(), " ");
  }
  return out;
}

std::string describe(const base::Json& members) {
  if (!members.is_object()) return "";
  const base::Json* key = base::FindCI(members, "key");
  // "key" is looked up in any letter case. "operation" and "request_id" are skipped only when
  // spelled exactly so.
  const bool secretValue = key != nullptr && key->is_string() && module::IsSecretKey(key->get<std::string>());
  std::string out;
  for (auto it = members.begin(); it != members.end(); ++it) {
    const std::string& k = it.key();
    if (k == "operation" || k == "request_id" || module::IsSecretKey(k)) continue;
    if (secretValue && k == "value") continue;
    out += " " + LogSafe(k) + "=" + Plain(it.value());
  }
  return out;
}

std::string output(const Job& job) {
  std::string out;
  for (std::string_view line : base::text::Split(job.Output, '\n')) {
    if (line.starts_with('[') && line.ends_with(']')) continue;
    out.append(line);
    out += '\n';
  }
  while (out.ends_with('\n')) out.pop_back();
  return out;
}

base::Result<Job> Client::jobNow(const base::Context& ctx) {
  auto body = get(ctx, "/api/v2/operations", kPostLimit);
  if (!body) return body.error();
  auto job = DecodeJob(*body);
  if (!job) return base::Errorf("%s: unreadable operation status: %v", host_, job.error());
  return job;
}

Client::JobOutcome Client::Operation(const base::Context& ctx, const base::Json& members,
                                     base::Context::Duration timeout) {
  base::Json request{{"request_id", requestID()}};
  if (members.is_object()) {
    for (auto it = members.begin(); it != members.end(); ++it) request[it.key()] = it.value();
  }
  // Members are copied over the generated id, so a caller's own "request_id" wins. The acceptance
  // is compared with what was actually sent.
  const std::string sent = request["request_id"].is_string() ? request["request_id"].get<std::string>() : "";

  auto answer = Post(ctx, "/api/v2/operations", request);
  if (!answer) {
    // The module may have taken a request that went out whole.
    if (base::As<http::SentError>(answer.error()) != nullptr) return {std::nullopt, Unknown(answer.error().text())};
    return {std::nullopt, answer.error()};
  }
  auto accepted = DecodeJob(*answer);
  // An acceptance that cannot be decoded, or has ID 0, is unknown. An empty RequestID in the
  // acceptance is tolerated.
  if (!accepted || accepted->ID == 0) return {std::nullopt, Unknown("unreadable acceptance")};
  if (!accepted->RequestID.empty() && accepted->RequestID != sent) {
    return {std::nullopt, Unknown("the module answered for another request")};
  }

  base::Clock& clock = ctx.clock();
  const auto deadline = clock.Now() + timeout;
  Job current = *accepted;
  int failures = 0;
  while (true) {
    // The terminal check comes first, because a job can already be finished when it is accepted.
    if (current.Terminal()) return Finish(current);
    if (clock.Now() > deadline) {
      return {current, Unknown("no completion within " + base::FormatDuration(timeout))};
    }
    if (!ctx.Sleep(kJobPoll)) return {current, Unknown(ctx.Err() ? ctx.Err()->text() : "cancelled")};
    auto read = jobNow(ctx.WithTimeout(kRequestTimeout));
    if (!read) {
      // Only consecutive read failures count; any successful read resets the count.
      if (++failures >= kJobReadFailures) return {current, Unknown(read.error().text())};
      continue;
    }
    // A changed BootID means the module restarted, so the job's fate cannot be read any more.
    if (read->BootID != accepted->BootID) return {*read, Unknown("the WiFi module restarted")};
    if (read->ID != accepted->ID) return {*read, Unknown("another operation replaced it")};
    current = *read;
    failures = 0;
  }
}

}  // namespace wifi
