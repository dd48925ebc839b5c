/*
 * Answers the panel's settings, preset, reset and calibration commands from the Model's Stored
 * record, once the product number and capability text show the panel offers them. RespondStored
 * splits a command into its four-letter code and argument, sends the preset codes to Presets and
 * the numbered settings through the Rows table, and returns nullopt for anything not offered.
 * Replies are "(value)", "(OK)" or a refusal starting with "!". Preset writes and resets move the
 * shared revision on through Touch, and SNPR must quote that revision.
 */
#include "sim/stored.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "sim/model.h"
#include "sim/replies.h"

namespace sim {
namespace {

// Takes the whole text as a signed decimal: empty text, trailing characters ("12a") or a value
// beyond long long give nullopt.
std::optional<long long> Number(const std::string& s) {
  long long v = 0;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (s.empty() || ec != std::errc() || p != end) return std::nullopt;
  return v;
}

std::optional<int> InRange(const std::string& s, int lo, int hi) {
  auto v = Number(s);
  if (!v || *v < lo || *v > hi) return std::nullopt;
  return static_cast<int>(*v);
}

// Splits at "|" into at most `max` parts; the last part keeps the rest.
std::vector<std::string> Fields(const std::string& s, std::size_t max) {
  std::vector<std::string> out;
  std::size_t from = 0;
  // Example: Fields("|3|100", 3) gives "", "3" and "100", and Fields("1|2|a|b", 3) gives "1", "2"
  // and "a|b". The result always has at least one part.
  while (out.size() + 1 < max) {
    std::size_t bar = s.find('|', from);
    if (bar == std::string::npos) break;
    out.push_back(s.substr(from, bar - from));
    from = bar + 1;
  }
  out.push_back(s.substr(from));
  return out;
}

bool HasLight(const Model& m) { return m.product != 5; }
bool HasMotor(const Model& m) { return m.product != 2; }
bool NamedPresets(const Model& m) {
  // Commas on both sides make "presets=1" match only as a whole item, so "presets=10" does not
  // count.
  const std::string& c = "," + m.capabilities + ",";
  return c.find(",presets=1,") != std::string::npos;
}

// The motor settings of each product, by get command.
bool OffersMotorSetting(const Model& m, const std::string& get) {
  static const std::map<int, std::vector<std::string>> byProduct{
      {1, {"GMJO", "GMJC", "GMSD", "GCEP", "GCET", "GOBT"}},
      {2, {}},
      {3, {"GMSD"}},
      {4, {"GMSD", "GCEP", "GOBT"}},
      {5, {"GMSD", "GCEP", "GOBT"}},
  };
  // A product missing from the table offers only "GMSD".
  auto it = byProduct.find(m.product);
  static const std::vector<std::string> unknownProduct{"GMSD"};
  const auto& fields = it == byProduct.end() ? unknownProduct : it->second;
  return std::find(fields.begin(), fields.end(), get) != fields.end();
}

struct Row {
  std::string get;
  // lo and hi bound the set value inclusively; a nonzero offMin refuses values from 1 to offMin-1
  // but still takes 0, so SOBT takes 0 or 500 to 4000.
  int lo, hi, offMin;
  // The set and get commands of such a row exist only on products whose OffersMotorSetting list
  // holds the get command.
  bool motorSetting;
};

// The numbered settings by set command.
const std::map<std::string, Row>& Rows() {
  static const std::map<std::string, Row> rows{
      {"SMJO", {"GMJO", 0, 800, 0, true}},     {"SMJC", {"GMJC", 0, 800, 0, true}},
      {"SMSD", {"GMSD", 0, 2000, 0, true}},    {"SCEP", {"GCEP", 0, 180, 0, true}},
      {"SCET", {"GCET", 20, 400, 0, true}},    {"SOBT", {"GOBT", 0, 4000, 500, true}},
      {"SAOP", {"GAOP", 0, 4097, 0, false}},   {"SAMI", {"GAMI", 0, 40000, 0, false}},
      {"SAMA", {"GAMA", 0, 40000, 0, false}},
  };
  return rows;
}

void Touch(Stored& s) {
  // Skips 0 on wraparound, so a revision is never 0.
  if (++s.revision == 0) s.revision = 1;
}

std::optional<std::string> Presets(Model& m, const std::string& code, const std::string& arg) {
  Stored& s = m.stored;
  if (code == "GLPV") {
    auto slot = InRange(arg, 0, 6);
    return slot ? Value(s.presets[*slot].value) : kBadArgument;
  }
  if (code == "SLPV") {
    auto f = Fields(arg, 3);
    // SLPV takes "|slot|value", so the text before the first bar must be empty: "SLPV|0|77" sets
    // slot 0 to 77.
    if (f.size() != 3 || !f[0].empty()) return kBadArgument;
    auto slot = InRange(f[1], 0, 6);
    auto v = InRange(f[2], 0, 4096);
    if (!slot || !v) return kBadArgument;
    s.presets[*slot].value = *v;
    Touch(s);
    return kOk;
  }
  // The plain value commands above work without the capability; only GNPR and SNPR need it.
  if (!NamedPresets(m)) return std::nullopt;
  if (code == "GNPR") {
    auto slot = InRange(arg, 0, 6);
    if (!slot) return kBadArgument;
    const auto& p = s.presets[*slot];
    return "(" + std::to_string(s.revision) + "|" + (p.active ? "1" : "0") + "|" + std::to_string(p.value) + "|" +
           p.name + ")";
  }
  // SNPR<revision>|<slot>|<active>|<value>|<name>
  auto f = Fields(arg, 5);
  // The name is the fifth part and keeps any further bars.
  if (f.size() != 5) return kBadArgument;
  auto rev = Number(f[0]);
  auto slot = InRange(f[1], 0, 6);
  auto active = InRange(f[2], 0, 1);
  auto v = InRange(f[3], 0, 4096);
  // An active record with value 0 is refused, as is an empty name.
  if (!rev || !slot || !active || !v || f[4].empty() || (*active == 1 && *v == 0)) return kBadArgument;
  // Example: with the revision at 2, an SNPR quoting 1 is refused and stores nothing, while one
  // quoting 2 stores the record and moves the revision to 3.
  if (*rev != static_cast<long long>(s.revision)) return "!(conflict: presets changed)";
  s.presets[*slot] = StoredPreset{*active == 1, f[4], *v};
  Touch(s);
  return kOk;
}

}  // namespace

std::optional<std::string> RespondStored(Model& m, const std::string& command) {
  Stored& s = m.stored;
  const std::string code = command.substr(0, 4);
  const std::string arg = command.substr(4);

  if (code == "GLPV" || code == "SLPV" || code == "GNPR" || code == "SNPR") {
    // Product 5 has no flat light, so all four preset codes are unknown there.
    if (!HasLight(m)) return std::nullopt;
    return Presets(m, code, arg);
  }
  if (code == "GCLO") return arg.empty() ? Value(s.circuitLed ? 1 : 0) : kBadArgument;
  if (code == "SCLO") {
    auto v = InRange(arg, 0, 1);
    if (!v) return kBadArgument;
    s.circuitLed = *v == 1;
    return kOk;
  }
  if (code == "GASP") {
    auto slot = InRange(arg, 0, 17);
    return slot ? Value(s.asiairPresets[*slot]) : kBadArgument;
  }
  if (code == "SASP") {
    auto f = Fields(arg, 3);
    if (f.size() != 3 || !f[0].empty()) return kBadArgument;
    auto slot = InRange(f[1], 0, 17);
    auto v = InRange(f[2], 0, 4097);
    if (!slot || !v) return kBadArgument;
    s.asiairPresets[*slot] = *v;
    return kOk;
  }
  if (code == "GOPU" || code == "GCPU") {
    if (!HasMotor(m)) return std::nullopt;
    return arg.empty() ? Value(s.values[code]) : kBadArgument;
  }
  if (code == "CALM") {
    if (!HasMotor(m)) return std::nullopt;
    auto f = Fields(arg, 2);
    if (f.size() != 2) return kBadArgument;
    auto open = InRange(f[0], 300, 700);
    auto closed = InRange(f[1], 2300, 2700);
    if (!open || !closed) return kBadArgument;
    s.values["GOPU"] = *open;
    s.values["GCPU"] = *closed;
    return kOk;
  }
  if (code == "RSET") {
    if (!arg.empty()) return kBadArgument;
    Stored defaults;
    defaults.values["GOPU"] = s.values["GOPU"];  // calibration survives a reset
    defaults.values["GCPU"] = s.values["GCPU"];
    // The revision is carried over and then moved on, so an SNPR quoting the revision read before
    // the reset is refused.
    defaults.revision = s.revision;
    Touch(defaults);
    s = defaults;
    // The custom open position lives in the model, not in Stored, so the reset clears it here.
    m.customOpen = 0;
    return kOk;
  }
  if (auto row = Rows().find(code); row != Rows().end()) {
    const Row& r = row->second;
    if (r.motorSetting && !OffersMotorSetting(m, r.get)) return std::nullopt;
    auto v = InRange(arg, r.lo, r.hi);
    if (!v || (r.offMin > 0 && *v != 0 && *v < r.offMin)) return kBadArgument;
    // The pulse range stays ordered: a minimum at or above the maximum is refused, and the other way round.
    if ((code == "SAMI" && *v >= s.values["GAMA"]) || (code == "SAMA" && *v <= s.values["GAMI"])) {
      return kBadArgument;
    }
    if (code == "SCEP") {
      m.customOpen = *v;
    } else {
      s.values[r.get] = *v;
    }
    return kOk;
  }
  for (const auto& [set, r] : Rows()) {  // a get command of a numbered setting
    // GCEP is passed over and this function gives nullopt for it; SCEP stores into the model's
    // customOpen, not into values.
    if (r.get != code || code == "GCEP") continue;
    if (r.motorSetting && !OffersMotorSetting(m, r.get)) return std::nullopt;
    return arg.empty() ? Value(s.values[code]) : kBadArgument;
  }
  return std::nullopt;
}

}  // namespace sim
