#include "kestrin/shared_store/shared_store.h"

#include "store_file.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <utility>

namespace kestrin {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace detail = shared_store_detail;

// The lock files this thread holds, so that a change that uses the store again fails instead
// of waiting for ever on a lock it holds itself.
thread_local std::vector<fs::path> tHeldLocks;

class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) : _path(fs::absolute(path).lexically_normal()) {
    if (std::find(tHeldLocks.begin(), tHeldLocks.end(), _path) != tHeldLocks.end())
      throw std::logic_error("the shared store " + path.string() + " was changed from inside its own update");
    _lock.emplace(path);
    tHeldLocks.push_back(_path);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { tHeldLocks.erase(std::find(tHeldLocks.begin(), tHeldLocks.end(), _path)); }

 private:
  fs::path _path;
  std::optional<detail::FileLock> _lock;
};

bool isHandoff(const json& value) {
  if (!value.is_object()) return false;
  const auto url = value.find("url");
  return url != value.end() && url->is_string();
}

bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

fs::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // getpwuid_r needs a buffer of a size the system suggests.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return found->pw_dir;
  throw SharedStoreError("no home folder to keep the shared store in");
}

}  // namespace

SharedStore::SharedStore(fs::path folder, std::string suite)
    : _folder(std::move(folder)), _suite(std::move(suite)) {
  if (_folder.empty()) throw std::invalid_argument("the shared store needs a folder");
  if (!isPlainFileName(_suite)) throw std::invalid_argument("not a usable suite name: " + _suite);
}

fs::path SharedStore::defaultFolder() {
  // Relative values of XDG_DATA_HOME are to be ignored, as the base-directory rules say.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data && fs::path(data).is_absolute())
    return fs::path(data) / "kestrin" / "shared";
  return homeFolder() / ".local" / "share" / "kestrin" / "shared";
}

fs::path SharedStore::filePath() const { return _folder / (_suite + ".json"); }

fs::path SharedStore::lockPath() const { return _folder / (_suite + ".lock"); }

json SharedStore::read(const std::string& key) const {
  const auto bytes = detail::readWholeFile(filePath());
  if (!bytes) return nullptr;
  const auto parsed = detail::parseStore(*bytes);
  const auto it = parsed.object.find(key);
  return it == parsed.object.end() ? json(nullptr) : *it;
}

void SharedStore::write(const std::string& key, json value) {
  update([&](json& object) {
    if (value.is_null())
      object.erase(key);
    else
      object[key] = std::move(value);
  });
}

void SharedStore::remove(const std::string& key) {
  update([&](json& object) { object.erase(key); });
}

void SharedStore::update(const std::function<void(json& object)>& change) {
  detail::ensurePrivateFolder(_folder);
  HeldLock lock(lockPath());

  // Read again under the lock: whatever another process wrote before it let go counts.
  const auto path = filePath();
  const auto bytes = detail::readWholeFile(path);
  auto parsed = bytes ? detail::parseStore(*bytes) : detail::ParsedStore{};
  json object = parsed.object;
  change(object);
  if (!object.is_object()) throw std::invalid_argument("a change left the shared store without an object");
  if (object == parsed.object) return;

  if (parsed.unreadable) {
    const fs::path aside = path.string() + ".corrupt";
    detail::moveAside(path, aside);
    std::cerr << "[SharedStore] moved the unreadable " << path.string() << " aside to " << aside.string()
              << "\n";
  }
  // Text that is not UTF-8 is replaced rather than refused, or one such value would block every
  // later change of the store.
  detail::replaceFile(path, "." + _suite + ".json.tmp-",
                      object.dump(-1, ' ', false, json::error_handler_t::replace));
}

void SharedStore::appendPendingHandoff(json handoff) {
  if (!isHandoff(handoff)) throw std::invalid_argument("a hand-off must be a map with a text url");
  update([&](json& object) {
    json queue = json::array();
    if (const auto stored = object.find(kPendingHandoffsKey); stored != object.end() && stored->is_array()) {
      for (auto& entry : *stored)
        if (isHandoff(entry)) queue.push_back(std::move(entry));
    }
    queue.push_back(std::move(handoff));
    if (queue.size() > kMaxPendingHandoffs)
      queue.erase(queue.begin(),
                  queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - kMaxPendingHandoffs));
    object[kPendingHandoffsKey] = std::move(queue);
  });
}

std::vector<json> SharedStore::takePendingHandoffs() {
  // Without a file the queue is empty at this moment; an append still under way stays for the
  // next drain. Taking the lock would create the folder of a store nobody has written yet.
  if (!detail::readWholeFile(filePath())) return {};
  std::vector<json> taken;
  update([&](json& object) {
    taken.clear();
    const auto stored = object.find(kPendingHandoffsKey);
    if (stored == object.end() || !stored->is_array()) return;
    for (const auto& entry : *stored)
      if (isHandoff(entry)) taken.push_back(entry);
    if (!taken.empty()) object.erase(stored);
  });
  return taken;
}

void SharedStore::setAppRunning(bool running) { write(kAppRunningKey, running); }

bool SharedStore::appRunning() const {
  const json value = read(kAppRunningKey);
  return value.is_boolean() && value.get<bool>();
}

}  // namespace kestrin
