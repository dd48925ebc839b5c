/*
 * Tests how page addresses map to files. ResourcePath turns an address on the app origin into a
 * path below the given root, or refuses it. IsPageAddress accepts only that origin. ContentType
 * picks a MIME type from the extension. WithPolicy puts the Content-Security-Policy meta tag at
 * the start of the head.
 */
#include "wl/page_files.h"

#include <gtest/gtest.h>

namespace wl {
namespace {

TEST(PageFiles, ResourcePaths) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"kr4://app/", "/p/index.html"},
      {"kr4://app/index.html", "/p/index.html"},
      {"kr4://app/js/main.js?v=2#top", "/p/js/main.js"},
      {"kr4://app/a%20b.css", "/p/a b.css"},
      {"kr4://app/?x", "/p/index.html"},
      {"kr4://app/../secret", std::nullopt},
      {"kr4://app/js/../x", std::nullopt},
      {"kr4://app/%2e%2e/x", std::nullopt},
      {"kr4://app/./x", std::nullopt},
      {"kr4://app//x", std::nullopt},
      {"kr4://app/js/", std::nullopt},
      {"kr4://app/a%00b", std::nullopt},
      {"kr4://app/a%zz", std::nullopt},
      {"kr4://app/a%2", std::nullopt},
      {"kr4://other/index.html", std::nullopt},
      {"https://app/index.html", std::nullopt},
      {"kr4://app", std::nullopt},
  };
  // The query and fragment are dropped and percent escapes are decoded before checking, so an
  // encoded .. or NUL is refused like a plain one; an empty or dot segment, a folder, a bad
  // escape, or another scheme or host gives no path.
  for (const auto& c : cases) EXPECT_EQ(ResourcePath(c.uri, "/p"), c.path) << c.uri;
}

TEST(PageFiles, OnlyTheOriginIsThePage) {
  EXPECT_TRUE(IsPageAddress("kr4://app/index.html"));
  EXPECT_FALSE(IsPageAddress("kr4://app.evil/"));
  EXPECT_FALSE(IsPageAddress("http://127.0.0.1/kr4://app/"));
  EXPECT_FALSE(IsPageAddress("about:blank"));
}

TEST(PageFiles, ContentTypes) {
  EXPECT_EQ(ContentType("/p/index.html"), "text/html");
  // Extensions match regardless of case.
  EXPECT_EQ(ContentType("/p/js/main.JS"), "text/javascript");  // module scripts need a script type
  EXPECT_EQ(ContentType("/p/x.mjs"), "text/javascript");
  EXPECT_EQ(ContentType("/p/style.css"), "text/css");
  EXPECT_EQ(ContentType("/p/api.json"), "application/json");
  EXPECT_EQ(ContentType("/p/icon.svg"), "image/svg+xml");
  EXPECT_EQ(ContentType("/p/icon.png"), "image/png");
  EXPECT_EQ(ContentType("/p/font.woff2"), "font/woff2");
  EXPECT_EQ(ContentType("/p/README"), "application/octet-stream");
  // Only the last path segment counts, so the dot in the folder name gives no extension.
  EXPECT_EQ(ContentType("/p.d/README"), "application/octet-stream");
  EXPECT_EQ(ContentType("/p/x.exe"), "application/octet-stream");
}

TEST(PageFiles, ThePolicyGoesFirstInTheHead) {
  // The meta tag keeps default-src and img-src, leaves out frame-ancestors, sandbox and
  // report-uri, and escapes the quote, ampersand and angle bracket in the content.
  const char* policy = "default-src 'self'; frame-ancestors 'none';  SANDBOX ;report-uri /r; img-src a\"b&<c";
  const char* meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; img-src a&quot;b&amp;&lt;c\">";
  struct Case {
    const char* html;
    std::string expected;
  } cases[] = {
      {"<!doctype html><html><HEAD lang=x><script src=a.js></script></head><header>h</header>",
       std::string("<!doctype html><html><HEAD lang=x>") + meta +
           "<script src=a.js></script></head><header>h</header>"},
      {"<!DOCTYPE html><header></header><p>", std::string("<!DOCTYPE html>") + meta + "<header></header><p>"},
      {"<p>plain", std::string(meta) + "<p>plain"},
      {"", meta},
  };
  for (const auto& c : cases) EXPECT_EQ(WithPolicy(c.html, policy), c.expected) << c.html;
}

}  // namespace
}  // namespace wl
