/*
 * Converts brightness presets, edits and save outcomes between records and JSON; from_json reads
 * members through Member, while FromPage checks each member of an edit the page sends through Need
 * and reports the first problem as a status.
 */
#include "core/presets.h"

#include "kr4/json_read.h"

namespace core {

using kr4::json_read::Member;

void to_json(base::Json& j, const Preset& p) {
  j = base::Json{{"slot", p.Slot}, {"active", p.Active}, {"name", p.Name}, {"value", p.Value}};
}

void from_json(const base::Json& j, Preset& p) {
  Member(j, "slot", p.Slot);
  Member(j, "active", p.Active);
  Member(j, "name", p.Name);
  Member(j, "value", p.Value);
}

void to_json(base::Json& j, const Presets& p) {
  j = base::Json{
      {"available", p.Available},
      {"named", p.Named},
      {"revision", p.Revision},
      {"entries", p.Entries ? base::Json(*p.Entries) : base::Json(nullptr)},
      {"reason", p.Reason},
  };
}

void from_json(const base::Json& j, Presets& p) {
  Member(j, "available", p.Available);
  Member(j, "named", p.Named);
  Member(j, "revision", p.Revision);
  // Entries is replaced only when "entries" holds an array, each element read by the Preset
  // overload above; otherwise p.Entries keeps what it held.
  if (j.is_object()) {
    if (auto it = j.find("entries"); it != j.end() && it->is_array()) {
      std::vector<Preset> entries;
      for (const auto& e : *it) entries.push_back(e.get<Preset>());
      p.Entries = std::move(entries);
    }
  }
  Member(j, "reason", p.Reason);
}

void to_json(base::Json& j, const PresetEdit& e) {
  j = base::Json{
      {"revision", e.Revision}, {"slot", e.Slot}, {"active", e.Active}, {"name", e.Name}, {"value", e.Value}};
}

void from_json(const base::Json& j, PresetEdit& e) {
  Member(j, "revision", e.Revision);
  Member(j, "slot", e.Slot);
  Member(j, "active", e.Active);
  Member(j, "name", e.Name);
  Member(j, "value", e.Value);
}

base::Status FromPage(const base::Json& j, PresetEdit& e) {
  using kr4::json_read::Need;
  PresetEdit out;
  // Every Need runs as the list is built; the first failing status in the order revision, slot,
  // active, name, value is returned with e untouched, otherwise e takes all five fields together.
  for (auto st : {Need(j, "revision", out.Revision), Need(j, "slot", out.Slot), Need(j, "active", out.Active),
                  Need(j, "name", out.Name), Need(j, "value", out.Value)}) {
    if (!st) return st;
  }
  e = std::move(out);
  return base::Ok();
}

void to_json(base::Json& j, const PresetResult& r) {
  j = base::Json{
      {"presets", r.Presets ? base::Json(*r.Presets) : base::Json(nullptr)},
      {"conflict", r.Conflict},
      {"error", r.Error},
  };
}

}  // namespace core
