// The scripted TDS peer: wire encoding of the tokens FreeTDS needs ([MS-TDS] 2.2), one thread per link.
#include "tests/support/tds_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "base/codepage.h"

namespace krx::testing {
namespace {

// --- bytes ----------------------------------------------------------------------------------------------------

template <typename T>
void putLe(std::string& out, T v, int bytes = sizeof(T)) {
  // Going through uint64 keeps a negative value's two's-complement bytes, so putLe(out, -1, 2)
  // appends FF FF. Only the low `bytes` bytes are written, least significant first.
  auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((u >> (8 * i)) & 0xFF);
}

// Builds the value from the highest byte down, and bytes past the end of `in` read as zero. Bytes
// 34 12 with bytes = 2 give 0x1234.
std::uint64_t getLe(const std::string& in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(at + static_cast<std::size_t>(i) < in.size() ? in[at + i] : 0);
  }
  return v;
}

// Writes each UTF-16 code unit as two little-endian bytes, so a character beyond the basic plane
// takes four bytes.
std::string ucs2(const std::string& s) {
  std::string out;
  for (char16_t c : base::Utf8ToUtf16(s)) putLe(out, c, 2);
  return out;
}

std::string fromUcs2(const std::string& bytes, std::size_t at, std::size_t chars) {
  std::u16string u;
  for (std::size_t k = 0; k < chars; ++k) u += static_cast<char16_t>(getLe(bytes, at + 2 * k, 2));
  return base::Utf16ToUtf8(u);
}

std::string latin1(const std::string& s) {
  std::string out;
  // Code units from 0x100 up become '?', including each half of a surrogate pair.
  for (char16_t c : base::Utf8ToUtf16(s)) out += static_cast<char>(c < 0x100 ? c : '?');
  return out;
}

// The length byte counts UTF-16 code units, not bytes, as does the two-byte count in usVarchar.
std::string bVarchar(const std::string& s) {
  return std::string(1, static_cast<char>(base::Utf8ToUtf16(s).size())) + ucs2(s);
}

std::string usVarchar(const std::string& s) {
  std::string out;
  putLe(out, base::Utf8ToUtf16(s).size(), 2);
  return out + ucs2(s);
}

const std::string kCollation("\x09\x04\xD0\x00\x34", 5);  // Latin1_General_CI_AS, code page 1252

// --- dates --------------------------------------------------------------------------------------------------

std::int64_t daysFromCivil(int y, int m, int d) {
  // Starts the year in March so the leap day falls last, then splits years into 400-year eras of
  // 146097 days. The origin is fixed, and the two functions below subtract it away.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// daysSince1900(1900, 1, 2) is 1.
std::int64_t daysSince0001(int y, int m, int d) { return daysFromCivil(y, m, d) - daysFromCivil(1, 1, 1); }
std::int64_t daysSince1900(int y, int m, int d) { return daysFromCivil(y, m, d) - daysFromCivil(1900, 1, 1); }

constexpr std::int64_t kDayHundredNanos = 864'000'000'000;

// The length byte before the value repeats the size from the type info, which lets tds::null send
// a zero length for the same type.
TdsValue fixed(char type, int size, std::int64_t v) {
  std::string data(1, static_cast<char>(size));
  putLe(data, v, size);
  return {std::string{type, static_cast<char>(size)}, data};
}

// Type info is the type, a 4-byte maximum, the collation (character types only) and a one-part
// table name. Data is the 16-byte text pointer with its length byte, an 8-byte time stamp, a
// 4-byte byte count and the bytes.
TdsValue textLike(char type, bool collation, const std::string& bytes) {
  std::string info(1, type);
  putLe(info, 0x7FFFFFFF, 4);
  if (collation) info += kCollation;
  info += '\x01' + usVarchar("T");  // table name: one part
  std::string data(1, '\x10');
  data += std::string(16, '\x01');  // text pointer
  data += std::string(8, '\x00');   // time stamp
  putLe(data, bytes.size(), 4);
  return {info, data + bytes};
}

}  // namespace

// --- values -----------------------------------------------------------------------------------------------------

namespace tds {

TdsValue integer(std::int32_t v) { return fixed('\x26', 4, v); }
TdsValue bigint(std::int64_t v) { return fixed('\x26', 8, v); }
TdsValue bit(bool v) { return fixed('\x68', 1, v ? 1 : 0); }

TdsValue float8(double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return fixed('\x6D', 8, static_cast<std::int64_t>(bits));
}

// Data is 17 bytes: a sign byte (1 for zero and up) and a 16-byte magnitude whose upper eight
// bytes stay zero. decimal(-12345, 10, 2), i.e. -123.45, sends sign 0 and magnitude 12345.
TdsValue decimal(std::int64_t unscaled, int precision, int scale) {
  std::string info{'\x6A', '\x11', static_cast<char>(precision), static_cast<char>(scale)};
  std::string data{'\x11', static_cast<char>(unscaled >= 0 ? 1 : 0)};
  putLe(data, unscaled >= 0 ? unscaled : -unscaled, 8);
  data += std::string(8, '\0');
  return {info, data};
}

// Sends the high 32 bits, then the low 32 bits, each little-endian. 12345 (1.2345) sends 0, then
// 12345.
TdsValue money(std::int64_t tenThousandths) {
  std::string data(1, '\x08');
  putLe(data, static_cast<std::uint64_t>(tenThousandths) >> 32, 4);
  putLe(data, tenThousandths & 0xFFFFFFFF, 4);
  return {std::string{'\x6E', '\x08'}, data};
}

// Sends days since 1900, then 1/300-second ticks, with milliseconds rounded to the nearest tick.
// For 0:00:01.500 that is 300 + (1500+5)/10 = 450 ticks, and 2 ms alone gives 1 tick.
TdsValue datetime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  std::string data(1, '\x08');
  putLe(data, daysSince1900(year, month, day), 4);
  putLe(data, (hour * 3600 + minute * 60 + second) * 300 + (millisecond * 3 + 5) / 10, 4);
  return {std::string{'\x6F', '\x08'}, data};
}

// Two 16-bit halves: days since 1900, then minutes since midnight, so 13:30 sends 810.
TdsValue smalldatetime(int year, int month, int day, int hour, int minute) {
  std::string data(1, '\x04');
  putLe(data, daysSince1900(year, month, day), 2);
  putLe(data, hour * 60 + minute, 2);
  return {std::string{'\x6F', '\x04'}, data};
}

TdsValue date(int year, int month, int day) {
  std::string data(1, '\x03');
  putLe(data, daysSince0001(year, month, day), 3);
  return {std::string(1, '\x28'), data};
}

TdsValue time(std::int64_t hundredNanos) {
  std::string data(1, '\x05');
  putLe(data, hundredNanos, 5);
  return {std::string{'\x29', '\x07'}, data};
}

// The time bytes come before the date bytes, the reverse of the argument order.
TdsValue datetime2(int year, int month, int day, std::int64_t hundredNanos) {
  std::string data(1, '\x08');
  putLe(data, hundredNanos, 5);
  putLe(data, daysSince0001(year, month, day), 3);
  return {std::string{'\x2A', '\x07'}, data};
}

// The wire holds UTC, so local time moves back 600,000,000 units per offset minute, and the day
// shifts when that crosses midnight. Offset 60 at local midnight gives t = -36,000,000,000, which
// becomes 828,000,000,000 on the previous day.
TdsValue datetimeoffset(int year, int month, int day, std::int64_t hundredNanos, int offsetMinutes) {
  std::int64_t days = daysSince0001(year, month, day);
  std::int64_t t = hundredNanos - static_cast<std::int64_t>(offsetMinutes) * 600'000'000;  // to UTC
  if (t < 0) t += kDayHundredNanos, --days;
  if (t >= kDayHundredNanos) t -= kDayHundredNanos, ++days;
  std::string data(1, '\x0A');
  putLe(data, t, 5);
  putLe(data, days, 3);
  putLe(data, offsetMinutes, 2);
  return {std::string{'\x2B', '\x07'}, data};
}

// Keeps only hex digits, so hyphens and braces are ignored. It then pairs them into bytes in text
// order before the swaps below, and the last eight bytes stay in text order.
TdsValue guid(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  }
  std::string b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) b += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  std::reverse(b.begin(), b.begin() + 4);  // the first three groups travel little-endian
  std::reverse(b.begin() + 4, b.begin() + 6);
  std::reverse(b.begin() + 6, b.begin() + 8);
  return {std::string{'\x24', '\x10'}, '\x10' + b};
}

