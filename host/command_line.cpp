// Command-line interpretation.
#include "host/command_line.h"

#include <algorithm>
#include <cctype>

namespace krx::host {
namespace {

std::string maiusculas(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string aparado(const std::string& s) {
  const auto inicio = s.find_first_not_of(" \t\r\n");
  if (inicio == std::string::npos) return {};
  const auto fim = s.find_last_not_of(" \t\r\n");
  return s.substr(inicio, fim - inicio + 1);
}

}  // namespace

LinhaDeComando interpretarLinhaDeComando(const std::vector<std::string>& argumentos) {
  LinhaDeComando r;
  bool cfg = false, instalar = false, desinstalar = false;
  for (std::size_t i = 0; i < argumentos.size(); ++i) {
    const std::string& a = argumentos[i];
    const std::string m = maiusculas(a);
    if (m == "CFG") cfg = true;
    else if (m == "LOGTELA") r.logTela = true;
    else if (m == "/INSTALL" || m == "-INSTALL" || m == "--INSTALL") instalar = true;
    else if (m == "/UNINSTALL" || m == "-UNINSTALL" || m == "--UNINSTALL") desinstalar = true;
    else if (a == "--config" && i + 1 < argumentos.size()) r.arquivoConfig = argumentos[++i];
    else if (a.rfind("--config=", 0) == 0) r.arquivoConfig = a.substr(9);
  }
  r.cfgPrimeiro = !argumentos.empty() && maiusculas(aparado(argumentos[0])) == "CFG";
  if (cfg) r.modo = Modo::Janela;
  else if (desinstalar) r.modo = Modo::Desinstalar;
  else if (instalar) r.modo = Modo::Instalar;
  return r;
}

}  // namespace krx::host
