/*
 * Helpers for the store's tests that tie outside state to a scope: a folder on disk and an
 * environment variable are set up by a constructor and undone by its destructor. Two functions
 * read and write whole files as raw bytes.
 */
#pragma once

// A fresh folder under the system's temporary folder, removed with everything in it afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace kestrin::testing_support {

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X in place, so it needs a writable string; the folder gets mode
    // 0700.
    std::string name = (std::filesystem::temp_directory_path() / "kestrin-shared-store-XXXXXX").string();
    if (!::mkdtemp(name.data())) ADD_FAILURE() << "mkdtemp failed";
    _path = name;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(_path, ignored);
  }
  const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _path;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : _name(name) {
    // Copied before the change, since setenv may invalidate the pointer getenv gave.
    if (const char* old = std::getenv(name)) _old = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (_old)
      ::setenv(_name, _old->c_str(), 1);
    else
      ::unsetenv(_name);
  }

 private:
  // Not copied, so the name must outlive this object, as a literal does.
  const char* _name;
  std::optional<std::string> _old;
};

}  // namespace kestrin::testing_support
