#include "sim/panel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/digest.h"
#include "sim/script.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTick = 5ms;                    // the slave's speed is looked at this often while idle
constexpr auto kNoTick = std::chrono::hours(1);  // idle wait when the speed is not watched
// An installing panel hangs up this long after the program has taken its answer (a hang-up drops
// what the program has not read yet), or kRestartUntaken after the answer when nobody takes it.
constexpr auto kRestartAfterReply = 20ms;
constexpr auto kRestartUntaken = 3s;
constexpr auto kRawIdle = 2s;                  // raw data that stops short for this long is given up
constexpr std::size_t kMaxUpload = 64u << 20;  // a larger upload header is answered "(!202)"
constexpr std::size_t kMaxPending = 1u << 20;  // text without "]" kept at most
const std::string kUnknown = "(!100)";
const std::string kEndless(65536, 'x');  // an endless stream, written piece by piece: no ")" in it

int BaudOf(speed_t speed) {
  static const std::map<speed_t, int> table{
      {B0, 0},
      {B50, 50},
      {B75, 75},
      {B110, 110},
      {B134, 134},
      {B150, 150},
      {B200, 200},
      {B300, 300},
      {B600, 600},
      {B1200, 1200},
      {B1800, 1800},
      {B2400, 2400},
      {B4800, 4800},
      {B9600, 9600},
      {B19200, 19200},
      {B38400, 38400},
      {B57600, 57600},
      {B115200, 115200},
      {B230400, 230400},
      {B460800, 460800},
      {B500000, 500000},
      {B576000, 576000},
      {B921600, 921600},
      {B1000000, 1000000},
      {B1152000, 1152000},
      {B1500000, 1500000},
      {B2000000, 2000000},
      {B2500000, 2500000},
      {B3000000, 3000000},
      {B3500000, 3500000},
      {B4000000, 4000000},
  };
  auto it = table.find(speed);
  return it == table.end() ? -1 : it->second;
}

// "UFRM<len>|<md5hex>" read as length and checksum.
struct UploadHeader {
  std::size_t length = 0;
  std::string md5;
};

std::optional<UploadHeader> ParseUploadHeader(const std::string& command) {
  auto bar = command.find('|', 4);
  if (bar == std::string::npos || bar == 4) return std::nullopt;
  UploadHeader h;
  auto [p, ec] = std::from_chars(command.data() + 4, command.data() + bar, h.length);
  if (ec != std::errc() || p != command.data() + bar) return std::nullopt;
  h.md5 = command.substr(bar + 1);
  return h;
}

// A fault that still sends (part of) the normal reply.
bool NeedsNormalReply(const std::optional<Fault>& fault) {
  return !fault || fault->kind == Fault::Delay || fault->kind == Fault::Noise || fault->kind == Fault::Hold;
}

// What goes out for one reply.
struct Outgoing {
  std::string now;                   // written at once
  std::optional<std::string> later;  // written after `delay`, or on Release() when `hold`
  std::chrono::milliseconds delay{0};
  bool hold = false;
  bool endless = false;
};

Outgoing Apply(const std::optional<Fault>& fault, std::string normal) {
  Outgoing o;
  if (!fault) {
    o.now = std::move(normal);
    return o;
  }
  switch (fault->kind) {
    case Fault::Drop:
      break;
    case Fault::Delay:
      o.later = std::move(normal);
      o.delay = fault->delay;
      break;
    case Fault::Partial:
    case Fault::Garbage:
      o.now = fault->text;
      break;
    case Fault::Noise:
      o.now = fault->text + normal;
      break;
    case Fault::Endless:
      o.endless = true;
      break;
    case Fault::Refuse:
      o.now = "!(" + fault->text + ")";
      break;
    case Fault::DeviceError:
      o.now = "(!" + fault->text + ")";
      break;
    case Fault::Hold:
      o.later = std::move(normal);
      o.hold = true;
      break;
  }
  return o;
}

// A new pseudo-terminal pair: the master non-blocking, the slave raw. Throws std::runtime_error.
struct Pair {
  int master = -1;
  int slave = -1;
  std::string path;
};

