/*
 * Exercises the process-wide singleton machinery. It covers a name registry where the first insert
 * wins and clean-ups run at exit, eager singletons where each copy registers its own instance,
 * on-demand singletons created under a shared recursive mutex and cached per thread, objects
 * deleted at exit by AceCleanupNoT, and a name table holding several handles per name. All this
 * state lives for the whole process, so each test uses its own names and its own template tags for
 * the creation counters. Exit behaviour is checked in death tests by matching the child's stderr,
 * and races are started together by runTogether.
 */
#include <telvaro/AceCleanup.h>
#include <telvaro/Handle.h>
#include <telvaro/OnDemandSingleton.h>
#include <telvaro/RegistrationSingleton.h>
#include <telvaro/SingletonRegistry.h>

#include "LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ace/Guard_T.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// How often in_strNeedle occurs in in_strText.
int occurrences(const std::string& in_strText, const std::string& in_strNeedle) {
    // Counts non-overlapping matches, since each search resumes after the previous match: "aa"
    // occurs once in "aaa".
    int iCount = 0;
    for (std::size_t pos = in_strText.find(in_strNeedle); pos != std::string::npos;
         pos = in_strText.find(in_strNeedle, pos + in_strNeedle.size()))
        ++iCount;
    return iCount;
}

::testing::Matcher<const std::string&> occursOnce(const std::string& in_strNeedle) {
    // The needle is captured by value because the matcher outlives this call.
    return ::testing::Truly([in_strNeedle](const std::string& in_strText) {
        return occurrences(in_strText, in_strNeedle) == 1;
    });
}

// Starts in_iThreads threads together on in_fcn and joins them.
template <class F>
void runTogether(int in_iThreads, F in_fcn) {
    // Each thread counts itself ready and spins until all have, so the calls to in_fcn start as
    // close together as possible.
    std::atomic<int> iReady{0};
    std::vector<std::thread> vThreads;
    for (int i = 0; i < in_iThreads; ++i) {
        // i is copied since the loop variable moves on; iReady and in_fcn are shared by reference,
        // which holds because every thread is joined before returning.
        vThreads.emplace_back([&, i] {
            ++iReady;
            while (iReady.load() < in_iThreads) std::this_thread::yield();
            in_fcn(i);
        });
    }
    for (auto& thread : vThreads) thread.join();
}

// ---------------------------------------------------------------------------
// SingletonRegistry

int s_iMarker1 = 1;
// Only the two markers' addresses matter, as distinct objects to register.
int s_iMarker2 = 2;

TEST(SingletonRegistryTest, FirstRegistrationWins) {
    SingletonRegistry* pRegistry = SingletonRegistry::getInstance();
    ASSERT_NE(pRegistry, nullptr);
    EXPECT_EQ(pRegistry, SingletonRegistry::getInstance());

    const char* szName = "singleton_test.FirstRegistrationWins";
    EXPECT_EQ(pRegistry->find(szName), nullptr);
    // A first insert returns the pointer it stored; a later insert under the same name returns the
    // stored one and leaves it in place.
    EXPECT_EQ(pRegistry->insert(szName, &s_iMarker1, nullptr, nullptr), &s_iMarker1);
    EXPECT_EQ(pRegistry->insert(szName, &s_iMarker2, nullptr, nullptr), &s_iMarker1);
    EXPECT_EQ(pRegistry->find(szName), &s_iMarker1);
    // The registry keeps its own copy of the name.
    std::string strName = "singleton_test.";
    // Built at run time, so the look-up uses a different buffer with the same text.
    strName += "FirstRegistrationWins";
    EXPECT_EQ(pRegistry->find(strName.c_str()), &s_iMarker1);
}

