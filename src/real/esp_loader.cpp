/*
 * Implements the ROM-loader flasher. Every request goes through Command, which wraps opcode,
 * length, checksum and payload in a SLIP frame, writes it, and feeds serial bytes into the shared
 * decoder in_ until an answer with the same opcode arrives or the wait runs out. Connect opens the
 * port, runs Sync and then DetectChip, so every later call assumes a synced link. Flash operations
 * call AttachFlash first; it attaches and sets parameters once and records success in attached_.
 * When a read fails, Command closes the port, and every later command then fails at its first
 * check.
 */
#include "real/esp_loader.h"

#include <zlib.h>

#include <algorithm>
#include <thread>

#include "base/text.h"
#include "sysbundle/le.h"

namespace real::esp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// SLIP framing bytes: the frame delimiter, the escape byte, and the two codes that follow an
// escape in place of a literal delimiter or escape.
constexpr std::uint8_t kEnd = 0xC0, kEsc = 0xDB, kEscEnd = 0xDC, kEscEsc = 0xDD;
// The ROM answers with four status bytes: status (0 = done), error code, two reserved.
constexpr std::size_t kStatusBytes = 4;
// The ROM takes compressed data in blocks of this size.
constexpr std::size_t kBlock = 0x400;
// Bytes requested by each slow flash read; ReadFlash walks the region in pieces of at most this
// size.
constexpr std::size_t kReadChunk = 64;

// The chip magic word and the registers this flasher reads.
constexpr std::uint32_t kMagicReg = 0x40001000;
// The two words that MAC() builds the six-byte address from.
constexpr std::uint32_t kMacReg0 = 0x60008844, kMacReg1 = 0x60008848;
// The ESP32-C3's SPI flash controller: user-command registers.
constexpr std::uint32_t kSpi = 0x60002000;
constexpr std::uint32_t kSpiCmd = kSpi + 0x00, kSpiUsr = kSpi + 0x18, kSpiUsr2 = kSpi + 0x20;
constexpr std::uint32_t kSpiMosiLen = kSpi + 0x24, kSpiMisoLen = kSpi + 0x28, kSpiW0 = kSpi + 0x58;
// Bit masks in the command and user registers; FlashID uses them to start a user command and poll
// for its end.
constexpr std::uint32_t kUsrBit = 1u << 18, kUsrCommand = 1u << 31, kUsrMiso = 1u << 28;
constexpr std::uint8_t kReadJedec = 0x9F;

// Appends v little-endian, low byte first: 0x12345678 becomes 78 56 34 12.
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

using sysbundle::le32;

// Packs command arguments as consecutive little-endian words, so words({addr, len}) yields 8
// bytes.
std::string words(std::initializer_list<std::uint32_t> ws) {
  std::string s;
  for (auto w : ws) put32(s, w);
  return s;
}

// An id not listed yields "", which makes DetectChip fall back to the magic register.
std::string chipOfId(std::uint32_t id) {
  switch (id) {
    case 0: return "ESP32";
    case 2: return "ESP32-S2";
    case 5: return "ESP32-C3";
    case 9: return "ESP32-S3";
    case 12: return "ESP32-C2";
    case 13: return "ESP32-C6";
    case 16: return "ESP32-H2";
    default: return "";
  }
}

// Several magic values map to the same name; any value not listed gives "".
std::string chipOfMagic(std::uint32_t magic) {
  switch (magic) {
    case 0x00F01D83: return "ESP32";
    case 0x000007C6: return "ESP32-S2";
    case 0x6921506F:
    case 0x1B31506F:
    case 0x4881606F:
    case 0x4361606F: return "ESP32-C3";
    case 0xFFF0C101: return "ESP8266";
    default: return "";
  }
}

// A wait proportional to the bytes concerned, never below an ordinary command's.
milliseconds perMB(milliseconds perMiB, std::size_t bytes, milliseconds floor) {
  // Multiplying before dividing keeps small regions from rounding to zero. Example: 30000 ms per
  // MiB and 2 MiB give 60000 ms, while 100 KiB gives 2929 ms, so a 3000 ms floor wins.
  auto ms = perMiB.count() * static_cast<std::int64_t>(bytes) / (1024 * 1024);
  return std::max(floor, milliseconds(ms));
}

}  // namespace

