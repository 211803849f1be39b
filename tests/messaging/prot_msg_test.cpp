// Text forms of messages and descriptions, codes, code page and the fixed date form.
#include "messaging/prot_msg.h"

#include <gtest/gtest.h>

#include <set>

#include "base/clock.h"
#include "base/codepage.h"

namespace krx::messaging {
namespace {

// Gives each of the fourteen fields a distinct non-empty value, so a field written or read at the
// wrong position shows as a mismatch. The confirmation flag is true so that its written form is
// "1".
TProtMsg mensagemCompleta() {
  TProtMsg m;
  m.Versao = "1";
  m.ID = "ABC123";
  m.IDOrigem = "ORIG";
  m.IDDestino = "ROUTER";
  m.Controle = "SFIM:2";
  m.ConfirmacaoEntrega = true;
  m.Tipo = "sys.router";
  m.Acao = "add";
  m.Parametro1 = "p1";
  m.Parametro2 = "p2";
  m.Parametro3 = "p3";
  m.Parametro4 = "p4";
  m.Parametro5 = "p5";
  m.Mensagem = "corpo";
  return m;
}

TEST(ProtMsgTest, TextFormJoinsTheFourteenFields) {
  // Fields are joined by "|" in declaration order, which makes thirteen separators for fourteen
  // fields. The confirmation flag is written as "1" or "0".
  EXPECT_EQ(ProtMsgToString(mensagemCompleta()), "1|ABC123|ORIG|ROUTER|SFIM:2|1|sys.router|add|p1|p2|p3|p4|p5|corpo");
  TProtMsg vazia;
  // In an empty message every field is empty except the flag, which writes "0" as the sixth field.
  EXPECT_EQ(ProtMsgToString(vazia), "|||||0||||||||");
}

TEST(ProtMsgTest, RoundTrips) {
  struct Case {
    const char* name;
    TProtMsg msg;
  } cases[] = {
      {"complete", mensagemCompleta()},
      {"empty", TProtMsg{}},
      {"body with separators", [] {
         auto m = mensagemCompleta();
         // The body is the last field and takes the whole remainder, so separators inside it
         // survive a write and read.
         m.Mensagem = "A|B|C";
         return m;
       }()},
      {"body with line breaks and UTF-8", [] {
         auto m = mensagemCompleta();
         // Line breaks, multibyte UTF-8 and a trailing separator in the body must all come back
         // unchanged. The flag is false here to cover its other value.
         m.Mensagem = "linha 1\r\nação ✓|";
         m.ConfirmacaoEntrega = false;
         return m;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProtMsg lida;
    StringToProtMsg(lida, ProtMsgToString(c.msg));
    EXPECT_EQ(lida, c.msg);
  }
}

TEST(ProtMsgTest, ReadingEdgeCases) {
  struct Case {
    const char* name;
    const char* texto;
    TProtMsg esperado;
  } cases[] = {
      {"empty text gives empty fields", "", TProtMsg{}},
      {"missing separators eat one character each", "1|ABC", [] {
         TProtMsg m;
         m.Versao = "1";
         return m;
       }()},
      {"body keeps the rest after 13 cuts", "1|||||1||||||||Z|some|body", [] {
         TProtMsg m;
         m.Versao = "1";
         m.ConfirmacaoEntrega = true;
         m.Mensagem = "Z|some|body";
         return m;
       }()},
      {"remainder after the last separator loses a character per missing field", "1|2|3|ABCDEFGHIJKLMNOP", [] {
         TProtMsg m;
         m.Versao = "1";
         m.ID = "2";
         m.IDOrigem = "3";
         m.Mensagem = "KLMNOP";  // ten missing separators remove A..J, the body takes the rest
         return m;
       }()},
      {"confirmation True is not 1", "1|x|o|d|c|True|t|a||||||m", [] {
         TProtMsg m;
         m.Versao = "1";
         m.ID = "x";
         m.IDOrigem = "o";
         m.IDDestino = "d";
         m.Controle = "c";
         m.Tipo = "t";
         m.Acao = "a";
         m.Mensagem = "m";
         return m;
       }()},
      {"a separator in a field shifts the later ones", "1|I|O|D|C|0|T|A|P1|P|2|P3|P4|P5|M", [] {
         TProtMsg m;
         m.Versao = "1";
         m.ID = "I";
         m.IDOrigem = "O";
         m.IDDestino = "D";
         m.Controle = "C";
         m.Tipo = "T";
         m.Acao = "A";
         m.Parametro1 = "P1";
         m.Parametro2 = "P";
         m.Parametro3 = "2";
         m.Parametro4 = "P3";
         m.Parametro5 = "P4";
         m.Mensagem = "P5|M";
         return m;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProtMsg lida;
    StringToProtMsg(lida, c.texto);
    EXPECT_EQ(lida, c.esperado);
  }
}

// Resetting keeps Versao "1", makes a fresh ID of at least fifteen characters, clears the text
// fields and sets the flag to false.
TEST(ProtMsgTest, InicializarProtMsgAndRouterDel) {
  TProtMsg m = mensagemCompleta();
  InicializarProtMsg(m);
  EXPECT_EQ(m.Versao, "1");
  EXPECT_GE(m.ID.size(), 15u);
  EXPECT_TRUE(m.Tipo.empty() && m.Mensagem.empty() && m.IDDestino.empty());
  EXPECT_FALSE(m.ConfirmacaoEntrega);

  TProtMsg del;
  // A router "del" message keeps the body as given, separators included, because the body is read
  // last.
  StringToProtMsg(del, MontarMsgRouterDel("SESSAO1", "a|b"));
  EXPECT_EQ(del.IDOrigem, "SESSAO1");
  EXPECT_EQ(del.IDDestino, "ROUTER");
  EXPECT_EQ(del.Tipo, "sys.router");
  EXPECT_EQ(del.Acao, "del");
  EXPECT_EQ(del.Mensagem, "a|b");
  EXPECT_FALSE(del.ConfirmacaoEntrega);
}

TEST(ProtMsgTest, CodesAreBase34TimeDigitsAndRandomTail) {
  {
    // Setting the clock makes the time part of the code fixed, so its leading characters can be
    // pinned.
    ScopedClock relogio(41001.0);  // one day after the epoch of codes: 10^9 units
    const auto a = GerarCodigoMensagem();
    const auto b = GerarCodigoMensagem();
    EXPECT_EQ(a.size(), 15u);
    // Two codes taken at the same instant share their time prefix and can differ only in the
    // random tail.
    EXPECT_EQ(a.substr(0, 6), "M0ANUO");
    EXPECT_EQ(b.substr(0, 6), "M0ANUO");
  }
  {
    ScopedClock relogio(46000.0);
    EXPECT_EQ(GerarCodigoMensagem().substr(0, 9), "2R6M9Z5JE");
  }
  std::set<std::string> vistos;
  std::string anterior;
  for (int i = 0; i < 2000; ++i) {
    const auto c = GerarCodigoMensagem();
    ASSERT_GE(c.size(), 15u);
    ASSERT_EQ(c.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVXZ"), std::string::npos) << c;
    vistos.insert(c);
  }
  // Up to ten repeats among 2000 codes are tolerated, since codes from the same instant differ
  // only in their random tail.
  EXPECT_GT(vistos.size(), 1990u);
  // Codes grow with time.
  std::string antes;
  {
    ScopedClock relogio(46000.25);
    antes = GerarCodigoMensagem();
  }
  // At 0.01 day (864 s) later the new code compares greater as a plain string, so codes sort by
  // time.
  ScopedClock depois(46000.26);
  EXPECT_LT(antes, GerarCodigoMensagem());
}

TEST(DescricaoTest, TextFormAndEmptyDescription) {
  TProClienteDescricao d;
  LimparDescricao(d);
  // An empty description writes twelve empty text fields, availability 0, date 0 as 30/12/1899,
  // the type ctApenasPontoAPonto and both flags as False.
  EXPECT_EQ(DescricaoToString(d), "||||||||||||0|30/12/1899|ctApenasPontoAPonto|False|False");

  d.Grupo = "SERVER";
  d.SubGrupo = "PROCESSAMENTO";
  d.Nome = "db1";
  d.NomeInstancia = "db1_ProcessamentoServer";
  d.ID = "ID1";
  d.Disponibilidade = 50;
  // Dates are written as dd/mm/yyyy hh:nn:ss, and the flags as "True" or "False".
  d.DtUltimaMsg = encodeDateTime(2026, 3, 7, 14, 5, 9);
  d.TipoComunicacao = TComunicationType::ctParaTodos;
  d.NomeDeInstanciaUnica = true;
  EXPECT_EQ(DescricaoToString(d),
            "SERVER|PROCESSAMENTO|db1|db1_ProcessamentoServer|ID1|||||||"
            "|50|07/03/2026 14:05:09|ctParaTodos|False|True");
}

TEST(DescricaoTest, RoundTripsAndReadingRules) {
  TProClienteDescricao completa;
  completa.Grupo = "G";
  completa.SubGrupo = "S";
  completa.Nome = "N";
  completa.NomeInstancia = "NI";
  completa.ID = "ID";
  completa.Versao = "1.0.51";
  completa.Descricao = "d";
  completa.Propriedades = "p";
  completa.Dominio = "do";
  completa.Metodos = "m";
  completa.Eventos = "e";
  completa.RouterID = "R";
  // A negative availability must also survive a write and read.
  completa.Disponibilidade = -3;
  completa.DtUltimaMsg = encodeDateTime(2025, 12, 31, 23, 59, 58);
  completa.TipoComunicacao = TComunicationType::ctMaiorDisponibilidade;
  completa.ConhecerRotaAoReceberMensagem = true;
  completa.NomeDeInstanciaUnica = true;
  {
    TProClienteDescricao lida;
    StringToDescricao(lida, DescricaoToString(completa));
    EXPECT_EQ(lida, completa);
  }
  struct Case {
    const char* name;
    const char* texto;
    int disponibilidade;
    TDateTime data;
    TComunicationType tipo;
    bool conhecer;
    bool unica;
  } cases[] = {
      {"date only", "||||||||||||7|01/02/2024|ctParaTodos|True|true", 7, encodeDate(2024, 2, 1),
       TComunicationType::ctParaTodos, true, true},
      {"unreadable values", "||||||||||||x|31/02/2024|nada|talvez|", 0, 0.0, TComunicationType::ctApenasPontoAPonto,
       false, false},
      {"time without seconds", "||||||||||||1|01/02/2024 08:30|ctMaiorDisponibilidade|False|False", 1,
       encodeDateTime(2024, 2, 1, 8, 30), TComunicationType::ctMaiorDisponibilidade, false, false},
      {"empty text", "", 0, 0.0, TComunicationType::ctApenasPontoAPonto, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProClienteDescricao d;
    StringToDescricao(d, c.texto);
    EXPECT_EQ(d.Disponibilidade, c.disponibilidade);
    // Dates are floating-point day counts, so they are compared as whole milliseconds rather than
    // as doubles.
    EXPECT_EQ(toMilliseconds(d.DtUltimaMsg), toMilliseconds(c.data));
    EXPECT_EQ(d.TipoComunicacao, c.tipo);
    EXPECT_EQ(d.ConhecerRotaAoReceberMensagem, c.conhecer);
    EXPECT_EQ(d.NomeDeInstanciaUnica, c.unica);
  }
}

TEST(CodePageTest, Windows1252RoundTripsEveryByte) {
  std::string todos;
  for (int b = 0; b < 256; ++b) todos.push_back(static_cast<char>(b));
  // All 256 byte values must come back from CP1252 to UTF-8 and back again unchanged.
  EXPECT_EQ(base::Utf8ToCp1252(base::Cp1252ToUtf8(todos)), todos);
  EXPECT_EQ(base::Cp1252ToUtf8("\x80\xE7"), "€ç");
  // "ç" and "ã" become the single bytes E7 and E3, and "€" becomes 80. "✓" has no CP1252 byte, so
  // it becomes "?".
  EXPECT_EQ(base::Utf8ToCp1252("ação €✓"), "a\xE7\xE3o \x80?");
  // The length counts the CP1252 output: a, ç, ã, o, space, €, ? gives 7 bytes.
  EXPECT_EQ(base::Cp1252Length("ação €✓"), 7u);
  EXPECT_EQ(base::Utf8ToCp1252("\xC3"), "?");  // broken UTF-8
}

// A valid character outside CP1252, such as the four-byte one, becomes a single "?". Each byte of
// an invalid sequence (a cut-short, overlong, surrogate or out-of-range one) becomes its own "?".
// Cp1252Length always matches the size of the converted text.
TEST(CodePageTest, MalformedUtf8BecomesOneMarkPerByte) {
  struct Case {
    const char* name;
    std::string_view texto;
    bool valido;
    std::string_view cp1252;
  } cases[] = {
      {"ascii and accents", "a\xC3\xA7\xE2\x82\xAC", true, "a\xE7\x80"},
      {"four-byte character", "\xF0\x9F\x98\x80", true, "?"},
      {"cut short", "a\xE2\x82", false, "a??"},
      {"stray continuation", "\x80" "a", false, "?a"},
      {"overlong slash", "\xE0\x80\xAF", false, "???"},
      {"overlong two-byte", "\xC0\xAF", false, "??"},
      {"surrogate", "\xED\xA0\x80", false, "???"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, "????"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::IsValidUtf8(c.texto), c.valido);
    EXPECT_EQ(base::Utf8ToCp1252(c.texto), c.cp1252);
    EXPECT_EQ(base::Cp1252Length(c.texto), c.cp1252.size());
  }
}

}  // namespace
}  // namespace krx::messaging
