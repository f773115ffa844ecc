// libvoxmantle-vgw-korvani: the board maker's library as a simulator.
//
// Boards are simulated as spans (digital T1/E1 interfaces) and analog
// lines.  A span has an alarm state, statistics, an optional D-channel and
// B-channels 1..31; an analog line has one B-channel with hook, ring, line
// and battery-polarity states.  Nothing here touches hardware:
//
//  - D-channel frames go to a peer through a socket (one frame per
//    SOCK_SEQPACKET packet): another simulated span (connectSpans), a
//    descriptor the caller hands over (attachDChannel; a test's libpri on
//    the other end of a socket pair, say) or a board link shared by several
//    spans, where every packet starts with the span number in two octets,
//    high octet first (attachBoardLink), which also serves a peer in
//    another process.
//  - Span alarms, DTMF digits and analog line events are raised by the
//    caller (raiseAlarm, injectDtmf, setLineState, ...) and reported to the
//    observers on the simulator's event thread.  A span reports its alarm
//    state at every change, when asked (reportAlarms), and once to every
//    new alarms observer.
//  - B-channels with a registered observer get a 20 ms clock: every 20 ms
//    the clock thread asks the transmit observer for 160 octets and hands
//    the receive observer the octets the peer channel sent (silence when
//    none).  A test can play octets into a channel's receive side
//    (playReceived: they go before anything the peer sent) and record what
//    the channel transmits (recordTransmitted).
//  - Each span and analog line may carry its PSTN interface configuration;
//    its B-channels answer their audio configuration (media format, tone
//    set, voice packet size) from it.
//
// Callbacks run only while the board task (getManageableTask) runs, on the
// simulator's own threads, as from a real board library.  An observer is
// never called after its unregistration has returned (unregistering from
// inside its own callback is allowed).
#ifndef KORVANI_KORVANI_H
#define KORVANI_KORVANI_H

#include <telvaro/Handle.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Object.h>
#include <telvaro/SharedTaskProxyImpl.h>

#include <media/Format.h>

#include <telvaro/pstn/InterfaceConfig.h>
#include <telvaro/pstn/KorvaniAudioConfig.h>

#include <ace/Time_Value.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Telvaro {

class KorvaniSpan;
class KorvaniSimulator;

// Observer lists shared by the simulator's objects.  A registration takes
// only the list's own lock, so it never waits for a callback; an
// unregistration also waits for a dispatch in progress on another thread
// (so the observer is never called after it returns), and may be made from
// inside the observer's own callback.
template <class T>
class KorvaniObserverList {
public:
    bool add(T* in_p) {
        if (in_p == nullptr) return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (T* p : m_vec) {
            if (p == in_p) return false;
        }
        m_vec.push_back(in_p);
        m_szCount.store(m_vec.size());
        return true;
    }
    bool remove(T* in_p) {
        bool bFound = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (std::size_t i = 0; i < m_vec.size(); ++i) {
                if (m_vec[i] == in_p) {
                    m_vec.erase(m_vec.begin() + static_cast<std::ptrdiff_t>(i));
                    m_szCount.store(m_vec.size());
                    bFound = true;
                    break;
                }
            }
        }
        // Wait for a dispatch in progress (re-entrant on the dispatching thread).
        std::lock_guard<std::recursive_mutex> wait(m_dispatchMutex);
        return bFound;
    }
    template <class F>
    void forEach(F in_f) {
        std::lock_guard<std::recursive_mutex> dispatch(m_dispatchMutex);
        std::vector<T*> vecCopy;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            vecCopy = m_vec;
        }
        for (T* p : vecCopy) {
            if (contains(p)) in_f(p);  // skip one removed by an earlier callback
        }
    }
    // Without the lock: the audio clock asks every B-channel every 20 ms.
    bool empty() const { return m_szCount.load() == 0; }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vec.size();
    }

private:
    bool contains(T* in_p) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (T* p : m_vec) {
            if (p == in_p) return true;
        }
        return false;
    }
    mutable std::mutex m_mutex;
    std::recursive_mutex m_dispatchMutex;
    std::vector<T*> m_vec;
    std::atomic<std::size_t> m_szCount{0};  // m_vec.size(), written under m_mutex
};

