// Typed access to settings maps: the text each type is stored as, and what each stored text
// reads back as.
#include "config/ConfigMapProxyImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tq {
namespace {

// An accessor over a plain map that records its write hooks and what the map held in between.
class RecordingMapProxy : public ConfigMapProxy {
 public:
  explicit RecordingMapProxy(SettingsMap& map) : ConfigMapProxy(map) {}
  void lock_for_write() override { m_events.push_back("lock " + std::to_string(m_map->size())); }
  void unlock_for_write() override {
    m_events.push_back("unlock " + std::to_string(m_map->size()));
  }
  std::vector<std::string> m_events;
};

TEST(ConfigMapProxy, SetStoresTheTextForms) {
  SettingsMap map;
  RecordingMapProxy proxy(map);
  EXPECT_FALSE(proxy.modified());
  proxy.set<bool>("bool_true", true);
  proxy.set<bool>("bool_false", false);
  proxy.set<int>("int", -2147483647 - 1);
  proxy.set<unsigned int>("unsigned", 4294967295u);
  proxy.set<unsigned char>("byte", 255);
  proxy.set<float>("tenth", 0.1f);
  proxy.set<float>("two", 2.0f);
  proxy.set<float>("tiny", 1e-7f);
  proxy.set<float>("minus_inf", -std::numeric_limits<float>::infinity());
  proxy.set<float>("nan", std::numeric_limits<float>::quiet_NaN());
  proxy.set<glm::vec2>("vec", glm::vec2(0.5f, 1.0f));
  proxy.set<tarn::fbstring>("text", "a;b \xC3\xA9");
  EXPECT_TRUE(proxy.modified());

  const SettingsMap expected = {
      {"bool_true", "1"},
      {"bool_false", "0"},
      {"int", "-2147483648"},
      {"unsigned", "4294967295"},
      {"byte", "255"},
      {"tenth", "0.10000000149011612"},
      {"two", "2"},
      {"tiny", "1.0000000116860974E-7"},
      {"minus_inf", "-Infinity"},
      {"nan", "NaN"},
      {"vec", "0.500000;1.000000"},
      {"text", "a;b \xC3\xA9"},
  };
  EXPECT_EQ(map, expected);
}

TEST(ConfigMapProxy, SetCallsTheHooksAroundTheChange) {
  SettingsMap map;
  RecordingMapProxy proxy(map);
  proxy.set<int>("a", 1);
  proxy.set<int>("a", 2);
  EXPECT_EQ(proxy.m_events, (std::vector<std::string>{"lock 0", "unlock 1", "lock 1", "unlock 1"}));
  EXPECT_EQ(map.at("a"), "2");
}

TEST(ConfigMapProxy, GetConvertsStoredTextOrGivesTheDefault) {
  SettingsMap map;
  const RecordingMapProxy proxy(map);
  struct BoolRow {
    const char* text;
    bool expected;  // with default false
  };
  for (const BoolRow& row : std::vector<BoolRow>{{"1", true},
                                                 {"0", false},
                                                 {"yes", true},
                                                 {"TRUE", true},
                                                 {"On", true},
                                                 {"y", true},
                                                 {"2", false},
                                                 {"10", false},
                                                 {"", false}}) {
    SCOPED_TRACE(row.text);
    map["k"] = row.text;
    EXPECT_EQ(proxy.get<bool>("k", false), row.expected);
  }
  map["k"] = "no";
  EXPECT_FALSE(proxy.get<bool>("k", true));
  map["k"] = "2";
  EXPECT_TRUE(proxy.get<bool>("k", true));

  struct NumberRow {
    const char* text;
    int as_int;                // default 7
    unsigned int as_unsigned;  // default 7
    unsigned int as_byte;      // default 7
  };
  for (const NumberRow& row : std::vector<NumberRow>{{"42", 42, 42, 42},
                                                     {" 42 ", 42, 42, 42},
                                                     {"-1", -1, 7, 7},
                                                     {"+5", 5, 7, 7},
                                                     {"255", 255, 255, 255},
                                                     {"300", 300, 300, 7},
                                                     {"2147483648", 7, 2147483648u, 7},
                                                     {"0x10", 7, 7, 7},
                                                     {"4x", 7, 7, 7},
                                                     {"", 7, 7, 7}}) {
    SCOPED_TRACE(row.text);
    map["k"] = row.text;
    EXPECT_EQ(proxy.get<int>("k", 7), row.as_int);
    EXPECT_EQ(proxy.get<unsigned int>("k", 7u), row.as_unsigned);
    EXPECT_EQ(proxy.get<unsigned char>("k", 7), row.as_byte);
  }

  map["k"] = "0.10000000149011612";
  EXPECT_EQ(proxy.get<float>("k", 5.0f), 0.1f);
  map["k"] = "Infinity";
  EXPECT_EQ(proxy.get<float>("k", 5.0f), std::numeric_limits<float>::infinity());
  map["k"] = "-inf";
  EXPECT_EQ(proxy.get<float>("k", 5.0f), -std::numeric_limits<float>::infinity());
  map["k"] = "NaN";
  EXPECT_TRUE(std::isnan(proxy.get<float>("k", 5.0f)));
  map["k"] = "1.5x";
  EXPECT_EQ(proxy.get<float>("k", 5.0f), 5.0f);

  map["k"] = "any text";
  EXPECT_EQ(proxy.get<tarn::fbstring>("k", "d"), "any text");
  EXPECT_EQ(map.at("k"), "any text");  // a failed or successful get leaves the text alone
}

TEST(ConfigMapProxy, Vec2ReadsTwoFloatsOrTheDefault) {
  SettingsMap map;
  RecordingMapProxy proxy(map);
  const glm::vec2 fallback(-1.0f, -2.0f);
  struct Row {
    const char* text;
    glm::vec2 expected;
  };
  for (const Row& row : std::vector<Row>{{"0.5;1", {0.5f, 1.0f}},
                                         {"1E3;-2.5", {1000.0f, -2.5f}},
                                         {"1;2;3", fallback},
                                         {"1", fallback},
                                         {"", fallback},
                                         {"1;abc", fallback},
                                         {";", fallback}}) {
    SCOPED_TRACE(row.text);
    map["v"] = row.text;
    EXPECT_EQ(proxy.get<glm::vec2>("v", fallback), row.expected);
  }
  // Six decimals are kept; the rest is lost.
  proxy.set<glm::vec2>("v", glm::vec2(0.0000001f, 0.0f));
  EXPECT_EQ(map.at("v"), "0.000000;0.000000");
  EXPECT_EQ(proxy.get<glm::vec2>("v", fallback), glm::vec2(0.0f, 0.0f));
}

TEST(ConfigMapProxy, AbsentKeyGivesTheDefaultWithoutInserting) {
  SettingsMap map;
  const RecordingMapProxy proxy(map);
  EXPECT_EQ(proxy.get<int>("absent", 7), 7);
  EXPECT_EQ(proxy.get<tarn::fbstring>("absent", "d"), "d");
  EXPECT_EQ(proxy.get<glm::vec2>("absent", glm::vec2(1, 2)), glm::vec2(1, 2));
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(proxy.modified());
}

}  // namespace
}  // namespace tq
