/*
 * Tests IdentifyLayout, which classifies a partition-table read as first install, migration to OTA
 * or reinstall, or refuses it with a reason. It also tests MatchesBoot, which decides whether a
 * status reply shows the expected module and version. Table() pads a generated table with 0xFF to
 * kTableSize, and the cases vary the entry list, single bytes or the read's length.
 */
#include <gtest/gtest.h>

#include "esprecover/esprecover.h"
#include "support/package/package_gen.h"

namespace {

using pkggen::Partition;

std::string Table(const std::vector<Partition>& parts) {
  std::string t = pkggen::PartitionTable(parts);
  // Pads with 0xFF as erased flash reads, so the bytes after the last entry stop the scan.
  t.resize(esprecover::kTableSize, '\xFF');
  return t;
}

std::vector<Partition> Single() {
  return {{"nvs", 1, 2, 0x9000, 0x6000}, {"phy_init", 1, 1, 0xF000, 0x1000}, {"factory", 0, 0, 0x10000, 0x300000}};
}

std::vector<Partition> With(std::vector<Partition> parts, Partition extra) {
  parts.push_back(std::move(extra));
  return parts;
}

struct LayoutCase {
  const char* name;
  std::string table;
  const char* want;  // the plan, or the refusal
};

TEST(IdentifyLayout, Table) {
  const auto ota = pkggen::DefaultPartitions();
  std::string noMagic = Table(ota);
  // Corrupts the first entry's first byte, so the table no longer starts with a valid entry.
  noMagic[0] = 0x12;
  auto dupNvs = ota;
  // A second "nvs" entry inserted after the first three.
  dupNvs.insert(dupNvs.begin() + 3, {"nvs", 1, 2, 0x9000, 0x6000});
  auto smallNvs = ota;
  // The settings region is shrunk from 0x6000 to 0x5000.
  smallNvs[0].size = 0x5000;
  auto movedPhy = Single();
  // phy_init is moved from 0xF000 to 0xE000.
  movedPhy[1].offset = 0xE000;
  // The read must be exactly 4096 bytes: 4095 and 4097 are both refused. In "duplicate before a
  // broken nvs", the duplicate-name refusal wins over the first entry's wrong size.
  const LayoutCase cases[] = {
      {"erased", std::string(4096, '\xFF'), "First installation"},
      {"short", std::string(4095, '\xFF'), "incomplete partition table read; nothing was flashed"},
      {"long", std::string(4097, '\xFF'), "incomplete partition table read; nothing was flashed"},
      {"single application", Table(Single()), "Migrate existing controller to OTA layout"},
      {"OTA", Table(ota), "Recover / reinstall production firmware"},
      {"OTA with a sixth entry", Table(With(ota, {"spiffs", 1, 0x82, 0x3E0000, 0x20000})),
       "unsupported existing partition layout; nothing was flashed"},
      {"single with a fourth entry", Table(With(Single(), {"spiffs", 1, 0x82, 0x310000, 0x20000})),
       "unsupported existing partition layout; nothing was flashed"},
      {"single with phy_init elsewhere", Table(movedPhy),
       "unsupported existing partition layout; nothing was flashed"},
      {"duplicate settings region", Table(dupNvs), "duplicate partition names; refusing an ambiguous flash layout"},
      {"duplicate before a broken nvs", Table({{"nvs", 1, 2, 0x9000, 0x5000}, {"nvs", 1, 2, 0x9000, 0x6000}}),
       "duplicate partition names; refusing an ambiguous flash layout"},
      {"settings region of the wrong size", Table(smallNvs),
       "unrecognized flash layout: refusing to overwrite this device"},
      {"no magic", noMagic, "unrecognized flash layout: refusing to overwrite this device"},
      {"zeros", std::string(4096, '\0'), "unrecognized flash layout: refusing to overwrite this device"},
  };
  for (const auto& c : cases) {
    auto got = esprecover::IdentifyLayout(c.table);
    // Both the plan and the refusal are compared as text, so one column holds either.
    EXPECT_EQ(got ? *got : got.error().text(), c.want) << c.name;
  }
}

TEST(IdentifyLayout, EntriesEndAtTheFirstWithoutMagic) {
  // An entry after the end of the table is not read: the OTA table stays exactly five entries.
  std::string t = Table(pkggen::DefaultPartitions());
  t[5 * 32] = 0x00;  // breaks the magic after the fifth entry
  std::string extra = pkggen::PartitionTable({{"spiffs", 1, 0x82, 0x3E0000, 0x20000}}).substr(0, 32);
  // A valid entry in the seventh 32-byte slot, after the broken sixth. It must be ignored for the
  // table to still count as plain OTA.
  t.replace(6 * 32, 32, extra);
  auto got = esprecover::IdentifyLayout(t);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "Recover / reinstall production firmware");
}

// The identity must be the MAC's 12 hex digits without separators, in either case. The version
// must be a JSON string equal to the expected one.
TEST(MatchesBoot, Table) {
  const std::string mac = "34:85:18:0a:bc:de";
  struct Case {
    const char* name;
    const char* status;
    bool want;
  } cases[] = {
      {"lower case identity", R"({"identity":"3485180abcde","version":"1.4.0"})", true},
      {"upper case identity", R"({"identity":"3485180ABCDE","version":"1.4.0","uptime":4})", true},
      {"identity with colons", R"({"identity":"34:85:18:0a:bc:de","version":"1.4.0"})", false},
      {"version as a number", R"({"identity":"3485180abcde","version":140})", false},
      {"other version", R"({"identity":"3485180abcde","version":"1.4.1"})", false},
      {"other module", R"({"identity":"3485180abcdf","version":"1.4.0"})", false},
      {"not hexadecimal", R"({"identity":"3485180abcdg","version":"1.4.0"})", false},
      {"no identity", R"({"version":"1.4.0"})", false},
      {"not an object", R"(["3485180abcde","1.4.0"])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(esprecover::MatchesBoot(base::Json::parse(c.status), "1.4.0", mac), c.want) << c.name;
  }
  const auto good = base::Json::parse(R"({"identity":"3485180abcde","version":"1.4.0"})");
  // The expected MAC may use dashes and uppercase. A MAC missing its last byte matches nothing.
  EXPECT_TRUE(esprecover::MatchesBoot(good, "1.4.0", "34-85-18-0A-BC-DE"));
  EXPECT_FALSE(esprecover::MatchesBoot(good, "1.4.0", "34:85:18:0a:bc"));
}

}  // namespace
