// The audio classifier set's windower configuration
// ("dsp/LinearAudioWindowerConfig.xml" of a tone package) from outside.
// The whole input is the document.  A configuration that reads must
// configure a windower whose windows fit the limits the reader enforces,
// and cut audio into windows of that length.
#include "FuzzSupport.h"

#include <telvaro/AudioClassifierSet.h>
#include <telvaro/audio/LinearAudioWindower.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  Telvaro::Audio::LinearAudioWindower::Config config;
  std::string strError;
  if (!Telvaro::AudioClassifierSet::readWindowerConfig(in, config, strError))
    return 0;
  if (config.m_uiSampleRate == 0 || config.m_uiSampleRate > 192000 || config.m_uiWindowSizeMs == 0 ||
      config.m_uiWindowSizeMs > 10000)
    FuzzSupport::invariantBroken();
  Telvaro::Audio::LinearAudioWindower windower;
  if (!windower.configure(config))
    return 0;
  const std::size_t uiWindow = windower.getWindowLength();
  if (uiWindow == 0 || uiWindow > 192000u * 10u)
    FuzzSupport::invariantBroken();
  std::vector<double> samples(uiWindow + 7, 0.25);
  windower.pushLinearAudio(samples.data(), samples.data() + samples.size());
  Telvaro::Math::DoubleVector window;
  if (!windower.popWindow(window) || window.size() != uiWindow)
    FuzzSupport::invariantBroken();
  return 0;
}
