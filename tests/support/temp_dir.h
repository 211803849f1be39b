// A temporary folder per test.
#pragma once

#include <filesystem>
#include <string>

namespace krx::testing {

/// A fresh folder under the system's temporary folder, removed with everything in it at the end (also when
/// a test took away the owner's rights on it).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace krx::testing