// Input AB C0 12 encodes to C0 AB DB DC 12 C0: each delimiter or escape inside the body grows to
// two bytes. The reserve leaves room for a few escapes.
std::string SlipEncode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 64 + 2);
  out.push_back(static_cast<char>(kEnd));
  for (char c : raw) {
    auto b = static_cast<std::uint8_t>(c);
    if (b == kEnd) {
      out.push_back(static_cast<char>(kEsc));
      out.push_back(static_cast<char>(kEscEnd));
    } else if (b == kEsc) {
      out.push_back(static_cast<char>(kEsc));
      out.push_back(static_cast<char>(kEscEsc));
    } else {
      out.push_back(c);
    }
  }
  out.push_back(static_cast<char>(kEnd));
  return out;
}

// Finds a pair of delimiters and decodes the bytes between them. Bytes before the first delimiter
// are dropped, which is how a boot banner is skipped.
bool SlipDecoder::Next(std::string& frame) {
  for (;;) {
    auto start = buf_.find(static_cast<char>(kEnd));
    // With no delimiter anywhere, nothing buffered can belong to a frame, so all of it is
    // discarded.
    if (start == std::string::npos) {
      buf_.clear();
      return false;
    }
    auto end = buf_.find(static_cast<char>(kEnd), start + 1);
    // Only an opening delimiter so far: it and what follows are kept for the next Feed.
    if (end == std::string::npos) {
      buf_.erase(0, start);
      return false;
    }
    std::string_view body(buf_.data() + start + 1, end - start - 1);
    frame.clear();
    for (std::size_t i = 0; i < body.size(); ++i) {
      auto b = static_cast<std::uint8_t>(body[i]);
      // An escape as the last body byte has no partner and is kept as it is. An escape followed by
      // any other byte yields that byte.
      if (b == kEsc && i + 1 < body.size()) {
        auto n = static_cast<std::uint8_t>(body[++i]);
        frame.push_back(static_cast<char>(n == kEscEnd ? kEnd : n == kEscEsc ? kEsc : n));
      } else {
        frame.push_back(body[i]);
      }
    }
    // The closing byte stays: two frames may share one (C0 .. C0 .. C0).
    buf_.erase(0, end);
    // An empty body, as between back-to-back delimiters, is skipped, and the loop looks for the
    // next pair.
    if (!frame.empty()) return true;
  }
}

// A failed sync closes the port before returning its error. A failed chip detection still returns
// a connected Loader, with an empty chip name.
base::Result<std::unique_ptr<Loader>> Loader::Connect(const std::string& port, Settings settings) {
  auto tty = transport::Tty::Open(port, settings.baud, transport::Tty::Lines::Low);
  if (!tty) return tty.error();
  std::unique_ptr<Loader> l(new Loader(std::move(*tty), std::move(settings)));
  if (auto st = l->Sync(); !st) {
    l->Close();
    return st.error();
  }
  l->DetectChip();
  l->s_.log.Logf("Connected to %s on %s", l->chip_.empty() ? std::string("an unknown chip") : l->chip_, port);
  return l;
}

// Runs only when resetUSBJTAG is set, and waits resetPulse three times in all.
void Loader::ResetIntoLoader() {
  // The USB serial/JTAG interface maps DTR to the boot pin and RTS to reset. Hold the boot pin,
  // pulse reset, then let both go; each step sets both lines in one call so that no passing state
  // restarts the chip by accident.
  const auto pulse = s_.times.resetPulse;
  tty_.SetLines(false, false);
  std::this_thread::sleep_for(pulse);
  tty_.SetLines(true, false);
  std::this_thread::sleep_for(pulse);
  tty_.SetLines(false, true);
  std::this_thread::sleep_for(pulse);
  tty_.SetLines(false, false);
}

