// Minimal reader of section "Mensageria" of an ini file.
#include "messaging/settings.h"

#include <charconv>
#include <fstream>
#include <map>

#include "base/text.h"

namespace krx::messaging {

namespace {

using base::lowerAscii;
using base::trim;

// Keys of one section, names lower-cased (profile files compare them without case).
std::map<std::string, std::string> lerSecao(const std::filesystem::path& arquivo, const std::string& secao) {
  // Collects the key/value pairs of one section. When the file cannot be opened it returns an
  // empty map, so every key then reads as missing and callers keep their defaults.
  std::map<std::string, std::string> valores;
  std::ifstream in(arquivo);
  if (!in) return valores;
  std::string linha;
  bool dentro = false;
  const std::string alvo = lowerAscii(secao);
  while (std::getline(in, linha)) {
    linha = trim(linha);
    // Lines are trimmed first, so blank lines and indented lines starting with ';' are both
    // skipped.
    if (linha.empty() || linha[0] == ';') continue;
    if (linha.front() == '[') {
      const auto fim = linha.find(']');
      // Any header line switches the section. A name matching after trimming and lower-casing
      // turns reading on; any other name turns it off, and so does a '[' with no ']'. For example,
      // "[ MENSAGERIA ]" matches "Mensageria".
      dentro = fim != std::string::npos && lowerAscii(trim(linha.substr(1, fim - 1))) == alvo;
      continue;
    }
    if (!dentro) continue;
    const auto igual = linha.find('=');
    if (igual == std::string::npos) continue;
    const auto chave = lowerAscii(trim(linha.substr(0, igual)));
    // The first occurrence of a key wins. Later duplicates, including those in a repeated section,
    // are ignored, and lines without '=' were already skipped.
    if (!valores.contains(chave)) valores[chave] = trim(linha.substr(igual + 1));
  }
  return valores;
}

}  // namespace

// Re-reads and re-parses the whole file on every call, so looking up several keys parses the file
// once per key.
std::string LerValorIni(const std::filesystem::path& arquivoIni, const std::string& secao, const std::string& chave) {
  const auto valores = lerSecao(arquivoIni, secao);
  const auto it = valores.find(lowerAscii(chave));
  return it == valores.end() ? std::string{} : it->second;
}

MensageriaSettings MensageriaSettings::Ler(const std::function<std::string(std::string_view chave)>& valor,
                                           std::vector<std::string>* avisos) {
  MensageriaSettings s;
  // An empty lookup result leaves the default in place, so a key written with an empty value
  // behaves like a missing key.
  const auto ler = [&](std::string_view chave, std::string& destino) {
    std::string v = valor(chave);
    if (!v.empty()) destino = std::move(v);
  };
  {
    const std::string v = valor("Porta");
    const char* inicio = v.data();
    const char* fim = v.data() + v.size();
    // from_chars accepts a leading '-' but not '+', so one '+' is skipped by hand and "+1883"
    // reads as 1883. A negative value fails the range test below.
    if (inicio != fim && *inicio == '+') ++inicio;
    int porta = 0;
    const auto [ptr, ec] = std::from_chars(inicio, fim, porta);
    // Every remaining character must be consumed and at least one digit must be present. So
    // "1883x", "+" and "0" all keep the default and, when avisos is given, add a warning naming
    // the default.
    if (ec == std::errc{} && ptr == fim && inicio != fim && porta > 0 && porta < 65536) {
      s.Porta = porta;
    } else if (!v.empty() && avisos != nullptr) {
      avisos->push_back("Valor inválido em [Mensageria] Porta: \"" + v + "\" (1 a 65535); usado " +
                        std::to_string(s.Porta));
    }
  }
  // Limits are whole megabytes 1..4096, stored as bytes by shifting 20 bits: 64 becomes 67108864.
  // No '+' is skipped here. The warning reports the current value converted back to MB.
  const auto limite = [&](std::string_view chave, std::size_t& destino) {
    const std::string v = valor(chave);
    if (v.empty()) return;
    int mb = 0;
    const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), mb);
    if (ec == std::errc{} && ptr == v.data() + v.size() && mb >= 1 && mb <= 4096) {
      destino = static_cast<std::size_t>(mb) << 20;
    } else if (avisos != nullptr) {
      avisos->push_back("Valor inválido em [Mensageria] " + std::string(chave) + ": \"" + v + "\" (MB, 1 a 4096); usado " +
                        std::to_string(destino >> 20));
    }
  };
  limite("LimiteMensagemMB", s.LimiteMensagemBytes);
  limite("LimiteRemetenteMB", s.LimiteRemetenteBytes);
  ler("Usuario", s.Usuario);
  ler("Senha", s.Senha);
  ler("UsuarioExterno", s.UsuarioExterno);
  ler("SenhaExterna", s.SenhaExterna);
  ler("CredencialExterna", s.CredencialExterna);
  // Missing or empty hosts are dropped, and the rest keep key order. Setting only HostExterno2
  // yields a one-element list.
  for (const char* chave : {"HostExterno1", "HostExterno2", "HostExterno3"}) {
    std::string host;
    ler(chave, host);
    if (!host.empty()) s.HostsExternos.push_back(std::move(host));
  }
  return s;
}

// Splits at the last ':', so "host:1883" becomes "host" with port 1883. Inputs such as "host:",
// "host", "host:0" or "host:70000" return false. endereco is resized only after every check
// passes, so a failure changes neither argument.
bool SepararPorta(std::string& endereco, int& porta) {
  const auto pos = endereco.rfind(':');
  if (pos == std::string::npos || pos + 1 >= endereco.size()) return false;
  int valor = 0;
  const char* inicio = endereco.data() + pos + 1;
  const char* fim = endereco.data() + endereco.size();
  const auto [ptr, ec] = std::from_chars(inicio, fim, valor);
  if (ec != std::errc{} || ptr != fim || valor < 1 || valor > 65535) return false;
  porta = valor;
  endereco.resize(pos);
  return true;
}

// The lookup lower-cases the requested key because lerSecao stores names lower-cased. No warnings
// vector is passed, so invalid values fall back to their defaults silently.
MensageriaSettings LerMensageriaSettings(const std::filesystem::path& arquivoIni) {
  const auto valores = lerSecao(arquivoIni, "Mensageria");
  return MensageriaSettings::Ler([&](std::string_view chave) {
    const auto it = valores.find(lowerAscii(chave));
    return it == valores.end() ? std::string{} : it->second;
  });
}

}  // namespace krx::messaging