Pair OpenPair() {
  Pair p;
  p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.master < 0) throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
  char name[128];
  if (grantpt(p.master) != 0 || unlockpt(p.master) != 0 || ptsname_r(p.master, name, sizeof name) != 0) {
    int err = errno;
    close(p.master);
    throw std::runtime_error(std::string("pty: ") + std::strerror(err));
  }
  p.path = name;
  p.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.slave < 0) {
    int err = errno;
    close(p.master);
    throw std::runtime_error(std::string("pty slave: ") + std::strerror(err));
  }
  fcntl(p.master, F_SETFD, fcntl(p.master, F_GETFD) | FD_CLOEXEC);
  termios t{};
  tcgetattr(p.slave, &t);
  cfmakeraw(&t);  // no echo, no line editing, no CR/LF translation
  t.c_cflag |= CLOCAL | CREAD;
  tcsetattr(p.slave, TCSANOW, &t);
  fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK);
  return p;
}

// Points the symlink `link` at `target`, replacing it in one step.
void PointLink(const std::string& link, const std::string& target) {
  const std::string fresh = link + ".new";
  unlink(fresh.c_str());
  if (symlink(target.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), link.c_str()) != 0) {
    throw std::runtime_error(std::string("symlink: ") + std::strerror(errno));
  }
}

}  // namespace

struct Panel::Impl {
  explicit Impl(Panel& p) : panel(p) {}

  Panel& panel;          // its mutex guards the fields below marked "guarded"
  std::string path;      // the test thread's
  std::string dir;       // temporary directory holding the link, once link() was asked for
  std::string linkPath;  // dir + "/port"
  int master = -1;       // closed only by the serving thread (or after it ended)
  int slave = -1;        // kept open so the pty survives the program's closes; guarded
  // The slave of an unplugged pair, kept open until Replug() so that its number is not handed out
  // again at once (a new pair then always has a new path); guarded.
  int retired = -1;
  int wake = -1;  // eventfd that wakes the serving thread
  std::thread thread;
  std::condition_variable cv;  // commands arrived, unplugged

  // Guarded by panel.mu_.
  Script script;
  struct BulkCode {
    std::size_t blockBytes;
    std::string second;
  };
  std::map<std::string, BulkCode> bulks;
  std::vector<Received> commands;
  std::vector<std::string> uploads;
  std::vector<std::string> blocks;
  std::string inbox;              // bytes for the serving thread to send: SendRaw, released replies
  std::vector<std::string> held;  // replies waiting for Release()
  std::uint64_t releases = 0;     // Release() calls so far
  int baud = 0;
  std::set<int> bauds;
  bool stop = false;
  bool watchBaud = true;  // look at the slave's speed every kTick while idle
  bool unplug = false;
  bool unplugged = false;
  bool restartAfterReply = false;  // a firmware install: hang up once the reply is out and taken
  std::optional<Clock::time_point> repliedAt;  // when that reply was out
  std::optional<Clock::time_point> restartAt;  // when that hang-up comes
  std::optional<Pair> next;  // Replug(): the pair for the serving thread to take up
  int boots = 0;             // restarts so far: Replug() numbers the boot ids
  std::string bootBase;      // the boot id the numbers are appended to
  std::string lastBootId;    // the boot id Replug() set last

  // The serving thread's own.
  std::string in;                                        // received text not yet framed
  std::string out;                                       // bytes the master has not taken yet
  std::multimap<Clock::time_point, std::string> timers;  // delayed replies
  bool endless = false;
  Clock::time_point lastActivity;
  struct Raw {  // raw bytes the panel is reading: an upload or a bulk block
    bool upload;
    std::size_t need;
    std::string data;
    std::string md5;     // upload
    Plan plan;           // upload: the script for its reply
    std::string second;  // bulk: the reply after the block
    std::string command;  // the command that announced the bytes
    bool channel = false;  // a block of the model's bulk channel
    std::uint64_t releases = 0;  // Release() calls when the command arrived
  };
  std::optional<Raw> raw;

