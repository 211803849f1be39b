// Profile file reading and in-place writing.
#include "foundation/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "foundation/text_helpers.h"

namespace krx::foundation {

namespace {

// One physical line of the file, split so that writing it back reproduces the original bytes
// exactly; eol records which ending it had, so mixed CR LF and LF files keep each line's own
// ending.
struct Line {
  std::string text;
  std::string eol;  // "\r\n", "\n" or "" (last line without a line end)
};

enum class Kind { Other, Section, Key };

struct Parsed {
  Kind kind = Kind::Other;
  std::string name;   // section or key
  std::string value;  // key lines
};

// nullopt when the file cannot be opened; readers then fall back to their default or false, and
// WriteString starts from an empty file.
std::optional<std::string> readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Content "a\r\nb" gives {"a","\r\n"} and {"b",""}; a trailing LF adds no empty last line, and
// empty content gives no lines at all.
std::vector<Line> splitLines(const std::string& content) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t nl = content.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back({content.substr(start), ""});
      break;
    }
    std::size_t end = nl;
    std::string eol = "\n";
    if (end > start && content[end - 1] == '\r') {
      --end;
      eol = "\r\n";
    }
    lines.push_back({content.substr(start, end - start), eol});
    start = nl + 1;
  }
  return lines;
}

// Classifies a line after dropping a leading byte-order mark (on the first line only) and leading
// blanks or tabs; blank and ';' lines, and lines with no '=', count as Other.
Parsed parseLine(std::string_view text, bool first) {
  if (first && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t b = 0;
  while (b < text.size() && (text[b] == ' ' || text[b] == '\t')) ++b;
  text.remove_prefix(b);
  Parsed p;
  if (text.empty() || text[0] == ';') return p;
  if (text[0] == '[') {
    std::size_t close = text.find(']');
    p.kind = Kind::Section;
    // A header missing its ']' takes the rest of the line as the name, so "[abc" names section
    // "abc".
    p.name = trim(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return p;
  }
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return p;
  p.kind = Kind::Key;
  p.name = trim(text.substr(0, eq));
  std::string value = trim(text.substr(eq + 1));
  // Strips one matching pair of quotes: "\"x\"" gives x, while a lone quote or mismatched quotes
  // stay as they are.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  p.value = std::move(value);
  return p;
}

// Finds a key of a section: the index of its line, or nullopt.
struct Lookup {
  bool sectionFound = false;
  std::optional<std::size_t> keyLine;
  // WriteString inserts a new key after this line, so blank lines that separate the section from
  // the next one stay below the new key.
  std::size_t lastContentLine = 0;  // last non-blank line of the section (the header when empty)
};

Lookup lookup(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Lookup r;
  bool inSection = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Parsed p = parseLine(lines[i].text, i == 0);
    if (p.kind == Kind::Section) {
      // Stops at the next header once the matched section has been entered; keyLine keeps the
      // first matching key.
      if (r.sectionFound && inSection) break;  // first occurrence of the section only
      inSection = sameTextNoCase(p.name, section);
      if (inSection) {
        r.sectionFound = true;
        r.lastContentLine = i;
      }
      continue;
    }
    if (!inSection) continue;
    // Blank lines do not move lastContentLine, so trailing blank lines of a section are skipped.
    if (!TextoVazio(lines[i].text)) r.lastContentLine = i;
    if (p.kind == Kind::Key && !r.keyLine && !key.empty() && sameTextNoCase(p.name, key)) r.keyLine = i;
  }
  return r;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::filesystem::path resolveTarget(const std::filesystem::path& path) {
  std::error_code ec;
  // A symlinked file is written through to its target, so the link itself is kept rather than
  // replaced by a regular file.
  if (std::filesystem::is_symlink(path, ec)) {
    auto target = std::filesystem::canonical(path, ec);
    if (!ec) return target;
  }
  return path;
}

void writeAtomically(const std::filesystem::path& path, const std::string& content) {
  const std::filesystem::path target = resolveTarget(path);
  // mkstemp needs the trailing XXXXXX; the temporary sits beside the target so the final rename
  // stays within one directory and replaces the file in one step.
  std::string tmpl = target.string() + ".XXXXXX";
  const int fd = ::mkstemp(tmpl.data());  // created with mode 0600
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
  // Closes the descriptor and deletes the temporary on any throw; keep is set only after the
  // rename succeeds.
  struct FdCloser {
    int fd;
    std::string path;
    bool keep = false;
    ~FdCloser() {
      if (fd >= 0) ::close(fd);
      if (!keep) ::unlink(path.c_str());
    }
  } guard{fd, tmpl};
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      // A write interrupted by a signal is retried; a short write loops on the remaining bytes.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
    }
    done += static_cast<std::size_t>(n);
  }
  // A file only its group may read besides the owner (the packaged one: 0640 root:krx) keeps its group and
  // that read right; anything else becomes owner-only.
  mode_t mode = S_IRUSR | S_IWUSR;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && (old.st_mode & S_IRGRP) != 0 && (old.st_mode & S_IROTH) == 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) {
    mode |= S_IRGRP;
  }
  // fsync before the rename ensures the new content is on disk before the name points to it.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
  }
  ::close(guard.fd);
  // Marks the descriptor as closed so the guard does not close it a second time.
  guard.fd = -1;
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
  }
  guard.keep = true;
}

}  // namespace

