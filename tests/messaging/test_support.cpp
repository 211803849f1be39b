// Test support implementation.
#include "tests/messaging/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace krx::messaging::testing {

TempDir::TempDir() {
  std::string modelo = (std::filesystem::temp_directory_path() / "krx_msg_XXXXXX").string();
  if (mkdtemp(modelo.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = modelo;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto fim = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > fim) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

bool aceitaConexao(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

void executar(const std::vector<std::string>& args, const std::filesystem::path& saida) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + args[0]);
}

}  // namespace

TestBroker::TestBroker() {
  executar({KRX_MOSQUITTO_PASSWD, "-b", "-c", (dir_.path() / "passwd").string(), user_, password_},
           dir_.path() / "passwd.log");
  for (int tentativa = 0; tentativa < 5; ++tentativa) {
    port_ = freePort();
    try {
      start();
      return;
    } catch (const std::exception&) {
      stop();  // the port was taken in between: try another one
    }
  }
  throw std::runtime_error("mosquitto did not start");
}

TestBroker::~TestBroker() { stop(); }

void TestBroker::start() {
  const auto conf = dir_.path() / "mosquitto.conf";
  {
    std::ofstream c(conf);
    c << "listener " << port_ << " 127.0.0.1\n"
      << "allow_anonymous false\n"
      << "password_file " << (dir_.path() / "passwd").string() << "\n"
      << "persistence false\n";
    // Started as root mosquitto switches to its own user, who could not read the files of this folder.
    if (::geteuid() == 0) c << "user root\n";
  }
  const auto log = dir_.path() / "mosquitto.log";
  pid_ = fork();
  if (pid_ == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execl(KRX_MOSQUITTO, KRX_MOSQUITTO, "-c", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (!waitFor([&] { return aceitaConexao(port_); })) throw std::runtime_error("mosquitto did not listen");
}

void TestBroker::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void TestBroker::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void TestBroker::pause() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void TestBroker::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

void Recorder::log(TLogType, const std::string& texto) {
  std::lock_guard lock(mutex_);
  logs_.push_back(texto);
}

bool Recorder::hasLog(std::string_view trecho) const { return countLog(trecho) > 0; }

std::size_t Recorder::countLog(std::string_view trecho) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& l : logs_) {
    if (l.find(trecho) != std::string::npos) ++n;
  }
  return n;
}

std::vector<std::string> Recorder::logs() const {
  std::lock_guard lock(mutex_);
  return logs_;
}

void Recorder::message(const TProtMsg& msg) {
  std::lock_guard lock(mutex_);
  msgs_.push_back(msg);
}

std::vector<TProtMsg> Recorder::messages() const {
  std::lock_guard lock(mutex_);
  return msgs_;
}

std::size_t Recorder::countMessages(const std::function<bool(const TProtMsg&)>& pred) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& m : msgs_) {
    if (pred(m)) ++n;
  }
  return n;
}

}  // namespace krx::messaging::testing
