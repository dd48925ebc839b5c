// The package manifest: "key=value" lines, then the keys in order.
#include <map>
#include <set>

#include "base/utf8.h"
#include "sysbundle/archive.h"

namespace sysbundle {

namespace {

// Limits on one manifest line and on the number of keys in the whole manifest.
constexpr std::size_t kMaxLine = 255;
constexpr std::size_t kMaxKeys = 128;

// The flash offset an image role must be declared at, and its largest allowed size.
struct Role {
  std::string_view name;
  std::uint32_t offset;
  std::uint32_t limit;
};
constexpr Role kRoles[] = {
    {"bootloader", 0, 32768},
    {"partition-table", 0x8000, 4096},
    {"ota-data", 0x10000, 8192},
    {"application", 0x20000, 0x1E0000},
};
constexpr std::uint32_t kOtaSize = 8192;
constexpr std::uint32_t kMinRP = 0x100;
constexpr std::uint32_t kMaxRP = 0x700000;

// Lower-case letters, digits, "_" and "." only. Upper case and "-" are refused.
bool keyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'; }
bool edgeSpace(char c) { return c == ' ' || c == '\t'; }
bool lengthIn(std::string_view s, std::size_t lo, std::size_t hi) { return s.size() >= lo && s.size() <= hi; }
// An image entry may not name the manifest or its signature.
bool isManifestName(std::string_view f) { return f == "manifest.txt" || f == "manifest.sig"; }

// Expects the 36-character length already checked by the caller. It requires "-" at 8, 13, 18 and
// 23 and lower-case hex everywhere else.
bool bundleID(std::string_view id) {
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Exactly 32 lower-case hex characters; upper case fails.
bool md5hex(std::string_view d) {
  if (d.size() != 32) return false;
  for (char c : d) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

using Keys = std::map<std::string_view, std::string_view, std::less<>>;

// The whole text is refused when it is empty, too large, invalid UTF-8, or contains NUL or CR. The
// required final LF ensures that find('\n') always finds a newline inside the loop.
base::Result<Keys> lines(std::string_view text) {
  if (text.empty() || text.size() > kMaxManifest || text.back() != '\n' || !base::utf8::Valid(text) ||
      text.find('\0') != std::string_view::npos || text.find('\r') != std::string_view::npos) {
    return invalid("Manifest parse error: UTF-8 and LF required");
  }
  Keys keys;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Length is checked before blank lines are skipped, so an over-long blank line is still
    // refused.
    if (line.size() > kMaxLine) return invalid("Manifest line too long");
    if (line.empty()) continue;
    std::size_t eq = line.find('=');
    // The key ends at the first "=", so a value may itself contain "=". The 129th key line is
    // refused.
    if (eq == std::string_view::npos || eq == 0 || keys.size() >= kMaxKeys) return invalid("Manifest parse error");
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    for (char c : key) {
      if (!keyChar(c)) return invalid("Invalid manifest key");
    }
    // Space or tab at either end of a value is refused rather than trimmed. An empty value is
    // allowed.
    if (!value.empty() && (edgeSpace(value.front()) || edgeSpace(value.back()))) {
      return invalid("Manifest value whitespace");
    }
    // A repeated key rejects the manifest instead of overriding the earlier value.
    if (!keys.emplace(key, value).second) return invalid("Duplicate manifest key");
  }
  return keys;
}

}  // namespace

// An absent key reads as an empty view. Every required key is compared with an exact expected
// text.
base::Result<Bundle> manifest(std::string_view text) {
  auto parsed = lines(text);
  if (!parsed) return parsed.error();
  const Keys& keys = *parsed;
  auto get = [&](std::string_view k) -> std::string_view {
    auto it = keys.find(k);
    return it == keys.end() ? std::string_view() : it->second;
  };

  if (get("vjk.format") != "1") return invalid("Unsupported vjk.format");
  if (get("vjk.auth") != "1") return invalid("Unsupported or missing vjk.auth");
  std::string_view product = get("vjk.product");
  if (product != Bundle::kSystemProduct && product != Bundle::kModuleProduct) return invalid("Wrong product");
  Bundle b;
  b.Product = product;
  b.Release = get("vjk.release");
  b.Version = get("esp.version");
  b.ID = get("vjk.bundle_id");
  b.Layout = get("flash.layout");
  b.Manifest = text;
  if (!lengthIn(b.Release, 1, 31) || !lengthIn(b.Version, 1, 31) || b.ID.size() != 36) {
    return invalid("Missing or invalid required manifest key");
  }
  if (!bundleID(b.ID)) return invalid("Invalid bundle ID");
  auto hwMin = decimal(get("hardware.min")), hwMax = decimal(get("hardware.max"));
  // The declared hardware range must include revision 1: min 0 or 1, and max at least 1.
  if (!hwMin || !hwMax || *hwMin > 1 || *hwMax < 1) return invalid("Incompatible hardware revision");
  if (get("usb.format") != "1" || get("flash.chip") != "esp32c3" || b.Layout != "kr4-c3-4m-ota-v1" ||
      decimal(get("flash.size")) != 4194304u || decimal(get("flash.count")) != 4u) {
    return invalid("Unsupported USB flash layout");
  }

  std::set<std::string_view> roles, files;
  // Exactly the entries flash.0 to flash.3 are read. With four known roles and no repeats, each
  // role appears once.
  for (int n = 0; n < 4; ++n) {
    std::string prefix = "flash." + std::to_string(n) + ".";
    std::string_view file = get(prefix + "file"), role = get(prefix + "role"), digest = get(prefix + "sha256");
    auto offset = decimal(get(prefix + "offset"));
    if (!offset) return invalid("Invalid flash offset");
    auto size = decimal(get(prefix + "size"));
    // The offset may be 0, as the bootloader's is, but the size must be non-zero.
    if (!size || *size == 0 || !filename(file) || !lowerhex(digest)) return invalid("Invalid flash component metadata");
    const Role* r = nullptr;
    for (const Role& k : kRoles) {
      if (k.name == role) r = &k;
    }
    if (r == nullptr) return invalid("Unsupported flash role");
    if (role == "ota-data" && *size != kOtaSize) return invalid("Invalid OTA initialization size");
    // The offset must equal the role's fixed offset, and the size must stay within its limit. For
    // example, an application at 0x20000 may be up to 0x1E0000 bytes.
    if (roles.contains(role) || files.contains(file) || *offset != r->offset || *size > r->limit ||
        isManifestName(file)) {
      return invalid("Unsafe flash layout or duplicate role/member");
    }
    // The application is also described by the esp.* keys, and both descriptions must agree.
    if (role == "application" &&
        (decimal(get("esp.size")) != *size || get("esp.file") != file || get("esp.sha256") != digest)) {
      return invalid("Application metadata mismatch");
    }
    roles.insert(role);
    files.insert(file);
    b.Images.push_back({std::string(file), std::string(role), *offset, *size, std::string(digest), {}});
  }
  // A module bundle stops here, so its RPVersion stays empty and validateRP skips it.
  if (b.Product == Bundle::kModuleProduct) return b;

  b.RPVersion = get("kr4.version");
  b.RPMD5 = get("kr4.app.md5");
  b.MinimumESP = get("compat.esp.min");
  b.MinimumRP = get("compat.kr4.min");
  if (!lengthIn(b.MinimumESP, 1, 31) || !lengthIn(b.MinimumRP, 1, 31)) return invalid("Invalid peer compatibility");
  if (get("system.format") != "1" || get("update.order") != "kr4,esp" || get("kr4.hardware") != "vjk-kr4-rp2040-16m" ||
      !lengthIn(b.RPVersion, 1, 31) || !md5hex(b.RPMD5)) {
    return invalid("Invalid combined package profile");
  }
  // The two RP components get offset 0. Their sizes must lie between 0x100 and 0x700000, and their
  // file names must differ from every flash file.
  for (auto [component, role] : {std::pair{"app", "rp-application"}, std::pair{"uf2", "rp-recovery"}}) {
    std::string prefix = std::string("kr4.") + component + ".";
    std::string_view file = get(prefix + "file"), digest = get(prefix + "sha256");
    auto size = decimal(get(prefix + "size"));
    if (!size || *size < kMinRP || *size > kMaxRP || !filename(file) || !lowerhex(digest) || files.contains(file) ||
        isManifestName(file)) {
      return invalid("Invalid RP component metadata");
    }
    files.insert(file);
    b.Images.push_back({std::string(file), role, 0, *size, std::string(digest), {}});
  }
  return b;
}

}  // namespace sysbundle
