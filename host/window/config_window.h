// The configuration window ("cfg"): start and stop the processing by hand, watch the server log live, edit
// the local configuration file, test the database connection and install or remove the systemd unit.
//
// The window drives the same controller (TFMMain) and data module (Tdm) as service mode. Start and stop run
// on a worker thread so the window stays responsive while the start retries its connection test.
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "foundation/register_log.h"
#include "host/main_controller.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTextEdit;
class QTimer;
class QToolButton;

namespace krx::host::window {

/// Hands server log lines from any thread to the window's log view on the GUI thread. Create it before the
/// controller and give its Controle() to TFMMain; lines logged before the window exists are dropped.
class TLogJanela final : public QObject {
  Q_OBJECT
 public:
  TLogJanela();
  /// The log control for TRegisterLog: queues the line and returns at once.
  foundation::TLogControl Controle();

 signals:
  void Linha(const QString& texto, quint32 cor);
};

/// Where the window's message boxes go. Tests replace it and read the texts; no modal wait then.
class IDialogos {
 public:
  virtual ~IDialogos() = default;
  virtual void Informacao(QWidget* pai, const QString& texto) = 0;
  virtual void Erro(QWidget* pai, const QString& texto) = 0;
};

/// Outcome of an external command (the install and uninstall switches).
struct ResultadoComando {
  bool iniciou = false;  // the program could be started
  int codigo = -1;       // exit code
  QString saida;         // standard output and error
};
/// Runs a program with arguments and waits for it.
using TExecutarComando = std::function<ResultadoComando(const QString& programa, const QStringList& argumentos)>;

class TFMMainWindow final : public QMainWindow {
  Q_OBJECT
 public:
  /// `executavel` is the server executable (its /install and /uninstall switches); `argumentosConfig` the
  /// "--config FILE" pair passed on to /install when the configuration file is not the default one.
  /// `dialogos` and `executar` default to message boxes and QProcess.
  TFMMainWindow(TFMMain& fm, TLogJanela& log, std::filesystem::path executavel, QStringList argumentosConfig,
                std::shared_ptr<IDialogos> dialogos = {}, TExecutarComando executar = {});
  ~TFMMainWindow() override;

  /// Fills the six configuration fields from the local configuration file, with their defaults.
  void LoadConfig();
  /// Writes the six fields to the configuration file and clears the change flag.
  void SaveConfig();
  bool ConfigHasChanged() const { return FConfigHasChanged; }

  /// The state refresh: indicator colour and the enabling rules, from the service status.
  void AtualizarEstado();
  /// A start or stop is running on the worker thread.
  bool Ocupado() const { return ocupado_.load(); }

  QAction* acnStart;
  QAction* acnStop;
  QAction* acnTestConnection;
  QAction* actSaveConfig;
  QAction* acnInstallService;
  QAction* acnUninstallService;
  QAction* actSair;

  // The controls, named after their captions (tests reach them by these names too).
  QTabWidget* abas;
  QLabel* indicadorStatus;
  QTextEdit* logExecucao;
  QGroupBox* grupoBanco;
  QGroupBox* grupoMensageria;
  QComboBox* nomeDriver;
  QLineEdit* banco;
  QLineEdit* servidor;
  QLineEdit* usuario;
  QLineEdit* senha;
  QLineEdit* endereco;
  QToolButton* botaoGravar;
  QLabel* painelStatus;
  QLabel* painelAviso;
  QTimer* timerStatus;

 protected:
  void closeEvent(QCloseEvent* evento) override;

 private:
  void montar();
  void ligarAcoes();
  void marcarAlterado();
  void iniciar();
  void parar();
  void testarConexao();
  void instalar(const QString& chave, const QString& titulo);
  void adicionarLinhaLog(const QString& texto, quint32 cor);
  void trabalhoEmSegundoPlano(std::function<void()> trabalho);
  void esperarTrabalho();

  TFMMain& fm_;
  std::filesystem::path executavel_;
  QStringList argumentosConfig_;
  std::shared_ptr<IDialogos> dialogos_;
  TExecutarComando executar_;

  bool FConfigHasChanged = false;
  bool carregando_ = false;  // LoadConfig is filling the fields: no edit

  std::atomic<bool> ocupado_{false};
  std::stop_source pararInicio_;  // cancels the start's connection retries
  std::mutex trabalhoMutex_;
  std::jthread trabalho_;  // the running start or stop
};

/// Window mode: the Qt application, the event thread, the data module and the window; returns the exit
/// code. `timerStatus`: the status name is refreshed every 2 s ("cfg" given as the first argument).
int executarJanela(int argc, char** argv, const std::filesystem::path& arquivoConfig, bool timerStatus);

}  // namespace krx::host::window
