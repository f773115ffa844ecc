// The alarm registry: registration and ownership, the wrappers' lock and
// observer calls, clear() with alarms still held elsewhere, concurrent use
// from C++ threads and from Python, and the Python export.
#include <telvaro/TSPyObjPtr.h>

#include <boost/python/class.hpp>
#include <boost/python/exec.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/import.hpp>
#include <boost/python/scope.hpp>

#include <telvaro/AlarmRegistry.h>
#include <telvaro/EmbeddedInterpreter.h>
#include <telvaro/Logger.h>
#include <telvaro/SystemAlarm.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace bp = boost::python;
using namespace Telvaro;
using Telvaro::Python::EmbeddedInterpreter;
using Telvaro::Python::GILStateLock;
using Telvaro::Test::LogCapture;

namespace {

// Alarm state changes are logged on this logger as "Alarm [id] : STATE", at the alarm's severity.
const char* const kAdmin = "admin.alarm";
// The registry's own logger. Failed assertions appear here as "Assertion failed (condition)" at
// ERROR, and the non-unique note at DEBUG.
const char* const kRegistryLogger = "voxmantle.infra.AlarmRegistry";

// An alarm that counts the live instances of its kind.
class TrackedAlarm : public CountedStateAlarmImpl {
public:
    // AlarmImpl is initialised directly, as a virtual base must be by the most-derived class. The
    // live counter rises here and falls in the destructor, so the difference of two readings
    // counts alarms created in between and still alive.
    explicit TrackedAlarm(std::string in_strId, Severity in_severity = s_defaultSeverity)
        : AlarmImpl(in_severity), CountedStateAlarmImpl(in_severity), m_strId(std::move(in_strId)) {
        ++s_iLive;
    }
    ~TrackedAlarm() override { --s_iLive; }
    std::ostream& writeAlarmId(std::ostream& out) const override { return out << m_strId; }
    std::ostream& writeDescription(std::ostream& out) const override { return out << "tracked " << m_strId; }
    // Atomic because the concurrent tests construct and destroy alarms from many threads at once.
    static std::atomic<int> s_iLive;

private:
    std::string m_strId;
};
std::atomic<int> TrackedAlarm::s_iLive{0};

class RecordingRegistryObserver : public AlarmRegistry::Observer {
public:
    // Records the alarm's address and its state at the moment of the call under the mutex, since
    // notifications may arrive from several threads.
    void newAlarmState(const Alarm& in_alarm) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_vAlarms.push_back(&in_alarm);
        m_vStates.push_back(in_alarm.getState());
    }
    std::size_t calls() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_vAlarms.size();
    }
    mutable std::mutex m_mutex;
    std::vector<const Alarm*> m_vAlarms;
    std::vector<Alarm::State> m_vStates;
};

class AlarmRegistryTest : public ::testing::Test {
protected:
    // The baseline excludes alarms still alive from earlier tests, so created() reports only this
    // test's survivors.
    void SetUp() override { m_iLiveBefore = TrackedAlarm::s_iLive; }
    int created() const { return TrackedAlarm::s_iLive - m_iLiveBefore; }
    bool hasAssertion(const std::string& in_strCondition) const {
        return m_capture.contains(kRegistryLogger, "Assertion failed (" + in_strCondition + ")", ERROR_LOG_LEVEL);
    }

    LogCapture m_capture;
    // Each test gets a registry of its own, destroyed with the fixture, rather than the
    // process-wide instance.
    AlarmRegistryImpl m_registry;
    int m_iLiveBefore = 0;
};

} // namespace

// ---------------------------------------------------------------------------
// Registration and ownership

