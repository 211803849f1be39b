// Writes the generated job shop into a production database, table by table.
#include "tools/krx-demo-data/generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "db/connection.h"
#include "schema/schema.h"
#include "tools/krx-demo-data/shop.h"

namespace krx::demodata {

namespace {

using db::Value;

// Small converters to db::Value used by every row below.
Value text(std::string_view s) { return Value(std::string(s)); }
// An empty string becomes NULL rather than empty text.
Value textOrNull(std::string_view s) { return s.empty() ? Value{} : Value(std::string(s)); }
// Booleans are stored as the integers 1 and 0.
Value flag(bool b) { return Value(b ? 1 : 0); }
// Stores the text as a byte blob instead of a text value.
Value bytes(std::string_view s) { return Value(db::Bytes(s.begin(), s.end())); }

// The integer part of the date value is the day and the fractional part is the time. For example,
// 45000.75 gives day 45000 and time 0.75.
TDateTime dayOf(TDateTime t) { return std::floor(t); }
// Both parts are taken from the same second-rounded value, so the day and the time always describe
// one rounded instant.
TDateTime timeOfDay(TDateTime t) { return roundToSecond(t) - std::floor(roundToSecond(t)); }

/// Hours as "hh:nn:ss" (hours may exceed two digits).
std::string hoursText(double hours) {
  // The hours are rounded to whole seconds before they are split. For example, 1.5 gives 5400 s
  // and "01:30:00", and 125.25 gives 450900 s and "125:15:00".
  const auto seconds = static_cast<long long>(std::llround(hours * 3600.0));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buffer;
}

/// The settings' date format, "yyyy-mm-ddThh:nn:ss.zzzZ".
std::string isoText(TDateTime t) {
  // The trailing Z is written literally; no time-zone conversion is applied to the date parts.
  const DateParts d = decodeDate(t);
  const TimeParts h = decodeTime(t);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", d.year, d.month, d.day, h.hour,
                h.minute, h.second, h.millisecond);
  return buffer;
}

// Builds a braced, GUID-shaped string from two 64-bit draws. The first draw fills the first three
// groups (32, 16 and 16 bits) and the second fills the last two (16 and 48 bits). The same
// generator state therefore yields the same string.
std::string guid(Random& rng) {
  const std::uint64_t a = rng.next();
  const std::uint64_t b = rng.next();
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "{%08llX-%04llX-%04llX-%04llX-%012llX}",
                static_cast<unsigned long long>(a >> 32), static_cast<unsigned long long>((a >> 16) & 0xFFFF),
                static_cast<unsigned long long>(a & 0xFFFF), static_cast<unsigned long long>(b >> 48),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return buffer;
}

// The weight is a relative frequency used by sensorActivity's weighted pick. The titles are the
// candidate window titles for that executable.
struct Application {
  std::string_view executable;
  std::string_view alias;
  std::vector<std::string_view> titles;
  int weight;
};

// Built once on first use. Order matters: applicationMasks writes the first six entries by
// position, and its detail rows refer to them by position-based codes. The weights add up to 86.
const std::vector<Application>& applications() {
  static const std::vector<Application> apps = {
      {"sldworks.exe", "SolidWorks",
       {"SOLIDWORKS Premium - [Peça PA-00012.SLDPRT]", "SOLIDWORKS Premium - [Montagem MT-0042.SLDASM]",
        "SOLIDWORKS Premium - [Desenho DS-0107.SLDDRW]", "SOLIDWORKS Premium - [Peça PC-31877.SLDPRT]"},
       30},
      {"acad.exe", "AutoCAD", {"AutoCAD 2021 - [Layout Fabrica.dwg]", "AutoCAD 2021 - [Furacao Base.dwg]"}, 10},
      {"mastercam.exe", "Mastercam", {"Mastercam 2022 - PROG-1234.mcam", "Mastercam 2022 - EIXO-88.mcam"}, 12},
      {"excel.exe", "Excel", {"Orçamento 5012.xlsx - Excel", "Lista de materiais.xlsx - Excel"}, 8},
      {"outlook.exe", "Outlook", {"Caixa de Entrada - Outlook", "RE: Prazo de entrega - Mensagem"}, 6},
      {"chrome.exe", "Chrome", {"Catálogo de rolamentos - Google Chrome", "YouTube - Google Chrome"}, 6},
      {"teams.exe", "Teams", {"Reunião de planejamento | Microsoft Teams"}, 4},
      {"pmd.exe", "PMD", {"PMD - Apontamento de Produção", "PMD - Ordens de Serviço"}, 5},
      {"notepad.exe", "Bloco de notas", {"parametros.txt - Bloco de notas"}, 2},
      {"explorer.exe", "Explorador", {"Projetos", "Downloads"}, 3},
  };
  return apps;
}

// One material-list line collected by materials() before any row is written. item is an index into
// shop_.items. deposit is 1 or 2 and control is 1 or 3. The two format fields are only set when
// control is 3.
struct Material {
  int item = 0;
  std::string guid;
  std::string code;
  std::string name;
  int deposit = 1;
  int control = 1;
  bool wait = false;
  double quantity = 0, reserved = 0, used = 0, formatTotal = 0, formatDelivered = 0;
  TDateTime need = 0;
};

// One material request. code comes from a running counter starting at 1.
struct Request {
  std::string guid;
  int code = 0;
  std::string product;
  double quantity = 0;
  std::string situation;
  TDateTime need = 0;
};

// Links a request (parent) to either a material line or a budget item (materialLine). module tells
// which: "P13" for material lines, "P88" for budgets.
struct RequestLink {
  std::string guid, parent, materialLine;
  int order = 0, item = 0;
  std::string module;
};

// Ties an order code to a request guid; one of these is created for each request.
struct OrderRequest {
  std::string guid;
  int order = 0;
  std::string request;
};

// One line of a budget. budget is the order's budget code.
struct BudgetItem {
  std::string guid;
  int budget = 0;
  std::string description;
};

// Name pool for material lines. The code MP-nnnn is the pool index plus one, so a given name
// always gets the same code.
constexpr std::string_view kMaterials[] = {
    "Chapa aço SAE 1020 3,00 mm", "Chapa aço inox 304 2,00 mm", "Tubo quadrado 40x40x2,00",
    "Barra redonda SAE 1045 Ø50", "Perfil U 100x50x3", "Parafuso sextavado M8x25", "Porca sextavada M8",
    "Rolamento 6205 2RS", "Tinta epóxi cinza RAL 7035", "Arruela lisa 8 mm", "Cantoneira 2\" x 1/4\"",
    "Barra chata 1 1/2\" x 1/4\"", "Motorredutor 0,5 CV", "Mancal UCP 205", "Chapa alumínio 5052 3,00 mm"};

// Writes every table from one in-memory Shop through a single connection. Each table gets its own
// TableWriter, and done() collects the per-table figures and reports progress. Several sections
// create their own Random from the shared seed and a label.
class ProductionWriter {
 public:
  ProductionWriter(db::Connection& conn, Shop& shop, const ProductionOptions& options, const ProgressFn& progress)
      : conn_(conn), shop_(shop), options_(options), progress_(progress) {}

