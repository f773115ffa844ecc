// Label files from outside (voxmantle-audio-annotate --labels): a file that
// reads gives annotations of known types that start at 0 s or later and
// stop after they start.
#include "FuzzSupport.h"

#include <telvaro/NNetAudioAnnotateApplImpl.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using Telvaro::Audio::AnnotatedFile;
using Telvaro::NeuralNetwork::AudioAnnotateApplication;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  AnnotatedFile::AnnotationVector v;
  std::string strError;
  if (!AudioAnnotateApplication::readLabels(in, "fuzz", v, strError)) {
    if (strError.empty())
      FuzzSupport::invariantBroken();
    return 0;
  }
  if (v.size() > AudioAnnotateApplication::cMAX_LABELS)
    FuzzSupport::invariantBroken();
  for (const AnnotatedFile::Annotation& a : v) {
    if (!(a.m_dStartTime >= 0.0) || !(a.m_dStopTime > a.m_dStartTime) || !std::isfinite(a.m_dStopTime))
      FuzzSupport::invariantBroken();
    if (!AnnotatedFile::Annotation::parseAnnotationType(AnnotatedFile::Annotation::getAnnotationTypeString(a.m_eType))
             .isValid())
      FuzzSupport::invariantBroken();
  }
  return 0;
}