TEST_F(AlarmRegistryTest, DistinctIdentifiersGiveDistinctEntries) {
    AlarmRegistry::AlarmPtr pA = m_registry.addAlarm(new TrackedAlarm("test.a"), false);
    AlarmRegistry::AlarmPtr pB = m_registry.addAlarm(new TrackedAlarm("test.b"), false);
    ASSERT_FALSE(pA.isNull());
    ASSERT_FALSE(pB.isNull());
    EXPECT_NE(pA.get(), pB.get());
    EXPECT_EQ(pA.get(), m_registry.getAlarm("test.a").get());
    EXPECT_TRUE(m_registry.getAlarm("test").isNull());  // exact match only
    EXPECT_TRUE(m_registry.getAlarm("test.a ").isNull());

    // getAllAlarms appends rather than replaces. Starting from pA, the vector ends with pA twice
    // plus pB, three entries.
    AlarmRegistry::AlarmPtrVector vAll{pA};
    m_registry.getAllAlarms(vAll);
    EXPECT_EQ(3u, vAll.size());
}

TEST_F(AlarmRegistryTest, TakenIdentifierReturnsTheExistingOneOrNothing) {
    AlarmRegistry::AlarmPtr pFirst = m_registry.addAlarm(new TrackedAlarm("test.dup"), false);
    ASSERT_EQ(1, created());

    // With the shared flag, a taken identifier returns the alarm already registered. The new alarm
    // is deleted and the case is noted at DEBUG without an assertion.
    AlarmRegistry::AlarmPtr pShared = m_registry.addAlarm(new TrackedAlarm("test.dup"), true);
    EXPECT_EQ(pFirst.get(), pShared.get());
    EXPECT_EQ(1, created());  // the second alarm is gone
    EXPECT_TRUE(m_capture.hasExact(kRegistryLogger, "AlarmRegistryImpl::addAlarm : Alarm is not unique : test.dup",
                                   DEBUG_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_FALSE(hasAssertion("! \"alarm is not unique\""));

    // Without the flag, the new alarm is deleted as well, a null handle comes back and a failed
    // assertion is logged, while the registry keeps its single entry.
    AlarmRegistry::AlarmPtr pRefused = m_registry.addAlarm(new TrackedAlarm("test.dup"), false);
    EXPECT_TRUE(pRefused.isNull());
    EXPECT_EQ(1, created());
    EXPECT_TRUE(hasAssertion("! \"alarm is not unique\"")) << m_capture.dump();
    EXPECT_EQ(1u, m_registry.size());
}

TEST_F(AlarmRegistryTest, NullAlarmRegistersNothing) {
    // A null alarm yields a null handle and adds nothing.
    EXPECT_TRUE(m_registry.addAlarm(nullptr, true).isNull());
    EXPECT_EQ(0u, m_registry.size());
}

TEST_F(AlarmRegistryTest, SeverityThroughTheRegistryIsTheAlarmsOwn) {
    AlarmRegistry::AlarmPtr p = m_registry.addAlarm(new TrackedAlarm("test.warn", WARN_LOG_LEVEL), false);
    EXPECT_EQ(WARN_LOG_LEVEL, p->getSeverity());
    EXPECT_EQ(WARN_LOG_LEVEL, m_registry.getAlarm("test.warn")->getSeverity());
    p->set();
    // The ALARM_ON line is logged at the alarm's own WARN severity, not at a fixed level.
    EXPECT_TRUE(m_capture.hasExact(kAdmin, "Alarm [test.warn] : ALARM_ON", WARN_LOG_LEVEL)) << m_capture.dump();
}

// ---------------------------------------------------------------------------
// Setting by identifier and the registry's observers

TEST_F(AlarmRegistryTest, SetAlarmLogsAndTellsEachObserverOnceWithTheWrappedAlarm) {
    TrackedAlarm* pRaw = new TrackedAlarm("test.set");
    AlarmRegistry::AlarmPtr p = m_registry.addAlarm(pRaw, false);
    RecordingRegistryObserver first, second;
    m_registry.addObserver(&first);
    m_registry.addObserver(&second);

    EXPECT_TRUE(m_registry.setAlarm("test.set"));
    EXPECT_EQ(Alarm::ALARM_ON, p->getState());
    EXPECT_EQ(1u, m_capture.countExact(kAdmin, "Alarm [test.set] : ALARM_ON", ERROR_LOG_LEVEL)) << m_capture.dump();
    ASSERT_EQ(1u, first.calls());
    // Observers receive the registered alarm itself, while the handle returned by addAlarm is a
    // distinct wrapper around it.
    EXPECT_EQ(static_cast<const Alarm*>(pRaw), first.m_vAlarms[0]);  // not the wrapper
    EXPECT_NE(static_cast<const Alarm*>(p.get()), first.m_vAlarms[0]);
    EXPECT_EQ(Alarm::ALARM_ON, first.m_vStates[0]);
    EXPECT_EQ(1u, second.calls());

    // Setting an alarm that is already on changes nothing, so neither an observer call nor a
    // second log line follows.
    EXPECT_TRUE(m_registry.setAlarm("test.set"));  // no change: nobody told
    EXPECT_EQ(1u, first.calls());
    EXPECT_EQ(1u, m_capture.count(kAdmin, "test.set"));

    EXPECT_TRUE(m_registry.resetAlarm("test.set"));
    EXPECT_EQ(Alarm::ALARM_OFF, p->getState());
    EXPECT_EQ(2u, first.calls());
    // Removed before these locals are destroyed, so the registry keeps no pointer to them.
    m_registry.removeObserver(&first);
    m_registry.removeObserver(&second);
}

TEST_F(AlarmRegistryTest, UnknownIdentifierIsAFailedAssertionAndFalse) {
    RecordingRegistryObserver observer;
    m_registry.addObserver(&observer);
    // Each unknown identifier returns false and logs one failed assertion, two in all. No observer
    // is told and no entry is created.
    EXPECT_FALSE(m_registry.setAlarm("test.missing"));
    EXPECT_FALSE(m_registry.resetAlarm("test.missing"));
    EXPECT_EQ(2u, m_capture.count(kRegistryLogger, "Assertion failed (! pAlarm.isNull())", ERROR_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_EQ(0u, observer.calls());
    EXPECT_EQ(0u, m_registry.size());
    m_registry.removeObserver(&observer);
}

TEST_F(AlarmRegistryTest, ObserverRegistrations) {
    AlarmRegistry::AlarmPtr p = m_registry.addAlarm(new TrackedAlarm("test.obs"), false);
    RecordingRegistryObserver observer;
    m_registry.addObserver(&observer);
    // Added twice, the observer is called twice per change, and the null handle is ignored. One
    // removal leaves one registration, so the reset still counts; removing an absent observer does
    // nothing.
    m_registry.addObserver(&observer);
    m_registry.addObserver(LimitedObjPtr<AlarmRegistry::Observer>());  // ignored
    p->set();
    EXPECT_EQ(2u, observer.calls());

    m_registry.removeObserver(&observer);
    p->reset();
    EXPECT_EQ(3u, observer.calls());
    m_registry.removeObserver(&observer);
    m_registry.removeObserver(&observer);  // absent: nothing
    p->set();
    EXPECT_EQ(3u, observer.calls());
}

TEST_F(AlarmRegistryTest, ChangesMadeOnTheAlarmItselfAreNotReported) {
    TrackedAlarm* pRaw = new TrackedAlarm("test.direct");
    AlarmRegistry::AlarmPtr p = m_registry.addAlarm(pRaw, false);
    RecordingRegistryObserver observer;
    m_registry.addObserver(&observer);
    // Changing the raw alarm bypasses the wrapper, so observers hear nothing even though the
    // wrapper reads the new state.
    pRaw->set();
    EXPECT_EQ(0u, observer.calls());
    EXPECT_EQ(Alarm::ALARM_ON, p->getState());
    m_registry.removeObserver(&observer);
}

TEST_F(AlarmRegistryTest, SharedCountedAlarmFollowsTheLatestRequest) {
    AlarmRegistry::AlarmPtr pOwner1 = m_registry.addAlarm(new TrackedAlarm("test.shared"), true);
    AlarmRegistry::AlarmPtr pOwner2 = m_registry.addAlarm(new TrackedAlarm("test.shared"), true);
    ASSERT_EQ(pOwner1.get(), pOwner2.get());
    // After two sets and one reset through the two handles, the alarm is off, and no "m_uiNumOn >
    // 0" assertion is logged.
    pOwner1->set();
    pOwner2->set();
    pOwner1->reset();
    EXPECT_EQ(Alarm::ALARM_OFF, pOwner2->getState());
    EXPECT_FALSE(m_capture.contains("", "Assertion failed (m_uiNumOn > 0)")) << m_capture.dump();
}

// ---------------------------------------------------------------------------
// clear() and destruction

TEST_F(AlarmRegistryTest, ClearDestroysUnheldAlarmsAndLeavesHeldOnesWorking) {
    m_registry.addAlarm(new TrackedAlarm("test.unheld"), false);
    AlarmRegistry::AlarmPtr pHeld = m_registry.addAlarm(new TrackedAlarm("test.held"), false);
    RecordingRegistryObserver observer;
    m_registry.addObserver(&observer);
    ASSERT_EQ(2, created());

    // clear empties the registry and destroys what only it held. An alarm still held through a
    // handle survives, keeps logging and still reaches this registry's observers.
    m_registry.clear();
    EXPECT_EQ(0u, m_registry.size());
    EXPECT_TRUE(m_registry.getAlarm("test.unheld").isNull());
    EXPECT_TRUE(m_registry.getAlarm("test.held").isNull());
    EXPECT_EQ(1, created());  // the held one lives on

    pHeld->set();  // a task's or a queue's handle is still valid
    EXPECT_TRUE(m_capture.hasExact(kAdmin, "Alarm [test.held] : ALARM_ON")) << m_capture.dump();
    EXPECT_EQ(1u, observer.calls());

    // The identifier is free again.
    AlarmRegistry::AlarmPtr pNew = m_registry.addAlarm(new TrackedAlarm("test.held"), false);
    EXPECT_FALSE(pNew.isNull());
    // The freed identifier now takes a new, different alarm.
    EXPECT_NE(pNew.get(), pHeld.get());

    pHeld = AlarmRegistry::AlarmPtr();
    // Dropping the last handle destroys the old alarm; the one left alive is pNew, held by the
    // registry.
    EXPECT_EQ(1, created());
    m_registry.removeObserver(&observer);
}

// No fixture, so the baseline is read here. Leaving the block destroys the registry and, with it,
// the unheld alarm. The held alarm keeps working and dies only when its handle is reset.
TEST(AlarmRegistryLifeTest, HandlesOutliveTheRegistry) {
    const int iBefore = TrackedAlarm::s_iLive;
    AlarmRegistry::AlarmPtr pHeld;
    {
        AlarmRegistryImpl registry;
        pHeld = registry.addAlarm(new TrackedAlarm("test.outlive"), false);
        registry.addAlarm(new TrackedAlarm("test.gone"), false);
    }
    EXPECT_EQ(iBefore + 1, TrackedAlarm::s_iLive);
    pHeld->set();
    pHeld->reset();
    EXPECT_EQ(Alarm::ALARM_OFF, pHeld->getState());
    pHeld = AlarmRegistry::AlarmPtr();
    EXPECT_EQ(iBefore, TrackedAlarm::s_iLive);
}

// ---------------------------------------------------------------------------
// Alarms whose rules re-enter the registry

TEST_F(AlarmRegistryTest, AggregateOfRegisteredMembers) {
    class Aggregate : public AggregateAlarmImpl {
    public:
        Aggregate() : AlarmImpl(ERROR_LOG_LEVEL), AggregateAlarmImpl(ERROR_LOG_LEVEL) {}
        std::ostream& writeAlarmId(std::ostream& out) const override { return out << "test.aggregate"; }
        std::ostream& writeDescription(std::ostream& out) const override { return out << "aggregate"; }
    };
    Aggregate* pAggregateRaw = new Aggregate;
    AlarmRegistry::AlarmPtr pAggregate = m_registry.addAlarm(pAggregateRaw, false);
    AlarmRegistry::AlarmPtr pMember = m_registry.addAlarm(new TrackedAlarm("test.member"), false);
    pAggregateRaw->addAlarm(*pMember);  // a member recognised through its wrapper
    // The aggregate follows its member both ways: on after set, off after reset.
    pMember->set();
    EXPECT_EQ(Alarm::ALARM_ON, pAggregate->getState());
    pMember->reset();
    EXPECT_EQ(Alarm::ALARM_OFF, pAggregate->getState());
}

// ---------------------------------------------------------------------------
// Concurrent use from C++ threads

TEST_F(AlarmRegistryTest, ConcurrentRegistrationChangesAndClears) {
    RecordingRegistryObserver observer;
    m_registry.addObserver(&observer);
    std::atomic<bool> bStop{false};
    std::vector<std::thread> threads;
    // Four threads each make 300 passes over seven identifiers with the shared flag, so most
    // additions return an existing alarm, while another thread clears without pause. Each pass
    // also sets by identifier, lists every alarm and prints one, mixing reads with registrations
    // and clears.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 300; ++i) {
                const std::string strId = "test.cc." + std::to_string(i % 7);
                AlarmRegistry::AlarmPtr p = m_registry.addAlarm(new TrackedAlarm(strId), true);
                if (!p.isNull()) {
                    if ((i + t) % 2) p->set();
                    else p->reset();
                    std::ostringstream out;
                    out << *p;
                }
                m_registry.setAlarm(strId);  // may be cleared meanwhile: false then
                AlarmRegistry::AlarmPtrVector vAll;
                m_registry.getAllAlarms(vAll);
                for (const AlarmRegistry::AlarmPtr& pAny : vAll) pAny->getState();
            }
        });
    }
    std::thread clearer([this, &bStop] {
        while (!bStop) {
            m_registry.clear();
            std::this_thread::yield();
        }
    });
    for (std::thread& th : threads) th.join();
    // The clearer stops only after every worker has joined, so clears race registrations until the
    // end.
    bStop = true;
    clearer.join();
    // A last clear releases what the registry still holds, and the threads' handles are already
    // gone, so no holder remains when the balance is read.
    m_registry.clear();
    m_registry.removeObserver(&observer);
    EXPECT_EQ(0, created());  // every alarm destroyed exactly once
    EXPECT_GT(observer.calls(), 0u);
}

