// The service's systemd side: the confined unit written by "/install" (and shipped by the package), its
// removal by "/uninstall", and the readiness, stopping and watchdog notices sent to systemd while the
// service runs (Type=notify).
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace krx::host {

/// Service name under which the server is installed.
inline constexpr const char* kNomeServico = "KRXProcessamentoServerSvc";
/// Display name (the unit's Description).
inline constexpr const char* kNomeExibicao = "KRX Processamento Server Svc";
/// The system user and group the service runs as.
inline constexpr const char* kUsuarioServico = "krx";
/// Name of the service's folders under /etc, /var/lib and /var/log (StateDirectory=, LogsDirectory=).
inline constexpr const char* kPastasServico = "krx-processamento-server";
/// The watchdog period of the unit: without a ping for this long systemd restarts the service.
inline constexpr std::chrono::seconds kWatchdogUnidade{30};

/// What varies between units: the package's and the one "/install" writes for a server built from source.
struct OpcoesUnidade {
  std::filesystem::path executavel;
  /// Passed as "--config"; empty: the executable's own ".ini".
  std::filesystem::path arquivoConfig;
  /// Passed as "--log-dir".
  std::filesystem::path pastaLog;
  /// WorkingDirectory=.
  std::filesystem::path pastaTrabalho;
  /// Writable besides the state and log folders (ReadWritePaths=; a missing one is skipped at start).
  std::vector<std::filesystem::path> pastasGravaveis;
};

/// /var/log/krx-processamento-server, /var/lib/krx-processamento-server, /etc/krx-processamento-server.
std::filesystem::path pastaLogPadrao();
std::filesystem::path pastaEstadoPadrao();
std::filesystem::path pastaConfigPadrao();

/// The unit of the package: /usr/sbin/KRXProcessamentoServer, the configuration in /etc, logs in /var/log,
/// working folder /var/lib.
OpcoesUnidade opcoesUnidadePacote();

/// The unit "/install" writes for this executable: `arquivoConfig` as given (empty: the executable's own),
/// logs in `pastaLog` (empty: /var/log/krx-processamento-server), working folder beside the executable, and
/// the folder of an SQLite registry database writable.
OpcoesUnidade opcoesUnidadeInstalacao(const std::filesystem::path& executavel, const std::filesystem::path& arquivoConfig,
                                      const std::filesystem::path& pastaLog);

/// Folder of the unit file: $KRX_SYSTEMD_UNIT_DIR when set (tests, packaging), else /etc/systemd/system.
std::filesystem::path pastaUnidadesSystemd();
/// True when the unit folder was overridden through KRX_SYSTEMD_UNIT_DIR; systemctl is not run then, and
/// neither the service user nor the configuration file's group is touched.
bool pastaUnidadesSobrescrita();

/// The unit file text: Type=notify with the watchdog, ExecStart = the executable with its switches (each
/// quoted as systemd needs), Restart=on-failure, user krx, and the sandbox (read-only system, no home,
/// private /tmp and devices, no capabilities, system-service calls only). Paths under /home, /root or
/// /run/user turn ProtectHome to read-only, paths under /tmp or /var/tmp turn PrivateTmp off: the service
/// must still see them. Throws std::invalid_argument for a path systemd cannot take.
std::string textoUnidade(const OpcoesUnidade& opcoes);

/// Writes the unit file (mode 0644). When systemd runs and the folder was not overridden, it also creates
/// the system user and group krx when missing, gives the configuration file the group krx (mode 0640, so
/// the service can read it) and runs `systemctl daemon-reload` and `systemctl enable`. Messages go to
/// `saida`/`erros`. Returns the exit status.
int instalarServico(const OpcoesUnidade& opcoes, std::ostream& saida, std::ostream& erros);
/// Runs `systemctl disable` (when systemd runs and the folder was not overridden), removes the unit file and
/// reloads systemd. A missing unit file is not an error. Returns the exit status.
int desinstalarServico(std::ostream& saida, std::ostream& erros);

/// sd_notify wrappers; no-ops when the server was built without libsystemd or runs outside systemd.
void notificarPronto();
void notificarParando();
/// Asks systemd for `segundos` more start time (used while the start procedure retries) with a status text.
void notificarEstendendoInicio(unsigned segundos, const std::string& status);
/// WATCHDOG=1: the service is alive.
void notificarWatchdog();
/// The watchdog period systemd asks this process for (WatchdogSec=), or nothing when it asks none.
std::optional<std::chrono::microseconds> periodoWatchdog();

}  // namespace krx::host
