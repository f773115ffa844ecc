// The board library simulator: spans, D-channels, alarms, DTMF, B-channels
// and analog lines, with callbacks on the simulator's threads.
#include <korvani/Korvani.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

// Polls every 2 ms up to in_iMs and checks once more at the deadline.
template <class F>
bool waitFor(F in_cond, int in_iMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
    while (std::chrono::steady_clock::now() < end) {
        if (in_cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return in_cond();
}

typedef std::vector<unsigned char> Bytes;

// Records each frame and the thread that delivered it, under the mutex, so a test can check that
// callbacks run off the test thread.
class FrameSink : public KorvaniDChannel::ReceiveDataObserver {
public:
    bool onReceivedData(const unsigned char* in_p, unsigned long in_ul) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecFrames.emplace_back(in_p, in_p + in_ul);
        m_threadIds.push_back(std::this_thread::get_id());
        return true;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecFrames.size();
    }
    std::mutex m_mutex;
    std::vector<Bytes> m_vecFrames;
    std::vector<std::thread::id> m_threadIds;
};

// Keeps only whether each report said the span was up, in arrival order.
class AlarmSink : public KorvaniSpan::AlarmsObserver {
public:
    bool onReceivedAlarms(const KorvaniSpan::Stats& in_stats) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecUp.push_back(in_stats.m_bSpanUp);
        return true;
    }
    std::vector<bool> reports() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecUp;
    }
    std::mutex m_mutex;
    std::vector<bool> m_vecUp;
};

class SimulatorTest : public ::testing::Test {
protected:
    // Every test starts from a reset board with spans 1 and 2 configured, each with a D-channel,
    // and the board task already running, since callbacks wait for that task.
    void SetUp() override {
        m_board.resetForTest();
        ASSERT_TRUE(m_board.configureInterface(1, 0));
        ASSERT_TRUE(m_board.configureInterface(2, 0));
        ASSERT_TRUE(m_board.getSpan(m_hSpan1, 1u));
        ASSERT_TRUE(m_board.getSpan(m_hSpan2, 2u));
        ASSERT_TRUE(m_hSpan1->getDChannel(m_hD1));
        ASSERT_TRUE(m_hSpan2->getDChannel(m_hD2));
        m_pTask = m_board.getManageableTask();
        ASSERT_TRUE(m_pTask->start());
        ASSERT_TRUE(m_pTask->waitForStart(ACE_Time_Value(3)));
    }
    // Stops the task and waits for it to finish before releasing the handles and resetting the
    // shared board.
    void TearDown() override {
        m_pTask->stop();
        m_pTask->waitUntilDone();
        m_hD1 = nullptr;
        m_hD2 = nullptr;
        m_hSpan1 = nullptr;
        m_hSpan2 = nullptr;
        m_board.resetForTest();
    }

    KorvaniBoardManager& m_board = KorvaniBoardManager::getInstance();
    CountedObjPtr<ManageableWaitableStartTask, TSReferenceCount> m_pTask;
    TSHandle<KorvaniSpan> m_hSpan1, m_hSpan2;
    TSHandle<KorvaniDChannel> m_hD1, m_hD2;
};

} // namespace

