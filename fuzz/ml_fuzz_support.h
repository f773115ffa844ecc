// Scratch files for the fuzz targets of the learning library, whose
// readers take file names: one folder per process, removed at exit.
#ifndef VOXMANTLE_FUZZ_ML_FUZZ_SUPPORT_H
#define VOXMANTLE_FUZZ_ML_FUZZ_SUPPORT_H

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace MLFuzz {

inline const std::string& scratchDir()
{
  static const std::string s_strDir = [] {
    std::string strTemplate = (std::filesystem::temp_directory_path() / "voxmantle-fuzz-XXXXXX").string();
    if (!::mkdtemp(strTemplate.data()))
      std::abort();
    static struct Remover {
      std::string strDir;
      ~Remover()
      {
        std::error_code error;
        std::filesystem::remove_all(strDir, error);
      }
    } s_remover{strTemplate};
    return strTemplate;
  }();
  return s_strDir;
}

inline std::string writeScratch(const char* in_szName, const uint8_t* data, size_t size)
{
  const std::string strPath = scratchDir() + "/" + in_szName;
  std::ofstream(strPath, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                     static_cast<std::streamsize>(size));
  return strPath;
}

// The input, or, when it ends with a NUL byte and a two-byte count, what
// comes before the NUL repeated that many times (at most in_uiMaxBytes):
// small inputs that make long lines and long files.
inline std::string expandRepeats(const uint8_t* data, size_t size, size_t in_uiMaxBytes = 8u << 20)
{
  std::string strText(reinterpret_cast<const char*>(data), size);
  if (size < 3 || data[size - 3] != 0)
    return strText;
  const size_t uiRepeats = data[size - 2] * 256u + data[size - 1];
  const std::string strOnce = strText.substr(0, size - 3);
  strText.clear();
  for (size_t i = 0; i < uiRepeats && strText.size() + strOnce.size() <= in_uiMaxBytes; ++i)
    strText += strOnce;
  return strText;
}

inline std::string writeScratch(const char* in_szName, const std::string& in_strBytes)
{
  return writeScratch(in_szName, reinterpret_cast<const uint8_t*>(in_strBytes.data()), in_strBytes.size());
}

} // namespace MLFuzz

#endif