// ---------------------------------------------------------------------------
// B-channels
// ---------------------------------------------------------------------------
class KorvaniBChannel : public virtual Object {
public:
    enum { PACKET_OCTETS = 160, PERIOD_MS = 20 };

    class Observer {
    public:
        virtual ~Observer() {}
        virtual void onUnregistrationResult(bool) {}
    };
    class ReceiveDataObserver : public virtual Observer {
    public:
        virtual bool onReceivedData(const unsigned char* in_pData, unsigned long in_ulSize,
                                    unsigned long in_ulTimestamp, const ::Media::Format& in_format) = 0;
        virtual void onProcessTimeout() {}
    };
    class TransmitDataObserver : public virtual Observer {
    public:
        virtual bool onTransmitData(unsigned char* out_pData, unsigned long in_ulSize,
                                    unsigned long& out_ulTimestamp, ::Media::Format& out_format) = 0;
    };
    class ReceiveDtmfObserver : public virtual Observer {
    public:
        virtual bool onReceivedDtmf(char in_cDigit, bool in_bEnd, unsigned long in_ulDurationMs,
                                    const ACE_Time_Value& in_time) = 0;
    };
    struct ObserversBundle {
        ReceiveDataObserver* m_pReceiveData = nullptr;
        ReceiveDtmfObserver* m_pDtmf = nullptr;
        TransmitDataObserver* m_pTransmitData = nullptr;
        std::vector<Observer*> m_vecOthers;
    };
    struct Stats {
        Stats() { reset(); }
        void reset() {
            m_ulPacketsReceived = 0;
            m_ulPacketsSent = 0;
        }
        unsigned long m_ulPacketsReceived;
        unsigned long m_ulPacketsSent;
    };

    KorvaniBChannel(const std::string& in_strInterfaceName, int in_iChannel);
    ~KorvaniBChannel() override;

    // Registers each non-null observer of the bundle; false when one of them
    // is registered already (nothing is registered then).
    bool registerObservers(ObserversBundle& in_bundle, bool in_bFlag);
    // Removes them; each gets onUnregistrationResult(true) on the caller's
    // thread once it is out (the flag is not used), or false after
    // setUnregistrationResult(false).
    bool unregisterObservers(ObserversBundle& in_bundle, bool in_bFlag);
    // ---- Simulator: what unregistrations report (true at first) ----------------
    void setUnregistrationResult(bool in_bResult) { m_bUnregistrationResult.store(in_bResult); }
    bool getStats(Stats& out_stats) const;

    // ---- Simulator -----------------------------------------------------------
    const std::string& getInterfaceName() const { return m_strInterfaceName; }
    int getChannelNumber() const { return m_iChannel; }
    // What this channel sends goes to in_pPeer's receive side, and back.
    static void connect(KorvaniBChannel& io_a, KorvaniBChannel& io_b);
    void disconnect();
    // A digit detected on the channel (reported on the event thread).
    void injectDtmf(char in_cDigit, bool in_bEnd, unsigned long in_ulDurationMs);
    // One 20 ms period: transmit, then receive (called by the clock thread).
    void clockTick(unsigned long in_ulTimestamp);
    void deliverDtmf(char in_cDigit, bool in_bEnd, unsigned long in_ulDurationMs);
    bool hasObservers() const;

    // ---- Audio configuration ---------------------------------------------------
    // The audio configuration of the channel's interface (interface
    // configuration, its physical configuration, that one's audio
    // configuration, which must be a Korvani one).  False when a link of
    // that chain is missing.  The configuration stays owned by the
    // interface configuration the channel holds.
    bool getAudioConfig(LimitedObjPtr<const Pstn::KorvaniAudioConfig>& out_pConfig) const;
    bool getInterfaceConfig(TSHandle<Pstn::InterfaceConfig>& out_hConfig) const;
    void setInterfaceConfig(const TSHandle<Pstn::InterfaceConfig>& in_hConfig);

