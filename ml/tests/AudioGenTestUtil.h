// Test helpers for the generators over annotated audio: WAV files made by
// sox (tones, silence, repeatable white noise, DTMF-like pairs at 8 kHz,
// 16-bit or mu-law), annotated through our audio library, audio feature
// computers, and a numpy reference that windows the same samples (read
// back by sox) and computes the same features and targets.
#ifndef TELVARO_ML_TESTS_AUDIOGENTESTUTIL_H
#define TELVARO_ML_TESTS_AUDIOGENTESTUTIL_H

#include "MLTestUtil.h"

#include <telvaro/AudioFeatureComputerImpl.h>
#include <telvaro/MLAudioFileDataGenerator.h>
#include <telvaro/audio/AnnotatedFile.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace MLTest {

using Telvaro::Audio::AnnotatedFile;
typedef AnnotatedFile::Annotation Annotation;

// One piece of audio: "silence", "tone" (f1), "noise", "dtmf" (f1 + f2).
struct AudioPart {
    std::string strKind;
    double dSeconds;
    int f1 = 0;
    int f2 = 0;
};

inline const char* sox() { return "/usr/bin/sox"; }

// Builds in_strPath from the parts (mono, 8 kHz), 16-bit linear or mu-law:
// the same bytes on every run (sox in its repeatable mode, -R).  The noise
// parts are stretches, one after the other, of one repeatable white noise
// from in_dNoiseFrom seconds on: a file that must hold other noise than
// another one (checking against training) is given another start.
inline bool makeWav(const std::string& in_strDir, const std::string& in_strPath, const std::vector<AudioPart>& in_vParts,
                    bool in_bULaw, double in_dNoiseFrom = 0.0) {
    std::vector<std::string> vConcat{sox(), "-R"};
    int i = 0;
    double dNoiseFrom = in_dNoiseFrom;
    for (const AudioPart& p : in_vParts) {
        const std::string strPart = in_strDir + "/part" + std::to_string(i++) + ".wav";
        const std::string strDur = std::to_string(p.dSeconds);
        std::vector<std::string> v{sox(), "-R", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", strPart};
        if (p.strKind == "silence") {
            v.insert(v.end(), {"trim", "0", strDur});
        } else if (p.strKind == "tone") {
            v.insert(v.end(), {"synth", strDur, "sine", std::to_string(p.f1), "vol", "0.5"});
        } else if (p.strKind == "noise") {
            v.insert(v.end(), {"synth", std::to_string(dNoiseFrom + p.dSeconds), "whitenoise", "vol", "0.3", "trim",
                               std::to_string(dNoiseFrom), strDur});
            dNoiseFrom += p.dSeconds;
        } else {
            v.insert(v.end(), {"synth", strDur, "sine", std::to_string(p.f1), "synth", strDur, "sine", "mix",
                               std::to_string(p.f2), "vol", "0.4"});
        }
        if (run(v, "/dev/null", "/dev/null") != 0) return false;
        vConcat.push_back(strPart);
    }
    if (in_bULaw)
        vConcat.insert(vConcat.end(), {"-e", "u-law", "-b", "8"});
    vConcat.push_back(in_strPath);
    return run(vConcat, "/dev/null", "/dev/null") == 0;
}

inline bool annotate(const std::string& in_strPath, const std::vector<Annotation>& in_vAnnotations) {
    for (const Annotation& a : in_vAnnotations)
        if (!AnnotatedFile::addAnnotation(in_strPath, a)) return false;
    return true;
}

inline Telvaro::MachineLearning::AudioFileDataGenerator::FeatureComputerHandle makeComputer(
    const std::vector<std::string>& in_vNames) {
    Telvaro::Audio::FeatureComputerWithInputsImpl* pComputer = new Telvaro::Audio::FeatureComputerWithInputsImpl();
    Telvaro::MachineLearning::AudioFileDataGenerator::FeatureComputerHandle h(pComputer);
    if (!pComputer->configure(in_vNames)) return Telvaro::MachineLearning::AudioFileDataGenerator::FeatureComputerHandle();
    return h;
}

// One window as the reference or the generator gives it.
struct Window {
    double dTime;
    std::vector<double> vInput;
    std::vector<double> vTarget;
};

// The reference: windows of in_uiLength samples every in_uiHop samples of
// the file's samples (decoded by sox), the features "spectrum" (Hann
// window, power of the first half of the bins, normalised to sum 1),
// "spectralrange-<Hz>-<width>_spectrum" (the bins within the width of the
// bin nearest the frequency, then the frequency's offset from that bin in
// bins), "max" and "sumsquaredamplitude" as named in in_vFeatures, and one target
// component per entry of in_vClasses (each a list of [start, stop]
// intervals in seconds: on when start + 1e-6 < t <= stop + 1e-6 for the
// window's end time t), plus the "none of them" component when in_bOther.
inline const char* referenceScript() {
    return R"PY(
import sys
import numpy as np
raw, length, hop, feats, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].split(","), sys.argv[5]
other = sys.argv[6] == "1"
classes = []
for intervals in sys.argv[7:]:
    iv = []
    for pair in intervals.split(";"):
        if pair:
            s, e = pair.split(":")
            iv.append((float(s), float(e)))
    classes.append(iv)
x = np.fromfile(raw, dtype="<f8")
w = np.hanning(length)
with open(out, "w") as f:
    k = 0
    while k * hop + length <= len(x):
        seg = x[k * hop:k * hop + length]
        t = (length + k * hop) / 8000.0
        v = []
        for name in feats:
            if name == "spectrum":
                p = np.abs(np.fft.rfft(seg * w)[0:length // 2]) ** 2
                s = p.sum()
                v += list(p / s) if s != 0 else list(p)
            elif name.startswith("spectralrange-"):
                # spectralrange-<Hz>-<width Hz>_spectrum
                fr, wd = [int(a) for a in name.split("_")[0].split("-")[1:3]]
                p = np.abs(np.fft.rfft(seg * w)[0:length // 2]) ** 2
                s = p.sum()
                p = p / s if s != 0 else p
                bw = 4000.0 / (length // 2)
                c = int(np.floor(fr / bw + 0.5))
                r = int(np.ceil(wd / bw))
                v += list(p[c - r:c + r + 1]) + [(fr - c * bw) / bw]
            elif name == "max":
                v.append(seg.max())
            elif name == "sumsquaredamplitude":
                v.append((seg ** 2).sum())
        tg = []
        for iv in classes:
            tg.append(1.0 if any(s + 1e-6 < t <= e + 1e-6 for s, e in iv) else 0.0)
        if other:
            tg.append(0.0 if 1.0 in tg else 1.0)
        f.write(repr(t) + " | " + " ".join(repr(float(a)) for a in v) + " | " + " ".join(repr(a) for a in tg) + "\n")
        k += 1
)PY";
}

inline bool reference(const std::string& in_strDir, const std::string& in_strWav, unsigned in_uiLength, unsigned in_uiHop,
                      const std::vector<std::string>& in_vFeatures,
                      const std::vector<std::vector<std::pair<double, double> > >& in_vClasses, bool in_bOther,
                      std::vector<Window>& out_vWindows) {
    const std::string strRaw = in_strDir + "/ref.f64";
    if (run({sox(), "-R", in_strWav, "-t", "raw", "-e", "floating-point", "-b", "64", "-L", strRaw}, "/dev/null",
            "/dev/null") != 0)
        return false;
    writeFile(in_strDir + "/ref.py", referenceScript());
    std::string strFeatures;
    for (const std::string& s : in_vFeatures) strFeatures += (strFeatures.empty() ? "" : ",") + s;
    std::vector<std::string> vArgs{"/usr/bin/python3", in_strDir + "/ref.py", strRaw, std::to_string(in_uiLength),
                                   std::to_string(in_uiHop), strFeatures, in_strDir + "/ref.out",
                                   in_bOther ? "1" : "0"};
    for (const auto& vIntervals : in_vClasses) {
        std::ostringstream intervals;
        intervals.precision(17);
        for (const auto& iv : vIntervals) intervals << iv.first << ":" << iv.second << ";";
        vArgs.push_back(intervals.str());
    }
    if (run(vArgs) != 0) return false;
    std::istringstream in(readFile(in_strDir + "/ref.out"));
    std::string strLine;
    out_vWindows.clear();
    while (std::getline(in, strLine)) {
        Window w;
        std::istringstream line(strLine);
        std::string strSep;
        line >> w.dTime >> strSep;
        std::string strTok;
        std::vector<double>* pDest = &w.vInput;
        while (line >> strTok) {
            if (strTok == "|") {
                pDest = &w.vTarget;
                continue;
            }
            pDest->push_back(std::stod(strTok));
        }
        out_vWindows.push_back(w);
    }
    return !out_vWindows.empty();
}

// Every window of a pass with the generator's time after each.
template <class Generator>
std::vector<Window> generatorWindows(Generator& io_gen) {
    std::vector<Window> v;
    while (io_gen.generateNext()) {
        Telvaro::Math::DoubleVector in, target;
        io_gen.getInput(in);
        io_gen.getTarget(target);
        v.push_back({io_gen.getCurrentAudioTime(), std::vector<double>(in.begin(), in.end()),
                     std::vector<double>(target.begin(), target.end())});
    }
    return v;
}

// Times within 1e-9 s, features within 1e-9 of the largest reference
// magnitude of the window, targets equal.
inline void expectSameWindows(const std::vector<Window>& in_vExpected, const std::vector<Window>& in_vActual,
                              const std::string& in_strWhat) {
    ASSERT_EQ(in_vExpected.size(), in_vActual.size()) << in_strWhat;
    for (std::size_t k = 0; k < in_vExpected.size(); ++k) {
        const Window& e = in_vExpected[k];
        const Window& a = in_vActual[k];
        ASSERT_NEAR(e.dTime, a.dTime, 1e-9) << in_strWhat << " window " << k;
        ASSERT_EQ(e.vInput.size(), a.vInput.size()) << in_strWhat << " window " << k;
        double dScale = 1e-12;
        for (double d : e.vInput) dScale = std::max(dScale, std::fabs(d));
        for (std::size_t i = 0; i < e.vInput.size(); ++i)
            ASSERT_NEAR(e.vInput[i], a.vInput[i], 1e-9 * dScale) << in_strWhat << " window " << k << " value " << i;
        ASSERT_EQ(e.vTarget, a.vTarget) << in_strWhat << " window " << k << " at " << e.dTime << " s";
    }
}

} // namespace MLTest

#endif