TEST(SingletonRegistryTest, NullObjectOrNameRegistersNothing) {
    SingletonRegistry* pRegistry = SingletonRegistry::getInstance();
    const char* szName = "singleton_test.NullObject";
    // A null object returns null and stores nothing, so the next insert under the name still
    // succeeds.
    EXPECT_EQ(pRegistry->insert(szName, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(pRegistry->find(szName), nullptr);
    EXPECT_EQ(pRegistry->insert(szName, &s_iMarker1, nullptr, nullptr), &s_iMarker1);

    EXPECT_EQ(pRegistry->insert(nullptr, &s_iMarker1, nullptr, nullptr), nullptr);
    EXPECT_EQ(pRegistry->find(nullptr), nullptr);
    EXPECT_EQ(pRegistry->findObject("singleton_test.NeverRegistered"), nullptr);
}

// Empty Object type used only for its identity.
class Marker : public Object {};

TEST(SingletonRegistryTest, ObjectsRoundTripAsObjects) {
    static Marker s_first;
    static Marker s_second;
    SingletonRegistry* pRegistry = SingletonRegistry::getInstance();
    const char* szName = "singleton_test.ObjectsRoundTrip";
    // The objects are statics, so the flag passed is false; the exit death test expects an object
    // inserted with true to be deleted at exit.
    EXPECT_EQ(pRegistry->insertObject(szName, &s_first, false), &s_first);
    EXPECT_EQ(pRegistry->insertObject(szName, &s_second, false), &s_first);
    EXPECT_EQ(pRegistry->findObject(szName), &s_first);
}

TEST(SingletonRegistryTest, RacingInsertsAgreeOnOneObject) {
    const char* szName = "singleton_test.RacingInserts";
    // Static so the registry's pointer stays valid after the test; each thread offers a different
    // object.
    static int s_aiObjects[16];
    void* apResults[16] = {};
    runTogether(16, [&](int i) {
        apResults[i] = SingletonRegistry::getInstance()->insert(szName, &s_aiObjects[i], nullptr, nullptr);
    });
    void* pWinner = SingletonRegistry::getInstance()->find(szName);
    ASSERT_NE(pWinner, nullptr);
    // Every racing insert must return the single stored winner, whichever thread stored it.
    for (void* p : apResults) EXPECT_EQ(p, pWinner);
}

// At exit the registry's clean-ups run through the ACE object manager.
void printCleanup(void* in_pObject, void* in_pLabel) {
    // Prints the label so the child's stderr shows which clean-up ran, then frees the int.
    std::fprintf(stderr, "cleanup:%s\n", static_cast<const char*>(in_pLabel));
    std::fflush(stderr);
    delete static_cast<int*>(in_pObject);
}

class Farewell : public Object {
public:
    explicit Farewell(const char* in_szLabel) : m_szLabel(in_szLabel) {}
    ~Farewell() override {
        // Prints the label on destruction for the death tests to match.
        std::fprintf(stderr, "deleted:%s\n", m_szLabel);
        std::fflush(stderr);
    }
    const char* m_szLabel;
};

TEST(SingletonRegistryDeathTest, OnlyTheRegisteredObjectIsCleanedUpAtExit) {
    // The threadsafe style runs the child from a fresh start of the binary, since earlier tests
    // have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto registerAndExit = [] {
        SingletonRegistry* pRegistry = SingletonRegistry::getInstance();
        pRegistry->insert("singleton_test.AtExit", new int(1), &printCleanup, const_cast<char*>("first"));
        // The second insert loses to "first" and returns it, so the test frees its spare itself
        // and that clean-up must never run.
        int* pSpare = new int(2);
        if (pRegistry->insert("singleton_test.AtExit", pSpare, &printCleanup, const_cast<char*>("second")) != pSpare)
            delete pSpare;
        pRegistry->insertObject("singleton_test.ObjectAtExit", new Farewell("object"), true);
        static Farewell s_kept("kept");
        pRegistry->insertObject("singleton_test.ObjectKept", &s_kept, false);
        // The expected output shows the registered clean-ups running during std::exit, before the
        // child ends.
        std::exit(0);
    };
    EXPECT_EXIT(registerAndExit(), ::testing::ExitedWithCode(0),
                ::testing::AllOf(occursOnce("cleanup:first"), Not(HasSubstr("cleanup:second")),
                                 occursOnce("deleted:object")));
}

// ---------------------------------------------------------------------------
// Eager singletons: each "library" compiles its own getInstance() with its
// own function-local static, as two shared libraries built from the same
// source would.

template <int Tag>
struct EagerCounters {
    // Separate counters per Tag keep the two eager tests apart.
    static std::atomic<int> s_iCreated;
    static std::atomic<int> s_iDeleted;
};
template <int Tag>
std::atomic<int> EagerCounters<Tag>::s_iCreated{0};
template <int Tag>
std::atomic<int> EagerCounters<Tag>::s_iDeleted{0};

template <int Tag>
class EagerProbe : public EagerCounters<Tag> {
public:
    EagerProbe() { ++this->s_iCreated; }
    ~EagerProbe() { ++this->s_iDeleted; }
};

// Each Library value is a distinct instantiation with its own function-local static; Tag selects
// the registry name.
template <int Tag, int Library>
struct LibraryCopy {
    static EagerProbe<Tag>* getInstance() {
        // Initialized once per instantiation with what registerEagerSingleton returns, which for a
        // later copy is the instance already registered.
        static EagerProbe<Tag>* const s_pInstance =
            registerEagerSingleton(new EagerProbe<Tag>, Tag == 0 ? "EagerProbe::Singleton" : "RacingEagerProbe::Singleton");
        return s_pInstance;
    }
};

TEST(EagerSingletonTest, TwoLibrariesGetTheSameInstanceAndTheSpareGoesAtOnce) {
    EagerProbe<0>* pFirst = LibraryCopy<0, 1>::getInstance();
    // Same copy again: its static is already set, so nothing new is built.
    EXPECT_EQ((LibraryCopy<0, 1>::getInstance()), pFirst);
    EXPECT_EQ(EagerCounters<0>::s_iCreated.load(), 1);

    EagerProbe<0>* pSecond = LibraryCopy<0, 2>::getInstance();
    EXPECT_EQ(pSecond, pFirst);
    // Copy 2 builds its own probe, so created becomes 2; that spare is deleted at once, so deleted
    // becomes 1, and the first instance is returned.
    EXPECT_EQ(EagerCounters<0>::s_iCreated.load(), 2);
    EXPECT_EQ(EagerCounters<0>::s_iDeleted.load(), 1);
    EXPECT_EQ(SingletonRegistry::getInstance()->find("EagerProbe::Singleton"), pFirst);
}

TEST(EagerSingletonTest, LibrariesRacingOnFirstUseAgree) {
    EagerProbe<1>* apResults[4] = {};
    runTogether(4, [&](int i) {
        switch (i) {
        case 0: apResults[i] = LibraryCopy<1, 0>::getInstance(); break;
        case 1: apResults[i] = LibraryCopy<1, 1>::getInstance(); break;
        case 2: apResults[i] = LibraryCopy<1, 2>::getInstance(); break;
        default: apResults[i] = LibraryCopy<1, 3>::getInstance(); break;
        }
    });
    for (EagerProbe<1>* p : apResults) EXPECT_EQ(p, apResults[0]);
    // Created minus deleted is 1: every losing copy's probe is deleted and one instance survives.
    EXPECT_EQ(EagerCounters<1>::s_iCreated.load() - EagerCounters<1>::s_iDeleted.load(), 1);
}

// ---------------------------------------------------------------------------
// On-demand singletons

template <int Tag>
class OnDemandProbe {
public:
    // Per-Tag counts, so each on-demand test sees only its own creations.
    static std::atomic<int> s_iCreated;
    static std::atomic<int> s_iDeleted;
    OnDemandProbe() { ++s_iCreated; }
    ~OnDemandProbe() { ++s_iDeleted; }
};
template <int Tag>
std::atomic<int> OnDemandProbe<Tag>::s_iCreated{0};
template <int Tag>
std::atomic<int> OnDemandProbe<Tag>::s_iDeleted{0};

TEST(OnDemandSingletonTest, CreatedOnFirstUseAndRegisteredUnderTheBareName) {
    typedef OnDemandSingleton<OnDemandProbe<0>> Singleton;
    // isInitialized is false before the first getInstance and true after it.
    EXPECT_FALSE(Singleton::isInitialized("OnDemandProbe0"));
    OnDemandProbe<0>* p = Singleton::getInstance("OnDemandProbe0");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Singleton::isInitialized("OnDemandProbe0"));
    // Stored in the registry under exactly the name passed.
    EXPECT_EQ(SingletonRegistry::getInstance()->find("OnDemandProbe0"), p);
    EXPECT_EQ(Singleton::getInstance("OnDemandProbe0"), p);
    EXPECT_EQ(OnDemandProbe<0>::s_iCreated.load(), 1);
}