  // Runs each section once, in a fixed order, and returns one figure per table in the order
  // written. closedBookings must run before processes, because it adds the booked production hours
  // to each Process's realisedHours, which processes() then writes.
  std::vector<TableFigures> writeAll() {
    companies();
    machineTypes();
    shifts();
    sensors();
    machines();
    people();
    products();
    queueConfiguration();
    outsourcedGroups();
    applicationMasks();
    settings();
    closedBookings();
    openBookings();
    processes();
    outsourcedServices();
    items();
    orders();
    materials();
    sensorActivity();
    return figures_;
  }

 private:
  // finish() completes the table and yields its figures. The progress callback is optional and
  // receives the figures just stored.
  void done(TableWriter& writer) {
    figures_.push_back(writer.finish());
    if (progress_) progress_(figures_.back());
  }
  // Shop cross-references are int indexes. These accessors convert and index without a check, so
  // callers must pass valid positions.
  const MachineType& type(int index) const { return shop_.types[static_cast<std::size_t>(index)]; }
  const Machine& machine(int index) const { return shop_.machines[static_cast<std::size_t>(index)]; }
  const Person& employee(int index) const { return shop_.employees[static_cast<std::size_t>(index)]; }
  const Order& order(int index) const { return shop_.orders[static_cast<std::size_t>(index)]; }
  const Item& item(int index) const { return shop_.items[static_cast<std::size_t>(index)]; }

  // Two companies are written, each with a TCFG_SER row. Both rows refer to the set-up type's code
  // as their setup stop reason. The second company's row has most DDO switches off.
  void companies() {
    TableWriter e(conn_, "TEMPRESA", {"CODIGO", "NOME", "MANTER_SINC_MAQUINA", "MANTER_SINC_FUNCIONARIO",
                                      "MANTER_SINC_CLIENTE_FORNE", "PMD_INDUSTRIAL"});
    e.add({1, "KRX Metalúrgica Ltda", 1, 1, 1, 0});
    e.add({2, "KRX Metalúrgica Ltda - Filial", 0, 0, 0, 0});
    done(e);
    TableWriter c(conn_, "TCFG_SER",
                  {"COD_EMPRESA", "COD_MOT_PAR_SETUP", "DDO_ATIVO", "DDO_OTIMIZAR_COM_QNTS_OP", "DDO_METODO_DISTR_OP",
                   "DDO_AGRUPAR_OS", "DDO_AGRUPAR_OS_CAMPO", "DDO_TP_TEMPO_ATRAVESSA", "DDO_UTILIZAR_TRANSF_LOTE",
                   "DDO_TRAVAR_TAREFAS_INI", "DDO_CONSID_DT_ENTREGA_MAT", "DDO_IGNORA_MAT_CANCEL_COM",
                   "DDO_ATUALI_DT_NECESSIDADE", "DDO_CALCULA_AUTO_CFG_FILA", "DDO_DEFINIR_NIV_CONF_AUTO",
                   "DDO_CALC_AUTO_HR_FILAS", "DDO_NIVEL_CONFIANCA", "DDO_QTDE_DIAS_OBJ_FILA"});
    const int setup = type(shop_.setupType).code;
    c.add({1, setup, 1, 10, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 4, 10});
    c.add({2, setup, 0, 10, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0});
    done(c);
  }

  // DDO_GERAR_FATO_RELEVANTE is set only for types that are none of stop reason, outsourced or
  // inactive.
  void machineTypes() {
    TableWriter w(conn_, "TTP_MAQU",
                  {"COD_EMPRESA", "CODIGO", "TIPO", "INATIVO", "MOTIVO_PARADA", "SERVICO_TERCEIRO",
                   "DDO_GERAR_FATO_RELEVANTE"});
    for (const MachineType& t : shop_.types) {
      w.add({1, t.code, text(t.name), flag(t.inactive), flag(t.stopReason), flag(t.outsourced),
             flag(!t.stopReason && !t.outsourced && !t.inactive)});
    }
    done(w);
  }

  void shifts() {
    TableWriter h(conn_, "TTURNOMQ", {"COD_EMPRESA", "CODIGO", "DESCRICAO"});
    for (const ShiftCalendar& s : shop_.shifts) h.add({1, s.code, text(s.name)});
    done(h);
    TableWriter d(conn_, "TTURNOMQDET", {"COD_EMPRESA", "COD_TURNOMQ", "DIA_SEMANA", "INICIO", "FIM"});
    for (const ShiftCalendar& s : shop_.shifts) {
      for (const ShiftInterval& i : s.intervals) d.add({1, s.code, i.weekday, i.start, i.end});
    }
    done(d);
  }

  // ULTIMO_REG_OPERACAO is set from the sensor's working flag, and the description names the
  // machine the sensor is attached to.
  void sensors() {
    TableWriter w(conn_, "TSENSOR", {"CODIGO", "IDKRX", "DESCRICAO", "ATIVO", "ULTIMO_REG_OPERACAO"});
    for (const Sensor& s : shop_.sensors) {
      w.add({s.code, text(s.id), "Sensor " + machine(s.machine).name, 1, s.working ? "Trabalhando" : "Parado"});
    }
    done(w);
  }