// ---------------------------------------------------------------------------
// Python

namespace {

class PythonAlarmTest : public ::testing::Test {
protected:
    // Runs for each suite but creates the temporary directory only once per process. TELVARO is
    // pointed at it before the interpreter is initialised, and the classes are exported only on
    // the first call.
    static void SetUpTestSuite() {
        if (!s_pRoot) {
            std::string strTemplate = (std::filesystem::temp_directory_path() / "voxmantle-alarms-XXXXXX").string();
            // mkdtemp replaces the Xs inside the string's own buffer, so afterwards strTemplate
            // names the created directory.
            ASSERT_NE(nullptr, ::mkdtemp(strTemplate.data()));
            s_pRoot = new std::string(strTemplate);
        }
        ::setenv("TELVARO", s_pRoot->c_str(), 1);
        ASSERT_TRUE(EmbeddedInterpreter::getInstance().initialize());
        if (s_bExported) return;
        GILStateLock gil;
        // The GIL is held for every Boost.Python call below, and the classes are defined inside
        // the new module's scope.
        bp::object module(bp::handle<>(PyModule_New("telvaro_alarms")));
        {
            bp::scope inModule(module);
            AlarmRegistry::exportToPython();
            AlarmRegistry::exportToPython();  // a second export only names the classes again
            // TestAlarm exposes TrackedAlarm to Python as an Alarm subclass built from an
            // identifier string.
            bp::class_<TrackedAlarm, bp::bases<Alarm>, boost::noncopyable>("TestAlarm", bp::init<std::string>());
        }
        // A module made with PyModule_New can be imported only once it is entered in sys.modules.
        bp::import("sys").attr("modules")["telvaro_alarms"] = module;
        s_bExported = true;
    }
    static void TearDownTestSuite() {
        if (s_pRoot) {
            std::error_code error;
            // The error_code overload reports failure instead of throwing from teardown.
            std::filesystem::remove_all(*s_pRoot, error);
        }
    }
    void SetUp() override {
        // These tests share the process-wide registry, so it is cleared first and the baseline is
        // taken after clearing.
        AlarmRegistry::getInstance().clear();
        m_iLiveBefore = TrackedAlarm::s_iLive;
    }

