// Training windows per second through the tone-detector training generator
// on a 10-minute annotated 8 kHz file (tones of 440 and 620 Hz, silence and
// noise, annotated SF_440 and SF_620), two classes, 32 ms windows every
// 16 ms, the spectral range of the class as input; beside it the same
// windowing, spectrum, spectral range and targets done by numpy on the
// same file, one window at a time as the generator does, and vectorised
// over all windows at once.  numpy is timed by Python itself (interpreter
// start-up not counted, reading the file counted as ours is).  The ratios
// are taken in CPU time (ours: "CPU"; numpy: "Time", Python's
// process_time), since the machine may be shared; numpy's elapsed time is
// the counter wall_ms, ours the column "Time".
#include "BenchUtil.h"

#include <telvaro/AudioFeatureComputerImpl.h>
#include <telvaro/MLAudioSetDataGeneratorForToneDetector.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Telvaro::MachineLearning;
typedef Telvaro::Audio::AnnotatedFile AnnotatedFile;
typedef AnnotatedFile::Annotation Annotation;

const int kSeconds = 600;
const int kRate = 8000;
const char kFeature[] = "spectralrange-440-40_spectrum";

void addU16(std::string& io, unsigned v) {
    io += static_cast<char>(v & 0xff);
    io += static_cast<char>((v >> 8) & 0xff);
}
void addU32(std::string& io, unsigned v) {
    addU16(io, v & 0xffff);
    addU16(io, v >> 16);
}

struct Fixture {
    std::string strDir, strWav, strList;
    // Per class: the annotated intervals.
    std::vector<std::pair<double, double> > v440, v620;

    Fixture() {
        char szDir[] = "/tmp/voxmantle-bench-XXXXXX";
        if (!::mkdtemp(szDir)) return;
        strDir = szDir;
        strWav = strDir + "/training.wav";
        strList = strDir + "/set.lst";
        // Segments of 2 s: 440 Hz, silence, 620 Hz, noise, ...
        std::mt19937 gen(5);
        std::normal_distribution<double> noise(0.0, 1500.0);
        std::string strData;
        strData.reserve(static_cast<std::size_t>(kSeconds) * kRate * 2);
        for (int i = 0; i < kSeconds * kRate; ++i) {
            const int iSegment = (i / (2 * kRate)) % 4;
            double d = 0.0;
            if (iSegment == 0) d = 9000.0 * std::sin(2 * M_PI * 440.0 * i / kRate);
            if (iSegment == 2) d = 9000.0 * std::sin(2 * M_PI * 620.0 * i / kRate);
            if (iSegment == 3) d = noise(gen);
            addU16(strData, static_cast<unsigned>(static_cast<int>(std::lround(d))) & 0xffff);
        }
        std::string strFile = "RIFF";
        addU32(strFile, static_cast<unsigned>(36 + strData.size()));
        strFile += "WAVEfmt ";
        addU32(strFile, 16);
        addU16(strFile, 1);
        addU16(strFile, 1);
        addU32(strFile, kRate);
        addU32(strFile, kRate * 2);
        addU16(strFile, 2);
        addU16(strFile, 16);
        strFile += "data";
        addU32(strFile, static_cast<unsigned>(strData.size()));
        strFile += strData;
        // Annotations inside each tone segment, not on its edges.
        AnnotatedFile file;
        std::istringstream in(strFile);
        file.readFromWAV(in);
        for (int s = 0; s < kSeconds; s += 8) {
            file.m_vAnnotations.push_back(Annotation(static_cast<Annotation::AnnotationType>(440), s + 0.05, s + 1.95));
            file.m_vAnnotations.push_back(Annotation(static_cast<Annotation::AnnotationType>(620), s + 4.05, s + 5.95));
            v440.push_back({s + 0.05, s + 1.95});
            v620.push_back({s + 4.05, s + 5.95});
        }
        std::ofstream out(strWav, std::ios::binary);
        file.writeToWAV(out);
        std::ofstream(strList) << strWav << "\n";
    }
    ~Fixture() {
        std::remove(strWav.c_str());
        std::remove(strList.c_str());
        std::remove((strDir + "/ref.py").c_str());
        std::remove((strDir + "/classes.txt").c_str());
        ::rmdir(strDir.c_str());
    }
};

Fixture& fixture() {
    static Fixture s_fixture;
    return s_fixture;
}

AudioSetDataGeneratorForToneDetector::Config toneConfig() {
    AudioSetDataGeneratorForToneDetector::Config c;
    Telvaro::Audio::FeatureComputerWithInputsImpl* pComputer = new Telvaro::Audio::FeatureComputerWithInputsImpl();
    c.m_audioGenConfig.m_pFeatureComputer = AudioFileDataGenerator::FeatureComputerHandle(pComputer);
    pComputer->configure({kFeature});
    c.m_audioGenConfig.m_audioConfig.m_uiWindowSizeMs = 32;
    c.m_audioGenConfig.m_audioConfig.m_uiWindowOverlapMs = 16;
    c.m_audioGenConfig.m_vClasses = {"SF_440", "SF_620", "OTHER"};
    c.m_strFeatureName = kFeature;
    c.m_strFixParamName = "spectralrange.widthHz";
    c.m_iFixParamValue = 40;
    c.m_strVariableParamName = "spectralrange.frequencyHz";
    return c;
}

