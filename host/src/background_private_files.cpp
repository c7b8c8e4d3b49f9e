/*
 * Creates private folders and replaces or reads whole files through plain POSIX calls, reporting
 * failures as text or as an empty optional. A write goes to a randomly named neighbour first and
 * takes the target's name only once its bytes are flushed.
 */
#include "background_private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

namespace kestrin::host {

namespace fs = std::filesystem;

namespace {

std::string failure(const std::string& what, const fs::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

// The random part only makes a clash unlikely; O_EXCL in the open() call is what refuses an
// existing file.
std::string randomSuffix() {
  std::random_device device;
  std::ostringstream text;
  text << '.' << std::hex << device() << device();
  return text.str();
}

}  // namespace

std::optional<std::string> makePrivateFolder(const fs::path& folder) {
  if (folder.empty()) return std::string("cannot create a folder without a name");
  fs::path built;
  for (const fs::path& part : folder) {
    // Creates "/a", then "/a/b", then "/a/b/c". EEXIST is the normal answer for parents that are
    // already there, and their mode is left as it is.
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      return failure("cannot create the folder", built, errno);
    }
  }
  // mkdir() also answers EEXIST for a plain file of that name, so the type is checked separately.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return failure("cannot create the folder", folder, errno);
  if (!S_ISDIR(info.st_mode)) return failure("cannot create the folder", folder, ENOTDIR);
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return failure("cannot make private the folder", folder, errno);
  }
  return std::nullopt;
}

std::optional<std::string> writePrivateFileAtomically(const fs::path& file, const std::string& bytes) {
  fs::path temporary = file;
  temporary += randomSuffix();
  temporary += ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failure("cannot write", file, errno);
  // The mode of open() is narrowed by the umask; 0600 must hold exactly.
  ::fchmod(fd, 0600);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() and unlink() may overwrite errno.
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return failure("cannot write", file, error);
    }
    written += static_cast<std::size_t>(n);
  }
  // Flushing before the rename keeps a crash from leaving the target's name on content that never
  // reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failure("cannot write", file, error);
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failure("cannot write", file, error);
  }
  return std::nullopt;
}

std::optional<std::string> readWholeFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file gives an empty string; none is left for a file that cannot be opened or fails
  // while being read.
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace kestrin::host
