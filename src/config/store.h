// A settings store: key/value settings backed by one YAML file, with a
// run-time layer over the values read from the file. "config.yaml" and
// "notify.yaml" each have one.
//
// Keys are compared in lower case: every key given to the store and every key
// read from a file is lower-cased, at every depth. A value set at run time
// hides the file's value under the same key for the rest of the process; a
// null value counts as absent.
//
// Safe for concurrent use: reads and the listing take the layers' lock for
// reading, Set and ReadIn for writing; writes of the file are serialised and
// each writes the listing as it stands when the write begins.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "codec/value.h"
#include "utils/result.h"

namespace config {

class Store {
 public:
  // `new_file_mode`: permission bits of a file that Write creates.
  explicit Store(mode_t new_file_mode = 0644);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The file's name without extension, sought by ReadIn ("config").
  void SetBaseName(std::string name);
  // The format used when the path has no extension of its own ("yaml").
  void SetFormat(std::string format);
  // A folder to search, in the order added.
  void AddSearchFolder(std::string folder);
  // Fixes the file: ReadIn reads it without searching, Write writes it.
  void SetFilePath(std::string path);
  std::string FilePath() const;

  // Reads the file into the file layer, replacing it whole. Without a path,
  // searches each folder for the base name with each of
  // json toml yaml yml properties props prop hcl tfvars dotenv env ini, then
  // the bare name; the first that exists and is not a folder becomes the
  // path. Nothing found: an error of kind kNotFound. The text is parsed as
  // YAML whatever the extension ("While parsing config: ..." on failure).
  utils::Status ReadIn();

  // Puts a value into the run-time layer.
  void Set(std::string_view key, codec::Value value);

  // The value in effect for `key`: the run-time layer's, else the file
  // layer's; null when absent.
  codec::Value Get(std::string_view key) const;

  // Typed reads (config/convert.h says how each converts); never fail.
  std::string GetString(std::string_view key) const;
  int64_t GetInt64(std::string_view key) const;
  uint32_t GetUint32(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  std::vector<std::string> GetStrings(std::string_view key) const;

  // Every key with a value in effect, as a map (nested maps stay nested).
  codec::Value Listing() const;

  // Writes the whole listing to the file. The format comes from the path's
  // extension, else the store's format; "json" is written as JSON indented by
  // two spaces, every other one of the searched extensions in the YAML
  // written form; any other fails with "Unsupported Config Type \"<ext>\"".
  utils::Status Write();

 private:
  codec::Value ListingLocked() const;

  const mode_t new_file_mode_;
  mutable std::shared_mutex mu_;  // guards everything below
  std::string base_name_;
  std::string format_;
  std::vector<std::string> folders_;
  std::string path_;
  std::map<std::string, codec::Value> file_layer_;
  std::map<std::string, codec::Value> runtime_layer_;
  std::mutex write_mu_;  // one file write at a time
};

}  // namespace config
