/*
 * Tests kr4::ParseStatus, which maps a raw status line to a kr4::Status holding the raw line in
 * Text, a level, a user-facing message, a light timer and three flags, and tests its JSON form
 * through base::Json. The table is grouped under rule labels a to m, which name the order the
 * rules are tried in, so the first rule that matches decides the message and flags. The JSON tests
 * fix the member order, check that an empty lightTimer is left out, and check that reading the
 * JSON back gives an equal Status.
 */
#include "kr4/status_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace {

// The expected messages are compared verbatim, so any change to their wording must be made here as
// well.
const char* kNotInit = "The cover motor is not initialized. Check the motor cable and power, then restart the panel.";
const char* kNotCal = "The cover is not calibrated. Run the calibration in Settings before using the cover.";
const char* kAsiair = "ASIAIR cable control is active \xE2\x80\x94 the ASIAIR power port drives the panel.";
const char* kManualTimer = "The light turned off after its manual timer expired.";
const char* kTimeout = "The light turned off after its 180-minute timeout.";
const char* kMoving = "The light is off while the cover moves.";
const char* kOpened = "The light is off because the cover is open.";

// emptyText marks inputs such as "" and "100" for which ParseStatus leaves Text empty instead of
// copying the input.
struct StatusCase {
  std::string in;
  kr4::Status want;  // Text is filled in from `in` unless the case says otherwise
  bool emptyText = false;
};

// S takes level and message first for short cases, though Status stores Text, level, timer and
// message in that order; Text is left empty here and filled in by the loop.
kr4::Status S(std::string level, std::string message, std::string timer = "", bool notCal = false,
              bool notInit = false, bool asiair = false) {
  return kr4::Status{"", std::move(level), std::move(timer), std::move(message), notCal, notInit, asiair};
}

TEST(ParseStatus, Table) {
  // The pairs of conflicting inputs show rule order. "not initialized, not calibrated" sets only
  // the initialized flag, and "ok, manual button mode -" without a trailing space misses rule i
  // and falls through to m as info.
  const StatusCase cases[] = {
      {"", S("ok", ""), true},
      {"100", S("ok", ""), true},
      // a-c: flags.
      {"Error: motor not initialized", S("warn", kNotInit, "", false, true)},
      {"Not Calibrated", S("warn", kNotCal, "", true)},
      {"not calibrated, motor moving", S("warn", kNotCal, "", true)},  // b before f
      {"not initialized, not calibrated", S("warn", kNotInit, "", false, true)},  // a before b
      {"ASIAIR control mode active", S("info", kAsiair, "", false, false, true)},
      // d-g: light off reasons.
      {"light off: manual timer expired", S("info", kManualTimer)},
      {"light off: timeout expired", S("info", kTimeout)},
      {"Light off: MOTOR MOVING", S("info", kMoving)},
      {"light off: panel opened", S("info", kOpened)},
      // h: light timer, trimmed, lower case; wins over i.
      {"ok, remote control mode, light off in: 45 MIN ", S("ok", "Remote control mode", "45 min")},
      {"ok, manual button mode - light off in: 12m", S("ok", "Remote control mode", "12m")},
      {"light off in:", S("ok", "Remote control mode", "")},
      // i: text after the prefix, not trimmed.
      {"OK, Manual Button Mode - 30 Min ", S("ok", "Manual button mode", "30 min ")},
      {"ok, manual button mode - ", S("ok", "Manual button mode", "")},
      // j-l: exact texts in any case.
      {"ok, manual button mode active", S("ok", "Manual button mode")},
      {"OK, Remote Control Mode", S("ok", "Remote control mode")},
      {"ok", S("ok", "OK")},
      {"OK", S("ok", "OK")},
      // m: anything else, the input as the message; no trimming for exact rules.
      {"ok, remote control mode ", S("info", "ok, remote control mode ")},
      {" ok", S("info", " ok")},
      {"Something New", S("info", "Something New")},
      {"101", S("info", "101")},
      {" ", S("info", " ")},
      {"ok, manual button mode -", S("info", "ok, manual button mode -")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    kr4::Status want = c.want;
    // Text is expected to equal the raw input in every case not marked emptyText.
    if (!c.emptyText) want.Text = c.in;
    // On a mismatch the actual Status is printed as JSON, so every field can be read in the
    // failure.
    EXPECT_EQ(kr4::ParseStatus(c.in), want) << base::Dump(base::Json(kr4::ParseStatus(c.in)));
  }
}

TEST(StatusJson, FieldOrderAndLightTimerLeftOutWhenEmpty) {
  EXPECT_EQ(base::Dump(base::Json(kr4::ParseStatus("Not Calibrated"))),
            R"({"text":"Not Calibrated","level":"warn","message":"The cover is not calibrated. Run the calibration )"
            R"(in Settings before using the cover.","notCalibrated":true,"notInitialized":false,"asiairActive":false})");
  // A non-empty light timer appears as lightTimer between level and message.
  EXPECT_EQ(base::Dump(base::Json(kr4::ParseStatus("ok, remote control mode, light off in: 45 min"))),
            R"({"text":"ok, remote control mode, light off in: 45 min","level":"ok","lightTimer":"45 min",)"
            R"("message":"Remote control mode","notCalibrated":false,"notInitialized":false,"asiairActive":false})");
  EXPECT_EQ(base::Dump(base::Json(kr4::ParseStatus(""))),
            R"({"text":"","level":"ok","message":"","notCalibrated":false,"notInitialized":false,"asiairActive":false})");
}

TEST(StatusJson, RoundTrip) {
  // The round trip includes the empty status, whose JSON omits lightTimer, so reading it back must
  // give an empty timer.
  for (const char* in : {"", "Not Calibrated", "ok, manual button mode - 30 min", "ASIAIR control mode active"}) {
    kr4::Status s = kr4::ParseStatus(in);
    EXPECT_EQ(base::Json(s).get<kr4::Status>(), s) << in;
  }
}

}  // namespace
