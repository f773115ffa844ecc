// Loading a large PSTN configuration (64 spans, 2,000 B-channel ranges):
// the whole load (parse, RelaxNG validation, model building, final checks)
// against libxml2's own parse and validation of the same file in the same
// run.  The goal is a load at most twice as long as libxml2 alone.
#include <telvaro/pstn/XmlConfig.h>

#include <xml/XmlUtil.h>

#include "BenchUtil.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/relaxng.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

const int s_iBoards = 16;         // 4 E1 spans each: 64 spans
const int s_iSpansPerBoard = 4;
const int s_iRanges = 2000;

std::string schemaFile() { return std::string(VOXMANTLE_PSTN_SCHEMA_DIR) + "/pstn-config.rng"; }

const char* const s_szAudio =
    "      <audio defaultPcmLaw=\"PCMA\" toneSetName=\"europe\" voicePacketLengthInMs=\"20\">\n"
    "        <EchoCancellation type=\"HARDWARE\" mode=\"NORMAL\" comfortNoiseMode=\"NORMAL\" "
    "tailDisplacementInMs=\"0\" doubleTalkBehavior=\"OPTIMAL\"/>\n"
    "        <AcousticEchoCancellation type=\"HARDWARE\" mode=\"DISABLED\"/>\n"
    "        <LevelControl type=\"HARDWARE\" mode=\"MANUAL\" direction=\"ALL\" gainIndB=\"-2\"/>\n"
    "        <BackgroundNoiseAttenuation type=\"HARDWARE\" mode=\"DISABLED\" direction=\"ALL\" attenuationIndB=\"0\"/>\n"
    "        <DTMFRemoval type=\"HARDWARE\" mode=\"ENABLED\" direction=\"ALL\"/>\n"
    "      </audio>\n";

// 16 E1 boards of 4 spans, one physical configuration and one FAS group per
// board, 32 channel groups; each span puts one-channel ranges of its time
// slots into the groups, 2,000 ranges in all.
std::string generatedConfiguration() {
    std::string strXml = "<?xml version=\"1.0\"?>\n<pstnConfiguration>\n  <providers>\n    <korvani>\n"
                         "      <BChannelsThreads count=\"8\" priority=\"HIGHEST\"/>\n"
                         "      <DChannelsThreads count=\"2\" priority=\"HIGHEST\"/>\n    </korvani>\n  </providers>\n"
                         "  <boards>\n";
    int iLinkbay = 0;
    for (int b = 1; b <= s_iBoards; ++b) {
        strXml += "    <korvaniDigitalBoard ID=\"" + std::to_string(b) + "\" displayName=\"Board " + std::to_string(b) +
                  "\" model=\"KVD-400\">\n";
        for (int s = 1; s <= s_iSpansPerBoard; ++s)
            strXml += "      <span ID=\"" + std::to_string(s) + "\" displayName=\"Span " + std::to_string(s) +
                      "\" linkbay=\"" + std::to_string(++iLinkbay) + "\"/>\n";
        strXml += "    </korvaniDigitalBoard>\n";
    }
    strXml += "  </boards>\n  <physicalInterfaceConfigs>\n";
    for (int b = 1; b <= s_iBoards; ++b) {
        strXml += "    <korvaniDigitalConfig ID=\"" + std::to_string(b) + "\" displayName=\"E1 " + std::to_string(b) +
                  "\">\n" + s_szAudio +
                  "      <digitalE1 framing=\"CRC4\" lineEncoding=\"HDB3\" clocking=\"NETWORK\" "
                  "loopbackMode=\"DISABLED\" E1Signaling=\"CCS\" E1Termination=\"120ohm\">\n"
                  "        <DChannelE1 channelIndex=\"16\" mtuSize=\"260\"/>\n      </digitalE1>\n"
                  "      <applyTo><interface boardID=\"" + std::to_string(b) + "\"/></applyTo>\n"
                  "    </korvaniDigitalConfig>\n";
    }
    strXml += "  </physicalInterfaceConfigs>\n  <callControl>\n    <channelGroups>\n";
    for (int g = 0; g < 32; ++g)
        strXml += "      <channelGroup ID=\"g" + std::to_string(g) +
                  "\" direction=\"BIDIR\" outboundHuntingScheme=\"LINEAR\"/>\n";
    strXml += "    </channelGroups>\n    <isdn>\n";
    int iRanges = 0;
    const int iSpans = s_iBoards * s_iSpansPerBoard;
    for (int b = 1; b <= s_iBoards; ++b) {
        strXml += "      <fasConfig ID=\"" + std::to_string(b) +
                  "\" termination=\"NETWORK\" switchVariant=\"ETSI\" BChannelNegotiation=\"PREFERRED\">\n"
                  "        <applyTo>\n";
        for (int s = 1; s <= s_iSpansPerBoard; ++s) {
            const int iSpan = (b - 1) * s_iSpansPerBoard + s;
            // Spread the ranges evenly: the first spans get one more.
            const int iCount = s_iRanges / iSpans + (iSpan <= s_iRanges % iSpans ? 1 : 0);
            strXml += "          <span boardID=\"" + std::to_string(b) + "\" interfaceID=\"" + std::to_string(s) + "\">\n";
            for (int c = 1; c <= iCount; ++c, ++iRanges)
                strXml += "            <range channelGroupID=\"g" + std::to_string(c % 32) + "\" firstChannel=\"" +
                          std::to_string(c) + "\" lastChannel=\"" + std::to_string(c) + "\"/>\n";
            strXml += "          </span>\n";
        }
        strXml += "        </applyTo>\n      </fasConfig>\n";
    }
    strXml += "    </isdn>\n  </callControl>\n</pstnConfiguration>\n";
    if (iRanges != s_iRanges) throw std::logic_error("generated range count");
    return strXml;
}

