// The journal: when systemd runs the server, standard error is its stream to journald, and a line that
// starts with "<N>" is stored with priority N (syslog levels), so `journalctl -p err` finds the errors.
#pragma once

#include <string_view>

#include "foundation/register_log.h"

namespace krx::foundation {

inline constexpr int kPrioridadeErro = 3;
inline constexpr int kPrioridadeAviso = 4;
inline constexpr int kPrioridadeNota = 5;
inline constexpr int kPrioridadeInfo = 6;

/// Whether standard error is the journal's stream: JOURNAL_STREAM ("device:inode", set by systemd) names
/// the file standard error is. Read once.
bool erroPadraoNoJournal();

/// The priority of a server-log line by its colour: red errors, yellow warnings, green notices (start
/// completed), the rest information.
int prioridadeJournal(TColor cor);

/// Writes `texto` to standard error with "<prioridade>" before each of its lines, in one write. Standard
/// error that is not the journal's stream gets the text without the prefixes.
void enviarAoJournal(std::string_view texto, int prioridade);

}  // namespace krx::foundation
