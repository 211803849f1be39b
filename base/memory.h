// Process-wide memory setting of the server.
#pragma once

namespace krx::base {

/// Keeps freed heap memory in the process instead of returning it to the system at once. The engines sort
/// and scan large results: without it glibc hands SQLite's sort memory back after every statement and takes
/// it again for the next one, which halves their speed. Called once at start, before any thread runs.
void keepFreedMemory();

}  // namespace krx::base
