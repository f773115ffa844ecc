// G.711 test audio made by sox: a sequence of segments (tones of one, two
// or three frequencies, white noise, digital silence) at 8 kHz, written by
// sox as raw mu-law or A-law bytes and joined.  Levels are in dBm0 per
// frequency (0 dBm0 = a sine of peak 22657 on the 16-bit scale).  sox runs
// in its repeatable mode: the same segments give the same bytes on every
// run (the noise segments of one list differ from each other).
#ifndef TELVARO_MEDIA_TONE_TESTS_SOXAUDIO_H
#define TELVARO_MEDIA_TONE_TESTS_SOXAUDIO_H

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace Telvaro {
namespace Test {

struct SoxSegment {
    double dSeconds;
    std::vector<double> vFrequencies;  // empty: silence, unless bNoise
    double dLevelDbm0;                 // per frequency, or of the noise
    bool bNoise;
};

inline SoxSegment soxTone(double in_dSeconds, std::vector<double> in_vFrequencies, double in_dLevelDbm0 = -13.0) {
    return SoxSegment{in_dSeconds, in_vFrequencies, in_dLevelDbm0, false};
}
inline SoxSegment soxSilence(double in_dSeconds) { return SoxSegment{in_dSeconds, {}, 0.0, false}; }
inline SoxSegment soxNoise(double in_dSeconds, double in_dLevelDbm0 = -20.0) {
    return SoxSegment{in_dSeconds, {}, in_dLevelDbm0, true};
}

// in_strLaw: "u-law" or "a-law".  Empty when sox fails.
inline std::vector<unsigned char> soxG711(const std::vector<SoxSegment>& in_vSegments, const std::string& in_strLaw) {
    static int s_iCounter = 0;
    const std::string strFile = (std::filesystem::temp_directory_path() /
                                 ("voxmantle-tonedet-" + std::to_string(::getpid()) + "-" + std::to_string(++s_iCounter) + ".raw"))
                                    .string();
    // One sox run: an effects chain per segment, the chains' outputs one
    // after the other in the file.
    std::ostringstream cmd;
    cmd << "sox -R -D -n -r 8000 -c 1 -e " << in_strLaw << " -t raw " << strFile;
    for (std::size_t k = 0; k < in_vSegments.size(); ++k) {
        const SoxSegment& s = in_vSegments[k];
        if (k) cmd << " :";
        if (s.bNoise) {
            // sox's white noise at vol 1 has an RMS of about 7470 on the
            // 16-bit scale (measured with numpy).
            const double dRms = 22657.0 / std::sqrt(2.0) * std::pow(10.0, s.dLevelDbm0 / 20.0);
            cmd << " synth " << s.dSeconds << " whitenoise vol " << dRms / 7470.0;
        } else if (s.vFrequencies.empty()) {
            cmd << " trim 0 " << s.dSeconds;
        } else {
            for (std::size_t i = 0; i < s.vFrequencies.size(); ++i)
                cmd << " synth " << s.dSeconds << " sine " << (i ? "mix " : "") << s.vFrequencies[i];
            // synth averages the sines it mixes: n sines come out at 1/n of
            // full scale each; vol brings each to the level.
            cmd << " vol "
                << static_cast<double>(s.vFrequencies.size()) * 22657.0 / 32767.0 * std::pow(10.0, s.dLevelDbm0 / 20.0);
        }
    }
    cmd << " 2>/dev/null";
    if (in_vSegments.empty() || std::system(cmd.str().c_str()) != 0) {
        std::remove(strFile.c_str());
        return {};
    }
    std::ifstream in(strFile, std::ios::binary);
    std::vector<unsigned char> vAll((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(strFile.c_str());
    return vAll;
}

} // namespace Test
} // namespace Telvaro

#endif
