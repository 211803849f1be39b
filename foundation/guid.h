// Row codes and identifiers: base-34 digits of the current time followed by random symbols.
#pragma once

#include <string>
#include <string_view>

namespace krx::foundation {

/// The 34 symbols of codes (no W and no Y).
inline constexpr std::string_view kAlfabetoIdentificador = "0123456789ABCDEFGHIJKLMNOPQRSTUVXZ";

class TKRXGuid {
 public:
  /// At least 15 symbols: the base-34 digits of (now - 41000) x 10^9 (now in days), padded with random
  /// symbols. Waits until that number has moved past the one of the previous code of the process, at most
  /// 1 ms (a clock that stands still gives the whole millisecond), so codes made one after the other carry
  /// distinct, increasing time digits. Thread-safe.
  static std::string New();
  /// A new random GUID as 32 upper-case hexadecimal digits, without braces and dashes.
  static std::string NewClean();
  /// Now as "yymmddhhnnsszzz" followed by New() (30 symbols or more).
  static std::string NewPMD();
};

/// The same algorithm as TKRXGuid::New.
std::string NovoIdentificador();

}  // namespace krx::foundation
