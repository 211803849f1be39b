// Loopback ports for the servers the tests start.
#pragma once

namespace krx::testing {

/// A TCP port on 127.0.0.1 nobody listens on at the moment of the call (bound once and released).
int freePort();

/// True when something accepts connections on 127.0.0.1:`port`.
bool portOpen(int port);

}  // namespace krx::testing