  void Wake() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake, &one, sizeof one);
  }

  // Reads the slave's speed. Needs the mutex.
  void SampleBaudLocked() {
    if (slave < 0) return;
    termios t{};
    if (tcgetattr(slave, &t) != 0) return;
    speed_t speed = cfgetispeed(&t);
    if (speed == B0) speed = cfgetospeed(&t);  // an input speed of 0 means "as the output"
    baud = BaudOf(speed);
    bauds.insert(baud);
  }

  // Closes the pty and forgets everything in flight. Needs the mutex, or the serving thread ended.
  void CloseAll() {
    if (master >= 0) close(master);
    if (retired >= 0) close(retired);
    retired = slave;
    master = slave = -1;
    in.clear();
    out.clear();
    timers.clear();
    raw.reset();
    restartAfterReply = false;
    repliedAt.reset();
    restartAt.reset();
    endless = false;
    held.clear();
    inbox.clear();
  }

  // Queues what goes out; `o.hold` was already put into `held` under the mutex.
  void Queue(Outgoing o) {
    out += o.now;
    if (o.later && !o.hold) timers.emplace(Clock::now() + o.delay, std::move(*o.later));
    if (o.endless) endless = true;
  }

  // Needs the mutex. The panel goes away as if its power were cut: it answers
  // nothing more until Replug().
  void PowerLossLocked() {
    unplug = true;
    panel.model_.firmware.restarting = true;
    in.clear();
    cv.notify_all();
  }

  // Needs the mutex. An image arrived whole with a good checksum: a staged
  // one waits for its commit, a full upload installs at once when the model
  // says so.
  void Installed(const std::string& code, const std::string& image, const std::string& md5) {
    Firmware& fw = panel.model_.firmware;
    if (code == "USTG") {
      fw.staged = image;
      fw.stagedMd5 = md5;
    } else if (fw.installUploads) {
      Activate();
    }
  }

  // Needs the mutex. The answer to "UCMT<md5>".
  std::string Commit(const std::string& md5) {
    Firmware& fw = panel.model_.firmware;
    if (fw.staged.empty()) return "!(nothing staged)";
    if (md5 != fw.stagedMd5) return "(!200)";
    fw.staged.clear();
    fw.stagedMd5.clear();
    Activate();
    return "(OK)";
  }

  // Needs the mutex. The new image takes over at the restart that follows the answer.
  void Activate() {
    Firmware& fw = panel.model_.firmware;
    ++fw.installs;
    if (fw.fault != Firmware::Fault::OldVersion) panel.model_.version = fw.nextVersion;
    if (fw.fault != Firmware::Fault::NoRestart) restartAfterReply = true;
  }

  void HandleCommand(const std::string& command) {
    const auto at = Clock::now();
    const std::string code = command.substr(0, 4);
    endless = false;
    Outgoing o;
    {
      std::lock_guard lock(panel.mu_);
      Advance(panel.model_, at);
      auto& cutAt = panel.model_.firmware.cutAt;
      if (cutAt && *cutAt == code) {  // the power goes before the command is served
        cutAt.reset();
        commands.push_back(Received{at, command});
        PowerLossLocked();
        return;
      }
      Plan plan = script.Take(command);
      if (command == "RBOT" && !plan.reply && !plan.fault) {  // restarts: no answer, the port hangs up
        commands.push_back(Received{at, command});
        unplug = true;
        in.clear();
        cv.notify_all();
        return;
      }
      auto bulk = bulks.find(code);
      if ((code == "UFRM" || code == "USTG") && command.size() > 4) {
        auto header = ParseUploadHeader(command);
        if (!header) {
          o = Apply(plan.fault, plan.reply.value_or("!(bad argument)"));
        } else if (header->length > kMaxUpload) {
          o = Apply(plan.fault, plan.reply.value_or("(!202)"));
        } else {
          raw = Raw{true, header->length, "", header->md5, std::move(plan), "", command, false, releases};
        }
      } else if (bulk != bulks.end() && !plan.reply && NeedsNormalReply(plan.fault)) {
        o = Apply(plan.fault, "(READY)");
        raw = Raw{false, bulk->second.blockBytes, "", "", {}, bulk->second.second, command};
      } else if (code == "UBWR" && !plan.reply && NeedsNormalReply(plan.fault)) {
        std::uint32_t length = 0;
        std::string first = panel.model_.bulk.Begin(command, length);
        if (first == "(READY)") raw = Raw{false, length, "", "", {}, "", command, true};
        o = Apply(plan.fault, std::move(first));
      } else if (code == "GBST" && !plan.reply && NeedsNormalReply(plan.fault)) {
        o = Apply(plan.fault, panel.model_.bulk.Status());
      } else if (code == "UCMT" && !plan.reply && NeedsNormalReply(plan.fault)) {
        o = Apply(plan.fault, Commit(command.substr(4)));
        if (panel.model_.firmware.fault == Firmware::Fault::LostAck && restartAfterReply) {
          commands.push_back(Received{at, command});
          restartAfterReply = false;
          PowerLossLocked();
          return;
        }
      } else {
        std::string normal;
        if (NeedsNormalReply(plan.fault)) {
          normal = plan.reply ? *plan.reply : Respond(panel.model_, command, at).value_or(kUnknown);
        }
        o = Apply(plan.fault, std::move(normal));
      }
      if (o.hold) held.push_back(*o.later);
      commands.push_back(Received{at, command});
    }
    cv.notify_all();
    Queue(std::move(o));
    lastActivity = at;
    if (raw && raw->need == 0) FinishRaw(true);
  }

  // Ends the raw read: all bytes arrived, or they stopped short.
  void FinishRaw(bool complete) {
    Raw r = std::move(*raw);
    raw.reset();
    const bool checksumOk = r.upload && complete && base::Md5Hex(r.data) == r.md5;
    Outgoing o;
    {
      std::lock_guard lock(panel.mu_);
      if (r.upload) {
        if (complete) uploads.push_back(r.data);
        std::string normal = complete ? (checksumOk ? "(OK)" : "(!200)") : "(!201)";
        if (checksumOk && !r.plan.reply && NeedsNormalReply(r.plan.fault)) {
          Installed(r.command.substr(0, 4), r.data, r.md5);
        }
        o = Apply(r.plan.fault, r.plan.reply.value_or(normal));
        if (o.hold && releases != r.releases) {  // released since the header came: goes at once
          o.now = std::move(*o.later);
          o.later.reset();
          o.hold = false;
        }
        if (o.hold) held.push_back(*o.later);
      } else if (r.channel) {
        o.now = complete ? panel.model_.bulk.Store(r.command, std::move(r.data)) : "(!201)";
      } else {
        if (complete) blocks.push_back(r.data);
        o.now = complete ? r.second : "(!201)";
      }
    }
    Queue(std::move(o));
  }

  // Nothing the panel sent waits unread on the program's side.
  bool AnswerTaken() {
    std::lock_guard lock(panel.mu_);
    if (slave < 0) return true;
    pollfd p{slave, POLLIN, 0};  // polling the slave first moves what is on its way into its queue
    return poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0;
  }

  // True when the power goes now that an upload reached `bytes`.
  bool CutPower(std::size_t bytes) {
    std::lock_guard lock(panel.mu_);
    auto& cut = panel.model_.firmware.cutAfter;
    if (!cut || bytes < *cut) return false;
    cut.reset();
    PowerLossLocked();
    raw.reset();
    return true;
  }

  // Frames the received text: raw bytes while an upload or block is read, else "[command]".
  void Parse() {
    while (!in.empty()) {
      if (raw) {
        std::size_t take = std::min(raw->need - raw->data.size(), in.size());
        if (raw->upload && CutPower(raw->data.size() + take)) return;
        raw->data.append(in, 0, take);
        in.erase(0, take);
        if (raw->data.size() == raw->need) FinishRaw(true);
        continue;
      }
      auto close = in.find(']');
      if (close == std::string::npos) {
        if (in.size() > kMaxPending) {
          auto open = in.rfind('[');
          in.erase(0, open == std::string::npos || open == 0 ? in.size() : open);
        }
        return;
      }
      auto open = in.rfind('[', close);
      std::string command = open == std::string::npos ? "" : in.substr(open + 1, close - open - 1);
      in.erase(0, close + 1);
      if (open != std::string::npos) HandleCommand(command);
    }
  }

  void ReadMaster() {
    char buf[4096];
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        in.append(buf, static_cast<std::size_t>(n));
        lastActivity = Clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    Parse();
  }

  // Writes what is queued, then the endless stream, until the master takes no more.
  void WriteMaster() {
    while (!out.empty() || endless) {
      const std::string& bytes = out.empty() ? kEndless : out;
      ssize_t n = write(master, bytes.data(), bytes.size());
      if (n > 0) {
        if (!out.empty()) out.erase(0, static_cast<std::size_t>(n));
        lastActivity = Clock::now();
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n < 0 && errno != EAGAIN) {  // nobody can take it
          out.clear();
          endless = false;
        }
        return;
      }
    }
  }

  void Run() {
    bool quietMaster = false;  // the master reported a hang-up: leave it out of one poll
    auto tick = kTick;
    for (;;) {
      {
        std::lock_guard lock(panel.mu_);
        if (stop) return;
        if (unplug && !unplugged) {
          CloseAll();
          unplugged = true;
          cv.notify_all();
        }
        if (next && unplugged) {  // plugged in again
          master = next->master;
          slave = next->slave;
          next.reset();
          unplug = unplugged = false;
          lastActivity = Clock::now();
          cv.notify_all();
        }
        out += inbox;
        inbox.clear();
        SampleBaudLocked();
        tick = watchBaud ? kTick : kNoTick;
      }
      auto now = Clock::now();
      auto deadline = now + tick;
      if (master >= 0) {
        while (!timers.empty() && timers.begin()->first <= now) {
          out += timers.begin()->second;
          timers.erase(timers.begin());
        }
        if (!timers.empty()) deadline = std::min(deadline, timers.begin()->first);
        if (raw) {
          if (now >= lastActivity + kRawIdle) {
            FinishRaw(false);
          } else {
            deadline = std::min(deadline, lastActivity + kRawIdle);
          }
        }
        WriteMaster();
        if (restartAfterReply && out.empty() && !restartAt) {
          if (!repliedAt) repliedAt = now;
          if (AnswerTaken()) {
            restartAt = now + kRestartAfterReply;
          } else if (now >= *repliedAt + kRestartUntaken) {
            restartAt = now;
          } else {
            deadline = std::min(deadline, now + 1ms);  // looked at again shortly
          }
        }
        if (restartAt) {
          if (now >= *restartAt) {
            std::lock_guard lock(panel.mu_);
            PowerLossLocked();
            continue;
          }
          deadline = std::min(deadline, *restartAt);
        }
      }
      pollfd fds[2] = {{wake, POLLIN, 0}, {master >= 0 && !quietMaster ? master : -1, POLLIN, 0}};
      if (!out.empty() || endless) fds[1].events |= POLLOUT;
      quietMaster = false;
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      int timeout = master >= 0 ? static_cast<int>(std::max<long long>(wait, 0)) : -1;
      if (poll(fds, 2, timeout) < 0) continue;
      if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] auto n = read(wake, &count, sizeof count);
      }
      if (fds[1].fd < 0) continue;
      if (fds[1].revents & POLLIN) ReadMaster();
      if ((fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN)) quietMaster = true;
      if (fds[1].revents & POLLOUT) WriteMaster();
    }
  }
};

