// Server log (format, daily clean-up, bound on the number of files, threads), engine logs, status files,
// log lists and the hand-off to the event thread.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "foundation/dates.h"
#include "foundation/log_dispatch.h"
#include "foundation/log_thread.h"
#include "foundation/register_log.h"
#include "foundation_test_support.h"
#include "base/event_loop.h"

namespace krx::foundation {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The text is split on CRLF only, and a lone LF stays inside its line. A trailing CRLF adds no
// empty last element, because the loop stops once start reaches the end. For example, "a\r\nb\r\n"
// and "a\r\nb" both give {"a", "b"}.
std::vector<std::string> linesOf(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

class RegisterLogTest : public ::testing::Test {
 protected:
  // myFree runs before and after every test. The log settings and clean-up state that one test
  // sets up therefore do not reach the next test.
  void SetUp() override { TRegisterLog::myFree(); }
  void TearDown() override { TRegisterLog::myFree(); }

  /// A file in the log folder whose last-write time is `age` days before `agora`.
  void oldFile(const std::string& name, TDateTime agora, double age) {
    const auto p = dir_ / name;
    writeFile(p, "x");
    // TDateTime counts in days, so an age of 31 stamps the file 31 days before agora. The write
    // time goes through dateTimeToFileTime.
    std::filesystem::last_write_time(p, dateTimeToFileTime(agora - age));
  }

  std::set<std::string> files() const {
    std::set<std::string> out;
    // Only the file names are collected, into an ordered set. Comparisons therefore do not depend
    // on the order in which the folder is listed.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) out.insert(e.path().filename().string());
    return out;
  }

  TempDir dir_;
};

TEST_F(RegisterLogTest, LineFormatAndDayFile) {
  // The clock is fixed with 700 ms. The line prefix shows seconds only, "31/01 07:05:09", followed
  // by two blanks. The file is named prefix_YYYYMMDD.log.
  ScopedClock clock(encodeDateTime(2024, 1, 31, 7, 5, 9, 700));
  auto& log = TRegisterLog::i();
  log.SetProperties({}, dir_.path(), 30, "KRXProcessamentoServer");
  log.Log("Iniciando serviço...");
  // The CRLF inside the message is written verbatim, and each Log call ends its text with one more
  // CRLF.
  log.Log("linha 1\r\nlinha 2", TColor::clRed);
  EXPECT_EQ(readFile(dir_ / "KRXProcessamentoServer_20240131.log"),
            "31/01 07:05:09  Iniciando serviço...\r\n31/01 07:05:09  linha 1\r\nlinha 2\r\n");
}

TEST_F(RegisterLogTest, MissingFolderIsCreatedEmptyFolderSettingWritesNothing) {
  ScopedClock clock(encodeDateTime(2024, 1, 31, 7));
  auto& log = TRegisterLog::i();
  // A folder path that does not exist yet, two levels deep, is created on the first write.
  log.SetProperties({}, dir_ / "a" / "Log", 30, "P");
  log.Log("x");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "a" / "Log" / "P_20240131.log"));
  // An empty folder setting makes Log write nothing, and it must not throw.
  log.SetProperties({}, "", 30, "P");
  EXPECT_NO_THROW(log.Log("y"));
}

TEST_F(RegisterLogTest, DailyCleanUpRemovesOldTxtAndLogFilesOnly) {
  const TDateTime agora = encodeDateTime(2024, 3, 10, 12);
  ScopedClock clock(agora);
  // Expected results: the .TXT file 31 days old goes, showing the extension is compared
  // case-insensitively. The .txt file 29 days old stays. The .log file with another prefix goes.
  // Files with other extensions, or none, stay even at 400 days.
  oldFile("BASE1.TDBThreadDdo20240208.TXT", agora, 31);
  oldFile("BASE1.TDBThreadDdo20240210.txt", agora, 29);
  oldFile("Outro_20240101.log", agora, 31);
  oldFile("dados.dat", agora, 400);
  oldFile("semextensao", agora, 400);
  auto& log = TRegisterLog::i();
  log.SetProperties({}, dir_.path(), 30, "KRXProcessamentoServer");
  log.Log("primeira linha");  // the first line of a run triggers the clean-up
  EXPECT_EQ(files(), (std::set<std::string>{"BASE1.TDBThreadDdo20240210.txt", "dados.dat", "semextensao",
                                            "KRXProcessamentoServer_20240310.log"}));

  // Once per day: an old file that appears later the same day stays until the next day's first line.
  oldFile("tarde.txt", agora, 45);
  // This is a second line on the same day. No clean-up runs, so tarde.txt, 45 days old, survives.
  log.Log("segunda linha");
  EXPECT_TRUE(files().contains("tarde.txt"));
  // agora + 1 is the next calendar day. Its first line runs the clean-up again, so tarde.txt, now
  // 46 days old, is removed.
  ScopedClock nextDay(agora + 1);
  log.Log("dia seguinte");
  EXPECT_FALSE(files().contains("tarde.txt"));
  EXPECT_TRUE(files().contains("BASE1.TDBThreadDdo20240210.txt"));  // 30 days old now: not more than 30
}

