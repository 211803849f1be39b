// File packets to disk.
#include "messaging/file_packets.h"

#include <charconv>
#include <fstream>
#include <stdexcept>

#include "base/codepage.h"
#include "messaging/krx_json.h"

namespace krx::messaging {

// The name is reduced to its last path part first, so a bad name fails before the packet is even
// examined.
void GravarPacoteArquivo(const TProtMsg& pacote, const std::filesystem::path& pasta, std::string_view nome) {
  const std::string base = NomeArquivoSeguro(nome);
  const auto& controle = pacote.Controle;
  const auto doisPontos = controle.find(':');
  if (controle.empty() || controle.front() != 'B' || doisPontos == std::string::npos) {
    throw std::invalid_argument("O pacote não é de arquivo: '" + controle + "'");
  }
  std::uint64_t posicao = 0;
  const char* inicio = controle.data() + doisPontos + 1;
  const char* fim = controle.data() + controle.size();
  // The number after the colon must be a plain unsigned integer running to the end of the control
  // string. Any sign, blank or trailing text is rejected.
  auto [ptr, ec] = std::from_chars(inicio, fim, posicao);
  if (ec != std::errc{} || ptr != fim) throw std::invalid_argument("Posição inválida no pacote: '" + controle + "'");
  // The message is converted to CP1252 so each character becomes one file byte.
  const std::string bytes = base::Utf8ToCp1252(pacote.Mensagem);
  if (bytes.size() > posicao) throw std::invalid_argument("Posição inválida no pacote: '" + controle + "'");
  // The position marks where the piece ends, so its start is position minus length. For example,
  // "B3:1024" with 1000 bytes is written at offset 24.
  const std::uint64_t deslocamento = posicao - bytes.size();
  std::filesystem::create_directories(pasta);
  const auto caminho = pasta / base;
  std::fstream f;
  // A piece at offset 0 truncates, so a resent first packet starts the file anew.
  if (deslocamento == 0) {
    f.open(caminho, std::ios::out | std::ios::binary | std::ios::trunc);
  } else {
    f.open(caminho, std::ios::in | std::ios::out | std::ios::binary);
    // Opening for read and write fails when the file does not exist yet, so it is then created for
    // writing only.
    if (!f) f.open(caminho, std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(deslocamento));
  }
  if (!f) throw std::runtime_error("Não foi possível gravar o arquivo " + caminho.string());
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("Não foi possível gravar o arquivo " + caminho.string());
}

}  // namespace krx::messaging
