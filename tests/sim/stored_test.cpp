/*
 * Checks the simulated panel's stored settings by playing short command conversations: each case
 * builds a Model with a product number and capability text, sends its steps in order and compares
 * every reply.
 */
#include "sim/stored.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sim/model.h"

namespace {

// Respond gives nullopt for a command the panel does not know; that case is compared as the text
// "(!100)".
std::string Reply(sim::Model& m, const std::string& cmd) { return sim::Respond(m, cmd).value_or("(!100)"); }

// Traces: in "named presets" the revision starts at 1 and each accepted SNPR or SLPV moves it on
// (2, 3, then 4), so an SNPR quoting 1 after the first write conflicts. In "pulse range stays
// ordered" SAMI2500 is refused against the default maximum 2500 until SAMA3000 raises it, and
// SAMA2500 is then refused against the new minimum 2500.
TEST(SimStored, ConversationByFirmwareAndProduct) {
  struct Step {
    std::string cmd, reply;
  };
  struct Case {
    const char* what;
    int product;
    std::string caps;
    std::vector<Step> steps;
  } const cases[] = {
      {"named presets",
       1,
       "v=2,presets=1",
       {{"GNPR0", "(1|1|512|Low)"},
        {"SNPR1|3|1|100|Flat 1", "(OK)"},
        {"GNPR3", "(2|1|100|Flat 1)"},
        {"GLPV3", "(100)"},
        {"SNPR1|3|0|100|Flat 1", "!(conflict: presets changed)"},
        {"SNPR2|3|0|100|Flat 1", "(OK)"},
        {"GNPR3", "(3|0|100|Flat 1)"},
        {"SNPR3|3|1|0|x", "!(bad argument)"},
        {"SLPV|0|77", "(OK)"},
        {"GNPR0", "(4|1|77|Low)"}}},
      {"v2 without named presets", 1, "v=2", {{"GNPR0", "(!100)"}, {"SNPR1|0|1|1|a", "(!100)"}, {"GLPV6", "(0)"}}},
      {"no flat light", 5, "v=2,presets=1", {{"GLPV0", "(!100)"}, {"GNPR0", "(!100)"}, {"GOBT", "(2000)"}}},
      {"no motor", 2, "v=2", {{"GMSD", "(!100)"}, {"GOPU", "(!100)"}, {"SMSD5", "(!100)"}, {"GAOP", "(4097)"}}},
      {"motor fields of product 3", 3, "v=2", {{"GMSD", "(500)"}, {"GOBT", "(!100)"}, {"GCPU", "(2500)"}}},
      {"pulse range stays ordered",
       1,
       "v=2",
       {{"SAMI2500", "!(bad argument)"},
        {"SAMA3000", "(OK)"},
        {"SAMI2500", "(OK)"},
        {"SAMA2500", "!(bad argument)"},
        {"GAMI", "(2500)"}}},
      {"ranges",
       1,
       "v=2",
       {{"SOBT499", "!(bad argument)"},
        {"SOBT0", "(OK)"},
        {"SCET19", "!(bad argument)"},
        {"SASP|17|4097", "(OK)"},
        {"SASP|17|4098", "!(bad argument)"},
        {"SCEP90", "(OK)"},
        {"GCEP", "(90)"}}},
      {"reset keeps calibration",
       1,
       "v=2",
       {{"CALM600|2400", "(OK)"},
        {"SOBT800", "(OK)"},
        {"SCLO0", "(OK)"},
        {"RSET", "(OK)"},
        {"GOBT", "(2000)"},
        {"GCLO", "(1)"},
        {"GOPU", "(600)"},
        {"GCPU", "(2400)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Model per case, so stored values and the revision do not carry over between cases.
    sim::Model m;
    m.product = c.product;
    m.capabilities = c.caps;
    for (const auto& s : c.steps) EXPECT_EQ(Reply(m, s.cmd), s.reply) << s.cmd;
  }
}

}  // namespace
