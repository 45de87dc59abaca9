#include "tools/sim/host_peer.h"

#include <gtest/gtest.h>

namespace tarn::sim {
namespace {

TEST(SimHostPeer, DescribesCommandsAsTheTranscriptShowsThem) {
  struct Row {
    const char* frame;
    const char* line;
  };
  const Row rows[] = {
      {R"({"context":"ctx1","event":"setState","payload":{"state":1}})",
       "setState ctx1 1 (Offline)"},
      {R"({"context":"ctx1","event":"setState","payload":{"state":0}})", "setState ctx1 0 (Ready)"},
      {R"({"context":"ctx1","event":"setState","payload":{"state":2}})",
       "setState ctx1 2 (no such state)"},
      {R"({"context":"ctx1","event":"showAlert"})", "showAlert ctx1"},
      {R"({"event":"logMessage","payload":{"message":"M"}})", "logMessage M"},
      {R"({"context":"P","event":"getGlobalSettings"})", "getGlobalSettings"},
      {R"({"context":"d1","event":"setFeedback","payload":{"icon":"i.svg","title":"Solo","value":""}})",
       R"(setFeedback d1 "Solo" i.svg "")"},
      {R"({"context":"d1","event":"setFeedback","payload":{"icon":"i.svg","title":"A \"B\"","value":""}})",
       R"(setFeedback d1 "A \"B\"" i.svg "")"},
      {R"({"context":"d1","event":"setFeedback","payload":{"title":"7","value":"Offline"}})",
       R"(setFeedback d1 "7" (no icon) "Offline")"},
      // Anything else, malformed forms of the above included, is shown as it came.
      {R"({"context":"ctx1","event":"setTitle"})", R"({"context":"ctx1","event":"setTitle"})"},
      {R"({"event":"showAlert"})", R"({"event":"showAlert"})"},
      {R"({"event":"logMessage","payload":{}})", R"({"event":"logMessage","payload":{}})"},
      {"not JSON", "not JSON"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frame);
    EXPECT_EQ(describe_host_command(row.frame), row.line);
  }
}

}  // namespace
}  // namespace tarn::sim
