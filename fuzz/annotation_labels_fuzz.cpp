// Label files from outside (voxmantle-audio-annotate --labels): a file that
// reads gives annotations of known types that start at 0 s or later, stop
// after they start and do not overlap another of their type.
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
  // No two labels of one type overlap (fuzzing inputs are small: every pair).
  for (std::size_t i = 0; i < v.size(); ++i)
    for (std::size_t j = i + 1; j < v.size(); ++j)
      if (v[i].m_eType == v[j].m_eType && v[i].m_dStartTime < v[j].m_dStopTime &&
          v[j].m_dStartTime < v[i].m_dStopTime)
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