base::Status Loader::Sync() {
  std::string frame = {0x07, 0x07, 0x12, 0x20};
  frame.append(32, 0x55);
  // Each attempt may reset the chip, then drains the port and resets the decoder so a stale answer
  // can't be taken for this one. It makes up to syncTries sync commands, each waiting times.sync.
  for (int attempt = 1; attempt <= s_.attempts; ++attempt) {
    const std::string msg = base::Sprintf("Connecting to the ROM loader (attempt %d of %d)", attempt, s_.attempts);
    if (s_.status) s_.status("connect", attempt, s_.attempts, msg);
    if (s_.resetUSBJTAG) ResetIntoLoader();
    tty_.Drain();
    in_ = SlipDecoder{};
    for (int i = 0; i < s_.times.syncTries; ++i) {
      auto a = Command(kSync, frame, 0, s_.times.sync);
      if (a) {
        // The ROM answers a sync several times; let the extra answers go.
        std::string scratch;
        // Reads in times.sync slices until a read returns nothing or fails. The decoder is then
        // reset so leftover sync answers never match a later command.
        while (true) {
          scratch.clear();
          auto n = tty_.Read(s_.times.sync, 4096, scratch);
          if (!n || *n == 0) break;
        }
        in_ = SlipDecoder{};
        return base::Ok();
      }
      // A closed port means Command hung up on a read error; further tries would fail at once.
      if (!tty_.IsOpen()) return a.error();
    }
  }
  return base::Errorf("the ROM loader did not answer after %d attempts", s_.attempts);
}

base::Result<Loader::Answer> Loader::Command(std::uint8_t op, std::string_view data, std::uint32_t checksum,
                                             std::chrono::milliseconds wait) {
  if (!tty_.IsOpen()) return base::Error("the port is closed");
  // Request header: direction byte 0, opcode, a 16-bit little-endian payload length, then the
  // 32-bit checksum word.
  std::string raw = {0, static_cast<char>(op), static_cast<char>(data.size() & 0xFF),
                     static_cast<char>((data.size() >> 8) & 0xFF)};
  put32(raw, checksum);
  raw.append(data);
  if (auto st = tty_.Write(SlipEncode(raw)); !st) return st.error();
  const auto deadline = Clock::now() + wait;
  std::string frame;
  std::string chunk;
  for (;;) {
    while (in_.Next(frame)) {
      // Only answers (first byte 1) to this opcode with a full 8-byte header count. Anything else,
      // such as a late reply to an earlier command, is skipped.
      if (frame.size() < 8 || frame[0] != 1 || static_cast<std::uint8_t>(frame[1]) != op) continue;
      Answer a;
      a.value = le32(frame, 4);
      std::string_view body = std::string_view(frame).substr(8);
      // The header's length field bounds the body, so bytes past it are ignored. The last four
      // bytes of that body are the status.
      std::size_t size = static_cast<std::uint8_t>(frame[2]) | static_cast<std::size_t>(frame[3]) << 8;
      body = body.substr(0, size);
      if (body.size() < kStatusBytes) return base::Errorf("short answer to command 0x%02x", op);
      std::string_view status = body.substr(body.size() - kStatusBytes);
      if (status[0] != 0) {
        return base::Errorf("the ROM loader refused command 0x%02x (error 0x%02x)", op,
                            static_cast<std::uint8_t>(status[1]));
      }
      a.data.assign(body.substr(0, body.size() - kStatusBytes));
      return a;
    }
    // Each read waits at most 100 ms, so the deadline is checked often even while bytes trickle
    // in.
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds::zero()) return base::Errorf("no answer to command 0x%02x", op);
    chunk.clear();
    auto n = tty_.Read(std::min(left, milliseconds(100)), 16384, chunk);
    if (!n) {
      // A port that hung up is gone for good.
      (void)tty_.Close();
      return n.error();
    }
    in_.Feed(chunk);
  }
}

void Loader::DetectChip() {
  // The security information names the chip also where the loader refuses register reads.
  auto a = Command(kGetSecurityInfo, "", 0, s_.times.command);
  // Flags and count need 12 bytes; the chip id at bytes 12-15 is used only when 16 or more arrive.
  // A failure is stored for SecurityInfo to return later.
  if (a && a->data.size() >= 12) {
    security_ = Security{le32(a->data, 0), static_cast<std::uint8_t>(a->data[4])};
    if (a->data.size() >= 16) chip_ = chipOfId(le32(a->data, 12));
  } else if (!a) {
    securityError_ = a.error();
  } else {
    securityError_ = base::Error("short security information");
  }
  if (chip_.empty()) {
    // If the magic read also fails, chip_ stays empty.
    if (auto magic = ReadReg(kMagicReg)) chip_ = chipOfMagic(*magic);
  }
}

