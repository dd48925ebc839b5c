/*
 * Turns the module's JSON answer texts into the records of state.h. Each Decode function parses
 * the text as one object, then a Decoder walks it member by member: the Get overloads check each
 * value's JSON type and range, Want and TypeName word a failure, and object and list open a child
 * Decoder whose path prefixes its messages. A Decoder keeps only its first error and reading stops
 * there, so a decode returns either a whole record or that one message.
 */
#include "wifi/state.h"

#include <cmath>
#include <functional>
#include <limits>

#include "base/format.h"
#include "base/json.h"

namespace wifi {
namespace {

using base::Json;

// Numbers fall through to the default and print as written, so a wrong number reads e.g. "found
// 12.5".
std::string TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "a text";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "a list";
    case Json::value_t::null: return "null";
    default: return base::Dump(v);  // numbers as written
  }
}

bool Get(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}
bool Get(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}
bool Get(const Json& v, std::uint32_t& out) {
  // Accepts an unsigned value or a signed one that is not negative; floats fail. 4294967295
  // passes, while 4294967296 and -1 fail and leave out untouched.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) return false;
  auto u = v.get<std::uint64_t>();
  if (u > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(u);
  return true;
}
// An unsigned value above the int64 range, e.g. 9223372036854775808, fails instead of wrapping to
// a negative number; floats fail too.
bool Get(const Json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (!v.is_number_integer()) return false;
  out = v.get<std::int64_t>();
  return true;
}
bool Get(const Json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}
// A present value fills the optional; a null never reaches here because Decoder::member treats it
// as absent, so the optional stays none.
template <class T>
bool Get(const Json& v, std::optional<T>& out) {
  T t{};
  if (!Get(v, t)) return false;
  out = t;
  return true;
}

// The expected type named in error texts, chosen by the target's static type; the optional form
// names its inner type.
const char* Want(const bool&) { return "a boolean"; }
const char* Want(const std::string&) { return "a text"; }
const char* Want(const std::uint32_t&) { return "an unsigned 32-bit integer"; }
const char* Want(const std::int64_t&) { return "an integer"; }
const char* Want(const double&) { return "a number"; }
template <class T>
const char* Want(const std::optional<T>&) {
  return Want(T{});
}

// Reads members of one object; the first failure is kept and ends reading.
class Decoder {
 public:
  explicit Decoder(std::string path = "") : path_(std::move(path)) {}

  // Reads into a fresh value and assigns only on success, so a member of the wrong type leaves out
  // as it was; an absent or null member leaves it unchanged as well.
  template <class T>
  void at(const Json& obj, const char* key, T& out) {
    const Json* v = member(obj, key);
    if (v == nullptr) return;
    T got{};
    if (!Get(*v, got)) {
      fail(key, Want(out), *v);
      return;
    }
    out = std::move(got);
  }

  // An object member read by `fn`, or a list of them.
  void object(const Json& obj, const char* key, const std::function<void(const Json&, Decoder&)>& fn) {
    const Json* v = member(obj, key);
    if (v == nullptr) return;
    if (!v->is_object()) return fail(key, "an object", *v);
    // The child's path ends with a dot, so a failure inside reads e.g. "settings.name: expected a
    // text, found 3"; the child's first error becomes this Decoder's.
    Decoder inner(path_ + key + ".");
    fn(*v, inner);
    if (!inner.err.empty()) err = inner.err;
  }
  // Items go into a local vector and out is replaced only when every item decoded, so after an
  // error out keeps its earlier contents; the loop stops at the first failing item. A null or
  // absent list leaves out unchanged.
  template <class T>
  void list(const Json& obj, const char* key, std::vector<T>& out,
            const std::function<void(const Json&, Decoder&, T&)>& fn) {
    const Json* v = member(obj, key);
    if (v == nullptr) return;
    if (!v->is_array()) return fail(key, "a list", *v);
    std::vector<T> items;
    for (std::size_t i = 0; i < v->size() && err.empty(); ++i) {
      Decoder inner(path_ + key + "[" + std::to_string(i) + "]");
      T item{};
      fn((*v)[i], inner, item);
      if (!inner.err.empty()) err = inner.err;
      items.push_back(std::move(item));
    }
    if (err.empty()) out = std::move(items);
  }

  // The ownership epoch: null is -1; otherwise an unsigned decimal number
  // from 0 to 4294967295, nothing else.
  void gen(const Json& obj, const char* key, Gen& out) {
    // Unlike member(), null is kept apart from absence: absent keeps out, null sets -1. The error
    // text carries no path, e.g. "invalid generation 4294967296".
    if (!err.empty() || !obj.is_object()) return;
    const Json* v = base::FindCI(obj, key);
    if (v == nullptr) return;
    if (v->is_null()) {
      out = -1;
      return;
    }
    std::uint32_t u = 0;
    if (!Get(*v, u)) {
      err = base::Sprintf("invalid generation %s", base::Dump(*v));
      return;
    }
    out = u;
  }

  std::string err;

 private:
  // The member, or nullptr when absent, null or reading already failed.
  const Json* member(const Json& obj, const char* key) {
    if (!err.empty() || !obj.is_object()) return nullptr;
    const Json* v = base::FindCI(obj, key);
    return v == nullptr || v->is_null() ? nullptr : v;
  }
  void fail(const char* key, const char* want, const Json& v) {
    err = base::Sprintf("%s%s: expected %s, found %s", path_, key, want, TypeName(v));
  }

  std::string path_;
};

// The text as one JSON object.
base::Result<Json> ParseObject(std::string_view text) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The parser's byte offset of the failure goes into the message; any other library error gets
    // the plain text.
    return base::Errorf("invalid JSON at byte %d", static_cast<std::int64_t>(e.byte));
  } catch (const Json::exception&) {
    return base::Error("invalid JSON");
  }
  if (!j.is_object()) return base::Errorf("expected an object, found %s", TypeName(j));
  return j;
}

