// The real-time device of one board media endpoint for one call: it joins
// a B-channel's callbacks to the host-media real-time chain.
//
//  - receive: the board hands over each packet (onReceivedData); the device
//    drives the registered receive object, which pulls the packet with
//    pullAudio inside that call;
//  - transmit: the board asks for each packet (onTransmitData); the device
//    drives the transmit object, which pushes the packet with pushAudio;
//  - receive time-out: one packet of silence goes into the receive chain;
//  - DTMF: digits go to the observer given to start.
//
// start registers three observers on the B-channel; stop unregisters them
// and the board confirms each one (onUnregistrationResult, all on one
// thread); when the third is confirmed the observer hears that the stop is
// complete.  A refused unregistration is counted too (and logged): the stop
// then completes as failed, so the owner can still destroy the device.  One packet size and one format (the channel's audio
// configuration) serve both directions.  No lock: driven objects change
// only while the device is stopped, and the board's buffers are used only
// inside its callbacks.
#ifndef VOXMANTLE_MEDIAENGINE_KORVANIMEDIAENDPOINTDEVICEIMPL_H
#define VOXMANTLE_MEDIAENGINE_KORVANIMEDIAENDPOINTDEVICEIMPL_H

#include <hostmedia/HostMedia.h>
#include <korvani/Korvani.h>

#include <telvaro/Assertion.h>
#include <telvaro/Handle.h>
#include <telvaro/MemAllocator.h>

#include <atomic>
#include <vector>

namespace Telvaro {
namespace Media {
namespace Host {

class KorvaniMediaEndpointDeviceImplRT : public EndpointRealTime::Device,
                                         public KorvaniBChannel::ReceiveDataObserver,
                                         public KorvaniBChannel::TransmitDataObserver,
                                         public KorvaniBChannel::ReceiveDtmfObserver {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniMediaEndpointDeviceImplRT")

    // The format type the device treats as "not yet known".
    enum { eFORMAT_UNKNOWN = 9 };

    KorvaniMediaEndpointDeviceImplRT(const char* in_szCallId, const CallLogger& in_logger);
    ~KorvaniMediaEndpointDeviceImplRT() override;

    // --- Device ---
    bool registerDrivenObjectRx(EndpointRealTime::DrivenRealTimeObjectRx& in_object) override;
    bool unregisterDrivenObjectRx() override;
    bool onFirstPacketReceived() override;
    unsigned long getTxPacketSize() const override;
    unsigned long getRxPacketSize() const override;
    unsigned long getMaxRxPacketSize() const override { return getRxPacketSize(); }
    ::Media::Format getTxMediaFormat() const override;
    ::Media::Format getRxMediaFormat() const override;
    bool isDtmfRegenerationEnabled() const override { return true; }
    bool startDtmf(char, ACE_Time_Value) override { return false; }
    bool stopDtmf() override { return false; }
    bool start(EndpointRealTime::Device::Observer& in_observer) override;
    bool stop() override;
    bool is_started() const override { return m_bIsStarted.load(); }
    void getJitterBufferConfig(JitterBuffer::Config& out_config) const override;
    bool processCommand(const EndpointRealTime::Device::Command& in_command) override;
    bool registerDrivenObjectTx(EndpointRealTime::DrivenRealTimeObjectTx& in_object) override;
    bool unregisterDrivenObjectTx() override;
    bool pushAudio(const unsigned char* in_pData, unsigned long in_ulSize, unsigned long in_ulTimestamp,
                   const ::Media::Format& in_format) override;
    bool pullAudio(unsigned char* out_pBuffer, unsigned long& io_ulSize, unsigned long& out_ulTimestamp,
                   const ::Media::Format& in_format) override;

    // --- Board observers ---
    bool onReceivedData(const unsigned char* in_pData, unsigned long in_ulSize, unsigned long in_ulTimestamp,
                        const ::Media::Format& in_format) override;
    void onProcessTimeout() override;
    bool onReceivedDtmf(char in_cDigit, bool in_bFlag, unsigned long in_ulValue, const ACE_Time_Value& in_time) override;
    bool onTransmitData(unsigned char* out_pData, unsigned long in_ulSize, unsigned long& out_ulTimestamp,
                        ::Media::Format& out_format) override;
    void onUnregistrationResult(bool in_bOk) override;

    // Binds the device to the channel (after a reset) and fills the
    // format and packet-size caches; true.
    bool initialize(const TSHandle<KorvaniBChannel>& in_hBChannel);
    void reset();
    // True when io_id is unset (it then takes the calling thread) or names
    // the calling thread; an ERROR line otherwise.
    bool verifyThreadID(Fallible<unsigned long>& io_id);
    bool configureReceiver(const MediaEndpointConfig& in_config);
    bool configureTransmitter(const MediaEndpointConfig& in_config);

    unsigned long getNbRegistrations() const { return m_ulNbRegistrations.load(); }
    // The last stop completed with a refused unregistration.
    bool hasStopFailed() const override { return m_bStopFailed.load(); }
    unsigned long getTimestamp() const { return m_ulTimestamp; }

private:
    KorvaniBChannel::ObserversBundle makeBundle();

    TSHandle<KorvaniBChannel> m_pBChannel;
    const unsigned char* m_pRxData;
    unsigned char* m_pTxData;
    unsigned long m_uiSize;
    unsigned long m_ulTimestamp;
    ::Media::Format m_format;
    std::atomic<EndpointRealTime::Device::Observer*> m_pObserver;
    EndpointRealTime::DrivenRealTimeObjectRx* m_pDrivenObjectRx;
    EndpointRealTime::DrivenRealTimeObjectTx* m_pDrivenObjectTx;
    std::atomic<bool> m_bIsStarted;
    mutable Fallible<unsigned long> m_packetSize;
    mutable Fallible< ::Media::Format> m_mediaFormat;
    std::atomic<unsigned long> m_ulNbRegistrations;
    std::atomic<bool> m_bStopFailed;
    std::vector<unsigned char> m_vScratchSilentAudio;
    Fallible<unsigned long> m_unRegistrationThreadID;
};

} // namespace Host
} // namespace Media
} // namespace Telvaro

#endif