base::Result<std::uint32_t> Loader::ReadReg(std::uint32_t addr) {
  auto a = Command(kReadReg, words({addr}), 0, s_.times.command);
  if (!a) return a.error();
  return a->value;
}

base::Status Loader::WriteReg(std::uint32_t addr, std::uint32_t value) {
  auto a = Command(kWriteReg, words({addr, value, 0xFFFFFFFF, 0}), 0, s_.times.command);
  if (!a) return a.error();
  return base::Ok();
}

base::Status Loader::AttachFlash() {
  // After a success, attached_ makes every later call return at once. A failure leaves it false,
  // so the next flash operation tries again.
  if (attached_) return base::Ok();
  if (auto a = Command(kSpiAttach, words({0, 0}), 0, s_.times.command); !a) return a.error();
  // id, total size, block, sector, page, status mask
  if (auto a = Command(kSpiSetParams, words({0, s_.flashSize, 0x10000, 0x1000, 0x100, 0xFFFF}), 0,
                       s_.times.command);
      !a) {
    return a.error();
  }
  attached_ = true;
  return base::Ok();
}

base::Result<std::uint32_t> Loader::FlashID() {
  if (auto st = AttachFlash(); !st) return st.error();
  // The user registers are saved first and written back after the identification, whether or not
  // it finished.
  auto usr = ReadReg(kSpiUsr);
  if (!usr) return usr.error();
  auto usr2 = ReadReg(kSpiUsr2);
  if (!usr2) return usr2.error();
  // A user command: 8 command bits (0x9F), then 24 bits read back into W0.
  for (auto [reg, value] : {std::pair{kSpiMosiLen, 0u}, {kSpiMisoLen, 23u}, {kSpiUsr, kUsrCommand | kUsrMiso},
                            {kSpiUsr2, (7u << 28) | kReadJedec}, {kSpiW0, 0u}, {kSpiCmd, kUsrBit}}) {
    if (auto st = WriteReg(reg, value); !st) return st.error();
  }
  bool done = false;
  // Polls at most ten times for the start bit to clear, with no delay between reads; each read is
  // a full command round trip.
  for (int i = 0; i < 10 && !done; ++i) {
    auto cmd = ReadReg(kSpiCmd);
    if (!cmd) return cmd.error();
    done = (*cmd & kUsrBit) == 0;
  }
  // W0 is read even after a time-out, so the restore below runs in both cases. The restore writes
  // ignore their errors.
  auto id = ReadReg(kSpiW0);
  (void)WriteReg(kSpiUsr, *usr);
  (void)WriteReg(kSpiUsr2, *usr2);
  if (!done) return base::Error("the flash did not finish its identification");
  if (!id) return id.error();
  // Only the low 24 bits carry the identification.
  return *id & 0xFFFFFF;
}

base::Result<Security> Loader::SecurityInfo() {
  // Returns what DetectChip stored at connect time; no command is sent.
  if (security_) return *security_;
  return securityError_;
}

