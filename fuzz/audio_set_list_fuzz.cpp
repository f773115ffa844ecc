// Audio-set list files from outside (training and test sets): the list
// parser and the resolution of its names.
//
// The input is the content of one list file, written to a scratch file
// (beside a few audio files) and read twice, then walked to its end twice.
// An input may end with a NUL byte and a two-byte count: the content before
// the NUL is then repeated that many times (up to 256 KiB of list), so that
// small inputs make long lists, past the 100,000 names a parser once took
// (the bounds of millions of names are the unit tests' work: walks of such
// lists take seconds).
// Invariants: a list is refused only past its bounds (bytes, names, bytes
// of a name); every name given out is non-empty and leads to a regular
// file; no more names come out than were listed.
#include "FuzzSupport.h"

#include <telvaro/AudioSetParser.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

const std::size_t cMAX_REPEATED_BYTES = 256u << 10;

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
  using Telvaro::Audio::AudioSetParser;
  const std::string strList = s_strDir + "/sub/list.txt";
  std::string strText(reinterpret_cast<const char*>(data), size);
  if (size >= 3 && data[size - 3] == 0) {
    const std::size_t uiRepeats = data[size - 2] * 256u + data[size - 1];
    const std::string strOnce = strText.substr(0, size - 3);
    strText.clear();
    for (std::size_t i = 0; i < uiRepeats && strText.size() <= cMAX_REPEATED_BYTES; ++i) strText += strOnce;
  }
  {
    std::ofstream out(strList, std::ios::binary | std::ios::trunc);
    out.write(strText.data(), static_cast<std::streamsize>(strText.size()));
  }
  // What the bounds allow, counted here.
  std::size_t uiNames = 0, uiLongest = 0;
  for (std::size_t pos = 0; pos < strText.size();) {
    std::size_t end = strText.find('\n', pos);
    if (end == std::string::npos) end = strText.size();
    if (end > pos && strText[pos] != '#') {
      ++uiNames;
      uiLongest = std::max(uiLongest, end - pos);
    }
    pos = end + 1;
  }
  const bool bFits = strText.size() <= AudioSetParser::cMAX_LIST_BYTES && uiLongest <= AudioSetParser::cMAX_NAME_BYTES;
  AudioSetParser parser;
  if (parser.setAudioSetFilename(strList.c_str()) != (bFits && uiNames <= AudioSetParser::cMAX_NAMES))
    FuzzSupport::invariantBroken();
  if (parser.setAudioSetFilename(strList.c_str()) != (bFits && 2 * uiNames <= AudioSetParser::cMAX_NAMES))
    FuzzSupport::invariantBroken();
  for (int iWalk = 0; iWalk < 2; ++iWalk) {
  std::size_t uiGiven = 0;
  if (parser.gotoFirstAudioFile()) {
    parser.atEnd();
    while (const char* szName = parser.getNextAudioFile()) {
      if (!*szName) FuzzSupport::invariantBroken();
      std::error_code error;
      if (!std::filesystem::is_regular_file(szName, error)) FuzzSupport::invariantBroken();
      if (++uiGiven > parser.getNameCount()) FuzzSupport::invariantBroken();
      parser.atEnd();
    }
  }
  if (parser.getNextAudioFile()) FuzzSupport::invariantBroken();
  }
  return 0;
}
