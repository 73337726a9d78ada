/*
 * Tests a settings store that searches a folder for a base name under several extensions. The
 * found file is read as a lower layer beneath values set at run time, and the store writes its
 * listing back in a format chosen by the target path's extension. StoreFor sets up every store in
 * the same order before any ReadIn or Write. The tests cover search order, the 1 MiB read bound,
 * layering across rereads, write formats and file modes, symbolic links, and write failures that
 * leave files whole. They also run concurrent readers while saves run, and FolderEntries checks
 * that only the expected files remain after writes.
 */
#include "config/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "codec/json_writer.h"
#include "config/yaml.h"
#include "support/file_util.h"
#include "support/temp_dir.h"

namespace config {
namespace {

using test_support::ModeOf;
using test_support::ReadText;
using test_support::TempDir;
using test_support::WriteText;

// Compact JSON of a value, so whole listings compare as one string.
std::string Json(const codec::Value& v) { return *codec::Marshal(v); }

// Base name, then format, then one search folder; mode is the permission set given to files this
// store creates, 0644 unless a test asks for 0600.
std::unique_ptr<Store> StoreFor(const std::string& folder, const std::string& base = "config",
                                mode_t mode = 0644) {
  auto store = std::make_unique<Store>(mode);
  store->SetBaseName(base);
  store->SetFormat("yaml");
  store->AddSearchFolder(folder);
  return store;
}

// Sorted names of a folder's entries, so a test can assert that a write left no extra entry beside
// its target.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Even though the store's format is yaml, config.json is taken over config.yaml. The extension
// order is the store's own, and the bare name is used only when no extension matches.
TEST(StoreSearch, TakesTheFirstExtensionInOrderThenTheBareName) {
  TempDir dir;
  WriteText(dir.File("config.yaml"), "from: yaml\n");
  WriteText(dir.File("config.json"), "{\"from\": \"json\"}");
  WriteText(dir.File("config"), "from: bare\n");
  auto store = StoreFor(dir.path());
  ASSERT_TRUE(store->ReadIn());
  EXPECT_EQ(store->FilePath(), dir.File("config.json"));
  EXPECT_EQ(store->GetString("from"), "json");

  // Folders are passed over; the bare name is the last resort.
  TempDir other;
  // Directories carrying candidate names must be passed over rather than opened, so the search
  // falls through to the bare file.
  std::filesystem::create_directory(other.File("config.json"));
  std::filesystem::create_directory(other.File("config.yaml"));
  WriteText(other.File("config"), "from: bare\n");
  auto bare = StoreFor(other.path());
  ASSERT_TRUE(bare->ReadIn());
  EXPECT_EQ(bare->FilePath(), other.File("config"));
  EXPECT_EQ(bare->GetString("from"), "bare");
}

// IsNotFound is kept for a search that finds nothing; a found file that fails to parse, or a fixed
// path that cannot be opened, gives another kind of error.
TEST(StoreSearch, NothingFoundIsANotFoundErrorAndOtherFailuresAreNot) {
  TempDir dir;
  // Only a directory carries the yaml name, so nothing is found and FilePath stays empty.
  std::filesystem::create_directory(dir.File("config.yaml"));
  auto store = StoreFor(dir.path());
  auto missing = store->ReadIn();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound());
  EXPECT_TRUE(store->FilePath().empty());

  // A yml file is also searched for; its unclosed list fails with the parser's prefixed message.
  WriteText(dir.File("config.yml"), "a: [1\n");
  auto broken = store->ReadIn();
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().IsNotFound());
  EXPECT_TRUE(broken.error().text.starts_with("While parsing config: "));

  // A fixed path that does not exist is an ordinary read failure.
  auto fixed = StoreFor(dir.path());
  // SetFilePath skips the search; the error is "open", the path, then the lower-case system
  // message.
  fixed->SetFilePath(dir.File("gone.yaml"));
  auto gone = fixed->ReadIn();
  ASSERT_FALSE(gone);
  EXPECT_FALSE(gone.error().IsNotFound());
  EXPECT_EQ(gone.error().text, "open " + dir.File("gone.yaml") + ": no such file or directory");
}

