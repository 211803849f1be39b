// Metrics in the Prometheus text exposition format: the writer of families and samples, and the registry of
// the counters that code counts into while it runs.
//
// The registry owns the families; code that counts asks once for the handle of its series and keeps it (an
// atomic add per event, no lookup):
//
//   static auto& recebidas = metrics::Registro::global().contador(
//       "krx_messaging_messages_received_total", "Messages received.", {"database", "tipo"});
//   metrics::Contador c = recebidas.serie({alias, tipo});   // once
//   c.inc();                                                // per event
//
// Values that are read when a scrape comes (run state, pool sizes, figures of the databases) are written
// straight through TextoPrometheus by the collector that knows them.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"

namespace krx::base::metrics {

enum class Tipo { Counter, Gauge };

/// One label of a sample: name and value (the value is escaped when written).
using Rotulo = std::pair<std::string_view, std::string_view>;

/// Appends the text exposition format to a string. A family's "# HELP" and "# TYPE" lines are written by
/// familia(), its samples by the amostra() calls that follow.
class TextoPrometheus {
 public:
  explicit TextoPrometheus(std::string& saida) : saida_(saida) {}

  void familia(std::string_view nome, Tipo tipo, std::string_view ajuda);
  /// One sample of the family last opened. Non-finite values are written as Prometheus spells them.
  void amostra(std::string_view nome, std::initializer_list<Rotulo> rotulos, double valor);
  void amostra(std::string_view nome, const std::vector<Rotulo>& rotulos, double valor);

 private:
  std::string& saida_;
};

/// A label value escaped for the exposition format (backslash, double quote and line feed).
std::string EscaparRotulo(std::string_view valor);

/// A counter series: a cheap handle to a cell the registry owns (valid for the life of the process).
class Contador {
 public:
  Contador() = default;
  void inc(std::uint64_t n = 1) const {
    if (celula_ != nullptr) celula_->fetch_add(n, std::memory_order_relaxed);
  }
  std::uint64_t valor() const { return celula_ ? celula_->load(std::memory_order_relaxed) : 0; }

 private:
  friend class FamiliaContador;
  explicit Contador(std::atomic<std::uint64_t>* celula) : celula_(celula) {}
  std::atomic<std::uint64_t>* celula_ = nullptr;
};

/// A counter family with fixed label names.
class FamiliaContador {
 public:
  FamiliaContador(std::string nome, std::string ajuda, std::vector<std::string> rotulos);

  /// The handle of the series with these label values (one per label name, in order), created at zero on
  /// first use. Thread-safe; keep the handle instead of asking at every event.
  Contador serie(const std::vector<std::string>& valores) EXCLUDES(mutex_);

  void Escrever(TextoPrometheus& texto) const EXCLUDES(mutex_);
  const std::string& nome() const { return nome_; }

 private:
  std::string nome_;
  std::string ajuda_;
  std::vector<std::string> rotulos_;
  mutable base::Mutex mutex_;
  std::map<std::vector<std::string>, std::unique_ptr<std::atomic<std::uint64_t>>> series_ GUARDED_BY(mutex_);
};

/// The families of the process.
class Registro {
 public:
  static Registro& global();

  /// The family of this name, created on first use (a later call with the same name returns it).
  FamiliaContador& contador(std::string_view nome, std::string_view ajuda, std::vector<std::string> rotulos)
      EXCLUDES(mutex_);

  /// Every family with at least one series, in name order.
  void Escrever(TextoPrometheus& texto) const EXCLUDES(mutex_);

 private:
  mutable base::Mutex mutex_;
  std::map<std::string, std::unique_ptr<FamiliaContador>, std::less<>> familias_ GUARDED_BY(mutex_);
};

}  // namespace krx::base::metrics