std::string ProfileFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
  const auto content = readWhole(path_);
  if (!content) return std::string(defaultValue);
  const auto lines = splitLines(*content);
  const Lookup r = lookup(lines, section, key);
  if (!r.keyLine) return std::string(defaultValue);
  // Parses the key's line again to get its value; index 0 tells parseLine to strip a byte-order
  // mark.
  return parseLine(lines[*r.keyLine].text, *r.keyLine == 0).value;
}

int ProfileFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
  const std::string text = ReadString(section, key, "");
  int v = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // A leading '+' is accepted because from_chars rejects it. " 42 " reads as 42 once trimmed;
  // "12a", "" and out-of-range numbers give the default.
  if (first != last && *first == '+') ++first;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last || first == last) return defaultValue;
  return v;
}

bool ProfileFile::SectionExists(std::string_view section) const {
  const auto content = readWhole(path_);
  if (!content) return false;
  return lookup(splitLines(*content), section, {}).sectionFound;
}

bool ProfileFile::ValueExists(std::string_view section, std::string_view key) const {
  const auto content = readWhole(path_);
  if (!content) return false;
  return lookup(splitLines(*content), section, key).keyLine.has_value();
}

void ProfileFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Rejects input that would break the line structure when read back, such as a value that spans
  // two lines or a key that splits at its own '='.
  if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) ||
      key.find('=') != std::string_view::npos || section.find(']') != std::string_view::npos ||
      trim(key).empty()) {
    throw std::invalid_argument("invalid profile entry [" + std::string(section) + "] " + std::string(key));
  }
  // The lock covers the whole read, modify and replace cycle, so two writes through one object
  // cannot lose each other's change.
  std::lock_guard lock(writeMutex_);
  const auto content = readWhole(path_);
  std::vector<Line> lines = content ? splitLines(*content) : std::vector<Line>{};
  // New lines reuse the first line ending found in the file, or LF for a file that has none.
  std::string eol = "\n";
  for (const auto& l : lines) {
    if (!l.eol.empty()) {
      eol = l.eol;
      break;
    }
  }
  const std::string entry = std::string(key) + "=" + std::string(value);
  const Lookup r = lookup(lines, section, key);
  if (r.keyLine) {
    std::string& text = lines[*r.keyLine].text;
    // Keep a byte-order mark that precedes the first line.
    text = (*r.keyLine == 0 && text.starts_with("\xEF\xBB\xBF") ? std::string("\xEF\xBB\xBF") : std::string()) + entry;
  } else if (r.sectionFound) {
    Line& after = lines[r.lastContentLine];
    // When the section's last line ends the file without a line end, it gets one so the new entry
    // starts on its own line.
    if (after.eol.empty()) after.eol = eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(r.lastContentLine) + 1, Line{entry, eol});
  } else {
    if (!lines.empty()) {
      if (lines.back().eol.empty()) lines.back().eol = eol;
      // Adds a blank separator line before the new section unless the file already ends with a
      // blank line.
      if (!TextoVazio(lines.back().text)) lines.push_back({"", eol});
    }
    lines.push_back({"[" + std::string(section) + "]", eol});
    lines.push_back({entry, eol});
  }
  std::string out;
  // Only a capacity hint for the rebuilt content.
  out.reserve(content ? content->size() + entry.size() + 8 : 64);
  for (const auto& l : lines) {
    out += l.text;
    out += l.eol;
  }
  writeAtomically(path_, out);
}

std::filesystem::path executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An empty path when the link cannot be read.
  return ec ? std::filesystem::path() : p;
}

std::filesystem::path executableDir() { return executablePath().parent_path(); }

std::filesystem::path configFilePath(std::span<const std::string> arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // A "--config" given as the last argument has no value and is ignored; "--config=a.ini" gives
    // a.ini (9 is the length of "--config=").
    if (a == "--config" && i + 1 < arguments.size()) return arguments[i + 1];
    if (a.starts_with("--config=")) return a.substr(9);
  }
  if (const char* env = std::getenv("KRX_CONFIG"); env != nullptr && *env != '\0') return env;
  auto p = executablePath();
  p.replace_extension(".ini");
  return p;
}

std::filesystem::path configFilePath() {
  const auto args = processArguments();
  return configFilePath(args);
}

}  // namespace krx::foundation
