// Small JSON conversions used in message bodies, and files carried as JSON arrays.
#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace krx::messaging {

/// The base name of a file name received from another program, for writing it inside a destination
/// folder. Throws std::invalid_argument ("Nome de arquivo inválido: ...") for an empty name, an absolute
/// path (also "C:..." and "\\..."), or a name with a ".." part.
std::string NomeArquivoSeguro(std::string_view nome);

class TKRXJSon {
 public:
  /// The whole stream, read from position 0, as text; no stream gives "".
  static std::string StreamToString(std::istream* pStream);
  static std::unique_ptr<std::stringstream> StringToStream(const std::string& pString);
  /// Throws nlohmann::json::type_error when the value is not an object (parse_error for broken JSON).
  static nlohmann::json StringToJSonObject(std::string_view pJsonString);
  static std::string JSonObjectToString(const nlohmann::json& pJSonObject);
  /// Throws nlohmann::json::type_error when the value is not an array (parse_error for broken JSON).
  static nlohmann::json StringToJSonArray(std::string_view pJSonString);
  static std::string JSonArrayToString(const nlohmann::json& pJSonArray);
  /// [ "b0, b1, ...", byte count, file name without folder ]. Throws std::runtime_error when unreadable.
  static nlohmann::json FileToJSonFile(const std::filesystem::path& pFileName);
  /// Writes the bytes of such an array into pDestDir (created when missing) under pFileName, or under the
  /// array's own name when pFileName is empty; only the base name is used (see NomeArquivoSeguro).
  static void JSonFileToFile(const nlohmann::json& pJSonFile, const std::filesystem::path& pDestDir,
                             const std::string& pFileName);
};

}  // namespace krx::messaging