    // Code runs in the interpreter's main namespace, so names it binds stay visible to later run
    // and eval calls. A Python exception is logged and marks the test failed instead of
    // propagating.
    static void run(const char* in_szCode) {
        GILStateLock gil;
        bp::object ns = *EmbeddedInterpreter::getInstance().getMainNamespaceInstance();
        try {
            bp::exec(in_szCode, ns, ns);
        } catch (const bp::error_already_set&) {
            EmbeddedInterpreter::getInstance().logLastPyException();
            ADD_FAILURE() << "Python code raised";
        }
    }
    template <class T>
    static T eval(const char* in_szExpression) {
        GILStateLock gil;
        bp::object ns = *EmbeddedInterpreter::getInstance().getMainNamespaceInstance();
        return bp::extract<T>(bp::eval(in_szExpression, ns, ns))();
    }
    int created() const { return TrackedAlarm::s_iLive - m_iLiveBefore; }

    static std::string* s_pRoot;
    static bool s_bExported;
    LogCapture m_capture;
    int m_iLiveBefore = 0;
};
std::string* PythonAlarmTest::s_pRoot = nullptr;
bool PythonAlarmTest::s_bExported = false;

} // namespace

TEST_F(PythonAlarmTest, RegistryFromPython) {
    // addAlarm returns None for a taken identifier, for None and for a non-alarm argument, and the
    // last case also logs an interpreter exception. setAlarm returns False for an unknown
    // identifier.
    run("import telvaro_alarms as m\n"
        "r = m.AlarmRegistry.getInstance()\n"
        "a = r.addAlarm(m.TestAlarm('py.one'))\n"
        "ok = r.setAlarm('py.one')\n"
        "s = str(a)\n"
        "aid = a.getAlarmId()\n"
        "dup = r.addAlarm(m.TestAlarm('py.one'))\n"
        "nothing = r.addAlarm(None)\n"
        "bad = r.addAlarm(42)\n"
        "missing = r.setAlarm('py.missing')\n");
    EXPECT_TRUE(eval<bool>("ok"));
    EXPECT_EQ("Alarm [py.one] : ALARM_ON", eval<std::string>("s"));
    EXPECT_EQ("py.one", eval<std::string>("aid"));
    EXPECT_TRUE(eval<bool>("a.getState() == 1"));
    EXPECT_TRUE(eval<bool>("dup is None and nothing is None and bad is None"));
    EXPECT_FALSE(eval<bool>("missing"));
    EXPECT_TRUE(m_capture.hasExact(kAdmin, "Alarm [py.one] : ALARM_ON", ERROR_LOG_LEVEL)) << m_capture.dump();
    EXPECT_TRUE(m_capture.contains("voxmantle.python.EmbeddedInterpreter", "Embedded Python Interpreter Exception"))
        << m_capture.dump();
    EXPECT_TRUE(m_capture.contains("voxmantle.python.EmbeddedInterpreter", "a int object is not an Alarm"))
        << m_capture.dump();
    EXPECT_EQ(1, created());  // the refused duplicate is gone

    AlarmRegistry::AlarmPtr p = AlarmRegistry::getInstance().getAlarm("py.one");
    ASSERT_FALSE(p.isNull());
    EXPECT_EQ(Alarm::ALARM_ON, p->getState());
    // A reset made from Python shows through the C++ handle without upsetting the counted state.
    run("a.reset()\n");
    EXPECT_EQ(Alarm::ALARM_OFF, p->getState());
    EXPECT_FALSE(m_capture.contains("", "Assertion failed (m_uiNumOn > 0)")) << m_capture.dump();
    p = AlarmRegistry::AlarmPtr();
    // Deleting the names drops Python's references, so nothing from this test stays alive in the
    // main namespace.
    run("del r, a, ok, s, aid, dup, nothing, bad, missing, m\n");
}

