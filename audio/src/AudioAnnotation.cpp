// Annotations, their types, and annotated WAV files read and written
// through the RIFF chunk tree.
#include <telvaro/audio/AnnotatedFile.h>

#include <iff/WavChunks.h>
#include <telvaro/Logger.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

// Maps annotation types to and from their printed names, and converts between annotations held as
// start and stop times in seconds and the cue, ltxt and labl chunks of a parsed WAV tree.
// readFromWAV or readAnnotationsFromWAV parses the stream into m_parser. readAnnotations then
// checks fmt and data through readWavProperties, which sets m_uiFileSampleRate and
// m_uiNbOfSamples, and rebuilds m_vAnnotations in three passes keyed by cue point ID. writeToWAV
// works on the tree kept from that read: it strips the old annotation chunks, encodes each
// annotation with createAnnotation at the file's sample rate, and writes the whole tree back out.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.audio.annotation")

// Logs why the file cannot be read at ERROR and keeps the text for
// getError(), so that a caller can name the file together with the reason.
#define ANNOTATED_FILE_REFUSAL(text)                                                                                   \
    do {                                                                                                               \
        std::ostringstream refusal_;                                                                                   \
        refusal_ << text;                                                                                              \
        m_strError = refusal_.str();                                                                                   \
        TELVARO_LOG_ERROR(*fileScopeLogger(), m_strError);                                                             \
    } while (0)

