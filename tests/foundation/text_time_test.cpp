// Hours from texts, interval scheduling, calendar checks against the injected clock, and text helpers.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "foundation/processos.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"

namespace krx::foundation {
namespace {

// The text is read as hours:minutes:seconds, and an overflowing field carries upward. For example,
// "2:x:1800" gives 2 h + 0 min + 1800 s = 2.5 h; a non-numeric part counts as 0, and any part
// after the third is ignored.
TEST(HorasDeTexto, CarriesAndDefaults) {
  struct Case {
    const char* name;
    const char* text;
    double hours;
  } cases[] = {
      {"90 minutes carry into hours", "0:90:0", 1.5},
      {"one hour thirty without seconds", "1:30", 1.5},
      {"no numbers", "abc", 0.0},
      {"empty", "", 0.0},
      {"seconds carry into minutes", "0:0:90", 0.025},
      {"seconds carry twice", "0:59:60", 1.0},
      {"non-numeric part counts as 0", "2:x:1800", 2.5},
      {"parts after the third ignored", "1:0:0:99", 1.0},
      {"long interval", "26:15:00", 26.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(HorasDeTexto(c.text), c.hours, 1e-9);
  }
}

TEST(CalcularUltimaExecucao, FirstRunFallsDelayAfterNow) {
  const TDateTime agora = encodeDateTime(2024, 5, 10, 8, 0, 0);
  ScopedClock clock(agora);
  // The result is placed so that the last run plus the interval equals now plus the delay: at
  // 08:00, with a two-hour interval and a 20-minute delay, the last run comes back as 06:20, so
  // the next run is due at 08:20.
  const TDateTime ultima = CalcularUltimaExecucao("02:00:00", "00:20:00");
  // The next run is due one interval after the last one: 20 minutes from now.
  EXPECT_EQ(toMilliseconds(ultima + 2.0 / 24.0), toMilliseconds(agora + 20.0 / 1440.0));
  // Unlike HorasDeTexto, which turns text without numbers into 0, this call rejects a non-numeric
  // interval.
  EXPECT_THROW(CalcularUltimaExecucao("duas horas", "00:20:00"), std::invalid_argument);
}

TEST(HorasEntre, SignedHours) {
  // The hours are signed: (first - second) × 24, so a later first argument gives a positive
  // result.
  EXPECT_DOUBLE_EQ(HorasEntre(encodeDateTime(2024, 1, 2, 6), encodeDate(2024, 1, 1)), 30.0);
  EXPECT_DOUBLE_EQ(HorasEntre(encodeDate(2024, 1, 1), encodeDateTime(2024, 1, 1, 3)), -3.0);
}

TEST(CalendarChecks, TodayFromTheInjectedClock) {
  ScopedClock clock(encodeDateTime(2023, 1, 1, 10));  // a Sunday in ISO week 52 of 2022
  EXPECT_TRUE(MesmoDia(1, 1, 2023));
  EXPECT_FALSE(MesmoDia(2, 1, 2023));
  EXPECT_TRUE(MesmoMes(1, 2023));
  EXPECT_FALSE(MesmoMes(1, 2022));
  // The week number is checked against the calendar year of today (2023), not the ISO week-year of
  // 2022.
  EXPECT_TRUE(MesmaSemana(52, 2023));
  EXPECT_FALSE(MesmaSemana(1, 2023));
}

TEST(TextHelpers, ComparisonsAndLineBreaks) {
  EXPECT_TRUE(TextoIgual("  abc ", "ABC"));
  EXPECT_TRUE(MesmoTexto("ação", "AÇÃO"));
  EXPECT_FALSE(TextoIgual("abc", "abd"));
  EXPECT_TRUE(TextoVazio(" \t\r\n"));
  EXPECT_FALSE(TextoVazio(" x "));
  // RemoverQuebrasLinha turns CRLF into a space, drops a lone LF and keeps a lone CR;
  // TextoEmUmaLinha turns each kind of line break into a space.
  EXPECT_EQ(RemoverQuebrasLinha("a\r\nb\nc\rd"), "a bc\rd");
  EXPECT_EQ(TextoEmUmaLinha("a\r\nb\nc\rd"), "a b c d");
  EXPECT_EQ(QuotedStr("O'Brien"), "'O''Brien'");
}

TEST(TextHelpers, CaseInsensitiveEqualityFoldsAsciiAndLatin1) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"SQLite", "sqlite", true},
      {"ação", "AÇÃO", true},
      {"Ébano", "éBANO", true},
      {"a÷", "a\xC3\x97", false},  // U+00F7 and U+00D7 are not a letter pair
      {"abc", "abd", false},
      {"abc", "abc ", false},        // no trimming
      {"\xC3", "\xC3", true},        // a lone lead byte at the end
      {"é", "\xC3" "E", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(base::sameTextNoCase(c.a, c.b), c.equal);
    // In every case, sameTextNoCase must agree with comparing the two upperCase results, so both
    // fold the same letters and treat a lone lead byte alike.
    EXPECT_EQ(base::sameTextNoCase(c.a, c.b), base::upperCase(c.a) == base::upperCase(c.b));
  }
  EXPECT_EQ(base::trimView(" \t x y \r\n"), "x y");
  EXPECT_EQ(base::trimView(" \t\r\n"), "");
  EXPECT_EQ(base::lowerAscii("MSSQL Ação"), "mssql ação");
}

TEST(TextHelpers, Splitting) {
  // ObterListaTexto trims each part and keeps empty middle parts; an empty input gives no parts at
  // all.
  EXPECT_EQ(ObterListaTexto(';', "3; x;;12"), (std::vector<std::string>{"3", "x", "", "12"}));
  EXPECT_TRUE(ObterListaTexto(';', "").empty());
  std::vector<std::string> partes;
  // DividirTexto returns 4 but fills 5 entries, with the parts starting at index 1.
  EXPECT_EQ(DividirTexto("a|b||c", partes, '|'), 4);
  ASSERT_EQ(partes.size(), 5u);
  EXPECT_EQ(partes[1], "a");
  EXPECT_EQ(partes[3], "");
  EXPECT_EQ(partes[4], "c");
  EXPECT_EQ(ObterListaInteiros("3;x;;12"), (std::vector<int>{3, 12}));
  // Only whole integers are kept: leading blanks and a minus sign are accepted, while "1.5", "9x",
  // "x" and empty entries are dropped.
  EXPECT_EQ(ObterListaInteiros(" 7;-2;1.5;9x"), (std::vector<int>{7, -2}));
  EXPECT_EQ(SeVariant(true, std::string("a"), std::string("b")), "a");
}

TEST(TextHelpers, CommandLineSwitches) {
  const std::vector<std::string> args = {"--config", "x.ini", "LogTela"};
  // The switch is matched against whole arguments, ignoring case.
  EXPECT_TRUE(ExisteParametro("logtela", args));
  EXPECT_FALSE(ExisteParametro("cfg", args));
}

}  // namespace
}  // namespace krx::foundation
