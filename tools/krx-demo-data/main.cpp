// krx-demo-data: creates a registry database and N filled production databases for demos, tests and
// benchmarks, and optionally the server's local configuration file pointing at them.
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/datetime.h"
#include "tools/krx-demo-data/generator.h"

namespace {

using namespace krx::demodata;

// Printed to stdout for --help and to stderr after every argument error, so the options described
// here must match the ones parse() accepts.
constexpr const char* kUsage =
    "usage: krx-demo-data --out DIR [--databases N] [--scale small|demo|large] [--seed S]\n"
    "                     [--base YYYY-MM-DD] [--ini FILE [--broker-port N]]\n"
    "  --out DIR        folder of the databases (created when missing); writes DIR/registry.db and\n"
    "                   DIR/FABRICA1.db ... DIR/FABRICAn.db, replacing existing files\n"
    "  --databases N    number of production databases, 1 to 1000 (default 2)\n"
    "  --scale          small: a handful of rows; demo: about 100 orders (default);\n"
    "                   large: 5,000 orders, 50,000 processes, 500,000 closed bookings\n"
    "  --seed S         seed of the generated data (default 1); the same seed and base give the same data\n"
    "  --base DATE      the day the data describes as today (default: today)\n"
    "  --ini FILE       also write the server's configuration file pointing at the registry\n"
    "  --broker-port N  broker port written to that file (default: the server's default, 1883)\n";

// Parsed command line. A brokerPort of 0 means no port was given, and writeLocalConfiguration
// writes a port only when it is not 0. A base of 0.0 is replaced by today unless --base was given.
struct Arguments {
  std::filesystem::path out;
  int databases = 2;
  Scale scale = Scale::Demo;
  std::uint64_t seed = 1;
  krx::TDateTime base = 0.0;
  std::filesystem::path ini;
  int brokerPort = 0;
};

// Succeeds only when from_chars reports no error and has consumed the whole text. So "12x", an
// empty text and a value out of range for T all fail instead of being partly accepted.
template <class T>
bool parseNumber(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Accepts exactly ten characters with dashes at offsets 4 and 7, so a single-digit month or day is
// rejected by length. Impossible days make encodeDate throw invalid_argument, which is turned into
// false.
bool parseDate(std::string_view text, krx::TDateTime& value) {
  int y = 0, m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !parseNumber(text.substr(0, 4), y) ||
      !parseNumber(text.substr(5, 2), m) || !parseNumber(text.substr(8, 2), d)) {
    return false;
  }
  try {
    value = krx::encodeDate(y, m, d);
  } catch (const std::invalid_argument&) {
    return false;
  }
  return true;
}

// Returns an error text, empty when the arguments are valid.
std::string parse(int argc, char** argv, Arguments& args) {
  // Needed because 0.0 is itself a valid TDateTime and cannot mark a missing --base.
  bool baseGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    // The "help" sentinel lets main tell a help request apart from an error. Any arguments after
    // it are ignored.
    if (option == "--help" || option == "-h") return "help";
    // Every other option takes a value, so a trailing option, even an unknown one, is reported as
    // missing its value.
    if (i + 1 >= argc) return "missing value after " + std::string(option);
    // The pre-increment consumes the value, so the loop resumes at the next option. A repeated
    // option overwrites the earlier one.
    const std::string_view value = argv[++i];
    if (option == "--out") {
      args.out = std::string(value);
    } else if (option == "--databases") {
      if (!parseNumber(value, args.databases) || args.databases < 1 || args.databases > 1000) {
        return "--databases takes a number from 1 to 1000";
      }
    } else if (option == "--scale") {
      const auto scale = parseScale(value);
      if (!scale) return "--scale takes small, demo or large";
      args.scale = *scale;
    } else if (option == "--seed") {
      if (!parseNumber(value, args.seed)) return "--seed takes a whole number";
    } else if (option == "--base") {
      if (!parseDate(value, args.base)) return "--base takes a date YYYY-MM-DD";
      baseGiven = true;
    } else if (option == "--ini") {
      args.ini = std::string(value);
    } else if (option == "--broker-port") {
      if (!parseNumber(value, args.brokerPort) || args.brokerPort < 1 || args.brokerPort > 65535) {
        return "--broker-port takes a number from 1 to 65535";
      }
    } else {
      return "unknown option " + std::string(option);
    }
  }
  if (args.out.empty()) return "--out is required";
  // Filled in after the loop, so --base may appear anywhere. dateOf gives midnight of the current
  // day.
  if (!baseGiven) args.base = krx::dateOf(krx::now());
  return {};
}

std::string dateText(krx::TDateTime t) {
  const krx::DateParts d = krx::decodeDate(t);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buffer;
}

}  // namespace

// Exit code 0 for success or help, 2 for invalid arguments, 1 when creating a file throws.
int main(int argc, char** argv) {
  Arguments args;
  const std::string error = parse(argc, argv, args);
  if (error == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "krx-demo-data: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  try {
    // Does nothing when the folder exists. It runs before absolute() so the normalised path names
    // a real folder.
    std::filesystem::create_directories(args.out);
    // Absolute and normalised, because each RegistryEntry holds the absolute path of its
    // production file.
    const std::filesystem::path out = std::filesystem::absolute(args.out).lexically_normal();
    std::vector<RegistryEntry> entries;
    for (int n = 1; n <= args.databases; ++n) {
      const std::string alias = "FABRICA" + std::to_string(n);
      const std::filesystem::path file = out / (alias + ".db");
      ProductionOptions options;
      options.scale = args.scale;
      // Each database gets its own seed, e.g. seed 1 gives 1001, 1002 and so on. With at most 1000
      // databases, neighbouring seeds never share a value (seed 1 ends at 2000, seed 2 starts at
      // 2001).
      options.seed = args.seed * 1000 + static_cast<std::uint64_t>(n);
      options.baseDate = args.base;
      std::printf("%s: %s (scale %s, seed %llu, base %s)\n", alias.c_str(), file.c_str(),
                  std::string(scaleName(args.scale)).c_str(), static_cast<unsigned long long>(args.seed),
                  dateText(args.base).c_str());
      // Flushed so the header line shows before a long generation starts.
      std::fflush(stdout);
      // Per-table lines only for the large scale, where each table takes noticeable time.
      const bool perTable = args.scale == Scale::Large;
      const auto figures = generateProduction(file, options, [&](const TableFigures& f) {
        if (!perTable) return;
        std::printf("  %-28s %9lld rows %8.2f s\n", f.table.c_str(), static_cast<long long>(f.rows), f.seconds);
        std::fflush(stdout);
      });
      long long rows = 0;
      double seconds = 0.0;
      for (const TableFigures& f : figures) {
        rows += f.rows;
        seconds += f.seconds;
      }
      std::printf("  %zu tables, %lld rows, %.2f s\n", figures.size(), rows, seconds);
      entries.push_back({alias, file});
    }
    // Written only after every production database succeeded; a throw above leaves no registry.
    const std::filesystem::path registry = out / "registry.db";
    writeRegistry(registry, entries);
    std::printf("registry: %s (%zu databases)\n", registry.c_str(), entries.size());
    if (!args.ini.empty()) {
      const std::filesystem::path ini = std::filesystem::absolute(args.ini).lexically_normal();
      // The broker host is fixed to the loopback address.
      writeLocalConfiguration(ini, registry, "127.0.0.1", args.brokerPort);
      std::printf("configuration: %s\n", ini.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "krx-demo-data: %s\n", e.what());
    return 1;
  }
  return 0;
}
