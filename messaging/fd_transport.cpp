// Table list JSON inside Base64.
#include "messaging/fd_transport.h"

#include <array>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace krx::messaging {

namespace {

// Standard Base64 alphabet, where a symbol's index is its 6-bit value. It is shared by the encoder
// and, through kDecod, by the decoder.
constexpr char kSimbolos[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Builds the reverse lookup at compile time. Each of the 256 byte values maps to its 6-bit value,
// and every byte outside the alphabet (including '=') maps to -1, which Base64Decode rejects.
constexpr std::array<signed char, 256> tabelaDecodificacao() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kSimbolos[i])] = static_cast<signed char>(i);
  return t;
}
constexpr auto kDecod = tabelaDecodificacao();

// Encodes without line breaks. Used directly for byte fields inside the JSON, and wrapped into
// 76-character lines by Base64Encode.
std::string base64Bruto(std::string_view bytes) {
  std::string out;
  // Every started group of 3 bytes yields 4 characters. For example, 4 bytes reserve (4+2)/3*4 =
  // 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size so inputs shorter than 3 bytes never underflow. After the loop, 0, 1
  // or 2 bytes remain.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kSimbolos[(v >> 18) & 63]);
    out.push_back(kSimbolos[(v >> 12) & 63]);
    out.push_back(kSimbolos[(v >> 6) & 63]);
    out.push_back(kSimbolos[v & 63]);
  }
  // One leftover byte gives two symbols and "==". For 'M' (77): (77>>2) = 19 gives 'T', and
  // (77&3)<<4 = 16 gives 'Q', producing "TQ==".
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out.push_back(kSimbolos[(v >> 18) & 63]);
    out.push_back(kSimbolos[(v >> 12) & 63]);
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out.push_back(kSimbolos[(v >> 18) & 63]);
    out.push_back(kSimbolos[(v >> 12) & 63]);
    out.push_back(kSimbolos[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

// Nulls become JSON null. Bytes become unwrapped Base64 text, which the reader decodes only when
// the column type is "bytes".
nlohmann::json valorParaJson(const db::Value& v) {
  if (v.isNull()) return nullptr;
  return std::visit(
      [&](const auto& x) -> nlohmann::json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return x;
        } else if constexpr (std::is_same_v<T, double>) {
          return x;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, db::Bytes>) {
          return base64Bruto(std::string_view(reinterpret_cast<const char*>(x.data()), x.size()));
        } else {
          return x.value;
        }
      },
      v.storage());
}

// Converts one JSON cell using its column's declared type. Apart from "bytes" strings and
// "datetime" numbers, the JSON kind alone decides the value. A string in a column of another type
// therefore stays a string.
db::Value jsonParaValor(const nlohmann::json& j, const std::string& tipo) {
  if (j.is_null()) return {};
  if (tipo == "bytes" && j.is_string()) {
    const std::string bytes = Base64Decode(j.get<std::string>());
    return db::Value(db::Bytes(bytes.begin(), bytes.end()));
  }
  if (tipo == "datetime" && j.is_number()) return db::Value::date(j.get<double>());
  // Booleans are tested before numbers so they keep their own kind.
  if (j.is_boolean()) return db::Value(j.get<bool>());
  // Integers are tested before the general number test so they stay int64 instead of becoming
  // double.
  if (j.is_number_integer()) return db::Value(j.get<std::int64_t>());
  if (j.is_number()) return db::Value(j.get<double>());
  if (j.is_string()) return db::Value(j.get<std::string>());
  // Objects and arrays are not valid cell values.
  throw std::invalid_argument("Valor de campo inválido na lista de tabelas");
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  const std::string bruto = base64Bruto(bytes);
  std::string out;
  out.reserve(bruto.size() + bruto.size() / 76 * 2);
  // Each slice is at most 76 characters. CR LF goes only between lines, so a length that is an
  // exact multiple of 76 gets no trailing break.
  for (std::size_t i = 0; i < bruto.size(); i += 76) {
    if (i > 0) out += "\r\n";
    out.append(bruto, i, 76);
  }
  return out;
}