base::Result<std::string> Loader::MAC() {
  auto w0 = ReadReg(kMacReg0);
  if (!w0) return base::Errorf("cannot read the MAC: %w", w0.error());
  auto w1 = ReadReg(kMacReg1);
  if (!w1) return base::Errorf("cannot read the MAC: %w", w1.error());
  // The two low bytes of w1 come first, then w0 from its high byte down: w1 0x0000AABB and w0
  // 0xCCDDEEFF give aa:bb:cc:dd:ee:ff.
  const std::uint8_t b[6] = {static_cast<std::uint8_t>(*w1 >> 8), static_cast<std::uint8_t>(*w1),
                             static_cast<std::uint8_t>(*w0 >> 24), static_cast<std::uint8_t>(*w0 >> 16),
                             static_cast<std::uint8_t>(*w0 >> 8), static_cast<std::uint8_t>(*w0)};
  return base::Sprintf("%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

base::Result<std::string> Loader::ReadFlash(std::uint32_t offset, std::uint32_t size) {
  if (auto st = AttachFlash(); !st) return st.error();
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    // Size 150 gives reads of 64, 64 and 22 bytes. Size 0 sends no read command and returns an
    // empty string.
    const auto len = static_cast<std::uint32_t>(std::min<std::size_t>(kReadChunk, size - out.size()));
    const auto at = offset + static_cast<std::uint32_t>(out.size());
    auto a = Command(kReadFlashSlow, words({at, len}), 0, s_.times.command);
    if (!a) return a.error();
    // Longer answers are cut to len; a shorter one fails the whole read.
    if (a->data.size() < len) return base::Errorf("short flash read at 0x%x", at);
    out.append(a->data, 0, len);
  }
  return out;
}

base::Status Loader::WriteCompressed(std::string_view data, std::uint32_t offset,
                                     const std::function<void(std::int64_t, std::int64_t)>& progress) {
  if (auto st = AttachFlash(); !st) return st;
  // compressBound is the worst case, so the buffer always fits; it is shrunk to the real size
  // afterwards.
  uLongf zsize = compressBound(static_cast<uLong>(data.size()));
  std::string z(zsize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &zsize, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return base::Error("cannot compress the image");
  }
  z.resize(zsize);
  // Rounds up: 2500 compressed bytes make 3 blocks, of 1024, 1024 and 452 bytes.
  const auto blocks = static_cast<std::uint32_t>((z.size() + kBlock - 1) / kBlock);
  s_.log.Logf("Writing %d bytes (%d compressed) at 0x%08x", data.size(), z.size(), offset);
  // The begin wait scales with the uncompressed size, which is the region erased: 2 MiB at 30000
  // ms per MiB waits 60 s.
  auto begin = Command(kFlashDeflBegin,
                       words({static_cast<std::uint32_t>(data.size()), blocks, static_cast<std::uint32_t>(kBlock),
                              offset, 0}),
                       0, perMB(s_.times.eraseMB, data.size(), s_.times.command));
  if (!begin) return begin.error();
  const auto total = static_cast<std::int64_t>(z.size());
  if (progress) progress(0, total);
  std::string packet;
  for (std::uint32_t seq = 0; seq < blocks; ++seq) {
    std::string_view block = std::string_view(z).substr(seq * kBlock, kBlock);
    packet.clear();
    // Packet: block size, sequence number, two zero words, then the block. The checksum is the XOR
    // of the block bytes seeded with 0xEF, sent in the header's checksum word.
    put32(packet, static_cast<std::uint32_t>(block.size()));
    put32(packet, seq);
    put32(packet, 0);
    put32(packet, 0);
    packet.append(block);
    std::uint8_t sum = 0xEF;
    for (char c : block) sum ^= static_cast<std::uint8_t>(c);
    auto a = Command(kFlashDeflData, packet, sum, s_.times.blockWrite);
    if (!a) return base::Errorf("block %d of %d: %w", seq + 1, blocks, a.error());
    // Counting full 1024-byte blocks would overshoot on the last, shorter block, so the count is
    // capped at total.
    if (progress) progress(std::min<std::int64_t>(total, static_cast<std::int64_t>(seq + 1) * kBlock), total);
  }
  return base::Ok();
}

base::Result<std::string> Loader::FlashMD5(std::uint32_t offset, std::uint32_t size) {
  if (auto st = AttachFlash(); !st) return st.error();
  auto a = Command(kSpiFlashMD5, words({offset, size, 0, 0}), 0, perMB(s_.times.md5MB, size, s_.times.command));
  if (!a) return a.error();
  // The digest arrives either as 32 hex characters or as 16 raw bytes; both end up as 32
  // lower-case hex characters.
  if (a->data.size() >= 32) return base::text::ToLower(std::string_view(a->data).substr(0, 32));
  if (a->data.size() == 16) return base::text::ToLower(base::text::HexUpper(a->data));
  return base::Error("malformed digest answer");
}

// Does nothing once the port is closed. Otherwise it holds reset for one pulse with the boot line
// released.
void Loader::HardReset() {
  if (!tty_.IsOpen()) return;
  s_.log.Logf("Hard resetting through RTS");
  tty_.SetLines(false, true);
  std::this_thread::sleep_for(s_.times.resetPulse);
  tty_.SetLines(false, false);
}

void Loader::Close() { (void)tty_.Close(); }

}  // namespace real::esp
