// Classic profile files ("ini"): the local configuration file beside the executable and the older
// "KRXColetor.ini". Read and written one value at a time, as the Windows profile functions do.
#pragma once

#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace krx::foundation {

/// One profile file. Sections ("[name]") and keys ("key=value") compare case-insensitively; the first
/// occurrence wins. Values are read with blanks trimmed and one pair of enclosing quotes removed; a key
/// that is present with an empty value reads as "" (not as the default). Bytes are kept as they are
/// (ASCII and UTF-8 values read back unchanged). Lines starting with ';' are comments.
///
/// Every read opens the file again (a relative path is resolved against the current directory at the
/// moment of the read); nothing is cached and nothing is written back on a read.
/// Thread-safe: writes of one object are serialised.
class ProfileFile {
 public:
  explicit ProfileFile(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  /// The value, or `defaultValue` when the file, the section or the key is missing.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
  /// The value as a whole number, `defaultValue` when missing or not a number.
  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  /// Writes one value: an existing key is updated in place, a new key is added at the end of its section,
  /// a new section at the end of the file; every other line stays as it was (line ends included). A
  /// missing file is created. The file is replaced atomically and left readable and writable by its owner
  /// only (0600), because it holds a database password; a file its group could read keeps its group and
  /// that right (0640: the service user's group reads the packaged configuration).
  /// Throws std::invalid_argument for a section, key or value holding a line break (or a key holding '=',
  /// a section holding ']'), std::system_error when the file cannot be written.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

 private:
  std::filesystem::path path_;
  mutable std::mutex writeMutex_;
};

/// Full path of the running executable (/proc/self/exe).
std::filesystem::path executablePath();
/// Folder of the running executable.
std::filesystem::path executableDir();

/// Where the local configuration file is: the value of the switch "--config FILE" (or "--config=FILE") when
/// given, else the environment variable KRX_CONFIG when set and not empty, else the executable's path with
/// its extension replaced by ".ini".
std::filesystem::path configFilePath(std::span<const std::string> arguments);
/// The same, reading the process's own command line.
std::filesystem::path configFilePath();

}  // namespace krx::foundation
