/*
 * Writes the network search's state as one JSON object for the page to read.
 */
#include "core/net_search.h"

namespace core {

void to_json(base::Json& j, const NetSearch& s) {
  j = base::Json{{"seq", s.Seq},     {"state", s.State}, {"running", s.Running},   {"found", s.Found},
                 {"unusable", s.Unusable}, {"error", s.Error}, {"finished", s.Finished}, {"manual", s.Manual}};
}

}  // namespace core