TEST_F(SimulatorTest, FramesCrossConnectedSpansOnTheSimulatorThread) {
    FrameSink sink1, sink2;
    ASSERT_TRUE(m_hD1->registerReceiveDataObserver(&sink1));
    ASSERT_TRUE(m_hD2->registerReceiveDataObserver(&sink2));
    EXPECT_FALSE(m_hD2->registerReceiveDataObserver(&sink2));  // once only
    // connectSpans joins the two D-channels both ways: a frame written on one reaches the other's
    // observer.
    ASSERT_TRUE(m_board.connectSpans(1, 2));

    const Bytes frame = {0x02, 0x01, 0x7F};
    EXPECT_TRUE(m_hD1->write(frame.data(), frame.size(), true));
    const Bytes reply = {0x02, 0x01, 0x73, 0x01};
    EXPECT_TRUE(m_hD2->write(reply.data(), reply.size(), true));
    ASSERT_TRUE(waitFor([&] { return sink2.count() == 1 && sink1.count() == 1; }));
    EXPECT_EQ(frame, sink2.m_vecFrames[0]);
    EXPECT_EQ(reply, sink1.m_vecFrames[0]);
    // Delivery runs on a simulator thread, not on the thread that wrote the frame.
    EXPECT_NE(std::this_thread::get_id(), sink2.m_threadIds[0]);
    // Each side counts only its own traffic: one frame written on span 1 and one received on span
    // 2.
    EXPECT_EQ(1ul, m_hD1->getFramesWritten());
    EXPECT_EQ(1ul, m_hD2->getFramesReceived());

    EXPECT_TRUE(m_hD1->unregisterReceiveDataObserver(&sink1));
    EXPECT_TRUE(m_hD2->unregisterReceiveDataObserver(&sink2));
    // A second unregistration finds nothing and fails, as the second registration did.
    EXPECT_FALSE(m_hD2->unregisterReceiveDataObserver(&sink2));
}

TEST_F(SimulatorTest, AttachedDescriptorCarriesFramesBothWays) {
    int aiFd[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, aiFd));
    FrameSink sink;
    // The observer is registered before the wire is attached, so the first frame cannot arrive
    // unobserved.
    ASSERT_TRUE(m_hD1->registerReceiveDataObserver(&sink));
    ASSERT_TRUE(m_board.attachDChannel(1, aiFd[0]));
    ::close(aiFd[0]);  // the simulator keeps its own duplicate

    const unsigned char aucIn[] = {0x00, 0x01, 0x01, 0x01};
    // One SOCK_SEQPACKET packet becomes one frame for span 1's observer.
    ASSERT_EQ(4, ::send(aiFd[1], aucIn, 4, 0));
    ASSERT_TRUE(waitFor([&] { return sink.count() == 1; }));

    const unsigned char aucOut[] = {0x02, 0x01, 0x01, 0x03};
    ASSERT_TRUE(m_hD1->write(aucOut, 4, true));
    unsigned char aucRead[16];
    // recv blocks until the simulator passes the written frame on as one 4-octet packet.
    EXPECT_EQ(4, ::recv(aiFd[1], aucRead, sizeof(aucRead), 0));
    EXPECT_EQ(0, std::memcmp(aucOut, aucRead, 4));
    m_hD1->unregisterReceiveDataObserver(&sink);
    ::close(aiFd[1]);
}

