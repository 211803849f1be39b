// Row tables as Base64 JSON, Base64 layout, file JSON arrays and received file names.
#include "messaging/fd_transport.h"

#include <gtest/gtest.h>

#include <fstream>

#include "messaging/krx_json.h"
#include "messaging/settings.h"
#include "tests/messaging/test_support.h"

namespace krx::messaging {
namespace {

// The 200-byte input gives 268 Base64 characters (67 groups of four, since 200/3 rounds up to 67).
// Split into 76-character lines, that is three full lines of 228 characters plus a last line of
// 40, so four lines in all.
TEST(Base64Test, Rfc2045LayoutAndDecoding) {
  const std::string dados(200, 'x');
  const auto texto = Base64Encode(dados);
  std::size_t inicio = 0;
  std::size_t linhas = 0;
  // Walks the text one CRLF-separated line at a time. Every line that ends in CRLF must be exactly
  // 76 characters; only the last line may be shorter.
  while (inicio < texto.size()) {
    const auto fim = texto.find("\r\n", inicio);
    const auto tam = (fim == std::string::npos ? texto.size() : fim) - inicio;
    if (fim != std::string::npos) {
      EXPECT_EQ(tam, 76u);
    }
    ++linhas;
    if (fim == std::string::npos) break;
    inicio = fim + 2;
  }
  EXPECT_EQ(linhas, 4u);  // 268 characters
  EXPECT_EQ(Base64Decode(texto), dados);
  struct Case {
    const char* name;
    std::string bytes;
    const char* base64;
  } cases[] = {{"empty", "", ""}, {"one", "M", "TQ=="}, {"two", "Ma", "TWE="}, {"three", "Man", "TWFu"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Base64Encode(c.bytes), c.base64);
    EXPECT_EQ(Base64Decode(c.base64), c.bytes);
  }
  // Each input breaks a different rule: a length that is not a multiple of four, a character
  // outside the alphabet, padding before the end of the text, and a group made only of invalid
  // characters.
  for (const char* ruim : {"TQ=", "T*==", "TQ==TQ==", "@@@@"}) {
    SCOPED_TRACE(ruim);
    EXPECT_THROW(Base64Decode(ruim), std::invalid_argument);
  }
}

// The first row holds one value of every column type, including non-ASCII text, pipes and the 0
// and 255 byte edges. The second row is all default (empty) values, so nulls must survive the
// round trip too.
TEST(FDTransportTest, RoundTripKeepsColumnsAndValues) {
  db::Table t(std::vector<db::Table::Column>{
      {"Descricao", "string"}, {"n", "integer"}, {"f", "float"}, {"b", "bytes"}, {"d", "datetime"}});
  t.appendRow({db::Value("G|S|ação"), db::Value(std::int64_t{42}), db::Value(2.5), db::Value(db::Bytes{0, 1, 255}),
               db::Value::date(46000.5)});
  t.appendRow({db::Value(), db::Value(), db::Value(), db::Value(), db::Value()});
  const auto texto = TKRXFDTransport::ConvertToString(t);
  // The target starts with an unrelated column and row. Expecting five columns and two rows shows
  // that ConvertFromString replaces the schema and the contents instead of appending to them.
  db::Table lida(std::vector<db::Table::Column>{{"velha", "string"}});
  lida.appendRow({db::Value("x")});
  TKRXFDTransport::ConvertFromString(lida, texto);
  ASSERT_EQ(lida.columns().size(), 5u);
  EXPECT_EQ(lida.columns()[0].name, "Descricao");
  ASSERT_EQ(lida.rowCount(), 2u);
  EXPECT_EQ(lida.rows()[0], t.rows()[0]);
  EXPECT_EQ(lida.rows()[1], t.rows()[1]);
  // The layout other programs read: a list of tables, each with columns and rows.
  EXPECT_NE(Base64Decode(texto).find(R"({"tables":[{"columns":[{"name":"Descricao","type":"string"})"),
            std::string::npos);
}

// Each case fails at a different stage: Base64 decoding, JSON parsing, a top-level array instead
// of an object, a missing "tables" key, a row with two values for one column, and a cell holding
// an object.
TEST(FDTransportTest, RejectsWhatIsNotATableList) {
  struct Case {
    const char* name;
    std::string texto;
  } cases[] = {
      {"not base64", "!!!"},
      {"not json", Base64Encode("{nao")},
      {"array", Base64Encode("[1,2]")},
      {"no tables", Base64Encode(R"({"x":1})")},
      {"row size", Base64Encode(R"({"tables":[{"columns":[{"name":"a"}],"rows":[[1,2]]}]})")},
      {"bad value", Base64Encode(R"({"tables":[{"columns":[{"name":"a"}],"rows":[[{"o":1}]]}]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db::Table t;
    EXPECT_THROW(TKRXFDTransport::ConvertFromString(t, c.texto), std::invalid_argument);
  }
}

TEST(KRXJSonTest, ConversionsCheckTheKindOfValue) {
  // Serialising drops the whitespace of the input.
  EXPECT_EQ(TKRXJSon::JSonObjectToString(TKRXJSon::StringToJSonObject(R"({"a": 1})")), R"({"a":1})");
  // Asking for an object or an array when the JSON holds the other kind throws nlohmann's
  // type_error.
  EXPECT_THROW(TKRXJSon::StringToJSonObject("[1]"), nlohmann::json::type_error);
  EXPECT_EQ(TKRXJSon::JSonArrayToString(TKRXJSon::StringToJSonArray("[1, \"ç\"]")), "[1,\"ç\"]");
  EXPECT_THROW(TKRXJSon::StringToJSonArray("{}"), nlohmann::json::type_error);
  EXPECT_EQ(TKRXJSon::StreamToString(nullptr), "");
  auto s = TKRXJSon::StringToStream("abc");
  // The read position is moved to 2, yet the whole "abc" comes back, so StreamToString does not
  // depend on where the stream was left.
  s->seekg(2);
  EXPECT_EQ(TKRXJSon::StreamToString(s.get()), "abc");
}

TEST(KRXJSonTest, FileRoundTripAndLayout) {
  testing::TempDir dir;
  const auto origem = dir.path() / "pasta" / "dados.bin";
  std::filesystem::create_directories(origem.parent_path());
  const std::string bytes("\x00\x01\xFFz", 4);
  std::ofstream(origem, std::ios::binary) << bytes;
  const auto json = TKRXJSon::FileToJSonFile(origem);
  // The array is [bytes as comma-and-space separated decimals, byte count, base name]. Here 0x00,
  // 0x01, 0xFF and 'z' become "0, 1, 255, 122" with count 4, and the "pasta" folder is not stored.
  EXPECT_EQ(json.dump(), R"(["0, 1, 255, 122",4,"dados.bin"])");
  // The destination folders do not exist beforehand. The file must come back byte for byte under
  // its stored name.
  TKRXJSon::JSonFileToFile(json, dir.path() / "destino" / "novo", "");
  std::ifstream lido(dir.path() / "destino" / "novo" / "dados.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lido), {}), bytes);

  const auto vazio = dir.path() / "vazio.txt";
  std::ofstream(vazio).close();
  // An empty file gives an empty byte list and a count of 0.
  EXPECT_EQ(TKRXJSon::FileToJSonFile(vazio).dump(), R"(["",0,"vazio.txt"])");
}

// Only the last path component is kept, with both '/' and '\\' treated as separators. Parent
// references, absolute paths, drive-letter paths, empty names and names ending in a separator are
// refused.
TEST(KRXJSonTest, ReceivedNamesStayInTheDestinationFolder) {
  struct Case {
    const char* name;
    const char* nome;
    const char* esperado;  // nullptr: refused
  } cases[] = {
      {"plain", "a.txt", "a.txt"},
      {"subfolder keeps the base name", "sub/a.txt", "a.txt"},
      {"windows folder", "pasta\\b.txt", "b.txt"},
      {"parent", "../a.txt", nullptr},
      {"parent inside", "x/../../a.txt", nullptr},
      {"absolute", "/etc/passwd", nullptr},
      {"windows absolute", "C:\\temp\\a.txt", nullptr},
      {"empty", "", nullptr},
      {"dot dot", "..", nullptr},
      {"folder only", "pasta/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.esperado == nullptr) {
      EXPECT_THROW(NomeArquivoSeguro(c.nome), std::invalid_argument);
    } else {
      EXPECT_EQ(NomeArquivoSeguro(c.nome), c.esperado);
    }
  }
  testing::TempDir dir;
  const nlohmann::json arquivo = nlohmann::json::array({"65", 1, "../fora.txt"});
  // The check runs before anything is written: the refused name leaves no file outside the
  // destination.
  EXPECT_THROW(TKRXJSon::JSonFileToFile(arquivo, dir.path() / "d", ""), std::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "fora.txt"));
  // The stated count of 2 does not match the single byte "65", so the array is rejected.
  const nlohmann::json curto = nlohmann::json::array({"65", 2, "a.txt"});
  EXPECT_THROW(TKRXJSon::JSonFileToFile(curto, dir.path() / "d", ""), std::invalid_argument);
}

TEST(SettingsTest, ReadsSectionMensageriaWithDefaults) {
  testing::TempDir dir;
  const auto ini = dir.path() / "KRXProcessamentoServer.ini";
  // With no file present, the defaults apply: port 1883, user "krx_mensageria" and no external
  // hosts.
  EXPECT_EQ(LerMensageriaSettings(ini).Porta, 1883);
  EXPECT_EQ(LerMensageriaSettings(ini).Usuario, "krx_mensageria");
  EXPECT_TRUE(LerMensageriaSettings(ini).HostsExternos.empty());
  // The Porta in [BancoSql] must be ignored. "porta = 18830" shows that key lookup ignores case
  // and trims spaces. The empty HostExterno1 is skipped, so only nuvem2 is kept.
  std::ofstream(ini) << "[BancoSql]\nPorta=1\n[Mensageria]\nEndereco=broker.local\nporta = 18830\nUsuario=u\n"
                        "Senha=p%&\nHostExterno2=nuvem2\nHostExterno1=\n";
  const auto s = LerMensageriaSettings(ini);
  EXPECT_EQ(s.Porta, 18830);
  EXPECT_EQ(s.Usuario, "u");
  EXPECT_EQ(s.Senha, "p%&");
  EXPECT_EQ(s.HostsExternos, std::vector<std::string>{"nuvem2"});
  // Host, user and password are joined with colons, and the password's '%' and '&' are kept as
  // they are.
  EXPECT_EQ(s.EntradaConexao("broker.local"), "broker.local:u:p%&");
  EXPECT_EQ(LerValorIni(ini, "Mensageria", "Endereco"), "broker.local");
}

TEST(SettingsTest, PortOutsideOneToMaxKeepsTheDefault) {
  struct Case {
    const char* name;
    std::string porta;
    int esperada;
  } cases[] = {
      {"plain", "18830", 18830}, {"plus sign", "+1884", 1884}, {"zero", "0", 1883},
      {"too large", "65536", 1883}, {"negative", "-1", 1883},  {"trailing text", "1884x", 1883},
      {"empty", "", 1883},          {"sign only", "+", 1883},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> avisos;
    // The lookup returns an empty string for every key except Porta, so every other setting takes
    // its default.
    const auto s = MensageriaSettings::Ler([&](std::string_view chave) {
      return chave == "Porta" ? c.porta : std::string{};
    }, &avisos);
    EXPECT_EQ(s.Porta, c.esperada);
    EXPECT_EQ(s.Usuario, "krx_mensageria");
    // A value that was given and not taken is named, with the default used.
    if (c.porta.empty() || c.esperada != 1883) {
      EXPECT_TRUE(avisos.empty());
    } else {
      EXPECT_EQ(avisos, std::vector<std::string>{"Valor inválido em [Mensageria] Porta: \"" + c.porta +
                                                  "\" (1 a 65535); usado 1883"});
    }
  }
}

// SepararPorta splits off a trailing ":port" only when the port is a valid number. Otherwise it
// returns false and leaves both the address and the port unchanged. For "[::1]:1884" the split is
// at the last colon and the brackets stay in the host.
TEST(SettingsTest, AnAddressWithAPortGivesHostAndPort) {
  struct Case {
    const char* endereco;
    bool separou;
    const char* host;
    int porta;
  } cases[] = {
      {"broker.local:18830", true, "broker.local", 18830}, {"broker.local", false, "broker.local", 1883},
      {"broker.local:", false, "broker.local:", 1883},      {"h:abc", false, "h:abc", 1883},
      {"h:70000", false, "h:70000", 1883},                  {"[::1]:1884", true, "[::1]", 1884},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endereco);
    std::string endereco = c.endereco;
    int porta = 1883;
    EXPECT_EQ(SepararPorta(endereco, porta), c.separou);
    EXPECT_EQ(endereco, c.host);
    EXPECT_EQ(porta, c.porta);
  }
}

}  // namespace
}  // namespace krx::messaging
