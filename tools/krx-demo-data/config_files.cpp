// The registry database and the server's local configuration file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "db/connection.h"
#include "schema/schema.h"
#include "tools/krx-demo-data/generator.h"
#include "tools/krx-demo-data/table_writer.h"

namespace krx::demodata {

namespace {

// Owns a raw descriptor and closes it when destroyed if it is non-negative, so each exception
// thrown in writeLocalConfiguration still releases the file. Copying is deleted so that no two
// owners close the same descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Rebuilds the registry from scratch. The old file and its SQLite side files are removed and the
// registry schema is applied. Then one TDatabase row is written per entry, with the alias as id,
// the entry's database path, SQLite as driver, empty user, password and server, and factory 0.
void writeRegistry(const std::filesystem::path& file, const std::vector<RegistryEntry>& entries) {
  removeDatabaseFile(file);
  schema::applyToFile(file, schema::registryDdl());
  db::Connection conn = db::Connection::open(db::ConnectionDefinition(
      "", {{"DriverID", "SQLite"}, {"Database", std::filesystem::absolute(file).string()}}));
  TableWriter w(conn, "TDatabase",
                {"TDatabase_Id", "TDatabase_Database", "TDatabase_UserName", "TDatabase_Password", "TDatabase_Server",
                 "TDatabase_DriverID", "TDatabase_Factory"});
  for (const RegistryEntry& e : entries) {
    w.add({e.alias, e.database.string(), "", "", "", "SQLite", 0});
  }
  w.finish();
  conn.close();
}

void writeLocalConfiguration(const std::filesystem::path& file, const std::filesystem::path& registry,
                             std::string_view brokerHost, int brokerPort) {
  // The content is assembled in full before the file is touched, so a failure to open leaves no
  // partial text behind.
  std::string content = "[BancoSql]\nDriverName=SQLite\nDataBase=" + registry.string() +
                        "\nServer=\nUser=\nPassword=\n\n[Mensageria]\nEndereco=" + std::string(brokerHost) + "\n";
  // A port of zero leaves the Porta key out entirely instead of writing a zero.
  if (brokerPort != 0) content += "Porta=" + std::to_string(brokerPort) + "\n";
  // Opens write-only, creating or truncating the file. A newly created file gets owner read/write
  // mode. O_CLOEXEC keeps the descriptor out of any child process started later.
  const FileDescriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR));
  const int fd = out.get();
  if (fd < 0) throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
  // An existing file keeps its mode on open(); the configuration is the owner's only.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    throw std::runtime_error("cannot restrict " + file.string() + ": " + std::strerror(errno));
  }
  // write() may store fewer bytes than asked or be interrupted by a signal. The loop resumes from
  // the count written so far and retries on EINTR, so either all of the content is written or an
  // exception is thrown.
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace krx::demodata
