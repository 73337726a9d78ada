/*
 * Tests the path helpers. CleanPath and JoinPath work on strings alone, while MkdirAll and
 * EvalSymlinks act on the disk under a TempDir. Their failures come back as text naming the
 * operation and the path element that failed.
 */
#include "app/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;
using testing_support::TempDir;

// An empty path cleans to ., trailing and doubled slashes go, and . elements drop. A .. removes
// the element before it; a .. with nothing to remove stays at the front of a relative path but is
// dropped at the root. Example: in abc/def/../../../ghi/jkl/../../../mno, abc and def are
// cancelled, one .. stays, ghi and jkl are cancelled, and another .. is added before mno.
TEST(CleanPath, LexicalForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a/b/c/", "a/b/c"},
      {"/", "/"},
      {"//abc", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {".", "."},
      {"abc/./def", "abc/def"},
      {"/./abc", "/abc"},
      {"abc/.", "abc"},
      {"..", ".."},
      {"../../abc", "../../abc"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"},
      {"abc/./../def", "def"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << "input " << in;
}

// Empty elements are skipped and the joined result is cleaned, so ../y climbs above /x. All-empty
// input gives an empty string, not the . that CleanPath gives for an empty path.
TEST(JoinPath, SkipsEmptyElementsAndCleans) {
  EXPECT_EQ(JoinPath({"/home/u", "Library", "Application Support"}), "/home/u/Library/Application Support");
  EXPECT_EQ(JoinPath({"/home/u/", "/Library//", "Corvanta/"}), "/home/u/Library/Corvanta");
  EXPECT_EQ(JoinPath({"/home/u", "", "x"}), "/home/u/x");
  EXPECT_EQ(JoinPath({"/x", "../y"}), "/y");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

// The umask is zeroed so the created modes equal the mode argument exactly; every new level,
// parents included, gets 0755. The second call on an existing path succeeds and leaves a folder
// that was changed to 0700 as it is.
TEST(MkdirAll, CreatesParentsWithMode0755AndAcceptsExistingFolders) {
  TempDir tmp;
  mode_t old = ::umask(0);
  const std::string path = tmp / "a/b/c";
  ASSERT_TRUE(MkdirAll(path, 0755));
  ::umask(old);
  for (const char* p : {"a", "a/b", "a/b/c"}) {
    struct stat st;
    ASSERT_EQ(::stat((tmp / p).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
  }
  ::chmod((tmp / "a/b").c_str(), 0700);
  EXPECT_TRUE(MkdirAll(path, 0755));
  EXPECT_EQ(fs::status(tmp / "a/b").permissions(), fs::perms::owner_all) << "existing folder changed";
}

// A regular file on the path, as the last element or as a parent, fails with not a directory and
// the file's path. The file's content is left unchanged.
TEST(MkdirAll, SomethingElseInTheWayIsNotADirectory) {
  TempDir tmp;
  std::ofstream(tmp / "file") << "x";
  auto below = MkdirAll(tmp / "file/sub/deeper");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().text, "mkdir " + (tmp / "file") + ": not a directory");
  auto at = MkdirAll(tmp / "file");
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error().text, "mkdir " + (tmp / "file") + ": not a directory");
  EXPECT_EQ(ReadWholeFile(tmp / "file"), "x");
}

// Relative link targets resolve from the link's own folder, and .. applies to the element already
// resolved before it. All five spellings reach the same real path.
TEST(EvalSymlinks, ResolvesLinksAndReportsTheFailingElement) {
  TempDir tmp;
  fs::create_directories(tmp / "real/bin");
  std::ofstream(tmp / "real/bin/prog") << "";
  fs::create_directory_symlink("real", tmp / "rel");                 // relative
  fs::create_symlink(tmp / "real/bin/prog", tmp / "abs");           // absolute
  fs::create_symlink("rel/bin/../bin/prog", tmp / "chain");         // through another link
  fs::create_symlink("loop2", tmp / "loop1");
  fs::create_symlink("loop1", tmp / "loop2");

  const std::string want = tmp / "real/bin/prog";
  for (const char* p : {"rel/bin/prog", "abs", "chain", "real/./bin//prog", "real/bin/../bin/prog"}) {
    auto got = EvalSymlinks(tmp / p);
    ASSERT_TRUE(got) << p << ": " << got.error().text;
    EXPECT_EQ(*got, want) << p;
  }

  auto missing = EvalSymlinks(tmp / "rel/nothing/prog");
  ASSERT_FALSE(missing);
  // rel is expanded to real before the missing element is met, so the error names real/nothing.
  EXPECT_EQ(missing.error().text, "lstat " + (tmp / "real/nothing") + ": no such file or directory");
  auto through_file = EvalSymlinks(tmp / "abs/x");
  ASSERT_FALSE(through_file);
  // Going through a regular file fails with the bare text, with no operation or path in it.
  EXPECT_EQ(through_file.error().text, "not a directory");
  auto loop = EvalSymlinks(tmp / "loop1");
  ASSERT_FALSE(loop);
  // Two links pointing at each other end with a too many links error instead of looping forever.
  EXPECT_EQ(loop.error().text, "EvalSymlinks: too many links");
}

}  // namespace
}  // namespace app
