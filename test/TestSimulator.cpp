// The test simulator task: its configuration, statistics, master and slave
// modes, the proxy tables of its channel tests and the inactivity timer.
#include <telvaro/TestSimulator.h>
#include <telvaro/RegularInFileStream.h>

#include <ace/OS_NS_sys_time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>

// Declares the file-scope logger used by the simulator and its method objects.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.test.TestSimulator")

namespace Telvaro {

namespace {

// An unsigned decimal number: no sign, at most 64 bits.
bool readNumber(std::istream& in, std::uint64_t& out_uiValue) {
    in >> std::ws;
    // The next character is checked before reading because operator>> into an unsigned type would
    // accept "-1" and wrap it round; here "-1" or "+1" makes the read fail.
    const int c = in.peek();
    if (c == std::char_traits<char>::eof() || !std::isdigit(static_cast<unsigned char>(c))) return false;
    unsigned long long ullValue = 0;
    // A value too large for 64 bits, such as 18446744073709551616, sets failbit and is refused.
    if (!(in >> ullValue)) return false;
    out_uiValue = ullValue;
    return true;
}

// Scrambles the 64 bits so that close inputs, such as consecutive run numbers, give unrelated
// outputs; the products wrap modulo 2^64, as unsigned arithmetic defines.
std::uint64_t mix(std::uint64_t in_ui) {
    in_ui += 0x9e3779b97f4a7c15ull;
    in_ui = (in_ui ^ (in_ui >> 30)) * 0xbf58476d1ce4e5b9ull;
    in_ui = (in_ui ^ (in_ui >> 27)) * 0x94d049bb133111ebull;
    return in_ui ^ (in_ui >> 31);
}

// More channel tests than this in one configuration is a mistake (each one
// is an object on the simulator's thread): the configuration is refused.
const std::uint64_t kMaxChannelTests = 100000;

} // namespace

const Logger& TestSimulator::getFileLogger() { return *fileScopeLogger(); }

// --- Stats and TestConfig ---------------------------------------------------------------------

TestSimulator::Stats& TestSimulator::Stats::operator+=(const Stats& in_other) {
    m_uiPassed += in_other.m_uiPassed;
    m_uiFailed += in_other.m_uiFailed;
    m_uiError += in_other.m_uiError;
    return *this;
}

// The return value reports whether the stream is still good after writing.
bool TestSimulator::Stats::write(std::ostream& out) const {
    out << "passed = " << m_uiPassed << std::endl;
    out << "failed = " << m_uiFailed << std::endl;
    out << "error  = " << m_uiError << std::endl;
    return out.good();
}

void TestSimulator::Stats::log(const Logger& in_logger, LogLevel in_level) const {
    TELVARO_LOG(in_logger, in_level, "passed = " << m_uiPassed);
    TELVARO_LOG(in_logger, in_level, "failed = " << m_uiFailed);
    TELVARO_LOG(in_logger, in_level, "error = " << m_uiError);
}

// Each line reads "script instances runs"; text after the third field is ignored. Only a '#' in
// the first column marks a comment: an empty line fails to parse and refuses the whole file.
bool TestSimulator::TestConfig::read(std::istream& in) {
    m_vEntries.clear();
    std::string strLine;
    std::uint64_t uiChannelTests = 0;
    while (std::getline(in, strLine)) {
        if (!strLine.empty() && strLine[0] == '#') continue;
        std::istringstream lineStream(strLine);
        Entry entry{std::string(), 0, 0};
        if (!(lineStream >> entry.m_strScript) || !readNumber(lineStream, entry.m_uiInstances) ||
            !readNumber(lineStream, entry.m_uiRuns)) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "error parsing config file : " << strLine);
            return false;
        }
        // Entries with zero runs do not count towards the total, because start() creates no
        // channel test for them.
        if (entry.m_uiRuns != 0) uiChannelTests += entry.m_uiInstances;
        // Both the single entry and the running total are checked. For example, two lines of 60000
        // instances are refused on the second line, since 120000 is more than 100000.
        if (entry.m_uiInstances > kMaxChannelTests || uiChannelTests > kMaxChannelTests) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "error parsing config file : " << strLine << " : more than "
                                                                                 << kMaxChannelTests
                                                                                 << " channel tests");
            return false;
        }
        m_vEntries.push_back(entry);
    }
    // A file holding only comments counts as a failure, just like an empty file.
    return !m_vEntries.empty();
}