    // ---- Simulator: the far end's audio ----------------------------------------
    // Octets the channel receives in the next periods, 160 a period, before
    // what the peer sends (the last period is padded with silence).
    void playReceived(const std::vector<unsigned char>& in_vecOctets);
    // Octets of playReceived not yet delivered.
    std::size_t getPendingPlayback() const;
    // Starts (or with false stops) keeping every packet the transmit
    // observer fills; takeTransmitted hands over what was kept so far.
    void recordTransmitted(bool in_bOn);
    std::vector<unsigned char> takeTransmitted();

private:
    std::string m_strInterfaceName;
    int m_iChannel;
    ::Media::Format m_format;
    TSHandle<Pstn::InterfaceConfig> m_hInterfaceConfig;  // under m_mutex
    std::atomic<bool> m_bUnregistrationResult{true};
    std::vector<unsigned char> m_vecPlayback;             // under m_mutex
    std::size_t m_szPlaybackPos = 0;                      // under m_mutex
    bool m_bRecording = false;                            // under m_mutex
    std::vector<unsigned char> m_vecRecorded;             // under m_mutex
    KorvaniObserverList<ReceiveDataObserver> m_receivers;
    KorvaniObserverList<TransmitDataObserver> m_transmitters;
    KorvaniObserverList<ReceiveDtmfObserver> m_dtmfObservers;
    mutable std::mutex m_mutex;  // peer, pending packet, stats
    KorvaniBChannel* m_pPeer;
    std::vector<unsigned char> m_vecPending;  // last packet the peer sent us
    Stats m_stats;
};

class KorvaniDigitalBChannel : public KorvaniBChannel {
public:
    using KorvaniBChannel::KorvaniBChannel;
};

class KorvaniAnalogBChannel : public KorvaniBChannel {
public:
    enum LineState { LINE_CONNECTED = 1, LINE_DISCONNECTED = 2 };
    enum HookState { ON_HOOK = 1, OFF_HOOK = 2 };
    enum RingState { RINGING = 1, RING_SILENT = 2 };
    enum BatteryPolarityState { BATTERY_NORMAL = 1, BATTERY_REVERSED = 2 };

    class LineStateObserver {
    public:
        virtual ~LineStateObserver() {}
        virtual bool onNewLineState(LineState in_state) = 0;
    };
    class BatteryPolarityStateObserver {
    public:
        virtual ~BatteryPolarityStateObserver() {}
        virtual void onNewBatteryPolarityState(BatteryPolarityState in_state) = 0;
    };
    struct Stats : public KorvaniBChannel::Stats {
        Stats() : m_eLineState(LINE_DISCONNECTED), m_eHookState(ON_HOOK) {}
        void reset() { KorvaniBChannel::Stats::reset(); }
        LineState m_eLineState;
        HookState m_eHookState;
    };

    KorvaniAnalogBChannel(const std::string& in_strInterfaceName, KorvaniSimulator& in_sim);

    bool registerLineStateObserver(LineStateObserver* in_p) { return m_lineObservers.add(in_p); }
    bool unregisterLineStateObserver(LineStateObserver* in_p) { return m_lineObservers.remove(in_p); }
    bool registerBatteryPolarityStateObserver(BatteryPolarityStateObserver* in_p) {
        return m_batteryObservers.add(in_p);
    }
    bool unregisterBatteryPolarityStateObserver(BatteryPolarityStateObserver* in_p) {
        return m_batteryObservers.remove(in_p);
    }
    bool getStats(Stats& out_stats) const;
    // The hook state that the line driver set (the simulator's line side
    // reads it).
    HookState getHookState() const { return m_eHookState.load(); }

    // ---- Simulator: the far end of the line ------------------------------------
    void setLineState(LineState in_state);
    void setBatteryPolarity(BatteryPolarityState in_state);

protected:
    KorvaniSimulator& m_sim;
    std::atomic<LineState> m_eLineState;
    std::atomic<HookState> m_eHookState;
    KorvaniObserverList<LineStateObserver> m_lineObservers;
    KorvaniObserverList<BatteryPolarityStateObserver> m_batteryObservers;
};

