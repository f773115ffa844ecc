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

} // namespace MLFuzz

#endif
