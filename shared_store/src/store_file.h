#pragma once

// The POSIX side of the shared store: a private folder, an exclusive lock held across
// processes, whole-file reads and crash-safe replacement of a file.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::shared_store_detail {

// Creates the folder and any missing parents, each 0700 whatever the umask; existing parents are
// left as they are. The folder itself must belong to this user and is made 0700 when it is open
// to others. Throws SharedStoreError.
void ensurePrivateFolder(const std::filesystem::path& folder);

// An exclusive flock on a lock file (created 0600), held until destruction. Also excludes other
// SharedStore objects of the same process, which open the file anew.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  int _fd = -1;
};

// The whole file, or nullopt when it does not exist (nor its folder). Throws SharedStoreError
// for any other failure.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// What a store file holds: an object, or nothing usable.
struct ParsedStore {
  nlohmann::json object = nlohmann::json::object();
  bool unreadable = false;  // there were bytes, but no JSON object in them
};
// Empty or blank text is an empty object; invalid JSON, JSON nested deeper than any store holds
// and JSON that is not an object are unreadable.
ParsedStore parseStore(std::string_view text);

// Replaces path with bytes: a 0600 temporary file in the same folder, written in full, synced,
// renamed over path, and the folder synced. On failure path is unchanged and the temporary file
// removed. Temporary files of writers that died (tempPrefix followed by anything) are removed
// first; only call this while holding the store's lock, which every writer holds.
void replaceFile(const std::filesystem::path& path, const std::string& tempPrefix, std::string_view bytes);

// Moves path aside to target (replacing an earlier one). Throws SharedStoreError.
void moveAside(const std::filesystem::path& path, const std::filesystem::path& target);

}  // namespace kestrin::shared_store_detail
