// The server's version texts.
#pragma once

namespace krx::services {

/// Window caption and the version every messaging client announces.
inline constexpr const char* kVersaoCompleta = "KRX Processamento Server Svc ( v 1.0.51 )";
/// The answer to a remote version query.
inline constexpr const char* kVersaoCurta = "1.0.51";

}  // namespace krx::services