// --- method objects ---------------------------------------------------------------------------

bool TestSimulator::InactivityTimeoutProcessor::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
    // The timer only calls back into the simulator, which decides whether to stop or to re-arm.
    m_sim.onInactivityTimeout();
    return true;
}

// Null strings become empty. From here the method object holds the sink until call() takes it.
TestSimulator::NewSlaveTest_MO::NewSlaveTest_MO(TestSimulator& in_sim, unsigned long in_uiProxyId,
                                                TestInstructionSink* in_pSink, const char* in_szScript,
                                                const char* in_szTestName)
    : m_sim(in_sim),
      m_uiProxyId(in_uiProxyId),
      m_pSink(in_pSink),
      m_strScript(in_szScript ? in_szScript : ""),
      m_strTestName(in_szTestName ? in_szTestName : "") {}

TestSimulator::NewSlaveTest_MO::~NewSlaveTest_MO() {
    // Never run (refused, or dropped with the queue of a stopped
    // simulator): the sink was handed over all the same.
    delete m_pSink;
}

int TestSimulator::NewSlaveTest_MO::call() {
    // The sink is taken out first, so the destructor will not delete it a second time.
    TestInstructionSink* pSink = m_pSink;
    m_pSink = nullptr;
    // While the simulator is stopping, no test is started and the sink is deleted here.
    if (m_sim.getTaskState() == STOPPING_STATE) {
        TELVARO_LOG_WARN(*fileScopeLogger(), "test simulator stopping: slave test " << m_strTestName << " not started");
        delete pSink;
        return MOCALL_SUCCESS;
    }
    m_sim.noteActivity();
    if (m_sim.newSlaveTest_i(pSink, m_uiProxyId, m_strScript.c_str(), m_strTestName.c_str())) return MOCALL_SUCCESS;
    TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to start a new slave test, stopping simulator");
    // MOCALL_STOP makes drainQueue() stop the whole simulator.
    return MOCALL_STOP;
}

int TestSimulator::ReleaseObject_MO::call() {
    // If the table entry is already gone, the id can still be given back to its generator.
    ChannelTable& table = m_sim.getTable(m_uiTable);
    ChannelTestPtr pTest = table.getObject(m_uiProxyId);
    if (!pTest.isNull()) {
        pTest->forgetProxy(m_uiTable, m_uiProxyId);
        table.releaseObject(m_uiProxyId);
    }
    if (m_bGiveIdBack) m_sim.getIDGenerator(m_uiTable).takeBack(m_uiProxyId);
    return MOCALL_SUCCESS;
}

// --- TestSimulator ----------------------------------------------------------------------------

TestSimulator::TestSimulator()
    : m_testMode(MASTER_MODE),
      m_config(),
      m_pGlueFactory(),
      m_pool(2),
      m_vChannelTests(),
      m_uiNumActiveChannel(0),
      m_uiSlaveTestCount(0),
      m_inactivityTimeout(ACE_Time_Value::zero),
      m_inactivityTimerId(),
      m_lastActivity(ACE_Time_Value::zero),
      m_uiSeed(mix(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                   reinterpret_cast<std::uintptr_t>(this))),
      m_queue(),
      m_bDrainQueued(false),
      m_bInLoop(false),
      m_svcThread(ACE_thread_t()),
      m_stats() {
    // The seed combines the clock with this object's address, so two simulators built at the same
    // tick still differ.
    setTaskName("TestSimulator");
}

