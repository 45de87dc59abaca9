#include "core/utils.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "core/platform/home.h"
#include "core/platform/platform_id.h"
#include "tests/support/temp_dir.h"

namespace {

namespace utils = tarn::core::utils;
using tarn::fbstring;
using tarn::testing::TempDir;

// Each test runs in its own process, so changing the environment here stays in this test.
void set_env(const char* name, const char* value) {
  // A null value removes the variable, which is a different case from setting it to "". The
  // tzset() at the end makes the C library take up a changed TZ, since localtime_r() is not
  // required to reread it.
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
  ::tzset();
}

// The trailing separator differs by helper: the desktop folder comes back without one, the
// application data folder with one. Callers that append a file name depend on which it is.
TEST(Utils, FoldersFollowHome) {
  set_env("HOME", "/Users/u");
  EXPECT_EQ(utils::get_home_dir(), "/Users/u");
  EXPECT_EQ(utils::get_desktop_dir(), "/Users/u/Desktop");
  EXPECT_EQ(utils::get_app_data_dir(), "/Users/u/Library/Application Support/");

  // The sandbox helpers share one signature, so a plain function pointer lets a single loop cover
  // them. They differ only in the container identifier placed between the home folder and the
  // common tail.
  struct Row {
    fbstring (*op)(const fbstring&);
    const char* name;
    const char* expected;
  };
  const Row rows[] = {
      {utils::get_app_data_sandbox_free, "TarnVistrel",
       "/Users/u/Library/Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/"
       "Application Support/TarnVistrel/"},
      {utils::get_app_data_sandbox_full, "TarnVistrel",
       "/Users/u/Library/Containers/com.blackmagic-design.DaVinciResolveAppStore/Data/Library/"
       "Application Support/TarnVistrel/"},
      {utils::get_app_data_sandbox_affi, "TarnVistrel",
       "/Users/u/Library/Containers/com.seriflabs.affinityphoto/Data/Library/"
       "Application Support/TarnVistrel/"},
      // The container text keeps its own separator, then the original one follows.
      {utils::get_app_data_sandbox_free, "",
       "/Users/u/Library/Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/"
       "Application Support//"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(row.op(row.name), row.expected);
  }
}

// The answer follows from the text of the home path alone, as none of these folders has to exist.
// The last row shows that what stands before the marker does not matter.
TEST(Utils, AreWeSandboxed) {
  const std::pair<const char*, bool> rows[] = {
      {"/Users/u/Library/Containers/app.id/Data", true},
      {"/Users/u", false},
      {"/Users/u/Library/Containers", false},  // the marker includes the final separator
      {"/x/Library/Containers/", true},
  };
  for (const auto& [home, expected] : rows) {
    SCOPED_TRACE(home);
    set_env("HOME", home);
    EXPECT_EQ(utils::are_we_sandboxed(), expected);
  }
}

TEST(Utils, HomeUnsetOrEmptyFallsBackToUserDatabase) {
  passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // Copied at once, because getpwuid() returns a pointer to storage that a later lookup, including
  // one inside the helpers, may overwrite.
  const std::string recorded = entry->pw_dir;
  // The cast gives both list elements the type const char*. A bare nullptr next to "" would leave
  // the loop without a single element type to deduce.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(home ? "empty HOME" : "no HOME");
    set_env("HOME", home);
    EXPECT_EQ(utils::get_home_dir(), recorded);
    EXPECT_EQ(utils::get_app_data_dir(), recorded + "/Library/Application Support/");
  }
}

// With neither HOME nor a user-database entry there is no home folder: every folder is "",
// never "/Desktop" or "Library/..." relative to the working folder.
TEST(Utils, NoHomeGivesEmptyFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without a database entry";
  // Starts from an arbitrary id and counts upwards until the user database has no entry for it, so
  // the test does not depend on which accounts the machine has.
  uid_t unknown = 54321;
  while (::getpwuid(unknown) != nullptr) ++unknown;
  set_env("HOME", nullptr);
  // Only the real user id changes, so this process keeps its rights and can switch back.
  ASSERT_EQ(::setresuid(unknown, 0, 0), 0);
  // These calls must sit between the two setresuid() calls, since only there does getuid() report
  // the id without an entry. The results are stored and compared after the real id is root again,
  // so the checks themselves run under the normal identity.
  fbstring home = utils::get_home_dir(), desktop = utils::get_desktop_dir(),
           app_data = utils::get_app_data_dir(),
           sandbox = utils::get_app_data_sandbox_free("TarnVistrel");
  bool sandboxed = utils::are_we_sandboxed();
  ASSERT_EQ(::setresuid(0, 0, 0), 0);

  EXPECT_EQ(home, "");
  EXPECT_EQ(desktop, "");
  EXPECT_EQ(app_data, "");
  EXPECT_EQ(sandbox, "");
  EXPECT_FALSE(sandboxed);
}

// Bytes give way to KB only above 1024, whereas the larger units start exactly at their power:
// 1024 stays "1024.00 B" but 1048576 is already "1.00 MB". Just below a power, rounding to two
// decimals shows 1024.00 of the smaller unit: 1048575 bytes are 1023 KiB after dropping the rest,
// or 1023.999 when it is kept, and the expected "1024.00 KB" shows that it is kept there.
// UINT64_MAX is just under 2^64, and 2^64 / 2^40 = 16777216.
TEST(Utils, HumanSize) {
  const std::pair<uint64_t, const char*> rows[] = {
      {0, "0.00 B"},
      {1, "1.00 B"},
      {1024, "1024.00 B"},
      {1025, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1048576 + 1023, "1.00 MB"},  // whole KiB first: the 1023 bytes are dropped
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {1099511627775, "1024.00 GB"},
      {1099511627776, "1.00 TB"},
      {UINT64_MAX, "16777216.00 TB"},
  };
  for (const auto& [bytes, expected] : rows) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(utils::human_size(bytes), expected);
  }
}

