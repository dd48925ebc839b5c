/*
 * Strict readers for JSON members: a member that is absent or null succeeds and leaves out
 * untouched, while one of the wrong type or out of range fails with an error naming the key, so
 * callers preset defaults and read members in place. Members are found with base::FindCI.
 */
#include "panel/strict_json.h"

#include <cmath>
#include <limits>

#include "base/format.h"

namespace panel::strict {

// Parse errors come back as an error carrying the exception's message instead of escaping.
base::Result<base::Json> Parse(std::string_view text) {
  try {
    return base::Json::parse(text);
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
}

base::Error WrongType(std::string_view key, std::string_view expected) {
  return base::Errorf("member %q: expected %s", std::string(key), std::string(expected));
}

const base::Json* Present(const base::Json& obj, std::string_view key) {
  const base::Json* v = base::FindCI(obj, key);
  if (v == nullptr || v->is_null()) return nullptr;
  return v;
}

// Unsigned values are read as uint64 so values past the int64 range compare without overflow;
// 4294967296 for a uint32 member fails, and a float such as 3.0 fails as not a whole number.
base::Status Whole(const base::Json& v, std::string_view what, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) return WrongType(what, "a whole number in range");
    out = static_cast<std::int64_t>(u);
    return base::Ok();
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if (s < lo || s > hi) return WrongType(what, "a whole number in range");
    out = s;
    return base::Ok();
  }
  return WrongType(what, "a whole number");
}

base::Status Member(const base::Json& obj, std::string_view key, std::string& out) {
  const base::Json* v = Present(obj, key);
  if (v == nullptr) return base::Ok();
  if (!v->is_string()) return WrongType(key, "a text");
  out = v->get<std::string>();
  return base::Ok();
}

base::Status Member(const base::Json& obj, std::string_view key, bool& out) {
  const base::Json* v = Present(obj, key);
  if (v == nullptr) return base::Ok();
  if (!v->is_boolean()) return WrongType(key, "true or false");
  out = v->get<bool>();
  return base::Ok();
}

base::Status Member(const base::Json& obj, std::string_view key, int& out) {
  const base::Json* v = Present(obj, key);
  if (v == nullptr) return base::Ok();
  std::int64_t n = 0;
  if (auto st = Whole(*v, key, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), n); !st) return st;
  out = static_cast<int>(n);
  return base::Ok();
}

base::Status Member(const base::Json& obj, std::string_view key, std::uint32_t& out) {
  const base::Json* v = Present(obj, key);
  if (v == nullptr) return base::Ok();
  std::int64_t n = 0;
  if (auto st = Whole(*v, key, 0, std::numeric_limits<std::uint32_t>::max(), n); !st) return st;
  out = static_cast<std::uint32_t>(n);
  return base::Ok();
}

// Null members become empty texts; any other non-text fails naming "key.member", and out is
// replaced only after every member is read, so a failure leaves it as it was.
base::Status Member(const base::Json& obj, std::string_view key, std::map<std::string, std::string>& out) {
  const base::Json* v = Present(obj, key);
  if (v == nullptr) return base::Ok();
  if (!v->is_object()) return WrongType(key, "an object of texts");
  std::map<std::string, std::string> read;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (it->is_null()) {
      read[it.key()] = "";
    } else if (it->is_string()) {
      read[it.key()] = it->get<std::string>();
    } else {
      return WrongType(std::string(key) + "." + it.key(), "a text");
    }
  }
  out = std::move(read);
  return base::Ok();
}

}  // namespace panel::strict
