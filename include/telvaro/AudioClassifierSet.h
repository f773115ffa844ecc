// The audio classifier set: the expression classifier set fed with linear
// audio.  Samples are cut into analysis windows by the linear audio
// windower configured from the package's "dsp/LinearAudioWindowerConfig.xml";
// every complete window is assigned to the expression variable "audio" and
// classified by every classifier of the set, except those that read every
// push (XprClassifier::readsEveryPush): they get the pushed samples
// themselves, in pieces of at most a window, each piece before the windows
// it completes.  Audio pushed before a
// successful configure is refused and makes no window.  One thread at a
// time.
#ifndef TELVARO_AUDIOCLASSIFIERSET_H
#define TELVARO_AUDIOCLASSIFIERSET_H

#include <telvaro/XprClassifierSet.h>
#include <telvaro/audio/AudioSink.h>
#include <telvaro/audio/LinearAudioWindower.h>

#include <istream>
#include <string>

namespace Telvaro {
namespace MachineLearning {

class AudioSinkClassifierSet : public virtual ClassifierSet<XprClassifier>,
                               public virtual Audio::LinearAudioSink,
                               public virtual Audio::TimeSource {
public:
    ~AudioSinkClassifierSet() override {}
};

} // namespace MachineLearning

class AudioClassifierSet : public virtual MachineLearning::AudioSinkClassifierSet,
                           public Audio::LinearAudioWindower,
                           public MachineLearning::XprClassifierSet {
public:
    // The file read by configure, relative to the package's file system.
    static const char* const cCONFIG_FILE;

    AudioClassifierSet();
    AudioClassifierSet(const AudioClassifierSet& in_other);
    ~AudioClassifierSet() override;

    bool pushAudio(const double* in_pBegin, const double* in_pEnd) override { return pushLinearAudio(in_pBegin, in_pEnd); }
    // Classifies every window the samples complete; false before configure,
    // or when a classification failed (the following windows still run).
    bool pushLinearAudio(const double* in_pBegin, const double* in_pEnd) override;
    // Empties the windower (time 0) and resets the classifier set.
    bool reset() override;
    double getCurrentAudioTime() const override { return Audio::LinearAudioWindower::getCurrentAudioTime(); }
    // Reads the windower configuration from the file system, configures the
    // evaluator and names the input variable "audio".
    bool configure(const ROConfiguration& in_config, const TSHandle<VirtualFileSystem>& in_hFileSystem) override;
    Cloneable* clone() const override;

    bool isConfigured() const { return m_bConfigured; }

    // Reads a windower configuration document ("LinearAudioWindowerConfig"
    // in a Boost XML archive); false with the reason for anything else,
    // including windows or rates no telephony audio has.
    static bool readWindowerConfig(std::istream& in, Audio::LinearAudioWindower::Config& out_config,
                                   std::string& out_strError);

private:
    Math::DoubleVector m_vWindow;
    Math::DoubleVector m_vPiece;
    bool m_bConfigured;
};

} // namespace Telvaro

#endif
