/*
 * Reads board and version from a GFRM value and marks the result Ok by the board's prefix.
 */
#include "kr4/identity.h"

#include "kr4/text.h"

namespace kr4 {

Identity ParseIdentity(std::string_view value) {
  Identity id;
  for (std::string_view entry : text::Split(value, ',')) {
    std::string_view k;
    std::string_view v;
    if (!text::Cut(text::TrimSpace(entry), '=', &k, &v)) continue;
    k = text::TrimSpace(k);
    if (text::EqualFold(k, "board")) {
      id.Board = std::string(text::TrimSpace(v));
    } else if (text::EqualFold(k, "version")) {
      id.Version = std::string(text::TrimSpace(v));
    }
  }
  // Ok depends only on the board: a missing version still passes, while "orvenic.KR4" fails on
  // case.
  id.Ok = id.Board.starts_with("Orvenic.KR");
  return id;
}

}  // namespace kr4