TEST_F(RegisterLogTest, BoundOnTheNumberOfServerLogFiles) {
  struct Case {
    const char* name;
    int older;
    int max;
    // expectDeleted counts the oldest prefix files removed. With older = 3 and max = 3, all three
    // stay next to the new day file. This shows the current day's file is not counted against max
    // in these cases.
    int expectDeleted;
  } cases[] = {
      {"exactly the maximum: none deleted", 3, 3, 0},
      {"two above the maximum: two oldest deleted", 5, 3, 2},
      {"below the maximum", 1, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TRegisterLog::myFree();
    const TDateTime agora = encodeDateTime(2024, 3, 10, 12);
    ScopedClock clock(agora);
    std::vector<std::string> older;
    for (int i = 0; i < c.older; ++i) {
      // Recent files (the clean-up leaves them), oldest first.
      const std::string name = "Srv_2024030" + std::to_string(i) + ".log";
      writeFile(dir / name, "x");
      std::filesystem::last_write_time(dir / name, dateTimeToFileTime(agora - 10 + i));
      older.push_back(name);
    }
    writeFile(dir / "Other_20240301.log", "x");  // another prefix does not count
    auto& log = TRegisterLog::i();
    log.SetProperties({}, dir.path(), c.max, "Srv");
    log.Log("x");
    for (int i = 0; i < c.older; ++i) {
      // A file must still exist exactly when its index is at least expectDeleted. For example,
      // with 5 files and 2 deleted, Srv_20240300 and Srv_20240301 are gone and Srv_20240302 to
      // Srv_20240304 remain.
      EXPECT_EQ(std::filesystem::exists(dir / older[static_cast<std::size_t>(i)]), i >= c.expectDeleted) << older[static_cast<std::size_t>(i)];
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "Other_20240301.log"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Srv_20240310.log"));
  }
}

TEST_F(RegisterLogTest, LoadDirectorySortedOldestFirstFilesOnly) {
  const TDateTime agora = encodeDateTime(2024, 3, 10, 12);
  // No ScopedClock is set here; agora only fixes the write times. The expected order is by write
  // time, oldest first: c.log (3 days), a.LOG (2), b.log (1). The pattern matches a.LOG despite
  // its case, and excludes c.txt and the directory d.log.
  oldFile("b.log", agora, 1);
  oldFile("a.LOG", agora, 2);
  oldFile("c.log", agora, 3);
  oldFile("c.txt", agora, 4);
  std::filesystem::create_directory(dir_ / "d.log");
  const auto list = TRegisterLog::LoadDirectorySorted(dir_.path(), "*.log");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(std::filesystem::path(list[0].Name).filename(), "c.log");
  EXPECT_EQ(std::filesystem::path(list[1].Name).filename(), "a.LOG");
  EXPECT_EQ(std::filesystem::path(list[2].Name).filename(), "b.log");
  // The comparison is in milliseconds because the date round-trips through the file system's time
  // type.
  EXPECT_EQ(toMilliseconds(list[2].Date), toMilliseconds(agora - 1));
  // A folder that does not exist gives an empty list instead of an error.
  EXPECT_TRUE(TRegisterLog::LoadDirectorySorted(dir_ / "none", "*.log").empty());
}

TEST_F(RegisterLogTest, TwoThreadsInTheSameSecondWriteWholeLines) {
  ScopedClock clock(encodeDateTime(2024, 1, 31, 7, 5, 9));
  auto& log = TRegisterLog::i();
  log.SetProperties({}, dir_.path(), 30, "P");
  constexpr int kLines = 300;
  // Each line is 40 copies of the thread's tag followed by a running counter. A torn or
  // interleaved line would break the prefix check or the counter check below.
  auto writer = [&](char tag) {
    for (int i = 0; i < kLines; ++i) log.Log(std::string(40, tag) + std::to_string(i));
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  const auto lines = linesOf(readFile(dir_ / "P_20240131.log"));
  ASSERT_EQ(lines.size(), 2u * kLines);
  int nextA = 0, nextB = 0;
  for (const auto& l : lines) {
    ASSERT_TRUE(l.starts_with("31/01 07:05:09  ")) << l;
    // The skipped prefix is 16 characters: "31/01" (5), a blank (1), "07:05:09" (8) and two blanks
    // (2).
    const std::string body = l.substr(16);
    const char tag = body[0];
    ASSERT_EQ(body.substr(0, 40), std::string(40, tag)) << l;
    // Lines of each thread stay in their order.
    ASSERT_EQ(body.substr(40), std::to_string(tag == 'a' ? nextA++ : nextB++)) << l;
  }
}

TEST_F(RegisterLogTest, ScreenMirrorRunsOnTheEventThread) {
  ScopedClock clock(encodeDateTime(2024, 1, 31, 7, 5, 9));
  base::EventLoop loop;
  loop.start();
  // With an event loop registered, the screen callback given to SetProperties is expected to run
  // on the loop thread. The callback clears onLoop if it ever runs anywhere else. onLoop is atomic
  // because the loop thread writes it and the test thread reads it.
  setLogEventLoop(&loop);
  std::vector<std::pair<std::string, TColor>> shown;
  std::atomic<bool> onLoop{true};
  auto& log = TRegisterLog::i();
  log.SetProperties(
      [&](const std::string& line, TColor color) {
        if (!loop.isLoopThread()) onLoop = false;
        shown.emplace_back(line, color);
      },
      dir_.path(), 30, "P");
  log.Log("ok", TColor::clGreen);
  log.Log("erro", TColor::clRed);
  // The hand-off is cleared before the loop stops.
  setLogEventLoop(nullptr);
  loop.stop();
  EXPECT_TRUE(onLoop);
  ASSERT_EQ(shown.size(), 2u);  // Log returned only after each line was shown
  EXPECT_EQ(shown[0], (std::pair<std::string, TColor>{"31/01 07:05:09  ok", TColor::clGreen}));
  EXPECT_EQ(shown[1].second, TColor::clRed);
  // clRed maps to the standard ANSI escape for a red foreground.
  EXPECT_EQ(ansiColor(TColor::clRed), "\x1b[31m");
}

class EngineLogTest : public ::testing::Test {
 protected:
  // Engine logs and status files are written under this folder. TearDown resets both the folder
  // and the event loop, so later tests write neither into this temporary folder nor through a loop
  // that is gone.
  void SetUp() override { setLogFolder(dir_ / "Log"); }
  void TearDown() override {
    setLogEventLoop(nullptr);
    setLogFolder({});
  }
  TempDir dir_;
};

TEST_F(EngineLogTest, OneLinePerMessageAppendedToTheDayFile) {
  ScopedClock clock(encodeDateTime(2024, 1, 31, 23, 0));
  // An engine log file is named after the engine plus YYYYMMDD plus .txt, with no separator. An
  // empty message writes an empty line, and a leading tab is kept.
  EscreverLogThread("BASE1.TDBThreadDdo", "Iniciando inclusão na lista de tarefas");
  EscreverLogThread("BASE1.TDBThreadDdo", "");
  EscreverLogThread("BASE1.TDBThreadDdo", "\tTempo decorrido: 00:00:01 hrs.");
  EXPECT_EQ(readFile(dir_ / "Log" / "BASE1.TDBThreadDdo20240131.txt"),
            "Iniciando inclusão na lista de tarefas\r\n\r\n\tTempo decorrido: 00:00:01 hrs.\r\n");
}

TEST_F(EngineLogTest, ThreadsThroughTheEventLoopKeepTheirOrder) {
  ScopedClock clock(encodeDateTime(2024, 1, 31, 23, 0));
  base::EventLoop loop;
  loop.start();
  setLogEventLoop(&loop);
  constexpr int kLines = 200;
  // Each thread reads its own file right after every call. This checks that the write has finished
  // by the time EscreverLogThread returns, even when the write is handed to the event loop. An
  // ASSERT inside the lambda only ends that thread's loop.
  auto engine = [](std::string name) {
    for (int i = 0; i < kLines; ++i) {
      EscreverLogThread(name, std::to_string(i));
      // The line is on disk when the call returns.
      const auto content = readFile(ArquivoLogThread(name, now()));
      ASSERT_TRUE(content.ends_with(std::to_string(i) + "\r\n"));
    }
  };
  std::thread a(engine, "A.TDBThreadOee"), b(engine, "B.TDBThreadOee");
  a.join();
  b.join();
  setLogEventLoop(nullptr);
  loop.stop();
  for (const char* name : {"A.TDBThreadOee", "B.TDBThreadOee"}) {
    const auto lines = linesOf(readFile(dir_ / "Log" / (std::string(name) + "20240131.txt")));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)], std::to_string(i));
  }
}

