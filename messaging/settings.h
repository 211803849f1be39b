// Broker settings of section "Mensageria" of the local configuration file: port, broker login and the
// fallback cloud endpoints. Every value has the system's former built-in value as default.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace krx::messaging {

struct MensageriaSettings {
  /// Key "Porta": broker port of every endpoint.
  int Porta = 1883;
  /// Keys "Usuario" and "Senha": the broker login of the server's own endpoint entry.
  std::string Usuario = "krx_mensageria";
  std::string Senha = "tob4Rk%&q";
  /// Keys "HostExterno1" .. "HostExterno3": hosts of the fallback cloud endpoints (none by default;
  /// empty hosts are left out).
  std::vector<std::string> HostsExternos;
  /// Keys "UsuarioExterno" and "SenhaExterna": login of the initial fallback entries.
  std::string UsuarioExterno = "Tq7HmZ2kXv@Ps8NdL3wR@gC6JyE1fKo9BtS4nAuWh";
  std::string SenhaExterna = "@Lw3RtY8pVn5QsJ2dKx7MhZ@Ge4BfN9cWu1PyT6a@";
  /// Key "CredencialExterna": user and password of the fallback entries made when ConexaoExterna is set.
  std::string CredencialExterna = "Lm3QxT8vNw2KpR7ZyB4hJc6FsD9GtW1aXe5Vu0Yq";
  /// Keys "LimiteMensagemMB" and "LimiteRemetenteMB": the most a multi-packet text message, and all the
  /// unfinished messages of one sending session together, may hold while being reassembled.
  std::size_t LimiteMensagemBytes = 64u << 20;
  std::size_t LimiteRemetenteBytes = 128u << 20;

  /// An endpoint entry "host:user:password" for the server's broker address.
  std::string EntradaConexao(const std::string& endereco) const { return endereco + ":" + Usuario + ":" + Senha; }

  /// Fills the settings from a lookup of the keys above (the value, or "" when the key is missing). Empty
  /// values keep the default, and so does a port that is not a whole number in 1..65535 (with a line in
  /// `avisos`, when given, naming the value and the default used).
  static MensageriaSettings Ler(const std::function<std::string(std::string_view chave)>& valor,
                                std::vector<std::string>* avisos = nullptr);
};

/// An address written "host:port" (a whole number 1..65535 after the last ':'): the port moves into `porta`
/// and the address keeps the host; returns true. Anything else leaves both as they are.
bool SepararPorta(std::string& endereco, int& porta);

/// Reads section "Mensageria" of an ini file (keys above; "Endereco" is the host's own). A missing file
/// or key keeps the default. Only what the tools need; the server's host reads its own configuration file
/// through MensageriaSettings::Ler.
MensageriaSettings LerMensageriaSettings(const std::filesystem::path& arquivoIni);

/// Value of one key of an ini file section ("" when missing), for the tools.
std::string LerValorIni(const std::filesystem::path& arquivoIni, const std::string& secao, const std::string& chave);

}  // namespace krx::messaging