Panel::Panel() : impl_(std::make_unique<Impl>(*this)) {
  Impl& p = *impl_;
  Pair pair = OpenPair();
  p.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (p.wake < 0) {
    int err = errno;
    close(pair.slave);
    close(pair.master);
    throw std::runtime_error(std::string("eventfd: ") + std::strerror(err));
  }
  p.master = pair.master;
  p.slave = pair.slave;
  p.path = pair.path;
  {
    std::lock_guard lock(mu_);
    p.SampleBaudLocked();
  }
  p.lastActivity = Clock::now();
  p.thread = std::thread([&p] { p.Run(); });
}

Panel::~Panel() {
  {
    std::lock_guard lock(mu_);
    impl_->stop = true;
  }
  impl_->Wake();
  impl_->thread.join();
  impl_->CloseAll();  // the thread has ended: nothing else touches the descriptors
  if (impl_->retired >= 0) close(impl_->retired);
  close(impl_->wake);
  if (!impl_->dir.empty()) {
    unlink(impl_->linkPath.c_str());
    rmdir(impl_->dir.c_str());
  }
}

const std::string& Panel::path() const { return impl_->path; }

const std::string& Panel::link() const {
  Impl& p = *impl_;
  if (p.dir.empty()) {  // made when first asked for
    char dir[] = "/tmp/kr4-sim-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    p.dir = dir;
    p.linkPath = p.dir + "/port";
    PointLink(p.linkPath, p.path);
  }
  return p.linkPath;
}