TdsValue varchar(const std::string& utf8Text) {
  std::string info(1, '\xA7');
  putLe(info, 8000, 2);
  const std::string bytes = latin1(utf8Text);
  std::string data;
  putLe(data, bytes.size(), 2);
  return {info + kCollation, data + bytes};
}

// The 2-byte length counts bytes, twice the UTF-16 units, so the maximum of 8000 means 4000
// characters.
TdsValue nvarchar(const std::string& utf8Text) {
  std::string info(1, '\xE7');
  putLe(info, 8000, 2);
  const std::string bytes = ucs2(utf8Text);
  std::string data;
  putLe(data, bytes.size(), 2);
  return {info + kCollation, data + bytes};
}

TdsValue text(const std::string& utf8Text) { return textLike('\x23', true, latin1(utf8Text)); }
TdsValue ntext(const std::string& utf8Text) { return textLike('\x63', true, ucs2(utf8Text)); }
TdsValue image(const std::string& bytes) { return textLike('\x22', false, bytes); }

// Max length FFFF makes this a chunked value: an 8-byte total, then one chunk with a 4-byte length
// when there are bytes, then a zero-length chunk that ends it. An empty value is a total of 0
// followed by the terminator.
TdsValue varbinaryMax(const std::string& bytes) {
  std::string data;
  putLe(data, bytes.size(), 8);
  if (!bytes.empty()) {
    putLe(data, bytes.size(), 4);
    data += bytes;
  }
  putLe(data, 0, 4);
  return {std::string{'\xA5', '\xFF', '\xFF'}, data};
}

