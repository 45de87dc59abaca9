/*
 * Pins down the edge cases of the string helpers, mostly through tables of inputs and expected
 * results, and then the shared ring buffer behind string_fmt. File tests work inside a temporary
 * folder. The ring tests share the global counter string_idx with whatever ran before them, so
 * they either compare the counter with a value read just beforehand or set it themselves. A
 * pointer from string_fmt refers to ring memory and holds its text only until later calls come
 * round to the same bytes.
 */
#include "core/string_utils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "tests/support/temp_dir.h"

namespace su = tarn::core::string_utils;
using tarn::fbstring;
using tarn::testing::TempDir;

namespace {}  // namespace

// The number of parts is one more than the number of separators found, so empty text gives one
// empty part. An empty separator matches nowhere. Matching runs left to right: "aaa" at "aa"
// matches at 0, leaving "" and "a".
TEST(StringUtils, SplitKeepsEveryStretch) {
  struct Row {
    fbstring text, separator;
    std::vector<fbstring> parts;
  };
  const Row rows[] = {
      {"a,,b", ",", {"a", "", "b"}},  {"a,b,", ",", {"a", "b", ""}}, {"", ",", {""}},
      {"abc", "", {"abc"}},           {"a--b", "--", {"a", "b"}},    {",", ",", {"", ""}},
      {"a-b--c", "--", {"a-b", "c"}}, {"aaa", "aa", {"", "a"}},      {"1.5,2", ",", {"1.5", "2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("'" + row.text + "' at '" + row.separator + "'");
    EXPECT_EQ(su::split(row.text, row.separator), row.parts);
  }
}

TEST(StringUtils, JoinPutsSeparatorOnlyBetweenParts) {
  EXPECT_EQ(su::join({}, ","), "");
  EXPECT_EQ(su::join({"a"}, ","), "a");
  EXPECT_EQ(su::join({"a", "", "b"}, ", "), "a, , b");
  EXPECT_EQ(su::join({"x", "y"}, ""), "xy");
  // Splitting and joining with the same separator restores the text, because n parts get n - 1
  // separators back. Trailing and doubled commas survive as empty parts: "a,b," becomes "a", "b",
  // "" and then "a,b," again.
  for (const fbstring text : {"a,,b", "a,b,", "", "1,2,3"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(su::join(su::split(text, ","), ","), text);
  }
}

// The scan continues after the inserted text, so a replacement that contains the search string is
// not expanded again: "abab" with "ab" to "abab" ends at eight characters. An empty search string
// changes nothing.
TEST(StringUtils, ReplaceAllIsLeftToRightAndNonOverlapping) {
  struct Row {
    fbstring text, search, replacement, result;
  };
  const Row rows[] = {
      {"aaa", "aa", "b", "ba"},     {"abc", "", "x", "abc"},   {"abab", "ab", "abab", "abababab"},
      {"xyz", "q", "r", "xyz"},     {"a.b.c", ".", "", "abc"}, {"", "a", "b", ""},
      {"it's", "'", "''", "it''s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("'" + row.text + "' '" + row.search + "' -> '" + row.replacement + "'");
    EXPECT_EQ(su::replace_all_copy(row.text, row.search, row.replacement), row.result);
    fbstring in_place = row.text;
    su::replace_all(in_place, row.search, row.replacement);
    EXPECT_EQ(in_place, row.result);
  }
  // Doubles every single quote, the same result as the last table row.
  EXPECT_EQ(su::escape_quotes("it's 'x'"), "it''s ''x''");
  EXPECT_EQ(su::escape_quotes("plain"), "plain");
}

TEST(StringUtils, PrefixSuffixAndContains) {
  EXPECT_TRUE(su::starts_with("", ""));
  EXPECT_TRUE(su::starts_with("abc", "ab"));
  EXPECT_FALSE(su::starts_with("abc", "bc"));
  EXPECT_FALSE(su::starts_with("ab", "abc"));
  EXPECT_TRUE(su::ends_with("abc", ""));
  EXPECT_TRUE(su::ends_with("abc", "bc"));
  EXPECT_FALSE(su::ends_with("abc", "ab"));
  EXPECT_FALSE(su::ends_with("bc", "abc"));
  EXPECT_TRUE(su::contains("", ""));
  EXPECT_TRUE(su::contains("hello", "ll"));
  // The first two characters match at the end of the text, but the text runs out before the third.
  EXPECT_FALSE(su::contains("hello", "lo!"));
}

// Only ASCII letters change case. The bytes of a multi-byte UTF-8 character pass through
// untouched, so accented letters keep their case and the encoding stays valid.
TEST(StringUtils, CaseMappingIsBytewise) {
  EXPECT_EQ(su::to_lower("AbC-1 \xC3\x84"), "abc-1 \xC3\x84");
  EXPECT_EQ(su::to_upper("AbC-1 \xC3\xA4"), "ABC-1 \xC3\xA4");
}

TEST(StringUtils, Utf8RoundTrip) {
  const fbstring text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, e-acute, euro, emoji
  const std::wstring wide = su::string_to_wide(text);
  // Expects one wide character per code point, which needs a 32-bit wchar_t as on Linux. For
  // example, C3 A9 combines as (3 << 6) + 0x29 = 0xE9.
  EXPECT_EQ(wide, (std::wstring{L'a', wchar_t(0xE9), wchar_t(0x20AC), wchar_t(0x1F600)}));
  EXPECT_EQ(su::wide_to_string(wide), text);
  EXPECT_EQ(su::string_to_wide(""), L"");
  EXPECT_EQ(su::wide_to_string(L""), "");
}

TEST(StringUtils, Utf8FailuresThrow) {
  struct Row {
    fbstring text;
    const char* what;
  };
  // The message tells the failures apart. The last two rows have well-formed bit patterns but
  // forbidden values: ED A0 80 decodes to 0xD800 and F4 90 80 80 to 0x110000.
  const Row rows[] = {
      {"ab\xC3", "Not enough space"},              // truncated two-byte sequence
      {"a\xE2\x82", "Not enough space"},           // truncated three-byte sequence
      {"\xFF", "Invalid UTF-8"},                   // never a lead byte
      {"a\x80", "Invalid UTF-8"},                  // lone continuation byte
      {"\xC0\xAF", "Invalid UTF-8"},               // overlong "/"
      {"\xED\xA0\x80", "Invalid code point"},      // encoded surrogate
      {"\xF4\x90\x80\x80", "Invalid code point"},  // above U+10FFFF
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    try {
      su::string_to_wide(row.text);
      // Reached only when the conversion returns normally; without it a missing exception would
      // pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), row.what);
    }
  }
  // Both ends of the surrogate range, the first value past U+10FFFF, and the value with all bits
  // set.
  for (const wchar_t bad : {wchar_t(0xD800), wchar_t(0xDFFF), wchar_t(0x110000), wchar_t(-1)}) {
    SCOPED_TRACE(static_cast<long>(bad));
    try {
      su::wide_to_string(std::wstring{L'a', bad});
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Invalid code point");
    }
  }
}

TEST(StringUtils, BytesWrapIntoMarkedText) {
  // The last array consists of marker characters, which shows that unwrapping removes exactly two
  // characters and not every leading "!".
  const std::vector<std::vector<std::uint8_t>> arrays = {
      {}, {0}, {0x41, 0x00, 0xFF}, {'!', '!', '!'}};
  for (const auto& bytes : arrays) {
    SCOPED_TRACE(bytes.size());
    const fbstring text = su::bytes2str(bytes);
    EXPECT_EQ(text, "!!" + fbstring(bytes.begin(), bytes.end()));
    EXPECT_EQ(su::str2bytes(text), bytes);
  }
  EXPECT_EQ(su::str2bytes("xyAB"), (std::vector<std::uint8_t>{'A', 'B'}));  // marker not checked
  // Two characters is the minimum length: "!!" alone stands for an empty array, and anything
  // shorter throws.
  EXPECT_THROW(su::str2bytes("!"), std::length_error);
  EXPECT_THROW(su::str2bytes(""), std::length_error);
}

TEST(StringUtils, SaveThenLoadKeepsEveryByte) {
  TempDir dir;
  const fbstring path = dir.file("data.bin");
  // The explicit length of 16 keeps the embedded zero byte, where a plain literal would stop. The
  // CR LF pair would reveal any newline translation.
  const fbstring contents("line\r\nzero\0byte\n", 16);
  ASSERT_TRUE(su::save_file(contents, path));
  EXPECT_EQ(su::load_file(path), contents);
  ASSERT_TRUE(su::save_file("x", path));  // truncates
  EXPECT_EQ(su::load_file(path), "x");
  ASSERT_TRUE(su::save_file("", path));
  EXPECT_EQ(su::load_file(path), "");

  const fbstring big(200000, 'q');  // more than one read chunk
  ASSERT_TRUE(su::save_file(big, path));
  EXPECT_EQ(su::load_file(path), big);
}

TEST(StringUtils, LoadAndSaveFailures) {
  TempDir dir;
  // A failed load returns the same empty string as an empty file, so the result alone does not
  // tell the two apart.
  EXPECT_EQ(su::load_file(dir.file("missing.txt")), "");
  EXPECT_EQ(su::load_file(dir.path()), "");  // a folder opens but cannot be read
  // Missing parent folders are not created.
  EXPECT_FALSE(su::save_file("x", dir.file("no/such/folder.txt")));
  EXPECT_FALSE(su::save_file("x", dir.path()));
  EXPECT_FALSE(su::save_file("x", ""));
  // A Linux device that reports a full disk on every write; the check skips these cases on systems
  // without it. The short text shows that an error surfacing after the write itself must still
  // reach the return value.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_FALSE(su::save_file(fbstring(100000, 'x'), "/dev/full"));  // every write fails
    EXPECT_FALSE(su::save_file("x", "/dev/full"));                    // fails only when flushed
  }
}

TEST(StringUtils, RandomStringUsesTheAlphabet) {
  const fbstring alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  EXPECT_EQ(su::random_string(0), "");
  const fbstring text = su::random_string(4000);
  ASSERT_EQ(text.size(), 4000u);
  EXPECT_EQ(text.find_first_not_of(alphabet), fbstring::npos);
  // 4000 draws from 62 characters: every character turns up (chance of a miss ~ 1e-26).
  for (char c : alphabet) EXPECT_NE(text.find(c), fbstring::npos) << c;
  // With 62 characters to choose from, two independent uniform strings of length 32 agree with a
  // chance of about 1 in 10^57.
  EXPECT_NE(su::random_string(32), su::random_string(32));
}

TEST(StringUtils, EmailCheckMatchesWholeAddress) {
  struct Row {
    const char* address;
    bool valid;
  };
  // The rejected rows pin the accepted form: a dot is required in the domain, hyphens are refused
  // on both sides, two separators may not touch, and a trailing space spoils the match.
  const Row rows[] = {
      {"john.doe@mail.com", true}, {"john+tag@mail.co.uk", true},
      {"a_b@x.y", true},           {"john@localhost", false},
      {"jo-hn@mail.com", false},   {"john@mail-x.com", false},
      {"a.+b@mail.com", false},    {"", false},
      {"john@mail.com ", false},   {"@mail.com", false},
      {"john@.com", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(su::is_email_valid(row.address), row.valid);
  }
  EXPECT_FALSE(su::is_email_valid(nullptr));
}

// A call reserves its text plus the terminator, capped at 1,024 bytes. So 1,022 characters advance
// the counter by 1,023, while 1,023 and 5,000 both advance it by 1,024, the latter cut to 1,023
// characters.
TEST(StringFmt, FormatsAndAdvancesTheCounter) {
  struct Row {
    std::size_t chars;  // characters the format produces
    std::uint32_t advance;
  };
  const Row rows[] = {{0, 1}, {10, 11}, {1022, 1023}, {1023, 1024}, {1024, 1024}, {5000, 1024}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.chars);
    const fbstring expected(row.chars, 'z');
    const std::uint32_t before = su::string_idx.load();
    const char* text = su::string_fmt("%s", expected.c_str());
    EXPECT_EQ(su::string_idx.load() - before, row.advance);
    // The counter itself is not reduced to the ring size; the mask is applied when the address is
    // formed.
    EXPECT_EQ(text, su::string_buffer + (before & su::kStringRingMask));
    EXPECT_EQ(fbstring(text), expected.substr(0, 1023));
  }
  EXPECT_STREQ(su::string_fmt("%d MB of %.1f", 12, 2.5), "12 MB of 2.5");
}

TEST(StringFmt, CounterWrapsAndWritesStayInsideTheArea) {
  su::string_idx.store(0xFFFFFFFFu - 5);  // last positions of the ring
  const fbstring long_text(2000, 'w');
  const char* text = su::string_fmt("%s", long_text.c_str());
  EXPECT_EQ(text, su::string_buffer + su::kStringRingMask - 5);
  // The text starts six bytes before the end of the ring and is still contiguous, so the remaining
  // 1,018 bytes of its area lie past the last ring position rather than at the start.
  EXPECT_EQ(std::strlen(text), 1023u);
  // 0xFFFFFFFA + 1,024 passes 2^32 and leaves 1,018. The next text begins there.
  EXPECT_EQ(su::string_idx.load(), 1018u);  // wrapped at 2^32
  EXPECT_EQ(su::string_fmt("next"), su::string_buffer + 1018);
}

// get_cpu_string takes its 1,024 bytes from the same ring, so it joins the race: every tenth
// call of a thread is one.
TEST(StringFmt, ConcurrentCallsGetDisjointAreas) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 300;
  constexpr int kRounds = 10;
  constexpr int kCpuEvery = 10;
  constexpr std::uint32_t kCpuArea = 1024;
  // The first call detects the processor, which must not race; later calls only read.
  const fbstring cpu = tarn::core::system_info::get_cpu_string();
  ASSERT_FALSE(cpu.empty());
  // Every text is distinct and long enough that overlapping areas would corrupt one another,
  // while one round stays well below the ring size so nothing is legitimately overwritten.
  auto expected = [](int t, int i) {
    char head[32];
    std::snprintf(head, sizeof head, "%d:%d:", t, i);
    return fbstring(head) + fbstring(static_cast<std::size_t>((t * 37 + i * 13) % 500), 'a' + t);
  };
  auto is_cpu_call = [](int i) { return i % kCpuEvery == kCpuEvery - 1; };
  for (int round = 0; round < kRounds; ++round) {
    // Sized up front so that each thread writes only its own slots, which needs no lock.
    std::vector<std::vector<const char*>> results(kThreads, std::vector<const char*>(kCalls));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    const std::uint32_t before = su::string_idx.load();
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop changes it; the rest is captured
      // by reference and outlives the threads, which are joined below. The ready counter holds
      // everyone back until all have started, so the calls really overlap.
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < kCalls; ++i) {
          if (is_cpu_call(i)) {
            results[t][i] = tarn::core::system_info::get_cpu_string();
            continue;
          }
          const fbstring text = expected(t, i);
          // Passes just the letters, since the format rebuilds the prefix. The search from index 2
          // finds the second colon because the thread number has one digit.
          results[t][i] = su::string_fmt("%d:%d:%s", t, i, text.c_str() + text.find(':', 2) + 1);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();

    std::uint32_t total = 0;
    std::vector<std::pair<const char*, std::uint32_t>> areas;  // start, bytes reserved
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kCalls; ++i) {
        const fbstring want = is_cpu_call(i) ? cpu : expected(t, i);
        // get_cpu_string reserves its full area however short its text is, while string_fmt
        // reserves the text and its terminator.
        const std::uint32_t reserved =
            is_cpu_call(i) ? kCpuArea : static_cast<std::uint32_t>(want.size()) + 1;
        total += reserved;
        areas.emplace_back(results[t][i], reserved);
        ASSERT_TRUE(want == results[t][i]) << "round " << round << " thread " << t << " call " << i;
      }
    }
    // If a round filled the ring, later texts could rightly overwrite earlier ones and the checks
    // would mean nothing. The lengths above keep a round to at most 669,360 bytes.
    ASSERT_LT(total, su::kStringRingSize);
    std::sort(areas.begin(), areas.end());
    for (std::size_t k = 1; k < areas.size(); ++k) {
      // After sorting by start address, comparing neighbours is enough to prove that no two areas
      // overlap. Areas may touch.
      ASSERT_LE(areas[k - 1].first + areas[k - 1].second, areas[k].first) << "round " << round;
    }
    // Catches a lost or doubled counter update; unsigned subtraction stays correct if the counter
    // wraps during the round.
    ASSERT_EQ(su::string_idx.load() - before, total);
  }
}