void Panel::Answer(const std::string& command, std::string reply, int times) {
  std::lock_guard lock(mu_);
  impl_->script.Answer(command, std::move(reply), times);
}

void Panel::Unknown(const std::string& code) { Answer(code, kUnknown, -1); }

void Panel::Clear(const std::string& command) {
  std::lock_guard lock(mu_);
  impl_->script.Clear(command);
}

void Panel::Inject(const std::string& command, Fault fault, int times) {
  std::lock_guard lock(mu_);
  impl_->script.Inject(command, std::move(fault), times);
}

void Panel::SendRaw(std::string bytes) {
  {
    std::lock_guard lock(mu_);
    if (impl_->unplugged) return;
    impl_->inbox += bytes;
  }
  impl_->Wake();
}

void Panel::WatchBaud(bool on) {
  {
    std::lock_guard lock(mu_);
    impl_->watchBaud = on;
  }
  impl_->Wake();
}

void Panel::Release() {
  {
    std::lock_guard lock(mu_);
    for (auto& reply : impl_->held) impl_->inbox += reply;
    impl_->held.clear();
    ++impl_->releases;
  }
  impl_->Wake();
}

void Panel::Unplug() {
  std::unique_lock lock(mu_);
  impl_->unplug = true;
  impl_->Wake();
  impl_->cv.wait(lock, [&] { return impl_->unplugged; });
}

