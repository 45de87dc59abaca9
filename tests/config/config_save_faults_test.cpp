// A configuration save whose system calls fail or are cut short one by one, or whose process
// ends after any of them or inside a write, on each of its roads: the next read gets the
// previous settings (and a failure was logged) or the new ones, the file keeps its permissions
// and nothing is left behind. Also the names of temporary files, the removal of those a killed
// save left, journals made by others, and links that change under the save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config/ConfigProxy.h"
#include "config/FileSave.h"
#include "config/SaveFormat.h"
#include "core/fs.h"
#include "tests/config/config_test_support.h"
#include "tests/config/syscall_faults.h"

namespace tq {
namespace {

using tarn::core::LogLevel;
using testing::Faults;
using testing::LogCapture;
using testing::TempHome;

constexpr mode_t kMode = 0640;
constexpr const char* kException = "Utils::save_config_in exception ";

TqConfig changed_record() {
  TqConfig config;
  config.streamdeck_port = 5000;
  return config;
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The previous file: the reference text with its permissions set apart from the usual 0644.
void put_previous_file(const TempHome& home) {
  testing::write_text(home.config_path(), testing::default_config_text());
  ASSERT_EQ(::chmod(home.config_path().c_str(), kMode), 0);
}

// Saves the changed record with `faults` armed on the application's folder; returns the lines
// logged (the logger's file lies outside that folder).
std::vector<std::string> save_with(const TempHome& home, Faults faults) {
  LogCapture log(home.home(), LogLevel::Default);
  faults.folder = home.app_dir();
  testing::arm(std::move(faults));
  ConfigProxy::save_config_in(changed_record(), home.config_path());
  testing::disarm();
  return log.lines();
}

// Sets the modification time of `path` (not following a link) `seconds` back.
void make_older(const std::string& path, int seconds) {
  const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

constexpr int kElevenMinutes = 11 * 60;

bool has_line_starting(const std::vector<std::string>& lines, const std::string& head) {
  for (const std::string& line : lines) {
    if (line.rfind(head, 0) == 0) return true;
  }
  return false;
}

// The three roads of a save over an existing file, and what sends a save down each.
enum class Road {
  replacing,     // a temporary file renamed over the file
  with_journal,  // in place, the file having a second hard link (outside the folder)
  with_record,   // in place, the folder refusing every new file
};
struct RoadCase {
  const char* name;
  Road road;
};
constexpr RoadCase kRoads[] = {
    {"replacing", Road::replacing},
    {"in place with a journal", Road::with_journal},
    {"in place with a record", Road::with_record},
};

std::string second_link(const TempHome& home) { return home.home() + "/second-link.json"; }

// The previous file `text` (0640) as `road` needs it, alone in its folder.
void put_previous_file(const TempHome& home, Road road, const std::string& text) {
  ::unlink(second_link(home).c_str());
  for (const std::string& name : testing::list_dir(home.app_dir())) {
    ::unlink((home.app_dir() + "/" + name).c_str());
  }
  testing::write_text(home.config_path(), text);
  ASSERT_EQ(::chmod(home.config_path().c_str(), kMode), 0);
  if (road == Road::with_journal) {
    ASSERT_EQ(::link(home.config_path().c_str(), second_link(home).c_str()), 0);
  }
}

Faults faults_on(const TempHome& home, Road road) {
  Faults faults;
  faults.folder = home.app_dir();
  faults.refuse_new_files = road == Road::with_record;
  return faults;
}

// What the configuration reader takes from the file now (finishing or undoing an interrupted
// save); "<unreadable>" when it cannot read it.
std::string next_read(const TempHome& home) {
  try {
    return file_save::read_file(home.config_path());
  } catch (const std::exception&) {
    return "<unreadable>";
  }
}

// Every system call of a save on the folder fails in turn (each error), writes only part of its
// bytes, or writes part and then every later call fails (a disk that has just filled up; putting
// the old bytes back fails too). On every road, a save that logs a failure leaves the previous
// settings for the next read, and one that does not leaves the new ones; a short write alone is
// no failure. After that read the file itself holds exactly what was read, with its permissions
// (and its second link the same), and, after a single fault, nothing else is left in the folder.
TEST(ConfigSaveFaults, EveryFailingCallLeavesThePreviousSettingsOrTheNewOnes) {
  TempHome home;
  const std::string previous = testing::default_config_text();
  const std::string saved = testing::config_text_with("streamdeck_port", "\"5000\"");
  struct Fault {
    const char* name;
    Faults::Kind kind;
    int error;
    bool then_fail;
  };
  const Fault faults[] = {
      {"ENOSPC", Faults::Kind::fail, ENOSPC, false},
      {"EIO", Faults::Kind::fail, EIO, false},
      {"EDQUOT", Faults::Kind::fail, EDQUOT, false},
      {"short write", Faults::Kind::short_write, 0, false},
      {"ENOSPC from here on", Faults::Kind::fail, ENOSPC, true},
      {"short write, then ENOSPC", Faults::Kind::short_write, ENOSPC, true},
  };
  for (const RoadCase& road : kRoads) {
    // Count the calls of a save that meets no fault (and check that save itself).
    put_previous_file(home, road.road, previous);
    testing::arm(faults_on(home, road.road));
    ConfigProxy::save_config_in(changed_record(), home.config_path());
    const int total = testing::disarm();
    ASSERT_GT(total, 5) << "the fault shim sees the save's calls";
    EXPECT_EQ(testing::read_text(home.config_path()), saved) << road.name;
    EXPECT_EQ(mode_of(home.config_path()), kMode) << road.name;

    for (const Fault& fault : faults) {
      for (int call = 1; call <= total; ++call) {
        SCOPED_TRACE(std::string(road.name) + ", " + fault.name + " at call " +
                     std::to_string(call) + " of " + std::to_string(total));
        put_previous_file(home, road.road, previous);
        Faults f = faults_on(home, road.road);
        f.kind = fault.kind;
        f.error = fault.error;
        f.first = call;
        f.then_fail = fault.then_fail;
        const auto lines = save_with(home, f);
        const bool failed = has_line_starting(lines, kException);
        const std::string read = next_read(home);
        EXPECT_EQ(read, failed ? previous : saved);
        if (fault.kind == Faults::Kind::short_write && !fault.then_fail) {
          EXPECT_FALSE(failed);
        }
        EXPECT_EQ(testing::read_text(home.config_path()), read);
        if (road.road == Road::with_journal) {
          EXPECT_EQ(testing::read_text(second_link(home)), read);
        }
        EXPECT_EQ(mode_of(home.config_path()), kMode);
        // A save that failed throughout may leave its temporary file for a later save to
        // remove (ConfigSaveFaults.NextSaveRemovesOnlyTemporaryFilesOfEndedProcesses).
        if (!fault.then_fail) {
          EXPECT_EQ(testing::list_dir(home.app_dir()),
                    std::vector<std::string>{"config_1_10.json"});
        }
      }
    }
  }
}

// The previous file's text with `directory` as its screengrab_directory: a long one makes the
// file longer than the new one, a short one shorter.
std::string text_with_directory(const std::string& directory, const char* port = nullptr) {
  std::string text =
      testing::config_text_with("screengrab_directory", ("\"" + directory + "\"").c_str());
  if (port != nullptr) text = testing::config_text_with("streamdeck_port", port, text);
  return text;
}

// A save in place ends after any of its system calls, or in the middle of any of its writes
// (half the bytes written), with the new content shorter and longer than the old, on both
// in-place roads. The next read always gets the previous settings or the new ones, and leaves
// the file holding exactly them (the second link too) with nothing beside it; a read that has to
// put the file right, itself ended after any of its calls, changes nothing of that. Prints, per
// case, the kills made and how many left a file that read as neither.
TEST(ConfigSaveFaults, InPlaceSaveKilledAnywhereReadsAsThePreviousOrTheNewSettings) {
  TempHome home;
  const std::string long_directory(3000, 'd');
  const std::string short_directory = "shots";
  struct Size {
    const char* name;
    std::string old_directory;
    std::string new_directory;
  };
  const Size sizes[] = {
      {"new content shorter", long_directory, short_directory},
      {"new content longer", short_directory, long_directory},
  };
  for (const RoadCase& road : kRoads) {
    if (road.road == Road::replacing) continue;
    for (const Size& size : sizes) {
      const std::string previous = text_with_directory(size.old_directory);
      const std::string saved = text_with_directory(size.new_directory, "\"5000\"");
      TqConfig record = changed_record();
      record.screengrab_directory = size.new_directory;

      put_previous_file(home, road.road, previous);
      std::vector<std::string> calls;
      Faults counting = faults_on(home, road.road);
      counting.trace = &calls;
      testing::arm(counting);
      ConfigProxy::save_config_in(record, home.config_path());
      testing::disarm();
      ASSERT_EQ(testing::read_text(home.config_path()), saved);

      int kills = 0;
      int neither = 0;
      int read_kills = 0;
      int read_neither = 0;
      for (std::size_t call = 1; call <= calls.size(); ++call) {
        const std::string& name = calls[call - 1];
        const bool is_write = name == "pwrite" || name == "write";
        for (const Faults::Kind kind : {Faults::Kind::exit_after, Faults::Kind::exit_inside}) {
          if (kind == Faults::Kind::exit_inside && !is_write) continue;
          SCOPED_TRACE(std::string(road.name) + ", " + size.name + ", killed " +
                       (kind == Faults::Kind::exit_inside ? "inside " : "after ") + name +
                       " (call " + std::to_string(call) + ")");
          put_previous_file(home, road.road, previous);
          const pid_t child = ::fork();
          ASSERT_GE(child, 0);
          if (child == 0) {
            Faults f = faults_on(home, road.road);
            f.kind = kind;
            f.first = static_cast<int>(call);
            testing::arm(f);
            ConfigProxy::save_config_in(record, home.config_path());
            ::_exit(0);
          }
          int status = 0;
          ASSERT_EQ(::waitpid(child, &status, 0), child);
          ASSERT_TRUE(WIFEXITED(status));
          ASSERT_EQ(WEXITSTATUS(status), Faults::kExitStatus);
          ++kills;
          // What the kill left, for the read that puts it right to be killed as well.
          const std::string journal = home.config_path() + ".journal";
          const std::string left = testing::read_text(home.config_path());
          const bool left_journal = ::access(journal.c_str(), F_OK) == 0;
          const std::string left_record = testing::read_text(journal);
          const bool to_put_right = left_journal || (left != previous && left != saved);
          const auto put_back = [&] {
            testing::write_text(home.config_path(), left);
            if (left_journal) testing::write_text(journal, left_record);
          };
          const std::string read = next_read(home);
          const bool whole = read == previous || read == saved;
          if (!whole) ++neither;
          EXPECT_TRUE(whole);
          EXPECT_EQ(testing::read_text(home.config_path()), read);
          if (road.road == Road::with_journal) {
            EXPECT_EQ(testing::read_text(second_link(home)), read);
          }
          EXPECT_EQ(mode_of(home.config_path()), kMode);
          EXPECT_EQ(testing::list_dir(home.app_dir()),
                    std::vector<std::string>{"config_1_10.json"});
          if (!to_put_right) continue;

          // The read that puts it right, ended after each of its calls in turn, leaves what the
          // next read still turns into the same settings.
          for (int read_call = 1;; ++read_call) {
            SCOPED_TRACE("read ended after call " + std::to_string(read_call));
            put_back();
            const pid_t reader = ::fork();
            ASSERT_GE(reader, 0);
            if (reader == 0) {
              Faults f = faults_on(home, road.road);
              f.kind = Faults::Kind::exit_after;
              f.first = read_call;
              testing::arm(f);
              next_read(home);
              ::_exit(0);
            }
            ASSERT_EQ(::waitpid(reader, &status, 0), reader);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 0) break;  // the read has fewer calls
            ASSERT_EQ(WEXITSTATUS(status), Faults::kExitStatus);
            ++read_kills;
            const std::string again = next_read(home);
            if (again != read) ++read_neither;
            EXPECT_EQ(again, read);
            EXPECT_EQ(testing::read_text(home.config_path()), read);
          }
        }
      }
      std::printf(
          "[ figures  ] %s, %s: %d kills, %d left a file that read as neither; %d kills of the "
          "read putting it right, %d changed what it reads as\n",
          road.name, size.name, kills, neither, read_kills, read_neither);
      EXPECT_GT(read_kills, 0);
      EXPECT_GT(kills, 10);
    }
  }
}

// A journal beside the file is applied only when whoever made it may write the file anyway: one
// planted by another user is removed unread, one of this user is applied and then removed.
TEST(ConfigSaveFaults, JournalIsAppliedOnlyWhenItsMakerMayWriteTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a journal of another user";
  TempHome home;
  const std::string previous = testing::default_config_text();
  const std::string planted = testing::config_text_with("streamdeck_ip", "\"evil.example\"");
  const std::string journal = home.config_path() + ".journal";
  constexpr uid_t kOther = 1001;
  struct Row {
    const char* name;
    uid_t owner;
    mode_t file_mode;
    bool applied;
  };
  const Row rows[] = {
      {"another user's, file 0644", kOther, 0644, false},
      {"another user's, file writable by all", kOther, 0666, true},
      {"this user's", 0, 0644, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::write_text(home.config_path(), previous);
    ASSERT_EQ(::chmod(home.config_path().c_str(), row.file_mode), 0);
    testing::write_text(journal, save_format::encode_record(0, 0, planted));
    ASSERT_EQ(::chown(journal.c_str(), row.owner, row.owner), 0);
    EXPECT_EQ(next_read(home), row.applied ? planted : previous);
    EXPECT_EQ(testing::read_text(home.config_path()), row.applied ? planted : previous);
    EXPECT_EQ(testing::list_dir(home.app_dir()), std::vector<std::string>{"config_1_10.json"});
  }
}

// While a save holds the file's lock (in progress in another process), a read works the settings
// out from what it finds but changes nothing: cutting off a record still being appended, or
// removing a journal still being written, would take the running save's safety away. Once the
// lock is free the read puts the file right.
TEST(ConfigSaveFaults, ReadDuringASaveChangesNothing) {
  TempHome home;
  const std::string previous = testing::default_config_text();
  const std::string saved = testing::config_text_with("streamdeck_port", "\"5000\"");
  const std::string journal = home.config_path() + ".journal";
  const std::string record = save_format::encode_record(previous.size(), saved.size(), saved);
  struct Row {
    const char* name;
    std::string file;
    std::string journal;  // none when empty
    const std::string& reads_as;
  };
  const Row rows[] = {
      {"record being appended", previous + record.substr(0, record.size() / 2), "", previous},
      {"record whole", previous + record, "", saved},
      {"journal being written", previous, save_format::encode_record(0, 0, saved).substr(0, 40),
       previous},
      {"journal whole", previous, save_format::encode_record(0, 0, saved), saved},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::write_text(home.config_path(), row.file);
    if (!row.journal.empty()) testing::write_text(journal, row.journal);
    const int saver = ::open(home.config_path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(saver, 0);
    ASSERT_EQ(::flock(saver, LOCK_EX), 0);
    EXPECT_EQ(file_save::read_file(home.config_path()), row.reads_as);
    EXPECT_EQ(testing::read_text(home.config_path()), row.file);
    EXPECT_EQ(testing::read_text(journal), row.journal);
    ::close(saver);
    EXPECT_EQ(file_save::read_file(home.config_path()), row.reads_as);
    EXPECT_EQ(testing::read_text(home.config_path()), row.reads_as);
    EXPECT_EQ(testing::list_dir(home.app_dir()), std::vector<std::string>{"config_1_10.json"});
  }
}

// A process that must never write the file (the Stream Deck plugin reads the application's) gets
// the settings an interrupted save meant, and leaves the file and its journal for the
// application's own next read to put right.
TEST(ConfigSaveFaults, ReaderThatMayNotWriteOnlyWorksTheSettingsOut) {
  TempHome home;
  const std::string previous = testing::default_config_text();
  const std::string saved = testing::config_text_with("streamdeck_port", "\"5000\"");
  const std::string journal = home.config_path() + ".journal";
  const std::string record = save_format::encode_record(previous.size(), saved.size(), saved);
  file_save::set_repair_on_read(false);
  struct Row {
    const char* name;
    std::string file;
    std::string journal;  // none when empty
  };
  const Row rows[] = {
      {"record at the end", previous + record, ""},
      {"journal beside", previous, save_format::encode_record(0, 0, saved)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ::unlink(journal.c_str());
    testing::write_text(home.config_path(), row.file);
    if (!row.journal.empty()) testing::write_text(journal, row.journal);
    EXPECT_EQ(file_save::read_file(home.config_path()), saved);
    EXPECT_EQ(testing::read_text(home.config_path()), row.file);
    if (!row.journal.empty()) EXPECT_EQ(testing::read_text(journal), row.journal);
  }
}

// A journal that outlived its save is never applied over a later save through a temporary file,
// whether the file is still there or not.
TEST(ConfigSaveFaults, SaveThroughATemporaryFileSettlesAJournalFirst) {
  TempHome home;
  const std::string stale = testing::config_text_with("streamdeck_ip", "\"stale.example\"");
  const std::string saved = testing::config_text_with("streamdeck_port", "\"5000\"");
  const std::string journal = home.config_path() + ".journal";
  for (const bool file_there : {true, false}) {
    SCOPED_TRACE(file_there ? "beside the file" : "without a file");
    ::unlink(home.config_path().c_str());
    if (file_there) testing::write_text(home.config_path(), testing::default_config_text());
    testing::write_text(journal, save_format::encode_record(0, 0, stale));
    ConfigProxy::save_config_in(changed_record(), home.config_path());
    EXPECT_EQ(next_read(home), saved);
    EXPECT_EQ(testing::list_dir(home.app_dir()), std::vector<std::string>{"config_1_10.json"});
  }
}

// An in-place save waits only a little for another one holding the file's lock, then fails and
// leaves the previous settings.
TEST(ConfigSaveFaults, InPlaceSaveGivesUpOnAFileLockedByAnotherSave) {
  TempHome home;
  put_previous_file(home, Road::with_journal, testing::default_config_text());
  const int other = ::open(home.config_path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const auto lines = save_with(home, faults_on(home, Road::with_journal));
  ::close(other);
  EXPECT_TRUE(has_line_starting(lines, kException + home.config_path() + ": cannot lock file"));
  EXPECT_EQ(testing::read_text(home.config_path()), testing::default_config_text());
  EXPECT_EQ(testing::list_dir(home.app_dir()), std::vector<std::string>{"config_1_10.json"});
}

// The process ends right after any call of a save (on the road through a temporary file): the
// file is the previous one or the new one, never something between, and the next save removes
// the temporary file the ended one may have left.
TEST(ConfigSaveFaults, SaveKilledAfterAnyCallLeavesAWholeFileAndTheNextSaveCleansUp) {
  TempHome home;
  const std::string previous = testing::default_config_text();
  const std::string saved = testing::config_text_with("streamdeck_port", "\"5000\"");
  put_previous_file(home);
  Faults counting;
  counting.folder = home.app_dir();
  testing::arm(counting);
  ConfigProxy::save_config_in(changed_record(), home.config_path());
  const int total = testing::disarm();

  int leftovers = 0;
  for (int call = 1; call <= total; ++call) {
    SCOPED_TRACE("ended after call " + std::to_string(call));
    put_previous_file(home);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Faults f;
      f.folder = home.app_dir();
      f.kind = Faults::Kind::exit_after;
      f.first = call;
      testing::arm(f);
      ConfigProxy::save_config_in(changed_record(), home.config_path());
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), Faults::kExitStatus);
    const std::string now = testing::read_text(home.config_path());
    EXPECT_TRUE(now == previous || now == saved);
    EXPECT_EQ(mode_of(home.config_path()), kMode);
    if (testing::list_dir(home.app_dir()).size() > 1) ++leftovers;
    // Only a temporary file that has not changed for ten minutes counts as left behind.
    for (const std::string& name : testing::list_dir(home.app_dir())) {
      if (name != "config_1_10.json") make_older(home.app_dir() + "/" + name, kElevenMinutes);
    }

    ConfigProxy::save_config_in(changed_record(), home.config_path());
    EXPECT_EQ(testing::read_text(home.config_path()), saved);
    EXPECT_EQ(testing::list_dir(home.app_dir()), std::vector<std::string>{"config_1_10.json"});
  }
  EXPECT_GT(leftovers, 0) << "some ended save leaves its temporary file for the next one";
}

// A pid that belonged to a process that has ended.
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// Only temporary files of the configuration file whose process is gone and that have not changed
// for ten minutes are removed: a pid unknown here may be a writer on another machine sharing the
// folder, or in another pid namespace, in the middle of its save.
TEST(ConfigSaveFaults, NextSaveRemovesOnlyTemporaryFilesOfEndedProcesses) {
  TempHome home;
  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getpid());
  const std::string dir = home.app_dir() + "/";
  const std::vector<std::string> removed = {
      "config_1_10.json.tmp-" + dead + "-a7Kq02ZxPm1B",  // this version's naming
      "config_1_10.json.tmp-" + dead + "-3",             // the earlier counter naming
  };
  const std::vector<std::string> kept = {
      "config_1_10.json.tmp-" + dead + "-Zq81mNb40pXc",   // unknown pid, changed just now
      "config_1_10.json.tmp-" + dead + "-Fut0reMt1me9",   // unknown pid, changed "in the future"
      "config_1_10.json.tmp-" + alive + "-a7Kq02ZxPm1B",  // a save in progress
      "other.json.tmp-" + dead + "-a7Kq02ZxPm1B",         // another file's
      "config_1_10.json.tmp-abc",                         // not this naming
      "config_1_10.json.tmp-" + dead + "-",
      "config_1_10.json.tmp-" + dead + "-x.y",
      "config_1_10.json.tmp-" + dead + "-link",    // a link, not a file
      "config_1_10.json.tmp-" + dead + "-folder",  // a folder
      "notes.txt",
  };
  for (const std::string& name : removed) testing::write_text(dir + name, "x");
  for (const std::string& name : kept) {
    if (name.find("-link") != std::string::npos) {
      ASSERT_EQ(::symlink("/nonexistent", (dir + name).c_str()), 0);
    } else if (name.find("-folder") != std::string::npos) {
      ASSERT_TRUE(tarn::fs::create_directory(dir + name));
    } else {
      testing::write_text(dir + name, "x");
    }
    if (name.find("-Zq81mNb40pXc") != std::string::npos) continue;
    const bool future = name.find("-Fut0reMt1me9") != std::string::npos;
    make_older(dir + name, future ? -kElevenMinutes : kElevenMinutes);
  }
  for (const std::string& name : removed) make_older(dir + name, kElevenMinutes);

  ConfigProxy::save_config_in(changed_record(), home.config_path());

  std::vector<std::string> expected = kept;
  expected.push_back("config_1_10.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::list_dir(home.app_dir()), expected);
}

// Files planted at every name the save could predict (its pid and a counter) are never written:
// the temporary file is created new under a name nobody knew.
TEST(ConfigSaveFaults, PlantedTemporaryNamesAreNeverWritten) {
  TempHome home;
  const std::string outside = home.home() + "/outside.txt";
  testing::write_text(outside, "mine");
  const std::string head = home.config_path() + ".tmp-" + std::to_string(::getpid()) + "-";
  for (int n = 0; n < 100; ++n) {
    ASSERT_EQ(::link(outside.c_str(), (head + std::to_string(n)).c_str()), 0);
  }
  for (int n = 0; n < 3; ++n) ConfigProxy::save_config_in(changed_record(), home.config_path());
  EXPECT_EQ(testing::read_text(outside), "mine");
  EXPECT_EQ(testing::read_text(home.config_path()),
            testing::config_text_with("streamdeck_port", "\"5000\""));
}

// A failing stat or fchmod must not turn a 0640 file into a new one with the usual permissions.
TEST(ConfigSaveFaults, PermissionsThatCannotBeKeptFailTheSave) {
  TempHome home;
  put_previous_file(home);
  // On a path that is not a link the first call is the lstat looking for links, the second the
  // stat of the file being replaced. (A failing fchmod or fchown is in the sweep above.)
  Faults f;
  f.kind = Faults::Kind::fail;
  f.error = EIO;
  f.first = 2;
  const auto lines = save_with(home, f);
  EXPECT_TRUE(has_line_starting(
      lines, kException + home.config_path() + ": cannot open file (Input/output error)"));
  EXPECT_EQ(testing::read_text(home.config_path()), testing::default_config_text());
  EXPECT_EQ(mode_of(home.config_path()), kMode);
}

// The replacing file gets the previous one's owner and group where the process may give files
// away (as root here); elsewhere only that right may be missing.
TEST(ConfigSaveFaults, ReplacingKeepsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  TempHome home;
  put_previous_file(home);
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown(home.config_path().c_str(), kNobody, kNobody), 0);
  ConfigProxy::save_config_in(changed_record(), home.config_path());
  struct stat info {};
  ASSERT_EQ(::stat(home.config_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
  EXPECT_EQ(info.st_mode & 07777, kMode);
  EXPECT_EQ(testing::read_text(home.config_path()),
            testing::config_text_with("streamdeck_port", "\"5000\""));
}

// Where giving the new file the previous owner is refused after all (fchown failing with EPERM,
// as in a user namespace that maps no other user), the save goes in place rather than hand the
// file to us. Whichever call is refused, the owner stays, and the file is the previous one or the
// new one.
TEST(ConfigSaveFaults, RefusedOwnerChangeNeverHandsTheFileOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set up a file of another user";
  TempHome home;
  constexpr uid_t kNobody = 65534;
  const auto put_others_file = [&] {
    put_previous_file(home);
    ASSERT_EQ(::chown(home.config_path().c_str(), kNobody, kNobody), 0);
  };
  put_others_file();
  Faults counting;
  counting.folder = home.app_dir();
  testing::arm(counting);
  ConfigProxy::save_config_in(changed_record(), home.config_path());
  const int total = testing::disarm();

  const std::string previous = testing::default_config_text();
  const std::string saved = testing::config_text_with("streamdeck_port", "\"5000\"");
  int saved_in_place = 0;
  for (int call = 1; call <= total; ++call) {
    SCOPED_TRACE("EPERM at call " + std::to_string(call) + " of " + std::to_string(total));
    put_others_file();
    struct stat before {};
    ASSERT_EQ(::stat(home.config_path().c_str(), &before), 0);
    Faults f;
    f.kind = Faults::Kind::fail;
    f.error = EPERM;
    f.first = call;
    save_with(home, f);
    struct stat after {};
    ASSERT_EQ(::stat(home.config_path().c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, kNobody);
    EXPECT_EQ(after.st_gid, kNobody);
    EXPECT_EQ(after.st_mode & 07777, kMode);
    const std::string now = testing::read_text(home.config_path());
    EXPECT_TRUE(now == previous || now == saved);
    if (now == saved && after.st_ino == before.st_ino) ++saved_in_place;
    EXPECT_EQ(testing::list_dir(home.app_dir()), std::vector<std::string>{"config_1_10.json"});
  }
  EXPECT_GT(saved_in_place, 0) << "the refused fchown leads to a save in place";
}

// A link whose target is replaced by a much longer one between the save's look at it and its
// reading: the save follows the whole new target, not a cut-off part of it.
TEST(ConfigSaveFaults, LinkGrowingUnderTheSaveIsFollowedWhole) {
  TempHome home;
  const std::string short_target = home.home() + "/a.json";
  const std::string long_folder = home.home() + "/" + std::string(200, 'd');
  ASSERT_TRUE(tarn::fs::create_directories(long_folder + "/" + std::string(200, 'e')));
  const std::string long_target = long_folder + "/" + std::string(200, 'e') + "/b.json";
  ASSERT_EQ(::symlink(short_target.c_str(), home.config_path().c_str()), 0);
  const std::string replacement = home.app_dir() + "/replacement";
  ASSERT_EQ(::symlink(long_target.c_str(), replacement.c_str()), 0);

  Faults f;
  bool replaced = false;
  f.before_readlink = [&](const char* path) {
    if (replaced || home.config_path() != path) return;
    replaced = true;
    ASSERT_EQ(::rename(replacement.c_str(), home.config_path().c_str()), 0);
  };
  save_with(home, f);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(testing::read_text(long_target),
            testing::config_text_with("streamdeck_port", "\"5000\""));
  EXPECT_EQ(testing::read_text(short_target), "");
}

}  // namespace
}  // namespace tq