  // COD_SENSOR is NULL unless the machine is sensorised. When it is, m.sensor is an index into
  // shop_.sensors.
  void machines() {
    TableWriter w(conn_, "TMAQUINA",
                  {"COD_EMPRESA", "CODIGO", "NOME", "COD_TP_MAQUINA", "TIPO_MAQUINA", "INATIVO", "SENSORIZADA",
                   "COD_SENSOR", "COD_TURNO_MAQ", "DDO_CONSID_INI_MAIS_CEDO", "DDO_CONSID_DT_ENTREGA_MAT",
                   "DDO_CONSID_DEPEND_ORDENS", "DDO_AGUARDAR_OP_ANTERIOR", "DDO_GERAR_FATO_RELEVANTE"});
    for (const Machine& m : shop_.machines) {
      const MachineType& t = type(m.type);
      w.add({1, m.code, text(m.name), t.code, text(t.name), flag(m.inactive), flag(m.sensorised),
             m.sensorised ? Value(shop_.sensors[static_cast<std::size_t>(m.sensor)].code) : Value{}, m.shift,
             m.considerEarliest, m.considerMaterial, m.considerDependencies, m.waitPrevious, m.relevantFacts});
    }
    done(w);
    // One row per alternative type index of each machine, giving the type's code and name.
    TableWriter a(conn_, "TMAQUINA_TS_ALTERNATIVO", {"COD_EMPRESA", "COD_MAQUINA", "COD_TP_SERVICO", "TIPO_SERVICO"});
    for (const Machine& m : shop_.machines) {
      for (int alt : m.alternatives) a.add({1, m.code, type(alt).code, text(type(alt).name)});
    }
    done(a);
  }

  void people() {
    TableWriter f(conn_, "TFUNCION", {"COD_EMPRESA", "CODIGO", "NOME", "APELIDO"});
    for (const Person& p : shop_.employees) f.add({1, p.code, text(p.name), text(p.nickname)});
    done(f);
    TableWriter c(conn_, "TCLIENTE", {"COD_EMPRESA", "CODIGO", "NOME"});
    for (const Person& p : shop_.customers) c.add({1, p.code, text(p.name)});
    done(c);
  }

  void products() {
    TableWriter w(conn_, "TPRODUTO", {"COD_EMPRESA", "CODIGO_INTERNO", "DESCRICAO", "PRECO_VENDA_SEM_ICMS"});
    for (const Product& p : shop_.products) w.add({1, text(p.code), text(p.name), p.price});
    done(w);
  }

  // Only active production types with a nonzero route get a row.
  void queueConfiguration() {
    Random rng(options_.seed, "queues");
    TableWriter w(conn_, "TCFG_FILA_DDO",
                  {"COD_EMPRESA", "CODIGO", "COD_TP_MAQU", "NOME_TP_MAQU", "SEQUENCIA", "QTDE_MINIMA_OP_FILA",
                   "QTDE_MINIMA_HRS_FILA", "QTDE_MAXIMA_OP_FILA", "QTDE_MAXIMA_HRS_FILA", "QTDE_MAXIMA_OP_FILA_OBJ",
                   "QTDE_MAXIMA_HRS_FILA_OBJ", "TEMPO_TAKT", "TEMPO_DESPERDICIO", "DESVIO_PADRAO",
                   "DESVIO_PADRAO_DESPERDICIO"});
    // code counts only the rows actually written, so codes run 1..n without gaps even when types
    // are skipped. SEQUENCIA repeats the code.
    int code = 0;
    for (const MachineType& t : shop_.types) {
      // Design work has no queue limits: its row is left out.
      if (t.stopReason || t.outsourced || t.inactive || t.route == 0) continue;
      ++code;
      // The objective limits are 80% of the maxima, floored. For example, 25 ops gives 20, and 15
      // days × 8 = 120 hours gives 96. The time figures are rounded to two decimals: 3.456 × 100
      // rounds to 346, giving 3.46.
      const double maxOps = static_cast<double>(rng.between(8, 40));
      const double maxHours = static_cast<double>(rng.between(10, 40)) * 8.0;
      w.add({1, code, t.code, text(t.name), code, 1.0, 8.0, maxOps, maxHours, std::floor(maxOps * 0.8),
             std::floor(maxHours * 0.8), std::round(rng.real(2.0, 8.0) * 100) / 100,
             std::round(rng.real(4.0, 24.0) * 100) / 100, std::round(rng.real(0.5, 3.0) * 100) / 100,
             std::round(rng.real(1.0, 6.0) * 100) / 100});
    }
    done(w);
  }

  // Each outsourced type becomes a subgroup of group 1, with consecutive codes starting at 1. Its
  // takt and deviation values are whole numbers.
  void outsourcedGroups() {
    Random rng(options_.seed, "outsourced groups");
    TableWriter w(conn_, "TSUB_GRUPO_SERV_TER",
                  {"COD_EMPRESA", "COD_GRUPO_SERV_TER", "CODIGO", "DESCRICAO", "TEMPO_TAKT", "DESVIO_PADRAO",
                   "QTDE_AMOSTRA"});
    int code = 0;
    for (const MachineType& t : shop_.types) {
      if (!t.outsourced) continue;
      w.add({1, 1, ++code, text(t.name), std::round(rng.real(48.0, 120.0)), std::round(rng.real(8.0, 24.0)),
             static_cast<int>(rng.between(5, 30))});
    }
    done(w);
    TableWriter d(conn_, "TDEPOSITO", {"COD_EMPRESA", "CODIGO", "DESCRICAO", "PROPRIEDADE"});
    d.add({1, 1, "Almoxarifado Central", 1});
    d.add({1, 2, "Depósito de Terceiros", 2});
    done(d);
  }