void Panel::Replug() {
  Unplug();
  Pair pair = OpenPair();
  Impl& p = *impl_;
  {
    std::unique_lock lock(mu_);
    if (model_.bootId != p.lastBootId) p.bootBase = model_.bootId;
    model_.bootId = p.bootBase + "-" + std::to_string(++p.boots);
    model_.firmware.restarting = false;
    p.lastBootId = model_.bootId;
    p.next = pair;
    p.Wake();
    p.cv.wait(lock, [&] { return !p.next; });
    if (p.retired >= 0) close(p.retired);  // the new pair holds its own number now
    p.retired = -1;
  }
  p.path = pair.path;
  if (!p.dir.empty()) PointLink(p.linkPath, p.path);
}

void Panel::PowerLoss() {
  {
    std::lock_guard lock(mu_);
    impl_->PowerLossLocked();
  }
  impl_->Wake();
}

bool Panel::Plugged() const {
  std::lock_guard lock(mu_);
  return !impl_->unplug && !impl_->unplugged;
}

std::vector<Received> Panel::Commands() const {
  std::lock_guard lock(mu_);
  return impl_->commands;
}

bool Panel::WaitFor(const std::string& command, std::chrono::milliseconds limit, int count) {
  std::unique_lock lock(mu_);
  return impl_->cv.wait_for(lock, limit, [&] {
    int seen = 0;
    for (const auto& r : impl_->commands) seen += Matches(command, r.command) ? 1 : 0;
    return seen >= count;
  });
}

int Panel::SlaveBaud() const {
  std::lock_guard lock(mu_);
  impl_->SampleBaudLocked();
  return impl_->baud;
}

bool Panel::SawBaud(int baud) const {
  std::lock_guard lock(mu_);
  impl_->SampleBaudLocked();
  return impl_->bauds.contains(baud);
}

std::vector<std::string> Panel::Uploads() const {
  std::lock_guard lock(mu_);
  return impl_->uploads;
}

void Panel::Bulk(const std::string& code, std::size_t blockBytes, std::string second) {
  std::lock_guard lock(mu_);
  impl_->bulks[code] = Impl::BulkCode{blockBytes, std::move(second)};
}

std::vector<std::string> Panel::Blocks() const {
  std::lock_guard lock(mu_);
  return impl_->blocks;
}

Model& Panel::model() { return model_; }

}  // namespace sim
