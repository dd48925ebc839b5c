// Variables the window sets for its own toolkit stay out of the programs it
// starts; what the user set is neither replaced nor withheld.
#include "wl/opener.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace {

bool HasVariable(char** env, const char* name, const char* value) {
  const gchar* found = g_environ_getenv(env, name);
  return found != nullptr && std::string(found) == value;
}

TEST(OwnVariables, SetForThisProcessOnlyAndNeverOverTheUsers) {
  g_unsetenv("KR4_OPENER_TEST_OWN");
  g_setenv("KR4_OPENER_TEST_USERS", "mine", TRUE);
  wl::SetOwnVariable("KR4_OPENER_TEST_OWN", "1");
  wl::SetOwnVariable("KR4_OPENER_TEST_USERS", "1");

  EXPECT_STREQ(g_getenv("KR4_OPENER_TEST_OWN"), "1");
  EXPECT_STREQ(g_getenv("KR4_OPENER_TEST_USERS"), "mine");

  char** env = wl::ChildEnvironment();
  EXPECT_EQ(g_environ_getenv(env, "KR4_OPENER_TEST_OWN"), nullptr);
  EXPECT_TRUE(HasVariable(env, "KR4_OPENER_TEST_USERS", "mine"));
  EXPECT_NE(g_environ_getenv(env, "PATH"), nullptr);
  g_strfreev(env);
}

}  // namespace