TestSimulator::~TestSimulator() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::~TestSimulator");
    // The service thread must be finished before the channel tests, the pool and the queued method
    // objects are torn down.
    if (getTaskState() != STOPPED_STATE) stop();
    waitUntilDone();
    for (auto& pTest : m_vChannelTests) pTest = ChannelTestPtr();
    m_vChannelTests.clear();
    m_pool.clear();
    // Deleting any method objects still queued also deletes the sinks held by slave tests that
    // never ran.
    dropQueue();
}

bool TestSimulator::setMasterMode(const char* in_szConfigFile, LimitedObjPtr<MasterModeGlueFactory> in_pFactory) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::setMasterMode");
    // The factory is kept even when the configuration then fails to load.
    m_pGlueFactory = in_pFactory;
    return loadConfig(in_szConfigFile);
}

bool TestSimulator::loadConfig(const char* in_szConfigFile) {
    // A regular file only: a FIFO would block and a device never end.
    RegularInFileStream in;
    // A null path leaves the stream unopened.
    if (in_szConfigFile) in.open(in_szConfigFile);
    if (!m_config.read(in)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to load test simulator config from file "
                                                  << (in_szConfigFile ? in_szConfigFile : "") << in.refusalSuffix());
        return false;
    }
    // The mode changes only after a successful read.
    m_testMode = MASTER_MODE;
    return true;
}

void TestSimulator::setSlaveMode(ACE_Time_Value in_inactivityTimeout) {
    m_testMode = SLAVE_MODE;
    // A zero time-out means no inactivity timer is armed in onSvcEntry().
    m_inactivityTimeout = in_inactivityTimeout;
}

// Derives a seed for each run from the simulator seed: the inner mix spreads channel and run into
// one value (the product wraps modulo 2^64), and the outer mix blends it with m_uiSeed. The same
// m_uiSeed, channel and run always give the same result.
std::uint64_t TestSimulator::runSeed(std::uint64_t in_uiChannel, std::uint64_t in_uiRun) const {
    return mix(m_uiSeed ^ mix(in_uiChannel * 0x100000001b3ull + in_uiRun));
}

TestSimulator::Stats TestSimulator::getStats() const {
    // Channel tests add their counts through addStats(); the mutex lets any thread read a
    // consistent copy.
    std::lock_guard<std::mutex> lock(m_statsMutex);
    return m_stats;
}

void TestSimulator::addStats(const Stats& in_stats) {
    std::lock_guard<std::mutex> lock(m_statsMutex);
    m_stats += in_stats;
}

bool TestSimulator::start() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::start");
    // Refused unless fully stopped, so the channel tests are never rebuilt while a run is active.
    if (getTaskState() != STOPPED_STATE) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "test simulator already started");
        return false;
    }
    for (auto& pTest : m_vChannelTests) pTest = ChannelTestPtr();
    m_vChannelTests.clear();
    // In slave mode the run starts with no channel tests; they arrive through newSlaveTest().
    if (m_testMode == MASTER_MODE) {
        for (std::size_t k = 0; k < m_config.m_vEntries.size(); ++k) {
            const TestConfig::Entry& entry = m_config.m_vEntries[k];
            for (std::uint64_t i = 0; i < entry.m_uiInstances; ++i) {
                // A zero-run entry is skipped once per instance, so its warning repeats once per
                // instance.
                if (entry.m_uiRuns == 0) {
                    TELVARO_LOG_WARN(*fileScopeLogger(), "test " << k << " has 0 runs. skipping.");
                    continue;
                }
                ChannelTestPtr pTest = m_pool.getObject();
                m_vChannelTests.push_back(pTest);
                // A channel's id is its index in m_vChannelTests, which channelTestDone() and
                // insertTest_i() rely on.
                pTest->initializeMaster(m_vChannelTests.size() - 1, entry.m_strScript.c_str(), entry.m_uiRuns, this);
            }
        }
    }
    m_uiNumActiveChannel = m_vChannelTests.size();
    TELVARO_LOG_INFO(*fileScopeLogger(), "test simulator random seed = " << m_uiSeed);
    return StaticReactorTaskImpl::start();
}