TEST_F(SimulatorTest, BadFramesAreDroppedAndLogged) {
    int aiFd[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, aiFd));
    int aiLink[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, aiLink));
    FrameSink sink;
    ASSERT_TRUE(m_hD1->registerReceiveDataObserver(&sink));
    ASSERT_TRUE(m_board.attachDChannel(1, aiFd[0]));
    ASSERT_TRUE(m_board.attachBoardLink(aiLink[0]));
    Telvaro::Test::LogCapture capture;

    // Zero length, longer than the D-channel carries, then a good one.
    const Bytes tooLong(KorvaniDChannel::MAX_FRAME + 1, 0x55);
    // The test expects this logged as a 0-octet frame with the wire kept open, since the good
    // frame sent afterwards must still arrive.
    ASSERT_EQ(0, ::send(aiFd[1], "", 0, 0));
    // MAX_FRAME + 1 octets; the expected log line below reads 265, so it assumes MAX_FRAME is 264.
    ASSERT_EQ(static_cast<ssize_t>(tooLong.size()), ::send(aiFd[1], tooLong.data(), tooLong.size(), 0));
    // Board link: a frame for span 9 (not configured), a packet without a
    // span number, then one for span 1.
    const unsigned char aucSpan9[] = {0x00, 0x09, 0x02, 0x01, 0x7f};
    // Each board-link packet begins with the span number in two octets, high octet first, followed
    // by the frame, so {0x00, 0x09} addresses span 9.
    const unsigned char aucSpan1[] = {0x00, 0x01, 0x02, 0x01, 0x7f};
    ASSERT_EQ(5, ::send(aiLink[1], aucSpan9, 5, 0));
    // Only the first octet of the span-9 packet, too short to hold a span number.
    ASSERT_EQ(1, ::send(aiLink[1], aucSpan9, 1, 0));
    ASSERT_EQ(5, ::send(aiLink[1], aucSpan1, 5, 0));
    const unsigned char aucGood[] = {0x02, 0x01, 0x7f};
    ASSERT_EQ(3, ::send(aiFd[1], aucGood, 3, 0));

    // Two frames reach span 1's observer: the good one from its own wire and the span-1 packet
    // from the board link.
    ASSERT_TRUE(waitFor([&] { return sink.count() == 2; }));
    // Only the two bad frames on span 1's own wire count as dropped for it; the span-9 and short
    // board-link packets do not.
    EXPECT_TRUE(waitFor([&] { return m_hD1->getFramesDropped() == 2; }));
    EXPECT_TRUE(capture.contains("voxmantle.korvani.Simulator", "received frame of 0 octets dropped"));
    EXPECT_TRUE(capture.contains("voxmantle.korvani.Simulator", "received frame of 265 octets dropped"));
    EXPECT_TRUE(capture.contains("voxmantle.korvani.Simulator", "frame for span 9"));
    EXPECT_TRUE(capture.contains("voxmantle.korvani.Simulator", "without a span number"));

    // Writing: empty and too long frames are refused.
    EXPECT_FALSE(m_hD1->write(tooLong.data(), tooLong.size(), true));
    // Writes keep the same bounds as receiving: nothing below one octet and nothing above
    // MAX_FRAME.
    EXPECT_FALSE(m_hD1->write(aucGood, 0, true));
    m_hD1->unregisterReceiveDataObserver(&sink);
    ::close(aiFd[1]);
    ::close(aiLink[1]);
    ::close(aiFd[0]);
    ::close(aiLink[0]);
}

// The I/O thread takes the frames queued on a wire several at a time: more
// than one read's worth, on a D-channel wire and on the board link, arrive
// complete and in order, a frame far longer than any buffer is reported
// with its full length, and frames queued before the far end closes its
// wire are still delivered.
TEST_F(SimulatorTest, FramesQueuedBeyondOneReadArriveCompleteAndInOrder) {
    int aiFd[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, aiFd));
    int aiLink[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, aiLink));
    FrameSink sink1, sink2;
    ASSERT_TRUE(m_hD1->registerReceiveDataObserver(&sink1));
    ASSERT_TRUE(m_hD2->registerReceiveDataObserver(&sink2));
    Telvaro::Test::LogCapture capture;

    // Queued before the simulator knows the wires, so they wait together.
    const std::size_t szFrames = 40;
    // 70000 octets is far longer than any read buffer, yet the simulator must still learn its full
    // length to log it.
    const Bytes huge(70000, 0x7E);
    for (std::size_t i = 0; i < szFrames; ++i) {
        // The third octet carries i, so the received order can be checked frame by frame.
        const unsigned char aucFrame[] = {0x02, 0x01, static_cast<unsigned char>(i)};
        ASSERT_EQ(3, ::send(aiFd[1], aucFrame, 3, 0));
        // The board-link packet addresses span 2 and carries the same three-octet frame, so both
        // sinks expect identical contents.
        const unsigned char aucPacket[] = {0x00, 0x02, 0x02, 0x01, static_cast<unsigned char>(i)};
        ASSERT_EQ(5, ::send(aiLink[1], aucPacket, 5, 0));
        // The huge frame goes in after frame 20 on the D-channel wire only, so dropping it must
        // not disturb the frames around it.
        if (i == szFrames / 2) {
            ASSERT_EQ(static_cast<ssize_t>(huge.size()), ::send(aiFd[1], huge.data(), huge.size(), 0));
        }
    }
    ::close(aiFd[1]);
    // The far end of this wire is already closed when it is attached, yet all 40 queued frames
    // must still be delivered.
    ASSERT_TRUE(m_board.attachDChannel(1, aiFd[0]));
    ASSERT_TRUE(m_board.attachBoardLink(aiLink[0]));
    ::close(aiFd[0]);
    ::close(aiLink[0]);

    ASSERT_TRUE(waitFor([&] { return sink1.count() == szFrames && sink2.count() == szFrames; }));
    for (std::size_t i = 0; i < szFrames; ++i) {
        const Bytes expected = {0x02, 0x01, static_cast<unsigned char>(i)};
        EXPECT_EQ(expected, sink1.m_vecFrames[i]) << "wire frame " << i;
        EXPECT_EQ(expected, sink2.m_vecFrames[i]) << "board-link frame " << i;
    }
    EXPECT_TRUE(waitFor([&] { return m_hD1->getFramesDropped() == 1; }));
    EXPECT_TRUE(capture.contains("voxmantle.korvani.Simulator", "received frame of 70000 octets dropped"));
    m_hD1->unregisterReceiveDataObserver(&sink1);
    m_hD2->unregisterReceiveDataObserver(&sink2);
    ::close(aiLink[1]);
}

