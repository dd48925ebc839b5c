// Path names as the shell reads them from command lines and dialogs.
#include "app/paths.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// BaseName takes the last element and ignores trailing slashes; an empty path gives . and a path
// of only slashes gives /. Extension is that element's suffix from its last dot, with case kept,
// so a name that is only .vjk is its own extension.
TEST(PathsTest, TakesNamesAndExtensionsFromTheLastElement) {
  struct Case {
    std::string path, base, ext;
  };
  const Case cases[] = {
      {"/home/u/dl/fw.VJK", "fw.VJK", ".VJK"},
      {"dir.vjk/fw", "fw", ""},
      {"a.tar.vjk", "a.tar.vjk", ".vjk"},
      {".vjk", ".vjk", ".vjk"},
      {"/home/u/dl/", "dl", ""},
      {"", ".", ""},
      {"///", "/", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    EXPECT_EQ(Extension(c.path), c.ext) << c.path;
  }
}

// JoinPath cleans the joined path lexically: . and empty elements are dropped, and .. removes the
// element before it. .. cannot climb above /, while a relative path keeps a .. it cannot resolve,
// so rel plus ../../x.vjk gives ../x.vjk.
TEST(PathsTest, JoinsAndCleansLexically) {
  struct Case {
    std::string dir, name, want;
  };
  const Case cases[] = {
      {"/home/u/dl", "fw.vjk", "/home/u/dl/fw.vjk"},
      {"/home/u/dl/", "./sub//../fw.vjk", "/home/u/dl/fw.vjk"},
      {"/home/u/dl", "../../../../fw.vjk", "/fw.vjk"},
      {"/home/u/dl", "", "/home/u/dl"},
      {"rel", "../../x.vjk", "../x.vjk"},
      {"", "x.vjk", "x.vjk"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

TEST(PathsTest, ProposedFileNamesStayOneName) {
  // Each slash, backslash and control byte becomes one underscore, and each .. pair becomes one
  // underscore. So ... becomes _. while non-ASCII letters are kept.
  EXPECT_EQ(CleanFileName("KR4-settings-A1/../x\\y\t\x1b.json"), "KR4-settings-A1___x_y__.json");
  EXPECT_EQ(CleanFileName("kr4-panel-settings-...-1.json"), "kr4-panel-settings-_.-1.json");
  EXPECT_EQ(CleanFileName("Panneau-é.json"), "Panneau-é.json");
}

}  // namespace
}  // namespace app
