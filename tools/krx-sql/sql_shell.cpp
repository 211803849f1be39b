// Script splitting and result printing for krx-sql.
#include "tools/krx-sql/sql_shell.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace krx::tools {
namespace {

using base::trimView;

bool isBlank(std::string_view s) { return trimView(s).empty(); }

// Matches a whole word, ignoring case and leading blanks: "DECLARE @v" matches "declare", while
// "declared" and "declare_x" do not.
bool startsWithWord(std::string_view s, std::string_view word) {
  s = trimView(s);
  return s.size() >= word.size() && base::sameTextNoCase(s.substr(0, word.size()), word) &&
         (s.size() == word.size() || !(std::isalnum(static_cast<unsigned char>(s[word.size()])) || s[word.size()] == '_'));
}

// Works line by line; a line that trims to "go" in any case closes the current batch, and every
// other line is kept with a '\n'. "a\ngo\nb" gives "a\n" and "b\n".
std::vector<std::string> batches(std::string_view script) {
  std::vector<std::string> out;
  std::string current;
  std::size_t pos = 0;
  // Using <= lets a text ending in '\n' run once more on the empty last line; the final batch is
  // always pushed, even when empty, and splitScript drops blanks.
  while (pos <= script.size()) {
    const auto nl = script.find('\n', pos);
    const std::string_view line = script.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (const auto t = trimView(line); base::sameTextNoCase(t, "go")) {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current.append(line);
      current += '\n';
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  out.push_back(std::move(current));
  return out;
}

// Statements of one batch, split at top-level ';'.
std::vector<std::string> statements(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0, i = 0;
  int depth = 0;
  // Leaves i on the closing character, or at the end when none follows; a doubled closer such as
  // the '' in 'it''s' is stepped over.
  auto skipTo = [&](char close) {  // a doubled closing character escapes itself
    for (++i; i < s.size(); ++i) {
      if (s[i] != close) continue;
      if (i + 1 < s.size() && s[i + 1] == close) {
        ++i;
        continue;
      }
      break;
    }
  };
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      skipTo(c);
    } else if (c == '[') {
      skipTo(']');
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const auto e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? s.size() : e + 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // Clamped at zero, so a stray ')' cannot keep later ';' from splitting.
      depth = std::max(0, depth - 1);
    } else if (c == ';' && depth == 0) {
      // The ';' itself belongs to neither statement.
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  // Text after the last ';' is a statement of its own.
  if (start < s.size()) out.emplace_back(s.substr(start));
  return out;
}

bool isNumeric(const db::Value& v) {
  const auto i = v.storage().index();
  // Alternatives 1 and 2 of the storage variant are the ones printAligned right-aligns.
  return i == 1 || i == 2;
}

std::string display(const db::Value& v) {
  if (v.isNull()) return "NULL";
  if (const auto* b = std::get_if<db::Bytes>(&v.storage())) {
    // Bytes print as text only when each is at least 0x20 or a tab; otherwise as uppercase hex, so
    // {0x00, 0xAB} prints "0x00AB".
    const bool printable = std::all_of(b->begin(), b->end(), [](std::uint8_t c) { return c >= 0x20 || c == '\t'; });
    if (printable) return std::string(b->begin(), b->end());
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (std::uint8_t c : *b) {
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    return out;
  }
  std::string s = v.asString();
  // Line breaks become spaces so each row stays on one output line.
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
}

// Width on screen: UTF-8 continuation bytes take no column.
std::size_t width(std::string_view s) {
  // Counts every byte not of the form 10xxxxxx, so "Ç" (two bytes) takes one column.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Pads to `w` columns; text aligned to the left is not padded at the end of a line.
void pad(std::ostream& out, std::string_view text, std::size_t w, bool right, bool last) {
  // Text wider than w gets no fill. With w = 4, "7" right-aligned prints "   7".
  const std::size_t fill = w > width(text) ? w - width(text) : 0;
  if (right) out << std::string(fill, ' ');
  out << text;
  if (!right && !last) out << std::string(fill, ' ');
}

std::string csvField(const db::Value& v) {
  if (v.isNull()) return {};
  // Alternative 4 goes through display, which gives the text or hex form; everything else goes
  // through asString.
  std::string s = v.storage().index() == 4 ? display(v) : v.asString();
  // A field is quoted only when it holds a comma, quote, CR or LF; inner quotes are doubled, so
  // Fresa, "CNC" becomes "Fresa, ""CNC""".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::vector<std::string> splitScript(std::string_view script) {
  std::vector<std::string> out;
  for (const auto& batch : batches(script)) {
    if (isBlank(batch)) continue;
    auto parts = statements(batch);
    // A DECLARE anywhere in the batch keeps the whole trimmed batch as one text, so later
    // statements still see the variables.
    const bool declares = std::any_of(parts.begin(), parts.end(),
                                      [](const std::string& p) { return startsWithWord(p, "declare"); });
    if (declares) {
      out.emplace_back(trimView(batch));
      continue;
    }
    for (auto& p : parts) {
      if (!isBlank(p)) out.emplace_back(trimView(p));
    }
  }
  return out;
}

void printAligned(std::ostream& out, const db::Table& table) {
  const auto& cols = table.columns();
  std::vector<std::vector<std::string>> cells;
  cells.reserve(table.rowCount());
  std::vector<std::size_t> widths(cols.size());
  // A column stays numeric only if every non-null value is numeric, so an all-null column is
  // right-aligned too.
  std::vector<bool> numeric(cols.size(), true);
  for (std::size_t c = 0; c < cols.size(); ++c) widths[c] = width(cols[c].name);
  for (const auto& row : table.rows()) {
    auto& texts = cells.emplace_back();
    for (std::size_t c = 0; c < cols.size(); ++c) {
      texts.push_back(display(row[c]));
      // Widths start from the header names and grow to the widest displayed cell.
      widths[c] = std::max(widths[c], width(texts.back()));
      if (!row[c].isNull() && !isNumeric(row[c])) numeric[c] = false;
    }
  }
  for (std::size_t c = 0; c < cols.size(); ++c) {
    if (c) out << " | ";
    pad(out, cols[c].name, widths[c], false, c + 1 == cols.size());
  }
  out << '\n';
  for (std::size_t c = 0; c < cols.size(); ++c) {
    if (c) out << "-+-";
    out << std::string(widths[c], '-');
  }
  out << '\n';
  for (const auto& texts : cells) {
    for (std::size_t c = 0; c < cols.size(); ++c) {
      if (c) out << " | ";
      pad(out, texts[c], widths[c], numeric[c], c + 1 == cols.size());
    }
    out << '\n';
  }
  // "row" is singular only for exactly one row; zero gives "(0 rows)".
  out << '(' << table.rowCount() << (table.rowCount() == 1 ? " row)" : " rows)") << '\n';
}

void printCsv(std::ostream& out, const db::Table& table) {
  const auto& cols = table.columns();
  for (std::size_t c = 0; c < cols.size(); ++c) {
    if (c) out << ',';
    // Header names go through csvField as well, so a name with a comma gets quoted.
    out << csvField(db::Value(cols[c].name));
  }
  out << '\n';
  for (const auto& row : table.rows()) {
    for (std::size_t c = 0; c < cols.size(); ++c) {
      if (c) out << ',';
      out << csvField(row[c]);
    }
    out << '\n';
  }
}

}  // namespace krx::tools