TEST(OnDemandSingletonTest, AThreadAfterItsFirstCallTakesNoLock) {
    typedef OnDemandSingleton<OnDemandProbe<1>> Singleton;
    OnDemandProbe<1>* pMain = Singleton::getInstance("OnDemandProbe1");

    std::promise<void> firstDone;
    std::promise<void> goAgain;
    std::promise<OnDemandProbe<1>*> secondDone;
    OnDemandProbe<1>* pFirstOnThread = nullptr;
    std::thread thread([&] {
        // The thread's first call goes past its empty cache and finds the instance main created.
        pFirstOnThread = Singleton::getInstance("OnDemandProbe1");
        firstDone.set_value();
        // The second call waits until main holds the creation mutex.
        goAgain.get_future().wait();
        secondDone.set_value(Singleton::getInstance("OnDemandProbe1"));
    });
    firstDone.get_future().wait();
    EXPECT_EQ(pFirstOnThread, pMain);

    std::future<OnDemandProbe<1>*> second = secondDone.get_future();
    {
        // With the creation mutex held here, only a cached fetch can finish.
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(OnDemandSingletonNoT::sGetMutex());
        goAgain.set_value();
        // If that call needed the mutex, it could not finish while the guard is held, and this
        // wait would time out after 30 s. The guard is released at the end of the block, so the
        // join below still returns.
        EXPECT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    EXPECT_EQ(second.get(), pMain);
    thread.join();
    EXPECT_EQ(OnDemandProbe<1>::s_iCreated.load(), 1);
}

TEST(OnDemandSingletonTest, RacingFirstCallsCreateOneInstance) {
    typedef OnDemandSingleton<OnDemandProbe<2>> Singleton;
    OnDemandProbe<2>* apResults[8] = {};
    runTogether(8, [&](int i) { apResults[i] = Singleton::getInstance("OnDemandProbe2"); });
    for (OnDemandProbe<2>* p : apResults) EXPECT_EQ(p, apResults[0]);
    EXPECT_NE(apResults[0], nullptr);
    // Unlike the eager case no spare is built: one creation and no deletion.
    EXPECT_EQ(OnDemandProbe<2>::s_iCreated.load(), 1);
    EXPECT_EQ(OnDemandProbe<2>::s_iDeleted.load(), 0);
}

// Constructing one on-demand singleton may fetch another on the same thread.
class InnerOnDemand {};
class OuterOnDemand {
public:
    // Inner is fetched while Outer is being created, on the same thread; the creation mutex is an
    // ACE_Recursive_Thread_Mutex, so taking it again here does not block.
    OuterOnDemand() : m_pInner(OnDemandSingleton<InnerOnDemand>::getInstance("InnerOnDemand")) {}
    InnerOnDemand* m_pInner;
};

TEST(OnDemandSingletonTest, ConstructionMayFetchAnotherOnDemandSingleton) {
    OuterOnDemand* pOuter = OnDemandSingleton<OuterOnDemand>::getInstance("OuterOnDemand");
    ASSERT_NE(pOuter, nullptr);
    EXPECT_EQ(pOuter->m_pInner, OnDemandSingleton<InnerOnDemand>::getInstance("InnerOnDemand"));
}

// Its constructor registers another instance under the name behind the
// creation mutex's back, between the look-up and the insertion.
class Squatted {
public:
    static std::atomic<int> s_iDeleted;
    static bool s_bSquat;
    Squatted() {
        // The flag is cleared before the inner new Squatted, so that inner constructor returns at
        // once instead of squatting again.
        if (!s_bSquat) return;
        s_bSquat = false;
        // The inner instance is inserted first, so when the outer one is inserted the name is
        // already taken.
        SingletonRegistry::getInstance()->insert("Squatted", new Squatted, &deleteCleanupFunc<Squatted>, nullptr);
    }
    ~Squatted() { ++s_iDeleted; }
};
std::atomic<int> Squatted::s_iDeleted{0};
bool Squatted::s_bSquat = true;

TEST(OnDemandSingletonTest, NameTakenBehindTheMutexIsReportedAndTheRegisteredOneUsed) {
    Telvaro::Test::LogCapture capture;
    // The outer instance loses: its insert returns the squatter, and the mismatch is logged once
    // with the header's name. The outer one is deleted and the caller gets the registered one.
    Squatted* p = OnDemandSingleton<Squatted>::getInstance("Squatted");
    EXPECT_EQ(p, SingletonRegistry::getInstance()->find("Squatted"));
    EXPECT_EQ(Squatted::s_iDeleted.load(), 1);  // the spare
    auto events = capture.find("voxmantle.infra.OnDemandSingleton", "Assertion failed (pFound == pNewObj)",
                               ERROR_LOG_LEVEL);
    ASSERT_EQ(events.size(), 1u) << capture.dump();
    EXPECT_THAT(events[0].strMessage, HasSubstr("OnDemandSingleton.h"));
}

TEST(OnDemandSingletonTest, NoNameGivesNullWithTheThreeChecks) {
    Telvaro::Test::LogCapture capture;
    const char* szLogger = "voxmantle.infra.OnDemandSingleton";
    // A null name stores nothing, so the insert returns null. Both the pFound == pNewObj and
    // pFound != 0 checks fail once, and the new probe is deleted, leaving created equal to
    // deleted.
    EXPECT_EQ(OnDemandSingleton<OnDemandProbe<3>>::getInstance(nullptr), nullptr);
    EXPECT_EQ(capture.count(szLogger, "Assertion failed (pFound == pNewObj)"), 1u) << capture.dump();
    EXPECT_EQ(capture.count(szLogger, "Assertion failed (pFound != 0)"), 1u);
    EXPECT_EQ(OnDemandProbe<3>::s_iCreated.load(), OnDemandProbe<3>::s_iDeleted.load());

    // The null is cached for this thread.
    EXPECT_EQ(OnDemandSingleton<OnDemandProbe<3>>::getInstance(nullptr), nullptr);
    // The second call takes the cached null, fails the *ppSingleton != 0 check instead and builds
    // nothing, so created stays 1.
    EXPECT_EQ(capture.count(szLogger, "Assertion failed (*ppSingleton != 0)"), 1u) << capture.dump();
    EXPECT_EQ(OnDemandProbe<3>::s_iCreated.load(), 1);
}

class OnDemandFarewell {
public:
    ~OnDemandFarewell() {
        std::fprintf(stderr, "deleted:on-demand\n");
        std::fflush(stderr);
    }
};

TEST(OnDemandSingletonDeathTest, InstanceIsDeletedAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto useAndExit = [] {
        // Created on another thread, then fetched again on the main one; the deletion at exit must
        // still happen exactly once.
        std::thread([] { OnDemandSingleton<OnDemandFarewell>::getInstance("OnDemandFarewell"); }).join();
        OnDemandSingleton<OnDemandFarewell>::getInstance("OnDemandFarewell");
        std::exit(0);
    };
    EXPECT_EXIT(useAndExit(), ::testing::ExitedWithCode(0), occursOnce("deleted:on-demand"));
}

// ---------------------------------------------------------------------------
// AceCleanupNoT

class ExitProbe : public AceCleanupNoT {
public:
    // Prints its label on destruction so the child's stderr shows each deletion.
    explicit ExitProbe(const char* in_szLabel) : m_szLabel(in_szLabel) {}
    ~ExitProbe() override {
        std::fprintf(stderr, "deleted:%s\n", m_szLabel);
        std::fflush(stderr);
    }
    const char* m_szLabel;
};

TEST(AceCleanupDeathTest, DeletedExactlyOnceAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto createAndExit = [] {
        new ExitProbe("at-exit");
        // An object deleted before exit must not be deleted again by the exit clean-up, so "early"
        // is expected once, not twice.
        delete new ExitProbe("early");  // gone before exit: not deleted again
        std::exit(0);
    };
    EXPECT_EXIT(createAndExit(), ::testing::ExitedWithCode(0),
                ::testing::AllOf(occursOnce("deleted:at-exit"), occursOnce("deleted:early")));
}

// ---------------------------------------------------------------------------
// RegistrationSingleton

class Registered : public virtual Object {
public:
    static std::atomic<int> s_iDeleted;
    // Counts deletions so a test can see when the table lets an object go.
    ~Registered() override { ++s_iDeleted; }
};
std::atomic<int> Registered::s_iDeleted{0};

TEST(RegistrationSingletonTest, SameNameHoldsSeveralHandlesUntilDeregistered) {
    Telvaro::Test::LogCapture capture;
    const char* szLogger = "voxmantle.infra.RegistrationSingleton";
    const int iDeletedBefore = Registered::s_iDeleted.load();
    {
        TSHandle<Object> hFirst(new Registered);
        TSHandle<Object> hSecond(new Registered);
        EXPECT_TRUE(RegistrationSingleton::registerInstance("codec", hFirst));
        EXPECT_TRUE(RegistrationSingleton::registerInstance("codec", hSecond));
        EXPECT_TRUE(RegistrationSingleton::registerInstance("codec", hSecond));  // twice is allowed
        // 3 references: the local handle and its two table entries.
        EXPECT_EQ(hSecond.getReferenceCount(), 3);
        EXPECT_TRUE(capture.hasExact(szLogger, "Registring object named codec", DEBUG_LOG_LEVEL)) << capture.dump();
        EXPECT_TRUE(capture.hasExact(szLogger, "Number of objects after registration = 3", DEBUG_LOG_LEVEL));

        std::vector<TSHandle<Object>> vFound = RegistrationSingleton::getInstances("codec");
        ASSERT_EQ(vFound.size(), 3u);
        // 3 for hFirst too: the local handle, its one table entry and the copy in vFound.
        EXPECT_EQ(hFirst.getReferenceCount(), 3);
        EXPECT_TRUE(capture.hasExact(szLogger, "Getting object named codec", DEBUG_LOG_LEVEL));
    }
    // The local handles and vFound are gone, yet nothing is deleted while the table holds the
    // entries.
    EXPECT_EQ(Registered::s_iDeleted.load(), iDeletedBefore);  // the table keeps them

    capture.clear();
    EXPECT_TRUE(RegistrationSingleton::deregister("codec"));
    // Deregistering the name drops all three entries, so both objects are deleted.
    EXPECT_EQ(Registered::s_iDeleted.load(), iDeletedBefore + 2);
    EXPECT_TRUE(capture.hasExact(szLogger, "Deregistring object named codec", DEBUG_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(szLogger, "entering RegistrationSingleton::deregister", TRACE_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(szLogger, "exiting RegistrationSingleton::deregister", TRACE_LOG_LEVEL));

    EXPECT_TRUE(RegistrationSingleton::getInstances("codec").empty());
    // After deregister the name has no entries, and the miss is logged with the table size.
    EXPECT_TRUE(capture.hasExact(szLogger, "Can't find object with name codec, table size =  0", DEBUG_LOG_LEVEL))
        << capture.dump();
    // Deregistering a name never registered still returns true.
    EXPECT_TRUE(RegistrationSingleton::deregister("never registered"));
}

TEST(RegistrationSingletonTest, NullNamesAreRefused) {
    // A null name is refused by all three calls.
    EXPECT_FALSE(RegistrationSingleton::registerInstance(nullptr, TSHandle<Object>(new Registered)));
    EXPECT_TRUE(RegistrationSingleton::getInstances(nullptr).empty());
    EXPECT_FALSE(RegistrationSingleton::deregister(nullptr));
}

// Its destructor uses the table: it runs after the table's mutex is given back.
class SelfListing : public virtual Object {
public:
    static std::atomic<int> s_iSeenAtDeletion;
    // Records how many entries it sees under its own name while being deleted; 0 shows the entry
    // was removed first and that the table can be used here without blocking.
    ~SelfListing() override { s_iSeenAtDeletion = int(RegistrationSingleton::getInstances("listing").size()); }
};
std::atomic<int> SelfListing::s_iSeenAtDeletion{-1};

TEST(RegistrationSingletonTest, ObjectDeletedByDeregisterMayUseTheTable) {
    RegistrationSingleton::registerInstance("listing", TSHandle<Object>(new SelfListing));
    EXPECT_TRUE(RegistrationSingleton::deregister("listing"));
    EXPECT_EQ(SelfListing::s_iSeenAtDeletion.load(), 0);
}

TEST(RegistrationSingletonTest, ConcurrentUseKeepsEveryHandle) {
    runTogether(8, [](int i) {
        // i % 2 splits the 8 threads over two names, so each name gets 4 threads times 200
        // registrations: 800 handles.
        const std::string strName = "worker" + std::to_string(i % 2);
        for (int k = 0; k < 200; ++k) {
            RegistrationSingleton::registerInstance(strName.c_str(), TSHandle<Object>(new Registered));
            RegistrationSingleton::getInstances(strName.c_str());
        }
    });
    EXPECT_EQ(RegistrationSingleton::getInstances("worker0").size(), 800u);
    EXPECT_EQ(RegistrationSingleton::getInstances("worker1").size(), 800u);
    // Deregistering drops the 1600 handles so they do not stay in the table after the test.
    EXPECT_TRUE(RegistrationSingleton::deregister("worker0"));
    EXPECT_TRUE(RegistrationSingleton::deregister("worker1"));
}

} // namespace
