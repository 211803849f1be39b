// The server log writer.
#include "foundation/register_log.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "base/clock.h"
#include "foundation/dates.h"
#include "foundation/journal.h"
#include "foundation/log_dispatch.h"
#include "foundation/text_helpers.h"

namespace krx::foundation {

namespace {

std::mutex g_instanceMutex;
std::unique_ptr<TRegisterLog> g_instance;  // guarded by g_instanceMutex

// Log files whose last write is more than this many TDateTime units before now are removed by
// cleanUp.
constexpr double kDiasRetencao = 30.0;

// Upper-cases through unsigned char, because std::toupper on a negative char value is undefined.
char fold(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

std::string_view ansiColor(TColor color) {
  switch (color) {
    case TColor::clRed: return "\x1b[31m";
    case TColor::clGreen: return "\x1b[32m";
    case TColor::clYellow: return "\x1b[33m";
    case TColor::clBlue: return "\x1b[34m";
    case TColor::clBlack: break;
  }
  // clBlack, and any value outside the enumerators, maps to the reset sequence, i.e. the
  // terminal's default colour.
  return kAnsiReset;
}

// Greedy match with backtracking to the last '*'. Name "ab.log" against "a*.log": 'a' matches, '*'
// is recorded at n=1, '.' fails against 'b', the star then absorbs 'b' (n=2) and ".log" matches to
// the end.
bool matchesFileMask(std::string_view name, std::string_view mask) {
  std::size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || fold(mask[m]) == fold(name[n]))) {
      ++n, ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

// Starting one day back makes the first written line run the daily clean-up.
TRegisterLog::TRegisterLog() : lastCleanupDay_(dayNumber(now()) - 1) {}

TRegisterLog& TRegisterLog::i() {
  std::lock_guard lock(g_instanceMutex);
  // Created lazily under the mutex, so concurrent first calls build one instance.
  if (!g_instance) g_instance = std::make_unique<TRegisterLog>();
  return *g_instance;
}

void TRegisterLog::myFree() {
  std::lock_guard lock(g_instanceMutex);
  g_instance.reset();
}

void TRegisterLog::SetProperties(TLogControl pCompRichEdit, std::filesystem::path pPathLogFiles,
                                 int pQuantMaxLogs, std::string pFileName) {
  base::MutexLock lock(lock_);
  control_ = std::move(pCompRichEdit);
  folder_ = std::move(pPathLogFiles);
  maxLogs_ = pQuantMaxLogs;
  prefix_ = std::move(pFileName);
}

void TRegisterLog::Log(std::string_view pMessage, TColor pColor) {
  // Time stamp and text are put together before the lock, so the time is the moment of the call.
  std::string line = formatDateTime(kFmtLinhaLog, now());
  line += "  ";
  line += pMessage;
  TLogControl control;
  {
    base::MutexLock lock(lock_);
    // Under systemd the journal gets the line too, with its level; the daily file stays the record.
    if (erroPadraoNoJournal()) enviarAoJournal(pMessage, prioridadeJournal(pColor));
    writeLine(line);
    // The control is copied under the lock and called after it is released, so waiting for the log
    // thread never holds the write lock.
    control = control_;
  }
  if (control) runOnLogThread([&] { control(line, pColor); });
}

void TRegisterLog::writeLine(const std::string& line) {
  // An empty folder turns file output off; a folder that cannot be created drops the line without
  // an error.
  if (folder_.empty()) return;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder_, ec)) {
    std::filesystem::create_directories(folder_, ec);
    if (!std::filesystem::is_directory(folder_, ec)) return;
  }
  const TDateTime agora = now();
  // Clean-up runs at most once per day number, on the first line written that day.
  if (dayNumber(agora) > lastCleanupDay_) {
    cleanUp(folder_, agora);
    lastCleanupDay_ = dayNumber(agora);
  }
  const std::filesystem::path file = folder_ / (prefix_ + "_" + formatDateTime(kFmtDiaArquivo, agora) + ".log");
  // Bounding runs only when the day's file does not exist yet, so it counts only the files already
  // in the folder.
  if (!std::filesystem::exists(file, ec)) boundServerLogs(folder_);
  criarArquivoLog(file);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  out << line << "\r\n";
  out.flush();
  if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
}

void TRegisterLog::cleanUp(const std::filesystem::path& folder, TDateTime agora) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  std::vector<std::filesystem::path> old;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc)) continue;
    const std::string ext = upperCase(it->path().extension().string());
    if (ext != ".TXT" && ext != ".LOG") continue;
    const auto stamp = it->last_write_time(fileEc);
    if (fileEc) continue;
    // Only regular .txt and .log files are considered, whatever their prefix; paths are collected
    // first and deleted after the scan rather than while iterating the folder.
    if (agora - fileTimeToDateTime(stamp) > kDiasRetencao) old.push_back(it->path());
  }
  for (const auto& p : old) {
    std::error_code rmEc;
    std::filesystem::remove(p, rmEc);  // a file that cannot be deleted stays; the clean-up goes on
  }
}

void TRegisterLog::boundServerLogs(const std::filesystem::path& folder) {
  const auto files = LoadDirectorySorted(folder, prefix_ + "*.log");
  std::size_t remaining = files.size();
  // A maxLogs_ of zero or less gives a limit of 0, so every matching file is deleted.
  const std::size_t max = maxLogs_ > 0 ? static_cast<std::size_t>(maxLogs_) : 0;
  // The list is oldest first, so with 32 files and a limit of 30 the two oldest go.
  for (const auto& f : files) {
    if (remaining <= max) break;
    std::error_code ec;
    // A file that cannot be deleted stays; the next one is tried.
    if (std::filesystem::remove(f.Name, ec) && !ec) --remaining;
  }
}

std::vector<TRecNameDate> TRegisterLog::LoadDirectorySorted(const std::filesystem::path& folder,
                                                            std::string_view mask) {
  std::vector<TRecNameDate> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  // An error while iterating ends the scan with the files found so far; entries whose time cannot
  // be read are skipped.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (it->is_directory(fileEc)) continue;
    if (!matchesFileMask(it->path().filename().string(), mask)) continue;
    const auto stamp = it->last_write_time(fileEc);
    if (fileEc) continue;
    out.push_back({it->path().string(), fileTimeToDateTime(stamp)});
  }
  std::sort(out.begin(), out.end(), [](const TRecNameDate& a, const TRecNameDate& b) {
    return a.Date != b.Date ? a.Date < b.Date : a.Name < b.Name;
  });
  return out;
}

}  // namespace krx::foundation
