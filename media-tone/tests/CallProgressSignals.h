// Call-progress test signals made by numpy (through /usr/bin/python3): mu-law
// bytes at 8 kHz from a list of segments, each a dual or single tone, white
// noise, digital silence, a speech-like or a music-like passage, at a level
// in dBm0 (a tone's level is that of all its frequencies together), with
// white noise of its own added when asked.  Random draws (noise, phases,
// syllables, notes) come from a fixed seed.
#ifndef TELVARO_MEDIA_TONE_TESTS_CALLPROGRESSSIGNALS_H
#define TELVARO_MEDIA_TONE_TESTS_CALLPROGRESSSIGNALS_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Telvaro {
namespace Test {

struct CpSegment {
    const char* szKind;  // "tone", "sil", "noise", "speech", "music"
    double dSeconds;
    double dLevelDbm0;
    std::vector<double> vFrequencies;  // for "tone"
    double dNoiseDbm0;                 // white noise added; above 0: none
};

inline CpSegment cpTone(double in_dSeconds, std::vector<double> in_vFrequencies, double in_dLevel = -13.0,
                        double in_dNoise = 1.0) {
    return CpSegment{"tone", in_dSeconds, in_dLevel, in_vFrequencies, in_dNoise};
}
inline CpSegment cpSilence(double in_dSeconds, double in_dNoise = 1.0) {
    return CpSegment{"sil", in_dSeconds, 0.0, {}, in_dNoise};
}
inline CpSegment cpPassage(const char* in_szKind, double in_dSeconds, double in_dLevel) {
    return CpSegment{in_szKind, in_dSeconds, in_dLevel, {}, 1.0};
}

inline const char* callProgressSignalScript() {
    return R"PY(
import sys, warnings
warnings.simplefilter('ignore')
import numpy as np, audioop
R = 8000
A0 = 22657.0 / np.sqrt(2)  # RMS of a sine at 0 dBm0
def rms(db): return A0 * 10 ** (db / 20)
def resonate(src, F, B):
    r = np.exp(-np.pi * B / R); a1, a2 = 2 * r * np.cos(2 * np.pi * F / R), -r * r
    o = np.empty(len(src)); z1 = z2 = 0.0
    for k in range(len(src)):
        v = src[k] + a1 * z1 + a2 * z2; z2 = z1; z1 = v; o[k] = v
    return o
# argv: a folder, then per signal its seed and its segments, the signals
# separated by '+'; signal i is written to <folder>/<i>.raw.
def signal(seed, segments):
    rng = np.random.default_rng(seed)
    out = []
    for seg in segments:
        p = seg.split(',')
        kind, sec, lev, noise = p[0], float(p[1]), float(p[2]), float(p[3])
        n = int(round(sec * R)); t = np.arange(n) / R; x = np.zeros(n)
        if kind == 'tone':
            fs = [float(f) for f in p[4:]]
            for f in fs: x += np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi))
            x *= rms(lev) / np.sqrt(len(fs) / 2.0)
        elif kind == 'noise':
            x = rng.normal(0, rms(lev), n)
        elif kind == 'speech':
            # syllables: a pulse train at a gliding pitch through three moving
            # formants, with pauses between them
            i = 0
            while i < n:
                L = min(int(R * rng.uniform(0.12, 0.35)), n - i)
                f0 = rng.uniform(95, 230) * np.linspace(1, rng.uniform(0.8, 1.25), L)
                src = (np.diff(np.floor(np.cumsum(f0 / R)), prepend=0) > 0) + 0.02 * rng.normal(size=L)
                y = sum(resonate(src, rng.uniform(lo, hi), b) for lo, hi, b in ((300, 900, 80), (900, 2400, 120), (2400, 3400, 200)))
                x[i:i + L] = y * np.hanning(L); i += L + int(R * rng.uniform(0.03, 0.25))
            x *= rms(lev) / max(np.sqrt(np.mean(x ** 2)), 1e-9)
        elif kind == 'music':
            # two voices of notes of the tempered scale with five decaying harmonics
            for voice in range(2):
                i = 0
                while i < n:
                    L = min(int(R * rng.uniform(0.15, 0.9)), n - i); f = 220 * 2 ** (rng.integers(-5, 20) / 12)
                    tt = np.arange(L) / R
                    y = sum(np.sin(2 * np.pi * f * h * tt) / h for h in range(1, 6) if f * h < 3800)
                    x[i:i + L] += y * np.exp(-tt * rng.uniform(0.5, 4)); i += L
            x *= rms(lev) / max(np.sqrt(np.mean(x ** 2)), 1e-9)
        if noise <= 0: x += rng.normal(0, rms(noise), n)
        out.append(x)
    x = np.clip(np.concatenate(out), -32767, 32767).astype('<i2')
    return audioop.lin2ulaw(x.tobytes(), 2)
groups = [[]]
for a in sys.argv[2:]:
    if a == '+': groups.append([])
    else: groups[-1].append(a)
for i, g in enumerate(groups):
    with open('%s/%d.raw' % (sys.argv[1], i), 'wb') as f: f.write(signal(int(g[0]), g[1:]))
)PY";
}

struct CpSignal {
    std::vector<CpSegment> vSegments;
    unsigned uiSeed;
};

// Mu-law bytes of each signal, all made by one python run (each signal from
// its own seed, as callProgressSignal makes it); empty when python or numpy
// fails.
inline std::vector<std::vector<unsigned char>> callProgressSignals(const std::vector<CpSignal>& in_vSignals) {
    char szDir[] = "/tmp/voxmantle-cpsignal-XXXXXX";
    if (in_vSignals.empty() || ::mkdtemp(szDir) == nullptr) return {};
    const std::string strDir = szDir;
    std::ofstream(strDir + "/make.py") << callProgressSignalScript();
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 " << strDir << "/make.py " << strDir;
    for (std::size_t i = 0; i < in_vSignals.size(); ++i) {
        cmd << (i ? " +" : "") << ' ' << in_vSignals[i].uiSeed;
        for (const CpSegment& s : in_vSignals[i].vSegments) {
            cmd << ' ' << s.szKind << ',' << s.dSeconds << ',' << s.dLevelDbm0 << ',' << s.dNoiseDbm0;
            for (double f : s.vFrequencies) cmd << ',' << f;
        }
    }
    cmd << " 2>/dev/null";
    std::vector<std::vector<unsigned char>> v;
    const bool bMade = std::system(cmd.str().c_str()) == 0;
    for (std::size_t i = 0; i < in_vSignals.size(); ++i) {
        const std::string strFile = strDir + "/" + std::to_string(i) + ".raw";
        if (bMade) {
            std::ifstream in(strFile, std::ios::binary);
            v.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::remove(strFile.c_str());
    }
    std::remove((strDir + "/make.py").c_str());
    ::rmdir(strDir.c_str());
    for (const auto& signal : v)
        if (signal.empty()) return {};
    return v;
}

// Mu-law bytes of the segments; empty when python or numpy fails.
inline std::vector<unsigned char> callProgressSignal(const std::vector<CpSegment>& in_vSegments, unsigned in_uiSeed) {
    std::vector<std::vector<unsigned char>> v = callProgressSignals({CpSignal{in_vSegments, in_uiSeed}});
    return v.empty() ? std::vector<unsigned char>() : std::move(v[0]);
}

} // namespace Test
} // namespace Telvaro

#endif
