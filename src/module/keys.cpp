/*
 * Holds the fixed name sets declared in the header as constants initialized before main. The
 * settings set has all 27 names; the five ASIAIR-discovered names, the 12 texts, the nine switches
 * and the three whole numbers below are all subsets of it.
 */
#include "module/keys.h"

namespace module {

const std::set<std::string> moduleOps{
    "wifi.scan", "asiair.action", "debug.set", "debug.read", "network.reset", "module.reset", "module.restart",
};

const std::set<std::string> moduleSettingKeys{
    "name",           "hostname",      "ssid",           "password",           "ap_password",    "manual_ip",
    "ip",             "mask",          "gateway",        "dns",                "alpaca",         "led_auto_hide",
    "air_enabled",    "air_reconnect", "air_brightness", "idle_enabled",       "idle_minutes",   "air_host",
    "air_mac",        "air_name",      "air_mdns",       "air_firmware",       "air_filter_enabled",
    "air_close_bias", "air_close_dark", "air_wheel_size", "air_slot_brightness",
};

const std::set<std::string> asiairDiscoveredKeys{"air_host", "air_mac", "air_name", "air_mdns", "air_firmware"};

// Neither Wi-Fi password is in this list, so the configuration copy built from it never holds
// them.
const std::vector<std::string> moduleStringKeys{
    "name", "hostname", "ssid", "ip", "mask", "gateway", "dns", "air_host", "air_mac", "air_name", "air_mdns",
    "air_firmware",
};

const std::vector<std::string> moduleBoolKeys{
    "manual_ip",    "alpaca",         "led_auto_hide",  "air_enabled",    "air_reconnect",
    "idle_enabled", "air_filter_enabled", "air_close_bias", "air_close_dark",
};

const std::vector<std::string> moduleIntKeys{"air_brightness", "idle_minutes", "air_wheel_size"};

}  // namespace module