// Chooses the null form by the first type-info byte: length FFFF for the 2-byte-length character
// types, an all-FF total for the chunked type, and a zero length byte otherwise.
TdsValue null(const TdsValue& like) {
  const auto type = static_cast<unsigned char>(like.typeInfo[0]);
  switch (type) {
    case 0xA7:
    case 0xE7: return {like.typeInfo, "\xFF\xFF"};
    case 0xA5: return {like.typeInfo, std::string(8, '\xFF')};
    default: return {like.typeInfo, std::string(1, '\0')};  // fixed and text-like types: zero length
  }
}

}  // namespace tds

// --- replies ----------------------------------------------------------------------------------------------------

TdsReply TdsReply::done(std::int64_t rows) {
  TdsReply r;
  r.rowCount = rows;
  return r;
}

// Builds one row from the columns in order. Callers may append rows, which must match this row's
// types, since only the first row feeds the column metadata.
TdsReply TdsReply::result(std::vector<TdsColumn> columns) {
  TdsReply r;
  r.kind = Kind::Rows;
  r.rows.emplace_back();
  for (auto& c : columns) {
    r.names.push_back(std::move(c.name));
    r.rows.back().push_back(std::move(c.value));
  }
  return r;
}

TdsReply TdsReply::error(int number, std::string message, int severity) {
  TdsReply r;
  r.kind = Kind::Error;
  r.errorNumber = number;
  r.errorMessage = std::move(message);
  r.errorClass = severity;
  return r;
}

TdsReply TdsReply::silence() {
  TdsReply r;
  r.kind = Kind::Silence;
  return r;
}

TdsReply TdsReply::drop() {
  TdsReply r;
  r.kind = Kind::Drop;
  return r;
}

// --- wire -------------------------------------------------------------------------------------------------------

