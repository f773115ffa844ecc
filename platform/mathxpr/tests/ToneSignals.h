// Test signals for the tone detectors, made by sox: tones at a level in
// dBm0 (0 dBm0 = a sine of peak 22657 on the 16-bit scale, i.e. -3.2 dBFS),
// mixed, passed through G.711 mu-law or A-law by sox and decoded back to
// 16-bit samples by sox.  Every sox run is in its repeatable mode (-R), so
// a signal with noise is the same samples on every run.  Shared by the
// detector tests and the benchmark.
#ifndef TELVARO_MATHXPR_TESTS_TONESIGNALS_H
#define TELVARO_MATHXPR_TESTS_TONESIGNALS_H

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Telvaro {
namespace Test {

struct SoxTone {
    double dFrequency;  // Hz; 0 means white noise
    double dLevelDbm0;
};

// The 16-bit samples a command writes to its standard output (its errors
// dropped); empty when it cannot run.
inline std::vector<double> samplesFromCommand(const std::string& in_strCommand) {
    std::vector<double> vSamples;
    if (FILE* pPipe = ::popen((in_strCommand + " 2>/dev/null").c_str(), "r")) {
        std::int16_t aBuffer[1024];
        std::size_t uiRead;
        while ((uiRead = std::fread(aBuffer, sizeof(std::int16_t), 1024, pPipe)) > 0)
            vSamples.insert(vSamples.end(), aBuffer, aBuffer + uiRead);
        ::pclose(pPipe);
    }
    return vSamples;
}

// dBFS of a sine peak (sox's synth gain) for a level in dBm0.
inline double dbfsOfDbm0(double in_dDbm0) { return in_dDbm0 + 20.0 * std::log10(22657.0 / 32767.0); }

struct SoxSignalDesc {
    std::vector<SoxTone> vTones;  // empty: digital silence
    double dSeconds;
};

namespace SoxDetail {

inline std::string uniqueBase(const char* in_szWhat) {
    static int s_iCounter = 0;
    return (std::filesystem::temp_directory_path() /
            (std::string(in_szWhat) + std::to_string(::getpid()) + "-" + std::to_string(++s_iCounter)))
        .string();
}

inline bool hasNoise(const SoxSignalDesc& in_desc) {
    for (const SoxTone& t : in_desc.vTones)
        if (t.dFrequency <= 0.0) return true;
    return false;
}

// A signal of sines made apart (one sox run per tone, 16-bit files), noise
// measured and scaled to its level, mixed by sox through the law.
inline std::vector<double> mixedApart(const std::vector<SoxTone>& in_vTones, double in_dSeconds,
                                      const std::string& in_strLaw) {
    const std::string strBase = uniqueBase("voxmantle-tone-");
    const std::string strRaw = " -t raw -r 8000 -c 1 -b 16 -e signed ";
    // sox's white noise has no fixed power: it is measured and scaled to
    // its level when mixed.
    std::ostringstream mix;
    mix << "sox -R -D" << (in_vTones.size() > 1 ? " -m" : "");
    std::vector<std::string> vFiles;
    const auto removeFiles = [&vFiles]() {
        for (const std::string& strFile : vFiles) std::remove(strFile.c_str());
    };
    for (std::size_t i = 0; i < in_vTones.size(); ++i) {
        const std::string strFile = strBase + "-" + std::to_string(i) + ".raw";
        vFiles.push_back(strFile);
        const bool bNoise = in_vTones[i].dFrequency <= 0.0;
        std::ostringstream one;
        one << "sox -R -D -n" << strRaw << strFile << " synth " << in_dSeconds << ' ';
        if (bNoise)
            one << "whitenoise gain -6";
        else
            one << "sine " << in_vTones[i].dFrequency << " gain " << dbfsOfDbm0(in_vTones[i].dLevelDbm0);
        if (std::system((one.str() + " 2>/dev/null").c_str()) != 0) {
            removeFiles();
            return {};
        }
        double dVolume = 1.0;
        if (bNoise) {
            double dSum = 0.0;
            std::size_t uiCount = 0;
            if (FILE* pFile = std::fopen(strFile.c_str(), "rb")) {
                std::int16_t iSample;
                while (std::fread(&iSample, sizeof(iSample), 1, pFile) == 1) {
                    dSum += static_cast<double>(iSample) * iSample;
                    ++uiCount;
                }
                std::fclose(pFile);
            }
            if (uiCount == 0 || dSum <= 0.0) {
                removeFiles();
                return {};
            }
            const double dWanted = 22657.0 * 22657.0 / 2.0 * std::pow(10.0, in_vTones[i].dLevelDbm0 / 10.0);
            dVolume = std::sqrt(dWanted / (dSum / static_cast<double>(uiCount)));
        }
        mix << " -v " << dVolume << strRaw << strFile;
    }
    const std::string strLaw = strBase + ".wav";
    std::vector<double> vSamples;
    if (std::system((mix.str() + " -e " + in_strLaw + " " + strLaw + " 2>/dev/null").c_str()) == 0)
        vSamples = samplesFromCommand("sox -R -D " + strLaw + strRaw + "-");
    removeFiles();
    std::remove(strLaw.c_str());
    return vSamples;
}

} // namespace SoxDetail

// The signals of the specs, each in_dSeconds of its tones mixed (tone
// levels in dBm0; a frequency of 0 is white noise at that level), through
// the G.711 law ("u-law" or "a-law") and decoded back by sox; an empty list
// of tones gives digital silence.  Samples on the 16-bit scale.  Signals of
// sines only are made together by one sox run (an effects chain per
// signal: the sines on channels of their own, mixed by remix at their
// levels) and decoded by a second; those with noise by sox runs of their
// own.  Empty on failure (sox missing).
inline std::vector<std::vector<double>> soxSignals(const std::vector<SoxSignalDesc>& in_vDescs,
                                                   const std::string& in_strLaw = "u-law") {
    std::vector<std::vector<double>> vSignals(in_vDescs.size());
    std::size_t uiChannels = 1;
    std::vector<std::size_t> vTogether;
    for (std::size_t i = 0; i < in_vDescs.size(); ++i) {
        if (SoxDetail::hasNoise(in_vDescs[i])) {
            vSignals[i] = SoxDetail::mixedApart(in_vDescs[i].vTones, in_vDescs[i].dSeconds, in_strLaw);
            if (vSignals[i].empty()) return {};
        } else {
            vTogether.push_back(i);
            uiChannels = std::max(uiChannels, in_vDescs[i].vTones.size());
        }
    }
    if (vTogether.empty()) return vSignals;
    const std::string strLaw = SoxDetail::uniqueBase("voxmantle-signals-") + ".wav";
    std::ostringstream make;
    make << "sox -R -D -r 8000 -c " << uiChannels << " -n -t wav -e " << in_strLaw << " -c 1 " << strLaw;
    std::size_t uiExpected = 0;
    for (std::size_t k = 0; k < vTogether.size(); ++k) {
        const SoxSignalDesc& desc = in_vDescs[vTogether[k]];
        make << (k ? " :" : "") << " synth " << desc.dSeconds;
        for (std::size_t c = 0; c < uiChannels; ++c)
            make << " sine " << (c < desc.vTones.size() ? desc.vTones[c].dFrequency : 1000.0);
        make << " remix ";
        if (desc.vTones.empty()) make << "1v0";
        for (std::size_t c = 0; c < desc.vTones.size(); ++c)
            make << (c ? "," : "") << c + 1 << 'v' << std::pow(10.0, dbfsOfDbm0(desc.vTones[c].dLevelDbm0) / 20.0);
        uiExpected += static_cast<std::size_t>(desc.dSeconds * 8000.0 + 0.5);
    }
    std::vector<double> vAll;
    if (std::system((make.str() + " 2>/dev/null").c_str()) == 0)
        vAll = samplesFromCommand("sox -R -D " + strLaw + " -t raw -r 8000 -c 1 -b 16 -e signed -");
    std::remove(strLaw.c_str());
    if (vAll.size() != uiExpected) return {};
    std::size_t uiAt = 0;
    for (std::size_t i : vTogether) {
        const std::size_t uiLength = static_cast<std::size_t>(in_vDescs[i].dSeconds * 8000.0 + 0.5);
        vSignals[i].assign(vAll.begin() + static_cast<std::ptrdiff_t>(uiAt),
                           vAll.begin() + static_cast<std::ptrdiff_t>(uiAt + uiLength));
        uiAt += uiLength;
    }
    return vSignals;
}

// One signal of soxSignals.
inline std::vector<double> soxSignal(const std::vector<SoxTone>& in_vTones, double in_dSeconds,
                                     const std::string& in_strLaw = "u-law") {
    std::vector<std::vector<double>> v = soxSignals({SoxSignalDesc{in_vTones, in_dSeconds}}, in_strLaw);
    return v.empty() ? std::vector<double>() : std::move(v[0]);
}

// The DTMF frequencies of a key of "123A456B789C*0#D".
inline bool dtmfFrequencies(char in_cKey, double& out_dLow, double& out_dHigh) {
    static const char s_szKeys[] = "123A456B789C*0#D";
    static const double s_adLow[] = {697, 770, 852, 941};
    static const double s_adHigh[] = {1209, 1336, 1477, 1633};
    for (int i = 0; i < 16; ++i) {
        if (s_szKeys[i] == in_cKey) {
            out_dLow = s_adLow[i / 4];
            out_dHigh = s_adHigh[i % 4];
            return true;
        }
    }
    return false;
}

// Two tones whose powers add up to in_dTotalDbm0, the second in_dTwistDb
// above the first.
inline std::vector<SoxTone> dualTone(double in_dLow, double in_dHigh, double in_dTotalDbm0, double in_dTwistDb) {
    const double dRatio = std::pow(10.0, in_dTwistDb / 10.0);
    const double dLow = in_dTotalDbm0 - 10.0 * std::log10(1.0 + dRatio);
    return {{in_dLow, dLow}, {in_dHigh, dLow + in_dTwistDb}};
}

// Audio made by one sox command line from its "synth" on (the synth and
// the effects), through the G.711 law and decoded back: speech-like and
// music-like signals.  Empty on failure.
inline std::vector<double> soxSynth(const std::string& in_strSynthAndEffects, const std::string& in_strLaw = "u-law") {
    static int s_iCounter = 0;
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string strLaw =
        (dir / ("voxmantle-synth-" + std::to_string(::getpid()) + "-" + std::to_string(++s_iCounter) + ".wav")).string();
    std::vector<double> vSamples;
    const std::string strMake = "sox -R -D -n -r 8000 -c 1 -e " + in_strLaw + " " + strLaw + " " + in_strSynthAndEffects;
    if (std::system((strMake + " 2>/dev/null").c_str()) == 0)
        vSamples = samplesFromCommand("sox -R -D " + strLaw + " -t raw -r 8000 -c 1 -b 16 -e signed -");
    std::remove(strLaw.c_str());
    return vSamples;
}

// The mean power of a level in dBm0 on the 16-bit scale.
inline double dbm0Power(double in_dDbm0) { return 22657.0 * 22657.0 / 2.0 * std::pow(10.0, in_dDbm0 / 10.0); }

// in_dSeconds of sox's "whitenoise" or "pinknoise" in its repeatable mode
// (the same samples on every run), 16-bit, not passed through G.711.
inline std::vector<double> soxRepeatableNoise(const std::string& in_strKind, double in_dSeconds) {
    return samplesFromCommand("sox -R -D -n -r 8000 -c 1 -t raw -b 16 -e signed - synth " + std::to_string(in_dSeconds) + " " +
                              in_strKind + " gain -6");
}

// A DTMF key as sox makes it: in_dSeconds of the key at a total level, a
// twist (high tone above the low one, dB) and a frequency offset (share of
// each frequency), through mu-law.  Empty for another character.
struct SoxKeyDesc {
    char cKey;
    double dSeconds;
    double dTotalDbm0 = -10.0;
    double dTwistDb = 0.0;
    double dOffset = 0.0;
};

// The keys of the specs, made together (see soxSignals); empty on failure
// or when a character is not a key.
inline std::vector<std::vector<double>> soxKeys(const std::vector<SoxKeyDesc>& in_vKeys) {
    std::vector<SoxSignalDesc> vDescs;
    for (const SoxKeyDesc& k : in_vKeys) {
        double dLow = 0.0;
        double dHigh = 0.0;
        if (!dtmfFrequencies(k.cKey, dLow, dHigh)) return {};
        vDescs.push_back(
            {dualTone(dLow * (1.0 + k.dOffset), dHigh * (1.0 + k.dOffset), k.dTotalDbm0, k.dTwistDb), k.dSeconds});
    }
    return soxSignals(vDescs);
}

inline std::vector<double> soxKey(char in_cKey, double in_dSeconds, double in_dTotalDbm0 = -10.0, double in_dTwistDb = 0.0,
                                  double in_dOffset = 0.0) {
    std::vector<std::vector<double>> v = soxKeys({SoxKeyDesc{in_cKey, in_dSeconds, in_dTotalDbm0, in_dTwistDb, in_dOffset}});
    return v.empty() ? std::vector<double>() : std::move(v[0]);
}

} // namespace Test
} // namespace Telvaro

#endif