// Arg 0: preparing the set (reading the file's annotations) is timed with
// the passes; arg 1: only the passes.
void BM_ToneTrainingGenerator(benchmark::State& state) {
    BenchUtil::quietLoggers();
    Fixture& f = fixture();
    const bool bPassesOnly = state.range(0) == 1;
    std::int64_t iWindows = 0;
    for (auto _ : state) {
        if (bPassesOnly) state.PauseTiming();
        AudioSetDataGeneratorForToneDetector gen;
        if (!gen.configure(toneConfig()) || !gen.setCurrentFilename(f.strList.c_str())) {
            state.SkipWithError("the generator refused the file");
            break;
        }
        if (bPassesOnly) state.ResumeTiming();
        if (!gen.gotoStart()) {
            state.SkipWithError("the generator could not start");
            break;
        }
        Telvaro::Math::DoubleVector in, target;
        double dCheck = 0.0;
        while (gen.generateNext()) {
            gen.getInput(in);
            gen.getTarget(target);
            dCheck += target[0];
            ++iWindows;
        }
        benchmark::DoNotOptimize(dCheck);
    }
    state.SetItemsProcessed(iWindows);
    state.SetLabel(bPassesOnly ? "ours, passes only" : "ours, reading the set and the passes");
}
// CPU time, as Python's process_time measures numpy: the machine is shared.
BENCHMARK(BM_ToneTrainingGenerator)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

const char* const s_szNumpy = R"PY(
import sys, time
import numpy as np
start, wall = time.process_time(), time.perf_counter()
wav, mode = sys.argv[1], sys.argv[2]
classes = []
for line in open(sys.argv[3]):
    f, iv = line.split()
    classes.append((int(f), [tuple(float(a) for a in p.split(":")) for p in iv.split(",") if p]))
raw = open(wav, "rb").read()
pos = 12
while raw[pos:pos + 4] != b"data":
    pos += 8 + int.from_bytes(raw[pos + 4:pos + 8], "little")
n = int.from_bytes(raw[pos + 4:pos + 8], "little")
x = np.frombuffer(raw, dtype="<i2", count=n // 2, offset=pos + 8) / 32768.0
L, hop = 256, 128
win = np.hanning(L)
bw = 4000.0 / (L // 2)
count = 0
for fr, iv in classes:
    c, r = int(np.floor(fr / bw + 0.5)), int(np.ceil(40 / bw))
    rel = (fr - c * bw) / bw
    starts = np.array([s for s, e in iv])
    stops = np.array([e for s, e in iv])
    if mode == "loop":
        k = 0
        while k * hop + L <= len(x):
            seg = x[k * hop:k * hop + L]
            p = np.abs(np.fft.rfft(seg * win)[0:L // 2]) ** 2
            s = p.sum()
            if s != 0:
                p = p / s
            feat = np.append(p[c - r:c + r + 1], rel)
            t = (L + k * hop) / 8000.0
            on = bool(np.any((starts + 1e-6 < t) & (t <= stops + 1e-6)))
            target = (1.0, 0.0) if on else (0.0, 1.0)
            count += 1
            k += 1
    else:
        K = (len(x) - L) // hop + 1
        frames = np.lib.stride_tricks.as_strided(x, shape=(K, L), strides=(x.strides[0] * hop, x.strides[0]))
        p = np.abs(np.fft.rfft(frames * win, axis=1)[:, 0:L // 2]) ** 2
        s = p.sum(axis=1, keepdims=True)
        p = np.divide(p, s, out=p.copy(), where=s != 0)
        feat = np.hstack([p[:, c - r:c + r + 1], np.full((K, 1), rel)])
        t = (L + np.arange(K) * hop) / 8000.0
        on = np.zeros(K, dtype=bool)
        for s0, e0 in iv:
            on |= (s0 + 1e-6 < t) & (t <= e0 + 1e-6)
        target = np.stack([on * 1.0, 1.0 - on], axis=1)
        count += K
print(time.process_time() - start, time.perf_counter() - wall, count)
)PY";

void BM_NumpyToneTraining(benchmark::State& state) {
    Fixture& f = fixture();
    const bool bLoop = state.range(0) == 0;
    std::ofstream(f.strDir + "/ref.py") << s_szNumpy;
    {
        std::ofstream classes(f.strDir + "/classes.txt");
        for (const auto* pClass : {&f.v440, &f.v620}) {
            classes << (pClass == &f.v440 ? "440 " : "620 ");
            for (const auto& iv : *pClass) classes << iv.first << ":" << iv.second << ",";
            classes << "\n";
        }
    }
    const std::string strCommand = "/usr/bin/python3 " + f.strDir + "/ref.py " + f.strWav + (bLoop ? " loop " : " vector ") +
                                   f.strDir + "/classes.txt";
    std::int64_t iWindows = 0;
    double dWallSeconds = 0.0;
    for (auto _ : state) {
        double dSeconds = -1.0, dWall = 0.0;
        long lCount = 0;
        if (FILE* p = ::popen(strCommand.c_str(), "r")) {
            if (std::fscanf(p, "%lf %lf %ld", &dSeconds, &dWall, &lCount) != 3) dSeconds = -1.0;
            ::pclose(p);
        }
        if (dSeconds <= 0.0) {
            state.SkipWithError("/usr/bin/python3 with numpy is needed");
            break;
        }
        state.SetIterationTime(dSeconds);
        dWallSeconds += dWall;
        iWindows += lCount;
    }
    state.SetItemsProcessed(iWindows);
    // numpy's time (the column "Time" holds its CPU time), per iteration.
    state.counters["wall_ms"] = benchmark::Counter(1000.0 * dWallSeconds, benchmark::Counter::kAvgIterations);
    state.SetLabel(bLoop ? "numpy, one window at a time" : "numpy, all windows at once");
}
BENCHMARK(BM_NumpyToneTraining)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
