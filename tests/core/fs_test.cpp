/*
 * Checks path functions on plain strings through tables, and disk functions inside a fresh
 * temporary folder for each test. Two ways of failing are kept apart: calls that create, remove,
 * rename or copy return false, while queries, folder listing and the temporary folder lookup throw
 * a Boost filesystem_error when they cannot answer. The fixture writes and reads files through
 * standard streams, so results on disk are judged without relying on the functions under test.
 */
#include "core/fs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using tarn::fbstring;
namespace fs = tarn::fs;

// A fresh folder under the system's temporary folder, removed with everything in it afterwards.
class FsTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::get_temp_dir() + "/tarn_fs_test_XXXXXX";
    // mkdtemp fills in the X's inside the string's own buffer, so `pattern` is the real path from
    // here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
  }
  // Calls Boost directly, so cleanup does not depend on fs::remove_all, which is itself under
  // test.
  void TearDown() override { boost::filesystem::remove_all(m_root); }

  // Joins by hand, so the fixture does not depend on fs::combine.
  fbstring path(const fbstring& name) const { return m_root + "/" + name; }

  // The temporary stream closes at the end of the statement, so the text is written out before the
  // next call looks at the file. Existing content is replaced; the parent folder must already
  // exist.
  static void write(const fbstring& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, so tests that need its absence ask fs::exists.
  static std::string read(const fbstring& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fbstring m_root;
};

TEST(FsPath, CombineJoinsByTheJoiningRule) {
  struct Row {
    std::vector<fbstring> parts;
    fbstring expected;
  };
  // Empty parts are skipped, and a slash is added only where neither side has one; two meeting
  // slashes are both kept. In the last row "a/b" takes "/d" without a new slash, then "e/" gives
  // "a/b/d/e/", and "/f" makes it "a/b/d/e//f".
  const Row rows[] = {
      {{"a", "b"}, "a/b"},
      {{"a/", "b"}, "a/b"},
      {{"a", "/b"}, "a/b"},
      {{"a/", "/b"}, "a//b"},
      {{"", "b"}, "b"},
      {{"a", ""}, "a"},
      {{"a", "", "b"}, "a/b"},
      {{"/", "b"}, "/b"},
      {{"a", "b", "c", "d"}, "a/b/c/d"},
      {{"a", "b/", "c", "d", "e"}, "a/b/c/d/e"},
      {{"a", "b", "", "d", "e", "f"}, "a/b/d/e/f"},
      {{"a", "b", "", "/d", "e/", "/f"}, "a/b/d/e//f"},
  };
  for (const Row& row : rows) {
    const auto& p = row.parts;
    SCOPED_TRACE(::testing::PrintToString(p));
    fbstring got;
    // Each count of parts is a separate overload. A row of another size would leave `got` empty
    // and fail the comparison.
    switch (p.size()) {
      case 2:
        got = fs::combine(p[0], p[1]);
        break;
      case 3:
        got = fs::combine(p[0], p[1], p[2]);
        break;
      case 4:
        got = fs::combine(p[0], p[1], p[2], p[3]);
        break;
      case 5:
        got = fs::combine(p[0], p[1], p[2], p[3], p[4]);
        break;
      case 6:
        got = fs::combine(p[0], p[1], p[2], p[3], p[4], p[5]);
        break;
    }
    EXPECT_EQ(got, row.expected);
  }
}

TEST(FsPath, DecompositionFollowsTheRules) {
  struct Row {
    fbstring input, parent, name, stem, ext;
  };
  // Stem and extension always add up to the name, split at its last dot: "b.tar.gz" gives "b.tar"
  // and ".gz". A name like ".profile" is all extension, while "." and ".." have none. A trailing
  // slash gives the name ".", and a doubled slash does not stay in the parent.
  const Row rows[] = {
      {"a/b/c", "a/b", "c", "c", ""},
      {"a/b/", "a/b", ".", ".", ""},
      {"/a", "/", "a", "a", ""},
      {"a", "", "a", "a", ""},
      {"/", "", "/", "/", ""},
      {"", "", "", "", ""},
      {"a/b.tar.gz", "a", "b.tar.gz", "b.tar", ".gz"},
      {"a/.profile", "a", ".profile", "", ".profile"},
      {"a/b.", "a", "b.", "b", "."},
      {"a/..", "a", "..", "..", ""},
      {"a//b", "a", "b", "b", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("input: \"" + row.input + "\"");
    EXPECT_EQ(fs::parent_path(row.input), row.parent);
    EXPECT_EQ(fs::filename(row.input), row.name);
    EXPECT_EQ(fs::stem(row.input), row.stem);
    EXPECT_EQ(fs::extension(row.input), row.ext);
  }
}

TEST(FsPath, ChangeExtensionReplacesTheLastExtension) {
  struct Row {
    fbstring input, ext, expected;
  };
  // The dot before the new extension is optional, and an empty one removes the old. Only the last
  // extension changes, and since ".profile" is all extension, it becomes ".x".
  const Row rows[] = {
      {"a/b.txt", "json", "a/b.json"},
      {"a/b.txt", ".json", "a/b.json"},
      {"a/b.txt", "", "a/b"},
      {"a/b", "log", "a/b.log"},
      {"a/b.tar.gz", "zip", "a/b.tar.zip"},
      {"a/.profile", "x", "a/.x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input + " + " + row.ext);
    EXPECT_EQ(fs::change_extension(row.input, row.ext), row.expected);
  }
}

TEST_F(FsTempDir, QueriesSeeFilesFoldersAndMissingPaths) {
  write(path("file"), "x");
  EXPECT_TRUE(fs::exists(m_root));
  EXPECT_TRUE(fs::is_directory(m_root));
  EXPECT_TRUE(fs::exists(path("file")));
  EXPECT_FALSE(fs::is_directory(path("file")));
  EXPECT_FALSE(fs::exists(path("missing")));
  EXPECT_FALSE(fs::is_directory(path("missing")));
  // A path through a regular file is simply absent.
  EXPECT_NO_THROW(EXPECT_FALSE(fs::exists(path("file/sub"))));
  EXPECT_NO_THROW(EXPECT_FALSE(fs::is_directory(path("file/sub"))));
  // A loop of links cannot be examined: an error carrying ELOOP, not a missing path.
  boost::filesystem::create_symlink("loop", path("loop"));
  // The link's target is its own name, so following it never ends. Both queries have the same
  // signature and must fail the same way.
  for (bool (*query)(const fbstring&) : {&fs::exists, &fs::is_directory}) {
    try {
      query(path("loop"));
      ADD_FAILURE() << "no exception for a loop of links";
    } catch (const boost::filesystem::filesystem_error& e) {
      EXPECT_EQ(e.code().value(), ELOOP) << e.what();
      // The error must name the path that was asked about, so a caller can report it.
      EXPECT_EQ(e.path1().string(), path("loop"));
    }
  }
}

TEST_F(FsTempDir, CreateDirectoriesReportsOnlyErrors) {
  const fbstring deep = path("a/b/c");
  // True means that the folder is there afterwards, not that this call made it, so repeating the
  // call also succeeds.
  EXPECT_TRUE(fs::create_directories(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(fs::create_directories(deep)) << "an existing folder is no error";
  EXPECT_FALSE(fs::create_directories(""));

  write(path("file"), "x");
  EXPECT_FALSE(fs::create_directories(path("file/sub/more")));
  // The failed call must leave nothing behind below the regular file.
  EXPECT_FALSE(fs::exists(path("file/sub")));

  // Makes the last level only; unlike create_directories it fails when the parent is missing.
  EXPECT_TRUE(fs::create_directory(path("one")));
  EXPECT_TRUE(fs::create_directory(path("one")));
  EXPECT_FALSE(fs::create_directory(path("none/two"))) << "its parent is missing";
  EXPECT_FALSE(fs::create_directory(path("file"))) << "a file is in the way";
}

TEST_F(FsTempDir, RemoveReportsOnlyErrors) {
  // A missing path counts as success because nothing is left to remove.
  EXPECT_TRUE(fs::remove(path("missing")));
  EXPECT_TRUE(fs::remove_all(path("missing")));

  ASSERT_TRUE(fs::create_directories(path("full/sub")));
  write(path("full/sub/file"), "x");
  // Plain remove takes files and empty folders. A refusal must leave the contents in place, and
  // the folder "full/sub" can go once its file is gone.
  EXPECT_FALSE(fs::remove(path("full"))) << "a folder that is not empty";
  EXPECT_TRUE(fs::exists(path("full/sub/file")));
  EXPECT_TRUE(fs::remove(path("full/sub/file")));
  EXPECT_FALSE(fs::exists(path("full/sub/file")));
  EXPECT_TRUE(fs::remove(path("full/sub")));

  write(path("full/other"), "x");
  EXPECT_TRUE(fs::remove_all(path("full")));
  EXPECT_FALSE(fs::exists(path("full")));
}

TEST_F(FsTempDir, RenameMovesAndReportsAMissingSource) {
  write(path("from"), "data");
  EXPECT_TRUE(fs::rename(path("from"), path("to")));
  EXPECT_FALSE(fs::exists(path("from")));
  EXPECT_EQ(read(path("to")), "data");
  // The first rename has already moved "from" away, so here the source is missing.
  EXPECT_FALSE(fs::rename(path("from"), path("again")));
}

TEST_F(FsTempDir, CopyFileOverwritesOnlyWhenAsked) {
  write(path("src"), "new");
  // The last argument allows overwriting; it makes no difference while the target does not exist.
  EXPECT_TRUE(fs::copy_file(path("src"), path("fresh"), false));
  EXPECT_EQ(read(path("fresh")), "new");

  write(path("dst"), "old");
  EXPECT_FALSE(fs::copy_file(path("src"), path("dst"), false));
  EXPECT_EQ(read(path("dst")), "old");
  EXPECT_TRUE(fs::copy_file(path("src"), path("dst"), true));
  EXPECT_EQ(read(path("dst")), "new");

  // Even with overwriting allowed, a missing source fails and must not leave an empty target.
  EXPECT_FALSE(fs::copy_file(path("missing"), path("x"), true));
  EXPECT_FALSE(fs::exists(path("x")));
}

TEST_F(FsTempDir, CopyNeverOverwritesAndCopiesAFolderOneLevelDeep) {
  write(path("src"), "new");
  write(path("dst"), "old");
  // Unlike in copy_file, the flag does not allow overwriting: both values are refused and the old
  // content stays.
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    EXPECT_FALSE(fs::copy(path("src"), path("dst"), flag));
    EXPECT_EQ(read(path("dst")), "old");
  }
  EXPECT_TRUE(fs::copy(path("src"), path("copy"), false));
  EXPECT_EQ(read(path("copy")), "new");

  ASSERT_TRUE(fs::create_directories(path("dir/sub")));
  write(path("dir/file"), "f");
  write(path("dir/sub/deep"), "d");
  // Files directly in the folder are copied and its subfolders are created, but left empty, so
  // "deep" does not arrive.
  EXPECT_TRUE(fs::copy(path("dir"), path("dir2"), false));
  EXPECT_EQ(read(path("dir2/file")), "f");
  EXPECT_TRUE(fs::is_directory(path("dir2/sub")));
  EXPECT_FALSE(fs::exists(path("dir2/sub/deep")));

  EXPECT_FALSE(fs::copy(path("missing"), path("x"), false));
}

TEST_F(FsTempDir, EnumDirReportsEachEntryByFullPath) {
  ASSERT_TRUE(fs::create_directories(path("dir/sub")));
  write(path("dir/file"), "x");
  write(path("dir/sub/deep"), "x");
  boost::filesystem::create_symlink("file", path("dir/link"));

  // A trailing slash on the folder must not put a second slash into the reported paths.
  for (const fbstring& dir : {path("dir"), path("dir/")}) {
    SCOPED_TRACE(dir);
    std::vector<fbstring> seen;
    fs::enum_dir(dir, [&](const fbstring& entry) { seen.push_back(entry); });
    // Folder entries come in no fixed order, so they are sorted before comparing.
    std::sort(seen.begin(), seen.end());
    // The link is reported under its own path, not its target's, and "sub" is listed without being
    // entered, so "deep" is absent.
    EXPECT_EQ(seen, (std::vector<fbstring>{path("dir/file"), path("dir/link"), path("dir/sub")}));
  }

  // An empty callback is accepted, although calling an empty std::function would throw.
  EXPECT_NO_THROW(fs::enum_dir(path("dir"), fs::EnumDirCallback{}));
}

TEST_F(FsTempDir, EnumDirOnEmptyFolderCallsNothingAndOnMissingFolderThrows) {
  ASSERT_TRUE(fs::create_directory(path("empty")));
  int calls = 0;
  const auto count = [&](const fbstring&) { ++calls; };
  fs::enum_dir(path("empty"), count);
  EXPECT_EQ(calls, 0);

  EXPECT_THROW(fs::enum_dir(path("missing"), count), boost::filesystem::filesystem_error);
  write(path("file"), "x");
  // A regular file fails like a missing folder, and in neither case may the callback run first.
  EXPECT_THROW(fs::enum_dir(path("file"), count), boost::filesystem::filesystem_error);
  EXPECT_EQ(calls, 0);
}

TEST(FsTemp, GetTempDirFollowsTmpdir) {
  const fbstring dir = fs::get_temp_dir();
  EXPECT_FALSE(dir.empty());
  EXPECT_TRUE(fs::is_directory(dir));

  const char* old_tmpdir = getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer from getenv.
  const std::string saved = old_tmpdir ? old_tmpdir : "";
  std::string own = dir + "/tarn_fs_tmpdir_XXXXXX";
  ASSERT_NE(mkdtemp(own.data()), nullptr);
  ASSERT_EQ(setenv("TMPDIR", own.c_str(), 1), 0);
  EXPECT_EQ(fs::get_temp_dir(), own);
  // A TMPDIR that names a missing folder is an error; there is no fallback to another folder.
  ASSERT_EQ(setenv("TMPDIR", (own + "/missing").c_str(), 1), 0);
  EXPECT_THROW(fs::get_temp_dir(), boost::filesystem::filesystem_error);
  // The fixture asks for the temporary folder in SetUp, so later tests need the original setting,
  // including an unset one.
  if (old_tmpdir) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // Nothing was created inside, so the plain remove is enough.
  fs::remove(own);
}

}  // namespace
