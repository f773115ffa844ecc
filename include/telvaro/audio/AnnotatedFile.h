// Annotated WAV files: a mono RIFF WAVE file whose annotations (labelled
// time intervals) live in its cue and associated-data chunks.  One cue point
// per annotation marks its first sample, a "labl" chunk carries the printed
// type name and an "ltxt" chunk of purpose "rgn " the length in samples.
//
// An AnnotatedFile holds the whole file in memory as a chunk tree (or all
// of it but the audio, for readers of the annotations only); reading
// rebuilds the annotation list from the chunks, writing replaces the cue and
// label chunks by chunks built from the list and writes every other chunk
// back unchanged.  The static operations edit annotated files on disk.
// One thread at a time; the text of numbered types (see
// getAnnotationTypeString) lives in one process-wide buffer.
#ifndef TELVARO_AUDIO_ANNOTATEDFILE_H
#define TELVARO_AUDIO_ANNOTATEDFILE_H

#include <iff/IFFParser.h>
#include <telvaro/Assertion.h>
#include <telvaro/Object.h>

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace Telvaro {
namespace Audio {

class AnnotatedFile {
public:
    // One labelled interval of the audio, times in seconds from the first
    // sample.  A value: copies copy the three fields.
    class Annotation : public virtual OutputStreamable {
    public:
        // Held in 32 bits.  1 to 4000 are numbered types ("SF_<n>"), 4001 is
        // the end of the numbered range, 4002 to 4290 are named types; every
        // other value is no type.
        enum AnnotationType : std::int32_t {
            NO_TYPE = 0,
            SF_MAX = 4001,
            FEMALE = 4002, MALE, VOICE, SILENCE, NOISE, MUSIC, BEEP, DTMF_1, DTMF_2, DTMF_3, DTMF_4, DTMF_5,
            DTMF_6, DTMF_7, DTMF_8, DTMF_9, DTMF_0, DTMF_STAR, DTMF_SQUARE, DTMF_A, DTMF_B, DTMF_C, DTMF_D,
            CPA_HUMAN, DIALOGIC_HUMAN, TELVARO_HUMAN, TEST1_HUMAN, TEST2_HUMAN, TEST3_HUMAN, TEST4_HUMAN,
            TEST5_HUMAN, CPA_MACHINE, DIALOGIC_MACHINE, TELVARO_MACHINE, TEST1_MACHINE, TEST2_MACHINE,
            TEST3_MACHINE, TEST4_MACHINE, TEST5_MACHINE, CPA_FAX, DIALOGIC_FAX, TELVARO_FAX, TEST1_FAX,
            TEST2_FAX, TEST3_FAX, TEST4_FAX, TEST5_FAX, CPA_BUSY, DIALOGIC_BUSY, TELVARO_BUSY, TEST1_BUSY,
            TEST2_BUSY, TEST3_BUSY, TEST4_BUSY, TEST5_BUSY, CPA_REORDER, DIALOGIC_REORDER, TELVARO_REORDER,
            TEST1_REORDER, TEST2_REORDER, TEST3_REORDER, TEST4_REORDER, TEST5_REORDER, CPA_NUMBER_UNOBTAINABLE,
            DIALOGIC_NUMBER_UNOBTAINABLE, TELVARO_NUMBER_UNOBTAINABLE, TEST1_NUMBER_UNOBTAINABLE,
            TEST2_NUMBER_UNOBTAINABLE, TEST3_NUMBER_UNOBTAINABLE, TEST4_NUMBER_UNOBTAINABLE,
            TEST5_NUMBER_UNOBTAINABLE, CPA_SIT, DIALOGIC_SIT, TELVARO_SIT, TEST1_SIT, TEST2_SIT, TEST3_SIT,
            TEST4_SIT, TEST5_SIT, CPA_SIT_NC, DIALOGIC_SIT_NC, TELVARO_SIT_NC, TEST1_SIT_NC, TEST2_SIT_NC,
            TEST3_SIT_NC, TEST4_SIT_NC, TEST5_SIT_NC, CPA_SIT_IC, DIALOGIC_SIT_IC, TELVARO_SIT_IC,
            TEST1_SIT_IC, TEST2_SIT_IC, TEST3_SIT_IC, TEST4_SIT_IC, TEST5_SIT_IC, CPA_SIT_VC, DIALOGIC_SIT_VC,
            TELVARO_SIT_VC, TEST1_SIT_VC, TEST2_SIT_VC, TEST3_SIT_VC, TEST4_SIT_VC, TEST5_SIT_VC, CPA_SIT_RO,
            DIALOGIC_SIT_RO, TELVARO_SIT_RO, TEST1_SIT_RO, TEST2_SIT_RO, TEST3_SIT_RO, TEST4_SIT_RO,
            TEST5_SIT_RO, CPA_SIT_UNKNOWN, DIALOGIC_SIT_UNKNOWN, TELVARO_SIT_UNKNOWN, TEST1_SIT_UNKNOWN,
            TEST2_SIT_UNKNOWN, TEST3_SIT_UNKNOWN, TEST4_SIT_UNKNOWN, TEST5_SIT_UNKNOWN, CPA_NO_ANSWER,
            DIALOGIC_NO_ANSWER, TELVARO_NO_ANSWER, TEST1_NO_ANSWER, TEST2_NO_ANSWER, TEST3_NO_ANSWER,
            TEST4_NO_ANSWER, TEST5_NO_ANSWER, CPA_UNKNOWN, DIALOGIC_UNKNOWN, TELVARO_UNKNOWN, TEST1_UNKNOWN,
            TEST2_UNKNOWN, TEST3_UNKNOWN, TEST4_UNKNOWN, TEST5_UNKNOWN, CPA_DROPPED, DIALOGIC_DROPPED,
            TELVARO_DROPPED, TEST1_DROPPED, TEST2_DROPPED, TEST3_DROPPED, TEST4_DROPPED, TEST5_DROPPED,
            CPA_EOM, DIALOGIC_EOM, TELVARO_EOM, TEST1_EOM, TEST2_EOM, TEST3_EOM, TEST4_EOM, TEST5_EOM,
            CPA_DTMF_1, DIALOGIC_DTMF_1, TELVARO_DTMF_1, TEST1_DTMF_1, TEST2_DTMF_1, TEST3_DTMF_1,
            TEST4_DTMF_1, TEST5_DTMF_1, CPA_DTMF_2, DIALOGIC_DTMF_2, TELVARO_DTMF_2, TEST1_DTMF_2,
            TEST2_DTMF_2, TEST3_DTMF_2, TEST4_DTMF_2, TEST5_DTMF_2, CPA_DTMF_3, DIALOGIC_DTMF_3,
            TELVARO_DTMF_3, TEST1_DTMF_3, TEST2_DTMF_3, TEST3_DTMF_3, TEST4_DTMF_3, TEST5_DTMF_3, CPA_DTMF_4,
            DIALOGIC_DTMF_4, TELVARO_DTMF_4, TEST1_DTMF_4, TEST2_DTMF_4, TEST3_DTMF_4, TEST4_DTMF_4,
            TEST5_DTMF_4, CPA_DTMF_5, DIALOGIC_DTMF_5, TELVARO_DTMF_5, TEST1_DTMF_5, TEST2_DTMF_5,
            TEST3_DTMF_5, TEST4_DTMF_5, TEST5_DTMF_5, CPA_DTMF_6, DIALOGIC_DTMF_6, TELVARO_DTMF_6,
            TEST1_DTMF_6, TEST2_DTMF_6, TEST3_DTMF_6, TEST4_DTMF_6, TEST5_DTMF_6, CPA_DTMF_7, DIALOGIC_DTMF_7,
            TELVARO_DTMF_7, TEST1_DTMF_7, TEST2_DTMF_7, TEST3_DTMF_7, TEST4_DTMF_7, TEST5_DTMF_7, CPA_DTMF_8,
            DIALOGIC_DTMF_8, TELVARO_DTMF_8, TEST1_DTMF_8, TEST2_DTMF_8, TEST3_DTMF_8, TEST4_DTMF_8,
            TEST5_DTMF_8, CPA_DTMF_9, DIALOGIC_DTMF_9, TELVARO_DTMF_9, TEST1_DTMF_9, TEST2_DTMF_9,
            TEST3_DTMF_9, TEST4_DTMF_9, TEST5_DTMF_9, CPA_DTMF_0, DIALOGIC_DTMF_0, TELVARO_DTMF_0,
            TEST1_DTMF_0, TEST2_DTMF_0, TEST3_DTMF_0, TEST4_DTMF_0, TEST5_DTMF_0, CPA_DTMF_STAR,
            DIALOGIC_DTMF_STAR, TELVARO_DTMF_STAR, TEST1_DTMF_STAR, TEST2_DTMF_STAR, TEST3_DTMF_STAR,
            TEST4_DTMF_STAR, TEST5_DTMF_STAR, CPA_DTMF_SQUARE, DIALOGIC_DTMF_SQUARE, TELVARO_DTMF_SQUARE,
            TEST1_DTMF_SQUARE, TEST2_DTMF_SQUARE, TEST3_DTMF_SQUARE, TEST4_DTMF_SQUARE, TEST5_DTMF_SQUARE,
            CPA_DTMF_A, DIALOGIC_DTMF_A, TELVARO_DTMF_A, TEST1_DTMF_A, TEST2_DTMF_A, TEST3_DTMF_A,
            TEST4_DTMF_A, TEST5_DTMF_A, CPA_DTMF_B, DIALOGIC_DTMF_B, TELVARO_DTMF_B, TEST1_DTMF_B,
            TEST2_DTMF_B, TEST3_DTMF_B, TEST4_DTMF_B, TEST5_DTMF_B, CPA_DTMF_C, DIALOGIC_DTMF_C,
            TELVARO_DTMF_C, TEST1_DTMF_C, TEST2_DTMF_C, TEST3_DTMF_C, TEST4_DTMF_C, TEST5_DTMF_C, CPA_DTMF_D,
            DIALOGIC_DTMF_D, TELVARO_DTMF_D, TEST1_DTMF_D, TEST2_DTMF_D, TEST3_DTMF_D, TEST4_DTMF_D,
            TEST5_DTMF_D, RINGBACK, EAMD_BEEP, EAMD_SILENCE, DIALOGIC_CONNECTED, DIALOGIC_EAMD_BEEP,
            DIALOGIC_EAMD_SILENCE, DIALOGIC_PSTN_HANGUP, DIALOGIC_SIP_HANGUP, CONNECTED, OTHER,
            LAST_NAMED_TYPE = OTHER
        };

        Annotation() : m_eType(NO_TYPE), m_dStartTime(0.0), m_dStopTime(0.0) {}
        Annotation(AnnotationType in_eType, double in_dStartTime, double in_dStopTime)
            : m_eType(in_eType), m_dStartTime(in_dStartTime), m_dStopTime(in_dStopTime) {}
        Annotation(const Annotation&) = default;
        Annotation& operator=(const Annotation&) = default;
        ~Annotation() override {}

        // "<type name> start=<start>s stop=<stop>s", times in the stream's
        // current floating-point format.
        std::ostream& write(std::ostream& out) const override;

        // The printed name: "SF_<n>" for numbered types, the table name for
        // named types, "???AnnotatedFile_AnnotationType???" otherwise.  The
        // text of a numbered type stays valid only until the next call for a
        // numbered type (one process-wide buffer).
        static const char* getAnnotationTypeString(AnnotationType in_eType);
        // The type a name stands for: a named type in any case, or "SF_"
        // (exactly) followed by a number from 1 to 4000; invalid otherwise.
        static Fallible<AnnotationType> parseAnnotationType(const char* in_szName);

        AnnotationType m_eType;
        double m_dStartTime;
        double m_dStopTime;
    };
    typedef std::vector<Annotation> AnnotationVector;

    // Cue point IDs index the annotation list directly; an ID may leave a
    // gap of at most this many entries beyond the number of cue points in
    // the file, so that a crafted ID cannot make a huge list.
    static const std::uint32_t kMaxCuePointIdGap = 65536;

    AnnotatedFile();
    AnnotatedFile(const AnnotatedFile&) = delete;
    AnnotatedFile& operator=(const AnnotatedFile&) = delete;

    // Reads a WAV file and rebuilds the annotation list from its chunks.  On
    // failure the list is empty and the failbit is set.
    std::istream& readFromWAV(std::istream& in_stream);
    // The same without the audio: the "data" chunk's bytes are not read (a
    // file is seeked past them), its size still gives the sample count.
    // For readers of the annotations only: the file cannot be written back.
    std::istream& readAnnotationsFromWAV(std::istream& in_stream);
    // Replaces the cue and label chunks of the file last read by chunks built
    // from the list and writes the whole file.  On failure the failbit is set.
    std::ostream& writeToWAV(std::ostream& out_stream);
    // True when the "fmt " and "data" chunks give a mono format of at least 8
    // bits per sample and a non-zero rate; stores the rate and sample count.
    bool readWavProperties();
    // The annotations a write shrank to fit the audio, for one report.
    struct Shrunk {
        std::size_t uiAnnotations = 0;  // annotations shrunk
        std::size_t uiStarts = 0;       // of them, those starting after the end
        Annotation first;               // the first one shrunk
        std::uint32_t uiFirstStart = 0; // its start sample
        bool bFirstStart = false;       // its start was after the end
    };
    // Fills the cue point, "ltxt" and "labl" chunks of annotation in_a under
    // cue point ID in_uiId.  Uses the rate and count of readWavProperties.
    // An annotation reaching past the end of the audio is shrunk: logged at
    // WARN, or only counted in *io_pShrunk when given.
    void createAnnotation(const Annotation& in_a, std::uint32_t in_uiId, IFF::Chunk& io_cuePoint,
                          IFF::Chunk& io_labeledText, IFF::Chunk& io_label, Shrunk* io_pShrunk = nullptr);
    // Removes every "cue ", "ltxt", "labl" and "note" chunk from the tree;
    // returns the sub-chunk list that held the last removed "ltxt", "labl" or
    // "note" chunk, or null when none was removed.
    IFF::ChunkList* clearAnnotations();

    std::uint32_t getFileSampleRate() const { return m_uiFileSampleRate; }
    std::uint32_t getNbOfSamples() const { return m_uiNbOfSamples; }
    IFF::IFFParser& getParser() { return m_parser; }
    // Why the last read or write of a file failed, as it was logged; empty
    // after one that succeeded.
    const std::string& getError() const { return m_strError; }

    // --- Operations on files on disk.  Each reads the files involved, changes
    // the target's list and rewrites the target (written beside it under a
    // temporary name in its own directory, then renamed over it, so that a
    // failed write leaves it as it was).  False after an ERROR line on
    // failure.
    // Appends in_a to the file's annotations.
    static bool addAnnotation(const std::string& in_strFile, const Annotation& in_a);
    // Appends the input file's annotations to the output file's.
    static bool addAnnotations(const std::string& in_strInFile, const std::string& in_strOutFile);
    // Replaces the output file's annotations by the input file's.
    static bool copyAnnotations(const std::string& in_strInFile, const std::string& in_strOutFile);
    // Removes every annotation of the file.
    static bool clearAnnotations(const std::string& in_strFile);
    // Removes the annotations whose printed type name matches the pattern as
    // a whole (Perl syntax, case ignored); the others keep their order.
    static bool clearAnnotations(const std::string& in_strFile, const std::string& in_strPattern);

    AnnotationVector m_vAnnotations;

private:
    // Rebuilds the annotation list from the chunks just read.
    std::istream& readAnnotations(std::istream& in_stream);

    IFF::IFFParser m_parser;
    std::uint32_t m_uiFileSampleRate;
    std::uint32_t m_uiNbOfSamples;
    std::string m_strError;
};

std::ostream& operator<<(std::ostream& out, AnnotatedFile::Annotation::AnnotationType in_eType);

} // namespace Audio

// The printed name of the type.
using Audio::operator<<;

} // namespace Telvaro

#endif
