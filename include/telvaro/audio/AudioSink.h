// Interfaces through which linear audio (doubles) is pushed to a consumer
// and a consumer reports the audio time it has reached.
#ifndef TELVARO_AUDIO_AUDIOSINK_H
#define TELVARO_AUDIO_AUDIOSINK_H

#include <telvaro/Object.h>

namespace Telvaro {
namespace Audio {

class AudioSink : public virtual Object {
public:
    ~AudioSink() override {}
    // Takes the samples [in_pFirst, in_pLast).
    virtual bool pushAudio(const double* in_pFirst, const double* in_pLast) = 0;
};

class LinearAudioSink : public AudioSink {
public:
    ~LinearAudioSink() override {}
    bool pushAudio(const double* in_pFirst, const double* in_pLast) override {
        return pushLinearAudio(in_pFirst, in_pLast);
    }
    virtual bool pushLinearAudio(const double* in_pFirst, const double* in_pLast) = 0;
};

class TimeSource : public virtual Object {
public:
    ~TimeSource() override {}
    // Seconds of audio reached.
    virtual double getCurrentAudioTime() const = 0;
    virtual double getCurrentTime() const { return getCurrentAudioTime(); }
};

} // namespace Audio
} // namespace Telvaro

#endif
