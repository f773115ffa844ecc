// The call-progress classifier tool (voxmantle-call-progress-classifier):
// checks that a tone database and a tone package can be turned into a
// working call-progress classifier for one tone set (configure the
// database, an audio classifier set from the package, the classifier for
// the set; add it; start the set), then, when given a WAV file (mono,
// 8 kHz), runs every detection rule over it and prints each tone it
// detects with its times.
//
// Options (the defaults are the fixed test layout the tool was made for):
//   --tone-db DIR        the tone sets (default "./test-input/tone-db")
//   --schema-file FILE   their schema, relative to DIR (default "tone-set.rng")
//   --tone-package PATH  a package directory or scrambled package file
//                        (default "./test-input/tone-package")
//   --scripts-dir DIRS   script folders in the package (default "tones;dsp")
//   --tone-set NAME      the tone set (default "canada")
//   --wav FILE           audio to scan (none: set-up only)
//   --optimize BOOL      accepted and kept; nothing reads it
// Output lines for a scan: "<start s> <end s> <rule> <tone>", one per
// rule a tone is reported for (the busy tone also as "disconnect"), times
// in seconds at the end of the analysis window that showed the change (an
// end of "-" for a tone still on at the end of the file).
#ifndef TELVARO_MEDIA_PRECONNECTTONESCLASSIFIERAPPIMPL_H
#define TELVARO_MEDIA_PRECONNECTTONESCLASSIFIERAPPIMPL_H

#include <telvaro/ApplicationImpl.h>
#include <telvaro/AudioClassifierSet.h>
#include <telvaro/Handle.h>
#include <telvaro/media/PreconnectTonesClassifier.h>

#include <memory>
#include <ostream>
#include <string>

namespace Telvaro {

class PreconnectTonesClassifierAppImpl : public virtual Application, public ApplicationImpl {
public:
    // in_logger is not used: the tool logs on
    // "voxmantle.media.tone.toneDetectorComputer.t".
    PreconnectTonesClassifierAppImpl(Logger& in_logger, const char* in_szName);
    ~PreconnectTonesClassifierAppImpl() override;

    bool processCmdlineVarsMap(const boost::program_options::variables_map& in_vm) override;
    void writeUsage(std::ostream& out) const override;
    // The set-up; true when every step succeeded.
    bool run() override;
    // Runs every rule of the started classifier over a WAV file and writes
    // the tones found; false when the file cannot be read or the classifier
    // was not set up.
    bool scanAudioFile(const char* in_szPath, std::ostream& out);

    const std::string& getWavFile() const { return m_strWav; }
    bool getOptimize() const { return m_bOptimize; }
    const Handle<Media::PreconnectTonesClassifier, ReferenceCount>& getClassifier() const { return m_hPCClassifier; }

private:
    // One line of the scan: "<start> <end or -> <rule> <tone>".
    void writeTone(std::ostream& out, const std::string& in_strOutput, double in_dStart, double in_dEnd) const;

    std::unique_ptr<AudioClassifierSet> m_pClassifierSet;
    Handle<Media::PreconnectTonesClassifier, ReferenceCount> m_hPCClassifier;
    bool m_bOptimize;
    std::string m_strToneDb;
    std::string m_strSchema;
    std::string m_strPackage;
    std::string m_strScriptsDir;
    std::string m_strToneSet;
    std::string m_strWav;
};

} // namespace Telvaro

#endif
