// Builds the job shop: reference data, orders with items and processes, and a simulated execution that
// decides which processes are finished, running or waiting at the base date.
#include "tools/krx-demo-data/shop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace krx::demodata {

namespace {

// Template of one production type: its name, the name given to its machines, and its position in a
// routing.
struct TypeTemplate {
  std::string_view name;
  std::string_view machineName;
  int route;
};

// Production types in the order the smaller scales take them; `route` orders the steps of a routing.
constexpr TypeTemplate kProductionTypes[] = {
    {"Projeto CAD", "Estação CAD", 0},          {"Corte Laser", "Laser", 10},
    {"Dobradeira", "Dobradeira", 20},           {"Solda MIG", "Solda", 40},
    {"Usinagem CNC", "Centro de Usinagem", 30}, {"Torno CNC", "Torno", 31},
    {"Pintura", "Cabine de Pintura", 60},       {"Montagem", "Bancada de Montagem", 70},
    {"Inspeção", "Inspeção", 80},               {"Programação CNC", "Estação CAM", 5},
    {"Fresadora", "Fresadora", 32},             {"Furação", "Furadeira", 33},
    {"Retífica", "Retífica", 35},               {"Estampagem", "Prensa", 15},
};

// Names of the outsourced types; buildReference indexes this array with i below
// sizes.outsourcedTypes.
constexpr std::string_view kOutsourcedTypes[] = {"Tratamento Térmico", "Galvanização", "Pintura Eletrostática"};
constexpr std::string_view kStopReasons[] = {"Setup", "Manutenção Corretiva", "Falta de Material",
                                             "Aguardando Inspeção", "Refeição"};

constexpr std::string_view kFirstNames[] = {"João", "Maria", "José", "Ana", "Carlos", "Paula", "Pedro",
                                            "Fernanda", "Lucas", "Juliana", "Marcos", "Patrícia", "Rafael",
                                            "Camila", "Bruno", "Aline", "Diego", "Renata", "André", "Sandra"};
constexpr std::string_view kSurnames[] = {"Silva", "Santos", "Oliveira", "Souza", "Pereira", "Costa",
                                          "Rodrigues", "Almeida", "Nascimento", "Lima", "Araújo", "Ferreira",
                                          "Carvalho", "Gomes", "Martins", "Rocha"};
constexpr std::string_view kCompanyWords[] = {"Agro", "Metal", "Tec", "Auto", "Mec", "Alfa", "Norte", "Sul",
                                              "Vale", "Forte", "Prime", "Nova"};
constexpr std::string_view kCompanySuffixes[] = {"Máquinas Ltda", "Indústria S.A.", "Equipamentos Ltda",
                                                 "Implementos Ltda", "Automação Ltda"};
constexpr std::string_view kProductNames[] = {"Suporte Estrutural", "Chassi", "Tampa de Proteção", "Eixo",
                                              "Flange", "Base Soldada", "Carenagem", "Braço Articulado",
                                              "Mesa de Trabalho", "Esteira", "Painel", "Cavalete", "Rolo",
                                              "Engrenagem", "Mancal"};
constexpr std::string_view kRegions[] = {"Sul", "Sudeste", "Centro-Oeste", "Nordeste", "Exportação"};
constexpr std::string_view kOrderNotes[] = {"Cliente exige certificado de material.",
                                            "Embalar em caixa de madeira.", "Verificar desenho antes de iniciar.",
                                            "Prioridade combinada com o comercial.", "Entrega parcial autorizada."};
constexpr std::string_view kProcessNotes[] = {"Conferir primeira peca com a qualidade.", "Usar dispositivo D-12.",
                                              "Rebarbar todas as arestas.", "Torque conforme desenho.",
                                              "Proteger roscas antes da pintura."};

// Formats one integer with a printf pattern that must take a single %lld, e.g. "PA-%05lld" with 7
// gives "PA-00007".
std::string format(const char* pattern, long long value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

std::string twoDigits(int value) { return format("%02lld", value); }

// Fills the shop's types, shifts, machines, sensors, employees, customers and products. Type
// indices and machine indices set here are what orders and processes refer to later.
void buildReference(Shop& shop, Random& rng) {
  const ScaleSizes& sizes = shop.sizes;
  // Machine types: production, outsourced, stop reasons (the first one is set-up), one inactive type.
  const int production = std::min<int>(sizes.productionTypes, static_cast<int>(std::size(kProductionTypes)));
  // Production types take indices 0..production-1 in table order, so a type index t below
  // production also indexes kProductionTypes.
  for (int i = 0; i < production; ++i) {
    shop.types.push_back({i + 1, std::string(kProductionTypes[i].name), false, false, false, false,
                          kProductionTypes[i].route});
  }
  for (int i = 0; i < sizes.outsourcedTypes; ++i) {
    shop.types.push_back({30 + i, std::string(kOutsourcedTypes[i]), true, false, false, false, 50 + i});
  }
  // setupType is the index of the first stop reason, because it is the size just before the stop
  // reasons are appended.
  shop.setupType = static_cast<int>(shop.types.size());
  for (int i = 0; i < sizes.stopReasons; ++i) {
    shop.types.push_back({50 + i, std::string(kStopReasons[i]), false, true, i == 0, false, 0});
  }
  // Code 99 is the one inactive type; it gets a single inactive machine and is never used in
  // routings.
  shop.types.push_back({99, "Oxicorte (desativado)", false, false, false, true, 12});

  // Shift calendars: office hours, two shifts with Saturday morning, round the clock.
  const TDateTime endOfDay = encodeTime(23, 59, 59, 999);
  ShiftCalendar office{1, "Comercial", {}};
  ShiftCalendar twoShifts{2, "Dois turnos", {}};
  ShiftCalendar continuous{3, "Contínuo", {}};
  // Day numbers follow the Saturday comment above: 7 is Saturday, so 2..6 are weekdays and 1 is
  // Sunday.
  for (int day = 2; day <= 6; ++day) {
    office.intervals.push_back({day, encodeTime(7, 0, 0), encodeTime(12, 0, 0)});
    office.intervals.push_back({day, encodeTime(13, 0, 0), encodeTime(17, 0, 0)});
    twoShifts.intervals.push_back({day, encodeTime(6, 0, 0), encodeTime(14, 0, 0)});
    twoShifts.intervals.push_back({day, encodeTime(14, 0, 0), encodeTime(22, 0, 0)});
  }
  twoShifts.intervals.push_back({7, encodeTime(6, 0, 0), encodeTime(12, 0, 0)});
  // Three eight-hour intervals on every day. The last ends at 23:59:59.999 rather than midnight so
  // it stays within its day.
  for (int day = 1; day <= 7; ++day) {
    continuous.intervals.push_back({day, 0.0, encodeTime(8, 0, 0)});
    continuous.intervals.push_back({day, encodeTime(8, 0, 0), encodeTime(16, 0, 0)});
    continuous.intervals.push_back({day, encodeTime(16, 0, 0), endOfDay});
  }
  shop.shifts = {office, twoShifts, continuous};

  // Machines: a few per production type, one virtual machine per outsourced service, one inactive.
  shop.machinesByType.assign(shop.types.size(), {});
  // Becomes true at the first sensorised non-workstation machine. Until then the next eligible
  // production machine is sensorised regardless of chance.
  bool anyMachineSensor = false;
  for (int t = 0; t < static_cast<int>(shop.types.size()); ++t) {
    const MachineType& type = shop.types[static_cast<std::size_t>(t)];
    if (type.stopReason) continue;
    int count = 1;
    // Stop reasons get no machine; outsourced and inactive types get exactly one; production types
    // get between machinesMin and machinesMax.
    if (!type.outsourced && !type.inactive) count = static_cast<int>(rng.between(sizes.machinesMin, sizes.machinesMax));
    for (int n = 1; n <= count; ++n) {
      Machine m;
      m.code = static_cast<int>(shop.machines.size()) + 1;
      m.type = t;
      m.inactive = type.inactive;
      if (type.outsourced) {
        m.name = "Terceiro - " + type.name;
      } else if (type.inactive) {
        m.name = "Oxicorte 01";
      } else {
        // n restarts at 1 for each type, e.g. "Laser 01", "Laser 02".
        m.name = std::string(kProductionTypes[t].machineName) + " " + twoDigits(n);
      }
      // Workstations are matched by type name. They always use calendar 1 (office hours) and
      // always carry a sensor whose id starts with H.
      const bool workstation = !type.outsourced && (type.name == "Projeto CAD" || type.name == "Programação CNC");
      m.shift = workstation ? 1 : static_cast<int>(rng.between(1, 3));
      // Every shop has at least one sensorised machine besides the workstations.
      const bool firstMachineSensor = !workstation && !type.outsourced && !type.inactive && !anyMachineSensor;
      if (!type.outsourced && !type.inactive && (workstation || firstMachineSensor || rng.chance(0.4))) {
        if (!workstation) anyMachineSensor = true;
        m.sensorised = true;
        Sensor s;
        s.code = static_cast<int>(shop.sensors.size()) + 1;
        // The sensor id is H or M plus the three-digit sensor code, e.g. code 7 on a machine gives
        // "M007".
        s.id = (workstation ? "H" : "M") + format("%03lld", s.code);
        // The size before the push is the index the machine and sensor are about to take.
        s.machine = static_cast<int>(shop.machines.size());
        s.working = rng.chance(0.5);
        m.sensor = static_cast<int>(shop.sensors.size());
        shop.sensors.push_back(s);
      }
      m.considerEarliest = rng.chance(0.8) ? 1 : 0;
      m.considerMaterial = rng.chance(0.7) ? 1 : 0;
      m.considerDependencies = rng.chance(0.8) ? 1 : 0;
      m.waitPrevious = rng.chance(0.7) ? 1 : 0;
      m.relevantFacts = rng.chance(0.9) ? 1 : 0;
      shop.machinesByType[static_cast<std::size_t>(t)].push_back(static_cast<int>(shop.machines.size()));
      shop.machines.push_back(std::move(m));
    }
  }
  // Alternative types: some production machines can also run another production type.
  for (int i = 0; i < static_cast<int>(shop.machines.size()); ++i) {
    Machine& m = shop.machines[static_cast<std::size_t>(i)];
    const MachineType& own = shop.types[static_cast<std::size_t>(m.type)];
    // Route 0 excludes the CAD type; outsourced and inactive machines never get alternatives.
    if (own.outsourced || own.inactive || own.route == 0 || !rng.chance(0.25)) continue;
    // Index 0 is the CAD type, so alternatives come from indices 1..production-1.
    const int alt = static_cast<int>(rng.between(1, production - 1));  // skips "Projeto CAD"
    if (alt == m.type) continue;
    m.alternatives.push_back(alt);
    // Registering the machine under the alternative type lets processes of that type pick it as
    // well.
    shop.machinesByType[static_cast<std::size_t>(alt)].push_back(i);
  }

  for (int i = 0; i < sizes.employees; ++i) {
    const auto first = rng.pick(kFirstNames);
    const auto last = rng.pick(kSurnames);
    shop.employees.push_back({i + 1, std::string(first) + " " + std::string(last),
                              std::string(first) + " " + std::string(last.substr(0, 1)) + "."});
  }
  // Name from two words and a suffix, e.g. "Metal" + "Norte" + " " + suffix; the third field is
  // left empty.
  for (int i = 0; i < sizes.customers; ++i) {
    shop.customers.push_back(
        {i + 1, std::string(rng.pick(kCompanyWords)) + std::string(rng.pick(kCompanyWords)) + " " +
                    std::string(rng.pick(kCompanySuffixes)), ""});
  }
  // Names cycle through the product list, but the appended 100 + i keeps every name unique. Prices
  // are rounded to cents.
  for (int i = 0; i < sizes.products; ++i) {
    shop.products.push_back({format("PA-%05lld", i + 1),
                             std::string(kProductNames[static_cast<std::size_t>(i) % std::size(kProductNames)]) +
                                 " " + std::to_string(100 + i),
                             std::round(rng.real(50.0, 5000.0) * 100.0) / 100.0});
  }
}

// Simulated end of every process of one order for a given scale of the waiting gaps; returns the end
// of the order. Items run after their predecessors and children, processes of an item in sequence.
TDateTime simulateOrder(Shop& shop, const Order& order, TDateTime start, double gapScale,
                        const std::vector<double>& gaps, const std::vector<double>& spans) {
  // Writes start and end into every process of the order as a side effect; the last call leaves
  // the values that stay.
  TDateTime orderEnd = start;
  // Indexed by item code 1..itemCount; slot 0 is unused. Every slot starts at the order start.
  std::vector<TDateTime> itemEnd(static_cast<std::size_t>(order.itemCount) + 1, start);
  // Children and predecessors have higher codes than the parent (1) and lower codes than their
  // successors, so items 2..n in order and then item 1 respect every dependency.
  std::vector<int> sequence;
  // Codes 2..n then 1. A predecessor code lies between 2 and the item's own code minus one, and
  // the parent is always 1, so every dependency ends before its dependent starts.
  for (int c = 2; c <= order.itemCount; ++c) sequence.push_back(c);
  sequence.push_back(1);
  for (int code : sequence) {
    const Item& item = shop.items[static_cast<std::size_t>(order.firstItem + code - 1)];
    TDateTime t = start;
    // A predecessor of 0 means none. It maps to slot 0, which holds the order start and never
    // delays the item.
    if (item.predecessor1 > 0) t = std::max(t, itemEnd[static_cast<std::size_t>(item.predecessor1)]);
    if (item.predecessor2 > 0) t = std::max(t, itemEnd[static_cast<std::size_t>(item.predecessor2)]);
    // Item 1 is the assembly and waits for every item whose parent is 1.
    if (code == 1) {
      for (int c = 2; c <= order.itemCount; ++c) {
        const Item& child = shop.items[static_cast<std::size_t>(order.firstItem + c - 1)];
        if (child.parent == 1) t = std::max(t, itemEnd[static_cast<std::size_t>(c)]);
      }
    }
    for (int p = item.firstProcess; p < item.firstProcess + item.processCount; ++p) {
      Process& process = shop.processes[static_cast<std::size_t>(p)];
      // Each process waits its gap, scaled, then runs its span. For example, gaps 0.5 and 0.5 with
      // spans 1 and 2 from start S give 0.5..1.5 and 2..4 days after S.
      t += gaps[static_cast<std::size_t>(p)] * gapScale;
      process.start = t;
      t += spans[static_cast<std::size_t>(p)];
      process.end = t;
    }
    itemEnd[static_cast<std::size_t>(code)] = t;
    orderEnd = std::max(orderEnd, t);
  }
  return orderEnd;
}

// Creates orders, items and processes. gaps and spans are kept in parallel with shop.processes by
// global process index.
void buildOrders(Shop& shop, Random& rng) {
  const ScaleSizes& sizes = shop.sizes;
  std::vector<int> productionTypes;
  std::vector<int> outsourcedTypes;
  std::vector<int> stopReasons;
  // The inactive type and the set-up stop reason are left out of every list, so routings never use
  // them.
  for (int t = 0; t < static_cast<int>(shop.types.size()); ++t) {
    const MachineType& type = shop.types[static_cast<std::size_t>(t)];
    if (type.inactive) continue;
    if (type.outsourced) outsourcedTypes.push_back(t);
    else if (type.stopReason) { if (!type.setup) stopReasons.push_back(t); }
    else productionTypes.push_back(t);
  }
  std::vector<double> gaps;   // waiting before each process, days, per unit of gap scale
  std::vector<double> spans;  // calendar span of each process, days
  int nextProcessCode = 10000001;
  int nextService = 1;
  int nextBudget = 5001;

  // Keeps adding orders until both minimums are met; for the large scale the process minimum can
  // demand more orders than minOrders.
  for (int o = 0; static_cast<int>(shop.orders.size()) < sizes.minOrders ||
                  static_cast<int>(shop.processes.size()) < sizes.minProcesses;
       ++o) {
    Order order;
    order.code = 1001 + o;
    order.number = rng.chance(0.02) ? "E" + std::to_string(order.code) : std::to_string(order.code);
    order.product = static_cast<int>(rng.between(0, static_cast<std::int64_t>(shop.products.size()) - 1));
    order.customer = static_cast<int>(rng.between(0, static_cast<std::int64_t>(shop.customers.size()) - 1));
    order.title = shop.customers[static_cast<std::size_t>(order.customer)].name + " - " +
                  shop.products[static_cast<std::size_t>(order.product)].name;
    // More recent orders than old ones, so that a good share is still in production.
    const double age = sizes.historyDays * std::pow(rng.real(0.0, 1.0), 1.5);
    // Approval falls on the day age days before the base, between 07:00 and 17:00, rounded to the
    // second.
    order.approval = roundToSecond(std::floor(shop.base - age) + rng.real(7.0, 17.0) / 24.0);
    const int lead = static_cast<int>(rng.between(10, 45));
    order.due = std::floor(order.approval) + lead + encodeTime(17, 0, 0);
    // Only orders younger than 20 days can remain unapproved, and only approved orders can be
    // cancelled.
    order.approved = !(age < 20 && rng.chance(0.05));
    order.cancelled = order.approved && rng.chance(0.03);
    order.excludedFromPlanning = rng.chance(0.03);
    order.computeMinimumStart = rng.chance(0.9);
    order.considerMaterials = rng.chance(0.8);
    order.includeInStatistics = rng.chance(0.9);
    order.recalculate = rng.chance(0.02);
    order.useBilledValue = rng.chance(0.5);
    // Priority is -1 in one order out of ten, otherwise 0 to 5.
    order.priority = rng.chance(0.1) ? -1 : static_cast<int>(rng.between(0, 5));
    if (rng.chance(0.12)) order.earliestStart = std::floor(order.approval) + static_cast<double>(rng.between(1, 20));
    if (rng.chance(0.3)) order.budget = nextBudget++;
    if (rng.chance(0.25)) order.note = std::string(rng.pick(kOrderNotes));
    if (rng.chance(0.4)) order.region = std::string(rng.pick(kRegions));
    order.firstItem = static_cast<int>(shop.items.size());
    order.itemCount = static_cast<int>(rng.between(sizes.itemsMin, sizes.itemsMax));
    const int orderIndex = static_cast<int>(shop.orders.size());
    double orderValue = 0.0;

    for (int c = 1; c <= order.itemCount; ++c) {
      Item item;
      item.order = orderIndex;
      item.code = c;
      // The parent is always item 1. Predecessors are lower codes from 2 upward; a second
      // predecessor equal to the first is dropped.
      if (c >= 2 && rng.chance(0.7)) item.parent = 1;
      if (c >= 3 && rng.chance(0.3)) item.predecessor1 = static_cast<int>(rng.between(2, c - 1));
      if (c >= 4 && item.predecessor1 > 0 && rng.chance(0.3)) {
        const int p2 = static_cast<int>(rng.between(2, c - 1));
        if (p2 != item.predecessor1) item.predecessor2 = p2;
      }
      item.quantity = static_cast<double>(rng.between(1, 50));
      item.partCode = format("PC-%05lld", rng.between(1, 99999));
      if (rng.chance(0.1)) item.partCode += "|" + format("PC-%05lld", rng.between(1, 99999));
      item.drawing = format("DES-%05lld", rng.between(1, 99999));
      item.position = twoDigits(c);
      item.revision = std::string(1, static_cast<char>('A' + rng.between(0, 3)));
      item.subtitle = (c == 1 && order.itemCount > 1 ? "Conjunto " : "Peça ") + std::to_string(c) + " - " +
                      shop.products[static_cast<std::size_t>(order.product)].name;
      // One item in ten has no due date. A child with parent 1 is due 1 to 5 days before the
      // order.
      if (!rng.chance(0.1)) item.due = order.due - (item.parent ? static_cast<double>(rng.between(1, 5)) : 0.0);
      if (rng.chance(0.08)) item.earliestStart = std::floor(order.approval) + static_cast<double>(rng.between(1, 15));
      item.ignoreMaterials = rng.chance(0.05);
      item.recalculate = rng.chance(0.02);
      item.plannerPriority = static_cast<int>(rng.between(0, 9));
      item.firstProcess = static_cast<int>(shop.processes.size());

      // A routing: distinct production types in routing order, sometimes an outsourced service
      // before painting and assembly.
      int steps = static_cast<int>(rng.between(sizes.processesMin, sizes.processesMax));
      // Capped so the routing never repeats a production type.
      steps = std::min<int>(steps, static_cast<int>(productionTypes.size()));
      std::vector<int> route = productionTypes;
      // Fisher–Yates shuffle driven by Random rather than std::shuffle, so the result is the same
      // on every platform.
      for (std::size_t i = route.size(); i > 1; --i) {
        std::swap(route[i - 1], route[static_cast<std::size_t>(rng.between(0, static_cast<std::int64_t>(i) - 1))]);
      }
      // The first steps entries of the shuffle are distinct types.
      route.resize(static_cast<std::size_t>(steps));
      if (!outsourcedTypes.empty() && rng.chance(0.15)) route.push_back(rng.pick(outsourcedTypes));
      // Sorting by route gives a plausible routing order. Outsourced routes 50 and up place a
      // service after welding (40) and machining (30s) and before painting (60).
      std::sort(route.begin(), route.end(), [&](int a, int b) {
        return shop.types[static_cast<std::size_t>(a)].route < shop.types[static_cast<std::size_t>(b)].route;
      });

      int seq = 0;
      for (int t : route) {
        const MachineType& type = shop.types[static_cast<std::size_t>(t)];
        Process p;
        p.order = orderIndex;
        p.item = static_cast<int>(shop.items.size());
        p.code = std::to_string(nextProcessCode++);
        // aut is the 1-based position in shop.processes. seq steps by 10 within an item.
        p.aut = static_cast<int>(shop.processes.size()) + 1;
        seq += 10;
        p.seq = seq;
        p.type = t;
        const auto& candidates = shop.machinesByType[static_cast<std::size_t>(t)];
        // The index is -1 when the type has no machine.
        p.machine = candidates.empty()
                        ? -1
                        : candidates[static_cast<std::size_t>(rng.between(0, static_cast<std::int64_t>(candidates.size()) - 1))];
        p.employee = static_cast<int>(rng.between(0, static_cast<std::int64_t>(shop.employees.size()) - 1));
        double span = 0.0;
        if (type.outsourced) {
          // For services, totalHours holds days, and the span is that number of days stretched by
          // 0.8 to 1.3.
          p.totalHours = static_cast<double>(rng.between(2, 7));  // days
          p.service = nextService++;
          span = p.totalHours * rng.real(0.8, 1.3);
        } else {
          p.totalHours = rng.chance(0.6) ? rng.real(0.5, 3.0) : rng.real(3.0, 14.0);
          // Rounded to a quarter hour, e.g. 2.37 h gives 9.48 quarters, rounded to 9, which is
          // 2.25 h.
          p.totalHours = std::round(p.totalHours * 4.0) / 4.0;
          // Set-up is 5–20 % of the total, rounded to five minutes and at most 1.5 h. For example,
          // 6 h × 0.1 = 0.6 h, and 7.2 twelfths round to 7, which is 35 min.
          if (rng.chance(0.8)) p.setupHours = std::min(1.5, std::round(p.totalHours * rng.real(0.05, 0.2) * 12.0) / 12.0);
          if (p.setupHours >= p.totalHours) p.setupHours = 0.0;
          p.workHours = p.totalHours * rng.real(0.8, 1.3);
          // The calendar span divides the worked hours by an efficiency, e.g. 12 h worked at 0.5
          // gives one day.
          span = p.workHours / 24.0 / rng.real(0.45, 0.8);
        }
        p.lockedByPlanner = rng.chance(0.04);
        p.notForPlanning = rng.chance(0.02);
        p.inspectionMask = rng.chance(0.3) ? static_cast<int>(rng.between(1, 3)) : 0;
        if (rng.chance(0.2)) p.note = std::string(rng.pick(kProcessNotes));
        gaps.push_back(rng.real(0.1, 1.2));
        spans.push_back(span);
        shop.processes.push_back(std::move(p));
        ++item.processCount;
      }
      item.value = std::round(rng.real(200.0, 20000.0) * 100.0) / 100.0;
      orderValue += item.value;
      shop.items.push_back(std::move(item));
    }
    order.billedValue = std::round(orderValue * rng.real(0.9, 1.2) * 100.0) / 100.0;

    // Execution: scale the waiting so that the order takes about its lead time, then cut at the
    // base date.
    const TDateTime start = order.approval + rng.real(0.2, 1.5);
    // Runs with gaps off and with unscaled gaps to find how much of the duration the waiting
    // contributes.
    const double workOnly = simulateOrder(shop, order, start, 0.0, gaps, spans) - start;
    const double withGaps = simulateOrder(shop, order, start, 1.0, gaps, spans) - start;
    const double target = lead * rng.real(0.5, 1.1);
    double gapScale = 1.0;
    // Linear estimate of the gap scale that reaches the target. For example, work 4 days, with
    // gaps 10 and target 16 give (16−4)/(10−4) = 2. Dependencies make the result only approximate.
    // The check also avoids dividing by zero when there are no gaps.
    if (withGaps > workOnly) gapScale = std::clamp((target - workOnly) / (withGaps - workOnly), 0.05, 20.0);
    // The final run leaves the scaled times in the processes.
    simulateOrder(shop, order, start, gapScale, gaps, spans);
    shop.orders.push_back(std::move(order));
  }
}

bool itemFinished(const Shop& shop, const Order& order, int code) {
  // An absent (0) or out-of-range code counts as finished, so it never blocks. An item without
  // processes also counts as finished.
  if (code <= 0 || code > order.itemCount) return true;
  const Item& item = shop.items[static_cast<std::size_t>(order.firstItem + code - 1)];
  for (int p = item.firstProcess; p < item.firstProcess + item.processCount; ++p) {
    if (shop.processes[static_cast<std::size_t>(p)].state != ProcessState::Finished) return false;
  }
  return true;
}

// Decides the state of every process at the base date, the open bookings and the planned dates.
void settleProgress(Shop& shop, Random& rng) {
  // Allows at most one open booking per machine in this pass.
  std::vector<bool> machineBusy(shop.machines.size(), false);
  std::vector<int> stopReasons;
  for (int t = 0; t < static_cast<int>(shop.types.size()); ++t) {
    if (shop.types[static_cast<std::size_t>(t)].stopReason && t != shop.setupType) stopReasons.push_back(t);
  }
  // Bookings are closed up to the cut. For an uncancelled order the cut is closedUntil, four hours
  // before the base; a cancelled order's cut lies between its approval and the base, and equals
  // the approval when the approval is not before the base.
  const TDateTime now = shop.base;
  for (Order& order : shop.orders) {
    // A cancelled order stopped somewhere between its approval and the base date.
    const TDateTime cut = order.cancelled ? order.approval + rng.real(0.0, std::max(0.0, now - order.approval))
                                          : shop.closedUntil;
    // Items in dependency order (children and predecessors before the items that wait for them).
    for (int n = 1; n <= order.itemCount; ++n) {
      // Visits codes 2..n then 1, e.g. 3 items give 2, 3, 1, so dependencies are settled before
      // the items that wait for them.
      const int code = n < order.itemCount ? n + 1 : 1;
      Item& item = shop.items[static_cast<std::size_t>(order.firstItem + code - 1)];
      bool ready = itemFinished(shop, order, item.predecessor1) && itemFinished(shop, order, item.predecessor2);
      if (code == 1) {
        for (int c = 2; c <= order.itemCount; ++c) {
          if (shop.items[static_cast<std::size_t>(order.firstItem + c - 1)].parent == 1) {
            ready = ready && itemFinished(shop, order, c);
          }
        }
      }
      // Planning starts at 07:00 the day after approval. Each process is then planned up to 0.3
      // days after the end of the previous one.
      TDateTime planned = std::floor(order.approval) + 1.0 + encodeTime(7, 0, 0);
      for (int p = item.firstProcess; p < item.firstProcess + item.processCount; ++p) {
        Process& process = shop.processes[static_cast<std::size_t>(p)];
        const MachineType& type = shop.types[static_cast<std::size_t>(process.type)];
        // Planned dates: the items of an order planned side by side from the day after approval.
        process.plannedStart = roundToSecond(planned + rng.real(0.0, 0.3));
        // Services plan their day count. Production plans hours at 60 % use, e.g. 6 h gives 0.417
        // days.
        const double plannedDays = type.outsourced ? process.totalHours : process.totalHours / 24.0 / 0.6;
        process.plannedEnd = roundToSecond(process.plannedStart + plannedDays);
        planned = process.plannedEnd;
        process.start = roundToSecond(process.start);
        process.end = roundToSecond(process.end);
        // Unapproved orders keep their planned dates, but no state or booking is set.
        if (!order.approved) continue;
        // A finished process leaves ready unchanged, so the item's next unfinished process
        // inherits its readiness.
        if (process.end <= cut) {
          process.state = ProcessState::Finished;
          process.bookedUntil = process.end;
          continue;
        }
        // Only the next process of a ready item can be under way.
        const bool turn = ready;
        // Clearing ready means only the first unfinished process of an item can be running.
        ready = false;
        // Processes that are not at their turn, that belong to cancelled orders, that start within
        // the last half hour or later, or that are services stay without bookings.
        if (!turn || order.cancelled || process.start >= now - 0.5 / 24.0 || type.outsourced) {
          // Outsourced services that left the shop are "sent" but not finished; they carry no bookings.
          if (turn && type.outsourced && process.start < now && !order.cancelled) process.state = ProcessState::Started;
          continue;
        }
        // Running now: closed bookings up to the cut, maybe an open booking on a free machine.
        if (process.start < cut - 1.0 / 24.0) {
          process.state = ProcessState::Started;
          process.bookedUntil = roundToSecond(cut - rng.real(0.1, 1.0) / 24.0);
        }
        if (process.machine >= 0 && !machineBusy[static_cast<std::size_t>(process.machine)] && rng.chance(0.65)) {
          machineBusy[static_cast<std::size_t>(process.machine)] = true;
          process.state = ProcessState::Started;
          // An open booking starts at the process start if that is after the cut, otherwise 0.5 to
          // 3.5 h before the base.
          process.openStart = process.start >= cut ? process.start : roundToSecond(now - rng.real(0.5, 3.5) / 24.0);
          // Open bookings are production 70 % of the time, set-up 15 % and a stop 15 %. Production
          // is used whenever there is no stop reason.
          const double kind = rng.real(0.0, 1.0);
          if (kind < 0.7 || stopReasons.empty()) {
            process.open = OpenKind::Production;
          } else if (kind < 0.85) {
            process.open = OpenKind::Setup;
            process.openReason = shop.setupType;
          } else {
            process.open = OpenKind::Stop;
            process.openReason = rng.pick(stopReasons);
          }
        }
      }
    }
  }
}

// Some processes whose turn has come (previous process and dependencies finished) started within the
// last hours on their free machine, each with probability `chance`, at most `limit` of them.
int startReadyProcesses(Shop& shop, Random& rng, double chance, int limit) {
  // Machines already holding an open booking from settleProgress are busy.
  std::vector<bool> machineBusy(shop.machines.size(), false);
  for (const Process& p : shop.processes) {
    if (p.open != OpenKind::None) machineBusy[static_cast<std::size_t>(p.machine)] = true;
  }
  int started = 0;
  for (const Order& order : shop.orders) {
    if (!order.approved || order.cancelled) continue;
    // The limit is checked per item, and each item starts at most one process, so at most limit
    // processes start.
    for (int i = order.firstItem; i < order.firstItem + order.itemCount && started < limit; ++i) {
      const Item& item = shop.items[static_cast<std::size_t>(i)];
      bool ready = itemFinished(shop, order, item.predecessor1) && itemFinished(shop, order, item.predecessor2);
      if (item.code == 1) {
        for (int c = 2; c <= order.itemCount; ++c) {
          const Item& child = shop.items[static_cast<std::size_t>(order.firstItem + c - 1)];
          if (child.parent == 1) ready = ready && itemFinished(shop, order, c);
        }
      }
      if (!ready) continue;
      for (int k = item.firstProcess; k < item.firstProcess + item.processCount; ++k) {
        Process& p = shop.processes[static_cast<std::size_t>(k)];
        // Items are taken in index order, which is enough because this function never marks a
        // process finished.
        if (p.state == ProcessState::Finished) continue;
        if (p.open == OpenKind::None && p.machine >= 0 && !shop.types[static_cast<std::size_t>(p.type)].outsourced &&
            !machineBusy[static_cast<std::size_t>(p.machine)] && rng.chance(chance)) {
          machineBusy[static_cast<std::size_t>(p.machine)] = true;
          p.state = ProcessState::Started;
          // The start is never before the closed bookings end, and lies 0.3 to 3.5 h before the
          // base.
          p.openStart = roundToSecond(std::max(p.bookedUntil, shop.base - rng.real(0.3, 3.5) / 24.0));
          p.open = p.setupHours > 0 && rng.chance(0.3) ? OpenKind::Setup : OpenKind::Production;
          if (p.open == OpenKind::Setup) p.openReason = shop.setupType;
          ++started;
        }
        // The break after the first unfinished process applies whether or not that process
        // started.
        break;  // only the item's next process can start
      }
    }
  }
  return started;
}

bool anyOpenBooking(const Shop& shop) {
  for (const Process& p : shop.processes) {
    if (p.open != OpenKind::None) return true;
  }
  return false;
}

// Number of closed bookings per booked process; the large scale is topped up to its minimum.
void planBookings(Shop& shop, Random& rng) {
  // Only non-outsourced processes with booked time (bookedUntil after start) receive closed
  // bookings.
  std::vector<int> booked;
  for (int p = 0; p < static_cast<int>(shop.processes.size()); ++p) {
    const Process& process = shop.processes[static_cast<std::size_t>(p)];
    if (shop.types[static_cast<std::size_t>(process.type)].outsourced) continue;
    if (process.bookedUntil > process.start) booked.push_back(p);
  }
  // Also keeps the round-robin below from taking a modulo by zero.
  if (booked.empty()) return;
  int lo = shop.sizes.bookingsMin;
  int hi = shop.sizes.bookingsMax;
  // With a minimum, the range is centred on the per-process share. For example, 500,000 over
  // 40,000 processes gives 13 (rounded up), so the range is 10..16.
  if (shop.sizes.minClosedBookings > 0) {
    const auto base = static_cast<int>((shop.sizes.minClosedBookings + static_cast<std::int64_t>(booked.size()) - 1) /
                                       static_cast<std::int64_t>(booked.size()));
    lo = std::max(1, base - base / 4);
    hi = base + base / 4;
  }
  std::int64_t total = 0;
  for (int p : booked) {
    Process& process = shop.processes[static_cast<std::size_t>(p)];
    int count = static_cast<int>(rng.between(lo, hi));
    // Unfinished processes get the fraction booked so far, at least one, e.g. 12 at 25 % gives 3.
    if (process.state != ProcessState::Finished) {
      const double done = (process.bookedUntil - process.start) / std::max(1e-9, process.end - process.start);
      count = std::max(1, static_cast<int>(std::lround(count * std::clamp(done, 0.0, 1.0))));
    }
    process.closedBookings = count;
    total += count;
  }
  // Adds one booking at a time round-robin until the minimum is reached. It adds nothing when the
  // minimum is already met.
  for (std::size_t i = 0; total < shop.sizes.minClosedBookings; i = (i + 1) % booked.size()) {
    ++shop.processes[static_cast<std::size_t>(booked[i])].closedBookings;
    ++total;
  }
}

void settleOrders(Shop& shop) {
  for (Order& order : shop.orders) {
    // An order without items, or an item without processes, never counts as concluded.
    bool allItems = order.itemCount > 0;
    TDateTime last = 0.0;
    for (int i = order.firstItem; i < order.firstItem + order.itemCount; ++i) {
      Item& item = shop.items[static_cast<std::size_t>(i)];
      bool all = item.processCount > 0;
      for (int p = item.firstProcess; p < item.firstProcess + item.processCount; ++p) {
        const Process& process = shop.processes[static_cast<std::size_t>(p)];
        if (process.state != ProcessState::Finished) all = false;
        else last = std::max(last, process.end);
      }
      // A cancelled order's items are never concluded, even when all their processes finished.
      item.concluded = all && !order.cancelled;
      allItems = allItems && item.concluded;
    }
    order.concluded = allItems;
    // The conclusion is the latest end among the order's finished processes, which are all of them
    // when the order is concluded.
    if (order.concluded) order.conclusion = last;
  }
}

}  // namespace

// Fields not set for a scale keep the ScaleSizes defaults. The large scale derives its booking
// range in planBookings from minClosedBookings.
ScaleSizes scaleSizes(Scale scale) {
  ScaleSizes s;
  switch (scale) {
    case Scale::Small:
      s.minOrders = 8;
      s.itemsMin = 1, s.itemsMax = 3;
      s.processesMin = 2, s.processesMax = 4;
      s.productionTypes = 4, s.outsourcedTypes = 1, s.stopReasons = 3;
      s.machinesMin = 1, s.machinesMax = 2;
      s.employees = 5, s.customers = 3, s.products = 6;
      s.historyDays = 30, s.sensorDays = 3;
      s.bookingsMin = 1, s.bookingsMax = 3;
      s.materialsMax = 2;
      break;
    case Scale::Demo:
      s.minOrders = 100;
      s.itemsMin = 1, s.itemsMax = 4;
      s.processesMin = 2, s.processesMax = 6;
      s.productionTypes = 10, s.outsourcedTypes = 2, s.stopReasons = 5;
      s.machinesMin = 1, s.machinesMax = 3;
      s.employees = 15, s.customers = 12, s.products = 40;
      s.historyDays = 120, s.sensorDays = 14;
      s.bookingsMin = 2, s.bookingsMax = 6;
      s.materialsMax = 3;
      break;
    case Scale::Large:
      s.minOrders = 5000;
      s.minProcesses = 50000;
      s.itemsMin = 2, s.itemsMax = 4;
      s.processesMin = 3, s.processesMax = 6;
      s.productionTypes = 14, s.outsourcedTypes = 3, s.stopReasons = 5;
      s.machinesMin = 2, s.machinesMax = 4;
      s.employees = 40, s.customers = 60, s.products = 400;
      s.historyDays = 365, s.sensorDays = 60;
      s.minClosedBookings = 500000;
      s.materialsMax = 3;
      break;
  }
  return s;
}

// Order matters: orders need the reference data, progress needs the simulated times, and
// settleOrders reads the final states.
Shop buildShop(const ProductionOptions& options) {
  Shop shop;
  shop.sizes = scaleSizes(options.scale);
  // The base is moved to midnight.
  shop.base = std::floor(options.baseDate);
  shop.closedUntil = shop.base - 4.0 / 24.0;
  // Each stage draws from its own named stream, so extra draws in one stage do not shift the data
  // of the others. The progress stream is shared by the next four calls in this fixed order.
  Random reference(options.seed, "reference");
  buildReference(shop, reference);
  Random orders(options.seed, "orders");
  buildOrders(shop, orders);
  Random progress(options.seed, "progress");
  settleProgress(shop, progress);
  startReadyProcesses(shop, progress, 0.3, static_cast<int>(shop.processes.size()));
  // Every shop has something running.
  if (!anyOpenBooking(shop)) startReadyProcesses(shop, progress, 1.0, 1);
  planBookings(shop, progress);
  settleOrders(shop);
  return shop;
}

}  // namespace krx::demodata
