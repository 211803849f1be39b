// Server-log lines for the journal.
#include "foundation/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace krx::foundation {

namespace {

// Parses JOURNAL_STREAM as "device:inode" and compares it with fstat of standard error. A missing
// or unparsable variable, or a failed fstat, means no.
bool stderrEhOStream() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long dispositivo = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &dispositivo, &inode) != 2) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return st.st_dev == dispositivo && st.st_ino == inode;
}

}  // namespace

bool erroPadraoNoJournal() {
  // Computed on the first call only; later changes to the environment or to standard error are not
  // seen.
  static const bool journal = stderrEhOStream();
  return journal;
}

int prioridadeJournal(TColor cor) {
  switch (cor) {
    case TColor::clRed: return kPrioridadeErro;
    case TColor::clYellow: return kPrioridadeAviso;
    case TColor::clGreen: return kPrioridadeNota;
    case TColor::clBlack:
    case TColor::clBlue: break;
  }
  // clBlack, clBlue and any colour not listed get information priority.
  return kPrioridadeInfo;
}

void enviarAoJournal(std::string_view texto, int prioridade) {
  const bool journal = erroPadraoNoJournal();
  const std::string prefixo = journal ? "<" + std::to_string(prioridade) + ">" : std::string();
  std::string saida;
  saida.reserve(texto.size() + prefixo.size() + 1);
  std::size_t inicio = 0;
  for (;;) {
    const std::size_t fim = texto.find('\n', inicio);
    // Splits on '\n' and drops one trailing '\r' per line. A text ending in '\n' gives a final
    // empty, still prefixed line, and an empty text gives one such line.
    std::string_view linha = texto.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    saida += prefixo;
    saida += linha;
    saida += '\n';
    if (fim == std::string_view::npos) break;
    inicio = fim + 1;
  }
  const char* p = saida.data();
  std::size_t resta = saida.size();
  // Loops over partial writes and retries after EINTR.
  while (resta > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, resta);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the journal is gone: the daily files still have the line
    p += n;
    resta -= static_cast<std::size_t>(n);
  }
}

}  // namespace krx::foundation
