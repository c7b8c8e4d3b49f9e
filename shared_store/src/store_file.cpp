/*
 * Does the file work under the shared store and turns system errors into SharedStoreError. A
 * change first makes the folder private, takes the FileLock, then reads and parses the file; an
 * unreadable file is moved aside before replaceFile puts the new content in place. Plain reads
 * skip the lock, because a rename swaps the whole file at once. The nesting check at the end
 * guards the parser's recursion.
 */
#include "store_file.h"

#include "kestrin/shared_store/shared_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace kestrin::shared_store_detail {

namespace {

// Deeper than any store this system writes. The parser recurses once per level, so a file nested
// deeper would overflow the stack instead of failing to parse.
constexpr int kMaxNesting = 512;

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw SharedStoreError(what + " " + path.string() + ": " + std::system_category().message(error));
}

// These four characters are the whitespace that JSON itself allows.
bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : _fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  int get() const { return _fd; }
  // Closes now and reports the result: on some file systems a failed write shows only here.
  int close() {
    const int rc = ::close(_fd);
    // Cleared even when close failed: Linux has released the number by then, and a second close in
    // the destructor could hit a file opened since.
    _fd = -1;
    return rc;
  }

 private:
  int _fd;
};

// write may take fewer bytes than asked, so the view shrinks by what was written until it is
// empty.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A rename is an entry in the folder, so it is sure to survive a power cut only once the folder
// itself is synced. EINVAL is let pass, as it marks a file system that cannot sync folders.
void syncFolder(const std::filesystem::path& folder) {
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) fail("cannot open folder", folder, errno);
  if (::fsync(dir.get()) != 0 && errno != EINVAL) fail("cannot sync folder", folder, errno);
}

// Clearing up is best effort: a folder that cannot be listed or a file that cannot be removed does
// not stop the write. Names are collected first, so the folder does not change while readdir walks
// it.
void removeLeftovers(const std::filesystem::path& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) stale.emplace_back(name);
  }
  ::closedir(dir);
  for (const auto& name : stale) ::unlink((folder / name).c_str());
}

}  // namespace

void ensurePrivateFolder(const std::filesystem::path& folder) {
  std::filesystem::path current;
  // Walks down from the top: for "/a/b" it tries "/", "/a", then "/a/b". Trying mkdir first and
  // accepting EEXIST leaves no gap in which another process creating the same folder would cause a
  // failure.
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0) {
      // mkdir honours the umask, which could leave the owner without access.
      if (::chmod(current.c_str(), 0700) != 0) fail("cannot set the mode of folder", current, errno);
      continue;
    }
    if (errno != EEXIST) fail("cannot create folder", current, errno);
    struct stat info {};
    // stat follows links, so a parent that is a link to a folder is accepted.
    if (::stat(current.c_str(), &info) != 0) fail("cannot inspect folder", current, errno);
    if (!S_ISDIR(info.st_mode)) fail("cannot use folder", current, ENOTDIR);
  }
  // The store's own folder keeps other users out, however it came to exist: one that somebody
  // else owns is refused, one open to others is closed.
  struct stat own {};
  if (::stat(folder.c_str(), &own) != 0) fail("cannot inspect folder", folder, errno);
  if (own.st_uid != ::geteuid()) fail("cannot use folder", folder, EPERM);
  if ((own.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    fail("cannot set the mode of folder", folder, errno);
}

FileLock::FileLock(const std::filesystem::path& path) {
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding the
  // lock on. The file must stay in place after use: if it were deleted, a newcomer would lock a
  // new file while somebody still held the old one.
  _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (_fd < 0) fail("cannot open lock file", path, errno);
  struct stat info {};
  if (::fstat(_fd, &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(_fd, 0600);
  while (::flock(_fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Kept before close can overwrite errno. The descriptor is closed by hand because a
    // constructor that throws gets no destructor call.
    const int error = errno;
    ::close(_fd);
    fail("cannot lock", path, error);
  }
}

FileLock::~FileLock() {
  // Closing releases the lock; so does the end of the process, however it ends.
  ::close(_fd);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    // ENOTDIR, where a part of the path is not a folder, counts as absent too. A file that exists
    // but is empty gives an empty string, not nullopt.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fail("cannot open", path, errno);
  }
  // The open descriptor stays with the file it opened, so a replacement during the loop does not
  // mix old and new bytes.
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path, errno);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

ParsedStore parseStore(std::string_view text) {
  ParsedStore parsed;
  if (isBlank(text)) return parsed;
  if (!jsonNestsWithin(text, kMaxNesting)) {
    // The object keeps its empty default, so a change to an unreadable store starts from nothing.
    parsed.unreadable = true;
    return parsed;
  }
  // With exceptions turned off, a syntax error comes back as a discarded value.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    parsed.unreadable = true;
    return parsed;
  }
  parsed.object = std::move(json);
  return parsed;
}

void replaceFile(const std::filesystem::path& path, const std::string& tempPrefix, std::string_view bytes) {
  const auto folder = path.parent_path();
  removeLeftovers(folder, tempPrefix);

  // The temporary file must be in the target's folder, because rename does not work across file
  // systems. mkostemp overwrites the X's in name, which is why tempPath is built only after it.
  std::string name = (folder / (tempPrefix + "XXXXXX")).string();
  // mkostemp creates the file 0600 and exclusively.
  Descriptor temp(::mkostemp(name.data(), O_CLOEXEC));
  if (temp.get() < 0) fail("cannot create a temporary file in", folder, errno);
  const std::filesystem::path tempPath(name);
  try {
    writeAll(temp.get(), bytes, tempPath);
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an empty or partial file.
    if (::fsync(temp.get()) != 0) fail("cannot sync", tempPath, errno);
    if (temp.close() != 0) fail("cannot close", tempPath, errno);
    if (::rename(tempPath.c_str(), path.c_str()) != 0) fail("cannot replace", path, errno);
  } catch (...) {
    ::unlink(tempPath.c_str());
    throw;
  }
  syncFolder(folder);
}

void moveAside(const std::filesystem::path& path, const std::filesystem::path& target) {
  if (::rename(path.c_str(), target.c_str()) != 0) fail("cannot move aside", path, errno);
}

}  // namespace kestrin::shared_store_detail

namespace kestrin {

// Counts brackets outside strings only: with limit 2, "[[1]]" passes and "[[[" fails at the third
// bracket. Whether brackets match or strings end is left to the parser.
bool jsonNestsWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      // An escape covers exactly one character: after two backslashes the flag is clear again, so
      // a quote that follows ends the string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace kestrin