  // Writes three levels: application, title mask per application code, and a second-level mask
  // under detail 1 of application 1. The detail codes 1, 4 and 6 are the positions of the first,
  // fourth and sixth entries in applications().
  void applicationMasks() {
    const auto& apps = applications();
    TableWriter a(conn_, "TMASC_APLICA", {"COD_EMPRESA", "CODIGO", "NOME_EXECUTAVEL", "APELIDO"});
    // The first six are known; the consolidation registers the others when it meets them.
    for (int i = 0; i < 6; ++i) a.add({1, i + 1, text(apps[static_cast<std::size_t>(i)].executable),
                                       text(apps[static_cast<std::size_t>(i)].alias)});
    done(a);
    TableWriter d(conn_, "TMASC_DETALHE", {"COD_EMPRESA", "COD_MASC_APLIC", "CODIGO", "MASCARA", "APELIDO", "SEQ"});
    d.add({1, 1, 1, "%Peça%", "Modelagem de peças", 1});
    d.add({1, 1, 2, "%Montagem%", "Montagens", 2});
    d.add({1, 1, 3, "%Desenho%", "Detalhamento", 3});
    d.add({1, 4, 1, "%Orçamento%", "Orçamentos", 1});
    d.add({1, 6, 1, "%YouTube%", "Vídeos", 1});
    done(d);
    TableWriter d2(conn_, "TMASC_DETALHE_2",
                   {"COD_EMPRESA", "COD_MASC_APLIC", "COD_MASC_DETALHE", "CODIGO", "MASCARA", "APELIDO", "SEQ"});
    d2.add({1, 1, 1, 1, "%PA-%", "Peças de produto", 1});
    d2.add({1, 1, 1, 2, "%PC-%", "Peças de cliente", 2});
    done(d2);
  }

  // historyDays caps how far back the statistics start. For example, 45 history days puts both OEE
  // and statistics bases 45 days back and the historical calculation dates 30 days back.
  void settings() {
    // Start the statistics at the beginning of the data instead of the built-in 2021 default.
    const TDateTime statsStart = shop_.base - std::min(shop_.sizes.historyDays, 60);
    const TDateTime historyStart = shop_.base - std::min(shop_.sizes.historyDays, 30);
    TableWriter w(conn_, "TINI", {"SESSAO", "CHAVE", "VALOR"});
    const std::pair<const char*, TDateTime> keys[] = {
        {"DT_BASE_OEE", statsStart},
        {"DT_BASE_ESTATI", statsStart},
        {"DT_ULT_CALC_ESTATISTICA_HIST", historyStart},
        {"DT_ULT_CALC_TEMPO_MEDIO_DIARIO", historyStart},
        {"DT_ULT_CALC_TEMPO_MEDIO_SEMANAL", historyStart},
        {"DT_ULT_CALC_TEMPO_MEDIO_MENSAL", historyStart},
    };
    // Each date is stored as a blob of isoText under the SERVIDOR_COLETOR section.
    for (const auto& [key, date] : keys) w.add({"SERVIDOR_COLETOR", key, bytes(isoText(date))});
    done(w);
  }

  // Splits each booked process's span from start to bookedUntil into closedBookings rows. Each row
  // is a set-up, a stop or production, and the bookings are separated by random gaps.
  void closedBookings() {
    Random rng(options_.seed, "bookings");
    std::vector<int> stopReasons;
    // Set-up is left out of the stop pool because it is only ever placed as the first booking.
    for (int t = 0; t < static_cast<int>(shop_.types.size()); ++t) {
      if (type(t).stopReason && t != shop_.setupType) stopReasons.push_back(t);
    }
    TableWriter w(conn_, "TCTRL_PH",
                  {"COD_EMPRESA", "COD_OS", "COD_OS_AUX", "COD_BARR", "CODIGO", "COD_MAQUINA", "MAQUINA",
                   "COD_TP_MAQUINA", "TP_MAQUINA", "COD_FUNCIONARIO", "FUNCIONARIO", "DATA", "INICIO", "DATA_FIM", "FIM",
                   "TOTAL_HS", "TOTAL_HS_PARADA", "MOTIVO_PARADA", "FINALIZADO"});
    std::vector<double> weights, lengths, gaps;
    std::vector<int> reasons;
    for (Process& p : shop_.processes) {
      // Processes without bookings, or without a machine, get no rows.
      if (p.closedBookings <= 0 || p.machine < 0) continue;
      const auto n = static_cast<std::size_t>(p.closedBookings);
      const bool finished = p.state == ProcessState::Finished;
      const double span = p.bookedUntil - p.start;
      // The hours worked so far: production bookings share them; a set-up opens the process, stops
      // come in between; the rest of the span is waiting between the bookings.
      const double done = std::clamp(span / std::max(1e-9, p.end - p.start), 0.0, 1.0);
      const double work = p.workHours * done / 24.0;
      reasons.assign(n, p.type);
      weights.assign(n, 0.0);
      lengths.assign(n, 0.0);
      gaps.assign(n, 0.0);
      double productionWeight = 0.0;
      // The first booking is a set-up when there are at least two and the process has set-up time.
      // A booking that is neither first nor last may become a stop with 10% chance when there are
      // at least three. The last booking is therefore always production, so productionWeight is
      // never zero.
      for (std::size_t k = 0; k < n; ++k) {
        if (k == 0 && n >= 2 && p.setupHours > 0) {
          reasons[k] = shop_.setupType;
        } else if (k + 1 < n && n >= 3 && !stopReasons.empty() && rng.chance(0.1)) {
          reasons[k] = rng.pick(stopReasons);
        } else {
          productionWeight += weights[k] = rng.real(0.6, 1.4);
        }
      }
      double total = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        // Production bookings share work in proportion to their weights. A set-up lasts 0.8–1.4
        // times setupHours, and a stop lasts 15–90 minutes. All lengths are kept in days.
        if (reasons[k] == p.type) lengths[k] = work * weights[k] / productionWeight;
        else if (reasons[k] == shop_.setupType) lengths[k] = p.setupHours * rng.real(0.8, 1.4) / 24.0;
        else lengths[k] = rng.real(0.25, 1.5) / 24.0;
        total += lengths[k];
      }
      // At least 2% of the span is kept for gaps. For example, a span of 1.0 with bookings
      // totalling 1.2 scales every length by 0.98/1.2, leaving 0.02 for the gaps.
      if (total > span * 0.98) {
        for (double& length : lengths) length *= span * 0.98 / total;
        total = span * 0.98;
      }
      double gapWeight = 0.0;
      // Each gap has a random weight, and the free time span − total is spread before each booking
      // in proportion to those weights.
      for (double& gap : gaps) gapWeight += gap = rng.real(0.2, 1.8);
      const Machine& m = machine(p.machine);
      const Order& o = order(p.order);
      const Item& it = item(p.item);
      TDateTime t = p.start;
      // Walks the timeline from p.start. The last booking ends exactly at bookedUntil, and any
      // booking that rounds to nothing is given one second.
      for (std::size_t k = 0; k < n; ++k) {
        t += (span - total) * gaps[k] / gapWeight;
        const bool last = k + 1 == n;
        const TDateTime begin = roundToSecond(t);
        t += lengths[k];
        TDateTime end = last ? p.bookedUntil : roundToSecond(t);
        if (end <= begin) end = begin + 1.0 / 86400.0;
        const int reason = reasons[k];
        const bool stop = reason != p.type;
        const double hours = (end - begin) * 24.0;
        // Only production bookings add to realisedHours, which processes() writes later as
        // HS_REALIZADAS.
        if (!stop) p.realisedHours += hours;
        // 80% of bookings go to the process's own employee; the rest go to an employee drawn at
        // random.
        const Person& who = rng.chance(0.8) ? employee(p.employee)
                                            : shop_.employees[static_cast<std::size_t>(
                                                  rng.between(0, static_cast<std::int64_t>(shop_.employees.size()) - 1))];
        // A stop books its hours both in TOTAL_HS and TOTAL_HS_PARADA. FINALIZADO is set only on
        // the last booking of a finished process.
        w.add({1, o.code, it.code, text(p.code), text(p.code), m.code, text(m.name), type(reason).code,
               text(type(reason).name), who.code, text(who.name), Value::date(dayOf(begin)), timeOfDay(begin), Value::date(dayOf(end)),
               timeOfDay(end), hours, stop ? hours : 0.0, flag(stop), flag(last && finished)});
      }
    }
    done(w);
  }

