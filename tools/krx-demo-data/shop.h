// The generated job shop held in memory before it is written: reference data, orders, items and
// processes with their simulated execution. Bookings, sensor records and materials are derived from it
// while the tables are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "tools/krx-demo-data/generator.h"
#include "tools/krx-demo-data/random.h"

namespace krx::demodata {

/// Sizes that vary with the scale.
struct ScaleSizes {
  int minOrders = 0;
  int minProcesses = 0;
  int itemsMin = 1, itemsMax = 1;
  int processesMin = 1, processesMax = 1;
  int productionTypes = 4;
  int outsourcedTypes = 1;
  int stopReasons = 3;
  int machinesMin = 1, machinesMax = 1;  // per production type
  int employees = 4;
  int customers = 3;
  int products = 6;
  int historyDays = 30;       // approvals spread over this many days before the base date
  int sensorDays = 3;         // days of sensor activity before the base date
  int bookingsMin = 1, bookingsMax = 3;  // closed bookings of a finished process
  std::int64_t minClosedBookings = 0;
  int materialsMax = 2;       // material lines per item
};

ScaleSizes scaleSizes(Scale scale);

struct MachineType {
  int code = 0;
  std::string name;
  bool outsourced = false;
  bool stopReason = false;
  bool setup = false;
  bool inactive = false;
  int route = 0;  // position in a typical routing (lower runs earlier)
};

struct Machine {
  int code = 0;
  std::string name;
  int type = 0;             // index into Shop::types
  bool inactive = false;
  bool sensorised = false;
  int sensor = 0;           // index into Shop::sensors, when sensorised
  int shift = 0;            // TTURNOMQ code
  std::vector<int> alternatives;  // indexes into Shop::types
  int considerEarliest = 1, considerMaterial = 1, considerDependencies = 1, waitPrevious = 1;
  int relevantFacts = 1;
};

struct Sensor {
  int code = 0;
  std::string id;           // IDKRX: "H..." workstations (summarised), "M..." machines
  int machine = 0;          // index into Shop::machines
  bool working = false;     // last state reported
};

struct ShiftInterval {
  int weekday = 1;          // 1 = Sunday ... 7 = Saturday
  TDateTime start = 0.0;    // day fractions
  TDateTime end = 0.0;
};

struct ShiftCalendar {
  int code = 0;
  std::string name;
  std::vector<ShiftInterval> intervals;
};

struct Person {
  int code = 0;
  std::string name;
  std::string nickname;
};

struct Product {
  std::string code;
  std::string name;
  double price = 0.0;
};

enum class ProcessState { NotStarted, Started, Finished };
enum class OpenKind { None, Production, Setup, Stop };

struct Process {
  int order = 0;            // index into Shop::orders
  int item = 0;             // index into Shop::items
  std::string code;         // bar code, unique in the database
  int aut = 0;
  int seq = 0;
  int type = 0;             // index into Shop::types
  int machine = -1;         // index into Shop::machines
  int employee = 0;         // index into Shop::employees
  double totalHours = 0.0;  // days for outsourced services
  double setupHours = 0.0;
  TDateTime plannedStart = 0.0, plannedEnd = 0.0;
  TDateTime start = 0.0, end = 0.0;  // simulated execution
  double workHours = 0.0;            // hours actually worked over the whole execution (bookings)
  ProcessState state = ProcessState::NotStarted;
  TDateTime bookedUntil = 0.0;       // end of the closed bookings (started processes)
  int closedBookings = 0;
  OpenKind open = OpenKind::None;
  TDateTime openStart = 0.0;
  int openReason = 0;                // index into Shop::types for stop bookings
  int service = 0;                   // TSERV_TE.AUT_ of an outsourced process
  bool lockedByPlanner = false;
  bool notForPlanning = false;
  int inspectionMask = 0;
  std::string note;
  double realisedHours = 0.0;        // filled while the bookings are written
};

struct Item {
  int order = 0;
  int code = 0;
  int parent = 0;           // item code, 0 = none
  int predecessor1 = 0, predecessor2 = 0;
  double quantity = 1.0;
  TDateTime due = 0.0;      // 0 = not set
  TDateTime earliestStart = 0.0;
  bool concluded = false;
  bool ignoreMaterials = false;
  bool recalculate = false;
  int firstProcess = 0, processCount = 0;
  std::string partCode, drawing, position, revision, subtitle;
  double value = 0.0;
  int plannerPriority = 0;
};

struct Order {
  int code = 0;
  std::string number;       // N_OS
  std::string title;
  int product = 0;          // index into Shop::products
  int customer = 0;         // index into Shop::customers
  bool approved = true, cancelled = false, concluded = false;
  bool excludedFromPlanning = false;
  bool computeMinimumStart = true;
  bool considerMaterials = true;
  bool includeInStatistics = true;
  bool recalculate = false;
  bool useBilledValue = false;
  TDateTime approval = 0.0, due = 0.0, conclusion = 0.0, earliestStart = 0.0;
  int priority = -1;        // -1 = null
  double billedValue = 0.0;
  int budget = 0;           // TORCAMENTO code, 0 = none
  int firstItem = 0, itemCount = 0;
  std::string note;
  std::string region;       // CAMPO_ADICIONAL1
};

/// The whole generated database.
struct Shop {
  ScaleSizes sizes;
  TDateTime base = 0.0;       // midnight of the base day
  TDateTime closedUntil = 0.0;  // closed bookings end before this moment
  std::vector<MachineType> types;
  int setupType = 0;          // index of the set-up stop reason
  std::vector<Machine> machines;
  std::vector<Sensor> sensors;
  std::vector<ShiftCalendar> shifts;
  std::vector<Person> employees;
  std::vector<Person> customers;
  std::vector<Product> products;
  std::vector<Order> orders;
  std::vector<Item> items;
  std::vector<Process> processes;
  std::vector<std::vector<int>> machinesByType;  // per type index: machine indexes (own or alternative)
};

/// Builds the shop for the options (deterministic).
Shop buildShop(const ProductionOptions& options);

/// Rounds a date-time to the whole second (keeps generated values readable and exact).
inline TDateTime roundToSecond(TDateTime t) {
  return static_cast<double>(static_cast<std::int64_t>(t * 86400.0 + (t >= 0 ? 0.5 : -0.5))) / 86400.0;
}

}  // namespace krx::demodata
