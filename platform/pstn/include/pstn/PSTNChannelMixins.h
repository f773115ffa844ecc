// Small mix-ins of a PSTN channel implementation, each holding one piece of
// a channel's per-call or configured state:
//
//   PSTNEarlyMediaChannelImpl       early-media state of the call
//   PSTNProgrToneDetectChannelImpl  in-band progress-tone detection state
//   PSTNProgrToneGenChannelImpl     in-band progress-tone generation mode
//   PSTNInBandTonesGenerationISDNProgressIndicator
//                                   where an ISDN progress indicator tells
//                                   of in-band tones
//   PSTNCallRecorderChannelImpl     call recording on or off and where
//
// No locks: a channel is used by one thread at a time.
#ifndef PSTN_PSTNCHANNELMIXINS_H
#define PSTN_PSTNCHANNELMIXINS_H

#include <telvaro/CallLogger.h>
#include <telvaro/Configuration.h>
#include <telvaro/Handle.h>

#include <cstdint>
#include <string>

namespace Telvaro {

class PSTNEarlyMediaChannelImpl {
public:
    enum EarlyMediaState : int { eEARLY_MEDIA_IDLE = 2, eEARLY_MEDIA_STARTED = 3, eEARLY_MEDIA_STOPPED = 4 };
    PSTNEarlyMediaChannelImpl() : m_iEarlyMediaState(eEARLY_MEDIA_IDLE) {}
    virtual ~PSTNEarlyMediaChannelImpl() {}
    int getEarlyMediaState() const { return m_iEarlyMediaState; }
    void setEarlyMediaState(int in_iState) { m_iEarlyMediaState = in_iState; }

protected:
    int m_iEarlyMediaState;
};

class PSTNProgrToneDetectChannelImpl {
public:
    enum ProgrToneDetectState : int { eDETECT_IDLE = 2, eDETECT_STARTED = 3, eDETECT_STOPPED = 4 };
    PSTNProgrToneDetectChannelImpl() : m_iProgrToneDetectState(eDETECT_IDLE) {}
    virtual ~PSTNProgrToneDetectChannelImpl() {}
    int getProgrToneDetectState() const { return m_iProgrToneDetectState; }
    void setProgrToneDetectState(int in_iState) { m_iProgrToneDetectState = in_iState; }
    bool isProgrToneDetectStarted() const { return m_iProgrToneDetectState == eDETECT_STARTED; }

protected:
    int m_iProgrToneDetectState;
};

class PSTNProgrToneGenChannelImpl {
public:
    enum ToneGenerationMode : std::int32_t { eALWAYS = 0, eNEVER = 1, eAS_NEEDED = 2 };
    PSTNProgrToneGenChannelImpl() : m_eToneGenerationMode(eAS_NEEDED) {}
    virtual ~PSTNProgrToneGenChannelImpl() {}
    ToneGenerationMode getInBandProgressTonesGenerationMode() const { return m_eToneGenerationMode; }
    void setInBandProgressTonesGenerationMode(ToneGenerationMode in_eMode) { m_eToneGenerationMode = in_eMode; }
    // "ALWAYS", "NEVER", "AS_NEEDED"; "???" otherwise.
    static const char* getInBandProgressTonesGenerationModeString(ToneGenerationMode in_eMode);

protected:
    ToneGenerationMode m_eToneGenerationMode;
};

class PSTNInBandTonesGenerationISDNProgressIndicator {
public:
    enum ISDNProgressIndicatorMode : std::int32_t { eIN_ALERTING = 1, eIN_PROGRESS = 2, eIN_BOTH = 3 };
    PSTNInBandTonesGenerationISDNProgressIndicator() : m_eProgressIndicatorMode(eIN_BOTH) {}
    virtual ~PSTNInBandTonesGenerationISDNProgressIndicator() {}
    ISDNProgressIndicatorMode getISDNProgressIndicatorMode() const { return m_eProgressIndicatorMode; }
    void setISDNProgressIndicatorMode(ISDNProgressIndicatorMode in_eMode) { m_eProgressIndicatorMode = in_eMode; }
    // "ALERTING", "PROGRESS", "BOTH"; "???" otherwise.
    static const char* getISDNProgressIndicatorModeString(ISDNProgressIndicatorMode in_eMode);

protected:
    ISDNProgressIndicatorMode m_eProgressIndicatorMode;
};

// Call recording of a channel, from two parameters:
//   "voxmantle.pstn.callRecording.enable"     Boolean, false when absent
//   "voxmantle.pstn.callRecording.directory"  the root of the recordings;
//                                              needed when recording is on
// The recordings of a call go under the root, in the directory of the
// current local date and hour (DateTimeDirectory).
class PSTNCallRecorderChannelImpl {
public:
    static const char* const s_szEnableParam;
    static const char* const s_szDirectoryParam;

    explicit PSTNCallRecorderChannelImpl(const CallLogger& in_logger);
    virtual ~PSTNCallRecorderChannelImpl() {}

    // Reads the two parameters.  False (recording off, logged at ERROR) when
    // the enable flag is on without a directory or with an empty one; a
    // null configuration turns recording off and is true.
    bool configure(TSHandle<ROConfiguration> in_hConfig);
    bool isCallRecordingEnabled() const { return m_bRecordingEnabled; }
    const std::string& getRecordingRoot() const { return m_strRoot; }
    // The root, "/" and the date-and-hour directory of now; false (and
    // out_str empty) when recording is off or the name cannot be formed.
    bool getDateTimeDirectory(std::string& out_str) const;

protected:
    CallLogger m_recorderLogger;

private:
    bool m_bRecordingEnabled;
    std::string m_strRoot;
};

} // namespace Telvaro

#endif
