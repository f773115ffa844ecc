// Loading PSTN configurations: the whole load (parse, RelaxNG validation,
// model building, final checks) against libxml2's own parse and validation
// of the same file in the same run (the goal: at most 1.5 times libxml2
// alone at every size).
//   - a large one of 64 spans and 2,000 B-channel ranges;
//   - the shipped example and copies of it 10, 100 and 1,000 times over
//     (argument: the number of copies; every copy renumbered: boards,
//     linkbays, physical configurations, ISDN groups, FXO sections and
//     channel group names), 1,000 copies being about 8 MB; 1,900 copies
//     (16.3 MB) come just under the reader's 16 MiB cap (the goal there: a
//     load in under 5 s).
#include <telvaro/pstn/XmlConfig.h>

#include <xml/XmlUtil.h>

#include "BenchUtil.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/relaxng.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>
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

std::string exampleFile() { return std::string(VOXMANTLE_PSTN_SCHEMA_DIR) + "/pstn-config-example.xml"; }

std::string readWhole(const std::string& in_strPath) {
    std::ifstream in(in_strPath, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + in_strPath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text between <in_strTag> and </in_strTag> (exclusive) from in_uiFrom.
std::string section(const std::string& in_strXml, const std::string& in_strTag, std::size_t in_uiFrom = 0) {
    const std::size_t uiOpen = in_strXml.find("<" + in_strTag + ">", in_uiFrom);
    const std::size_t uiClose = in_strXml.find("</" + in_strTag + ">", uiOpen);
    if (uiOpen == std::string::npos || uiClose == std::string::npos) throw std::runtime_error("no " + in_strTag);
    const std::size_t uiStart = uiOpen + in_strTag.size() + 2;
    return in_strXml.substr(uiStart, uiClose - uiStart);
}

// Adds in_iAdd to every number value of attribute in_strAttribute (the
// attribute name preceded by a blank) on the lines that hold in_strTag
// (every line when empty); in_strSuffix instead appended to text values.
std::string renumber(const std::string& in_strText, const std::string& in_strTag, const std::string& in_strAttribute,
                     int in_iAdd, const std::string& in_strSuffix = std::string()) {
    std::string strOut;
    std::size_t uiLine = 0;
    while (uiLine < in_strText.size()) {
        std::size_t uiEnd = in_strText.find('\n', uiLine);
        if (uiEnd == std::string::npos) uiEnd = in_strText.size();
        std::string strLine = in_strText.substr(uiLine, uiEnd - uiLine);
        if (in_strTag.empty() || strLine.find(in_strTag) != std::string::npos) {
            const std::string strKey = " " + in_strAttribute + "=\"";
            std::size_t uiAt = 0;
            while ((uiAt = strLine.find(strKey, uiAt)) != std::string::npos) {
                const std::size_t uiValue = uiAt + strKey.size();
                const std::size_t uiQuote = strLine.find('"', uiValue);
                const std::string strValue = strLine.substr(uiValue, uiQuote - uiValue);
                const std::string strNew =
                    in_strSuffix.empty() ? std::to_string(std::stoi(strValue) + in_iAdd) : strValue + in_strSuffix;
                strLine.replace(uiValue, uiQuote - uiValue, strNew);
                uiAt = uiValue + strNew.size();
            }
        }
        strOut += strLine;
        if (uiEnd < in_strText.size()) strOut += '\n';
        uiLine = uiEnd + 1;
    }
    return strOut;
}

// The shipped example (3 boards, 4 physical configurations, 4 channel
// groups, one NFAS group, one FAS group, one FXO section) in_iCopies times.
std::string scaledExample(int in_iCopies) {
    const std::string strExample = readWhole(exampleFile());
    const std::string strProviders = section(strExample, "providers");
    const std::string strBoards = section(strExample, "boards");
    const std::string strPhysical = section(strExample, "physicalInterfaceConfigs");
    const std::string strGroups = section(strExample, "channelGroups");
    const std::string strIsdn = section(strExample, "isdn");
    const std::string strAnalog = section(strExample, "analog", strExample.find("<callControl>"));
    std::string strBoardsOut, strPhysicalOut, strGroupsOut, strIsdnOut, strAnalogOut;
    for (int k = 0; k < in_iCopies; ++k) {
        const std::string strSuffix = k == 0 ? std::string() : "-" + std::to_string(k);
        std::string b = renumber(strBoards, "Board ", "ID", 3 * k);
        strBoardsOut += renumber(b, "", "linkbay", 7 * k);
        std::string p = renumber(strPhysical, "Config ", "ID", 4 * k);
        strPhysicalOut += renumber(p, "", "boardID", 3 * k);
        if (k == 0) strGroupsOut += strGroups;
        else strGroupsOut += renumber(strGroups, "", "ID", 0, strSuffix);
        std::string i = renumber(strIsdn, "<nfasGroup ", "ID", k);
        i = renumber(i, "<fasConfig ", "ID", k);
        i = renumber(i, "", "boardID", 3 * k);
        strIsdnOut += k == 0 ? i : renumber(i, "", "channelGroupID", 0, strSuffix);
        std::string a = renumber(strAnalog, "<analogFxoConfig ", "ID", k);
        a = renumber(a, "", "boardID", 3 * k);
        strAnalogOut += k == 0 ? a : renumber(a, "", "channelGroupID", 0, strSuffix);
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pstnConfiguration>\n  <providers>" + strProviders +
           "</providers>\n  <boards>" + strBoardsOut + "</boards>\n  <physicalInterfaceConfigs>" + strPhysicalOut +
           "</physicalInterfaceConfigs>\n  <callControl>\n    <channelGroups>" + strGroupsOut +
           "</channelGroups>\n    <isdn>" + strIsdnOut + "</isdn>\n    <analog>" + strAnalogOut +
           "</analog>\n  </callControl>\n</pstnConfiguration>\n";
}

// A valid configuration of about in_lMegabytes million bytes made of long
// lists: one board of one E1 span per unit, one physical configuration and
// one FAS group per board (the lists of boards, physical configurations and
// ISDN groups grow with the size).
std::string longListsConfiguration(long in_lMegabytes) {
    std::string strBoards, strPhysical, strIsdn;
    const std::size_t uiTarget = static_cast<std::size_t>(in_lMegabytes) * 1000000u - 2000u;
    for (int i = 1;; ++i) {
        const std::string strI = std::to_string(i);
        std::string strBoard = "    <korvaniDigitalBoard ID=\"" + strI + "\" displayName=\"Board " + strI +
                               "\" model=\"KVD-100\"><span ID=\"1\" displayName=\"Span 1\" linkbay=\"" + strI +
                               "\"/></korvaniDigitalBoard>\n";
        std::string strConfig = "    <korvaniDigitalConfig ID=\"" + strI + "\" displayName=\"E1 " + strI + "\">\n" +
                                s_szAudio +
                                "      <digitalE1 framing=\"CRC4\" lineEncoding=\"HDB3\" clocking=\"NETWORK\" "
                                "loopbackMode=\"DISABLED\" E1Signaling=\"CCS\" E1Termination=\"120ohm\">\n"
                                "        <DChannelE1 channelIndex=\"16\" mtuSize=\"260\"/>\n      </digitalE1>\n"
                                "      <applyTo><interface boardID=\"" + strI + "\"/></applyTo>\n"
                                "    </korvaniDigitalConfig>\n";
        std::string strFas = "      <fasConfig ID=\"" + strI +
                             "\" termination=\"NETWORK\" switchVariant=\"ETSI\" BChannelNegotiation=\"PREFERRED\">"
                             "<applyTo><span boardID=\"" + strI + "\" interfaceID=\"1\"><range channelGroupID=\"g\" "
                             "firstChannel=\"1\" lastChannel=\"15\"/></span></applyTo></fasConfig>\n";
        if (strBoards.size() + strPhysical.size() + strIsdn.size() + strBoard.size() + strConfig.size() +
                strFas.size() > uiTarget)
            break;
        strBoards += strBoard;
        strPhysical += strConfig;
        strIsdn += strFas;
    }
    return "<?xml version=\"1.0\"?>\n<pstnConfiguration>\n  <providers>\n    <korvani>\n"
           "      <BChannelsThreads count=\"8\" priority=\"HIGHEST\"/>\n"
           "      <DChannelsThreads count=\"2\" priority=\"HIGHEST\"/>\n    </korvani>\n  </providers>\n"
           "  <boards>\n" + strBoards + "  </boards>\n  <physicalInterfaceConfigs>\n" + strPhysical +
           "  </physicalInterfaceConfigs>\n  <callControl>\n    <channelGroups>\n"
           "      <channelGroup ID=\"g\" direction=\"BIDIR\" outboundHuntingScheme=\"LINEAR\"/>\n"
           "    </channelGroups>\n    <isdn>\n" + strIsdn + "    </isdn>\n  </callControl>\n</pstnConfiguration>\n";
}

// A generated file, written once per process and removed at its end.
std::string writeTemporary(const std::string& in_strXml) {
    char szName[] = "/tmp/pstn-config-bench-XXXXXX";
    const int iFd = ::mkstemp(szName);
    if (iFd < 0) throw std::runtime_error("mkstemp");
    ::close(iFd);
    std::ofstream(szName) << in_strXml;
    static std::vector<std::string> s_vRemove;
    if (s_vRemove.empty()) std::atexit([] {
            for (const std::string& strFile : s_vRemove) std::remove(strFile.c_str());
        });
    s_vRemove.push_back(szName);
    return std::string(szName);
}

const std::string& configurationFile() {
    static const std::string s_strFile = writeTemporary(generatedConfiguration());
    return s_strFile;
}

// 0: the large configuration; n: the example n times over.
const std::string& fileFor(long in_lCopies) {
    static std::map<long, std::string> s_files;
    if (in_lCopies == 0) return configurationFile();
    std::string& strFile = s_files[in_lCopies];
    if (strFile.empty()) strFile = in_lCopies == 1 ? exampleFile() : writeTemporary(scaledExample(static_cast<int>(in_lCopies)));
    return strFile;
}

// Loads in_strFile once per iteration.
void loadRepeatedly(benchmark::State& state, const std::string& in_strFile) {
    BenchUtil::quietLoggers();
    const std::string strSchema = schemaFile();
    // One load before the timed ones: the first run after a file was
    // generated pays for the heap the generator left behind.
    Telvaro::Pstn::XmlConfig().load(in_strFile.c_str(), strSchema.c_str());
    for (auto _ : state) {
        Telvaro::Pstn::XmlConfig config;
        if (!config.load(in_strFile.c_str(), strSchema.c_str())) {
            state.SkipWithError("the generated configuration does not load");
            break;
        }
        benchmark::DoNotOptimize(config.getDigitalBoardConfigMap().size());
    }
}

void BM_XmlConfigLoad(benchmark::State& state) { loadRepeatedly(state, fileFor(state.range(0))); }


// libxml2 alone: parse the file, compile the schema, validate; 0 when valid.
int libxml2ParseAndValidate(const std::string& in_strFile, const std::string& in_strSchema) {
    xmlRelaxNGParserCtxtPtr pParser = xmlRelaxNGNewParserCtxt(in_strSchema.c_str());
    xmlRelaxNGPtr pSchema = xmlRelaxNGParse(pParser);
    xmlRelaxNGFreeParserCtxt(pParser);
    xmlRelaxNGValidCtxtPtr pValidation = xmlRelaxNGNewValidCtxt(pSchema);
    xmlDoc* pDoc = xmlReadFile(in_strFile.c_str(), nullptr, XML_PARSE_NONET);
    const int iResult = xmlRelaxNGValidateDoc(pValidation, pDoc);
    xmlFreeDoc(pDoc);
    xmlRelaxNGFreeValidCtxt(pValidation);
    xmlRelaxNGFree(pSchema);
    return iResult;
}

void BM_Libxml2ParseAndValidate(benchmark::State& state) {
    BenchUtil::quietLoggers();
    const std::string& strFile = fileFor(state.range(0));
    const std::string strSchema = schemaFile();
    libxml2ParseAndValidate(strFile, strSchema);  // untimed, as above
    for (auto _ : state) {
        if (libxml2ParseAndValidate(strFile, strSchema) != 0) {
            state.SkipWithError("the generated configuration is not valid");
            break;
        }
    }
}

// Long lists of 1 to 16 MB: the whole load, and beside it libxml2's parse and
// validation alone with the shipped schema and with the schema's plain form
// (sections as interleaves, the form the shipped schema replaces; only up
// to 4 MB, it grows with the square of the size).  Goal: a load in at most
// 5 s at 16 MB, time per MB the same at every size.
const std::string& longListsFile(long in_lMegabytes) {
    static std::map<long, std::string> s_files;
    std::string& strFile = s_files[in_lMegabytes];
    if (strFile.empty()) strFile = writeTemporary(longListsConfiguration(in_lMegabytes));
    return strFile;
}

void BM_XmlConfigLoadLongLists(benchmark::State& state) {
    loadRepeatedly(state, longListsFile(state.range(0)));
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1000000);
}

void validateLongLists(benchmark::State& state, const std::string& in_strSchema) {
    const std::string& strFile = longListsFile(state.range(0));
    for (auto _ : state) {
        if (libxml2ParseAndValidate(strFile, in_strSchema) != 0) {
            state.SkipWithError("the generated configuration is not valid");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1000000);
}
void BM_Libxml2ValidateLongLists(benchmark::State& state) { validateLongLists(state, schemaFile()); }
void BM_Libxml2ValidateLongListsPlainSchema(benchmark::State& state) {
    validateLongLists(state, VOXMANTLE_PSTN_PLAIN_SCHEMA);
}

void megabytes(benchmark::internal::Benchmark* b) {
    b->ArgName("MB")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
}
BENCHMARK(BM_XmlConfigLoadLongLists)->Apply(megabytes);
BENCHMARK(BM_Libxml2ValidateLongLists)->Apply(megabytes);
BENCHMARK(BM_Libxml2ValidateLongListsPlainSchema)
    ->ArgName("MB")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Argument: 0 for the large configuration, else the copies of the example.
// Each repetition runs at least 2 s: a load of tens of milliseconds timed
// over the default half second takes the speed of whatever state the
// virtual machine is in for that moment (libxml2's own repetitions of 100
// copies were seen at 27 and 57 ms in one run).
void configurations(benchmark::internal::Benchmark* b) {
    b->ArgName("exampleCopies")->Arg(0)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(1900)->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
}
BENCHMARK(BM_XmlConfigLoad)->Apply(configurations);
BENCHMARK(BM_Libxml2ParseAndValidate)->Apply(configurations);

} // namespace