class KorvaniFxoBChannel : public KorvaniAnalogBChannel {
public:
    class RingStateObserver {
    public:
        virtual ~RingStateObserver() {}
        virtual void onNewRingState(RingState in_state) = 0;
    };
    struct Stats : public KorvaniAnalogBChannel::Stats {
        void reset() { KorvaniAnalogBChannel::Stats::reset(); }
    };

    KorvaniFxoBChannel(const std::string& in_strInterfaceName, KorvaniSimulator& in_sim);

    // True when the line went to that state (false for an unknown state or
    // when it is there already).
    bool setHookState(HookState in_state);
    bool registerRingStateObserver(RingStateObserver* in_p) { return m_ringObservers.add(in_p); }
    bool unregisterRingStateObserver(RingStateObserver* in_p) { return m_ringObservers.remove(in_p); }
    bool getStats(Stats& out_stats) const;
    bool startCallerIdDetection();
    bool stopCallerIdDetection();
    // False when no caller id (name) was received since detection started.
    bool getCallerId(std::string& out_str) const;
    bool getCallerName(std::string& out_str) const;

    // ---- Simulator -------------------------------------------------------------
    void setRingState(RingState in_state);
    void setCallerId(const std::string& in_strNumber, const std::string& in_strName);
    bool isCallerIdDetectionOn() const { return m_bCallerIdOn.load(); }

    // Event-thread delivery (simulator internals).
    void deliverRing(RingState in_state);
    void deliverLine(LineState in_state);
    void deliverBattery(BatteryPolarityState in_state);

private:
    KorvaniObserverList<RingStateObserver> m_ringObservers;
    std::atomic<bool> m_bCallerIdOn;
    mutable std::mutex m_callerIdMutex;
    std::string m_strCallerId;
    std::string m_strCallerName;
};

// ---------------------------------------------------------------------------
// D-channel
// ---------------------------------------------------------------------------
class KorvaniDChannel : public virtual Object {
public:
    // Longest frame the D-channel carries: address, control and an
    // information field of N201 = 260 octets.
    enum { MAX_FRAME = 264 };

    class ReceiveDataObserver {
    public:
        virtual ~ReceiveDataObserver() {}
        // One received frame; the bytes are valid during the call only.
        virtual bool onReceivedData(const unsigned char* in_pData, unsigned long in_ulLength) = 0;
    };

    KorvaniDChannel(KorvaniSpan& in_span, int in_iTimeslot);
    ~KorvaniDChannel() override;

    bool registerReceiveDataObserver(ReceiveDataObserver* in_p) { return m_observers.add(in_p); }
    bool unregisterReceiveDataObserver(ReceiveDataObserver* in_p) { return m_observers.remove(in_p); }
    // Sends one HDLC frame (address, control, information; no flags, no
    // FCS).  False for an empty or too long frame, while the span is in
    // alarm, or without a peer.  The flag is not used.
    virtual bool write(const unsigned char* in_pData, unsigned long in_ulLength, bool in_bFlag);

    // ---- Simulator -------------------------------------------------------------
    int getTimeslot() const { return m_iTimeslot; }
    KorvaniSpan& getSpan() const { return m_span; }
    unsigned long getFramesWritten() const { return m_ulWritten.load(); }
    unsigned long getFramesReceived() const { return m_ulReceived.load(); }
    unsigned long getFramesDropped() const { return m_ulDropped.load(); }
    bool hasObserver() const { return !m_observers.empty(); }
    // Receive path (I/O thread): checks and delivers one frame.
    void deliver(const unsigned char* in_pData, std::size_t in_szLength);
    void countDropped() { ++m_ulDropped; }

private:
    KorvaniSpan& m_span;
    int m_iTimeslot;
    KorvaniObserverList<ReceiveDataObserver> m_observers;
    std::atomic<unsigned long> m_ulWritten;
    std::atomic<unsigned long> m_ulReceived;
    std::atomic<unsigned long> m_ulDropped;
};