void TestSimulator::onSvcEntry() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::onSvcEntry");
    // The thread id and m_bInLoop are set before anything else, because post() relies on
    // isSimulatorThread() to decide whether it may block.
    m_svcThread = ACE_OS::thr_self();
    m_bInLoop = true;
    for (std::size_t i = 0; i < m_vChannelTests.size(); ++i) {
        const ChannelTestPtr pTest = m_vChannelTests[i];
        if (pTest.isNull()) continue;
        if (m_testMode != MASTER_MODE)
            Assertion(false, "m_testMode == MASTER_MODE", *fileScopeLogger(), "TestSimulator", __LINE__);
        if (!pTest->start()) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to start test channel in master mode. Stopping test simulator");
            // After the first channel that fails to start, the rest are not started.
            stop();
            break;
        }
    }
    setTaskState(RUNNING_STATE);
    noteActivity();
    if (m_inactivityTimeout != ACE_Time_Value::zero) scheduleInactivityTimer(m_inactivityTimeout);
    // A master configuration with no channel test left, for example when every entry has zero
    // runs, stops at once.
    if (m_testMode == MASTER_MODE && m_uiNumActiveChannel == 0) stop();
}

bool TestSimulator::isSimulatorThread() const {
    // m_bInLoop keeps a thread id left over from a previous run from matching after the loop has
    // ended.
    return m_bInLoop.load() && ACE_OS::thr_equal(m_svcThread.load(), ACE_OS::thr_self());
}

bool TestSimulator::post(ACE_Method_Request* in_pMO, const char* in_szName) {
    // A null request goes to the base queue unchanged, without taking part in the local queue.
    if (!in_pMO) return Task::enqueue(getActivationQueue(), in_pMO, in_szName);
    bool bWake = false;
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        // Other threads wait for room up to the enqueue time-out. The simulator thread never
        // waits, because it is the only thread that drains the queue and would wait on itself.
        if (!isSimulatorThread() && m_queue.size() >= s_uiMaxQueued) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<long>(Task::s_lEnqueueTimeoutSec));
            // The predicate form returns false only if the queue is still full at the deadline;
            // the request, already handed over, is then deleted.
            if (!m_queueRoom.wait_until(lock, deadline, [this] { return m_queue.size() < s_uiMaxQueued; })) {
                lock.unlock();
                TELVARO_LOG_ERROR(*fileScopeLogger(), "test simulator queue full: " << (in_szName ? in_szName : "")
                                                                                    << " refused");
                delete in_pMO;
                return false;
            }
        }
        m_queue.push_back(in_pMO);
        // Only the first post since the last drain request sends a Drain_MO; later posts join the
        // wake-up already pending.
        bWake = !m_bDrainQueued;
        m_bDrainQueued = true;
    }
    if (!bWake || Task::enqueue(getActivationQueue(), new Drain_MO(*this), in_szName)) return true;
    // The wake-up was refused.  On the simulator's thread the activation
    // queue is full: the next method object serves the queue anyway.
    // Otherwise the delivery is taken back, unless it has been served.
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_bDrainQueued = false;
        if (isSimulatorThread()) return true;
        const auto it = std::find(m_queue.begin(), m_queue.end(), in_pMO);
        // If the request is no longer queued, a drain has already taken it, so success is reported
        // and the request must not be deleted here.
        if (it == m_queue.end()) return true;
        m_queue.erase(it);
    }
    delete in_pMO;
    return false;
}

void TestSimulator::postMOCallProcessing(MOCallStatus in_status) {
    StaticReactorTaskImpl::postMOCallProcessing(in_status);
    // The local queue is drained after every method object, so queued requests run even when their
    // own wake-up was refused.
    drainQueue();
}

