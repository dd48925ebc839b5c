/*
 * Writes the loaded firmware package as one JSON object; ESP goes out as "espVersion" and HasUF2
 * as "hasUf2".
 */
#include "core/package_view.h"

namespace core {

void to_json(base::Json& j, const PackageView& v) {
  j = base::Json{{"name", v.Name},       {"format", v.Format},   {"version", v.Version}, {"release", v.Release},
                 {"notes", v.Notes},     {"sha256", v.SHA256},   {"size", v.Size},       {"appSize", v.AppSize},
                 {"hasUf2", v.HasUF2},   {"system", v.System},   {"espVersion", v.ESP}};
}

}  // namespace core
