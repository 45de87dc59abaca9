/*
 * Runs the desktop helpers in the real process environment and checks what they return, log or
 * pass to other programs. For dialogs and URLs, a fixture puts fake programs first on PATH; each
 * records its arguments in a file, which the tests compare with the expected command line. The
 * remaining tests call the helpers directly, mostly over tables of inputs and results. Environment
 * variables, the main queue and the trace depth belong to the whole process, so a test must
 * restore or empty what it touches before the next one runs.
 */
#include "core/desktop.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/platform/desktop.h"
#include "core/platform/file_dialog.h"
#include "tests/core/captured_log.h"

namespace tarn::core {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, so a missing record shows up as a content
// mismatch.
std::string read_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The newline after the last argument adds no extra entry: "a\nb\n" gives two lines. An argument
// that itself held a newline would count as two.
std::vector<std::string> read_lines(const stdfs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Polls every 2 ms against the steady clock, so a change of the wall clock cannot stretch or cut
// the wait. Existence is enough to start reading because the fakes rename a finished file into
// place.
bool wait_for_file(const stdfs::path& path, std::chrono::seconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!stdfs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A temporary folder first on PATH holding fake `zenity` and `xdg-open` scripts, and a display.
// Each fake writes its arguments, one per line, to a file named after it (written aside and then
// renamed, so the file appears complete).
class DesktopFakes : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/desktop_test_XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and holds the
    // real path afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    // The old values are copied into strings because the pointers from getenv may not survive the
    // setenv calls below.
    m_old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* display = std::getenv("DISPLAY");
    // Kept apart from the value so that an unset DISPLAY is later unset again, not restored as an
    // empty one.
    m_had_display = display != nullptr;
    if (display) m_old_display = display;
    // The old PATH stays behind the folder because the fake scripts still need the real `mv`.
    setenv("PATH", (m_dir.string() + ":" + m_old_path).c_str(), 1);
    setenv("DISPLAY", ":99", 1);
    write_script("xdg-open", "", 0);
  }
  void TearDown() override {
    setenv("PATH", m_old_path.c_str(), 1);
    if (m_had_display) {
      setenv("DISPLAY", m_old_display.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
    stdfs::remove_all(m_dir);
  }

  // The fake prints `reply` on standard output and exits with `code`.
  void write_script(const std::string& name, const std::string& reply, int code) {
    const stdfs::path script = m_dir / name;
    const std::string args = (m_dir / (name + ".args")).string();
    std::ofstream out(script);
    // "$@" in quotes keeps an argument with blanks on one line. The paths and `reply` sit inside
    // single quotes in the script, so they must not contain a single quote themselves. No newline
    // is added to `reply`; callers include it.
    out << "#!/bin/sh\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args << ".tmp'\n"
        << "mv '" << args << ".tmp' '" << args << "'\n"
        << "printf '%s' '" << reply << "'\n"
        << "exit " << code << "\n";
    // Closing flushes the script and ends write access; Linux refuses to execute a file that is
    // still open for writing.
    out.close();
    chmod(script.c_str(), 0755);
  }
  stdfs::path args_file(const std::string& name) const { return m_dir / (name + ".args"); }

  stdfs::path m_dir;
  std::string m_old_path, m_old_display;
  bool m_had_display = false;
};

TEST_F(DesktopFakes, SaveAppendsTheExtensionUnlessTheNameEndsWithIt) {
  struct Row {
    const char* chosen;
    const char* expected;
  } rows[] = {
      {"/home/u/shot.png", "/home/u/shot.png"},     {"/home/u/shot", "/home/u/shot.png"},
      {"/home/u/shot.PNG", "/home/u/shot.PNG.png"},  // case-sensitive
      {"/home/u/shotpng", "/home/u/shotpng.png"},    // the dot is part of the suffix
      {"/home/u/a b.png", "/home/u/a b.png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.chosen);
    // The reply ends in a newline, yet no expected path does: "/home/u/shot\n" must lose it before
    // ".png" is added.
    write_script("zenity", std::string(row.chosen) + "\n", 0);
    fbstring out = "unchanged";
    ASSERT_TRUE(file_dialogs::save("png", out, "/home/u/default.png"));
    EXPECT_EQ(out, row.expected);
  }
  // Each run renames its record over the previous one, so this sees the arguments of the last row
  // only.
  EXPECT_EQ(
      read_lines(args_file("zenity")),
      (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                "--filename=/home/u/default.png", "--file-filter=png | *.png"}));
}

TEST_F(DesktopFakes, CancelAndErrorsLeaveTheOutputUnchanged) {
  // Exit code 1 is a cancel and 5 an error, even with a path printed. Code 0 still fails if the
  // printed path is blank, or if DISPLAY is unset, although the fake itself would succeed.
  struct Row {
    const char* name;
    int exit_code;
    const char* reply;
    bool display;
    nfdresult_t expected;
  } rows[] = {
      {"cancel", 1, "", true, NFD_CANCEL},
      {"dialog failed", 5, "/x\n", true, NFD_ERROR},
      {"chosen nothing", 0, "\n", true, NFD_ERROR},
      {"no display", 0, "/x\n", false, NFD_ERROR},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_script("zenity", row.reply, row.exit_code);
    if (!row.display) unsetenv("DISPLAY");
    nfdchar_t* raw = nullptr;
    EXPECT_EQ(NFD_OpenDialog("png", nullptr, &raw), row.expected);
    EXPECT_EQ(raw, nullptr);
    // `folder` is both input and output of open_folder, so it needs its own start value to show
    // that a failure leaves it alone.
    fbstring out = "unchanged", folder = "/start";
    EXPECT_FALSE(file_dialogs::open("png", out, ""));
    EXPECT_FALSE(file_dialogs::save("png", out, ""));
    EXPECT_FALSE(file_dialogs::open_folder(folder));
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(folder, "/start");
    // Set again for each row, since the row without a display has removed it.
    setenv("DISPLAY", ":99", 1);
  }

  // No zenity anywhere on PATH.
  setenv("PATH", m_dir.c_str(), 1);
  // PATH now names only the temporary folder, so removing the fake leaves no zenity to find, even
  // on a machine that has one installed.
  stdfs::remove(m_dir / "zenity");
  nfdchar_t* raw = nullptr;
  EXPECT_EQ(NFD_PickFolder("/start", &raw), NFD_ERROR);
  EXPECT_STRNE(NFD_GetError(), "");
}

TEST_F(DesktopFakes, OpenPassesFiltersAndTheDefaultPathOnlyWhenGiven) {
  write_script("zenity", "/pics/a.jpg\n", 0);
  fbstring out;
  // A semicolon separates filters and a comma joins extensions within one, so "png,jpg;pdf"
  // becomes two filter arguments. The empty default path adds no argument.
  ASSERT_TRUE(file_dialogs::open("png,jpg;pdf", out, ""));
  EXPECT_EQ(out, "/pics/a.jpg");
  EXPECT_EQ(read_lines(args_file("zenity")),
            (std::vector<std::string>{"--file-selection", "--file-filter=png,jpg | *.png *.jpg",
                                      "--file-filter=pdf | *.pdf"}));

  // The blanks and the semicolon must arrive inside one argument, which shows that the path is not
  // split or run by a shell. An empty filter list adds no filter argument.
  ASSERT_TRUE(file_dialogs::open("", out, "/pics/old; rm -rf x.jpg"));
  EXPECT_EQ(read_lines(args_file("zenity")),
            (std::vector<std::string>{"--file-selection", "--filename=/pics/old; rm -rf x.jpg"}));
}

TEST_F(DesktopFakes, OpenFolderStartsInsideTheGivenFolderAndReplacesIt) {
  write_script("zenity", "/data/chosen\n", 0);
  fbstring folder = "/data";
  // "/data" is passed as "/data/"; the added slash makes the dialog start in the folder instead of
  // selecting it in its parent.
  ASSERT_TRUE(file_dialogs::open_folder(folder));
  EXPECT_EQ(folder, "/data/chosen");
  EXPECT_EQ(read_lines(args_file("zenity")),
            (std::vector<std::string>{"--file-selection", "--directory", "--filename=/data/"}));
}

TEST(Desktop, MailtoUrlEncodesOnlyTheBody) {
  // In the body, blank, "&", "=", "+" and newline become %20, %26, %3D, %2B and %0A. The address
  // keeps its "@" as given.
  struct Row {
    const char* body;
    const char* expected;
  } rows[] = {
      {"a b&c", "mailto:me@x.org?subject=Hi&body=a%20b%26c"},
      {"", "mailto:me@x.org?subject=Hi&body="},
      {"x=1+2\n", "mailto:me@x.org?subject=Hi&body=x%3D1%2B2%0A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    EXPECT_EQ(utils::mailto_url("me@x.org", "Hi", row.body), row.expected);
  }
}

TEST_F(DesktopFakes, SendEmailAndOpenFolderHandXdgOpenOneUrl) {
  utils::send_email("me@x.org", "Report", "two words & more");
  // The script may still be running when send_email returns, so its record is awaited.
  ASSERT_TRUE(wait_for_file(args_file("xdg-open")));
  EXPECT_EQ(
      read_lines(args_file("xdg-open")),
      std::vector<std::string>{"mailto:me@x.org?subject=Report&body=two%20words%20%26%20more"});

  // Without this the next wait would end at once on the first call's record.
  stdfs::remove(args_file("xdg-open"));
  // Slashes stay, the blank becomes %20, and the two UTF-8 bytes of "ü" are escaped one by one as
  // %C3%BC.
  utils::open_folder("/tmp/a b/ü");
  ASSERT_TRUE(wait_for_file(args_file("xdg-open")));
  EXPECT_EQ(read_lines(args_file("xdg-open")),
            std::vector<std::string>{"file:///tmp/a%20b/%C3%BC"});
}

TEST_F(DesktopFakes, TextThatIsNotAUrlOpensNothing) {
  // Refused texts first, then one good URL: only the good one may reach xdg-open.
  for (const char* bad : {"not a url", "-h", "x.org", "mailto:me@x.org?subject=two words"}) {
    utils::open_url(bad);
  }
  // The subject is not encoded, so its blank makes the whole mailto URL malformed and it is
  // refused like the texts above.
  utils::send_email("me@x.org", "has blank", "body");
  // That nothing was opened gives no signal to wait for; this URL provides one.
  utils::open_url("https://x.org/ok");
  ASSERT_TRUE(wait_for_file(args_file("xdg-open")));
  EXPECT_EQ(read_lines(args_file("xdg-open")), std::vector<std::string>{"https://x.org/ok"});
}

TEST(Desktop, UrlShapeCheck) {
  // A scheme starts with a letter, may go on with digits, "+", "-" and ".", and needs a colon with
  // text after it. A "%" must be followed by two hex digits, so "%4" and "%zz" fail. Blanks,
  // control characters, angle brackets and raw non-ASCII bytes are refused.
  struct Row {
    const char* text;
    bool url;
  } rows[] = {
      {"https://x.org/a?b=c%20d#top", true},
      {"mailto:a@b.c?subject=x&body=y%26", true},
      {"file:///tmp/x", true},
      {"x-app+v1.2:thing", true},
      {"", false},
      {"x.org", false},
      {"-h", false},
      {"1http://x", false},
      {"http:", false},
      {":x", false},
      {"http://a b", false},
      {"http://x/%zz", false},
      {"http://x/%4", false},
      {"http://x/\xC3\xBC", false},
      {"http://x/\n", false},
      {"http://x/<script>", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(platform::looks_like_url(row.text), row.url);
  }
}

TEST(Desktop, MainQueueRunsFunctionsInSubmissionOrder) {
  std::vector<int> ran;
  // `i` is captured by value because the functions run after the loop has ended.
  for (int i = 0; i < 5; ++i) utils::run_in_main_thread([&ran, i] { ran.push_back(i); });
  // A function queued while the queue drains waits for the next drain.
  utils::run_in_main_thread([&ran] { utils::run_in_main_thread([&ran] { ran.push_back(99); }); });
  // Six are the five numbered functions and the one that queues 99; the 99 itself counts in the
  // next drain.
  EXPECT_EQ(utils::drain_main_queue(), 6u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(utils::drain_main_queue(), 1u);
  EXPECT_EQ(ran.back(), 99);
  EXPECT_EQ(utils::drain_main_queue(), 0u);
}

TEST(Desktop, MainQueueTakesWorkFromOtherThreadsAndSurvivesThrowingFunctions) {
  testing::CapturedLog log;
  std::thread::id ran_on;
  std::thread poster([&] {
    utils::run_in_main_thread(std::function<void()>());  // empty: throws when it runs
    utils::run_in_main_thread([&] { ran_on = std::this_thread::get_id(); });
  });
  std::size_t ran = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ran < 2 && std::chrono::steady_clock::now() < deadline) {
    // One drain may catch only the first function if the poster is still between its two calls, so
    // the counts are added up until both have run or the deadline passes.
    ran += utils::drain_main_queue(100ms);
  }
  poster.join();
  // The throwing function counts as run, and the one behind it still gets its turn.
  EXPECT_EQ(ran, 2u);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "run_in_main_thread: bad_function_call");
}

TEST(Desktop, SetThreadNameNamesTheCallingThreadWithinTheKernelLimit) {
  // Linux allows 15 bytes for a thread name plus the terminator, so "task_manager::worker" is cut
  // after the "w". In the last row the two-byte character would fill bytes 15 and 16; it is
  // dropped whole, leaving 14.
  struct Row {
    const char* name;
    const char* expected;
  } rows[] = {
      {"worker", "worker"},
      {"task_manager::worker", "task_manager::w"},
      {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},  // no half character
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char got[64] = {};
    // A thread of its own keeps the test runner's name unchanged, and join makes `got` ready to
    // read.
    std::thread([&] {
      utils::set_thread_name(row.name);
      pthread_getname_np(pthread_self(), got, sizeof got);
    }).join();
    EXPECT_STREQ(got, row.expected);
  }
}

TEST(Desktop, LoadModuleOfAMissingFileLogsOneLineAndGivesNull) {
  testing::CapturedLog log;
  EXPECT_EQ(load_module("/nonexistent/libnothing.so"), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  // rfind with position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(log.lines()[0].rfind("load_input_source_driver: ", 0), 0u) << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("libnothing.so"), std::string::npos);

  EXPECT_EQ(get_proc_addr(nullptr, "cos"), nullptr);
  unload_module(nullptr);  // ignored
}

TEST(Desktop, LoadModuleFindsSymbols) {
  void* libm = load_module("libm.so.6");
  ASSERT_NE(libm, nullptr);
  // The symbol comes back as an untyped pointer; the cast must match the real signature, and the
  // result is valid only until the module is unloaded.
  auto cosine = reinterpret_cast<double (*)(double)>(get_proc_addr(libm, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(get_proc_addr(libm, "no_such_symbol_here"), nullptr);
  unload_module(libm);
}

TEST(Desktop, TimersWriteWholeElapsedUnits) {
  using clock = std::chrono::steady_clock;
  // Starting values well above the expected results expose a timer that never writes.
  unsigned ms = 12345, mcs = 12345;
  const auto before = clock::now();
  {
    // The timers write to the referenced variables when the scope ends, so the values are checked
    // only after it.
    PerfTimerMs t1(ms);
    PerfTimerMcs t2(mcs);
    while (clock::now() - before < 1900us) {
    }
  }
  const auto outer = clock::now() - before;
  // The timers' scope lies inside [before, now]: at least 1.9 ms, at most `outer`, truncated.
  EXPECT_GE(ms, 1u);
  EXPECT_LE(ms, static_cast<unsigned>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(outer).count()));
  // The timers start slightly after `before` and can cover a little less than 1900 microseconds;
  // the bound leaves 100 for that.
  EXPECT_GE(mcs, 1800u);
  EXPECT_LE(mcs, static_cast<unsigned>(
                     std::chrono::duration_cast<std::chrono::microseconds>(outer).count()));
}

TEST(Desktop, ElapsedIsStrictlyMoreThanWholeMilliseconds) {
  const auto t = PerfTimerMs::now();
  const bool at_once = PerfTimerMs::elapsed(t, 0);
  // On a busy machine a whole millisecond may pass between the calls; only a later reading still
  // under 1 ms proves that `at_once` had to be false.
  if (PerfTimerMs::now() - t < std::chrono::milliseconds(1)) {
    EXPECT_FALSE(at_once);
  }
  // One hour is 3600000 ms, one more than this limit. The next limit is 70 minutes, so a slow run
  // cannot reach it.
  EXPECT_TRUE(PerfTimerMs::elapsed(t - std::chrono::hours(1), 3599999));
  EXPECT_FALSE(PerfTimerMs::elapsed(t - std::chrono::hours(1), 3600000 + 600000));
}

TEST(Desktop, TraceIndentFollowsTheDepth) {
  // Negative depths give no blanks, and depths above 16 are capped: 40 still gives 16.
  struct Row {
    std::int32_t depth;
    std::size_t blanks;
  } rows[] = {{0, 0}, {-3, 0}, {1, 1}, {3, 3}, {16, 16}, {40, 16}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.depth);
    DTrace::s_tab = row.depth;
    EXPECT_EQ(DTrace::get_ident(), fbstring(row.blanks, ' '));
  }
  // The objects below count up from the shared depth, so the 40 left by the last row must be
  // cleared first.
  DTrace::s_tab = 0;
  {
    DTrace outer;
    DTrace inner;
    // Two live objects give depth 2; their destructors must bring it back to 0.
    EXPECT_EQ(DTrace::get_ident(), "  ");
  }
  EXPECT_EQ(DTrace::s_tab, 0);
}

}  // namespace
}  // namespace tarn::core