TEST_F(EngineLogTest, AnUnwritableFolderLosesTheLineSilently) {
  // A regular file occupies the Log path, so the folder cannot be created. The call must swallow
  // the failure and leave that file's content as it was.
  writeFile(dir_ / "Log", "a file where the folder should be");
  EXPECT_NO_THROW(EscreverLogThread("X.TDBThreadDdo", "perdida"));
  EXPECT_EQ(readFile(dir_ / "Log"), "a file where the folder should be");
}

TEST_F(EngineLogTest, StatusFileAppendsAndReportsFailures) {
  const TDateTime dia = encodeDateTime(2024, 2, 1, 9);
  // A status file is named after the log name plus YYYYMMDD plus "PING.txt", inside the log
  // folder.
  const auto arquivo = ObterArquivoLogStatus("BASE1_ProcessamentoServer", dia);
  EXPECT_EQ(arquivo.DataFormatada, "20240201");
  EXPECT_EQ(arquivo.NomeArquivo, dir_ / "Log" / "BASE1_ProcessamentoServer20240201PING.txt");
  GravarLogStatus(arquivo, "ping 1");
  GravarLogStatus(arquivo, "ping 2");
  EXPECT_EQ(readFile(arquivo.NomeArquivo), "ping 1\r\nping 2\r\n");
  std::filesystem::remove_all(dir_ / "Log");
  writeFile(dir_ / "Log", "blocks the folder");
  // Unlike EscreverLogThread, a status write that fails throws std::system_error.
  EXPECT_THROW(GravarLogStatus(arquivo, "ping 3"), std::system_error);
}

