// The simulator behind the board library's objects: spans and lines, the
// sockets of the D-channels and the three threads (I/O, events, 20 ms
// clock).  Internal to libvoxmantle-vgw-korvani.
#ifndef KORVANI_KORVANISIMULATOR_H
#define KORVANI_KORVANISIMULATOR_H

#include <korvani/Korvani.h>

#include <telvaro/ReceiveBatch.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace Telvaro {

class KorvaniSimulator {
public:
    KorvaniSimulator();
    ~KorvaniSimulator();

    bool configureSpan(unsigned in_uiSpan, bool in_bDChannel);
    void setDefaultDChannel(int in_iTimeslot) { m_iDefaultDChannel.store(in_iTimeslot); }
    bool findSpan(unsigned in_uiSpan, TSHandle<KorvaniSpan>& out_hSpan);
    bool findSpan(const std::string& in_strName, TSHandle<KorvaniSpan>& out_hSpan);
    void allSpans(std::vector<TSHandle<KorvaniSpan>>& out_vec);
    bool configureLine(const std::string& in_strName);
    bool findLine(const std::string& in_strName, TSHandle<KorvaniFxoBChannel>& out_hLine);
    void allLines(std::vector<TSHandle<KorvaniAnalogBChannel>>& out_vec);

    bool connectSpans(unsigned in_uiA, unsigned in_uiB);
    bool attachDChannel(unsigned in_uiSpan, int in_iFd);
    bool attachBoardLink(int in_iFd);
    // A frame that a D-channel writes; false when it has no way out.
    bool sendFrame(KorvaniDChannel& in_channel, const unsigned char* in_pData, std::size_t in_szLength);

    // Runs in_fn on the event thread (queued while the simulator is stopped).
    void post(std::function<void()> in_fn);

    bool start();
    void stop();
    bool running() const { return m_bRunning.load(); }
    void reset();

private:
    void ioLoop();
    void eventLoop();
    void clockLoop();
    void wake();
    // The I/O thread's receive buffers: up to 16 packets per system call,
    // each buffer large enough for a board-link header and the longest
    // frame (a longer one comes with its full length, unread).
    typedef ReceiveBatch<16, 2 + KorvaniDChannel::MAX_FRAME + 1> PacketBatch;
    void readDChannel(int in_iFd, const TSHandle<KorvaniDChannel>& in_hChannel, PacketBatch& io_batch);
    void readBoardLink(int in_iFd, PacketBatch& io_batch);
    // The packets queued on a wire, without blocking: their number (0 when
    // there is none or the wire was closed; it is then taken out of the
    // poll set).  A wire that closes after some packets gives those.
    int receivePackets(int in_iFd, PacketBatch& io_batch);
    void closeWire(int in_iFd);
    // With KORVANI_SIM_DCHANNEL_DIR set: connects every span with a
    // D-channel and no wire of its own to <dir>/span<N>, retried while the
    // socket is not there.
    void connectSocketWires();

    // Folder of the D-channel sockets (KORVANI_SIM_DCHANNEL_DIR at start),
    // empty when not used.  I/O thread only, apart from start().
    std::string m_strSocketDir;
    std::map<unsigned, std::chrono::steady_clock::time_point> m_mapNextConnect;
    std::map<unsigned, std::string> m_mapConnectError;  // last failure logged per span
    // I/O thread only: whether every span with a D-channel had its wire at
    // the last look, and the wire generation of that look.
    bool m_bAllWired = false;
    unsigned long m_ulWiredGeneration = 0;

    std::mutex m_mutex;  // spans, lines, wires
    std::map<unsigned, TSHandle<KorvaniSpan>> m_mapSpans;
    std::map<std::string, TSHandle<KorvaniFxoBChannel>> m_mapLines;
    std::map<unsigned, int> m_mapWires;  // span number -> descriptor of its D-channel
    int m_iBoardLink;
    // Changed (under m_mutex) whenever spans, wires or the board link
    // change; the I/O thread makes its poll set again when it differs.
    std::atomic<unsigned long> m_ulWireGeneration{0};
    std::atomic<int> m_iDefaultDChannel;

    std::mutex m_eventMutex;
    std::condition_variable m_eventCond;
    std::deque<std::function<void()>> m_events;

    std::atomic<bool> m_bRunning;
    std::atomic<bool> m_bStopping;
    int m_iWakeFd;
    std::thread m_ioThread;
    std::thread m_eventThread;
    std::thread m_clockThread;
    std::mutex m_threadMutex;  // start / stop
};

} // namespace Telvaro

#endif
