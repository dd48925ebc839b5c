/*
 * Serialises the kept firmware release and the answer of an update check into JSON objects for the
 * page, one lower-camel key per field; the two functions are independent and keep no state.
 */
#include "core/update_check.h"

namespace core {

void to_json(base::Json& j, const UpdateManifest& m) {
  // FwURL and FwSHA256 go out under the keys fwUrl and fwSha256; every other key follows its field
  // name.
  j = base::Json{{"release", m.Release},     {"sequence", m.Sequence},   {"fwVersion", m.FwVersion},
                 {"espVersion", m.EspVersion}, {"fwNotes", m.FwNotes},   {"fwUrl", m.FwURL},
                 {"fwSize", m.FwSize},       {"fwSha256", m.FwSHA256},   {"appVersion", m.AppVersion},
                 {"appPage", m.AppPage},     {"appNotes", m.AppNotes}};
}

void to_json(base::Json& j, const UpdateCheck& c) {
  j = base::Json{{"current", c.Current},       {"appNewer", c.AppNewer},     {"appVersion", c.AppVersion},
                 {"appPage", c.AppPage},       {"appNotes", c.AppNotes},     {"fwVersion", c.FwVersion},
                 {"fwNotes", c.FwNotes},       {"fwSize", c.FwSize},         {"fwNewer", c.FwNewer},
                 {"espVersion", c.EspVersion}, {"panelNewer", c.PanelNewer}, {"moduleNewer", c.ModuleNewer},
                 {"fwLoaded", c.FwLoaded}};
}

}  // namespace core
