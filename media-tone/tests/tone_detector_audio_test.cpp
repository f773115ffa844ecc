// The tone detector end to end: G.711 mu-law and A-law audio made by sox
// (tones, cadences, silence, noise) written in 20 ms packets gives start and
// end events for the subscribed signals, each within one hop (32 ms) of the
// end of the first analysis window lying wholly inside the tone (for a
// start) or wholly after it (for an end).  The classifier runs the
// expression language's dual-tone detector over every window.
#include "SoxAudio.h"
#include "ToneDetectorTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Telvaro::Media::ToneDetectorImpl;
using Telvaro::Test::EventLog;
using Telvaro::Test::RecordingObserver;
using Telvaro::Test::ScriptToneClassifier;
using Telvaro::Test::SoxSegment;
using Telvaro::Test::soxNoise;
using Telvaro::Test::soxSilence;
using Telvaro::Test::soxTone;

const double kHop = 0.032;
// Time comparisons allow for rounding.
const double kWithinOneHop = kHop + 1e-9;
const unsigned long kPacketBytes = 160;

struct TimedEvent {
    int iType;
    std::string strName;
    double dTime;  // audio time at the end of the write that gave it
};

// Records every event with the audio time of the write it came from.
class TimingObserver : public Telvaro::MediaEndpointProcessor::Observer {
public:
    TimingObserver(std::vector<TimedEvent>* out_pEvents, const double* in_pNow)
        : m_pEvents(out_pEvents), m_pNow(in_pNow) {}
    void onEvent(const Telvaro::MediaEndpointProcessorEvent& in_event) override {
        const auto* p = dynamic_cast<const ::Media::Signal::Detector::Event*>(&in_event);
        if (p) m_pEvents->push_back(TimedEvent{p->getSigDetEvtType(), p->getSignalName(), *m_pNow});
    }

private:
    std::vector<TimedEvent>* m_pEvents;
    const double* m_pNow;
};

// The end of the first whole window starting at or after t.
double firstWholeWindowEnd(double in_dTime) { return (std::ceil(in_dTime / kHop - 1e-9) + 1.0) * kHop; }

struct Scenario {
    const char* szWhat;
    std::vector<SoxSegment> vSegments;
    // Per output that must report: the tone's output name, then the
    // (start, end) times of its bursts in the audio.
    std::vector<std::pair<std::string, std::vector<std::pair<double, double>>>> vBursts;
};

std::vector<Scenario> scenarios() {
    const std::vector<double> busy = {480, 620}, dial = {350, 440};
    return {
        {"busy cadence after silence",
         {soxSilence(0.3), soxTone(0.5, busy), soxSilence(0.5), soxTone(0.5, busy), soxSilence(0.5),
          soxTone(0.5, busy, -25), soxSilence(0.4)},
         {{"busy_tone", {{0.3, 0.8}, {1.3, 1.8}, {2.3, 2.8}}}}},
        {"dial tone between noise and silence",
         {soxNoise(1.0, -30), soxTone(1.1, dial, -17), soxSilence(0.5)},
         {{"dial_tone", {{1.0, 2.1}}}}},
        {"dial tone then busy, no gap",
         {soxTone(0.7, dial), soxTone(0.55, busy), soxSilence(0.3)},
         {{"busy_tone", {{0.7, 1.25}}}, {"dial_tone", {{0.0, 0.7}}}}},
        {"silence", {soxSilence(1.5)}, {}},
        {"white noise", {soxNoise(1.5, -10)}, {}},
        {"a lone 480 Hz tone", {soxTone(1.0, {480})}, {}},
    };
}

class ToneDetectorAudio : public ::testing::TestWithParam<const char*> {};

TEST_P(ToneDetectorAudio, EventsWithinOneHopOfTheWindowsThatHoldTheTone) {
    const std::string strLaw = GetParam();
    ::Media::Format format;
    ASSERT_TRUE(format.initFrom(strLaw == "u-law" ? ::Media::Format::ePCMU : ::Media::Format::ePCMA));
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(std::string(scenario.szWhat) + ", " + strLaw);
        const std::vector<unsigned char> vAudio = Telvaro::Test::soxG711(scenario.vSegments, strLaw);
        ASSERT_FALSE(vAudio.empty()) << "sox failed";

        auto pCp = new ScriptToneClassifier(
            "pre-connect", "cp",
            {{"busy_tone", "busy", "DualToneDetector<480, 9.6, 620, 12.4>(audio)"},
             {"dial_tone", "dial", "DualToneDetector<350, 7, 440, 8.8>(audio)"}});
        std::unique_ptr<ToneDetectorImpl> pTemplate = Telvaro::Test::makeDetector({pCp});
        ASSERT_TRUE(pTemplate);
        // Used the factory's way: a partial clone of a started template.
        std::unique_ptr<ToneDetectorImpl> pDetector(pTemplate->partialClone());
        std::vector<TimedEvent> vEvents;
        double dNow = 0.0;
        const auto key = pDetector->addObserver(new TimingObserver(&vEvents, &dNow));
        ASSERT_TRUE(pDetector->startDetection("busy", key));
        ASSERT_TRUE(pDetector->startDetection("dial", key));

        for (std::size_t uiAt = 0; uiAt < vAudio.size(); uiAt += kPacketBytes) {
            const unsigned long ulLength =
                static_cast<unsigned long>(std::min<std::size_t>(kPacketBytes, vAudio.size() - uiAt));
            dNow = static_cast<double>(uiAt + ulLength) / 8000.0;
            ASSERT_TRUE(pDetector->writeData(vAudio.data() + uiAt, ulLength, 0, format));
        }

        std::size_t uiExpected = 0;
        for (const auto& output : scenario.vBursts) {
            std::vector<TimedEvent> vOfOutput;
            for (const TimedEvent& e : vEvents)
                if (e.strName == output.first) vOfOutput.push_back(e);
            ASSERT_EQ(2 * output.second.size(), vOfOutput.size()) << output.first;
            for (std::size_t i = 0; i < output.second.size(); ++i) {
                const double dStart = firstWholeWindowEnd(output.second[i].first);
                const double dEnd = firstWholeWindowEnd(output.second[i].second);
                EXPECT_EQ(0, vOfOutput[2 * i].iType) << output.first << " burst " << i;
                EXPECT_NEAR(dStart, vOfOutput[2 * i].dTime, kWithinOneHop) << output.first << " start of burst " << i;
                EXPECT_EQ(1, vOfOutput[2 * i + 1].iType) << output.first << " burst " << i;
                EXPECT_NEAR(dEnd, vOfOutput[2 * i + 1].dTime, kWithinOneHop) << output.first << " end of burst " << i;
            }
            uiExpected += vOfOutput.size();
        }
        // Nothing else was reported.
        EXPECT_EQ(uiExpected, vEvents.size());
        pDetector->removeObserver(key);
    }
}

INSTANTIATE_TEST_SUITE_P(Laws, ToneDetectorAudio, ::testing::Values("u-law", "a-law"));

} // namespace