// The generated file, written once per process.
const std::string& configurationFile() {
    static const std::string s_strFile = [] {
        char szName[] = "/tmp/pstn-config-bench-XXXXXX";
        const int iFd = ::mkstemp(szName);
        if (iFd < 0) throw std::runtime_error("mkstemp");
        ::close(iFd);
        std::ofstream(szName) << generatedConfiguration();
        static std::string s_strRemove;
        s_strRemove = szName;
        std::atexit([] { std::remove(s_strRemove.c_str()); });
        return std::string(szName);
    }();
    return s_strFile;
}

void BM_XmlConfigLoad(benchmark::State& state) {
    BenchUtil::quietLoggers();
    const std::string& strFile = configurationFile();
    const std::string strSchema = schemaFile();
    for (auto _ : state) {
        Telvaro::Pstn::XmlConfig config;
        if (!config.load(strFile.c_str(), strSchema.c_str())) {
            state.SkipWithError("the generated configuration does not load");
            break;
        }
        benchmark::DoNotOptimize(config.getDigitalBoardConfigMap().size());
    }
}
BENCHMARK(BM_XmlConfigLoad)->Unit(benchmark::kMillisecond);

// libxml2 alone: parse the file, compile the schema, validate.
void BM_Libxml2ParseAndValidate(benchmark::State& state) {
    BenchUtil::quietLoggers();
    const std::string& strFile = configurationFile();
    const std::string strSchema = schemaFile();
    for (auto _ : state) {
        xmlRelaxNGParserCtxtPtr pParser = xmlRelaxNGNewParserCtxt(strSchema.c_str());
        xmlRelaxNGPtr pSchema = xmlRelaxNGParse(pParser);
        xmlRelaxNGFreeParserCtxt(pParser);
        xmlRelaxNGValidCtxtPtr pValidation = xmlRelaxNGNewValidCtxt(pSchema);
        xmlDoc* pDoc = xmlReadFile(strFile.c_str(), nullptr, XML_PARSE_NONET);
        const int iResult = xmlRelaxNGValidateDoc(pValidation, pDoc);
        xmlFreeDoc(pDoc);
        xmlRelaxNGFreeValidCtxt(pValidation);
        xmlRelaxNGFree(pSchema);
        if (iResult != 0) {
            state.SkipWithError("the generated configuration is not valid");
            break;
        }
    }
}
BENCHMARK(BM_Libxml2ParseAndValidate)->Unit(benchmark::kMillisecond);

} // namespace