void ReadPresets(const Json& j, Decoder& d, Presets& p) {
  d.at(j, "available", p.Available);
  d.at(j, "revision", p.Revision);
  d.list<PresetEntry>(j, "entries", p.Entries, [](const Json& e, Decoder& ed, PresetEntry& pe) {
    // A null entry passes and decodes to a zero PresetEntry, since reading members of a non-object
    // finds none; any other non-object fails the list.
    if (!e.is_object() && !e.is_null()) {
      ed.err = "entries: expected objects";
      return;
    }
    ed.at(e, "slot", pe.Slot);
    ed.at(e, "active", pe.Active);
    ed.at(e, "name", pe.Name);
    ed.at(e, "value", pe.Value);
  });
}

// The first wrong member ends reading. ownership_epoch goes through gen so a null becomes -1,
// while the optional BootID and Temperature stay none on null.
void ReadPanel(const Json& j, Decoder& d, PanelState& p) {
  d.at(j, "healthy", p.Healthy);
  d.at(j, "pending", p.Pending);
  d.at(j, "ready", p.Ready);
  d.at(j, "serial", p.Serial);
  d.gen(j, "ownership_epoch", p.OwnershipEpoch);
  d.at(j, "boot_id", p.BootID);
  d.at(j, "command_id", p.CommandID);
  d.at(j, "last_command", p.LastCommand);
  d.at(j, "last_result", p.LastResult);
  d.at(j, "age_ms", p.AgeMs);
  d.at(j, "motor_available", p.MotorAvailable);
  d.at(j, "light_available", p.LightAvailable);
  d.at(j, "controllable", p.Controllable);
  d.at(j, "cover_state", p.CoverState);
  d.at(j, "motion_direction", p.MotionDirection);
  d.at(j, "operation", p.Operation);
  d.at(j, "moving", p.Moving);
  d.at(j, "position", p.Position);
  d.at(j, "endpoint", p.Endpoint);
  d.at(j, "cover", p.Cover);
  d.at(j, "light", p.Light);
  d.at(j, "brightness", p.Brightness);
  d.at(j, "selected_brightness", p.SelectedBrightness);
  d.at(j, "product", p.Product);
  d.at(j, "heater", p.Heater);
  d.at(j, "heater_available", p.HeaterAvailable);
  d.at(j, "temperature", p.Temperature);
  d.at(j, "identity", p.Identity);
  d.at(j, "status", p.Status);
  d.at(j, "action", p.Action);
  d.at(j, "last_error", p.LastError);
  d.at(j, "sample_ms", p.SampleMs);
}

}  // namespace

