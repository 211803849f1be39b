// Command-line interpretation.
#include "host/command_line.h"

#include "base/text.h"

namespace krx::host {

LinhaDeComando interpretarLinhaDeComando(const std::vector<std::string>& argumentos) {
  LinhaDeComando r;
  bool cfg = false, instalar = false, desinstalar = false;
  for (std::size_t i = 0; i < argumentos.size(); ++i) {
    const std::string& a = argumentos[i];
    // Keywords are compared upper-cased, so "cfg" and "CFG" both match. The --config and --log-dir
    // options below compare the raw text.
    const std::string m = base::upperCase(a);
    if (m == "CFG") cfg = true;
    else if (m == "LOGTELA") r.logTela = true;
    else if (m == "/INSTALL" || m == "-INSTALL" || m == "--INSTALL") instalar = true;
    else if (m == "/UNINSTALL" || m == "-UNINSTALL" || m == "--UNINSTALL") desinstalar = true;
    else if (a == "--config" && i + 1 < argumentos.size()) r.arquivoConfig = argumentos[++i];
    else if (a.rfind("--config=", 0) == 0) r.arquivoConfig = a.substr(9);
    else if (a == "--log-dir" && i + 1 < argumentos.size()) r.pastaLog = argumentos[++i];
    else if (a.rfind("--log-dir=", 0) == 0) r.pastaLog = a.substr(10);
  }
  // Only the first argument counts here, and it is trimmed first. The loop above finds "CFG"
  // anywhere, but untrimmed.
  r.cfgPrimeiro = !argumentos.empty() && base::sameTextNoCase(base::trimView(argumentos[0]), "CFG");
  // Precedence is cfg, then uninstall, then install, so "/install /uninstall" gives Desinstalar.
  // With none of them, modo stays Servico.
  if (cfg) r.modo = Modo::Janela;
  else if (desinstalar) r.modo = Modo::Desinstalar;
  else if (instalar) r.modo = Modo::Instalar;
  return r;
}

}  // namespace krx::host