// Accepts both wrapped and unwrapped text because blanks and line breaks are skipped.
std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned acumulado = 0;
  int bits = 0;
  std::size_t simbolos = 0;
  std::size_t preenchimento = 0;
  for (const char ch : text) {
    if (ch == '\r' || ch == '\n' || ch == ' ' || ch == '\t') continue;
    // Padding counts toward the group length but adds no bits. Any real symbol after a '=' is
    // rejected below.
    if (ch == '=') {
      ++preenchimento;
      ++simbolos;
      continue;
    }
    const int v = kDecod[static_cast<unsigned char>(ch)];
    if (v < 0 || preenchimento > 0) throw std::invalid_argument("Texto Base64 inválido");
    // Only the low bits are ever read, so older bits shifting out of the unsigned value do no
    // harm.
    acumulado = (acumulado << 6) | static_cast<unsigned>(v);
    bits += 6;
    ++simbolos;
    // A byte is output once 8 bits are pending. For "QQ==", 16<<6|16 = 1040 with 12 bits gives
    // (1040>>4)&0xFF = 65, and the 4 leftover bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acumulado >> bits) & 0xFF));
    }
  }
  // The symbol count, padding included, must fill whole 4-character groups. More than two '=' is
  // rejected.
  if (simbolos % 4 != 0 || preenchimento > 2) throw std::invalid_argument("Texto Base64 inválido");
  return out;
}

// Builds {"tables":[{"columns":[{name,type}...],"rows":[[...]...]}]}. Each row is an array ordered
// like the columns.
std::string TKRXFDTransport::ConvertToString(const db::Table& ADataSet) {
  nlohmann::json colunas = nlohmann::json::array();
  for (const auto& c : ADataSet.columns()) colunas.push_back({{"name", c.name}, {"type", c.type}});
  nlohmann::json linhas = nlohmann::json::array();
  for (const auto& row : ADataSet.rows()) {
    nlohmann::json linha = nlohmann::json::array();
    for (const auto& v : row) linha.push_back(valorParaJson(v));
    linhas.push_back(std::move(linha));
  }
  nlohmann::json lista = {{"tables", nlohmann::json::array({{{"columns", std::move(colunas)}, {"rows", std::move(linhas)}}})}};
  // dump() yields the JSON text, which is then line-wrapped by Base64Encode.
  return Base64Encode(lista.dump());
}

void TKRXFDTransport::ConvertFromString(db::Table& ADataSet, std::string_view AString) {
  const std::string json = Base64Decode(AString);
  nlohmann::json raiz;
  try {
    raiz = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("JSON inválido na lista de tabelas: ") + e.what());
  }
  // Failures up to this point leave ADataSet untouched.
  if (!raiz.is_object() || !raiz.contains("tables") || !raiz["tables"].is_array()) {
    throw std::invalid_argument("O texto não contém uma lista de tabelas");
  }
  // From here on, ADataSet is already cleared. A later throw leaves it empty, never half filled.
  ADataSet = db::Table();
  const auto& tabelas = raiz["tables"];
  // An empty table list yields an empty table.
  if (tabelas.empty()) return;
  // Only the first table is read. Any further tables are ignored.
  const auto& t = tabelas.front();
  if (!t.is_object() || !t.contains("columns") || !t["columns"].is_array()) {
    throw std::invalid_argument("Tabela sem colunas na lista de tabelas");
  }
  std::vector<db::Table::Column> colunas;
  for (const auto& c : t["columns"]) {
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string()) {
      throw std::invalid_argument("Coluna inválida na lista de tabelas");
    }
    // A missing or non-string type defaults to "string".
    colunas.push_back({c["name"].get<std::string>(),
                       c.contains("type") && c["type"].is_string() ? c["type"].get<std::string>() : "string"});
  }
  db::Table tabela(colunas);
  // "rows" is optional. A table with columns and no rows is valid.
  if (t.contains("rows")) {
    if (!t["rows"].is_array()) throw std::invalid_argument("Linhas inválidas na lista de tabelas");
    for (const auto& linha : t["rows"]) {
      // Each row must have exactly one cell per column, so cells can be matched to column types by
      // index.
      if (!linha.is_array() || linha.size() != colunas.size()) {
        throw std::invalid_argument("Linha inválida na lista de tabelas");
      }
      std::vector<db::Value> valores;
      valores.reserve(colunas.size());
      for (std::size_t i = 0; i < colunas.size(); ++i) valores.push_back(jsonParaValor(linha[i], colunas[i].type));
      tabela.appendRow(std::move(valores));
    }
  }
  // The new table replaces ADataSet only after every row has been parsed.
  ADataSet = std::move(tabela);
}

}  // namespace krx::messaging
