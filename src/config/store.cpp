/*
 * Keeps settings in two layers: the file layer, replaced by each successful ReadIn, and the
 * runtime layer, filled by Set. Reads prefer the runtime layer. ReadIn finds the file by searching
 * folders and extensions, unless a path is already set. Write merges both layers into one listing
 * and replaces the file atomically. mu_ guards the layers and the path; write_mu_ makes whole
 * writes run one at a time.
 */
#include "config/store.h"

#include <sys/stat.h>

#include <array>

#include "codec/json_writer.h"
#include "config/convert.h"
#include "config/file_read.h"
#include "config/file_write.h"
#include "config/yaml.h"

namespace config {

namespace {

// Order matters: within one folder, "config.json" is found before "config.yaml".
constexpr std::array<std::string_view, 12> kExtensions = {
    "json", "toml", "yaml", "yml", "properties", "props", "prop", "hcl", "tfvars", "dotenv", "env", "ini"};

bool IsKnownExtension(std::string_view ext) {
  for (auto e : kExtensions)
    if (e == ext) return true;
  return false;
}

// A candidate counts when it exists and is not a folder; a candidate whose
// existence cannot be determined counts as missing.
bool IsFileCandidate(const std::string& path) {
  struct stat st;
  // A stat failure of any kind counts as missing.
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Lower-cases the keys of nested maps inside a value given to Set.
codec::Value LowerKeysDeep(const codec::Value& v) {
  if (v.kind() == codec::Value::Kind::kObject) {
    std::map<std::string, codec::Value> members;
    // Keys that lower to the same text collapse into a single entry.
    for (const auto& [k, child] : v.AsObject()) members[LowerKey(k)] = LowerKeysDeep(child);
    return codec::Value::Map(members);
  }
  if (v.kind() == codec::Value::Kind::kArray) {
    codec::Array items;
    for (const auto& child : v.AsArray()) items.push_back(LowerKeysDeep(child));
    return codec::Value(std::move(items));
  }
  return v;
}

// Drops null members of nested maps: a null value counts as absent.
codec::Value WithoutNulls(const codec::Value& v) {
  // Recurses through maps only; nulls inside arrays are kept.
  if (v.kind() != codec::Value::Kind::kObject) return v;
  codec::Members members;
  for (const auto& [k, child] : v.AsObject())
    if (!child.IsNull()) members.emplace_back(k, WithoutNulls(child));
  return codec::Value(std::move(members));
}

// The format a path asks for: its last element's extension, unless it has
// none or the element is that extension alone.
std::string FormatOf(const std::string& path, const std::string& fallback) {
  const size_t slash = path.rfind('/');
  const std::string_view name =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.rfind('.');
  // "/etc/app.yml" gives "yml". ".env", "config." and "config" all give the fallback.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return fallback;
  return std::string(name.substr(dot + 1));
}

}  // namespace

Store::Store(mode_t new_file_mode) : new_file_mode_(new_file_mode) {}

void Store::SetBaseName(std::string name) {
  std::unique_lock lock(mu_);
  base_name_ = std::move(name);
}

void Store::SetFormat(std::string format) {
  std::unique_lock lock(mu_);
  format_ = std::move(format);
}

void Store::AddSearchFolder(std::string folder) {
  std::unique_lock lock(mu_);
  folders_.push_back(std::move(folder));
}

void Store::SetFilePath(std::string path) {
  std::unique_lock lock(mu_);
  path_ = std::move(path);
}

std::string Store::FilePath() const {
  std::shared_lock lock(mu_);
  return path_;
}

utils::Status Store::ReadIn() {
  std::unique_lock lock(mu_);
  // Once a path is set, by an earlier search or by SetFilePath, later calls read it directly
  // without searching.
  if (path_.empty()) {
    std::string found;
    for (const auto& folder : folders_) {
      for (auto ext : kExtensions) {
        std::string candidate = JoinPath(folder, base_name_ + "." + std::string(ext));
        if (IsFileCandidate(candidate)) {
          found = std::move(candidate);
          break;
        }
      }
      // Within a folder, every extension is tried before the bare name, and the first folder that
      // has any match wins.
      if (found.empty() && IsFileCandidate(JoinPath(folder, base_name_))) found = JoinPath(folder, base_name_);
      if (!found.empty()) break;
    }
    if (found.empty()) {
      std::string searched;
      for (const auto& folder : folders_) searched += (searched.empty() ? "" : " ") + folder;
      return utils::Unexpected(utils::Error(
          "settings file \"" + base_name_ + "\" not found in [" + searched + "]", utils::ErrorKind::kNotFound));
    }
    path_ = std::move(found);
  }
  auto text = ReadFileBounded(path_, kMaxSettingsFileBytes);
  if (!text) return utils::Unexpected(text.error());
  auto parsed = ParseSettingsYaml(*text);
  if (!parsed) return utils::Unexpected(parsed.error());
  // The layer is cleared only after reading and parsing succeed, so a failed ReadIn keeps the
  // values from the earlier read.
  file_layer_.clear();
  for (const auto& [k, v] : parsed->AsObject()) file_layer_[k] = v;
  return utils::Ok();
}

void Store::Set(std::string_view key, codec::Value value) {
  std::string lowered = LowerKey(key);
  codec::Value stored = LowerKeysDeep(value);
  std::unique_lock lock(mu_);
  runtime_layer_[std::move(lowered)] = std::move(stored);
}

codec::Value Store::Get(std::string_view key) const {
  const std::string lowered = LowerKey(key);
  std::shared_lock lock(mu_);
  // A null runtime value counts as absent and falls back to the file layer. A null in the file
  // layer is returned as it is, and the converters turn it into zero.
  if (auto it = runtime_layer_.find(lowered); it != runtime_layer_.end() && !it->second.IsNull())
    return it->second;
  if (auto it = file_layer_.find(lowered); it != file_layer_.end()) return it->second;
  return codec::Value();
}

std::string Store::GetString(std::string_view key) const { return ToText(Get(key)); }
int64_t Store::GetInt64(std::string_view key) const { return ToInt64(Get(key)); }
uint32_t Store::GetUint32(std::string_view key) const { return ToUint32(Get(key)); }
bool Store::GetBool(std::string_view key) const { return ToBool(Get(key)); }
std::vector<std::string> Store::GetStrings(std::string_view key) const { return ToTexts(Get(key)); }

codec::Value Store::Listing() const {
  std::shared_lock lock(mu_);
  return ListingLocked();
}

codec::Value Store::ListingLocked() const {
  std::map<std::string, codec::Value> merged;
  for (const auto& [k, v] : file_layer_)
    if (!v.IsNull()) merged[k] = WithoutNulls(v);
  // Runtime entries replace file entries whole at the top level, with no merging inside nested
  // maps. A runtime null is skipped, so the file's value stays in the listing.
  for (const auto& [k, v] : runtime_layer_)
    if (!v.IsNull()) merged[k] = WithoutNulls(v);
  return codec::Value::Map(merged);
}

utils::Status Store::Write() {
  // Serialises whole writes so two saves never interleave their temporary files and renames.
  std::lock_guard write_lock(write_mu_);
  std::string path;
  std::string format;
  codec::Value listing;
  {
    std::shared_lock lock(mu_);
    path = path_;
    format = format_.empty() ? "yaml" : format_;
    // The listing and the path are copied under a shared lock. Encoding and disk work then happen
    // outside mu_, so reads are not blocked while the file is written.
    listing = ListingLocked();
  }
  if (path.empty()) return utils::Unexpected("no settings file to write: the path is not set");
  // The path's own extension overrides the configured format, so "settings.json" is written as
  // JSON even when the format is "yaml".
  format = FormatOf(path, format);
  if (!IsKnownExtension(format)) {
    std::string quoted;
    codec::AppendQuoted(quoted, format);
    return utils::Unexpected("Unsupported Config Type " + quoted);
  }
  // Files found under the other searched extensions were read as YAML, so
  // YAML is what they get back.
  auto encoded = format == "json" ? codec::Marshal(listing, {.escape_html = false, .indent = "  "})
                                  : EncodeSettingsYaml(listing);
  if (!encoded) return utils::Unexpected(encoded.error());
  return WriteFileAtomic(path, *encoded, new_file_mode_);
}

}  // namespace config