TEST_F(SimulatorTest, AlarmsReachObserversAndStopTheDChannel) {
    AlarmSink alarms;
    FrameSink sink;
    ASSERT_TRUE(m_hSpan1->registerAlarmsObserver(&alarms));
    ASSERT_TRUE(m_hD2->registerReceiveDataObserver(&sink));
    ASSERT_TRUE(m_board.connectSpans(1, 2));
    KorvaniSpan::Stats stats;
    // Connecting the spans leaves span 1 up before any alarm is raised.
    ASSERT_TRUE(m_hSpan1->getStats(stats));
    EXPECT_TRUE(stats.m_bSpanUp);

    ASSERT_TRUE(waitFor([&] { return alarms.reports().size() == 1; }));
    EXPECT_TRUE(alarms.reports()[0]);  // the present state, to the new observer
    // raiseAlarm takes span 1 down: observers get a report with the span down, and D-channel
    // writes fail.
    m_hSpan1->raiseAlarm();
    ASSERT_TRUE(waitFor([&] { return alarms.reports().size() == 2; }));
    EXPECT_FALSE(alarms.reports()[1]);
    ASSERT_TRUE(m_hSpan1->getStats(stats));
    EXPECT_FALSE(stats.m_bSpanUp);
    const unsigned char aucFrame[] = {0x02, 0x01, 0x7f};
    EXPECT_FALSE(m_hD1->write(aucFrame, 3, true));  // a span in alarm sends nothing

    // clearAlarm produces one report and reportAlarms another, both with the span up, making four
    // in all.
    m_hSpan1->clearAlarm();
    m_hSpan1->reportAlarms();
    ASSERT_TRUE(waitFor([&] { return alarms.reports().size() == 4; }));
    EXPECT_TRUE(alarms.reports()[2]);
    EXPECT_TRUE(alarms.reports()[3]);
    // Once the alarm is cleared span 1 sends again, and the frame reaches span 2 through the
    // connection.
    EXPECT_TRUE(m_hD1->write(aucFrame, 3, true));
    EXPECT_TRUE(waitFor([&] { return sink.count() == 1; }));
    EXPECT_TRUE(m_hSpan1->unregisterAlarmsObserver(&alarms));
    m_hD2->unregisterReceiveDataObserver(&sink);
}

