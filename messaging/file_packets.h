// Writing the pieces of a file received in file packets ("B<n>:<p>" / "BFIM:<p>") to a destination folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "messaging/prot_msg.h"

namespace krx::messaging {

/// Writes the bytes of one file packet at its place in pasta / base name of `nome` (the folder is made
/// when missing). The place comes from the packet's position, so packets may be written as they arrive;
/// the first piece starts the file anew. Throws std::invalid_argument for a name that would leave the
/// folder (see NomeArquivoSeguro) or a packet that is not a file packet, std::runtime_error when the file
/// cannot be written.
void GravarPacoteArquivo(const TProtMsg& pacote, const std::filesystem::path& pasta, std::string_view nome);

}  // namespace krx::messaging