void TestSimulator::drainQueue() {
    // What is queued now; what comes meanwhile has a wake-up of its own, so
    // that timers and the rest of the activation queue get their turn.
    std::size_t uiCount = 0;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        uiCount = m_queue.size();
    }
    for (; uiCount != 0; --uiCount) {
        ACE_Method_Request* pMO = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            // Another drain may already have emptied the queue since the count was taken.
            if (m_queue.empty()) return;
            pMO = m_queue.front();
            m_queue.pop_front();
        }
        // Space has just been freed, so a post blocked waiting for room is woken.
        m_queueRoom.notify_all();
        // The call runs without the lock, so it can post again without deadlocking.
        const int iStatus = pMO->call();
        delete pMO;
        if (iStatus == MOCALL_FAILURE) TELVARO_LOG_ERROR(*fileScopeLogger(), "Method object failure");
        else if (iStatus == MOCALL_STOP) stop();
    }
}

void TestSimulator::dropQueue() {
    std::deque<ACE_Method_Request*> dropped;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // The requests are swapped out under the lock and deleted outside it, so their
        // destructors, such as NewSlaveTest_MO deleting its sink, run without the mutex held.
        dropped.swap(m_queue);
    }
    // Posters blocked on a full queue wake up and find room.
    m_queueRoom.notify_all();
    for (ACE_Method_Request* pMO : dropped) delete pMO;
}

void TestSimulator::onSvcExit() {
    // Cleared first, so that from now on isSimulatorThread() is false and posts from this thread
    // are bounded by the time-out like any other.
    m_bInLoop = false;
    dropQueue();
    const Stats stats = getStats();
    TELVARO_LOG_INFO(*fileScopeLogger(), "test simulator stopped after " << stats.total() << " tests");
    stats.log(*fileScopeLogger(), INFO_LOG_LEVEL);
}

void TestSimulator::noteActivity() {
    // Activity is recorded only when an inactivity time-out is in use.
    if (m_inactivityTimeout != ACE_Time_Value::zero) m_lastActivity = ACE_OS::gettimeofday();
}

void TestSimulator::scheduleInactivityTimer(const ACE_Time_Value& in_delay) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::scheduleInactivityTimer");
    // Only one inactivity timer may be pending; a second request is refused after the assertion.
    if (m_inactivityTimerId.isValid()) {
        Assertion(false, "! m_inactivityTimerId.valid()", *fileScopeLogger(), "TestSimulator", __LINE__);
        return;
    }
    const long lId = scheduleTimer(new InactivityTimeoutProcessor(*this), nullptr, in_delay, ACE_Time_Value::zero, 0);
    // A return of -1 means the timer was not scheduled, and the id stays invalid.
    if (lId != -1) m_inactivityTimerId = lId;
}

void TestSimulator::cancelInactivityTimer() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::cancelInactivityTimer");
    if (!m_inactivityTimerId.isValid()) return;
    if (cancelTimer(m_inactivityTimerId.value(), nullptr))
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Succesfully cancelled inactivity timer");
    else
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Was not able to cancel the inactivity timer");
    // The id is invalidated whether or not the cancel succeeded, so a new timer can be scheduled.
    m_inactivityTimerId.invalidate();
}

void TestSimulator::onInactivityTimeout() {
    // A one-shot timer that fired is still cancelled, so that its entry
    // leaves the timer table.
    cancelInactivityTimer();
    // A zero time-out is set by the stop handlers, so a timer that fires late does nothing.
    if (m_inactivityTimeout == ACE_Time_Value::zero || getTaskState() == STOPPING_STATE) return;
    const ACE_Time_Value idle = ACE_OS::gettimeofday() - m_lastActivity;
    // Waits again for the remaining time instead of a full period. For example, with a 60 s
    // time-out and the last activity 45 s ago, the new timer fires in 15 s.
    if (idle < m_inactivityTimeout) {
        scheduleInactivityTimer(m_inactivityTimeout - idle);
        return;
    }
    TELVARO_LOG_INFO(*fileScopeLogger(), "Inactivity timeout. Stopping the test simulator");
    stop();
}

