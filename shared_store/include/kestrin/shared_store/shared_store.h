#pragma once

// The app-group store that the host and the browser-extension handler share: one JSON object per
// suite in a folder both processes can reach. Each is its own process, so every change is a
// read-modify-write of the whole file under an exclusive lock that both take: nobody's change is
// lost to another's, and a hand-off appended while the host drains the queue is delivered
// exactly once, by that drain or the next.
//
// On disk: "<suite>.json" (0600) in a folder created 0700, and "<suite>.lock" beside it. Files are
// replaced by renaming a finished temporary file over them, so a reader never sees half a file,
// even when a writer dies mid-way; reads therefore take no lock. A missing, empty or unparseable
// file reads as an empty object; an unparseable one is moved aside to "<suite>.json.corrupt"
// before the next write instead of being overwritten.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// True when no array or object in the JSON text nests deeper than limit. Checked before parsing,
// since the parser recurses and a deeper text would overflow the stack instead of failing.
bool jsonNestsWithin(std::string_view text, int limit);

// The suite that the host and the extension handler share.
inline constexpr const char* kAppGroupSuite = "group.com.kestrin.app";
// Bool, written by the host only: true while it runs.
inline constexpr const char* kAppRunningKey = "appRunning";
// List of hand-off maps, oldest first, each with a text "url".
inline constexpr const char* kPendingHandoffsKey = "pendingHandoffs";
// The queue keeps the newest this many hand-offs.
inline constexpr std::size_t kMaxPendingHandoffs = 100;

// A file or folder of the store could not be read or written; the message names the path and
// the system's reason.
class SharedStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SharedStore {
 public:
  // The suite becomes a file name, so it must be one: not empty, no "/", not "." or "..";
  // anything else throws std::invalid_argument. Nothing is touched on disk until the first write.
  SharedStore(std::filesystem::path folder, std::string suite);

  // $XDG_DATA_HOME/kestrin/shared, or $HOME/.local/share/kestrin/shared when XDG_DATA_HOME is
  // unset or not absolute (the home folder of the account when HOME is unset).
  static std::filesystem::path defaultFolder();

  const std::filesystem::path& folder() const { return _folder; }
  const std::string& suite() const { return _suite; }
  std::filesystem::path filePath() const;

  // The value under key, null when absent.
  nlohmann::json read(const std::string& key) const;
  // Writing null removes the key.
  void write(const std::string& key, nlohmann::json value);
  void remove(const std::string& key);

  // Atomic read-modify-write of the whole object under the lock, on the object as it is on disk
  // at that moment. The object must stay an object (else std::invalid_argument); when the change
  // throws, nothing is written. An unchanged object is not written back. The change must not use
  // any store of the same suite (std::logic_error instead of a deadlock).
  void update(const std::function<void(nlohmann::json& object)>& change);

  // Appends one hand-off to "pendingHandoffs", keeping the newest kMaxPendingHandoffs. The
  // hand-off is kept as it is and must be a map with a text "url" (else std::invalid_argument).
  // Stored elements that are no such map are dropped; the hand-offs beside them stay.
  void appendPendingHandoff(nlohmann::json handoff);
  // Takes every queued hand-off, oldest first: only maps with a text "url" are returned, and the
  // key is removed when any was. An empty or unreadable queue is left as it is.
  std::vector<nlohmann::json> takePendingHandoffs();

  void setAppRunning(bool running);
  // False when absent or not a Bool.
  bool appRunning() const;

 private:
  std::filesystem::path lockPath() const;

  std::filesystem::path _folder;
  std::string _suite;
};

}  // namespace kestrin