TEST_F(SimulatorTest, AnAlarmReportIsCountedOnceEveryObserverHasHadIt) {
    // A test that waits for the count and then registers a new observer
    // must not see that observer get the counted report as well.
    struct HeldAlarms : public KorvaniSpan::AlarmsObserver {
        // Counts the call, wakes the test and then blocks until released, holding back every
        // report queued behind this one.
        bool onReceivedAlarms(const KorvaniSpan::Stats&) override {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_iCalls;
            m_cond.notify_all();
            m_cond.wait(lock, [&] { return m_bRelease; });
            return true;
        }
        std::mutex m_mutex;
        std::condition_variable m_cond;
        int m_iCalls = 0;
        bool m_bRelease = false;
    } held;
    AlarmSink later;
    ASSERT_TRUE(m_hSpan1->registerAlarmsObserver(&held));  // its first report is held
    {
        std::unique_lock<std::mutex> lock(held.m_mutex);
        // Waits until the welcome report is inside the callback.
        ASSERT_TRUE(held.m_cond.wait_for(lock, std::chrono::seconds(30), [&] { return held.m_iCalls == 1; }));
    }
    // raiseAlarm must return while its report waits in the queue; if it blocked, the held callback
    // would never be released.
    m_hSpan1->raiseAlarm();  // waits behind the held report
    // The count stays 0 while the first report is still in a callback, because a report is counted
    // only after every observer has returned from it.
    EXPECT_EQ(0u, m_hSpan1->getAlarmReports());
    {
        std::lock_guard<std::mutex> lock(held.m_mutex);
        held.m_bRelease = true;
    }
    held.m_cond.notify_all();
    // Two reports, the welcome and the raise, once the hold is released.
    ASSERT_TRUE(waitFor([&] { return m_hSpan1->getAlarmReports() == 2; }, 30000));
    ASSERT_TRUE(m_hSpan1->registerAlarmsObserver(&later));
    // Registering later adds one more counted report, whose welcome shows the span still down
    // after the raise.
    ASSERT_TRUE(waitFor([&] { return m_hSpan1->getAlarmReports() == 3; }, 30000));
    EXPECT_EQ(std::vector<bool>{false}, later.reports());  // its own first report only
    EXPECT_TRUE(m_hSpan1->unregisterAlarmsObserver(&later));
    EXPECT_TRUE(m_hSpan1->unregisterAlarmsObserver(&held));
}

TEST_F(SimulatorTest, UnregisterWaitsForACallbackInProgress) {
    // The observer blocks in its callback until released; an unregistration
    // on another thread must not return before the callback ends.
    struct SlowAlarms : public KorvaniSpan::AlarmsObserver {
        bool onReceivedAlarms(const KorvaniSpan::Stats&) override {
            // m_bInside is set before the lock is taken, so the test can see that the callback has
            // started while it is still blocked.
            m_bInside = true;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cond.wait(lock, [&] { return m_bRelease; });
            m_bInside = false;
            return true;
        }
        std::atomic<bool> m_bInside{false};
        std::mutex m_mutex;
        std::condition_variable m_cond;
        bool m_bRelease = false;
    } slow;
    ASSERT_TRUE(m_hSpan1->registerAlarmsObserver(&slow));  // its first report blocks
    ASSERT_TRUE(waitFor([&] { return slow.m_bInside.load(); }));
    std::atomic<bool> bUnregistered{false};
    // Unregistration runs on a second thread because it is expected to block until the callback
    // returns.
    std::thread unregistering([&] {
        m_hSpan1->unregisterAlarmsObserver(&slow);
        bUnregistered = true;
    });
    // A 30 ms wait only shows that unregistration has not returned yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(bUnregistered.load());
    {
        std::lock_guard<std::mutex> lock(slow.m_mutex);
        slow.m_bRelease = true;
    }
    slow.m_cond.notify_all();
    unregistering.join();
    EXPECT_TRUE(bUnregistered.load());
    // m_bInside is cleared just before the callback returns, so false here means the callback had
    // ended before unregistration returned.
    EXPECT_FALSE(slow.m_bInside.load());
}

TEST_F(SimulatorTest, DtmfDigitsReachSpanObservers) {
    struct Digits : public KorvaniSpan::DtmfObserver {
        bool onReceivedDtmf(int in_iChannel, char in_cDigit, bool in_bEnd) override {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Each entry is the channel, the digit, then on or off, so "57on" is digit 7 starting
            // on channel 5.
            m_vec.push_back(std::to_string(in_iChannel) + in_cDigit + (in_bEnd ? "off" : "on"));
            return true;
        }
        std::mutex m_mutex;
        std::vector<std::string> m_vec;
    } digits;
    ASSERT_TRUE(m_hSpan2->registerDtmfObserver(&digits));
    m_hSpan2->injectDtmf(5, '7', false);
    m_hSpan2->injectDtmf(5, '7', true);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(digits.m_mutex);
        return digits.m_vec.size() == 2;
    }));
    EXPECT_EQ("57on", digits.m_vec[0]);
    EXPECT_EQ("57off", digits.m_vec[1]);
    EXPECT_TRUE(m_hSpan2->unregisterDtmfObserver(&digits));
}