// Copies the body while tracking whether it is inside a JSON string; outside strings, ":nan" is
// written as ":null". E.g. {"t":nan,"s":"a:nan"} becomes {"t":null,"s":"a:nan"}. Only the four
// characters with nothing between colon and nan match.
std::string RewriteNaN(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  bool inString = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (inString) {
      out += c;
      // A backslash copies the next character too, so an escaped quote does not end the string.
      if (c == '\\' && i + 1 < body.size()) {
        out += body[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == ':' && body.substr(i, 4) == ":nan") {
      out += ":null";
      // With the loop's own increment the index moves past all four characters of ":nan".
      i += 3;
      continue;
    }
    out += c;
  }
  return out;
}

// Top-level members go straight into State; settings, network, panel and presets each open a child
// Decoder with its own path prefix.
base::Result<State> DecodeState(std::string_view text) {
  auto j = ParseObject(text);
  if (!j) return j.error();
  State s;
  Decoder d;
  d.at(*j, "ok", s.OK);
  d.at(*j, "token", s.Token);
  d.at(*j, "version", s.Version);
  d.at(*j, "product", s.Product);
  d.at(*j, "identity", s.Identity);
  d.at(*j, "boot_id", s.BootID);
  d.at(*j, "maintenance", s.Maintenance);
  d.object(*j, "settings", [&](const Json& o, Decoder& od) {
    od.at(o, "name", s.Settings.Name);
    od.at(o, "hostname", s.Settings.Hostname);
    od.at(o, "alpaca", s.Settings.Alpaca);
  });
  d.object(*j, "network", [&](const Json& o, Decoder& od) {
    od.at(o, "connected", s.Network.Connected);
    od.at(o, "ip", s.Network.IP);
    od.at(o, "ssid", s.Network.SSID);
  });
  d.object(*j, "panel", [&](const Json& o, Decoder& od) { ReadPanel(o, od, s.Panel); });
  // PresetRecord is set only when "presets" is present as an object, so an answer without it
  // leaves none.
  d.object(*j, "presets", [&](const Json& o, Decoder& od) {
    Presets p;
    ReadPresets(o, od, p);
    s.PresetRecord = std::move(p);
  });
  if (!d.err.empty()) return base::Error(d.err);
  // A temperature that decoded as NaN is dropped, giving none just as a null reading does.
  if (s.Panel.Temperature && std::isnan(*s.Panel.Temperature)) s.Panel.Temperature.reset();
  return s;
}

base::Result<Schema> DecodeSchema(std::string_view text) {
  auto j = ParseObject(text);
  if (!j) return j.error();
  Schema s;
  Decoder d;
  d.at(*j, "version", s.Version);
  d.at(*j, "brightness_min", s.BrightnessMin);
  d.at(*j, "brightness_max", s.BrightnessMax);
  d.at(*j, "calibration_cancellable", s.CalibrationCancellable);
  // A null item becomes an empty text; any other non-text item fails the list. The same rule holds
  // for each field's "get" list.
  d.list<std::string>(*j, "queries", s.Queries, [](const Json& e, Decoder& ed, std::string& q) {
    if (!e.is_null() && !Get(e, q)) ed.err = "queries: expected texts";
  });
  d.list<SchemaField>(*j, "fields", s.Fields, [](const Json& e, Decoder& ed, SchemaField& f) {
    ed.at(e, "key", f.Key);
    ed.list<std::string>(e, "get", f.Get, [](const Json& g, Decoder& gd, std::string& t) {
      if (!g.is_null() && !Get(g, t)) gd.err = "get: expected texts";
    });
    ed.at(e, "min", f.Min);
    ed.at(e, "max", f.Max);
  });
  if (!d.err.empty()) return base::Error(d.err);
  return s;
}

bool Job::Terminal() const {
  return State == "Failed" || State == "Succeeded" || State == "Superseded" || State == "OutcomeUnknown";
}

base::Result<Job> DecodeJob(std::string_view text) {
  auto j = ParseObject(text);
  if (!j) return j.error();
  Job job;
  Decoder d;
  d.at(*j, "id", job.ID);
  d.at(*j, "boot_id", job.BootID);
  d.at(*j, "request_id", job.RequestID);
  d.at(*j, "state", job.State);
  d.at(*j, "operation", job.Operation);
  d.at(*j, "error", job.Error);
  d.at(*j, "output", job.Output);
  // Every member of "values" must be a text, and reading stops at the first that is not; a null
  // one is stored as an empty text, e.g. {"a":"1","b":null} gives a="1", b="".
  d.object(*j, "values", [&](const Json& o, Decoder& od) {
    for (auto it = o.begin(); it != o.end() && od.err.empty(); ++it) {
      std::string v;
      od.at(o, it.key().c_str(), v);
      job.Values[it.key()] = std::move(v);
    }
  });
  if (!d.err.empty()) return base::Error(d.err);
  return job;
}

// The same presets reading used inside the state, applied to a text whose top level is the presets
// object.
base::Result<Presets> DecodePresets(std::string_view text) {
  auto j = ParseObject(text);
  if (!j) return j.error();
  Presets p;
  Decoder d;
  ReadPresets(*j, d, p);
  if (!d.err.empty()) return base::Error(d.err);
  return p;
}

}  // namespace wifi