TEST(StoreReadIn, RefusesAFileOverOneMebibyteBeforeParsingIt) {
  TempDir dir;
  const std::string file = dir.File("config.yaml");
  const std::string tail = "frequency: 3\n";
  // A comment fills the file up to exactly the bound: still read.
  WriteText(file, "#" + std::string((1u << 20) - tail.size() - 2, 'x') + "\n" + tail);
  auto store = StoreFor(dir.path());
  ASSERT_TRUE(store->ReadIn());
  EXPECT_EQ(store->GetUint32("frequency"), 3u);

  // One byte more is refused, and the layer read before stays.
  WriteText(file, "#" + std::string((1u << 20) - tail.size() - 1, 'x') + "\n" + tail);
  auto st = store->ReadIn();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "read " + file + ": the file is larger than 1 MiB");
  EXPECT_FALSE(st.error().IsNotFound());
  // The failed read keeps the layer from the earlier successful read, so frequency still reads 3.
  EXPECT_EQ(store->GetUint32("frequency"), 3u);
}

TEST(StoreLayers, RunTimeValuesHideFileValuesAndSurviveARereadOfTheFile) {
  TempDir dir;
  WriteText(dir.File("config.yaml"), "A: 1\nb: x\nnothing: ~\nNested:\n  K: v\n");
  auto store = StoreFor(dir.path());
  ASSERT_TRUE(store->ReadIn());
  // Keys are lower-cased on read at every depth, so A becomes a and Nested.K becomes nested.k. A
  // null value is left out of the listing, yet Get still returns null for it.
  EXPECT_EQ(Json(store->Listing()), R"({"a":1,"b":"x","nested":{"k":"v"}})");
  EXPECT_TRUE(store->Get("nothing").IsNull());

  store->Set("A", codec::Value(2));
  // Run-time keys are lower-cased too, nested member names included, so Inner becomes inner.
  store->Set("NEW", codec::Value(codec::Members{{"Inner", codec::Value(true)}}));
  EXPECT_EQ(store->GetInt64("a"), 2);
  EXPECT_EQ(Json(store->Listing()), R"({"a":2,"b":"x","nested":{"k":"v"},"new":{"inner":true}})");

  WriteText(dir.File("config.yaml"), "a: 5\nb: y\n");
  ASSERT_TRUE(store->ReadIn());
  // The reread replaces the file layer whole, so nested, no longer in the file, disappears. Key a
  // stays 2 from the run-time layer, and b takes the file's new value.
  EXPECT_EQ(Json(store->Listing()), R"({"a":2,"b":"y","new":{"inner":true}})");

  // A null set at run time hides nothing.
  store->Set("b", codec::Value());
  EXPECT_EQ(store->GetString("b"), "y");
}

TEST(StoreWrite, ChoosesTheFormatFromThePathsExtension) {
  TempDir dir;
  auto store = StoreFor(dir.path());
  store->Set("b", codec::Value("x"));
  store->Set("a", codec::Value(1));

  store->SetFilePath(dir.File("s.json"));
  ASSERT_TRUE(store->Write());
  // JSON is written with two-space indentation, keys sorted (a before b though set in the other
  // order), and no trailing newline.
  EXPECT_EQ(ReadText(dir.File("s.json")), "{\n  \"a\": 1,\n  \"b\": \"x\"\n}");

  // yml, toml, no extension, a bare dot name and a trailing dot all get the same YAML text; s.toml
  // is not written as TOML.
  for (const char* name : {"s.yml", "s.toml", "s", ".yaml", "s."}) {
    SCOPED_TRACE(name);
    store->SetFilePath(dir.File(name));
    ASSERT_TRUE(store->Write());
    EXPECT_EQ(ReadText(dir.File(name)), "a: 1\nb: x\n");
  }

  // An unknown extension fails naming it in quotes, and no file is created.
  store->SetFilePath(dir.File("s.txt"));
  auto unsupported = store->Write();
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().text, "Unsupported Config Type \"txt\"");
  EXPECT_FALSE(std::filesystem::exists(dir.File("s.txt")));
}

