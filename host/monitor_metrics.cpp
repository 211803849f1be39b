// /metrics: the run state of the engines, the databases, the messaging clients, the figures the engines
// computed and the process, in the Prometheus text exposition format.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/metrics.h"
#include "host/monitor.h"
#include "messaging/send_pool.h"

namespace krx::host {

namespace {

using base::metrics::Rotulo;
using base::metrics::TextoPrometheus;
using base::metrics::Tipo;
using Instante = std::chrono::system_clock::time_point;

// Seconds since the Unix epoch as a fractional double, the unit that the timestamp families below
// use.
double segundos(Instante t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

std::string_view rotuloMotor(services::EMotor m) { return services::LinhaMotor(m).rotulo; }

// One gauge family of the engines: a sample per running engine whose value `valor` gives (none when empty).
template <class F>
void familiaMotores(TextoPrometheus& t, const TEstadoServidor& e, std::string_view nome, Tipo tipo,
                    std::string_view ajuda, F valor) {
  // The family header is written even when no engine produces a sample.
  t.familia(nome, tipo, ajuda);
  for (const auto& b : e.bases) {
    for (const auto& m : b.motores) {
      if (!m.ativo) continue;
      // A nullopt from `valor` leaves out this engine's sample, so an unknown value is absent from
      // the output rather than reported as 0.
      if (const std::optional<double> v = valor(m)) {
        t.amostra(nome, {{"database", b.alias}, {"engine", rotuloMotor(m.motor)}}, *v);
      }
    }
  }
}

// Turns an instant that is not set yet, such as an engine that has never run, into nullopt, so
// that familiaMotores writes no sample for it.
std::optional<double> talvez(const std::optional<Instante>& t) {
  return t ? std::optional<double>(segundos(*t)) : std::nullopt;
}

// The standard process metrics, from /proc/self.
void metricasProcesso(TextoPrometheus& t) {
  std::ifstream statArq("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statArq)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold blanks) start at the last ')'.
  const auto fecha = stat.rfind(')');
  std::vector<std::string> campos;
  if (fecha != std::string::npos) {
    // fecha + 2 skips the ')' and the blank after it. The first token is then the state field, and
    // the command name, blanks included, is skipped whole.
    std::istringstream in(stat.substr(fecha + 2));
    for (std::string c; in >> c;) campos.push_back(c);
  }
  // campos[0] is field 3 (state): field n is campos[n - 3].
  const auto campo = [&](std::size_t n) { return campos.size() > n - 3 ? std::stod(campos[n - 3]) : 0.0; };
  // Fields 14, 15 and 22 count in clock ticks; dividing by the ticks per second turns them into
  // seconds.
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // Field 24, the resident set, counts pages; multiplying by the page size gives bytes.
  const double pagina = static_cast<double>(::sysconf(_SC_PAGESIZE));

  double boot = 0;
  std::ifstream procStat("/proc/stat");
  for (std::string linha; std::getline(procStat, linha);) {
    // The btime line holds the boot time in seconds since the epoch. Adding the process's start
    // offset from field 22 gives an absolute start time.
    if (linha.rfind("btime ", 0) == 0) boot = std::stod(linha.substr(6));
  }
  double fds = 0;
  // Each entry of /proc/self/fd is one open descriptor. Names that begin with '.', which includes
  // "." and "..", are not counted.
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* ent = ::readdir(d)) {
      if (ent->d_name[0] != '.') ++fds;
    }
    ::closedir(d);
    fds -= 1;  // the directory being read
  }
  // Zero-initialised before the call. The soft limit, rlim_cur, is what is reported as the
  // maximum.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);

  t.familia("process_cpu_seconds_total", Tipo::Counter, "Total user and system CPU time spent in seconds.");
  // Fields 14 and 15 are the user and system CPU time. Their sum in ticks gives the total, so 250
  // ticks at 100 per second reports 2.5.
  t.amostra("process_cpu_seconds_total", {}, (campo(14) + campo(15)) / ticks);
  t.familia("process_open_fds", Tipo::Gauge, "Number of open file descriptors.");
  t.amostra("process_open_fds", {}, fds);
  t.familia("process_max_fds", Tipo::Gauge, "Maximum number of open file descriptors.");
  t.amostra("process_max_fds", {}, static_cast<double>(lim.rlim_cur));
  t.familia("process_virtual_memory_bytes", Tipo::Gauge, "Virtual memory size in bytes.");
  // Field 23 is the virtual size, already in bytes.
  t.amostra("process_virtual_memory_bytes", {}, campo(23));
  t.familia("process_resident_memory_bytes", Tipo::Gauge, "Resident memory size in bytes.");
  t.amostra("process_resident_memory_bytes", {}, campo(24) * pagina);
  t.familia("process_start_time_seconds", Tipo::Gauge, "Start time of the process since unix epoch in seconds.");
  t.amostra("process_start_time_seconds", {}, boot + campo(22) / ticks);
  t.familia("process_threads", Tipo::Gauge, "Number of OS threads in the process.");
  // Field 20 is the number of threads.
  t.amostra("process_threads", {}, campo(20));
}

}  // namespace

// Writes the families in a fixed order: the server, the engines, the databases, messaging, the
// computed figures, the global registry, then the process.
std::string TextoMetricas(const TEstadoServidor& e, TCacheFiguras& cache) {
  std::string saida;
  // A capacity estimate to limit regrowth: 16384 bytes plus 8192 per database, so 3 databases
  // reserve 40960.
  saida.reserve(16384 + e.bases.size() * 8192);
  TextoPrometheus t(saida);

  t.familia("krx_build_info", Tipo::Gauge, "The server's version.");
  t.amostra("krx_build_info", {{"version", e.versao}}, 1);
  t.familia("krx_server_running", Tipo::Gauge, "1 when the start sequence has completed and the service runs.");
  // Reported as 1 only in state ssConectado. Every other state, including ssIndefinido, gives 0.
  t.amostra("krx_server_running", {}, e.status == TStatusServico::ssConectado ? 1 : 0);

  // Engines.
  t.familia("krx_engine_runs_total", Tipo::Counter, "Engine runs by outcome.");
  for (const auto& b : e.bases) {
    for (const auto& m : b.motores) {
      // Slots that are not active produce no sample in any engine family.
      if (!m.ativo) continue;
      const auto motor = rotuloMotor(m.motor);
      // Each active engine yields three counter samples, one per outcome label.
      const std::pair<std::string_view, std::uint64_t> resultados[] = {
          {"ok", m.execucoes.execucoesOk}, {"error", m.execucoes.execucoesErro}, {"stopped", m.execucoes.execucoesParadas}};
      for (const auto& [resultado, n] : resultados) {
        t.amostra("krx_engine_runs_total", {{"database", b.alias}, {"engine", motor}, {"outcome", resultado}},
                  static_cast<double>(n));
      }
    }
  }
  using Slot = services::TServico::TEstadoSlot;
  familiaMotores(t, e, "krx_engine_up", Tipo::Gauge, "1 while the engine's thread runs, 0 when it ended by an error.",
                 [](const Slot& m) { return std::optional<double>(m.morreu ? 0 : 1); });
  familiaMotores(t, e, "krx_engine_running", Tipo::Gauge, "1 while a run is in progress.",
                 [](const Slot& m) { return std::optional<double>(m.execucoes.emExecucao ? 1 : 0); });
  familiaMotores(t, e, "krx_engine_last_run_start_timestamp_seconds", Tipo::Gauge, "Start of the last run.",
                 [](const Slot& m) { return talvez(m.execucoes.inicioUltima); });
  familiaMotores(t, e, "krx_engine_last_run_end_timestamp_seconds", Tipo::Gauge, "End of the last run.",
                 [](const Slot& m) { return talvez(m.execucoes.fimUltima); });
  familiaMotores(t, e, "krx_engine_last_run_duration_seconds", Tipo::Gauge, "Duration of the last ended run.",
                 [](const Slot& m) {
                   // Written only once a run has ended, so a first run still in progress produces
                   // no duration sample.
                   return m.execucoes.fimUltima ? std::optional<double>(m.execucoes.duracaoUltima.count())
                                                : std::nullopt;
                 });
  familiaMotores(t, e, "krx_engine_last_success_timestamp_seconds", Tipo::Gauge, "End of the last successful run.",
                 [](const Slot& m) { return talvez(m.execucoes.ultimoSucesso); });
  familiaMotores(t, e, "krx_engine_next_run_timestamp_seconds", Tipo::Gauge,
                 "When the engine's earliest schedule is next due.",
                 [](const Slot& m) { return talvez(m.execucoes.proximaExecucao); });
  familiaMotores(t, e, "krx_engine_last_error_timestamp_seconds", Tipo::Gauge, "When the engine last logged a run error.",
                 [](const Slot& m) { return talvez(m.execucoes.ultimoErro); });

  // Databases and their connections.
  t.familia("krx_database_served", Tipo::Gauge,
            "1 when this process serves the database, 0 when it waits for a retry or is in standby.");
  // Every database gets a sample, served or not, so that a database waiting for a retry shows as 0
  // rather than being absent.
  for (const auto& b : e.bases) t.amostra("krx_database_served", {{"database", b.alias}}, b.atendida ? 1 : 0);
  t.familia("krx_database_physical_opens_total", Tipo::Counter, "Physical connection opens (first, again, replaced).");
  for (const auto& b : e.bases) {
    t.amostra("krx_database_physical_opens_total", {{"database", b.alias}}, static_cast<double>(b.aberturas));
  }
  t.familia("krx_database_pool_links", Tipo::Gauge, "Pooled connection links by state.");
  for (const auto& b : e.bases) {
    t.amostra("krx_database_pool_links", {{"database", b.alias}, {"state", "idle"}},
              static_cast<double>(b.linksOciosos));
    t.amostra("krx_database_pool_links", {{"database", b.alias}, {"state", "in_use"}},
              static_cast<double>(b.linksEmUso));
  }

  // Messaging.
  t.familia("krx_messaging_connected", Tipo::Gauge, "1 while the database's messaging client is connected.");
  for (const auto& b : e.bases) {
    // Databases without a messaging client get no sample, rather than a 0 that would read as
    // disconnected.
    if (b.temMensageria) t.amostra("krx_messaging_connected", {{"database", b.alias}}, b.mensageriaConectada ? 1 : 0);
  }
  t.familia("krx_messaging_listener_queue_length", Tipo::Gauge, "Received messages waiting for a listener thread.");
  // One process-wide sample with no database label.
  t.amostra("krx_messaging_listener_queue_length", {},
            static_cast<double>(messaging::SendPool::listeners().queued()));

  // What the engines computed, per served database.
  std::vector<std::pair<const TEstadoBase*, std::shared_ptr<const TFigurasBase>>> figuras;
  for (const auto& b : e.bases) {
    // Figures are fetched only for served databases. Obter either returns cached figures or runs
    // the four statements, and a read already running for the same alias yields the previous
    // figures, or empty ones.
    if (b.atendida) figuras.emplace_back(&b, cache.Obter(b.alias));
  }
  t.familia("krx_figures_read_ok", Tipo::Gauge, "1 when the figures below were read from the database at the last try.");
  // The empty placeholder has lido false, and a failed read has erro set. Either one reports 0, so
  // 1 means that the most recent try read the database.
  for (const auto& [b, f] : figuras) t.amostra("krx_figures_read_ok", {{"database", b->alias}}, f->erro.empty() && f->lido ? 1 : 0);
  t.familia("krx_oee_ratio", Tipo::Gauge,
            "Company OEE and its factors of the last complete day with figures (0 to 1).");
  for (const auto& [b, f] : figuras) {
    for (const auto& d : f->OeeUltimoDia()) {
      const std::string empresa = std::to_string(d.empresa);
      const std::pair<std::string_view, double> medidas[] = {
          {"oee", d.oee}, {"availability", d.disponibilidade}, {"performance", d.performance}, {"quality", d.qualidade}};
      for (const auto& [medida, v] : medidas) {
        // The engine stores percentages from 0 to 100, and the metric is a ratio, so 85 becomes
        // 0.85.
        t.amostra("krx_oee_ratio", {{"database", b->alias}, {"company", empresa}, {"measure", medida}}, v / 100.0);
      }
    }
  }
  t.familia("krx_ddo_queue_tasks", Tipo::Gauge, "Operations in the machine's task-list queue.");
  for (const auto& [b, f] : figuras) {
    for (const auto& q : f->filas) {
      t.amostra("krx_ddo_queue_tasks", {{"database", b->alias}, {"machine", std::to_string(q.maquina)}}, q.tarefas);
    }
  }
  t.familia("krx_ddo_queue_seconds", Tipo::Gauge, "Hours of work in the machine's task-list queue, in seconds.");
  for (const auto& [b, f] : figuras) {
    for (const auto& q : f->filas) {
      // The table holds hours and the metric is in seconds: 1.5 hours gives 5400.
      t.amostra("krx_ddo_queue_seconds", {{"database", b->alias}, {"machine", std::to_string(q.maquina)}},
                q.horas * 3600.0);
    }
  }
  t.familia("krx_ddo_bottleneck", Tipo::Gauge, "1 when the task list marks the machine as a bottleneck.");
  for (const auto& [b, f] : figuras) {
    for (const auto& q : f->filas) {
      // Only bottleneck machines get a sample. The others are absent rather than 0.
      if (q.gargalo) t.amostra("krx_ddo_bottleneck", {{"database", b->alias}, {"machine", std::to_string(q.maquina)}}, 1);
    }
  }
  t.familia("krx_relevant_facts_last_day", Tipo::Gauge, "Relevant facts stored in the last 24 hours, by type.");
  for (const auto& [b, f] : figuras) {
    for (const auto& [tipo, n] : f->fatos24h) {
      t.amostra("krx_relevant_facts_last_day", {{"database", b->alias}, {"type", tipo}}, static_cast<double>(n));
    }
  }
  t.familia("krx_indicators_pending_orders", Tipo::Gauge, "Orders whose indicators are still to be calculated.");
  for (const auto& [b, f] : figuras) {
    // Skipped when no read has ever succeeded, so that an empty placeholder does not claim zero
    // pending orders. After a failed read, the last good count is still shown.
    if (f->lido) {
      t.amostra("krx_indicators_pending_orders", {{"database", b->alias}}, static_cast<double>(f->ordensPendentes));
    }
  }

  // Counters that code counts into while it runs (messaging traffic, start retries).
  base::metrics::Registro::global().Escrever(t);
  // Process metrics come last and read /proc on every scrape; they are not cached.
  metricasProcesso(t);
  return saida;
}

}  // namespace krx::host