TEST_F(SimulatorTest, SpansAreFoundByNumberAndName) {
    TSHandle<KorvaniSpan> h;
    // A span's id defaults to VgwSpan[N] for interface N.
    EXPECT_EQ("VgwSpan[1]", m_hSpan1->getSpanId());
    EXPECT_TRUE(m_board.getSpan(h, "VgwSpan[2]"));
    EXPECT_EQ(m_hSpan2.get(), h.get());
    // setSpanId replaces the name that lookups use, so the old name no longer finds the span.
    m_hSpan2->setSpanId("b0(board)di1(span)");
    EXPECT_TRUE(m_board.getSpan(h, "b0(board)di1(span)"));
    EXPECT_FALSE(m_board.getSpan(h, "VgwSpan[2]"));
    // Span 3 is not configured at this point in the test.
    EXPECT_FALSE(m_board.getSpan(h, 3u));
    EXPECT_FALSE(m_board.getSpan(h, static_cast<const char*>(nullptr)));
    EXPECT_FALSE(m_board.configureInterface(0, 0));
    EXPECT_FALSE(m_board.configureInterface(65, 0));
    // With 1 as the second argument the span gets no D-channel, as the check below shows.
    ASSERT_TRUE(m_board.configureInterface(3, 1));
    ASSERT_TRUE(m_board.getSpan(h, 3u));
    TSHandle<KorvaniDChannel> hD;
    EXPECT_FALSE(h->getDChannel(hD));  // no D-channel asked for
    std::string strName;
    // The span id and channel number joined by ':', the same form getBChannelByName accepts.
    KorvaniBoardManager::Channel(3, 7).toString(strName);
    EXPECT_EQ("VgwSpan[3]:7", strName);
}

TEST_F(SimulatorTest, DefaultDChannelTimeslotAppliesToSpansConfiguredNext) {
    // The default timeslot is taken when a span is configured, so span 4 gets 16 while span 1,
    // configured in SetUp, keeps DEFAULT_DCHANNEL.
    m_board.setDefaultDChannelNumber(16);
    ASSERT_TRUE(m_board.configureInterface(4, 0));
    TSHandle<KorvaniSpan> h;
    TSHandle<KorvaniDChannel> hD;
    ASSERT_TRUE(m_board.getSpan(h, 4u));
    ASSERT_TRUE(h->getDChannel(hD));
    EXPECT_EQ(16, hD->getTimeslot());
    EXPECT_EQ(int(KorvaniBoardManager::DEFAULT_DCHANNEL), m_hD1->getTimeslot());
}

