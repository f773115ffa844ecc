// Recording doubles of the outer call engines, for the call engine's tests,
// the simulator's runs and its benchmark.
//
// SimJournal: what the doubles were asked, one text a line, readable while
// the doubles run on other threads; waitFor blocks until an entry appears.
//
// SimInCallLeg: an incoming leg that journals every CallLeg operation
// ("<name> inviteAccepted 1", "<name> deleted", ...).
//
// SimOutLegEngine: gives SimOutCallLegs.  Each leg journals its operations
// and, when invited, answers through its CallOutInterface from the engine's
// own thread as a real engine would: the reactions configured for the
// invite's "pstn.out.phoneNumber" (event words such as "inviteProceeding",
// "inviteAccepted", "inviteAcceptedAlerting", "remoteConnected",
// "inviteRejected:<reason>", "remoteConnFailed:<reason>", "remoteHungUp",
// "transfer", "receivedInfoMsg", "otherSignalingEvent", "mediaAvailable",
// "mediaBegining", "redirectionRequested"), in order.  A leg deleted before
// its reactions ran cancels them.  With setRefuseLegs(true) the engine
// gives no leg (and deletes the interface it was handed).
#ifndef CALLENGINES_SIMCALLENGINES_H
#define CALLENGINES_SIMCALLENGINES_H

#include <callengines/OuterCallEngines.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Telvaro {
namespace Sim {

class SimJournal {
public:
    void add(const std::string& in_strEntry);
    std::vector<std::string> entries() const;
    std::size_t count(const std::string& in_strEntry) const;
    // Entries that start with in_strPrefix.
    std::size_t countPrefix(const std::string& in_strPrefix) const;
    // True once in_strEntry was journalled (at least in_uiTimes times).
    bool waitFor(const std::string& in_strEntry, int in_iTimeoutMs = 20000, std::size_t in_uiTimes = 1) const;
    void clear();
    // Every entry on a line of its own, for failure messages.
    std::string dump() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<std::string> m_vEntries;
};

class SimInCallLeg : public virtual InCallLeg {
public:
    SimInCallLeg(SimJournal& io_journal, const std::string& in_strName);
    ~SimInCallLeg() override;

    bool transferAccepted(RingType in_eRing) override;
    bool transferFailure(ConnectionFailureType in_failure) override;
    bool transferSuccess() override;
    bool hangup() override;
    bool inviteAccepted(RingType in_eRing) override;
    bool inviteAcceptedAlerting(RingType in_eRing) override;
    bool inviteRejected(ConnectionFailureType in_failure) override;
    bool remoteConnected(Call::ConnectionType in_eType) override;
    bool remoteConnectionFailed(ConnectionFailureType in_failure) override;
    bool remoteTransferAccepted(RingType in_eRing) override;
    bool mediaAvailable() override;
    bool mediaBegining() override;
    bool sendInfoMsg(const std::vector<Parameter>& in_message) override;
    const char* getEngineName() const override { return "SimInCallEngine"; }

private:
    bool note(const std::string& in_strWhat);
    SimJournal& m_journal;
    std::string m_strName;
};

class SimOutLegEngine;

class SimOutCallLeg : public virtual OutCallLeg {
public:
    SimOutCallLeg(SimOutLegEngine& io_engine, CallOutInterface* in_pInterface, const std::string& in_strName);
    ~SimOutCallLeg() override;

    bool invite(const CallInfo& in_callInfo) override;
    bool hangup() override;
    bool transferAccepted(RingType in_eRing) override;
    bool transferFailure(ConnectionFailureType in_failure) override;
    bool transferSuccess() override;
    bool remoteTransferAccepted(RingType in_eRing) override;
    bool mediaAvailable() override;
    bool mediaBegining() override;
    bool sendInfoMsg(const std::vector<Parameter>& in_message) override;
    const char* getEngineName() const override { return "SimOutLegEngine"; }

    // On the engine's thread: one reaction.
    void react(const std::string& in_strReaction);

private:
    bool note(const std::string& in_strWhat);
    SimOutLegEngine& m_engine;
    CallOutInterface* m_pInterface;
    std::string m_strName;
};

class SimOutLegEngine : public OutLegEngine {
public:
    explicit SimOutLegEngine(SimJournal& io_journal);
    ~SimOutLegEngine() override;

    OutCallLeg* getOutCallLeg(CallOutInterface* in_pCallOutInterface, const char* in_szLegName) override;

    // Reactions to an invite of that number (replacing earlier ones); "*"
    // holds those of any other number.
    void setReactions(const std::string& in_strNumber, const std::vector<std::string>& in_vReactions);
    void setRefuseLegs(bool in_bRefuse);
    // Legs alive now.
    int liveLegs() const;
    // Reactions waiting for the engine's thread (not the one running).
    std::size_t pendingReactions() const;
    SimJournal& getJournal() { return m_journal; }

    // --- For the legs ---
    std::vector<std::string> reactionsFor(const std::string& in_strNumber) const;
    void schedule(SimOutCallLeg* in_pLeg, const std::vector<std::string>& in_vReactions);
    // Forgets the leg's pending reactions; none of them runs after this.
    void forget(SimOutCallLeg* in_pLeg);

private:
    void loop();

    SimJournal& m_journal;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, std::vector<std::string> > m_reactions;
    std::deque<std::pair<SimOutCallLeg*, std::string> > m_queue;
    bool m_bRefuse;
    bool m_bQuit;
    int m_iLiveLegs;
    // The leg whose reaction runs now (outside the lock).
    SimOutCallLeg* m_pRunning;
    std::thread m_thread;
};

} // namespace Sim
} // namespace Telvaro

#endif