void TestSimulator::handleMOCallStop() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::handleMOCallStop");
    cancelInactivityTimer();
    // Zeroing the time-out also stops noteActivity() and makes any later timer expiry a no-op.
    m_inactivityTimeout = ACE_Time_Value::zero;
    for (std::size_t i = 0; i < m_vChannelTests.size(); ++i) {
        const ChannelTestPtr pTest = m_vChannelTests[i];
        if (pTest.isNull()) continue;
        // Finished channel tests are removed from the vector by channelTestDone(), so every entry
        // left should still be running.
        Assertion(!pTest->isInFinalState(), "! pChannelTest->isInFinalState()", *fileScopeLogger(), "TestSimulator",
                  __LINE__);
        pTest->stop();
    }
    StaticReactorTaskImpl::handleMOCallStop();
}

void TestSimulator::handleMOCallStopCompleted() {
    cancelInactivityTimer();
    m_inactivityTimeout = ACE_Time_Value::zero;
    StaticReactorTaskImpl::handleMOCallStopCompleted();
}

bool TestSimulator::newSlaveTest(TestInstructionSink* in_pSink, const char* in_szScript,
                                 TestEventSink*& out_pEventSink, const char* in_szTestName) {
    if (m_testMode != SLAVE_MODE) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "TestSimulator must be in SLAVE_MODE to use newSlaveTest()");
        return false;
    }
    // The proxy is given the sink, script and name, and is the object that queues the slave test's
    // creation on the simulator; if it could not queue it, the proxy is deleted and false is
    // returned.
    EventSinkProxy* pProxy = new EventSinkProxy(m_idGenerators[kEventSinkTable], getActivationQueue(),
                                                getTable(kEventSinkTable), *this, in_pSink, in_szScript, in_szTestName);
    if (!pProxy->isQueued()) {
        delete pProxy;
        return false;
    }
    // On success the caller's event sink is the proxy itself.
    out_pEventSink = pProxy;
    return true;
}

bool TestSimulator::newSlaveTest_i(TestInstructionSink* in_pSink, unsigned long in_uiProxyId, const char* in_szScript,
                                   const char* in_szTestName) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::newSlaveTest_i");
    std::size_t uiChannel = 0;
    while (uiChannel < m_vChannelTests.size() && !m_vChannelTests[uiChannel].isNull()) ++uiChannel;
    if (uiChannel == m_vChannelTests.size()) m_vChannelTests.push_back(ChannelTestPtr());
    ++m_uiNumActiveChannel;
    ChannelTestPtr pTest = m_pool.getObject();
    m_vChannelTests[uiChannel] = pTest;
    // The proxy id is mapped to the new test, so events sent through the caller's proxy reach this
    // channel.
    getTable(kEventSinkTable).insertObject(in_uiProxyId, pTest);
    pTest->initializeSlave(in_pSink, in_uiProxyId, uiChannel, in_szScript, this, in_szTestName);
    // Slave channel ids are reused: the random sleeps of a slave test are
    // seeded by its place in the sequence of slave tests instead.
    pTest->setSeedKey(~static_cast<std::uint64_t>(0) - m_uiSlaveTestCount++);
    return pTest->start();
}

TestInstructionSink* TestSimulator::newInstrSinkProxy(unsigned long in_uiChannelId, unsigned long& out_uiProxyId) {
    InstrSinkProxy* pProxy = new InstrSinkProxy(m_idGenerators[kInstrSinkTable], getActivationQueue(),
                                                getTable(kInstrSinkTable), *this, in_uiChannelId);
    // The id is reported so the caller can refer to this proxy's table entry later.
    out_uiProxyId = pProxy->getObjectID();
    return pProxy;
}