// ---------------------------------------------------------------------------
// Span
// ---------------------------------------------------------------------------
class KorvaniSpan : public virtual Object {
public:
    struct RealTimeStats {
        RealTimeStats() : m_ulFramesReceived(0), m_ulFramesSent(0), m_ulAlarmReports(0) {}
        unsigned long m_ulFramesReceived;
        unsigned long m_ulFramesSent;
        unsigned long m_ulAlarmReports;
    };
    // m_bSpanUp stays the first member: callers read only it.
    struct Stats {
        Stats() : m_bSpanUp(false), m_bRedAlarm(false) {}
        bool m_bSpanUp;          // in service, no alarm
        bool m_bRedAlarm;        // loss of signal or frame
        RealTimeStats m_realTime;
    };

    class AlarmsObserver {
    public:
        virtual ~AlarmsObserver() {}
        // Every alarm report of the span.
        virtual bool onReceivedAlarms(const Stats& in_stats) = 0;
    };
    class DtmfObserver {
    public:
        virtual ~DtmfObserver() {}
        // The start (in_bEnd false) and the end (true) of a digit.
        virtual bool onReceivedDtmf(int in_iChannel, char in_cDigit, bool in_bEnd) = 0;
    };

    KorvaniSpan(KorvaniSimulator& in_sim, unsigned in_uiNumber, bool in_bDChannel, int in_iDChannel);
    ~KorvaniSpan() override;

    virtual bool getStats(Stats& out_stats);
    bool getDChannel(TSHandle<KorvaniDChannel>& out_hDChannel) const;
    bool getBChannel(TSHandle<KorvaniDigitalBChannel>& out_hChannel, int in_iChannel) const;
    // Appends the B-channels that have observers (the audio clock's round).
    void appendObservedBChannels(std::vector<TSHandle<KorvaniBChannel>>& io_vec) const;
    // A new observer gets a report of the present state (as its first one).
    bool registerAlarmsObserver(AlarmsObserver* in_p);
    bool unregisterAlarmsObserver(AlarmsObserver* in_p) { return m_alarmObservers.remove(in_p); }
    bool registerDtmfObserver(DtmfObserver* in_p) { return m_dtmfObservers.add(in_p); }
    bool unregisterDtmfObserver(DtmfObserver* in_p) { return m_dtmfObservers.remove(in_p); }
    // The span's text id: the one set, else "VgwSpan[<number>]".
    const std::string& getSpanId();
    // The interface configuration of the span (empty when none was set);
    // setting it also gives it to every B-channel of the span.
    bool getInterfaceConfig(TSHandle<Pstn::InterfaceConfig>& out_hConfig) const;
    void setInterfaceConfig(const TSHandle<Pstn::InterfaceConfig>& in_hConfig);

    // ---- Simulator -------------------------------------------------------------
    unsigned getSpanNumber() const { return m_uiNumber; }
    void setSpanId(const std::string& in_strId);
    bool isInService() const { return !m_bAlarm.load(); }
    // Alarm raised / cleared: the span leaves / re-enters service and an
    // alarm report goes to the observers.
    void raiseAlarm();
    void clearAlarm();
    // One more report of the present state.
    void reportAlarms();
    void injectDtmf(int in_iChannel, char in_cDigit, bool in_bEnd);
    // Alarm reports whose delivery has ended: every observer has had them (a
    // report counted here is never delivered to an observer registered
    // after it was counted).
    unsigned long getAlarmReports() const { return m_ulDelivered.load(); }

