// Which embedded file a page address names, what type it is served as, and
// the page as it is handed over with its load.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wl {

// Every page address begins with this.
inline constexpr std::string_view kPageOrigin = "kr4://app/";

// True when uri is an address of the embedded page.
bool IsPageAddress(std::string_view uri);

// The resource path under prefix that a page address names ("index.html"
// for the bare origin); nullopt for any other address, for a path with
// "." or ".." or empty segments, and for a bad or NUL escape.
std::optional<std::string> ResourcePath(std::string_view uri, std::string_view prefix);

// The MIME type of a file by its extension, compared without regard to case;
// "application/octet-stream" when it is not known.
std::string_view ContentType(std::string_view path);

// The page's HTML with its content security policy as the first element of
// its head, for a page handed to the web view with its load (no response
// headers). Directives a policy in the page cannot carry (frame-ancestors,
// report-uri, report-to, sandbox) are left out of it.
std::string WithPolicy(std::string_view html, std::string_view contentSecurityPolicy);

}  // namespace wl