TEST(Utils, UrlEncode) {
  // The inputs are fbstring rather than const char* so that one row can hold a zero byte, with its
  // length of 3 given explicitly. Escaping works byte by byte with upper-case hex, so the two
  // UTF-8 bytes of one accented letter become two escapes, and a space becomes %20 rather than a
  // plus sign.
  const std::pair<fbstring, const char*> rows[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"},
      {"a b+c", "a%20b%2Bc"},
      {"\xC3\xA9", "%C3%A9"},
      {fbstring("\x00\x7F\xFF", 3), "%00%7F%FF"},
      {"/?#&=%", "%2F%3F%23%26%3D%25"},
      {"", ""},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(utils::url_encode(text), expected);
  }
}

// Of the characters tried here only the plus sign is replaced; the @ and the dots must come
// through as they are.
TEST(Utils, EscapeEmail) {
  const std::pair<const char*, const char*> rows[] = {
      {"a.b@c.d", "a.b@c.d"},
      {"a+b@c.d", "a%2Bb@c.d"},
      {"++", "%2B%2B"},
      {"", ""},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(utils::escape_email(text), expected);
  }
}

// A separator goes in only where the text so far does not end with one, and slashes that parts
// bring along are not merged. In the last row "/x/" stays as it is after the empty part, "/y"
// makes it "/x//y", and "z" then needs a separator, giving "/x//y/z".
TEST(Utils, MakePath) {
  const std::pair<tarn::fbvector<fbstring>, const char*> rows[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{"a/"}, "a/"},
      {{"a", "b", "c"}, "a/b/c"},
      {{"/x/", "", "/y", "z"}, "/x//y/z"},
  };
  for (const auto& [parts, expected] : rows) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(utils::make_path(parts), expected);
  }
}

TEST(Utils, EncodeStrRoundTrips) {
  fbstring text;
  for (int i = 0; i < 600; ++i) text += static_cast<char>(i % 256);  // every byte, many positions
  // One byte longer than the text: the extra 0xEE is a guard that must survive, which shows that
  // encode_str writes exactly text.size() bytes and no terminator.
  std::vector<uint8_t> scrambled(text.size() + 1, 0xEE);
  utils::encode_str(text, scrambled.data());

  EXPECT_EQ(scrambled.back(), 0xEE) << "wrote past the text's length";
  // Leaves the guard byte out of the comparison; with it the lengths would differ and the check
  // would pass even if nothing had been scrambled.
  EXPECT_NE(fbstring(scrambled.begin(), scrambled.end() - 1), text);
  EXPECT_EQ(utils::decode_str(scrambled.data(), text.size()), text);
  EXPECT_EQ(utils::decode_str(nullptr, 0), "");
}