TEST(StoreWrite, NewFilesGetTheStoresModeAndExistingFilesKeepTheirs) {
  TempDir dir;
  // A fixed umask makes the created modes predictable; the old mask is restored once the mode
  // checks are done.
  const mode_t old_mask = umask(022);
  auto secret = StoreFor(dir.path(), "notify", 0600);
  secret->SetFilePath(dir.File("notify.yaml"));
  secret->Set("email_password", codec::Value("p"));
  ASSERT_TRUE(secret->Write());
  EXPECT_EQ(ModeOf(dir.File("notify.yaml")), 0600u);

  auto plain = StoreFor(dir.path());
  plain->SetFilePath(dir.File("config.yaml"));
  ASSERT_TRUE(plain->Write());
  EXPECT_EQ(ModeOf(dir.File("config.yaml")), 0644u);

  // An existing file keeps its own mode 0640 across a rewrite instead of taking the store's 0644.
  chmod(dir.File("config.yaml").c_str(), 0640);
  plain->Set("k", codec::Value(1));
  ASSERT_TRUE(plain->Write());
  EXPECT_EQ(ModeOf(dir.File("config.yaml")), 0640u);
  // This store never read the file, so the rewrite holds only its own listing, k, with no merge of
  // what the file held.
  EXPECT_EQ(ReadText(dir.File("config.yaml")), "k: 1\n");
  umask(old_mask);

  // Exactly the two target files remain in the folder, with no leftover entry from either write.
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"config.yaml", "notify.yaml"}));
}

TEST(StoreWrite, WritesThroughASymbolicLink) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("real"));
  WriteText(dir.File("real/config.yaml"), "a: 1\n");
  std::filesystem::create_symlink(dir.File("real/config.yaml"), dir.File("config.yaml"));
  auto store = StoreFor(dir.path());
  ASSERT_TRUE(store->ReadIn());
  store->Set("a", codec::Value(2));
  ASSERT_TRUE(store->Write());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("config.yaml")));
  // The write updates the link's target, and config.yaml is still a link rather than a regular
  // file put in its place.
  EXPECT_EQ(ReadText(dir.File("real/config.yaml")), "a: 2\n");
}

TEST(StoreWrite, FailuresNameTheFileAndLeaveTheOldOneWhole) {
  TempDir dir;
  auto store = StoreFor(dir.path());
  store->Set("a", codec::Value(1));
  struct Case {
    std::string path;
    std::string error;
  };
  // A regular file named plain makes plain/config.yaml fail with "not a directory".
  WriteText(dir.File("plain"), "");
  std::filesystem::create_directory(dir.File("folder.yaml"));
  const std::vector<Case> cases = {
      {dir.File("missing/config.yaml"), "open " + dir.File("missing/config.yaml") + ": no such file or directory"},
      {dir.File("plain/config.yaml"), "open " + dir.File("plain/config.yaml") + ": not a directory"},
      {dir.File("folder.yaml"), "open " + dir.File("folder.yaml") + ": is a directory"},
  };
  for (const auto& c : cases) {
    store->SetFilePath(c.path);
    auto written = store->Write();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, c.error);
  }

  // A value with no written form fails before the file is touched.
  WriteText(dir.File("keep.json"), "{\"a\": 0}");
  store->SetFilePath(dir.File("keep.json"));
  store->Set("bad", codec::Value(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_FALSE(store->Write());
  EXPECT_EQ(ReadText(dir.File("keep.json")), "{\"a\": 0}");
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"folder.yaml", "keep.json", "plain"}));
}

TEST(StoreConcurrency, ReadersSeeOldOrNewValuesWhileSavesRun) {
  TempDir dir;
  auto store = StoreFor(dir.path());
  store->SetFilePath(dir.File("config.yaml"));
  // Frequency starts at 1 and the savers set only 1..50, so a read outside 1..50 would mean a
  // half-written or default value.
  store->Set("frequency", codec::Value(uint32_t{1}));
  store->Set("enable_log", codec::Value(true));
  ASSERT_TRUE(store->Write());

  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        const uint32_t f = store->GetUint32("frequency");
        if (f < 1 || f > 50) ++bad_reads;
        // enable_log is never removed, so a listing without it would mean a reader saw an
        // incomplete store.
        if (store->Listing().Find("enable_log") == nullptr) ++bad_reads;
        std::this_thread::yield();
      }
    });
  }
  std::vector<std::thread> savers;
  for (int s = 0; s < 2; ++s) {
    // Saver s sets i + 25*s, so saver 0 writes 1..25 and saver 1 writes 26..50.
    savers.emplace_back([&, s] {
      for (uint32_t i = 1; i <= 25; ++i) {
        store->Set("frequency", codec::Value(uint32_t(i + 25 * s)));
        EXPECT_TRUE(store->Write());
      }
    });
  }
  for (auto& t : savers) t.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad_reads, 0);

  // The file holds one complete listing: the store's final one.
  auto file = ParseSettingsYaml(ReadText(dir.File("config.yaml")));
  ASSERT_TRUE(file);
  EXPECT_EQ(Json(*file), Json(store->Listing()));
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"config.yaml"}));
}

}  // namespace
}  // namespace config
