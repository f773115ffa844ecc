// Audio-set list files from outside (training and test sets): the list
// parser and the resolution of its names.
//
// The input is the content of one list file, written to a scratch file
// (beside a few audio files) and read twice, then walked to its end.
// Invariants: every name given out is non-empty and leads to a regular
// file; no more names come out than were listed.
#include "FuzzSupport.h"

#include <telvaro/AudioSetParser.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

// The scratch folder, removed with everything in it when the program ends
// normally (libFuzzer ends its runs through exit()).
struct ScratchDir {
  std::string strPath;
  ~ScratchDir()
  {
    if (strPath.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(strPath, error);
  }
};

ScratchDir s_dir;
std::string& s_strDir = s_dir.strPath;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  char szTemplate[] = "/tmp/voxmantle-fuzz-audioset-XXXXXX";
  if (!::mkdtemp(szTemplate)) return 0;
  s_strDir = szTemplate;
  std::filesystem::create_directories(s_strDir + "/sub");
  for (const char* szName : {"/a.wav", "/sub/b.wav"}) std::ofstream(s_strDir + szName) << "RIFF";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (s_strDir.empty()) {
    int argc = 0;
    LLVMFuzzerInitialize(&argc, nullptr);
  }
  const std::string strList = s_strDir + "/sub/list.txt";
  {
    std::ofstream out(strList, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Telvaro::Audio::AudioSetParser parser;
  if (!parser.setAudioSetFilename(strList.c_str())) FuzzSupport::invariantBroken();
  if (!parser.setAudioSetFilename(strList.c_str())) FuzzSupport::invariantBroken();
  std::size_t uiGiven = 0;
  if (parser.gotoFirstAudioFile()) {
    parser.atEnd();
    while (const char* szName = parser.getNextAudioFile()) {
      if (!*szName) FuzzSupport::invariantBroken();
      std::error_code error;
      if (!std::filesystem::is_regular_file(szName, error)) FuzzSupport::invariantBroken();
      if (++uiGiven > parser.getListedNames().size()) FuzzSupport::invariantBroken();
      parser.atEnd();
    }
  }
  if (parser.getNextAudioFile()) FuzzSupport::invariantBroken();
  return 0;
}
