// What the engines computed, read back for the operations view: the company OEE of the last 30 complete
// days, the machine queues of the task list, the relevant facts of the last 24 hours and the orders the
// indicators still have to calculate. Read through the pool with short read-only statements and kept a few
// seconds per database, so that refreshing browsers and scrapes do not load the databases.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/datetime.h"

namespace krx::host {

/// One company-day of the OEE (percentages as the engine stores them, 0..100).
struct TOeeDia {
  long long empresa = 0;
  int ano = 0, mes = 0, dia = 0;
  double disponibilidade = 0, performance = 0, qualidade = 0, oee = 0;
};

/// One machine queue of the task list (TKPI_MAQUINA as the DDO engine left it).
struct TFilaMaquina {
  long long empresa = 0;
  long long maquina = 0;
  std::string nome;
  double tarefas = 0;
  double horas = 0;
  bool gargalo = false;
};

/// One task of a machine queue, and the order items held back with their reason.
struct TTarefa {
  long long maquina = 0;
  std::string nomeMaquina;
  long long posicao = 0;
  std::string operacao;
  std::string nomeOperacao;
  std::string itemOrdem;
  long long urgencia = 0;
};
struct TItemRetido {
  long long ordem = 0;
  long long item = 0;
  std::string motivo;
};

struct TFigurasBase {
  /// Empty when read; the error text otherwise (the figures are then those of the last good read, if any).
  std::string erro;
  std::chrono::steady_clock::time_point lidoEm{};
  bool lido = false;

  /// Company days older than today, at most the last 30, oldest first.
  std::vector<TOeeDia> oee30Dias;
  std::vector<TFilaMaquina> filas;
  /// Facts of the last 24 h by their type (CONTROLE1).
  std::map<std::string, long long> fatos24h;
  long long ordensPendentes = 0;
  /// Orders the indicators look at (pending or not).
  long long ordensTotal = 0;

  /// The last complete day of each company (the newest row of oee30Dias per company).
  std::vector<TOeeDia> OeeUltimoDia() const;
};

/// The queue page of one database.
struct TFilasDetalhe {
  std::string erro;
  std::chrono::steady_clock::time_point lidoEm{};
  bool lido = false;
  std::vector<TTarefa> tarefas;
  std::vector<TItemRetido> retidos;
  bool cortado = false;  ///< more tasks than the page shows
};

/// Reads the figures of database `alias` (its pooled definition). Throws on database errors.
TFigurasBase LerFiguras(const std::string& alias, TDateTime agora);
/// Reads the queues of database `alias`, at most `limite` tasks. Throws on database errors.
TFilasDetalhe LerFilas(const std::string& alias, std::size_t limite);

/// Figures of each database read at most once per `validade`, one read per database at a time: a request
/// that finds a read in progress gets the previous figures (or empty ones) instead of waiting. A failed read
/// keeps the previous figures with the error text. Thread-safe. `T` has `erro`, `lidoEm` and `lido`.
template <class T>
class TCachePorBase {
 public:
  using Leitor = std::function<T(const std::string& alias)>;

  explicit TCachePorBase(Leitor leitor, std::chrono::milliseconds validade = std::chrono::seconds(5))
      : leitor_(std::move(leitor)), validade_(validade) {}

  std::shared_ptr<const T> Obter(const std::string& alias) {
    std::shared_ptr<Entrada> entrada;
    {
      std::lock_guard lock(mutex_);
      auto& e = entradas_[alias];
      if (!e) e = std::make_shared<Entrada>();
      entrada = e;
      if (entrada->valor && std::chrono::steady_clock::now() - entrada->valor->lidoEm < validade_) {
        return entrada->valor;
      }
    }
    std::unique_lock leitura(entrada->leitura, std::try_to_lock);
    if (!leitura.owns_lock()) {
      std::lock_guard lock(mutex_);
      return entrada->valor ? entrada->valor : std::make_shared<const T>();
    }
    std::shared_ptr<T> novo;
    try {
      novo = std::make_shared<T>(leitor_(alias));
      novo->lido = true;
    } catch (const std::exception& e) {
      std::lock_guard lock(mutex_);
      novo = entrada->valor ? std::make_shared<T>(*entrada->valor) : std::make_shared<T>();
      novo->erro = e.what();
    }
    novo->lidoEm = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    entrada->valor = novo;
    return novo;
  }

 private:
  struct Entrada {
    std::mutex leitura;  // held by the one request that reads
    std::shared_ptr<const T> valor;  // guarded by TCachePorBase::mutex_
  };

  Leitor leitor_;
  std::chrono::milliseconds validade_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entrada>> entradas_;  // guarded by mutex_
};

using TCacheFiguras = TCachePorBase<TFigurasBase>;
using TCacheFilas = TCachePorBase<TFilasDetalhe>;

}  // namespace krx::host