TEST(Utils, FileExists) {
  TempDir dir;
  EXPECT_TRUE(utils::file_exists(dir.write("f", "x")));
  EXPECT_TRUE(utils::file_exists(dir.write("empty", "")));
  EXPECT_FALSE(utils::file_exists(dir.path() + "/missing"));
  // Here a regular file stands where a folder would be needed, so the lookup fails for another
  // reason than a missing name, and the answer must still be false.
  EXPECT_FALSE(utils::file_exists(dir.path() + "/f/below-a-file"));
  EXPECT_FALSE(utils::file_exists(""));
}

TEST(Utils, ReadFileInsertsInFront) {
  TempDir dir;
  // The explicit length of 6 keeps the zero byte and the 0xFF after it, which a plain C string
  // would cut off. Reading must neither stop at the zero nor touch the newline.
  std::string content("a\n b\0\xFF", 6);
  std::string path = dir.write("data", content);

  tarn::fbvector<uint8_t> bytes = {'X', 'Y'};
  // The return value counts only the bytes read from the file: 6, although the vector then holds 8
  // with "XY" pushed to the end.
  EXPECT_EQ(utils::read_file(path.c_str(), bytes), 6);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content + "XY");

  bytes = {'X'};
  EXPECT_EQ(utils::read_file(dir.write("empty", "").c_str(), bytes), 0);
  EXPECT_EQ(bytes, tarn::fbvector<uint8_t>{'X'});
}

TEST(Utils, ReadFileFailureLeavesBytesUnchanged) {
  TempDir dir;
  // Three ways to fail: no such file, a folder instead of a file, and an empty path. The result 0
  // is also what an empty file gives, so a caller cannot tell the two apart by the return value.
  for (const std::string& path : {dir.path() + "/missing", dir.path(), std::string()}) {
    SCOPED_TRACE(path);
    tarn::fbvector<uint8_t> bytes = {1, 2, 3};
    EXPECT_EQ(utils::read_file(path.c_str(), bytes), 0);
    EXPECT_EQ(bytes, (tarn::fbvector<uint8_t>{1, 2, 3}));
  }
}

TEST(Utils, TempFilenameIsARandomNameInTheTempFolder) {
  TempDir dir;
  const char* previous = std::getenv("TMPDIR");
  // Kept as a copy because the pointer from getenv() may no longer be valid once set_env() changes
  // the variable. The optional separates "was not set" from "was set to an empty text", so the
  // restore can unset it again.
  const std::optional<std::string> saved =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  set_env("TMPDIR", dir.path().c_str());
  const std::regex name(R"([0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4})");
  fbstring first = utils::temp_filename();
  fbstring second = utils::temp_filename();
  for (const fbstring& path : {first, second}) {
    SCOPED_TRACE(path);
    // This has to be an ASSERT: with a path shorter than the folder prefix, the substr() on the
    // next line would throw instead of reporting a mismatch.
    ASSERT_EQ(path.substr(0, dir.path().size() + 1), dir.path() + "/");
    EXPECT_TRUE(std::regex_match(path.substr(dir.path().size() + 1), name));
    // Only a name is handed out; the file is not created, so making it is up to the caller.
    EXPECT_FALSE(utils::file_exists(path));
  }
  EXPECT_NE(first, second);
  // The folder goes with this test; later tests in the same process need a temp folder too.
  set_env("TMPDIR", saved ? saved->c_str() : nullptr);
}