namespace {

constexpr unsigned char kBatch = 0x01, kRpc = 0x03, kReply = 0x04, kAttention = 0x06, kLogin7 = 0x10,
                        kPrelogin = 0x12;
constexpr std::uint16_t kDoneMore = 0x0001, kDoneError = 0x0002, kDoneCount = 0x0010, kDoneAttn = 0x0020;

// Thirteen bytes in all: token, 2-byte status, 2-byte command and 8-byte row count.
std::string doneToken(unsigned char token, std::uint16_t status, std::int64_t rows) {
  std::string t(1, static_cast<char>(token));
  putLe(t, status, 2);
  putLe(t, 0xC1, 2);  // current command: SELECT; not read by the client
  putLe(t, rows, 8);
  return t;
}

std::string envChange(unsigned char type, const std::string& newValue, const std::string& oldValue) {
  std::string body(1, static_cast<char>(type));
  body += newValue + oldValue;
  std::string t(1, '\xE3');
  putLe(t, body.size(), 2);
  return t + body;
}

std::string errorToken(int number, int severity, const std::string& message) {
  std::string body;
  putLe(body, number, 4);
  body += '\x01';
  body += static_cast<char>(severity);
  body += usVarchar(message) + bVarchar("tdspeer") + bVarchar("");
  putLe(body, 1, 4);
  std::string t(1, '\xAA');
  putLe(t, body.size(), 2);
  return t + body;
}

// Sends a database change (master when the login named none), a collation change, the login
// acknowledgement, a packet-size change to 4096 (the size sendMessage uses) and a closing DONE.
std::string loginReply(const std::string& database) {
  std::string out = envChange(1, bVarchar(database.empty() ? "master" : database), bVarchar("master"));
  out += envChange(7, '\x05' + kCollation, std::string(1, '\0'));
  std::string ack{'\x01', '\x74', '\x00', '\x00', '\x04'};
  ack += bVarchar("Microsoft SQL Server");
  ack += std::string{'\x10', '\x00', '\x00', '\x00'};
  out += '\xAD';
  putLe(out, ack.size(), 2);
  out += ack;
  out += envChange(4, bVarchar("4096"), bVarchar("4096"));
  return out + doneToken(0xFD, 0, 0);
}

std::string preloginReply() {
  // VERSION, ENCRYPTION (not supported), INSTOPT, THREADID, MARS (off), terminator.
  const unsigned char tokens[] = {0, 1, 2, 3, 4};
  const int sizes[] = {6, 1, 1, 4, 1};
  std::string head, data;
  // Each option entry is five bytes (token, big-endian offset, big-endian length), and one FF ends
  // the list, so the data starts at 5*5+1 = 26. VERSION sits at 26, ENCRYPTION at 32, INSTOPT at
  // 33, THREADID at 34 and MARS at 38.
  std::size_t offset = 5 * 5 + 1;
  for (int i = 0; i < 5; ++i) {
    head += static_cast<char>(tokens[i]);
    head += static_cast<char>(offset >> 8);
    head += static_cast<char>(offset & 0xFF);
    head += '\0';
    head += static_cast<char>(sizes[i]);
    offset += static_cast<std::size_t>(sizes[i]);
  }
  head += '\xFF';
  data += std::string{'\x10', '\x00', '\x07', '\xD0', '\x00', '\x00'};
  data += '\x02';
  data += '\x00';
  data += std::string(4, '\0');
  data += '\x00';
  return head + data;
}

// Sends column metadata (count, then per column a user type, flags, the first row's type info and
// the name). It then sends one D1 row token per row, with each value's data in column order.
std::string rowsTokens(const TdsReply& r) {
  std::string meta{'\x81'};
  putLe(meta, r.names.size(), 2);
  for (std::size_t i = 0; i < r.names.size(); ++i) {
    putLe(meta, 0, 4);  // user type
    putLe(meta, 0x0001, 2);  // nullable
    meta += r.rows.front()[i].typeInfo;
    meta += bVarchar(r.names[i]);
  }
  for (const auto& row : r.rows) {
    meta += '\xD1';
    for (const auto& v : row) meta += v.data;
  }
  return meta;
}

// MSG_NOSIGNAL turns a write to a closed link into a failed send instead of SIGPIPE. send may
// write only part of the buffer, hence the loop.
bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Each packet is at most 4096 bytes, including an 8-byte header whose status is 1 only on the last
// packet and whose length is big-endian. A 5000-byte payload goes as 4088 then 912 bytes, and an
// empty one still sends a header-only packet.
bool sendMessage(int fd, unsigned char type, const std::string& payload) {
  constexpr std::size_t kRoom = 4096 - 8;
  std::size_t at = 0;
  std::uint8_t packetId = 1;
  do {
    const std::size_t n = std::min(kRoom, payload.size() - at);
    const bool last = at + n == payload.size();
    std::string packet{static_cast<char>(type), static_cast<char>(last ? 1 : 0)};
    packet += static_cast<char>((n + 8) >> 8);
    packet += static_cast<char>((n + 8) & 0xFF);
    packet += std::string{'\0', '\x33', static_cast<char>(packetId++), '\0'};
    packet += payload.substr(at, n);
    if (!sendAll(fd, packet)) return false;
    at += n;
  } while (at < payload.size());
  return true;
}

// Reads exactly `n` bytes; false when the link ends or `wakeFd` says the peer stops.
bool readExact(int fd, int wakeFd, char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return false;
    // Nothing reads the pipe, so once written it stays readable and every reader returns.
    if (fds[1].revents) return false;
    const ssize_t k = ::recv(fd, out + got, n - got, 0);
    if (k <= 0) return false;
    got += static_cast<std::size_t>(k);
  }
  return true;
}