TestEventSink* TestSimulator::newEventSinkProxy(unsigned long in_uiChannelId, unsigned long& out_uiProxyId) {
    EventSinkProxy* pProxy = new EventSinkProxy(m_idGenerators[kEventSinkTable], getActivationQueue(),
                                                getTable(kEventSinkTable), *this, in_uiChannelId);
    out_uiProxyId = pProxy->getObjectID();
    return pProxy;
}

void TestSimulator::insertTest_i(ChannelTable& io_table, unsigned long in_uiProxyId, unsigned long in_uiChannelId) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::insertTest_i");
    // A channel id beyond the vector is asserted and ignored, leaving the table unchanged.
    if (in_uiChannelId >= m_vChannelTests.size()) {
        Assertion(false, "in_uiChannelID < m_channelTestVector.size()", *fileScopeLogger(), "TestSimulator", __LINE__);
        return;
    }
    io_table.insertObject(in_uiProxyId, m_vChannelTests[in_uiChannelId]);
}

void TestSimulator::blockInstrSinkProxy(unsigned long in_uiProxyId) {
    // Releasing the entry cuts the proxy off from its channel test; the id itself is not returned
    // to the generator here.
    getTable(kInstrSinkTable).releaseObject(in_uiProxyId);
}

void TestSimulator::blockEventSinkProxy(unsigned long in_uiProxyId) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::blockEventSinkProxy");
    ChannelTable& table = getTable(kEventSinkTable);
    // The extra lookup is done only when debug logging is on.
    if (fileScopeLogger()->isEnabledFor(DEBUG_LOG_LEVEL)) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "blocking proxyID " << in_uiProxyId);
        if (table.getObject(in_uiProxyId).isNull()) TELVARO_LOG_DEBUG(*fileScopeLogger(), "proxy was already disabled");
    }
    table.releaseObject(in_uiProxyId);
}

void TestSimulator::channelTestDone(unsigned long in_uiChannelId) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::channelTestDone");
    if (in_uiChannelId >= m_vChannelTests.size()) {
        Assertion(false, "in_uiChannelId < m_channelTestVector.size()", *fileScopeLogger(), "TestSimulator", __LINE__);
        return;
    }
    ChannelTestPtr pTest;
    // The swap empties the slot, so newSlaveTest_i() can reuse it while the test is still held in
    // pTest.
    pTest.swap(m_vChannelTests[in_uiChannelId]);
    if (pTest.isNull()) {
        Assertion(false, "! pChannelTest.isNull()", *fileScopeLogger(), "TestSimulator", __LINE__);
        return;
    }
    // The counts are taken before the test goes back to the pool.
    addStats(pTest->getStats());
    m_pool.takeBack(pTest);
    if (m_uiNumActiveChannel == 0) {
        Assertion(false, "m_uiNumActiveChannel > 0", *fileScopeLogger(), "TestSimulator", __LINE__);
        return;
    }
    --m_uiNumActiveChannel;
    // Only master mode stops when the last channel is done; a slave simulator keeps running until
    // a stop or its inactivity time-out.
    if (m_testMode == MASTER_MODE && m_uiNumActiveChannel == 0 && getTaskState() != STOPPING_STATE) stop();
}

TestSimulator::ChannelTable& TestSimulator::getTable(unsigned in_uiTable) {
    // Any index of 2 or more falls back to the event-sink table.
    return *m_pool.getProxyData(in_uiTable < 2 ? in_uiTable : kEventSinkTable);
}

IDGenerator& TestSimulator::getIDGenerator(unsigned in_uiTable) {
    return m_idGenerators[in_uiTable < 2 ? in_uiTable : kEventSinkTable];
}

TestSimulator::ChannelTestPtr TestSimulator::getChannelTest(unsigned long in_uiChannelId) const {
    // An id beyond the vector gives a null pointer rather than an error.
    return in_uiChannelId < m_vChannelTests.size() ? m_vChannelTests[in_uiChannelId] : ChannelTestPtr();
}

} // namespace Telvaro
