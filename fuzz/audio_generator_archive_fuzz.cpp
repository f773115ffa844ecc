// Data-generator files naming the generators over annotated audio and the
// scaling generator: the whole input is the archive.  A generator that
// loads is run: an annotated-audio generator over a small annotated WAV
// file, an audio-set or tone-detector generator over a list naming it
// (relative and absolute), a scaling generator over a few patterns from
// memory; then it must save and load again.  No library is loaded.
//
// Assertions keep their default (logged, execution goes on): a class list
// that leaves a window outside every class is reported by one by design.
#include "FuzzSupport.h"
#include "../platform/iff/tests/RiffBuilder.h"

#include <telvaro/MLAudioSetDataGeneratorForToneDetector.h>
#include <telvaro/MLDataGeneratorFactory.h>
#include <telvaro/MLScalingDataGenerator.h>

#include <log4cplus/logger.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

using namespace Telvaro::MachineLearning;
typedef Telvaro::Audio::AnnotatedFile::Annotation Annotation;

// Patterns handed out per run: enough for a few files and passes.
const int cMAX_PATTERNS = 3000;

std::string s_strDir, s_strWav, s_strList;

// The scratch folder goes when the process ends.
void removeFiles() {
  std::remove(s_strWav.c_str());
  std::remove(s_strList.c_str());
  ::rmdir(s_strDir.c_str());
}

// 0.4 s of a 440 Hz tone at 8 kHz, annotated SF_440 and VOICE.
void makeFiles() {
  char szTemplate[] = "/tmp/audio-generator-fuzz-XXXXXX";
  if (!::mkdtemp(szTemplate)) FuzzSupport::invariantBroken();
  const std::string strDir = szTemplate;
  s_strDir = strDir;
  std::atexit(removeFiles);
  s_strWav = strDir + "/tone.wav";
  Telvaro::RiffTest::Bytes samples;
  for (int i = 0; i < 3200; ++i)
    Telvaro::RiffTest::addU16(samples, static_cast<unsigned>(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0))) & 0xffff);
  const Telvaro::RiffTest::Bytes wav = Telvaro::RiffTest::riff(Telvaro::RiffTest::concat({Telvaro::RiffTest::fmt(), Telvaro::RiffTest::chunk("data", samples)}));
  std::ofstream(s_strWav, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  if (!Telvaro::Audio::AnnotatedFile::addAnnotation(s_strWav, Annotation(static_cast<Annotation::AnnotationType>(440), 0.05, 0.2)) ||
      !Telvaro::Audio::AnnotatedFile::addAnnotation(s_strWav, Annotation(Annotation::VOICE, 0.1, 0.3)))
    FuzzSupport::invariantBroken();
  s_strList = strDir + "/set.lst";
  std::ofstream(s_strList) << "tone.wav\n" << s_strWav << "\nmissing.wav\n";
}

// Patterns from memory for the scaling generator.
class Source : public DataGenerator {
public:
  bool gotoStart() override { m_i = -1; return true; }
  bool generateNext() override { return ++m_i < 3; }
  bool atEnd() const override { return m_i >= 3; }
  bool getInput(DoubleVector& out) override { out.assign({1.0 * m_i, 2.0, -3.0 * m_i}); return true; }
  bool getTarget(DoubleVector& out) override { out.assign({0.5 * m_i}); return true; }
  std::ostream& dumpStatus(std::ostream& os) override { return os << m_i; }
private:
  int m_i = -1;
};

void run(DataGenerator& io_gen) {
  int iPatterns = 0;
  for (int iPass = 0; iPass < 2 && iPatterns < cMAX_PATTERNS; ++iPass) {
    if (!io_gen.gotoStart()) return;
    while (iPatterns < cMAX_PATTERNS && io_gen.generateNext()) {
      DoubleVector in, target;
      io_gen.getInput(in);
      io_gen.getTarget(target);
      if (++iPatterns % 97 == 0) {
        std::ostringstream status;
        io_gen.dumpStatus(status);
      }
    }
    io_gen.atEnd();
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
  makeFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (s_strWav.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  const auto loader = [](const char* in_szName) {
    if (!isAllowedDataGeneratorLibrary(in_szName))
      FuzzSupport::invariantBroken();
    return true;
  };
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<DataGenerator> pGen(loadDataGeneratorFromStream(in, loader));
  if (!pGen)
    return 0;
  if (FileSetDataGeneratorIf* pSet = dynamic_cast<FileSetDataGeneratorIf*>(pGen.get())) {
    if (pSet->setCurrentFilename(s_strList.c_str()))
      run(*pSet);
  } else if (AudioFileDataGenerator* pFile = dynamic_cast<AudioFileDataGenerator*>(pGen.get())) {
    if (pFile->setCurrentFilename(s_strWav.c_str()))
      run(*pFile);
  } else if (ScalingDataGenerator* pScaling = dynamic_cast<ScalingDataGenerator*>(pGen.get())) {
    pScaling->setDataGenerator(Telvaro::CountedObjPtr<DataGenerator>(new Source));
    run(*pScaling);
  }
  std::ostringstream out;
  if (!saveDataGeneratorToStream(out, *pGen, {}))
    return 0;
  std::istringstream again(out.str());
  std::unique_ptr<DataGenerator> pAgain(loadDataGeneratorFromStream(again, loader));
  if (!pAgain)
    FuzzSupport::invariantBroken();
  return 0;
}