// One whole message (its packets joined); false when the link ends.
bool readMessage(int fd, int wakeFd, unsigned char& type, std::string& payload) {
  payload.clear();
  for (;;) {
    char head[8];
    if (!readExact(fd, wakeFd, head, 8)) return false;
    type = static_cast<unsigned char>(head[0]);
    // The big-endian length includes the 8 header bytes. Status bit 1 marks the last packet, whose
    // type is the one kept.
    const std::size_t len = (static_cast<unsigned char>(head[2]) << 8) | static_cast<unsigned char>(head[3]);
    if (len < 8) return false;
    std::string body(len - 8, '\0');
    if (!readExact(fd, wakeFd, body.data(), body.size())) return false;
    payload += body;
    if (head[1] & 0x01) return true;
  }
}

// Each field has a 2-byte offset and a 2-byte count of UTF-16 units at a fixed header position.
// Since getLe reads zeros past the end, a short packet yields empty fields.
TdsLogin parseLogin(const std::string& p) {
  const auto field = [&](std::size_t at) {
    return fromUcs2(p, getLe(p, at, 2), getLe(p, at + 2, 2));
  };
  TdsLogin l;
  l.user = field(40);
  std::string pw = p.substr(std::min<std::size_t>(getLe(p, 44, 2), p.size()), 2 * getLe(p, 46, 2));
  for (char& c : pw) {
    // Undoes the per-byte scrambling: XOR with A5, then swap the nibbles, so 0xB3 becomes 0x61.
    auto b = static_cast<unsigned char>(c) ^ 0xA5;
    c = static_cast<char>(((b & 0x0F) << 4) | (b >> 4));
  }
  l.password = fromUcs2(pw, 0, pw.size() / 2);
  l.app = field(48);
  l.database = field(68);
  return l;
}

// An RPC parameter of a character type read from `at`; advances `at`. Empty when the type is another one.
std::string rpcText(const std::string& p, std::size_t& at) {
  at += 1 + 2 * static_cast<unsigned char>(p[at]);  // name
  at += 1;                                          // status flags
  const auto type = static_cast<unsigned char>(p[at++]);
  // E7 has a 2-byte maximum and 5 collation bytes. A maximum of FFFF means an 8-byte total
  // followed by chunks with 4-byte lengths, up to a zero-length chunk.
  if (type == 0xE7) {
    const auto maxLen = getLe(p, at, 2);
    at += 2 + 5;
    if (maxLen == 0xFFFF) {
      at += 8;
      std::string bytes;
      for (;;) {
        const auto chunk = getLe(p, at, 4);
        at += 4;
        if (chunk == 0) break;
        bytes += p.substr(at, chunk);
        at += chunk;
      }
      return fromUcs2(bytes, 0, bytes.size() / 2);
    }
    const auto len = getLe(p, at, 2);
    at += 2;
    const std::string s = fromUcs2(p, at, len / 2);
    at += len;
    return s;
  }
  if (type == 0x63) {
    at += 4 + 5;
    const auto len = getLe(p, at, 4);
    at += 4;
    const std::string s = fromUcs2(p, at, len / 2);
    at += len;
    return s;
  }
  // Any other type moves `at` to the end, so parseRpc reads no further parameter.
  at = p.size();
  return {};
}

