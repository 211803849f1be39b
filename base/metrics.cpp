// Prometheus text exposition writer and the counter registry.
#include "base/metrics.h"

#include <charconv>
#include <cmath>

namespace krx::base::metrics {

namespace {

// std::to_chars gives the shortest text that reads back to the same double; NaN and the infinities
// take the spellings of the exposition format.
void escreverValor(std::string& saida, double valor) {
  if (std::isnan(valor)) {
    saida += "NaN";
  } else if (std::isinf(valor)) {
    saida += valor > 0 ? "+Inf" : "-Inf";
  } else {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, valor);
    saida.append(buf, r.ptr);
  }
}

// Serves both the initializer_list and the vector overloads; with no labels the braces are left
// out. E.g. name x, label a with value b"c and value 3 give the line x{a="b\"c"} 3.
template <class Rotulos>
void escreverAmostra(std::string& saida, std::string_view nome, const Rotulos& rotulos, double valor) {
  saida += nome;
  if (rotulos.size() > 0) {
    saida += '{';
    bool primeiro = true;
    for (const auto& [chave, v] : rotulos) {
      if (!primeiro) saida += ',';
      primeiro = false;
      saida += chave;
      saida += "=\"";
      saida += EscaparRotulo(v);
      saida += '"';
    }
    saida += '}';
  }
  saida += ' ';
  escreverValor(saida, valor);
  saida += '\n';
}

}  // namespace

// Only backslash, double quote and line feed are escaped; every other byte is copied as it is.
std::string EscaparRotulo(std::string_view valor) {
  std::string r;
  r.reserve(valor.size());
  for (const char c : valor) {
    switch (c) {
      case '\\': r += "\\\\"; break;
      case '"': r += "\\\""; break;
      case '\n': r += "\\n"; break;
      default: r += c;
    }
  }
  return r;
}

void TextoPrometheus::familia(std::string_view nome, Tipo tipo, std::string_view ajuda) {
  saida_ += "# HELP ";
  saida_ += nome;
  saida_ += ' ';
  // HELP text escapes only backslash and line feed.
  for (const char c : ajuda) {
    if (c == '\\') saida_ += "\\\\";
    else if (c == '\n') saida_ += "\\n";
    else saida_ += c;
  }
  saida_ += "\n# TYPE ";
  saida_ += nome;
  // Any type other than Counter is written as gauge.
  saida_ += tipo == Tipo::Counter ? " counter\n" : " gauge\n";
}

void TextoPrometheus::amostra(std::string_view nome, std::initializer_list<Rotulo> rotulos, double valor) {
  escreverAmostra(saida_, nome, rotulos, valor);
}

void TextoPrometheus::amostra(std::string_view nome, const std::vector<Rotulo>& rotulos, double valor) {
  escreverAmostra(saida_, nome, rotulos, valor);
}

FamiliaContador::FamiliaContador(std::string nome, std::string ajuda, std::vector<std::string> rotulos)
    : nome_(std::move(nome)), ajuda_(std::move(ajuda)), rotulos_(std::move(rotulos)) {}

// operator[] inserts an empty pointer for new label values, which is then given a zeroed counter;
// later calls with the same values get the same cell. The cell is never erased here, so the handle
// stays usable after the lock is released.
Contador FamiliaContador::serie(const std::vector<std::string>& valores) {
  base::MutexLock lock(mutex_);
  auto& celula = series_[valores];
  if (!celula) celula = std::make_unique<std::atomic<std::uint64_t>>(0);
  return Contador(celula.get());
}

// A family without series writes nothing, not even its HELP and TYPE lines. The Rotulo views point
// into rotulos_ and the map keys, which the held lock keeps unchanged while they are written.
void FamiliaContador::Escrever(TextoPrometheus& texto) const {
  base::MutexLock lock(mutex_);
  if (series_.empty()) return;
  texto.familia(nome_, Tipo::Counter, ajuda_);
  std::vector<Rotulo> rotulos;
  for (const auto& [valores, celula] : series_) {
    rotulos.clear();
    // Pairs label names with values only up to the shorter of the two lists, since serie does not
    // check their counts.
    for (std::size_t i = 0; i < rotulos_.size() && i < valores.size(); ++i) rotulos.emplace_back(rotulos_[i], valores[i]);
    // A relaxed load may miss increments running at the same moment; the scrape then shows them
    // next time.
    texto.amostra(nome_, rotulos, static_cast<double>(celula->load(std::memory_order_relaxed)));
  }
}

Registro& Registro::global() {
  static Registro* registro = new Registro;  // never destroyed: handles stay valid during static destruction
  return *registro;
}

// A second call with an existing name returns the first family and ignores its own help text and
// label names. std::less<> lets find take the string_view without building a string.
FamiliaContador& Registro::contador(std::string_view nome, std::string_view ajuda, std::vector<std::string> rotulos) {
  base::MutexLock lock(mutex_);
  auto it = familias_.find(nome);
  if (it == familias_.end()) {
    it = familias_
             .emplace(std::string(nome),
                      std::make_unique<FamiliaContador>(std::string(nome), std::string(ajuda), std::move(rotulos)))
             .first;
  }
  return *it->second;
}

// Takes the registry lock and then each family's lock, always in that order; the map writes
// families in name order.
void Registro::Escrever(TextoPrometheus& texto) const {
  base::MutexLock lock(mutex_);
  for (const auto& [nome, familia] : familias_) familia->Escrever(texto);
}

}  // namespace krx::base::metrics
