// The daemon's D-channel trace decoding: Q.931 frames to text
// (KPriDDecodeQ931) against the kit's own Q.931 parser on the same frames,
// so the ratio shows what the text costs; Q.921 frames to text; and caller
// names decoded from Facility elements (the asn1c BER coder) and from
// Display elements.
#include "KPriDDecode.h"

#include <CallerNameTool.h>
#include <q931_msg.h>

#include <log4cplus/logger.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

typedef std::vector<unsigned char> Frame;

// The frames of one call (SETUP with five elements, CALL PROCEEDING,
// ALERTING, CONNECT, CONNECT ACK, DISCONNECT, RELEASE, RELEASE COMPLETE),
// each behind its 4-octet LAPD header.
const std::vector<Frame>& callFrames() {
    // Built once on first use and shared by both Q.931 benchmarks, so the building is never timed.
    static const std::vector<Frame> frames = [] {
        const std::vector<Frame> q931 = {
            {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA2, 0x18, 0x03, 0xA9, 0x83, 0x81, 0x1E, 0x02,
             0x82, 0x83, 0x6C, 0x06, 0x21, 0x83, '5', '5', '5', '1', 0x70, 0x05, 0xA1, '4', '0', '0', '0', 0x28, 0x05,
             'A', 'l', 'i', 'c', 'e'},
            {0x08, 0x02, 0x80, 0x01, 0x02, 0x18, 0x03, 0xA9, 0x83, 0x81},
            {0x08, 0x02, 0x80, 0x01, 0x01, 0x1E, 0x02, 0x81, 0x88},
            {0x08, 0x02, 0x80, 0x01, 0x07},
            {0x08, 0x02, 0x00, 0x01, 0x0F},
            {0x08, 0x02, 0x80, 0x01, 0x45, 0x08, 0x02, 0x80, 0x90},
            {0x08, 0x02, 0x00, 0x01, 0x4D, 0x08, 0x02, 0x82, 0x9F},
            {0x08, 0x02, 0x80, 0x01, 0x5A}};
        std::vector<Frame> v;
        for (const Frame& q : q931) {
            // The same header goes in front of every body, so each frame is 4 octets longer than
            // its Q.931 body.
            Frame f = {0x00, 0x01, 0x00, 0x00};
            f.insert(f.end(), q.begin(), q.end());
            v.push_back(f);
        }
        return v;
    }();
    return frames;
}

// Each pass decodes all eight frames in order, headers included. The decoder returns heap text
// that is released with std::free, so the allocation counts in the time, and each frame is counted
// as one item.
void BM_Q931Text(benchmark::State& state) {
    KPriDDecodeQ931 decoder;
    const std::vector<Frame>& frames = callFrames();
    for (auto _ : state) {
        for (const Frame& f : frames) {
            char* p = decoder.decode(f.data(), static_cast<int>(f.size()));
            benchmark::DoNotOptimize(p);
            std::free(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames.size()));
}
BENCHMARK(BM_Q931Text);

// Runs the same frames as BM_Q931Text through the kit's parser, starting 4 octets in so that only
// the Q.931 body is parsed. A fresh Q931Message per frame keeps one frame's elements out of the
// next, and reading the element count keeps the parse from being optimised away.
void BM_Q931KitParser(benchmark::State& state) {
    const std::vector<Frame>& frames = callFrames();
    for (auto _ : state) {
        for (const Frame& f : frames) {
            isdnkit::Q931Message m;
            benchmark::DoNotOptimize(m.decode(f.data() + 4, f.size() - 4));
            benchmark::DoNotOptimize(m.elements().size());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames.size()));
}
BENCHMARK(BM_Q931KitParser);

// A single 4-octet frame decoded again and again. Its text is freed with std::free every pass, as
// in BM_Q931Text.
void BM_Q921Text(benchmark::State& state) {
    KPriDDecodeQ921 decoder;
    const Frame rr = {0x02, 0x01, 0x01, 0x05};
    for (auto _ : state) {
        char* p = decoder.decode(rr.data(), static_cast<int>(rr.size()));
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Q921Text);

// The contents are taken by value, and the factory is given a pointer into that copy along with
// its size. The returned element is owned by the unique_ptr.
std::unique_ptr<PSTN::ISDN::IE> element(unsigned char in_ucId, Frame in_contents) {
    unsigned char* p = in_contents.data();
    return std::unique_ptr<PSTN::ISDN::IE>(
        PSTN::ISDN::InformationElementFactory::getNewInformationElement(0, in_ucId, in_contents.size(), p, false));
}

void BM_CallerNameFacility(benchmark::State& state) {
    // Logging is off so that any log output from decode stays out of the timing.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    std::vector<unsigned char> contents;
    // Encoding happens once, outside the loop, so only decode is measured.
    Telvaro::KorvaniISDNCallerNameTool::encode("John Smith", contents);
    const std::unique_ptr<PSTN::ISDN::IE> pIE = element(0x1C, contents);
    std::string strName;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Telvaro::KorvaniISDNCallerNameTool::decode(*pIE, strName));
    }
    // Checks the name the last decode produced, which confirms the encode and decode round trip.
    if (strName != "John Smith") state.SkipWithError("wrong name");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallerNameFacility);

// The Display contents are the name's characters as they stand. Unlike the Facility case, the
// decoded name is not checked here.
void BM_CallerNameDisplay(benchmark::State& state) {
    const std::unique_ptr<PSTN::ISDN::IE> pIE = element(0x28, {'J', 'o', 'h', 'n', ' ', 'S', 'm', 'i', 't', 'h'});
    std::string strName;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Telvaro::KorvaniISDNCallerNameTool::decode(*pIE, strName));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallerNameDisplay);

} // namespace