TEST_F(SimulatorTest, ConnectedBChannelsExchangeAudioEveryPeriod) {
    struct Audio : public KorvaniBChannel::ReceiveDataObserver, public KorvaniBChannel::TransmitDataObserver {
        explicit Audio(unsigned char in_uc) : m_ucSend(in_uc) {}
        bool onReceivedData(const unsigned char* in_p, unsigned long in_ul, unsigned long,
                            const Media::Format& in_format) override {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vecLast.assign(in_p, in_p + in_ul);
            m_bFormatOk = in_format.getType() == Media::Format::eTYPE_PCMU;
            ++m_uiPackets;
            return true;
        }
        bool onTransmitData(unsigned char* out_p, unsigned long in_ul, unsigned long&, Media::Format&) override {
            // Every transmit packet is filled with the instance's own byte, so each side can
            // recognise the other's audio by value.
            std::memset(out_p, m_ucSend, in_ul);
            return true;
        }
        unsigned char m_ucSend;
        std::mutex m_mutex;
        Bytes m_vecLast;
        bool m_bFormatOk = false;
        unsigned m_uiPackets = 0;
    } a(0x11), b(0x22);
    TSHandle<KorvaniDigitalBChannel> hA, hB;
    ASSERT_TRUE(m_hSpan1->getBChannel(hA, 1));
    ASSERT_TRUE(m_hSpan2->getBChannel(hB, 1));
    // Span B-channels are numbered 1 to 31, so 32 is refused.
    EXPECT_FALSE(m_hSpan2->getBChannel(hB, 32));
    // hB is fetched again because the failed lookup may have changed it.
    ASSERT_TRUE(m_hSpan2->getBChannel(hB, 1));
    // connect joins the channels both ways: what A transmits is what B receives, and the other way
    // round.
    KorvaniBChannel::connect(*hA, *hB);
    KorvaniBChannel::ObserversBundle bundleA, bundleB;
    bundleA.m_pReceiveData = &a;
    bundleA.m_pTransmitData = &a;
    bundleB.m_pReceiveData = &b;
    bundleB.m_pTransmitData = &b;
    ASSERT_TRUE(hA->registerObservers(bundleA, false));
    ASSERT_TRUE(hB->registerObservers(bundleB, false));
    // Copies the last packet under the observer's lock, since the clock thread replaces it.
    auto lastOf = [](Audio& io_a) {
        std::lock_guard<std::mutex> lock(io_a.m_mutex);
        return io_a.m_vecLast;
    };
    // Packets are 160 octets, and each side must see a whole packet of the other side's byte.
    ASSERT_TRUE(waitFor([&] { return lastOf(a) == Bytes(160, 0x22) && lastOf(b) == Bytes(160, 0x11); }));
    // Received audio is tagged as PCMU.
    EXPECT_TRUE(a.m_bFormatOk);
    EXPECT_TRUE(hA->unregisterObservers(bundleA, false));
    EXPECT_TRUE(hB->unregisterObservers(bundleB, false));
    hA->disconnect();
}

