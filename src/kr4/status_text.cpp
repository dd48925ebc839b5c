/*
 * Maps GSTA text to a Status for the page and converts Status to and from JSON. ParseStatus
 * matches the lower-cased text against phrases in a fixed order, so the first match decides the
 * level, the flags and the message. from_json uses json_read::Member, so absent members keep
 * whatever the caller's Status already held.
 */
#include "kr4/status_text.h"

#include "kr4/json_read.h"
#include "kr4/text.h"

namespace kr4 {
namespace {

constexpr std::string_view kLightOffIn = "light off in:";
constexpr std::string_view kManualPrefix = "ok, manual button mode - ";

bool Contains(const std::string& s, std::string_view phrase) { return s.find(phrase) != std::string::npos; }

}  // namespace

Status ParseStatus(std::string_view value) {
  Status st;
  st.Level = "ok";
  // The empty reply and "100" both leave Text empty, so the page can tell them apart from a real
  // "OK" status.
  if (value.empty() || value == "100") return st;

  st.Text = std::string(value);
  // Only the lowered copy is matched, so case in the panel's text never matters, while Text keeps
  // the original case.
  const std::string low = text::ToLower(value);

  if (Contains(low, "not initialized")) {  // a
    st.Level = "warn";
    st.NotInitialized = true;
    st.Message = "The cover motor is not initialized. Check the motor cable and power, then restart the panel.";
  } else if (Contains(low, "not calibrated")) {  // b
    st.Level = "warn";
    st.NotCalibrated = true;
    st.Message = "The cover is not calibrated. Run the calibration in Settings before using the cover.";
  } else if (Contains(low, "asiair control mode active")) {  // c
    st.Level = "info";
    st.AsiairActive = true;
    st.Message = "ASIAIR cable control is active \u2014 the ASIAIR power port drives the panel.";
  } else if (Contains(low, "manual timer expired")) {  // d
    st.Level = "info";
    st.Message = "The light turned off after its manual timer expired.";
  } else if (Contains(low, "timeout expired")) {  // e
    st.Level = "info";
    st.Message = "The light turned off after its 180-minute timeout.";
  } else if (Contains(low, "motor moving")) {  // f
    st.Level = "info";
    st.Message = "The light is off while the cover moves.";
  } else if (Contains(low, "panel opened")) {  // g
    st.Level = "info";
    st.Message = "The light is off because the cover is open.";
  } else if (std::size_t i = low.find(kLightOffIn); i != std::string::npos) {  // h
    // Example: "Light off in: 12 min" gives LightTimer "12 min", taken from the rest after the
    // phrase, trimmed and in lower case.
    st.LightTimer = std::string(text::TrimSpace(std::string_view(low).substr(i + kLightOffIn.size())));
    st.Message = "Remote control mode";
  } else if (low.starts_with(kManualPrefix)) {  // i
    // Unlike rule h, this remainder is not trimmed.
    st.LightTimer = low.substr(kManualPrefix.size());
    st.Message = "Manual button mode";
  } else if (low == "ok, manual button mode active") {  // j
    st.Message = "Manual button mode";
  } else if (low == "ok, remote control mode") {  // k
    st.Message = "Remote control mode";
  } else if (low == "ok") {  // l
    st.Message = "OK";
  } else {  // m
    st.Level = "info";
    st.Message = st.Text;
  }
  return st;
}

void to_json(base::Json& j, const Status& s) {
  j = base::Json::object();
  j["text"] = s.Text;
  j["level"] = s.Level;
  // Leaving lightTimer out when it is empty means from_json keeps the Status default for it on a
  // round trip.
  if (!s.LightTimer.empty()) j["lightTimer"] = s.LightTimer;
  j["message"] = s.Message;
  j["notCalibrated"] = s.NotCalibrated;
  j["notInitialized"] = s.NotInitialized;
  j["asiairActive"] = s.AsiairActive;
}

void from_json(const base::Json& j, Status& s) {
  using json_read::Member;
  Member(j, "text", s.Text);
  Member(j, "level", s.Level);
  Member(j, "lightTimer", s.LightTimer);
  Member(j, "message", s.Message);
  Member(j, "notCalibrated", s.NotCalibrated);
  Member(j, "notInitialized", s.NotInitialized);
  Member(j, "asiairActive", s.AsiairActive);
}

}  // namespace kr4
