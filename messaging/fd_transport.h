// A table of rows carried as text inside message bodies (route search answers): Base64 in the RFC 2045
// layout of the UTF-8 JSON of a list of tables. The JSON layout is described in messaging/README.md.
#pragma once

#include <string>
#include <string_view>

#include "db/table.h"

namespace krx::messaging {

/// Base64 with lines of 76 characters separated by CR LF (RFC 2045).
std::string Base64Encode(std::string_view bytes);
/// Decodes Base64, skipping line breaks and blanks. Throws std::invalid_argument on any other character
/// or a wrong length.
std::string Base64Decode(std::string_view text);

class TKRXFDTransport {
 public:
  /// The table as the only member of a table list, as JSON, UTF-8, Base64.
  static std::string ConvertToString(const db::Table& ADataSet);
  /// Replaces ADataSet by the first table of the list held by AString (columns and rows).
  /// Throws std::invalid_argument when the text is not Base64 of a JSON object holding a table list.
  static void ConvertFromString(db::Table& ADataSet, std::string_view AString);
};

}  // namespace krx::messaging