TEST_F(PythonAlarmTest, ClearFromPythonLeavesNoDanglingAlarm) {
    run("import telvaro_alarms as m\n"
        "r = m.AlarmRegistry.getInstance()\n"
        "a = r.addAlarm(m.TestAlarm('py.kept'))\n");
    // A task holds the alarm, Python holds it too; Python clears the registry.
    AlarmRegistry::AlarmPtr pTask = AlarmRegistry::getInstance().getAlarm("py.kept");
    ASSERT_FALSE(pTask.isNull());
    // Clearing from Python only drops the registry's entry. The C++ handle and the Python variable
    // each keep the alarm alive, and it dies once both are released.
    run("r.clear()\n");
    EXPECT_TRUE(AlarmRegistry::getInstance().getAlarm("py.kept").isNull());
    EXPECT_EQ(1, created());

    pTask->set();
    EXPECT_TRUE(m_capture.hasExact(kAdmin, "Alarm [py.kept] : ALARM_ON")) << m_capture.dump();
    // Both holders see the same alarm and state.
    EXPECT_EQ("Alarm [py.kept] : ALARM_ON", eval<std::string>("str(a)"));

    pTask = AlarmRegistry::AlarmPtr();
    EXPECT_EQ(1, created());  // Python still holds it
    run("del a\n");
    EXPECT_EQ(0, created());
    run("del r, m\n");
}