  // Writes one open row per process with an open booking. A production booking books the process's
  // own type; any other kind books openReason and sets MOTIVO_PARADA.
  void openBookings() {
    TableWriter w(conn_, "TAPONTA_ABERTO",
                  {"COD_EMPRESA", "COD_OS", "COD_OS_AUX", "COD_BARR", "COD_MAQUINA", "MAQUINA", "COD_TP_MAQUINA",
                   "TP_MAQUINA", "COD_FUNCIONARIO", "FUNCIONARIO", "DATA", "INICIO", "MOTIVO_PARADA"});
    for (const Process& p : shop_.processes) {
      if (p.open == OpenKind::None) continue;
      const int reason = p.open == OpenKind::Production ? p.type : p.openReason;
      const Machine& m = machine(p.machine);
      const Person& who = employee(p.employee);
      w.add({1, order(p.order).code, item(p.item).code, text(p.code), m.code, text(m.name), type(reason).code,
             text(type(reason).name), who.code, text(who.name), Value::date(dayOf(p.openStart)),
             timeOfDay(p.openStart), flag(p.open != OpenKind::Production)});
    }
    done(w);
  }

  void processes() {
    // Entry 0 is empty so that textOrNull writes NULL, matching the NULL mask code written when
    // inspectionMask is 0.
    static const char* const kMasks[] = {"", "Inspeção dimensional", "Inspeção visual", "Ensaio funcional"};
    TableWriter w(conn_, "TPRO_PRO",
                  {"COD_EMPRESA", "COD_OS", "COD_OS_AUX", "CODIGO", "AUT_", "SEQ", "COD_TP_SERVICO", "TIPOSERVICO",
                   "COD_MAQUINA", "MAQUINA", "TRAVAR_MAQUINA", "MAQ_TRAVADA_PELO_DDO", "COD_MASCARA_INSPECAO",
                   "MASCARA_INSPECAO", "TOTAL_HRS", "HR_ESTIMADAS", "HR_ESTIMADAS_UNI", "HS_REALIZADAS",
                   "TEMPO_SETUP", "TEMPO_SETUP_TIME", "TOTAL_HRS_TIME", "ESTIMATIVA_TIME_UNI", "FINALIZADO",
                   "DT_FINALIZACAO", "HR_FINALIZACAO", "NAO_ENVIAR_PLANEJAMENTO", "DT_INCIO_PREVISTO",
                   "DT_TERMINO_PREVISTO", "COD_SERV_TERCEIRO", "TP_SERVICO_COMO_SER_TER", "OBS"});
    for (const Process& p : shop_.processes) {
      const MachineType& t = type(p.type);
      const Item& it = item(p.item);
      const bool finished = p.state == ProcessState::Finished;
      // Time per piece excludes set-up. For example, 10 total hours, 2 of set-up and 4 pieces give
      // 2 hours per piece. Outsourced types get 0.
      const double perPiece = t.outsourced ? 0.0 : (p.totalHours - p.setupHours) / it.quantity;
      // A process is locked only if the planner locked it, it has a machine, and it is not
      // finished.
      const bool locked = p.lockedByPlanner && p.machine >= 0 && !finished;
      // Set-up times are stored as fractions of a day (hours / 24). realisedHours is rounded to
      // four decimals, and the hour totals are also stored as hh:nn:ss text.
      w.add({1, order(p.order).code, it.code, text(p.code), p.aut, p.seq, t.code, text(t.name),
             p.machine >= 0 ? Value(machine(p.machine).code) : Value{},
             p.machine >= 0 ? text(machine(p.machine).name) : Value{}, flag(locked), 0,
             p.inspectionMask > 0 ? Value(p.inspectionMask) : Value{}, textOrNull(kMasks[p.inspectionMask]),
             p.totalHours, p.totalHours, perPiece, std::round(p.realisedHours * 10000.0) / 10000.0,
             p.setupHours / 24.0, p.setupHours / 24.0, text(hoursText(p.totalHours)), text(hoursText(perPiece)),
             flag(finished), finished ? Value::date(dayOf(p.end)) : Value{},
             finished ? Value(timeOfDay(p.end)) : Value{}, flag(p.notForPlanning), dateOrNull(p.plannedStart),
             dateOrNull(p.plannedEnd), p.service > 0 ? Value(p.service) : Value{}, flag(t.outsourced),
             p.note.empty() ? Value{} : bytes(p.note)});
    }
    done(w);
  }

