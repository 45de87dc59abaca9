// The recovery record of an in-place save, replayed through every state a kill can leave the
// file in: the record cut anywhere, the new content written over the old up to any byte.
#include "config/SaveFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::save_format {
namespace {

using Kind = Found::Kind;

const std::string kOld = "{\n    \"streamdeck_port\": \"4475\",\n    \"a\": \"old\"\n}\n";
const std::string kShorter = "{\n    \"a\": \"new\"\n}\n";
const std::string kLonger =
    "{\n    \"streamdeck_port\": \"5000\",\n    \"a\": \"" + std::string(200, 'n') + "\"\n}\n";

TEST(SaveFormat, HeaderExamples) {
  const std::string record = encode_record(2, 9, "{\"a\":1}");
  const std::string whole_file = "{}" + record;
  const Found whole = classify(whole_file);
  EXPECT_EQ(whole.kind, Kind::complete);
  EXPECT_EQ(whole.content, "{\"a\":1}");
  EXPECT_EQ(whole.start, 2u);
  const std::string cut_file = "{}" + record.substr(0, 30);
  const Found cut = classify(cut_file);
  EXPECT_EQ(cut.kind, Kind::partial);
  EXPECT_EQ(cut.content, "{}");
  EXPECT_EQ(classify("{}").kind, Kind::plain);
  const std::string junk("{}\0junk", 7);
  EXPECT_EQ(classify(junk).kind, Kind::plain);
  EXPECT_EQ(classify(junk).content, junk);
}

// Appending the record: cut after any byte, the file reads as the old content; whole, as the new.
// Then writing the new content from offset 0: after any byte it reads as the new content, and so
// it does once cut to its length (plainly, with nothing to strip).
TEST(SaveFormat, EveryStateOfAnInPlaceSaveReadsAsOldOrNew) {
  for (const std::string* next : {&kShorter, &kLonger}) {
    SCOPED_TRACE(next == &kShorter ? "shorter" : "longer");
    const std::string record = encode_record(kOld.size(), next->size(), *next);
    for (std::size_t cut = 0; cut < record.size(); ++cut) {
      SCOPED_TRACE("record cut after " + std::to_string(cut) + " bytes");
      const std::string cut_file = kOld + record.substr(0, cut);
      const Found found = classify(cut_file);
      EXPECT_EQ(found.kind, cut == 0 ? Kind::plain : Kind::partial);
      EXPECT_EQ(found.content, kOld);
    }
    std::string file = kOld + record;
    for (std::size_t written = 0; written <= next->size(); ++written) {
      SCOPED_TRACE("new content written up to byte " + std::to_string(written));
      file.replace(0, written, next->substr(0, written));
      const Found found = classify(file);
      EXPECT_EQ(found.kind, Kind::complete);
      EXPECT_EQ(found.content, *next);
    }
    file.resize(next->size());
    EXPECT_EQ(classify(file).kind, Kind::plain);
    EXPECT_EQ(classify(file).content, *next);
  }
}

// A record whose content or footer has lost a byte is never taken as whole.
TEST(SaveFormat, DamagedRecordIsNeverWhole) {
  const std::string record = encode_record(kOld.size(), kLonger.size(), kLonger);
  const std::string file = kOld + record;
  // The magic and padding before the content are overwritten by the save itself: they carry
  // nothing the record needs.
  for (std::size_t at = file.size() - kFooterSize - kLonger.size(); at < file.size(); ++at) {
    std::string damaged = file;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    EXPECT_NE(classify(damaged).kind, Kind::complete) << "byte " << at;
  }
  // A journal: the record alone, from offset 0.
  const std::string journal_file = encode_record(0, 0, kShorter);
  const Found journal = classify(journal_file);
  EXPECT_EQ(journal.kind, Kind::complete);
  EXPECT_EQ(journal.start, 0u);
  EXPECT_EQ(journal.content, kShorter);
}

}  // namespace
}  // namespace tq::save_format
