// Path helpers that work on the text of a path alone (nothing here touches
// the file system).
#pragma once

#include <string>
#include <string_view>

namespace app {

// The last element of the path, trailing slashes ignored; "." for an empty
// path and "/" for a path of slashes only.
std::string BaseName(std::string_view path);

// The text from the last "." of the last element to the end; "" when the
// last element has no ".".
std::string Extension(std::string_view path);

// The shortest lexically equal path: repeated slashes, "." elements and
// "name/.." pairs removed, no trailing slash; "." for an empty result.
std::string CleanPath(std::string_view path);

// dir and name joined with "/" and cleaned; an empty name gives dir itself
// (cleaned), an empty dir the name alone.
std::string JoinPath(std::string_view dir, std::string_view name);

// A proposed file name that stays one name in the save dialog: "/", "\" and
// control characters become "_", and so does every pair of dots.
std::string CleanFileName(std::string_view name);

}  // namespace app