TEST_F(SimulatorTest, AnalogLineReportsRingLineAndPolarity) {
    struct Line : public KorvaniFxoBChannel::RingStateObserver,
                  public KorvaniAnalogBChannel::LineStateObserver,
                  public KorvaniAnalogBChannel::BatteryPolarityStateObserver {
        // The strings hold each enum's numeric value, so the expected list depends on those
        // values.
        void onNewRingState(KorvaniAnalogBChannel::RingState in_s) override { add("ring" + std::to_string(in_s)); }
        bool onNewLineState(KorvaniAnalogBChannel::LineState in_s) override {
            add("line" + std::to_string(in_s));
            return true;
        }
        void onNewBatteryPolarityState(KorvaniAnalogBChannel::BatteryPolarityState in_s) override {
            add("battery" + std::to_string(in_s));
        }
        void add(const std::string& in_str) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vec.push_back(in_str);
        }
        std::size_t size() {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_vec.size();
        }
        std::mutex m_mutex;
        std::vector<std::string> m_vec;
    } line;
    ASSERT_TRUE(m_board.configureAnalogLine("b1(fxo)ai1(line)"));
    TSHandle<KorvaniAnalogBChannel> hAnalog;
    ASSERT_TRUE(m_board.getAnalogBChannel(hAnalog, "b1(fxo)ai1(line)"));
    // Only the exact configured name finds the line.
    EXPECT_FALSE(m_board.getAnalogBChannel(hAnalog, "b1(fxo)ai2(line)"));
    // Fetched again because the failed lookup may have changed hAnalog.
    ASSERT_TRUE(m_board.getAnalogBChannel(hAnalog, "b1(fxo)ai1(line)"));
    // The configured line is an FXO channel, and ring state, hook state and caller id are reached
    // only through that type.
    KorvaniFxoBChannel* pFxo = dynamic_cast<KorvaniFxoBChannel*>(hAnalog.get());
    ASSERT_NE(nullptr, pFxo);
    ASSERT_TRUE(pFxo->registerRingStateObserver(&line));
    ASSERT_TRUE(hAnalog->registerLineStateObserver(&line));
    ASSERT_TRUE(hAnalog->registerBatteryPolarityStateObserver(&line));

    // RINGING and RING_SILENT are reported as ring1 and ring2.
    pFxo->setRingState(KorvaniAnalogBChannel::RINGING);
    pFxo->setRingState(KorvaniAnalogBChannel::RING_SILENT);
    // setHookState returns whether the state changed, so a second OFF_HOOK is refused; hook
    // changes reach none of these observers, which is why four events are expected.
    EXPECT_TRUE(pFxo->setHookState(KorvaniAnalogBChannel::OFF_HOOK));
    EXPECT_FALSE(pFxo->setHookState(KorvaniAnalogBChannel::OFF_HOOK));
    pFxo->setLineState(KorvaniAnalogBChannel::LINE_CONNECTED);
    pFxo->setBatteryPolarity(KorvaniAnalogBChannel::BATTERY_REVERSED);
    ASSERT_TRUE(waitFor([&] { return line.size() == 4; }));
    EXPECT_EQ((std::vector<std::string>{"ring1", "ring2", "line1", "battery2"}), line.m_vec);
    KorvaniFxoBChannel::Stats stats;
    // The stats keep the last line and hook states set above.
    ASSERT_TRUE(pFxo->getStats(stats));
    EXPECT_EQ(KorvaniAnalogBChannel::LINE_CONNECTED, stats.m_eLineState);
    EXPECT_EQ(KorvaniAnalogBChannel::OFF_HOOK, stats.m_eHookState);

    std::string str;
    pFxo->setCallerId("5551234", "Alice");  // not listening yet: lost
    EXPECT_FALSE(pFxo->getCallerId(str));
    // Caller id set once detection has started is kept for both getCallerId and getCallerName.
    ASSERT_TRUE(pFxo->startCallerIdDetection());
    pFxo->setCallerId("5551234", "Alice");
    EXPECT_TRUE(pFxo->getCallerId(str));
    EXPECT_EQ("5551234", str);
    EXPECT_TRUE(pFxo->getCallerName(str));
    EXPECT_EQ("Alice", str);
    pFxo->unregisterRingStateObserver(&line);
    hAnalog->unregisterLineStateObserver(&line);
    hAnalog->unregisterBatteryPolarityStateObserver(&line);
}

// Runs without the fixture, so it resets the shared board itself at both ends and raises an alarm
// before the task is started.
TEST(SimulatorTaskTest, CallbacksWaitForTheBoardTask) {
    KorvaniBoardManager& board = KorvaniBoardManager::getInstance();
    board.resetForTest();
    ASSERT_TRUE(board.configureInterface(1, 0));
    TSHandle<KorvaniSpan> hSpan;
    ASSERT_TRUE(board.getSpan(hSpan, 1u));
    AlarmSink alarms;
    hSpan->registerAlarmsObserver(&alarms);
    hSpan->raiseAlarm();
    // Callbacks run only on the board task, so with the task not started nothing arrives within 30
    // ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(alarms.reports().empty());  // the board does not run yet

    auto pTask = board.getManageableTask();
    EXPECT_STREQ("KorvaniBoardManager", pTask->getTaskName());
    ASSERT_TRUE(pTask->start());
    EXPECT_TRUE(pTask->waitForStart(ACE_Time_Value(3)));
    EXPECT_EQ(Task::RUNNING_STATE, pTask->getTaskState());
    EXPECT_TRUE(waitFor([&] { return alarms.reports().size() == 2; }));
    EXPECT_EQ((std::vector<bool>{true, false}), alarms.reports());  // welcome (state then), then the raise
    EXPECT_TRUE(pTask->stop());
    pTask->waitUntilDone();
    // The manager itself reports the stopped state that its task object reached.
    EXPECT_EQ(Task::STOPPED_STATE, board.getTaskState());
    hSpan->unregisterAlarmsObserver(&alarms);
    // The handle is dropped before resetForTest, as the fixture does.
    hSpan = nullptr;
    board.resetForTest();
}
