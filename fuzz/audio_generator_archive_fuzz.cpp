// Data-generator files naming the generators over annotated audio and the
// scaling generator: the whole input is the archive.  A generator that
// loads is run: an annotated-audio generator over a small annotated WAV
// file, an audio-set or tone-detector generator over a list naming it
// (relative and absolute), a scaling generator over a few patterns from
// memory; then it must save and load again.  No library is loaded.
//
// An input may end with a shape after its last NUL byte (the archive is
// what comes before it), so that small inputs reach large data: the shape
// gives the number of annotations of the WAV file (up to 20,000, in time
// order or reversed, touching or overlapping), their types, classes added
// to an annotated-audio generator's list (up to 5,000, past its bound) and
// how many times the list names the file (up to 256).
//
// Assertions keep their default (logged, execution goes on): a class list
// that leaves a window outside every class is reported by one by design.
#include "FuzzSupport.h"
#include "../platform/iff/tests/RiffBuilder.h"

#include <telvaro/MLAudioSetDataGeneratorForToneDetector.h>
#include <telvaro/MLDataGeneratorFactory.h>
#include <telvaro/MLScalingDataGenerator.h>

#include <log4cplus/logger.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace Telvaro::MachineLearning;
typedef Telvaro::Audio::AnnotatedFile::Annotation Annotation;

// Patterns handed out per run: enough for a few files and passes.
const int cMAX_PATTERNS = 3000;

std::string s_strDir, s_strWav, s_strList, s_strShapedWav, s_strShapedList;

// The scratch folder goes when the process ends.
void removeFiles() {
  std::remove(s_strWav.c_str());
  std::remove(s_strList.c_str());
  std::remove(s_strShapedWav.c_str());
  std::remove(s_strShapedList.c_str());
  ::rmdir(s_strDir.c_str());
}

// The shape after the last NUL byte (see the top of the file).
struct Shape {
  std::size_t uiAnnotations = 0;
  bool bReversed = false, bOverlapping = false;
  std::size_t uiExtraClasses = 0;
  std::size_t uiListRepeats = 1;
  std::string strTypes;  // type codes, cycled
};

std::size_t twoBytes(const std::string& in_str, std::size_t in_uiAt) {
  if (in_uiAt + 1 >= in_str.size()) return 0;
  return static_cast<unsigned char>(in_str[in_uiAt]) * 256u + static_cast<unsigned char>(in_str[in_uiAt + 1]);
}

Shape readShape(const std::string& in_strTrailer) {
  Shape shape;
  shape.uiAnnotations = std::min<std::size_t>(twoBytes(in_strTrailer, 0), 20000);
  const unsigned uiFlags = in_strTrailer.size() > 2 ? static_cast<unsigned char>(in_strTrailer[2]) : 0;
  shape.bReversed = uiFlags & 1;
  shape.bOverlapping = uiFlags & 2;
  shape.uiExtraClasses = std::min<std::size_t>(twoBytes(in_strTrailer, 3), 5000);
  // Many lines of a file with many annotations: a few only (each line is
  // a load of the file).
  shape.uiListRepeats = 1 + (in_strTrailer.size() > 5 ? static_cast<unsigned char>(in_strTrailer[5]) : 0);
  if (shape.uiAnnotations > 1000) shape.uiListRepeats = std::min<std::size_t>(shape.uiListRepeats, 4);
  if (in_strTrailer.size() > 6) shape.strTypes = in_strTrailer.substr(6);
  if (shape.strTypes.empty()) shape.strTypes = "\x01";
  return shape;
}

// The annotation type of a code: a numbered type or a named one.
Annotation::AnnotationType typeOf(unsigned char in_c) {
  if (in_c < 200) return static_cast<Annotation::AnnotationType>(430 + in_c % 40);
  return static_cast<Annotation::AnnotationType>(Annotation::FEMALE + in_c % 8);
}

// The tone file again with the shape's annotations, and a list naming it.
void makeShapedFiles(const Shape& in_shape) {
  Telvaro::Audio::AnnotatedFile file;
  {
    std::ifstream in(s_strWav, std::ios::binary);
    file.readFromWAV(in);
  }
  file.m_vAnnotations.clear();
  const double dStep = 0.4 / static_cast<double>(in_shape.uiAnnotations ? in_shape.uiAnnotations : 1);
  for (std::size_t i = 0; i < in_shape.uiAnnotations; ++i) {
    const double dStart = static_cast<double>(i) * dStep;
    const double dStop = dStart + (in_shape.bOverlapping ? 2.5 * dStep : dStep);
    file.m_vAnnotations.push_back(
        Annotation(typeOf(static_cast<unsigned char>(in_shape.strTypes[i % in_shape.strTypes.size()])), dStart, dStop));
  }
  if (in_shape.bReversed) std::reverse(file.m_vAnnotations.begin(), file.m_vAnnotations.end());
  {
    std::ofstream out(s_strShapedWav, std::ios::binary | std::ios::trunc);
    file.writeToWAV(out);
  }
  std::ofstream list(s_strShapedList, std::ios::trunc);
  for (std::size_t i = 0; i < in_shape.uiListRepeats; ++i) list << (i % 2 ? "shaped.wav\n" : s_strShapedWav + "\n");
}

// Classes the shape adds: names of types, expressions and "OTHER".
void addClasses(const Shape& in_shape, std::vector<std::string>& io_vClasses) {
  for (std::size_t i = 0; i < in_shape.uiExtraClasses; ++i) {
    const unsigned char c = static_cast<unsigned char>(in_shape.strTypes[i % in_shape.strTypes.size()]);
    switch (c % 4) {
    case 0: io_vClasses.push_back(Annotation::getAnnotationTypeString(typeOf(c))); break;
    case 1: io_vClasses.push_back("SF_4[0-9]+"); break;
    case 2: io_vClasses.push_back("sf_" + std::to_string(430 + i % 40)); break;
    default: io_vClasses.push_back(i % 7 ? "MALE|FEMALE" : "OTHER"); break;
    }
  }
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
  s_strShapedWav = strDir + "/shaped.wav";
  s_strShapedList = strDir + "/shaped.lst";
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
  std::string strInput(reinterpret_cast<const char*>(data), size);
  const std::size_t uiNul = strInput.rfind('\0');
  const bool bShaped = uiNul != std::string::npos;
  Shape shape;
  if (bShaped) {
    shape = readShape(strInput.substr(uiNul + 1));
    strInput.resize(uiNul);
  }
  std::istringstream in(strInput);
  std::unique_ptr<DataGenerator> pGen(loadDataGeneratorFromStream(in, loader));
  if (!pGen)
    return 0;
  if (bShaped) makeShapedFiles(shape);
  if (FileSetDataGeneratorIf* pSet = dynamic_cast<FileSetDataGeneratorIf*>(pGen.get())) {
    if (pSet->setCurrentFilename(bShaped ? s_strShapedList.c_str() : s_strList.c_str()))
      run(*pSet);
  } else if (AudioFileDataGenerator* pFile = dynamic_cast<AudioFileDataGenerator*>(pGen.get())) {
    if (bShaped && shape.uiExtraClasses) {
      AudioFileDataGenerator::Config config = pFile->getConfig();
      addClasses(shape, config.m_vClasses);
      // Past the bound on classes the list is refused and the generator
      // keeps its configuration.
      if (pFile->configure(config) && config.m_vClasses.size() > 4400)
        FuzzSupport::invariantBroken();
    }
    if (pFile->setCurrentFilename(bShaped ? s_strShapedWav.c_str() : s_strWav.c_str()))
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