  // One TSERV_TE row per process that has an outsourced service number; all of them are in group
  // 1.
  void outsourcedServices() {
    TableWriter s(conn_, "TSERV_TE",
                  {"COD_EMPRESA", "COD_OS", "COD_OS_AUX", "AUT_", "COD_GRUPO_SERV_TER", "COD_SUB_GRU_SERV_TER",
                   "DESCRICAO"});
    for (const Process& p : shop_.processes) {
      if (p.service <= 0) continue;
      const MachineType& t = type(p.type);
      s.add({1, order(p.order).code, item(p.item).code, p.service, 1, t.code - 29, text(t.name)});
    }
    done(s);
    TableWriter n(conn_, "TSERV_TE_NF",
                  {"COD_EMPRESA", "COD_OS", "COD_OS_AUX", "COD_SER_AUT", "NUMERO_NF", "DATA_ENVIO", "COD_STATUS_NFE"});
    // Invoice numbers run consecutively from 3001 over the processes that have started and have a
    // service. The process start is used as the sending date.
    int number = 3001;
    for (const Process& p : shop_.processes) {
      if (p.service <= 0 || p.state == ProcessState::NotStarted) continue;
      n.add({1, order(p.order).code, item(p.item).code, p.service, number++, Value::date(p.start), 100});
    }
    done(n);
  }

  void items() {
    TableWriter w(conn_, "TOS_AUX",
                  {"COD_EMPRESA", "COD_OS", "CODIGO", "COD_OS_COMPLETO", "SUBTITULO", "COD_PECAS", "N_DESENHO",
                   "POSICAO_DESENHO", "REVISAO_DESENHO", "QTDE_PECAS", "OS_PAI", "PREDECESSORA1", "PREDECESSORA2",
                   "PREDECESSORAS", "PRJ_TASKINDEXFIELD", "CONCLUIDO", "DT_PREVISTA", "DT_INICIO_MAIS_CEDO",
                   "PRIORIDADE_PREACTOR", "RECALC_INDICADORES_DDO", "IGNORAR_PREV_ENTREGA_MAT",
                   "VL_FATURAMENTO_TOTAL"});
    for (const Item& it : shop_.items) {
      const Order& o = order(it.order);
      std::string predecessors;
      // Non-positive predecessors are skipped. For example, 3 and 0 give "3", 3 and 5 give "3;5",
      // and none gives an empty string, which is written as NULL.
      for (int p : {it.predecessor1, it.predecessor2}) {
        if (p <= 0) continue;
        if (!predecessors.empty()) predecessors += ";";
        predecessors += std::to_string(p);
      }
      char complete[32];
      // The full code is the order code with the item code in two digits. For example, order 1042
      // and item 3 give "1042.03".
      std::snprintf(complete, sizeof complete, "%d.%02d", o.code, it.code);
      w.add({1, o.code, it.code, complete, text(it.subtitle), text(it.partCode), text(it.drawing), text(it.position),
             text(it.revision), it.quantity, it.parent, it.predecessor1, it.predecessor2, textOrNull(predecessors),
             it.code, flag(it.concluded), dateOrNull(it.due), dateOrNull(it.earliestStart), it.plannerPriority,
             flag(it.recalculate), flag(it.ignoreMaterials), it.value});
    }
    done(w);
  }

  // One row per order. The approval date is written only when the order is approved, a negative
  // priority becomes NULL, and an empty note or region becomes NULL.
  void orders() {
    TableWriter w(conn_, "TOS",
                  {"COD_EMPRESA", "CODIGO", "N_OS", "TITULO", "COD_PECAS", "APROVADO", "CONCLUIDO", "CANCELADO",
                   "NAO_ENVIAR_PARA_PREACTOR", "DT_APROVACAO", "DT_PREVISTA", "DT_CONCLUSAO", "DT_INICIO_MAIS_CEDO",
                   "PCP_CALCULA_INICIO_MINIMO", "PRIORIDADE", "RECALC_INDICADORES_DDO", "DDO_CONSID_DT_ENTREGA_MAT",
                   "INCLUIR_SERV_ESTATIST_DDO", "USAR_VL_FATURAMENTO", "VL_FATURAMENTO", "OBS", "CAMPO_ADICIONAL1"});
    for (const Order& o : shop_.orders) {
      w.add({1, o.code, text(o.number), text(o.title), text(shop_.products[static_cast<std::size_t>(o.product)].code),
             flag(o.approved), flag(o.concluded), flag(o.cancelled), flag(o.excludedFromPlanning),
             o.approved ? Value::date(o.approval) : Value{}, Value::date(o.due), dateOrNull(o.conclusion),
             dateOrNull(o.earliestStart), flag(o.computeMinimumStart), o.priority >= 0 ? Value(o.priority) : Value{},
             flag(o.recalculate), flag(o.considerMaterials), flag(o.includeInStatistics), flag(o.useBilledValue),
             o.billedValue, o.note.empty() ? Value{} : bytes(o.note), textOrNull(o.region)});
    }
    done(w);
  }