class ListThread : public TKRXLogThread {
 public:
  using TKRXLogThread::TKRXLogThread;
  std::atomic<bool> ran{false};

 protected:
  // Execute logs one message at level 1, raises ran and then spins until Terminated. The test can
  // therefore wait for the message and stop the thread on its own schedule.
  void Execute() override {
    LogMessage("dentro\r\nda thread", 1);
    ran = true;
    while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST_F(EngineLogTest, LogListOfTheMessagingThreadBase) {
  TLogList lista;
  ListThread semLista(true, nullptr);
  semLista.LogMessage("nada", 0);  // no list: nothing happens

  ListThread t(true, &lista);
  // A message of blanks only is ignored.
  t.LogMessage("   ", 2);
  EXPECT_TRUE(lista.empty());
  // CRLF, a lone LF and a lone CR each become one blank. Level 2 adds two leading tabs, and an
  // empty string follows every message.
  t.LogMessage("a\r\nb\nc\rd", 2);
  EXPECT_EQ(lista, (TLogList{"\t\ta b c d", ""}));
  // A list that already holds 5000 entries is emptied before the new message goes in. Level 0 adds
  // no tab.
  lista.assign(5000, "x");
  t.LogMessage("depois", 0);
  EXPECT_EQ(lista, (TLogList{"depois", ""}));

  // Unlike the two instances above, this one is created with false and its Execute runs. The list
  // then holds the two earlier entries plus "\tdentro da thread" and an empty string, four in all.
  auto running = TKRXThread::Create<ListThread>(false, &lista);
  while (!running->ran) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  running->Terminate();
  running->WaitFor();
  EXPECT_EQ(lista.size(), 4u);
  EXPECT_EQ(lista[2], "\tdentro da thread");

  TLogList engineList(501, "x");
  // AdicionarLogLista handles line breaks differently from LogMessage. CRLF becomes a blank, a
  // lone LF is dropped ("l2\nl3" gives "l2l3"), and there is no tab and no trailing empty string.
  // The 501 earlier entries are cleared first.
  AdicionarLogLista(engineList, "l1\r\nl2\nl3");
  EXPECT_EQ(engineList, (TLogList{"l1 l2l3"}));
}

}  // namespace
}  // namespace krx::foundation
