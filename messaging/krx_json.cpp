// TKRXJSon over nlohmann-json.
#include "messaging/krx_json.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace krx::messaging {

std::string NomeArquivoSeguro(std::string_view nome) {
  const auto invalido = [&] { return std::invalid_argument("Nome de arquivo inválido: '" + std::string(nome) + "'"); };
  // Absolute paths with either separator are refused.
  if (nome.empty() || nome.front() == '/' || nome.front() == '\\') throw invalido();
  // A second character of ':' marks a drive prefix such as "C:".
  if (nome.size() >= 2 && nome[1] == ':') throw invalido();
  std::size_t inicio = 0;
  std::string_view base;
  // The name is split on both '/' and '\'. A trailing separator leaves an empty last part, which
  // is rejected below. For example, "a/b/c.txt" gives "c.txt".
  while (inicio <= nome.size()) {
    const auto fim = nome.find_first_of("/\\", inicio);
    const auto parte = nome.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio);
    // A ".." in any part is refused, even when it is not the last part.
    if (parte == "..") throw invalido();
    base = parte;
    if (fim == std::string_view::npos) break;
    inicio = fim + 1;
  }
  if (base.empty() || base == "." || base.find('\0') != std::string_view::npos) throw invalido();
  return std::string(base);
}

// Always reads the whole stream from the start, whatever its current position. A null stream gives
// an empty string.
std::string TKRXJSon::StreamToString(std::istream* pStream) {
  if (pStream == nullptr) return {};
  // Clears eof or fail flags left by earlier reads so that the seek can take effect.
  pStream->clear();
  pStream->seekg(0);
  return std::string(std::istreambuf_iterator<char>(*pStream), std::istreambuf_iterator<char>());
}

std::unique_ptr<std::stringstream> TKRXJSon::StringToStream(const std::string& pString) {
  return std::make_unique<std::stringstream>(pString);
}

// Malformed text throws parse_error. Valid JSON that is not an object throws type_error 302.
nlohmann::json TKRXJSon::StringToJSonObject(std::string_view pJsonString) {
  auto j = nlohmann::json::parse(pJsonString);
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "o valor JSON não é um objeto", &j);
  return j;
}

std::string TKRXJSon::JSonObjectToString(const nlohmann::json& pJSonObject) { return pJSonObject.dump(); }

nlohmann::json TKRXJSon::StringToJSonArray(std::string_view pJSonString) {
  auto j = nlohmann::json::parse(pJSonString);
  if (!j.is_array()) throw nlohmann::json::type_error::create(302, "o valor JSON não é uma lista", &j);
  return j;
}

std::string TKRXJSon::JSonArrayToString(const nlohmann::json& pJSonArray) { return pJSonArray.dump(); }

// Returns [text of the decimal byte values joined by ", ", byte count, file name without folders].
// JSonFileToFile reads this shape back.
nlohmann::json TKRXJSon::FileToJSonFile(const std::filesystem::path& pFileName) {
  std::ifstream in(pFileName, std::ios::binary);
  if (!in) throw std::runtime_error("Não foi possível abrir o arquivo " + pFileName.string());
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string numeros;
  // Each byte takes at most 3 digits plus ", ".
  numeros.reserve(bytes.size() * 5);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) numeros += ", ";
    // The byte is cast to unsigned first so high bytes print as 128..255, never negative. Bytes
    // 0x41 0x0A give "65, 10".
    numeros += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return nlohmann::json::array({std::move(numeros), bytes.size(), pFileName.filename().string()});
}

void TKRXJSon::JSonFileToFile(const nlohmann::json& pJSonFile, const std::filesystem::path& pDestDir,
                              const std::string& pFileName) {
  const std::string& numeros = pJSonFile.at(0).get_ref<const std::string&>();
  const auto total = pJSonFile.at(1).get<std::int64_t>();
  // A non-empty pFileName overrides the stored name. Either name is reduced to its last part.
  const std::string nome = NomeArquivoSeguro(pFileName.empty() ? pJSonFile.at(2).get<std::string>() : pFileName);
  if (total < 0) throw std::invalid_argument("Quantidade de bytes inválida");
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(total));
  std::string_view resto = numeros;
  // Exactly total bytes are read. Numbers beyond the count are ignored, and too few numbers throw.
  while (bytes.size() < static_cast<std::size_t>(total)) {
    if (resto.empty()) throw std::invalid_argument("O arquivo tem menos bytes que o informado");
    const auto virgula = resto.find(',');
    std::string_view parte = resto.substr(0, virgula);
    resto = virgula == std::string_view::npos ? std::string_view{} : resto.substr(virgula + 1);
    while (!parte.empty() && parte.front() == ' ') parte.remove_prefix(1);
    unsigned v = 0;
    auto [ptr, ec] = std::from_chars(parte.data(), parte.data() + parte.size(), v);
    // An empty part, such as from ",,", also fails here.
    if (ec != std::errc{} || ptr != parte.data() + parte.size() || parte.empty() || v > 255) {
      throw std::invalid_argument("Byte inválido no arquivo: '" + std::string(parte) + "'");
    }
    bytes.push_back(static_cast<char>(v));
  }
  // The folder and file are created only after every byte has parsed, so bad input writes nothing.
  std::filesystem::create_directories(pDestDir);
  std::ofstream out(pDestDir / nome, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Não foi possível criar o arquivo " + (pDestDir / nome).string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("Não foi possível gravar o arquivo " + (pDestDir / nome).string());
}

}  // namespace krx::messaging
