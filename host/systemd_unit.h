// The service's systemd side: the unit file written by "/install" and removed by "/uninstall", and the
// readiness and stopping notices sent to systemd while the service runs (Type=notify).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace krx::host {

/// Service name under which the server is installed.
inline constexpr const char* kNomeServico = "KRXProcessamentoServerSvc";
/// Display name (the unit's Description).
inline constexpr const char* kNomeExibicao = "KRX Processamento Server Svc";

/// Folder of the unit file: $KRX_SYSTEMD_UNIT_DIR when set (tests, packaging), else /etc/systemd/system.
std::filesystem::path pastaUnidadesSystemd();
/// True when the unit folder was overridden through KRX_SYSTEMD_UNIT_DIR; systemctl is not run then.
bool pastaUnidadesSobrescrita();

/// The unit file text: Type=notify, ExecStart = the executable followed by `argumentos` (each quoted as
/// systemd needs), Restart=on-failure.
std::string textoUnidade(const std::filesystem::path& executavel, const std::vector<std::string>& argumentos);

/// Writes the unit file (mode 0644) and, when systemd runs and the folder was not overridden, runs
/// `systemctl daemon-reload` and `systemctl enable`. Messages go to `saida`/`erros`. Returns the exit status.
int instalarServico(const std::filesystem::path& executavel, const std::vector<std::string>& argumentos,
                    std::ostream& saida, std::ostream& erros);
/// Runs `systemctl disable` (when systemd runs and the folder was not overridden), removes the unit file and
/// reloads systemd. A missing unit file is not an error. Returns the exit status.
int desinstalarServico(std::ostream& saida, std::ostream& erros);

/// sd_notify wrappers; no-ops when the server was built without libsystemd or runs outside systemd.
void notificarPronto();
void notificarParando();
/// Asks systemd for `segundos` more start time (used while the start procedure retries) with a status text.
void notificarEstendendoInicio(unsigned segundos, const std::string& status);

}  // namespace krx::host