  // Collects all material lines, requests, links and budget items in memory first. The request
  // tables written afterwards need rows produced by both the material loop and the budget loop.
  void materials() {
    Random rng(options_.seed, "materials");
    std::vector<Material> lines;
    std::vector<Request> requests;
    std::vector<RequestLink> links;
    std::vector<OrderRequest> orderRequests;
    std::vector<BudgetItem> budgetItems;
    int requestCode = 1;
    // Creates a request with the next code and a fresh guid, plus the row tying it to the order's
    // code, and returns the request guid for the caller's link row.
    auto addRequest = [&](int orderIndex, std::string product, double quantity, std::string situation, TDateTime need) {
      Request r{guid(rng), requestCode++, std::move(product), quantity, std::move(situation), need};
      orderRequests.push_back({guid(rng), order(orderIndex).code, r.guid});
      requests.push_back(r);
      return requests.back().guid;
    };
    for (int i = 0; i < static_cast<int>(shop_.items.size()); ++i) {
      const Item& it = item(i);
      const Order& o = order(it.order);
      bool started = false;
      // An item counts as started when any of its processes has left NotStarted.
      for (int p = it.firstProcess; p < it.firstProcess + it.processCount; ++p) {
        started = started || shop_.processes[static_cast<std::size_t>(p)].state != ProcessState::NotStarted;
      }
      // Each item gets between 0 and materialsMax lines.
      const int count = static_cast<int>(rng.between(0, shop_.sizes.materialsMax));
      for (int k = 0; k < count; ++k) {
        Material m;
        m.item = i;
        m.guid = guid(rng);
        const auto index = rng.between(0, static_cast<std::int64_t>(std::size(kMaterials)) - 1);
        char code[16];
        std::snprintf(code, sizeof code, "MP-%04lld", static_cast<long long>(index + 1));
        m.code = code;
        m.name = std::string(kMaterials[static_cast<std::size_t>(index)]);
        m.deposit = rng.chance(0.8) ? 1 : 2;
        m.control = rng.chance(0.15) ? 3 : 1;
        m.wait = rng.chance(0.4);
        m.quantity = static_cast<double>(rng.between(1, 100));
        // Material has fully arrived for started items, for concluded orders, or otherwise with
        // 60% chance. Otherwise only part of it is reserved: for example, 50 × 0.37 gives floor
        // 18. Used equals reserved only in deposit 2.
        const bool arrived = started || o.concluded || rng.chance(0.6);
        m.reserved = arrived ? m.quantity : std::floor(m.quantity * rng.real(0.0, 0.8));
        m.used = m.deposit == 2 ? m.reserved : 0.0;
        if (m.control == 3) {
          m.formatTotal = static_cast<double>(rng.between(2, 6));
          // Control-3 lines count formats. All of them are delivered once arrived; otherwise 0 or
          // 1 are delivered.
          m.formatDelivered = arrived ? m.formatTotal : static_cast<double>(rng.between(0, 1));
        }
        // With 70% chance the need date is 2–10 days after the approval day; otherwise it stays 0.
        if (rng.chance(0.7)) m.need = std::floor(o.approval) + static_cast<double>(rng.between(2, 10));
        // Missing material on approved, uncancelled orders gets a request for the unreserved
        // quantity 70% of the time. Its situation is RECUSADO, APROVADO or PENDENTE with shares of
        // 10%, 50% and 40%.
        if (!arrived && o.approved && !o.cancelled && rng.chance(0.7)) {
          const double r = rng.real(0.0, 1.0);
          const char* situation = r < 0.1 ? "RECUSADO" : r < 0.6 ? "APROVADO" : "PENDENTE";
          const std::string request = addRequest(it.order, m.name, m.quantity - m.reserved, situation, m.need);
          links.push_back({guid(rng), request, m.guid, o.code, it.code, "P13"});
        }
        lines.push_back(std::move(m));
      }
    }
    // Orders quoted from a budget: a served request links the order to the budget.
    for (int i = 0; i < static_cast<int>(shop_.orders.size()); ++i) {
      const Order& o = order(i);
      if (o.budget <= 0) continue;
      // The budget item is named after the order's product. Its link row carries the budget code
      // in the order field and item 0.
      BudgetItem b{guid(rng), o.budget, "Item 1 - " + shop_.products[static_cast<std::size_t>(o.product)].name};
      const std::string request = addRequest(i, b.description, 1.0, "ATENDIDO", o.approval);
      links.push_back({guid(rng), request, b.guid, o.budget, 0, "P88"});
      budgetItems.push_back(std::move(b));
    }

    // TLIS_MAT reaches the order code through the line's item.
    TableWriter lm(conn_, "TLIS_MAT",
                   {"COD_EMPRESA", "GUID_LINHA", "COD_OS", "COD_OS_AUX", "COD_INTERNO", "PRODUTO", "COD_DEPOSITO",
                    "TIPO_CONTROLE", "AGUARDAR_REC_PROD", "QTDE", "QTDE_RESERVADA", "QTDE_UTILIZADA",
                    "QTDE_FORMATO_TOTAL", "DT_NECESSIDADE"});
    for (const Material& m : lines) {
      const Item& it = item(m.item);
      lm.add({1, text(m.guid), order(it.order).code, it.code, text(m.code), text(m.name), m.deposit, m.control,
              flag(m.wait), m.quantity, m.reserved, m.used, m.control == 3 ? Value(m.formatTotal) : Value{},
              dateOrNull(m.need)});
    }
    done(lm);
    TableWriter od(conn_, "TORD_AUX_OS", {"COD_EMPRESA", "GUID_LINHA", "GUID_LM", "QTDE_ENTREGUE_NO_FORMATO"});
    for (const Material& m : lines) {
      // Only control-3 lines with at least one format delivered get a delivery row, each with a
      // fresh guid.
      if (m.control == 3 && m.formatDelivered > 0) od.add({1, text(guid(rng)), text(m.guid), m.formatDelivered});
    }
    done(od);
    TableWriter sm(conn_, "TSOL_MAX", {"COD_EMPRESA", "GUID_LINHA", "CODIGO", "PRODUTO", "QTDE", "SITUACAO",
                                       "DT_NECESSIDADE"});
    // The request rows are written in creation order, so their codes ascend from 1.
    for (const Request& r : requests) {
      sm.add({1, text(r.guid), r.code, text(r.product), r.quantity, text(r.situation), dateOrNull(r.need)});
    }
    done(sm);
    TableWriter so(conn_, "TSOL_MAX_OS",
                   {"COD_EMPRESA", "GUID_LINHA", "GUID_PAI", "GUID_LM", "COD_OS", "COD_OS_AUX", "MODULO_ORIGEM"});
    for (const RequestLink& l : links) {
      so.add({1, text(l.guid), text(l.parent), text(l.materialLine), l.order, l.item, text(l.module)});
    }
    done(so);
    TableWriter sn(conn_, "TOS_SOLICITACAO_NECESSIDADE", {"COD_EMPRESA", "GUID_LINHA", "COD_OS", "GUID_SOLICITACAO"});
    for (const OrderRequest& r : orderRequests) sn.add({1, text(r.guid), r.order, text(r.request)});
    done(sn);
    // One budget row per order that has a budget, naming the order's customer. TORCAMENTO_ITENS
    // then writes the matching items collected above.
    TableWriter bo(conn_, "TORCAMENTO", {"COD_EMPRESA", "CODIGO", "COD_CLIENTE", "DESCRICAO"});
    for (const Order& o : shop_.orders) {
      if (o.budget > 0) {
        bo.add({1, o.budget, shop_.customers[static_cast<std::size_t>(o.customer)].code, "Orçamento " + o.title});
      }
    }
    done(bo);
    TableWriter bi(conn_, "TORCAMENTO_ITENS", {"COD_EMPRESA", "GUID_LINHA", "COD_ORCAMENTO", "DESCRICAO"});
    for (const BudgetItem& b : budgetItems) bi.add({1, text(b.guid), b.budget, text(b.description)});
    done(bi);
  }

