// The decisions behind the keys' states and the dials' displays: which key gets which setState
// and which dial which setFeedback when they appear and disappear and the application link goes
// down and comes back, and the pace of the background retries.
#include "plugin/key_states.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

// Failure messages name the key and the state.
std::ostream& operator<<(std::ostream& out, const KeyStates::Command& command) {
  return out << command.context << "->" << command.state;
}

namespace {

using Command = KeyStates::Command;
using Commands = std::vector<Command>;
using nlohmann::json;

TEST(KeyStates, AppearingKeyIsCorrectedOnlyWhenItShowsTheWrongState) {
  struct Row {
    const char* what;
    bool reachable;
    json payload;
    std::optional<int> sent;
  } rows[] = {
      {"ready key, link up", true, {{"state", 0}}, std::nullopt},
      {"offline key kept from an earlier run, link up", true, {{"state", 1}}, 0},
      {"ready key, link down", false, {{"state", 0}}, 1},
      {"offline key, link down", false, {{"state", 1}}, std::nullopt},
      {"no state (the host's default 0), link up", true, json::object(), std::nullopt},
      {"no payload, link down", false, nullptr, 1},
      {"state as text, link up", true, {{"state", "1"}}, std::nullopt},
      {"state beyond the last one, link up", true, {{"state", 2}}, 0},
      {"state beyond the last one, link down", false, {{"state", 7}}, 1},
      {"multi-action's desired state is not the shown one", true,
       {{"state", 0}, {"userDesiredState", 1}}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    KeyStates keys(row.reachable);
    const std::optional<Command> command = keys.appear("k", row.payload);
    EXPECT_EQ(command.has_value(), row.sent.has_value());
    if (command && row.sent) {
      EXPECT_EQ(*command, (Command{"k", *row.sent}));
    }
    // Whatever it showed, the key now counts as showing the right state: a repeated change of
    // reachability to the same value sends nothing.
    EXPECT_EQ(keys.set_reachable(row.reachable), Commands{});
  }
}

TEST(KeyStates, ReachabilityChangesReachEveryVisibleKeyOnce) {
  KeyStates keys(true);
  EXPECT_FALSE(keys.appear("a", {{"state", 0}}));
  EXPECT_TRUE(keys.appear("b", {{"state", 1}}));  // corrected to 0
  EXPECT_FALSE(keys.appear("c", {{"state", 0}}));

  // Drop: every key goes offline, once.
  EXPECT_EQ(keys.set_reachable(false), (Commands{{"a", 1}, {"b", 1}, {"c", 1}}));
  EXPECT_EQ(keys.set_reachable(false), Commands{});

  // A key that disappeared gets nothing; one that appears meanwhile is set on appearing.
  keys.disappear("b");
  keys.disappear("never-seen");
  EXPECT_EQ(keys.appear("d", {{"state", 0}}), (Command{"d", 1}));
  EXPECT_EQ(keys.visible(), 3u);

  // Return: every visible key goes ready, once.
  EXPECT_EQ(keys.set_reachable(true), (Commands{{"a", 0}, {"c", 0}, {"d", 0}}));
  EXPECT_EQ(keys.set_reachable(true), Commands{});

  // A key reappearing (another page shown again) is taken at the state the host reports.
  EXPECT_EQ(keys.appear("a", {{"state", 1}}), (Command{"a", 0}));
  EXPECT_FALSE(keys.appear("a", {{"state", 0}}));
  EXPECT_EQ(keys.visible(), 3u);
}

TEST(KeyStates, WakeOrRetryThatLeavesTheLinkAsItWasSendsNothing) {
  // A wake, a retry or a press that ends with the link where it was reports the same
  // reachability again: no key is told anything.
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable);
    KeyStates keys(reachable);
    keys.appear("a", {{"state", reachable ? 0 : 1}});
    keys.appear("b", {{"state", reachable ? 1 : 0}});
    for (int turn = 0; turn < 3; ++turn) EXPECT_EQ(keys.set_reachable(reachable), Commands{});
  }
}

TEST(RetryBackoff, DoublesFromHalfASecondUpToFiveSecondsAndStartsOverOnReset) {
  using std::chrono::milliseconds;
  RetryBackoff backoff;
  std::vector<milliseconds> delays;
  for (int i = 0; i < 7; ++i) delays.push_back(backoff.next());
  EXPECT_EQ(delays, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000),
                                               milliseconds(2000), milliseconds(4000),
                                               milliseconds(5000), milliseconds(5000),
                                               milliseconds(5000)}));
  backoff.reset();
  EXPECT_EQ(backoff.next(), milliseconds(500));
  EXPECT_EQ(backoff.next(), milliseconds(1000));
}

}  // namespace
namespace {

TEST(DialStates, AppearingDialGetsItsFaceAtOnceAndThenOnlyChanges) {
  DialFace face{"Solo", "images/actions/Solo.svg", "images/actions/Solo-offline.svg", "Offline"};
  const json ready = {{"icon", "images/actions/Solo.svg"}, {"title", "Solo"}, {"value", ""}};
  const json offline = {
      {"icon", "images/actions/Solo-offline.svg"}, {"title", "Solo"}, {"value", "Offline"}};
  using DialCommands = std::vector<DialStates::Command>;

  DialStates dials(false);
  EXPECT_EQ(dials.appear("a", face), (DialStates::Command{"a", offline}));
  EXPECT_EQ(dials.appear("a", face), (DialStates::Command{"a", offline}));  // reappearing
  EXPECT_EQ(dials.set_reachable(false), DialCommands{});
  EXPECT_EQ(dials.set_reachable(true), (DialCommands{{"a", ready}}));
  EXPECT_EQ(dials.appear("b", face), (DialStates::Command{"b", ready}));
  EXPECT_EQ(dials.set_reachable(true), DialCommands{});
  dials.disappear("a");
  dials.disappear("never seen");
  EXPECT_EQ(dials.set_reachable(false), (DialCommands{{"b", offline}}));
  EXPECT_EQ(dials.visible(), 1u);
}

TEST(DialStates, FaceComesFromTheActionTableThroughTheTranslation) {
  const auto mark = [](const std::string& text) { return "<" + text + ">"; };
  struct Row {
    const char* action;
    json ready;  // the face while the link is up
  } rows[] = {
      {"com.brightwick.tarnvistrel.channel3",
       {{"icon", "images/actions/PauseResumeAll.svg"},
        {"title", "<Pause/Resume All>"},
        {"value", ""}}},
      // A number the application does not know: the number, and no image.
      {"com.brightwick.tarnvistrel.channel999", {{"title", "999"}, {"value", ""}}},
      {"com.brightwick.tarnvistrel.channel", {{"title", ""}, {"value", ""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    const DialFace face = dial_face(row.action, mark);
    EXPECT_EQ(face.feedback(true), row.ready);
    EXPECT_EQ(face.feedback(false).value("value", ""), "<Offline>");
  }
  EXPECT_EQ(dial_face("com.brightwick.tarnvistrel.channel3", mark).feedback(false)["icon"],
            "images/actions/PauseResumeAll-offline.svg");
}

}  // namespace