    // Simulator internals.
    // To every observer, or only to in_pOnly when it is not null.
    void deliverAlarms(bool in_bAlarm, AlarmsObserver* in_pOnly = nullptr);
    void deliverDtmf(int in_iChannel, char in_cDigit, bool in_bEnd);
    void countFrameSent() { ++m_ulSent; }
    void countFrameReceived() { ++m_ulReceived; }
    KorvaniSimulator& simulator() const { return m_sim; }

private:
    KorvaniSimulator& m_sim;
    unsigned m_uiNumber;
    std::mutex m_idMutex;
    std::string m_strSpanId;
    std::atomic<bool> m_bAlarm;
    TSHandle<KorvaniDChannel> m_hDChannel;
    std::vector<TSHandle<KorvaniDigitalBChannel>> m_vecBChannels;  // index = channel - 1
    KorvaniObserverList<AlarmsObserver> m_alarmObservers;
    KorvaniObserverList<DtmfObserver> m_dtmfObservers;
    std::atomic<unsigned long> m_ulReports;
    std::atomic<unsigned long> m_ulDelivered;
    std::atomic<unsigned long> m_ulSent;
    std::atomic<unsigned long> m_ulReceived;
};

// ---------------------------------------------------------------------------
// Board manager
// ---------------------------------------------------------------------------
class KorvaniBoardManager : public SharedTaskProxyImpl {
public:
    enum { MAX_SPAN = 64, NUM_BCHANNELS = 31, DEFAULT_DCHANNEL = 24 };

    // The name of one board channel: "<interface>:<channel>".
    class Channel {
    public:
        Channel() : m_iChannel(0) {}
        Channel(unsigned in_uiSpanId, int in_iChannel);
        Channel(const std::string& in_strInterfaceName, int in_iChannel)
            : m_strInterfaceName(in_strInterfaceName), m_iChannel(in_iChannel) {}
        void toString(std::string& out_str) const;
        const std::string& getInterfaceName() const { return m_strInterfaceName; }
        int getChannel() const { return m_iChannel; }

    private:
        std::string m_strInterfaceName;
        int m_iChannel;
    };

    static KorvaniBoardManager& getInstance();

    // Creates span in_uiSpan (1..64), with a D-channel on the default
    // D-channel timeslot unless in_ucNoDChannel is set.  A span configured
    // again keeps what it has.  False for a span number outside 1..64.
    virtual bool configureInterface(unsigned in_uiSpan, unsigned char in_ucNoDChannel);
    virtual void setDefaultDChannelNumber(int in_iTimeslot);
    virtual bool getSpan(TSHandle<KorvaniSpan>& out_hSpan, const char* in_szName);
    virtual bool getSpan(TSHandle<KorvaniSpan>& out_hSpan, unsigned in_uiSpanId);
    virtual bool getAnalogBChannel(TSHandle<KorvaniAnalogBChannel>& out_hChannel, const char* in_szName);
    bool getSpans(std::vector<TSHandle<KorvaniSpan>>& out_vec);
    // Every analog line's B-channel, ordered by line name.
    bool getAnalogBChannels(std::vector<TSHandle<KorvaniAnalogBChannel>>& out_vec);
    // The B-channel named "<interface>:<channel>" (a span's id and 1..31, or
    // an analog line's name and 0 or 1); out_hChannel is left empty when
    // there is none.
    void getBChannelByName(TSHandle<KorvaniBChannel>& out_hChannel, const char* in_szName);

    // The task: starts and stops the simulator's threads.
    bool start() override;
    bool stop() override;
    bool kill() override { return stop(); }
    bool waitUntilDone() override;

    // ---- Simulator -------------------------------------------------------------
    // An FXO line named in_strName.
    bool configureAnalogLine(const std::string& in_strName);
    // Connects the D-channels of two spans through a socket pair.
    bool connectSpans(unsigned in_uiSpanA, unsigned in_uiSpanB);
    // The span's D-channel sends to and receives from in_iFd (the simulator
    // takes a duplicate; the caller keeps its descriptor).
    bool attachDChannel(unsigned in_uiSpan, int in_iFd);
    // A board link (span number in front of every frame) on a duplicate of
    // in_iFd; replaces any earlier board link.
    bool attachBoardLink(int in_iFd);
    // Drops every span, line and connection (the task must be stopped).
    void resetForTest();
    KorvaniSimulator& simulator() { return *m_pSim; }

    // The singleton registry deletes the instance at process exit.
    ~KorvaniBoardManager() override;

private:
    KorvaniBoardManager();

    std::unique_ptr<KorvaniSimulator> m_pSim;
};

} // namespace Telvaro

#endif
