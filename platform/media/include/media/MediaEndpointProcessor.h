// The media endpoint processor: what a line or channel asks of the media
// side of one endpoint while it has a call.  An engine hands out processors
// (MediaEngineGetEndpointImpl::getEndpointProcessor); a processor hands out
// signal detectors and players.  Every object handed out belongs to the
// caller, who deletes it.
//
// Signal detector protocol: the user creates an observer on the heap and
// passes it to addObserver, which takes ownership and returns the key (an
// empty key when refused); startDetection / stopDetection subscribe the key
// to a signal name ("dial_start", "ringing", a tone-set rule, "dtmfs");
// removeObserver unsubscribes the key from everything and releases the
// observer.  Events arrive on the media library's thread.  An observer
// whose callback is running when it is removed is released once that
// callback returns.
#ifndef MEDIA_MEDIAENDPOINTPROCESSOR_H
#define MEDIA_MEDIAENDPOINTPROCESSOR_H

#include <media/MediaEvent.h>

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Object.h>

#include <ace/Time_Value.h>

namespace Telvaro {

class MediaEndpointProcessor : public virtual Object {
public:
    class Observer : public virtual EventObserver<MediaEndpointProcessorEvent> {
    public:
        ~Observer() override {}
    };

    class SignalDetector : public virtual Resettable {
    public:
        ~SignalDetector() override {}
        // Stops every detection and releases every observer.
        bool reset() override = 0;
        // Takes ownership of the observer; the key, or an empty key (the
        // observer is then deleted) when refused.
        virtual LimitedObjPtr<Observer> addObserver(Observer* in_pObserver) = 0;
        // False for an unknown key or a null / empty signal name.
        virtual bool startDetection(const char* in_szSignal, const LimitedObjPtr<Observer>& in_key) = 0;
        // False for an unknown key or a signal the key was not subscribed to.
        virtual bool stopDetection(const char* in_szSignal, const LimitedObjPtr<Observer>& in_key) = 0;
        virtual void removeObserver(const LimitedObjPtr<Observer>& in_key) = 0;
    };

    class Player : public virtual Object {
    public:
        ~Player() override {}
        // Plays the named tone (a DTMF digit name such as "dtmf_5", a tone
        // of the tone set) for the given duration; false when refused.
        virtual bool play(const char* in_szTone, const ACE_Time_Value& in_duration) = 0;
        // Stops what is playing (nothing when nothing plays).
        virtual void stop() = 0;
    };

    ~MediaEndpointProcessor() override {}
    // A new detector / player owned by the caller, or null.
    virtual SignalDetector* getSignalDetector() = 0;
    virtual Player* getPlayer() = 0;
    virtual const char* getEndpointId() const = 0;
    // The call id the processor was made for ("" when none).
    virtual const char* getCallId() const = 0;
};

} // namespace Telvaro

#endif