// Skips ALL_HEADERS by its leading 4-byte total. A name length of FFFF means a procedure number
// follows. With parameters, the procedure name is left out of the text that rules see.
std::string parseRpc(const std::string& p) {
  std::size_t at = getLe(p, 0, 4);  // ALL_HEADERS
  const auto nameLen = getLe(p, at, 2);
  at += 2;
  std::string proc;
  if (nameLen == 0xFFFF) {
    proc = "#" + std::to_string(getLe(p, at, 2));
    at += 2;
  } else {
    proc = fromUcs2(p, at, nameLen);
    at += 2 * nameLen;
  }
  at += 2;  // option flags
  if (at >= p.size()) return "exec " + proc;
  const std::string statement = rpcText(p, at);
  const std::string declarations = at < p.size() ? rpcText(p, at) : std::string{};
  return declarations.empty() ? statement : statement + " -- " + declarations;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// --- peer -------------------------------------------------------------------------------------------------------

TdsPeer::TdsPeer() {
  // The port stays 0, so the system picks a free loopback port, which getsockname reads back. The
  // pipe exists before acceptor_ starts, since every loop polls it.
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &n) != 0 ||
      ::pipe(wakeFds_) != 0) {
    throw std::runtime_error("tds peer: cannot listen");
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined first so clients_ stops growing. The threads are then swapped out under
// the lock and joined without it, because a serving thread may still take mutex_.
TdsPeer::~TdsPeer() {
  (void)!::write(wakeFds_[1], "x", 1);  // every thread sees the pipe readable and ends
  acceptor_.join();
  std::vector<std::thread> clients;
  {
    std::lock_guard lock(mutex_);
    clients.swap(clients_);
  }
  for (auto& t : clients) t.join();
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

void TdsPeer::add(TdsRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

std::vector<TdsLogin> TdsPeer::logins() const {
  std::lock_guard lock(mutex_);
  return logins_;
}

std::vector<std::string> TdsPeer::statements() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Counts matching statements, not occurrences.
int TdsPeer::count(const std::string& part) const {
  const std::string needle = lower(part);
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(received_.begin(), received_.end(), [&](const std::string& s) {
    return lower(s).find(needle) != std::string::npos;
  }));
}

// Records the statement before matching, so a dropped link still counts it. Rules are tried in the
// order added: times 0 is skipped, a positive count drops by one, and -1 never changes. A rule
// with times 2 answers two statements, then lets them fall to later rules or an empty DONE.
TdsReply TdsPeer::replyFor(const std::string& statement) {
  const std::string text = lower(statement);
  std::lock_guard lock(mutex_);
  received_.push_back(statement);
  for (auto& rule : rules_) {
    if (rule.times == 0 || text.find(lower(rule.contains)) == std::string::npos) continue;
    if (rule.times > 0) --rule.times;
    return rule.reply;
  }
  return TdsReply::done();
}

// Each link gets a thread that serves it and then closes it, stored under mutex_ because the
// destructor takes clients_ under the same lock.
void TdsPeer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    clients_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void TdsPeer::serve(int fd) {
  unsigned char type = 0;
  std::string payload;
  bool waiting = false;  // a statement answered with silence
  while (readMessage(fd, wakeFds_[0], type, payload)) {
    if (type == kPrelogin) {
      if (!sendMessage(fd, kReply, preloginReply())) return;
      continue;
    }
    if (type == kLogin7) {
      const TdsLogin login = parseLogin(payload);
      {
        std::lock_guard lock(mutex_);
        logins_.push_back(login);
      }
      if (!sendMessage(fd, kReply, loginReply(login.database))) return;
      continue;
    }
    // silent_ goes down only when this link has a silenced statement pending; the attention is
    // then acknowledged by a DONE with the attention bit.
    if (type == kAttention) {
      ++attentions_;
      if (waiting) --silent_;
      waiting = false;
      if (!sendMessage(fd, kReply, doneToken(0xFD, kDoneAttn, 0))) return;
      continue;
    }
    const bool rpc = type == kRpc;
    std::string statement;
    if (type == kBatch) {
      // ALL_HEADERS starts with its own 4-byte size, and the rest is UTF-16 text.
      const std::size_t skip = getLe(payload, 0, 4);
      statement = fromUcs2(payload, skip, (payload.size() - std::min(skip, payload.size())) / 2);
    } else if (rpc) {
      statement = parseRpc(payload);
    } else {
      statement = "packet type " + std::to_string(type);  // transaction manager requests and the like
    }
    const TdsReply reply = replyFor(statement);
    // Inside a procedure call the statement's DONE says that the procedure's own end follows.
    const unsigned char done = rpc ? 0xFF : 0xFD;
    const std::uint16_t more = rpc ? kDoneMore : 0;
    std::string out;
    switch (reply.kind) {
      case TdsReply::Kind::Done: out = doneToken(done, more | kDoneCount, reply.rowCount); break;
      case TdsReply::Kind::Rows:
        out = rowsTokens(reply) + doneToken(done, more | kDoneCount, static_cast<std::int64_t>(reply.rows.size()));
        break;
      case TdsReply::Kind::Error:
        out = errorToken(reply.errorNumber, reply.errorClass, reply.errorMessage) + doneToken(done, more | kDoneError, 0);
        break;
      // Sends nothing and keeps reading, so the client's attention can arrive.
      case TdsReply::Kind::Silence:
        waiting = true;
        ++silent_;
        continue;
      case TdsReply::Kind::Drop: return;
    }
    // A procedure call ends with a zero return status and a closing FE DONE whose error bit
    // follows the reply.
    if (rpc) {
      out += std::string{'\x79', '\0', '\0', '\0', '\0'};  // return status 0
      out += doneToken(0xFE, reply.kind == TdsReply::Kind::Error ? kDoneError : 0, 0);
    }
    if (!sendMessage(fd, kReply, out)) return;
  }
}

}  // namespace krx::testing
