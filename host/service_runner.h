// Service mode in the foreground: the main thread runs the event loop, a control thread runs the start
// and stop procedures, and SIGTERM/SIGINT (read through a signalfd, never in a handler) ask for the stop.
#pragma once

#include "host/main_controller.h"
#include "base/event_loop.h"

namespace krx::host {

/// Blocks SIGTERM and SIGINT in the calling thread, so every thread started afterwards inherits the mask and
/// the signals reach only the signalfd of executarServico. Call first in main(), before any thread starts.
void bloquearSinaisDeParada();

/// Runs the service until SIGTERM or SIGINT: start (retrying), readiness notice, wait, stop. Must be called
/// on the main thread with the signals blocked; the loop runs on it until the stop has completed.
/// Returns the exit status: 0 after a stop, 1 when the start failed (the error is logged; what the start had
/// built is stopped first).
int executarServico(TFMMain& fm, base::EventLoop& loop);

}  // namespace krx::host