TEST_F(PythonAlarmTest, ConcurrentUseFromPythonAndCppThreads) {
    AlarmRegistry& registry = AlarmRegistry::getInstance();
    RecordingRegistryObserver observer;
    registry.addObserver(&observer);
    std::atomic<bool> bStop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&registry, &bStop, t] {
            // Each C++ thread runs at least 200 passes and keeps going while bStop is false, with
            // the break after 100000 as an upper bound. Every 50th pass clears the registry.
            for (int i = 0; !bStop || i < 200; ++i) {
                const std::string strId = "cc.t" + std::to_string(t) + "." + std::to_string(i % 5);
                AlarmRegistry::AlarmPtr p = registry.addAlarm(new TrackedAlarm(strId), true);
                if (!p.isNull() && (i % 2)) p->set();
                else if (!p.isNull()) p->reset();
                AlarmRegistry::AlarmPtrVector vAll;
                registry.getAllAlarms(vAll);
                for (const AlarmRegistry::AlarmPtr& pAny : vAll) {
                    std::ostringstream out;
                    out << *pAny;
                }
                if (i % 50 == 0) registry.clear();
                if (i > 100000) break;
            }
        });
    }
    // Three Python threads register distinct identifiers and clear on every 40th pass. Any
    // exception is collected in errors instead of being lost inside a thread.
    run("import threading, telvaro_alarms as m\n"
        "r = m.AlarmRegistry.getInstance()\n"
        "errors = []\n"
        "def work(k):\n"
        "    try:\n"
        "        for i in range(200):\n"
        "            a = r.addAlarm(m.TestAlarm('py.t%d.%d' % (k, i)))\n"
        "            r.setAlarm('py.t%d.%d' % (k, i))\n"
        "            if a is not None:\n"
        "                str(a)\n"
        "                a.reset()\n"
        "            if i % 40 == 0:\n"
        "                r.clear()\n"
        "    except Exception as e:\n"
        "        errors.append(repr(e))\n"
        "ts = [threading.Thread(target=work, args=(k,)) for k in range(3)]\n"
        "for t in ts: t.start()\n"
        "for t in ts: t.join()\n");
    // The stop flag is raised only after the Python script has returned, so the C++ threads
    // overlap the whole Python run.
    bStop = true;
    for (std::thread& th : threads) th.join();
    EXPECT_TRUE(eval<bool>("len(errors) == 0")) << eval<std::string>("repr(errors)");
    run("del threading, m, r, errors, work, ts, t\n");
    // The Python names are deleted and the registry cleared before the balance is read, so only
    // alarms that were never released would be counted.
    registry.clear();
    registry.removeObserver(&observer);
    EXPECT_EQ(0, created());
    EXPECT_GT(observer.calls(), 0u);
}
