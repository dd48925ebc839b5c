/*
 * Writes an install plan as JSON: its stage list, the panel's and module's board decisions as
 * nested objects, and the sentence that keeps the install from starting.
 */
#include "core/firmware_target.h"

namespace core {

void to_json(base::Json& j, const Stage& s) { j = base::Json{{"id", s.ID}, {"label", s.Label}}; }

void to_json(base::Json& j, const BoardPlan& b) {
  j = base::Json{{"board", b.Board},   {"installed", b.Installed}, {"offered", b.Offered},
                 {"action", b.Action}, {"reason", b.Reason},       {"selected", b.Selected},
                 {"canReinstall", b.CanReinstall}};
}

void to_json(base::Json& j, const FirmwareTarget& t) {
  // Stages is always an array, [] when empty; Notes becomes null unless it is set, and a set but
  // empty list is written as [].
  base::Json stages = base::Json::array();
  for (const Stage& s : t.Stages) stages.push_back(s);
  base::Json notes = nullptr;
  if (t.Notes) notes = *t.Notes;
  j = base::Json{{"current", t.Current}, {"available", t.Available}, {"stages", std::move(stages)},
                 {"blocked", t.Blocked}, {"notes", std::move(notes)}, {"system", t.System},
                 {"panel", t.Panel},     {"module", t.Module},         {"route", t.Route}};
}

}  // namespace core