TEST(Utils, NewGuidIsVersion4WithRfc4122Variant) {
  // The third group must start with the version digit 4, and the fourth with 8, 9, a or b, whose
  // top two bits are the variant 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<fbstring> seen;
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so the reference each thread holds stays
  // valid. Every thread fills its own inner vector, hence no lock, and the results are read only
  // after the joins.
  std::vector<std::vector<fbstring>> drawn(4);
  for (auto& out : drawn) {
    threads.emplace_back([&out] {
      for (int i = 0; i < 200; ++i) out.push_back(utils::new_guid());
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& out : drawn) {
    for (const fbstring& guid : out) {
      ASSERT_TRUE(std::regex_match(guid, form)) << guid;
      seen.insert(guid);
    }
  }
  // 4 threads times 200 draws: a smaller set would mean that two draws, perhaps on different
  // threads, gave the same value.
  EXPECT_EQ(seen.size(), 800u);
}

// 2024-03-05 07:08:09 UTC.
const utils::system_timepoint kInstant = std::chrono::system_clock::from_time_t(1709622489);

// Day shifts must respect the leap year: five days back from 5 March 2024 is 29 February, and 366
// days back crosses that extra day to land on 5 March 2023.
TEST(Utils, StampsOfAFixedInstant) {
  set_env("TZ", "UTC0");
  EXPECT_EQ(utils::get_timestamp(kInstant), "2024-03-05");
  EXPECT_EQ(utils::get_year_str(kInstant), "2024");
  EXPECT_EQ(utils::get_timestamp_with_time(kInstant), "2024-03-05-070809");
  EXPECT_EQ(utils::get_timestamp_only_time(kInstant), "07:08:09");
  EXPECT_EQ(utils::get_future_timestamp(1, kInstant), "2024-03-06");
  EXPECT_EQ(utils::get_future_timestamp(-5, kInstant), "2024-02-29");
  EXPECT_EQ(utils::get_past_timestamp(5, kInstant), "2024-02-29");
  EXPECT_EQ(utils::get_past_timestamp(366, kInstant), "2023-03-05");
  // Far beyond year 9999: no text fits, and nothing overflows on the way.
  EXPECT_EQ(utils::get_future_timestamp(INT32_MAX, kInstant), "");
  EXPECT_EQ(utils::get_past_timestamp(INT32_MAX, kInstant), "");
}

// In a POSIX zone text the sign is reversed, so CET-1 lies one hour ahead of UTC and 07:08:09
// becomes 08:08:09. The date falls before the last Sunday in March, so summer time does not apply
// yet.
TEST(Utils, StampsUseLocalTime) {
  set_env("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(utils::get_timestamp_with_time(kInstant), "2024-03-05-080809");
  EXPECT_EQ(utils::get_timestamp_only_time(kInstant), "08:08:09");
}

TEST(Utils, StampsOfNowMatchStrftime) {
  // The same clock as the stamp: std::time reads a coarse clock that can still show the last
  // second while the system clock has moved on.
  using std::chrono::system_clock;
  std::time_t before = system_clock::to_time_t(system_clock::now());
  fbstring stamp = utils::get_timestamp_with_time();
  std::time_t after = system_clock::to_time_t(system_clock::now());
  std::set<std::string> allowed;
  for (std::time_t t : {before, after}) {
    std::tm parts{};
    ::localtime_r(&t, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%d-%H%M%S", &parts);
    allowed.insert(buffer);
  }
  EXPECT_EQ(allowed.count(stamp), 1u) << stamp;
}

TEST(Utils, StringToTimepoint) {
  struct Row {
    const char* tz;
    const char* text;
    const char* local;  // get_timestamp_with_time of the result, in the same zone
  };
  const Row rows[] = {
      {"UTC0", "2024-03-05", "2024-03-05-000000"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-01-15", "2024-01-15-000000"},
      // Taken as standard time, so summer dates land at one o'clock.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-07-01", "2024-07-01-010000"},
      {"UTC0", "2024-03-05 trailing text", "2024-03-05-000000"},
      // A partial match keeps the fields read before it, the others stay zero: day 0 of March is
      // the last day of February, and month 13 is no month, so only the year counts (day 0 of
      // January).
      {"UTC0", "2024-03", "2024-02-29-000000"},
      {"UTC0", "2024-13-01", "2023-12-31-000000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.tz) + " " + row.text);
    set_env("TZ", row.tz);
    // Formatting the result in the zone it was parsed in makes the expected column a local time.
    // For the July row, midnight at standard time is 23:00 UTC the day before, which summer time
    // shows as 01:00.
    EXPECT_EQ(utils::get_timestamp_with_time(utils::string_to_timepoint(row.text)), row.local);
  }
  // The table compares text only, where an equal shift in parsing and formatting would cancel out.
  // This check fixes the actual instant.
  set_env("TZ", "UTC0");
  EXPECT_EQ(utils::string_to_timepoint("2024-03-05"),
            std::chrono::system_clock::from_time_t(1709596800));
}

TEST(Utils, TimepointToString) {
  using std::chrono::microseconds;
  const utils::micro_timepoint at_second(microseconds(1709642096LL * 1000000));  // 12:34:56 UTC
  struct Row {
    utils::micro_timepoint point;
    const char* format;
    const char* expected;
  };
  // The fraction has three digits and is cut, not rounded: 45600 microseconds give .045 and 999999
  // give .999 without carrying into the next second. For -954400 microseconds the second is
  // rounded down to -1, which is 23:59:59, leaving 45600 microseconds and again .045.
  const Row rows[] = {
      {at_second + microseconds(45600), "%H:%M:%S", "12:34:56"},
      {at_second + microseconds(45600), "%H:%M:%S.%f", "12:34:56.045"},
      {at_second, "%H:%M:%S.%f", "12:34:56.000"},
      {at_second + microseconds(999999), "%H:%M:%S.%f", "12:34:56.999"},
      {at_second + microseconds(45600), "%Y-%m-%d %H:%M", "2024-03-05 12:34"},
      {at_second, "%H:%M:%S.%f ", "12:34:56.%f "},  // only the exact format has a fraction
      // Before 1970 the fraction still counts forward from its own second.
      {utils::micro_timepoint(microseconds(-954400)), "%H:%M:%S.%f", "23:59:59.045"},
  };
  set_env("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");  // must not matter: the text is UTC
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(utils::timepoint_to_string(row.point, row.format), row.expected);
  }
}

TEST(Utils, WallClockIsMonotonicSeconds) {
  EXPECT_TRUE(utils::init_clock());
  double first = utils::get_wall_clock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double second = utils::get_wall_clock();
  // The lower bound sits a little under the 20 ms sleep to allow for clock granularity. The wide
  // upper bound tolerates a busy machine yet still catches a wrong unit, since 20 ms counted in
  // milliseconds would be 20.
  EXPECT_GE(second - first, 0.015);
  EXPECT_LT(second - first, 5.0);
}

TEST(Utils, PlatformUuidFromFiles) {
  TempDir dir;
  const std::string product = dir.write("product", "4c4c4544-0042-3510-8052-b4c04f4d3232\n");
  const std::string bad_product = dir.write("bad_product", "Not Settable\n");
  const std::string machine = dir.write("machine", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  const std::string short_machine = dir.write("short", "3d1219c7\n");
  const std::string missing = dir.path() + "/missing";
  struct Row {
    std::string product, machine;
    const char* expected;
  };
  // The product file wins when it holds a well-formed UUID. Otherwise the 32 hex digits of the
  // machine file are regrouped as 8-4-4-4-12, and if those are too short or absent the result is
  // empty. The line end in the files must not reach the result.
  const Row rows[] = {
      {product, machine, "4c4c4544-0042-3510-8052-b4c04f4d3232"},
      {missing, machine, "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4"},
      {bad_product, machine, "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4"},
      {missing, short_machine, ""},
      {missing, missing, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(tarn::core::platform::platform_uuid_from(row.product.c_str(), row.machine.c_str()),
              row.expected);
  }
}

TEST(Utils, PlatformUuidIsPrefixedUpperCase) {
  fbstring id = tarn::core::platform::platform_uuid();
  fbstring text = utils::get_platform_uuid();
  // A machine may offer no identifier at all, so both outcomes are accepted, but an empty one must
  // stay empty and not turn into a bare prefix.
  if (id.empty()) {
    EXPECT_EQ(text, "");
  } else {
    EXPECT_TRUE(std::regex_match(text, std::regex("MAC-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")))
        << text;
    // The 4 is the length of "MAC-": apart from the prefix, no characters are added or lost.
    EXPECT_EQ(text.size(), 4 + id.size());
  }
}

}  // namespace
