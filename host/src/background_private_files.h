#pragma once

// Files of the background downloads that only their user may read: resume data and the bodies
// of unfinished transfers. Folders are 0700 and files 0600 whatever the umask says.
#include <filesystem>
#include <optional>
#include <string>

namespace kestrin::host {

// Creates the folder with its missing parents (each new one 0700) and makes the folder itself
// 0700. The error text when that fails, else none.
std::optional<std::string> makePrivateFolder(const std::filesystem::path& folder);

// Writes the bytes into a new 0600 file beside the target, flushes it and renames it over the
// target, so a reader sees the old or the new content, never a part. The error text when that
// fails (the target is then untouched), else none.
std::optional<std::string> writePrivateFileAtomically(const std::filesystem::path& file,
                                                      const std::string& bytes);

// The whole file, or none when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);

}  // namespace kestrin::host
