/*
 * Simulates a serial ROM loader and the application behind it on a pseudo-terminal, with an
 * in-memory flash image. A thread runs Serve, which polls the master side and a stop pipe. In
 * loader mode it cuts input into SLIP frames for Handle, which answers sync, register, flash-read,
 * compressed-write and MD5 requests, and only sync until one sync is accepted. When the program
 * closes the port after a loader session, application mode begins and AppInput answers status
 * lines. mu_ guards the flash and the command list that the test reads.
 */
#include "sim/esp_rom.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/digest.h"

namespace sim {
namespace {

constexpr std::uint8_t kEnd = 0xC0, kEsc = 0xDB, kEscEnd = 0xDC, kEscEsc = 0xDD;

// Loader command codes.
constexpr std::uint8_t kSync = 0x08, kWriteReg = 0x09, kReadReg = 0x0A, kSetParams = 0x0B, kAttach = 0x0D,
                       kReadSlow = 0x0E, kDeflBegin = 0x10, kDeflData = 0x11, kMD5 = 0x13, kSecurity = 0x14;

// Registers.
constexpr std::uint32_t kMagicReg = 0x40001000, kMac0 = 0x60008844, kMac1 = 0x60008848;
constexpr std::uint32_t kSpi = 0x60002000, kSpiCmd = kSpi, kSpiUsr2 = kSpi + 0x20, kSpiW0 = kSpi + 0x58;
constexpr std::uint32_t kSpiUsrBit = 1u << 18;

// Little-endian read; when fewer than four bytes remain it gives 0 instead of reading past the
// end, so a short payload reads as address or length 0.
std::uint32_t le32(const std::string& s, std::size_t at) {
  if (at + 4 > s.size()) return 0;
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// Frames a packet between two end bytes and escapes end and escape bytes inside it, so a payload
// byte 0xC0 goes out as 0xDB 0xDC and cannot end the frame early.
std::string Slip(const std::string& raw) {
  std::string out(1, static_cast<char>(kEnd));
  for (char c : raw) {
    auto b = static_cast<std::uint8_t>(c);
    if (b == kEnd) {
      out += {static_cast<char>(kEsc), static_cast<char>(kEscEnd)};
    } else if (b == kEsc) {
      out += {static_cast<char>(kEsc), static_cast<char>(kEscEsc)};
    } else {
      out.push_back(c);
    }
  }
  out.push_back(static_cast<char>(kEnd));
  return out;
}

std::string Unslip(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<std::uint8_t>(s[i]);
    if (b == kEsc && i + 1 < s.size()) {
      auto n = static_cast<std::uint8_t>(s[++i]);
      out.push_back(static_cast<char>(n == kEscEnd ? kEnd : n == kEscEsc ? kEsc : n));
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

z_stream* Z(void* p) { return static_cast<z_stream*>(p); }

}  // namespace

EspRom::EspRom() : EspRom(Options{}) {}

// Flash starts erased, every byte 0xFF; the slave side is opened once, only to set raw mode so
// bytes pass unchanged.
EspRom::EspRom(Options o) : o_(std::move(o)), flash_(kFlashSize, '\xFF') {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
    close(master_);
    throw std::runtime_error("pty");
  }
  path_ = name;
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) {
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(slave, TCSANOW, &t);
    close(slave);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Without a given identity the MAC is used, two lowercase hex digits per byte, so bytes 0x24
  // 0x0a start it as "240a".
  if (o_.identity.empty()) {
    static const char* hex = "0123456789abcdef";
    for (auto b : o_.mac) {
      o_.identity.push_back(hex[b >> 4]);
      o_.identity.push_back(hex[b & 15]);
    }
  }
  thread_ = std::thread([this] { Serve(); });
}

// The stop byte wakes Serve from either of its polls so join returns; the inflate state is freed
// only afterwards.
EspRom::~EspRom() {
  (void)!write(stop_[1], "x", 1);
  thread_.join();
  if (zs_ != nullptr) {
    inflateEnd(Z(zs_));
    delete Z(zs_);
  }
  if (master_ >= 0) close(master_);
  close(stop_[0]);
  close(stop_[1]);
}

std::string EspRom::Flash(std::uint32_t offset, std::uint32_t size) const {
  std::lock_guard lock(mu_);
  return flash_.substr(offset, size);
}

void EspRom::SetFlash(std::uint32_t offset, const std::string& bytes) {
  std::lock_guard lock(mu_);
  flash_.replace(offset, bytes.size(), bytes);
}

std::vector<std::uint8_t> EspRom::Commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

bool EspRom::Received(std::uint8_t op) const {
  std::lock_guard lock(mu_);
  for (auto c : commands_) {
    if (c == op) return true;
  }
  return false;
}

// handling_ is read before and after the poll: bytes Serve took in between no longer show on the
// descriptor but have set handling_, so the second read catches them.
bool EspRom::Idle() const {
  if (handling_) return false;
  {
    std::lock_guard lock(fdMu_);
    if (master_ >= 0) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) return false;
    }
  }
  // Read again: bytes taken after the first look are being dealt with.
  return !handling_;
}

// Waits up to about five seconds for Serve to see the port closed, since that hang-up handling
// sets app_ after a loader session.
void EspRom::EnterLoader() {
  for (int i = 0; i < 5000 && held_.load(); ++i) usleep(1000);
  app_ = false;
}

void EspRom::Serve() {
  char buf[65536];
  for (;;) {
    if (master_ < 0) {  // hung up: wait for the end
      pollfd s{stop_[0], POLLIN, 0};
      (void)poll(&s, 1, -1);
      return;
    }
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // A poll error other than an interrupt ends the thread, as does any byte on the stop pipe; the
    // timeout is longer while a program holds the port.
    if (poll(fds, 2, held_ ? 100 : 2) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) != 0) {
      handling_ = true;
      struct Handled {
        std::atomic<bool>& flag;
        ~Handled() { flag = false; }
      } handled{handling_};
      ssize_t got = read(master_, buf, sizeof buf);
      if (got > 0) {
        held_ = true;
        bytesIn_ += static_cast<std::uint64_t>(got);
        std::string bytes(buf, static_cast<std::size_t>(got));
        if (app_) {
          AppInput(bytes);
          continue;
        }
        in_ += bytes;
        // Bytes before the first end byte are dropped: "xx C0 A B C0 C0 C D" handles "AB", skips
        // the empty frame and keeps "C0 C D" waiting.
        for (;;) {
          auto start = in_.find(static_cast<char>(kEnd));
          if (start == std::string::npos) {
            in_.clear();
            break;
          }
          auto end = in_.find(static_cast<char>(kEnd), start + 1);
          if (end == std::string::npos) {
            in_.erase(0, start);
            break;
          }
          std::string frame = in_.substr(start + 1, end - start - 1);
          in_.erase(0, end);  // the closing byte may open the next frame
          if (!frame.empty()) Handle(Unslip(frame));
          if (master_ < 0) break;
        }
        continue;
      }
    }
    // Hang-up keeps being reported, so the sleep keeps the loop from spinning; only a session that
    // synced brings the chip back as its application.
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      // The program closed the port. After a session with the loader the chip restarts into its
      // application (a reset cannot be seen on a pseudo-terminal).
      if (held_) {
        in_.clear();
        appLine_.clear();
        if (talked_) app_ = true;
        talked_ = false;
        held_ = false;  // last: EnterLoader waits for it
      }
      usleep(1000);
    }
  }
}

