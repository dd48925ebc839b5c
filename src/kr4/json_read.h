// Lenient readers for the from_json functions of the kr4 records: a member
// that is missing or of another JSON type leaves the field unchanged, so
// reading never throws. Need is the strict reader for the records the page
// sends, which are refused rather than read with a field left out.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/result.h"

namespace kr4::json_read {

inline bool Get(const base::Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

inline bool Get(const base::Json& v, int& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
    out = static_cast<int>(u);
    return true;
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if (s < std::numeric_limits<int>::min() || s > std::numeric_limits<int>::max()) return false;
    out = static_cast<int>(s);
    return true;
  }
  return false;
}

inline bool Get(const base::Json& v, std::uint32_t& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if (s < 0 || s > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(s);
    return true;
  }
  return false;
}

inline bool Get(const base::Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

template <class T>
bool Get(const base::Json& v, std::vector<T>& out) {
  if (!v.is_array()) return false;
  std::vector<T> items;
  for (const auto& e : v) {
    T item{};
    if (!Get(e, item)) return false;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return true;
}

template <class T>
bool Get(const base::Json& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return false;
  std::map<std::string, T> m;
  for (auto it = v.begin(); it != v.end(); ++it) {
    T item{};
    if (!Get(it.value(), item)) return false;
    m[it.key()] = std::move(item);
  }
  out = std::move(m);
  return true;
}

// Reads member `key` of object j into out when it is present and of the
// right type.
template <class T>
void Member(const base::Json& j, const char* key, T& out) {
  if (!j.is_object()) return;
  auto it = j.find(key);
  if (it == j.end()) return;
  T v{};
  if (Get(*it, v)) out = std::move(v);
}

// Why v cannot be read into out ("" when it was read): another JSON type,
// or a number the field cannot hold.
inline std::string Take(const base::Json& v, bool& out) {
  return Get(v, out) ? "" : "expected true or false";
}

template <class T>
  requires std::same_as<T, int> || std::same_as<T, std::uint32_t>
std::string Take(const base::Json& v, T& out) {
  if (!v.is_number_integer()) return "expected a whole number";
  return Get(v, out) ? "" : "expected a whole number in range";
}

inline std::string Take(const base::Json& v, std::string& out) { return Get(v, out) ? "" : "expected a text"; }

template <class T>
std::string Take(const base::Json& v, std::vector<T>& out) {
  if (!v.is_array()) return "expected a list";
  std::vector<T> items;
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    if (std::string why = Take(v[i], item); !why.empty()) return base::Sprintf("item %d: %s", i, why);
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return "";
}

template <class T>
std::string Take(const base::Json& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return "expected an object";
  std::map<std::string, T> m;
  for (auto it = v.begin(); it != v.end(); ++it) {
    T item{};
    if (std::string why = Take(it.value(), item); !why.empty()) return base::Sprintf("member %q: %s", it.key(), why);
    m[it.key()] = std::move(item);
  }
  out = std::move(m);
  return "";
}

// Reads member `key` of object j into out when it is present and not null;
// a member of another type, or a number the field cannot hold, is an error
// naming it and leaves out unchanged.
template <class T>
base::Status Need(const base::Json& j, const char* key, T& out) {
  if (!j.is_object()) return base::Error("expected an object");
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return base::Ok();
  T v{};
  if (std::string why = Take(*it, v); !why.empty()) return base::Errorf("member %q: %s", std::string(key), why);
  out = std::move(v);
  return base::Ok();
}

}  // namespace kr4::json_read
