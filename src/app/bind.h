// Binds member functions as page operations, of the application object or
// straight of the panel controller: the page's positional JSON arguments are
// converted to the parameter types and the answer back to JSON.
//
// An argument that is missing or null takes the parameter type's default; one
// of the wrong type rejects the call ("argument 2: expected a whole number")
// without running the operation. A record with a FromPage reader is read
// with it, so a member it refuses rejects the call the same way. An
// operation answering base::Status or base::Result<T> rejects with the
// error's text when it fails; any other answer never rejects.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/clean_json.h"
#include "base/format.h"
#include "base/json.h"
#include "base/result.h"
#include "core/outcome.h"
#include "wl/wl.h"

namespace app {

// One bound operation with what its signature tells about it.
struct Operation {
  wl::Handler handler;
  std::size_t arity = 0;
  bool canFail = false;
};

namespace bind_detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<base::Result<T>> : std::true_type {};
// A result that may come with an error counts as one that can fail: the
// page sees its error alone.
template <class T>
struct IsResult<core::Outcome<T>> : std::true_type {};
template <class T>
struct IsOutcome : std::false_type {};
template <class T>
struct IsOutcome<core::Outcome<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// A record that reads the page's JSON strictly: FromPage(json, record)
// answering base::Status, found next to the record.
template <class T>
concept PageRecord = requires(const base::Json& j, T& out) {
  { FromPage(j, out) } -> std::same_as<base::Status>;
};

// j is never null here.
template <class T>
base::Result<T> FromJson(const base::Json& j) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return base::Error("expected true or false");
    return j.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    constexpr auto lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr auto hi = static_cast<double>(std::numeric_limits<T>::max());
    double v = 0;
    if (j.is_number_unsigned()) {
      v = static_cast<double>(j.get<std::uint64_t>());
    } else if (j.is_number_integer()) {
      v = static_cast<double>(j.get<std::int64_t>());
    } else if (j.is_number_float()) {
      v = j.get<double>();
      if (v != std::trunc(v)) return base::Error("expected a whole number");
    } else {
      return base::Error("expected a whole number");
    }
    if (v < lo || v > hi) return base::Error("number out of range");
    if (j.is_number_unsigned()) return static_cast<T>(j.get<std::uint64_t>());
    if (j.is_number_integer()) return static_cast<T>(j.get<std::int64_t>());
    return static_cast<T>(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) return base::Error("expected a number");
    return j.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return base::Error("expected text");
    return j.get<std::string>();
  } else if constexpr (std::is_same_v<T, base::Json>) {
    return j;
  } else if constexpr (IsOptional<T>::value) {
    auto v = FromJson<typename T::value_type>(j);
    if (!v) return v.error();
    return T(std::move(*v));
  } else if constexpr (IsVector<T>::value) {
    if (!j.is_array()) return base::Error("expected a list");
    T out;
    for (const base::Json& e : j) {
      if (e.is_null()) {
        out.emplace_back();
        continue;
      }
      auto v = FromJson<typename T::value_type>(e);
      if (!v) return v.error();
      out.push_back(std::move(*v));
    }
    return out;
  } else if constexpr (PageRecord<T>) {
    T out{};
    if (auto st = FromPage(j, out); !st) return st.error();
    return out;
  } else {
    // Records read themselves with their from_json.
    try {
      return j.get<T>();
    } catch (const base::Json::exception& e) {
      return base::Error(std::string("unreadable value: ") + e.what());
    }
  }
}

template <class T>
base::Result<T> Arg(const base::Json& args, std::size_t i) {
  if (!args.is_array() || i >= args.size() || args[i].is_null()) return T{};
  auto v = FromJson<T>(args[i]);
  if (!v) return base::Errorf("argument %d: %s", i + 1, v.error().text());
  return v;
}

template <class T>
base::Json ToJson(const T& v) {
  if constexpr (IsOptional<T>::value) {
    if (!v) return nullptr;
    return ToJson(*v);
  } else if constexpr (IsVector<T>::value) {
    base::Json out = base::Json::array();
    for (const auto& e : v) out.push_back(ToJson(e));
    return out;
  } else {
    return base::Json(v);
  }
}

template <class R>
wl::CallResult Answer(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (std::is_same_v<D, base::Status>) {
    if (!r) return {nullptr, r.error().text()};
    return {};
  } else if constexpr (IsOutcome<D>::value) {
    if (!r.ok()) return {nullptr, r.error.error().text()};
    return {Sanitized(ToJson(r.value)), std::nullopt};
  } else if constexpr (IsResult<D>::value) {
    if (!r) return {nullptr, r.error().text()};
    return {Sanitized(ToJson(*r)), std::nullopt};
  } else {
    return {Sanitized(ToJson(r)), std::nullopt};
  }
}

// The answer of an operation whose object is not there (yet): the error for
// an operation that can fail, else its type's empty value (null, nothing).
template <class R>
wl::CallResult Absent(const base::Error& err) {
  if constexpr (IsResult<R>::value) {
    return {nullptr, err.text()};
  } else if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return Answer(R{});
  }
}

// What a member function pointer tells: its object, answer and parameters.
template <class Op>
struct Member;
template <class Obj, class R, class... A>
struct Member<R (Obj::*)(A...)> {
  using Object = Obj;
  using Answer = R;
  static constexpr std::size_t arity = sizeof...(A);
  using Params = std::tuple<std::decay_t<A>...>;
};
template <class Obj, class R, class... A>
struct Member<R (Obj::*)(A...) const> : Member<R (Obj::*)(A...)> {};

// Converts the arguments, then asks `object` (a callable answering
// base::Result<std::shared_ptr<Obj>>) for the object and runs op on it.
template <class Get, class Op, class... P, std::size_t... I>
wl::CallResult Invoke(const Get& object, Op op, const base::Json& args, std::tuple<P...>*,
                      std::index_sequence<I...>) {
  using R = typename Member<Op>::Answer;
  std::tuple<base::Result<P>...> conv{Arg<P>(args, I)...};
  std::optional<std::string> err;
  ((err || std::get<I>(conv) ? void() : void(err = std::get<I>(conv).error().text())), ...);
  if (err) return {nullptr, err};
  auto obj = object();
  if (!obj) return Absent<R>(obj.error());
  if constexpr (std::is_void_v<R>) {
    ((**obj).*op)(std::move(*std::get<I>(conv))...);
    return {};
  } else {
    return Answer(((**obj).*op)(std::move(*std::get<I>(conv))...));
  }
}

}  // namespace bind_detail

// Binds op of the object that `object` answers when the page calls: a
// callable answering base::Result<std::shared_ptr<Obj>>, asked after the
// arguments are converted. When it answers an error, an operation that can
// fail answers that error and any other answers its empty value.
template <class Get, class Op>
Operation bindTo(Get object, Op op) {
  using M = bind_detail::Member<Op>;
  Operation out;
  out.arity = M::arity;
  out.canFail = bind_detail::IsResult<typename M::Answer>::value;
  out.handler = [object = std::move(object), op](const base::Json& args) -> wl::CallResult {
    return bind_detail::Invoke(object, op, args, static_cast<typename M::Params*>(nullptr),
                               std::make_index_sequence<M::arity>{});
  };
  return out;
}

// Binds obj.*op. obj must outlive the handler.
template <class Obj, class Op>
Operation bind(Obj& obj, Op op) {
  std::shared_ptr<Obj> unowned(std::shared_ptr<Obj>(), &obj);
  return bindTo([unowned]() -> base::Result<std::shared_ptr<Obj>> { return unowned; }, op);
}

}  // namespace app
