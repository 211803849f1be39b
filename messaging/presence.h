// Facts about this process and machine for presence ("islive") answers.
#pragma once

#include <string>

namespace krx::messaging {

/// Operating-system user of the process.
std::string NomeUsuarioSistema();
/// Host name of the machine.
std::string NomeComputador();
/// First IPv4 address of an interface that is up and not loopback; "127.0.0.1" when there is none.
std::string EnderecoIPv4Local();
/// MAC address from the node bytes of two time-based UUIDs ("XX-XX-XX-XX-XX-XX"), "" when they disagree.
/// The first non-empty result is kept for the life of the process.
std::string EnderecoMac();

}  // namespace krx::messaging