void EspRom::HangUp() {
  std::lock_guard lock(fdMu_);
  close(master_);
  master_ = -1;
}

// Writes in pieces; when the buffer is full it waits up to 200 ms for room and otherwise gives up,
// so an absent reader never stalls the loader for long.
void EspRom::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && master_ >= 0) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{master_, POLLOUT, 0};
      if (poll(&p, 1, 200) <= 0 || (p.revents & POLLOUT) == 0) return;  // nobody reads: drop the rest
    } else {
      return;
    }
  }
}

// The reply is direction 1, the op, a 16-bit body length and a 32-bit value, then data plus
// status, error and two zeros, so an empty reply has length 4.
void EspRom::Reply(std::uint8_t op, std::uint32_t value, const std::string& data, std::uint8_t status,
                   std::uint8_t error) {
  std::string body = data;
  body += {static_cast<char>(status), static_cast<char>(error), 0, 0};
  std::string raw = {1, static_cast<char>(op), static_cast<char>(body.size() & 0xFF),
                     static_cast<char>(body.size() >> 8)};
  put32(raw, value);
  Send(Slip(raw + body));
}

// Requests need direction byte 0 and an 8-byte header, with the op at byte 1 and the checksum at
// bytes 4 to 7; every such op is recorded, answered or not.
void EspRom::Handle(const std::string& p) {
  if (p.size() < 8 || p[0] != 0) return;
  const auto op = static_cast<std::uint8_t>(p[1]);
  const std::uint32_t checksum = le32(p, 4);
  const std::string data = p.substr(8);
  {
    std::lock_guard lock(mu_);
    commands_.push_back(op);
  }
  if (op == kSync) {
    if (!o_.sync) return;
    talked_ = true;
    for (int i = 0; i < 4; ++i) Reply(op, 0, "");
    return;
  }
  if (!talked_) return;  // the loader answers nothing before it is in step with the host
  auto fail = [&](std::uint8_t err) { Reply(op, 0, "", 1, err); };
  switch (op) {
    case kReadReg: {
      std::uint32_t a = le32(data, 0), v = 0;
      if (a == kMagicReg) v = o_.magic;
      // The low register holds MAC bytes 2 to 5 highest first and the high one holds bytes 0 and
      // 1: 24:0a:c4:11:22:33 reads as 0xc4112233 and 0x240a.
      if (a == kMac0) v = static_cast<std::uint32_t>(o_.mac[2]) << 24 | o_.mac[3] << 16 | o_.mac[4] << 8 | o_.mac[5];
      if (a == kMac1) v = static_cast<std::uint32_t>(o_.mac[0]) << 8 | o_.mac[1];
      if (a == kSpiW0) v = w0_;
      if (a == kSpiUsr2) v = regs_usr2_;
      Reply(op, v, "");
      return;
    }
    case kWriteReg: {
      std::uint32_t a = le32(data, 0), v = le32(data, 4);
      if (a == kSpiUsr2) regs_usr2_ = v;
      if (a == kSpiW0) w0_ = v;
      // A command write with the user bit set while USR2's low 16 bits hold 0x9F loads o_.jedec
      // into W0 for the next read.
      if (a == kSpiCmd && (v & kSpiUsrBit) != 0 && (regs_usr2_ & 0xFFFF) == 0x9F) w0_ = o_.jedec;
      Reply(op, 0, "");
      return;
    }
    case kAttach:
    case kSetParams:
      Reply(op, 0, "");
      return;
    case kSecurity: {
      std::string s;
      put32(s, o_.securityFlags);
      s.push_back(static_cast<char>(o_.cryptCount));
      s.append(7, '\0');
      put32(s, o_.chipId);
      put32(s, 3);
      Reply(op, 0, s);
      return;
    }
    case kReadSlow: {
      std::uint32_t a = le32(data, 0), len = le32(data, 4);
      if (len > 64 || a + len > kFlashSize) return fail(0x0A);
      std::string out = Flash(a, len);
      out.resize(64, '\0');
      Reply(op, 0, out);
      return;
    }
    case kDeflBegin: {
      if (data.size() != 20) return fail(0x05);
      // Size is rounded up to 4 KiB, so 5000 erases 8192 bytes, the only range later data may
      // fill; a new begin drops any earlier stream.
      std::uint32_t size = le32(data, 0), at = le32(data, 12);
      std::uint32_t erase = (size + 0xFFF) & ~0xFFFu;
      if (at + erase > kFlashSize) return fail(0x06);
      {
        std::lock_guard lock(mu_);
        std::fill(flash_.begin() + at, flash_.begin() + at + erase, '\xFF');
      }
      if (zs_ != nullptr) {
        inflateEnd(Z(zs_));
        delete Z(zs_);
      }
      zs_ = new z_stream{};
      inflateInit(Z(zs_));
      writeAt_ = at;
      writeEnd_ = at + erase;
      nextSeq_ = 0;
      Reply(op, 0, "");
      return;
    }
    case kDeflData: {
      std::uint32_t len = le32(data, 0), seq = le32(data, 4);
      // Needs a begun stream, an exact length and the next sequence number; the checksum must be
      // 0xEF XORed with every compressed byte, so bytes 01 02 need 0xEC.
      if (zs_ == nullptr || data.size() != 16 + len || seq != nextSeq_) return fail(0x05);
      std::uint8_t sum = 0xEF;
      for (std::size_t i = 16; i < data.size(); ++i) sum ^= static_cast<std::uint8_t>(data[i]);
      if (sum != checksum) return fail(0x07);
      ++nextSeq_;
      // Once blocks_ reaches hangUpAfterBlocks, the block is neither written nor answered and the
      // line drops.
      if (o_.hangUpAfterBlocks >= 0 && blocks_++ >= o_.hangUpAfterBlocks) return HangUp();
      std::string out(64 * 1024, '\0');
      z_stream* z = Z(zs_);
      z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + 16));
      z->avail_in = len;
      // Inflates in 64 KiB pieces at writeAt_; a piece that would pass the erased range fails
      // unwritten, and a buffer error with no output ends the loop.
      while (z->avail_in > 0) {
        z->next_out = reinterpret_cast<Bytef*>(out.data());
        z->avail_out = static_cast<uInt>(out.size());
        int rc = inflate(z, Z_NO_FLUSH);
        std::size_t made = out.size() - z->avail_out;
        if (writeAt_ + made > writeEnd_) return fail(0x0B);
        {
          std::lock_guard lock(mu_);
          flash_.replace(writeAt_, made, out, 0, made);
        }
        writeAt_ += static_cast<std::uint32_t>(made);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(0x0B);
        if (rc == Z_BUF_ERROR && made == 0) break;
      }
      Reply(op, 0, "");
      return;
    }
    case kMD5: {
      std::uint32_t a = le32(data, 0), size = le32(data, 4);
      if (a + size > kFlashSize) return fail(0x06);
      std::string hex = base::Md5Hex(Flash(a, size));
      // When wrongMD5At matches the region start, the first hex digit flips between 0 and 1, so
      // the digest no longer matches.
      if (o_.wrongMD5At == static_cast<std::int64_t>(a)) hex[0] = hex[0] == '0' ? '1' : '0';
      Reply(op, 0, hex);
      return;
    }
    default:
      return fail(0x05);
  }
}

// Only an exact "status" line counts, so one ended by \r\n is ignored; it is counted even when
// answerNow holds the reply back.
void EspRom::AppInput(const std::string& bytes) {
  appLine_ += bytes;
  for (;;) {
    auto nl = appLine_.find('\n');
    if (nl == std::string::npos) break;
    std::string line = appLine_.substr(0, nl);
    appLine_.erase(0, nl + 1);
    if (line != "status") continue;
    ++statusRequests_;
    if (o_.answerNow && !o_.answerNow()) continue;
    switch (o_.app) {
      case App::Silent:
        break;
      case App::Flood:
        Send(std::string(20000, 'x'));
        break;
      case App::Answer:
        Send(o_.noise + "KR4_STATUS {\"identity\":\"" + o_.identity + "\",\"version\":\"" + o_.version +
             "\",\"uptime\":3}\r\nI (400) wifi: started\r\n");
        break;
    }
  }
}

}  // namespace sim