  // For each sensor and each of the last sensorDays days, walks that weekday's shift intervals. It
  // alternates working spans (70% chance, 10–90 minutes) and idle spans (3–40 minutes), and may
  // add one span of work after the shift.
  void sensorActivity() {
    Random rng(options_.seed, "sensor activity");
    const auto& apps = applications();
    int totalWeight = 0;
    for (const Application& a : apps) totalWeight += a.weight;
    TableWriter w(conn_, "TSEN_APONT",
                  {"COD_SENSOR", "INICIO", "FIM", "QTDE_HORAS", "TIPO", "TURNO", "APLICACAO", "TITULO"});
    // Times are rounded to seconds, and spans that vanish after rounding are dropped.
    auto add = [&](const Sensor& s, TDateTime begin, TDateTime end, bool working, bool inShift) {
      begin = roundToSecond(begin);
      end = roundToSecond(end);
      if (end <= begin) return;
      Value application, title;
      // Only working spans on sensors whose id begins with 'H' get an application and a title. The
      // pick ranges from 1 to totalWeight, so the walk always ends inside the table. For example,
      // 35 passes the first entry (30) and lands on the second (5 ≤ 10).
      if (working && s.id.front() == 'H') {
        int pick = static_cast<int>(rng.between(1, totalWeight));
        std::size_t a = 0;
        while (pick > apps[a].weight) pick -= apps[a++].weight;
        application = text(apps[a].executable);
        title = text(apps[a].titles[static_cast<std::size_t>(
            rng.between(0, static_cast<std::int64_t>(apps[a].titles.size()) - 1))]);
      }
      w.add({s.code, Value::date(begin), Value::date(end), (end - begin) * 24.0, working ? 1 : 0, inShift ? 1 : 0,
             application, title});
    };
    for (const Sensor& s : shop_.sensors) {
      // Shift codes are taken as 1-based positions in shop_.shifts.
      const ShiftCalendar& calendar = shop_.shifts[static_cast<std::size_t>(machine(s.machine).shift - 1)];
      for (int back = shop_.sizes.sensorDays; back >= 1; --back) {
        const TDateTime day = shop_.base - back;
        const int weekday = dayOfWeek(day);
        // lastEnd stays at midnight unless an interval matches this weekday. After the loop it
        // holds the end of the last matching interval, in calendar order.
        TDateTime lastEnd = day;
        for (const ShiftInterval& interval : calendar.intervals) {
          if (interval.weekday != weekday) continue;
          // Each interval starts 0–10 minutes late. Spans stop being added 2 minutes before the
          // interval ends, and the last span is clipped to the interval end.
          TDateTime t = day + interval.start + rng.real(0.0, 10.0) / 1440.0;
          const TDateTime stop = day + interval.end;
          while (t < stop - 2.0 / 1440.0) {
            const bool working = rng.chance(0.7);
            const double minutes = working ? rng.real(10.0, 90.0) : rng.real(3.0, 40.0);
            const TDateTime end = std::min(stop, t + minutes / 1440.0);
            add(s, t, end, working, true);
            t = end;
          }
          lastEnd = stop;
        }
        // Now and then some work after the shift.
        if (lastEnd > day && lastEnd < day + 22.0 / 24.0 && rng.chance(0.2)) {
          const TDateTime begin = lastEnd + rng.real(10.0, 60.0) / 1440.0;
          add(s, begin, begin + rng.real(15.0, 60.0) / 1440.0, true, false);
        }
      }
    }
    done(w);
  }

  // conn_, shop_, options_ and progress_ are references, so the objects passed to the constructor
  // must outlive the writer.
  db::Connection& conn_;
  Shop& shop_;
  const ProductionOptions& options_;
  const ProgressFn& progress_;
  std::vector<TableFigures> figures_;
};

}  // namespace

// Matching is exact and case-sensitive; any other text gives nullopt.
std::optional<Scale> parseScale(std::string_view text) {
  if (text == "small") return Scale::Small;
  if (text == "demo") return Scale::Demo;
  if (text == "large") return Scale::Large;
  return std::nullopt;
}

// Inverse of parseScale. A value outside the three enumerators falls back to "demo".
std::string_view scaleName(Scale scale) {
  switch (scale) {
    case Scale::Small: return "small";
    case Scale::Demo: return "demo";
    case Scale::Large: return "large";
  }
  return "demo";
}

// Removes the database and the SQLite journal, WAL and shared-memory files beside it. Each
// remove's error is ignored, so missing files do not stop the call.
void removeDatabaseFile(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::path p = file;
    p += suffix;
    std::error_code ignored;  // a missing file is what we want
    std::filesystem::remove(p, ignored);
  }
}

// Order of steps: the old files are removed and the schema is applied, the shop is built in
// memory, and then the tables are written over one connection. Finally the connection's durability
// settings are restored and statistics are gathered.
std::vector<TableFigures> generateProduction(const std::filesystem::path& file, const ProductionOptions& options,
                                             const ProgressFn& progress) {
  removeDatabaseFile(file);
  schema::applyToFile(file, schema::productionDdl());
  Shop shop = buildShop(options);

  db::Connection conn = db::Connection::open(db::ConnectionDefinition(
      "", {{"DriverID", "SQLite"}, {"Database", std::filesystem::absolute(file).string()}}));
  // Bulk load without a journal; the server's WAL mode is set again at the end.
  db::Query(conn, "PRAGMA journal_mode = OFF", db::SqlForm::Native).open();
  db::Query(conn, "PRAGMA synchronous = OFF", db::SqlForm::Native).execute();
  ProductionWriter writer(conn, shop, options, progress);
  std::vector<TableFigures> figures = writer.writeAll();
  db::Query(conn, "PRAGMA synchronous = NORMAL", db::SqlForm::Native).execute();
  db::Query(conn, "PRAGMA journal_mode = WAL", db::SqlForm::Native).open();
  // ANALYZE records table and index statistics for the query planner once all rows are in.
  db::Query(conn, "ANALYZE", db::SqlForm::Native).execute();
  conn.close();
  return figures;
}

}  // namespace krx::demodata