namespace Telvaro {
namespace Audio {

namespace {

typedef AnnotatedFile::Annotation Annotation;

// Types 1 to 4000 are numbered and print as SF_n. Types 4002 to 4290 are named from the table
// below. Any other value, 4001 included, has no name and prints as the placeholder string.
const int kFirstNamedType = 4002;
const int kLastNamedType = 4290;
const int kMaxNumberedType = 4000;

// Printed names of the named types, from 4002 on.
const char* const s_aszNamedTypes[] = {
    "FEMALE", "MALE", "VOICE", "SILENCE", "NOISE", "MUSIC", "BEEP", "DTMF_1", "DTMF_2", "DTMF_3", "DTMF_4",
    "DTMF_5", "DTMF_6", "DTMF_7", "DTMF_8", "DTMF_9", "DTMF_0", "DTMF_STAR", "DTMF_SQUARE", "DTMF_A", "DTMF_B",
    "DTMF_C", "DTMF_D", "CPA_HUMAN", "DIALOGIC_HUMAN", "TELVARO_HUMAN", "TEST1_HUMAN", "TEST2_HUMAN",
    "TEST3_HUMAN", "TEST4_HUMAN", "TEST5_HUMAN", "CPA_MACHINE", "DIALOGIC_MACHINE", "TELVARO_MACHINE",
    "TEST1_MACHINE", "TEST2_MACHINE", "TEST3_MACHINE", "TEST4_MACHINE", "TEST5_MACHINE", "CPA_FAX",
    "DIALOGIC_FAX", "TELVARO_FAX", "TEST1_FAX", "TEST2_FAX", "TEST3_FAX", "TEST4_FAX", "TEST5_FAX", "CPA_BUSY",
    "DIALOGIC_BUSY", "TELVARO_BUSY", "TEST1_BUSY", "TEST2_BUSY", "TEST3_BUSY", "TEST4_BUSY", "TEST5_BUSY",
    "CPA_REORDER", "DIALOGIC_REORDER", "TELVARO_REORDER", "TEST1_REORDER", "TEST2_REORDER", "TEST3_REORDER",
    "TEST4_REORDER", "TEST5_REORDER", "CPA_NUMBER_UNOBTAINABLE", "DIALOGIC_NUMBER_UNOBTAINABLE",
    "TELVARO_NUMBER_UNOBTAINABLE", "TEST1_NUMBER_UNOBTAINABLE", "TEST2_NUMBER_UNOBTAINABLE",
    "TEST3_NUMBER_UNOBTAINABLE", "TEST4_NUMBER_UNOBTAINABLE", "TEST5_NUMBER_UNOBTAINABLE", "CPA_SIT",
    "DIALOGIC_SIT", "TELVARO_SIT", "TEST1_SIT", "TEST2_SIT", "TEST3_SIT", "TEST4_SIT", "TEST5_SIT",
    "CPA_SIT_NC", "DIALOGIC_SIT_NC", "TELVARO_SIT_NC", "TEST1_SIT_NC", "TEST2_SIT_NC", "TEST3_SIT_NC",
    "TEST4_SIT_NC", "TEST5_SIT_NC", "CPA_SIT_IC", "DIALOGIC_SIT_IC", "TELVARO_SIT_IC", "TEST1_SIT_IC",
    "TEST2_SIT_IC", "TEST3_SIT_IC", "TEST4_SIT_IC", "TEST5_SIT_IC", "CPA_SIT_VC", "DIALOGIC_SIT_VC",
    "TELVARO_SIT_VC", "TEST1_SIT_VC", "TEST2_SIT_VC", "TEST3_SIT_VC", "TEST4_SIT_VC", "TEST5_SIT_VC",
    "CPA_SIT_RO", "DIALOGIC_SIT_RO", "TELVARO_SIT_RO", "TEST1_SIT_RO", "TEST2_SIT_RO", "TEST3_SIT_RO",
    "TEST4_SIT_RO", "TEST5_SIT_RO", "CPA_SIT_UNKNOWN", "DIALOGIC_SIT_UNKNOWN", "TELVARO_SIT_UNKNOWN",
    "TEST1_SIT_UNKNOWN", "TEST2_SIT_UNKNOWN", "TEST3_SIT_UNKNOWN", "TEST4_SIT_UNKNOWN", "TEST5_SIT_UNKNOWN",
    "CPA_NO_ANSWER", "DIALOGIC_NO_ANSWER", "TELVARO_NO_ANSWER", "TEST1_NO_ANSWER", "TEST2_NO_ANSWER",
    "TEST3_NO_ANSWER", "TEST4_NO_ANSWER", "TEST5_NO_ANSWER", "CPA_UNKNOWN", "DIALOGIC_UNKNOWN",
    "TELVARO_UNKNOWN", "TEST1_UNKNOWN", "TEST2_UNKNOWN", "TEST3_UNKNOWN", "TEST4_UNKNOWN", "TEST5_UNKNOWN",
    "CPA_DROPPED", "DIALOGIC_DROPPED", "TELVARO_DROPPED", "TEST1_DROPPED", "TEST2_DROPPED", "TEST3_DROPPED",
    "TEST4_DROPPED", "TEST5_DROPPED", "CPA_EOM", "DIALOGIC_EOM", "TELVARO_EOM", "TEST1_EOM", "TEST2_EOM",
    "TEST3_EOM", "TEST4_EOM", "TEST5_EOM", "CPA_DTMF_1", "DIALOGIC_DTMF_1", "TELVARO_DTMF_1", "TEST1_DTMF_1",
    "TEST2_DTMF_1", "TEST3_DTMF_1", "TEST4_DTMF_1", "TEST5_DTMF_1", "CPA_DTMF_2", "DIALOGIC_DTMF_2",
    "TELVARO_DTMF_2", "TEST1_DTMF_2", "TEST2_DTMF_2", "TEST3_DTMF_2", "TEST4_DTMF_2", "TEST5_DTMF_2",
    "CPA_DTMF_3", "DIALOGIC_DTMF_3", "TELVARO_DTMF_3", "TEST1_DTMF_3", "TEST2_DTMF_3", "TEST3_DTMF_3",
    "TEST4_DTMF_3", "TEST5_DTMF_3", "CPA_DTMF_4", "DIALOGIC_DTMF_4", "TELVARO_DTMF_4", "TEST1_DTMF_4",
    "TEST2_DTMF_4", "TEST3_DTMF_4", "TEST4_DTMF_4", "TEST5_DTMF_4", "CPA_DTMF_5", "DIALOGIC_DTMF_5",
    "TELVARO_DTMF_5", "TEST1_DTMF_5", "TEST2_DTMF_5", "TEST3_DTMF_5", "TEST4_DTMF_5", "TEST5_DTMF_5",
    "CPA_DTMF_6", "DIALOGIC_DTMF_6", "TELVARO_DTMF_6", "TEST1_DTMF_6", "TEST2_DTMF_6", "TEST3_DTMF_6",
    "TEST4_DTMF_6", "TEST5_DTMF_6", "CPA_DTMF_7", "DIALOGIC_DTMF_7", "TELVARO_DTMF_7", "TEST1_DTMF_7",
    "TEST2_DTMF_7", "TEST3_DTMF_7", "TEST4_DTMF_7", "TEST5_DTMF_7", "CPA_DTMF_8", "DIALOGIC_DTMF_8",
    "TELVARO_DTMF_8", "TEST1_DTMF_8", "TEST2_DTMF_8", "TEST3_DTMF_8", "TEST4_DTMF_8", "TEST5_DTMF_8",
    "CPA_DTMF_9", "DIALOGIC_DTMF_9", "TELVARO_DTMF_9", "TEST1_DTMF_9", "TEST2_DTMF_9", "TEST3_DTMF_9",
    "TEST4_DTMF_9", "TEST5_DTMF_9", "CPA_DTMF_0", "DIALOGIC_DTMF_0", "TELVARO_DTMF_0", "TEST1_DTMF_0",
    "TEST2_DTMF_0", "TEST3_DTMF_0", "TEST4_DTMF_0", "TEST5_DTMF_0", "CPA_DTMF_STAR", "DIALOGIC_DTMF_STAR",
    "TELVARO_DTMF_STAR", "TEST1_DTMF_STAR", "TEST2_DTMF_STAR", "TEST3_DTMF_STAR", "TEST4_DTMF_STAR",
    "TEST5_DTMF_STAR", "CPA_DTMF_SQUARE", "DIALOGIC_DTMF_SQUARE", "TELVARO_DTMF_SQUARE", "TEST1_DTMF_SQUARE",
    "TEST2_DTMF_SQUARE", "TEST3_DTMF_SQUARE", "TEST4_DTMF_SQUARE", "TEST5_DTMF_SQUARE", "CPA_DTMF_A",
    "DIALOGIC_DTMF_A", "TELVARO_DTMF_A", "TEST1_DTMF_A", "TEST2_DTMF_A", "TEST3_DTMF_A", "TEST4_DTMF_A",
    "TEST5_DTMF_A", "CPA_DTMF_B", "DIALOGIC_DTMF_B", "TELVARO_DTMF_B", "TEST1_DTMF_B", "TEST2_DTMF_B",
    "TEST3_DTMF_B", "TEST4_DTMF_B", "TEST5_DTMF_B", "CPA_DTMF_C", "DIALOGIC_DTMF_C", "TELVARO_DTMF_C",
    "TEST1_DTMF_C", "TEST2_DTMF_C", "TEST3_DTMF_C", "TEST4_DTMF_C", "TEST5_DTMF_C", "CPA_DTMF_D",
    "DIALOGIC_DTMF_D", "TELVARO_DTMF_D", "TEST1_DTMF_D", "TEST2_DTMF_D", "TEST3_DTMF_D", "TEST4_DTMF_D",
    "TEST5_DTMF_D", "RINGBACK", "EAMD_BEEP", "EAMD_SILENCE", "DIALOGIC_CONNECTED", "DIALOGIC_EAMD_BEEP",
    "DIALOGIC_EAMD_SILENCE", "DIALOGIC_PSTN_HANGUP", "DIALOGIC_SIP_HANGUP", "CONNECTED", "OTHER",
};
// These asserts stop the build if a name is added or removed without moving both kLastNamedType
// and the enumeration's LAST_NAMED_TYPE: 4290 - 4002 + 1 = 289 names.
static_assert(sizeof s_aszNamedTypes / sizeof s_aszNamedTypes[0] == kLastNamedType - kFirstNamedType + 1,
              "one name per named type");
static_assert(Annotation::LAST_NAMED_TYPE == kLastNamedType, "enumeration and table agree");

// Only ASCII a to z are folded to upper case, so no locale is involved. When one string is a
// prefix of the other, the loop stops at the shorter one's terminator and the final test returns
// false, as for "DTMF_1" against "DTMF_1X".
bool equalIgnoringAsciiCase(const char* in_szA, const char* in_szB) {
    for (; *in_szA && *in_szB; ++in_szA, ++in_szB) {
        char a = *in_szA, b = *in_szB;
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return *in_szA == *in_szB;
}

// Sample arithmetic in doubles, clamped to the 32-bit range before the
// conversion (a conversion of an out-of-range double is undefined).
std::uint32_t toSampleCount(double in_d) {
    if (!(in_d >= 0.0)) return 0;  // negative or NaN
    // 4294967295.0 is exactly 2^32 - 1, so anything from there up, infinity included, maps to the
    // largest count.
    if (in_d >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    // The conversion truncates, so callers add 0.5 first to round: 8000 * 0.25 + 0.5 = 2000.5
    // gives 2000.
    return static_cast<std::uint32_t>(in_d);
}

// Removes every chunk with that identifier below io_list, depth first, and
// remembers the list that held the last one removed in that order.
void removeAll(IFF::ChunkList& io_list, IFF::ChunkId in_id, IFF::ChunkList*& io_pLastList) {
    // erase returns the iterator after the removed chunk, so the loop advances only in the else
    // branch. A removed chunk takes its subchunks with it, and they are not searched. io_pLastList
    // is untouched when nothing matches, so callers start it at nullptr.
    for (IFF::ChunkList::iterator it = io_list.begin(); it != io_list.end();) {
        if (it->getId() == in_id) {
            it = io_list.erase(it);
            io_pLastList = &io_list;
        } else {
            removeAll(it->getSubChunks(), in_id, io_pLastList);
            ++it;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Annotation types

const char* Annotation::getAnnotationTypeString(AnnotationType in_eType) {
    const int iType = static_cast<int>(in_eType);
    if (iType >= 1 && iType <= kMaxNumberedType) {
        // Numbered names are built in one function-level static string, so the returned pointer
        // stays valid only until the next call with a numbered type; 17 yields "SF_17". Named
        // types point into the constant table and do not change.
        static std::string strReturned;
        std::ostringstream text;
        text << "SF_" << iType;
        strReturned = text.str();
        return strReturned.c_str();
    }
    // The table is indexed from 4002: 4002 + 7 = 4009 is "DTMF_1".
    if (iType >= kFirstNamedType && iType <= kLastNamedType) return s_aszNamedTypes[iType - kFirstNamedType];
    return "???AnnotatedFile_AnnotationType???";
}

// Named types are tried first and case-insensitively, so "silence" gives 4002 + 3 = 4005. The SF_
// prefix is matched case-sensitively, and the number is read by a stream, which skips leading
// spaces and stops at the first non-digit. So "SF_12" and "SF_12x" both give 12, while "SF_0",
// "SF_4001", "sf_5" and null give an empty Fallible.
Fallible<Annotation::AnnotationType> Annotation::parseAnnotationType(const char* in_szName) {
    if (in_szName == nullptr) return Fallible<AnnotationType>();
    for (int i = 0; i <= kLastNamedType - kFirstNamedType; ++i) {
        if (equalIgnoringAsciiCase(in_szName, s_aszNamedTypes[i])) {
            return Fallible<AnnotationType>(static_cast<AnnotationType>(kFirstNamedType + i));
        }
    }
    if (std::strncmp(in_szName, "SF_", 3) == 0) {
        std::istringstream in(in_szName + 3);
        int iNumber = 0;
        if ((in >> iNumber) && iNumber >= 1 && iNumber <= kMaxNumberedType) {
            return Fallible<AnnotationType>(static_cast<AnnotationType>(iNumber));
        }
    }
    return Fallible<AnnotationType>();
}

// Prints, for example, "SILENCE start=1.5s stop=2s", using the stream's current formatting for the
// doubles.
std::ostream& Annotation::write(std::ostream& out) const {
    return out << getAnnotationTypeString(m_eType) << " start=" << m_dStartTime << "s" << " stop=" << m_dStopTime
               << "s";
}

std::ostream& operator<<(std::ostream& out, Annotation::AnnotationType in_eType) {
    return out << Annotation::getAnnotationTypeString(in_eType);
}

// ---------------------------------------------------------------------------
// Annotated WAV files

AnnotatedFile::AnnotatedFile() : m_uiFileSampleRate(0), m_uiNbOfSamples(0) {}

// Reads only the tree already in m_parser. On refusal the reason is in m_strError.
// m_uiFileSampleRate may already hold the decoded rate, while m_uiNbOfSamples keeps its previous
// value, because it is set last.
bool AnnotatedFile::readWavProperties() {
    IFF::ChunkPos pos;
    if (!m_parser.find(IFF::ID_FMT, pos) || !pos.isPresent()) {
        ANNOTATED_FILE_REFUSAL("Invalid WAV file : no chunk fmt");
        return false;
    }
    IFF::WavFmtChunk chunkFmt;
    if (!chunkFmt.decode(pos.chunk())) {
        ANNOTATED_FILE_REFUSAL("Invalid WAV file : chunk fmt of " << pos.chunk().getData().size()
                                                  << " bytes is too short");
        return false;
    }
    m_uiFileSampleRate = chunkFmt.m_uiSampleRate;
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Sample rate of WAV file : " << m_uiFileSampleRate);
    if (chunkFmt.m_usNbOfChannels != 1) {
        // Outside input: a clear error rather than an assertion, which may be
        // configured to abort the process.
        ANNOTATED_FILE_REFUSAL("Invalid WAV file : " << chunkFmt.m_usNbOfChannels
                                                  << " channels, chunkFmt.m_usNbOfChannels == 1 expected");
        return false;
    }
    if (m_uiFileSampleRate == 0) {
        ANNOTATED_FILE_REFUSAL("Invalid WAV file : sample rate 0");
        return false;
    }
    // Integer division: 16 bits give 2 bytes, 12 give 1, and anything below 8 gives 0, which is
    // refused because the sample count below divides by it.
    const std::uint32_t uiBytesPerSample = chunkFmt.m_usBitsPerSample / 8;
    if (uiBytesPerSample == 0) {
        ANNOTATED_FILE_REFUSAL("Invalid WAV file : " << chunkFmt.m_usBitsPerSample
                                                  << " bits per sample, at least 8 expected");
        return false;
    }
    if (!m_parser.find(IFF::ID_DATA, pos) || !pos.isPresent()) {
        ANNOTATED_FILE_REFUSAL("Invalid WAV file : no chunk data");
        return false;
    }
    // Only whole samples are counted: a 16-bit data chunk of 32001 bytes gives 16000, and the odd
    // byte is dropped.
    m_uiNbOfSamples = static_cast<std::uint32_t>(pos.chunk().getDataSize() / uiBytesPerSample);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Number of samples in WAV file : " << m_uiNbOfSamples);
    return true;
}

// The parsed tree, audio included, stays in m_parser, and a later writeToWAV rewrites that tree.
std::istream& AnnotatedFile::readFromWAV(std::istream& in_stream) {
    m_vAnnotations.clear();
    m_strError.clear();
    m_parser.read(in_stream);
    return readAnnotations(in_stream);
}

std::istream& AnnotatedFile::readAnnotationsFromWAV(std::istream& in_stream) {
    m_vAnnotations.clear();
    m_strError.clear();
    // Passes ID_DATA to readSkipping instead of a full read. readWavProperties still requires a
    // data chunk to be found in the resulting tree.
    m_parser.readSkipping(in_stream, IFF::ID_DATA);
    return readAnnotations(in_stream);
}

std::istream& AnnotatedFile::readAnnotations(std::istream& in_stream) {
    // A form type of 0 is taken as a failed parse, and the parser's own error text becomes the
    // reason.
    if (m_parser.getFormType() == 0) {
        ANNOTATED_FILE_REFUSAL("Invalid WAV file : " << m_parser.getError());
        return in_stream;
    }
    if (!readWavProperties()) {
        in_stream.setstate(std::ios::failbit);
        return in_stream;
    }
    const double dRate = static_cast<double>(m_uiFileSampleRate);

    // Cue pass.  The IDs are checked against the number of cue points before
    // the list grows to the largest one.
    std::vector<IFF::WavCuePointChunk> cuePoints;
    IFF::ChunkPos pos;
    // Every cuep chunk anywhere in the tree is collected first. One that fails to decode refuses
    // the whole file, whereas bad ltxt and labl chunks are only skipped.
    for (bool bFound = m_parser.find(IFF::ID_CUEP, pos); bFound && pos.isPresent(); bFound = m_parser.findNext(pos)) {
        IFF::WavCuePointChunk cuePoint;
        if (!cuePoint.decode(pos.chunk())) {
            ANNOTATED_FILE_REFUSAL("Error, cue point record of " << pos.chunk().getData().size()
                                                      << " bytes is too short");
            in_stream.setstate(std::ios::failbit);
            return in_stream;
        }
        cuePoints.push_back(cuePoint);
    }
    // An ID may exceed the number of cue points by at most kMaxCuePointIdGap, which bounds the
    // resize below; without it a single cue point with a huge ID would allocate that many entries.
    // With 3 cue points the largest ID accepted is 3 + kMaxCuePointIdGap.
    const std::uint64_t uiMaxId = static_cast<std::uint64_t>(cuePoints.size()) + kMaxCuePointIdGap;
    std::vector<bool> hasStart, hasLength, isLabelled;
    // The start sample of each entry: a stop is taken from the sample where
    // the region ends, so that regions touching in samples touch in time
    // (a start plus a length in seconds could pass the next start).
    std::vector<std::uint32_t> vStartSamples;
    for (const IFF::WavCuePointChunk& cuePoint : cuePoints) {
        if (cuePoint.m_uiId > uiMaxId) {
            ANNOTATED_FILE_REFUSAL("Error, cue point ID " << cuePoint.m_uiId << " is out of range for "
                                                      << cuePoints.size() << " cue points");
            // Entries already filled are discarded, so every failed read leaves m_vAnnotations
            // empty.
            m_vAnnotations.clear();
            in_stream.setstate(std::ios::failbit);
            return in_stream;
        }
        // Entries are indexed by the cue point ID itself: IDs 1, 2 and 5 give six entries, of
        // which 0, 3 and 4 have no start. A repeated ID overwrites the earlier start.
        const std::size_t uiId = cuePoint.m_uiId;
        if (uiId >= m_vAnnotations.size()) {
            m_vAnnotations.resize(uiId + 1);
            hasStart.resize(uiId + 1, false);
            hasLength.resize(uiId + 1, false);
            isLabelled.resize(uiId + 1, false);
            vStartSamples.resize(uiId + 1, 0);
        }
        // At 8000 Hz, a cue at sample 12000 starts at 1.5 s.
        m_vAnnotations[uiId].m_dStartTime = cuePoint.m_uiSampleOffset / dRate;
        vStartSamples[uiId] = cuePoint.m_uiSampleOffset;
        hasStart[uiId] = true;
    }

    // Length pass.
    for (bool bFound = m_parser.find(IFF::ID_LTXT, pos); bFound && pos.isPresent(); bFound = m_parser.findNext(pos)) {
        IFF::WavLabeledTextChunk region;
        if (!region.decode(pos.chunk())) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Error, ltxt chunk of " << pos.chunk().getData().size()
                                                      << " bytes is too short. Skipping it...");
            continue;
        }
        // An ltxt whose ID is in range but has no cue still sets hasLength, with a start sample of
        // 0. The comparison of hasLength with hasStart after the passes then refuses the file.
        if (region.m_uiCuePointId < m_vAnnotations.size()) {
            Annotation& a = m_vAnnotations[region.m_uiCuePointId];
            // Exact in a double: both are below 2^32.
            a.m_dStopTime = (static_cast<double>(vStartSamples[region.m_uiCuePointId]) + region.m_uiSampleLength) / dRate;
            hasLength[region.m_uiCuePointId] = true;
        } else {
            TELVARO_LOG_ERROR(*fileScopeLogger(),
                              "Error, cue point ID in ltxt chunk has no associated cue. Skipping it...");
        }
    }

    // Label pass.
    for (bool bFound = m_parser.find(IFF::ID_LABL, pos); bFound && pos.isPresent(); bFound = m_parser.findNext(pos)) {
        IFF::WavLabelChunk label;
        if (!label.decode(pos.chunk())) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Error, labl chunk of " << pos.chunk().getData().size()
                                                      << " bytes is too short. Skipping it...");
            continue;
        }
        if (label.m_uiCuePointId >= m_vAnnotations.size()) {
            TELVARO_LOG_ERROR(*fileScopeLogger(),
                              "Error, cue point ID in labl chunk has no associated cue. Skipping it...");
            continue;
        }
        // A label that names no type is only logged here, but it leaves isLabelled false for that
        // cue, so the check after the passes refuses the file.
        const Fallible<Annotation::AnnotationType> type = Annotation::parseAnnotationType(label.m_strText.c_str());
        if (!type.isValid()) {
            TELVARO_LOG_ERROR(*fileScopeLogger(),
                              "Error, label " << label.m_strText << " in WAV file does not match any annotation");
            continue;
        }
        m_vAnnotations[label.m_uiCuePointId].m_eType = type.value();
        isLabelled[label.m_uiCuePointId] = true;
    }

    // Comparing the whole flag vectors requires every cue to have a region length and every
    // in-range ltxt to have a cue. A cue whose ltxt was skipped as too short also fails here.
    if (hasLength != hasStart) {
        ANNOTATED_FILE_REFUSAL("Error, at least a start time is missing in the annotations");
        m_vAnnotations.clear();
        in_stream.setstate(std::ios::failbit);
        return in_stream;
    }
    // In the same way, every cue needs a label that parsed, and every in-range labl needs a cue.
    if (isLabelled != hasStart) {
        ANNOTATED_FILE_REFUSAL("Error, at least a label is missing in the annotations");
        m_vAnnotations.clear();
        in_stream.setstate(std::ios::failbit);
        return in_stream;
    }
    // Files whose IDs start at 0 keep index 0, so there ID n stays at index n. Only hasStart is
    // shifted along, because the other flag vectors are not used after this.
    if (!m_vAnnotations.empty() && !hasStart[0]) {
        // Cue point IDs counted from 1: ID n lands at index n - 1.
        m_vAnnotations.erase(m_vAnnotations.begin());
        hasStart.erase(hasStart.begin());
    }
    // Any remaining entry without a cue stays as a default Annotation, and the read still
    // succeeds. With IDs 1, 2 and 5, the entries at indexes 2 and 3 are such gaps.
    for (bool bStart : hasStart) {
        if (!bStart) {
            TELVARO_LOG_WARN(*fileScopeLogger(), "Annotation indexes are not contiguous. This would lead to empty "
                                                 "annotations, which should not be a problem.");
            break;
        }
    }
    return in_stream;
}

// Encodes one annotation as a cuep, an ltxt region and a labl under the given ID, clamped to the
// m_uiNbOfSamples found by readWavProperties. With io_pShrunk null, each clamped end is warned at
// once. Otherwise the clamp is only counted, for the caller to report in a summary.
void AnnotatedFile::createAnnotation(const Annotation& in_a, std::uint32_t in_uiId, IFF::Chunk& io_cuePoint,
                                     IFF::Chunk& io_labeledText, IFF::Chunk& io_label, Shrunk* io_pShrunk) {
    const double dRate = static_cast<double>(m_uiFileSampleRate);
    // Both ends are rounded to samples from their own times, so that
    // annotations touching in time touch in samples (a start and a length
    // rounded apart could overlap by one).  A stop before the start gives an
    // empty region.
    std::uint32_t uiStart = toSampleCount(dRate * in_a.m_dStartTime + 0.5);
    const std::uint32_t uiAskedStart = uiStart;
    // At 8000 Hz, 0.25 s to 0.5 s becomes samples 2000 to 4000, a length of 2000. A stop of 0.2 s
    // with a start of 0.25 s gives an end of 2000 and a length of 0.
    const std::uint32_t uiEnd = std::max(uiStart, toSampleCount(dRate * in_a.m_dStopTime + 0.5));
    // The end is at least the asked start, so a start past the end always means the stop is past
    // it too. The start moves to the end of the audio, and the length becomes 0.
    const bool bStartShrunk = uiStart > m_uiNbOfSamples;
    if (bStartShrunk) {
        if (!io_pShrunk)
            TELVARO_LOG_WARN(*fileScopeLogger(), "Start time for one of the annotations "
                                                     << uiStart << " is greater than the end of this audio file "
                                                     << m_uiNbOfSamples << " Annotation: " << in_a
                                                     << ". Shrinking it...");
        uiStart = m_uiNbOfSamples;
    }
    IFF::WavCuePointChunk cuePoint;
    cuePoint.m_uiId = in_uiId;
    cuePoint.m_uiPosition = uiStart;
    cuePoint.m_uiChunkId = IFF::ID_DATA;
    cuePoint.m_uiSampleOffset = uiStart;

    IFF::WavLabelChunk label;
    label.m_uiCuePointId = in_uiId;
    label.m_strText = Annotation::getAnnotationTypeString(in_a.m_eType);

    const bool bStopShrunk = uiEnd > m_uiNbOfSamples;
    if (bStopShrunk && !io_pShrunk)
        TELVARO_LOG_WARN(*fileScopeLogger(), "Stop time for one of the annotations is greater than the end of this "
                                             "audio file. Shrinking it...");
    // This cannot underflow: the start is at most m_uiNbOfSamples here and the end is at least the
    // start. With 10000 samples, 9000 to 12000 gives 10000 - 9000 = 1000.
    const std::uint32_t uiLength = std::min(uiEnd, m_uiNbOfSamples) - uiStart;
    if (io_pShrunk && (bStartShrunk || bStopShrunk)) {
        // The count is compared before its increment, so only the first clamped annotation and its
        // start before clamping are kept for the message; later ones only add to the counts.
        if (io_pShrunk->uiAnnotations++ == 0) {
            io_pShrunk->first = in_a;
            io_pShrunk->uiFirstStart = uiAskedStart;
            io_pShrunk->bFirstStart = bStartShrunk;
        }
        if (bStartShrunk) ++io_pShrunk->uiStarts;
    }
    IFF::WavLabeledTextChunk region;
    region.m_uiCuePointId = in_uiId;
    region.m_uiSampleLength = uiLength;
    region.m_uiPurpose = IFF::ID_RGN;

    std::vector<std::uint8_t> bytes;
    cuePoint.encode(bytes);
    io_cuePoint.setData(bytes);
    label.encode(bytes);
    io_label.setData(bytes);
    region.encode(bytes);
    io_labeledText.setData(bytes);
}

// Strips cue, ltxt, labl and note chunks from the whole tree. The list that held the cue chunk is
// not kept. The returned list is the one that held the last chunk removed in the ltxt, labl and
// note passes, so a note's list wins over a labl's and a labl's over an ltxt's. The result is
// nullptr when none was found. writeToWAV puts the new ltxt and labl chunks back into that list.
IFF::ChunkList* AnnotatedFile::clearAnnotations() {
    IFF::ChunkList* pLabelList = nullptr;
    IFF::ChunkList* pIgnored = nullptr;
    removeAll(m_parser.getRoot().getSubChunks(), IFF::ID_CUE, pIgnored);
    removeAll(m_parser.getRoot().getSubChunks(), IFF::ID_LTXT, pLabelList);
    removeAll(m_parser.getRoot().getSubChunks(), IFF::ID_LABL, pLabelList);
    removeAll(m_parser.getRoot().getSubChunks(), IFF::ID_NOTE, pLabelList);
    return pLabelList;
}

// Needs the tree of an earlier read in m_parser. The old annotation chunks are removed first, so
// if the fmt or data checks then fail, the stream fails with the tree already stripped.
std::ostream& AnnotatedFile::writeToWAV(std::ostream& out_stream) {
    m_strError.clear();
    IFF::ChunkList* pLabelList = clearAnnotations();
    if (!readWavProperties()) {
        out_stream.setstate(std::ios::failbit);
        return out_stream;
    }
    IFF::ChunkList& root = m_parser.getRoot().getSubChunks();
    // An annotation without a type (the empty entries a gap in the cue
    // point IDs of a file leaves) has no label that reads back: it is not
    // written, and the others keep their IDs, so that the file reads back
    // with the same gaps.  Only when the IDs would then leave a gap wider
    // than reading allows are they numbered anew from 1.
    std::vector<std::size_t> vWritten;
    for (std::size_t i = 0; i < m_vAnnotations.size(); ++i) {
        // The round trip through the printed name keeps only types a reader would accept; a type
        // printing as SF_n or a table name survives, and any value printing as the placeholder is
        // dropped.
        if (Annotation::parseAnnotationType(Annotation::getAnnotationTypeString(m_vAnnotations[i].m_eType)).isValid())
            vWritten.push_back(i);
    }
    // Mirrors the limit used when reading: the highest kept ID, index + 1, must be at most the
    // number written plus kMaxCuePointIdGap. Otherwise the IDs are renumbered 1, 2, 3 and so on,
    // in order.
    const bool bKeepIds =
        vWritten.empty() || vWritten.back() + 1 <= vWritten.size() + static_cast<std::size_t>(kMaxCuePointIdGap);
    if (vWritten.size() != m_vAnnotations.size()) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), m_vAnnotations.size() - vWritten.size()
                                                  << " annotation(s) without a type not written"
                                                  << (bKeepIds ? "" : "; cue point IDs numbered anew"));
    }
    if (!vWritten.empty()) {
        IFF::Chunk list(IFF::ID_LIST);
        list.setListType(IFF::ID_ADTL);
        IFF::Chunk cue(IFF::ID_CUE);
        // Reusing the list that held the old labels keeps the new ones in the same place. Without
        // one, a new LIST of type adtl is built and appended to the root after the cue chunk.
        IFF::ChunkList& target = pLabelList ? *pLabelList : list.getSubChunks();
        // Annotations reaching past the end are shrunk and told once per
        // file: several in one line with their counts, a single one by the
        // line of each of its ends past the audio.
        Shrunk shrunk;
        for (std::size_t n = 0; n < vWritten.size(); ++n) {
            const std::size_t i = vWritten[n];
            IFF::Chunk labeledText(IFF::ID_LTXT), label(IFF::ID_LABL), cuePoint(IFF::ID_CUEP);
            createAnnotation(m_vAnnotations[i], static_cast<std::uint32_t>((bKeepIds ? i : n) + 1), cuePoint,
                             labeledText, label, &shrunk);
            // The new cue chunk collects one cuep per annotation and is always appended at the end
            // of the root, wherever the old one was.
            cue.getSubChunks().push_back(cuePoint);
            target.push_back(labeledText);
            target.push_back(label);
        }
        // Every shrunk annotation has its stop past the end, so the single-annotation case always
        // logs the stop line and adds the start line only when the start was clamped.
        if (shrunk.uiAnnotations == 1) {
            // One annotation: each of its ends past the audio is told once (a
            // start past the end takes the stop with it).
            if (shrunk.bFirstStart)
                TELVARO_LOG_WARN(*fileScopeLogger(), "Start time for one of the annotations "
                                                         << shrunk.uiFirstStart
                                                         << " is greater than the end of this audio file "
                                                         << m_uiNbOfSamples << " Annotation: " << shrunk.first
                                                         << ". Shrinking it...");
            TELVARO_LOG_WARN(*fileScopeLogger(), "Stop time for one of the annotations is greater than the end of this "
                                                 "audio file. Shrinking it...");
        } else if (shrunk.uiAnnotations > 1) {
            TELVARO_LOG_WARN(*fileScopeLogger(), "Stop time for " << shrunk.uiAnnotations
                                                     << " of the annotations is greater than the end of this audio file "
                                                     << m_uiNbOfSamples << " (" << shrunk.uiStarts
                                                     << " of them start after it; the first: " << shrunk.first
                                                     << "). Shrinking them...");
        }
        root.push_back(cue);
        if (!pLabelList) root.push_back(list);
    } else if (pLabelList && pLabelList->empty()) {
        bool bRemoved = false;
        IFF::ChunkPos pos;
        for (bool bFound = m_parser.find(IFF::ID_LIST, pos); bFound && pos.isPresent();
             bFound = m_parser.findNext(pos)) {
            if (&pos.chunk().getSubChunks() == pLabelList) {
                pos.m_pList->erase(pos.m_it);
                bRemoved = true;
                break;
            }
        }
        // If no LIST chunk owns that list, nothing is written and the stream fails.
        if (!bRemoved) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Not able to delete empty LIST chunk");
            out_stream.setstate(std::ios::failbit);
            return out_stream;
        }
    }
    // Serialises the whole tree, audio included.
    m_parser.write(out_stream);
    return out_stream;
}

} // namespace Audio
} // namespace Telvaro
