// Recording doubles of the outer call engines (incoming leg, out-leg engine
// and its legs).
#include <callengines/SimCallEngines.h>

#include <telvaro/CallDefs.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace Telvaro {
namespace Sim {

namespace {

std::string failureText(const ConnectionFailureType& in_failure) {
    // The failure is written as its enum's integer value.
    return std::to_string(static_cast<int>(in_failure.getFailure()));
}

std::string infoText(const std::vector<Parameter>& in_message) {
    std::ostringstream text;
    // Uses the parameter vector's stream operator, so the text follows whatever format that
    // operator gives.
    text << in_message;
    return text.str();
}

// "name:<n>" gives n; "name" alone gives in_iDefault.
int argumentOf(const std::string& in_strReaction, int in_iDefault) {
    const std::string::size_type colon = in_strReaction.find(':');
    if (colon == std::string::npos) return in_iDefault;
    // atoi yields 0 for text that is not a number, so "inviteRejected:" or "inviteRejected:x"
    // passes 0, not the default.
    return std::atoi(in_strReaction.c_str() + colon + 1);
}

} // namespace

// --- SimJournal -------------------------------------------------------------------------------

void SimJournal::add(const std::string& in_strEntry) {
    {
        // The lock is released before notifying, so woken waiters can take the mutex at once.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vEntries.push_back(in_strEntry);
    }
    // Wakes every waitFor() call, each of which recounts its own entry.
    m_cv.notify_all();
}

std::vector<std::string> SimJournal::entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vEntries;
}

std::size_t SimJournal::count(const std::string& in_strEntry) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    // Counts only exact matches; an entry with extra text after it is not counted.
    for (const std::string& s : m_vEntries) n += s == in_strEntry ? 1 : 0;
    return n;
}

std::size_t SimJournal::countPrefix(const std::string& in_strPrefix) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    // An entry shorter than the prefix compares unequal and is not counted.
    for (const std::string& s : m_vEntries) n += s.compare(0, in_strPrefix.size(), in_strPrefix) == 0 ? 1 : 0;
    return n;
}

bool SimJournal::waitFor(const std::string& in_strEntry, int in_iTimeoutMs, std::size_t in_uiTimes) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate recounts on each wake-up. It returns false only if the count is still short
    // when the timeout ends. in_uiTimes of 0 succeeds at once.
    return m_cv.wait_for(lock, std::chrono::milliseconds(in_iTimeoutMs), [&] {
        std::size_t n = 0;
        for (const std::string& s : m_vEntries) n += s == in_strEntry ? 1 : 0;
        return n >= in_uiTimes;
    });
}

void SimJournal::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vEntries.clear();
}

std::string SimJournal::dump() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string strOut;
    // One entry per line, for readable failure messages.
    for (const std::string& s : m_vEntries) strOut += s + "\n";
    return strOut;
}

// --- SimInCallLeg -----------------------------------------------------------------------------

SimInCallLeg::SimInCallLeg(SimJournal& io_journal, const std::string& in_strName)
    : m_journal(io_journal), m_strName(in_strName) {}

// Records the destruction, so tests can tell when the owner deleted the leg.
SimInCallLeg::~SimInCallLeg() { m_journal.add(m_strName + " deleted"); }

bool SimInCallLeg::note(const std::string& in_strWhat) {
    // Always returns true, so every recorded request reports success to its caller.
    m_journal.add(m_strName + " " + in_strWhat);
    return true;
}

bool SimInCallLeg::transferAccepted(RingType in_eRing) {
    return note("transferAccepted " + std::to_string(static_cast<int>(in_eRing)));
}
bool SimInCallLeg::transferFailure(ConnectionFailureType in_failure) {
    return note("transferFailure " + failureText(in_failure));
}
bool SimInCallLeg::transferSuccess() { return note("transferSuccess"); }
bool SimInCallLeg::hangup() { return note("hangup"); }
bool SimInCallLeg::inviteAccepted(RingType in_eRing) {
    return note("inviteAccepted " + std::to_string(static_cast<int>(in_eRing)));
}
bool SimInCallLeg::inviteAcceptedAlerting(RingType in_eRing) {
    return note("inviteAcceptedAlerting " + std::to_string(static_cast<int>(in_eRing)));
}
bool SimInCallLeg::inviteRejected(ConnectionFailureType in_failure) {
    return note("inviteRejected " + failureText(in_failure));
}
bool SimInCallLeg::remoteConnected(Call::ConnectionType in_eType) {
    return note("remoteConnected " + std::to_string(static_cast<int>(in_eType)));
}
bool SimInCallLeg::remoteConnectionFailed(ConnectionFailureType in_failure) {
    return note("remoteConnectionFailed " + failureText(in_failure));
}
bool SimInCallLeg::remoteTransferAccepted(RingType in_eRing) {
    return note("remoteTransferAccepted " + std::to_string(static_cast<int>(in_eRing)));
}
bool SimInCallLeg::mediaAvailable() { return note("mediaAvailable"); }
bool SimInCallLeg::mediaBegining() { return note("mediaBegining"); }
bool SimInCallLeg::sendInfoMsg(const std::vector<Parameter>& in_message) {
    // The parameter text is appended directly after the word, with no separator.
    return note("sendInfoMsg" + infoText(in_message));
}

// --- SimOutCallLeg ----------------------------------------------------------------------------

SimOutCallLeg::SimOutCallLeg(SimOutLegEngine& io_engine, CallOutInterface* in_pInterface,
                             const std::string& in_strName)
    : m_engine(io_engine), m_pInterface(in_pInterface), m_strName(in_strName) {}

// forget() runs first. It drops this leg's queued reactions and waits out one that is running, so
// react() never runs on a deleted leg or uses the interface after it is deleted. The leg owns the
// interface it was given.
SimOutCallLeg::~SimOutCallLeg() {
    m_engine.forget(this);
    delete m_pInterface;
    m_engine.getJournal().add(m_strName + " deleted");
}

bool SimOutCallLeg::note(const std::string& in_strWhat) {
    m_engine.getJournal().add(m_strName + " " + in_strWhat);
    return true;
}

bool SimOutCallLeg::invite(const CallInfo& in_callInfo) {
    std::ostringstream text;
    in_callInfo.write(text);
    // The invite is journaled before its reactions are queued, so it always precedes their
    // "reacted" entries.
    note("invite " + text.str());
    std::string strNumber;
    // With no legs, or without the parameter, the number stays empty. reactionsFor("") then looks
    // up an entry for "" and falls back to "*".
    if (in_callInfo.getNumLeg() > 0) in_callInfo.getCurrentLegInfo().getStringParameter("pstn.out.phoneNumber", strNumber);
    m_engine.schedule(this, m_engine.reactionsFor(strNumber));
    return true;
}

bool SimOutCallLeg::hangup() { return note("hangup"); }
bool SimOutCallLeg::transferAccepted(RingType in_eRing) {
    return note("transferAccepted " + std::to_string(static_cast<int>(in_eRing)));
}
bool SimOutCallLeg::transferFailure(ConnectionFailureType in_failure) {
    return note("transferFailure " + failureText(in_failure));
}
bool SimOutCallLeg::transferSuccess() { return note("transferSuccess"); }
bool SimOutCallLeg::remoteTransferAccepted(RingType in_eRing) {
    return note("remoteTransferAccepted " + std::to_string(static_cast<int>(in_eRing)));
}
bool SimOutCallLeg::mediaAvailable() { return note("mediaAvailable"); }
bool SimOutCallLeg::mediaBegining() { return note("mediaBegining"); }
bool SimOutCallLeg::sendInfoMsg(const std::vector<Parameter>& in_message) {
    return note("sendInfoMsg" + infoText(in_message));
}

// Runs on the engine thread. The word before any colon selects the callback on the caller's
// interface, and the optional number after the colon is its argument. An unknown word calls
// nothing but is still journaled. A null interface returns before the journal entry.
void SimOutCallLeg::react(const std::string& in_strReaction) {
    if (!m_pInterface) return;
    // When there is no colon, find returns npos, so the whole reaction is the word.
    const std::string strWord = in_strReaction.substr(0, in_strReaction.find(':'));
    if (strWord == "inviteProceeding") {
        m_pInterface->inviteProceeding();
    } else if (strWord == "inviteAccepted") {
        // "inviteAccepted" alone uses eLOCAL_RING; "inviteAccepted:<n>" casts n.
        m_pInterface->inviteAccepted(static_cast<RingType>(argumentOf(in_strReaction, eLOCAL_RING)));
    } else if (strWord == "inviteAcceptedAlerting") {
        m_pInterface->inviteAcceptedAlerting(static_cast<RingType>(argumentOf(in_strReaction, eLOCAL_RING)));
    } else if (strWord == "inviteRejected") {
        m_pInterface->inviteRejected(
            ConnectionFailureType(static_cast<ConnectionFailureEnum>(argumentOf(in_strReaction, BUSY_CONN_FAILURE))));
    } else if (strWord == "remoteConnected") {
        m_pInterface->remoteConnected(static_cast<Call::ConnectionType>(argumentOf(in_strReaction, 0)));
    } else if (strWord == "remoteConnFailed") {
        m_pInterface->remoteConnectionFailed(ConnectionFailureType(
            static_cast<ConnectionFailureEnum>(argumentOf(in_strReaction, NO_ANSWER_CONN_FAILURE))));
    } else if (strWord == "remoteHungUp") {
        m_pInterface->remoteHungUp();
    } else if (strWord == "transfer") {
        // The transfer target is always the same fixed request URI.
        CallLegInfoImpl target;
        target.setStringParameter("sip.out.requestUri", "sip:transfer@example.invalid");
        m_pInterface->transfer(target);
    } else if (strWord == "receivedInfoMsg") {
        m_pInterface->receivedInfoMsg(std::vector<Parameter>());
    } else if (strWord == "otherSignalingEvent") {
        m_pInterface->otherSignalingEvent(Call::OtherSignalingEvent(Call::OtherSignalingEvent::ENH_ANSWERING_MACHINE_DETECTION));
    } else if (strWord == "mediaAvailable") {
        m_pInterface->mediaAvailable();
    } else if (strWord == "mediaBegining") {
        m_pInterface->mediaBegining();
    } else if (strWord == "redirectionRequested") {
        m_pInterface->redirectionRequested(RedirectionInfo("sip:elsewhere@example.invalid"));
    }
    note("reacted " + in_strReaction);
}

// --- SimOutLegEngine --------------------------------------------------------------------------

SimOutLegEngine::SimOutLegEngine(SimJournal& io_journal)
    : m_journal(io_journal), m_bRefuse(false), m_bQuit(false), m_iLiveLegs(0), m_pRunning(nullptr), m_thread([this] { loop(); }) {}

// m_bQuit is set under the lock so the loop's wait sees it. join() lets a reaction already running
// finish. Reactions still queued are never run.
SimOutLegEngine::~SimOutLegEngine() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

OutCallLeg* SimOutLegEngine::getOutCallLeg(CallOutInterface* in_pCallOutInterface, const char* in_szLegName) {
    // A null leg name becomes an empty one.
    const std::string strName = in_szLegName ? in_szLegName : "";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // When legs are refused, the interface passed in is deleted here and null is returned.
        // Otherwise the new leg takes the interface and deletes it in its destructor.
        if (m_bRefuse) {
            m_journal.add("refused leg " + strName);
            delete in_pCallOutInterface;
            return nullptr;
        }
        // Counted under the lock here and uncounted in forget(), which each leg's destructor
        // calls.
        ++m_iLiveLegs;
    }
    m_journal.add("new leg " + strName);
    return new SimOutCallLeg(*this, in_pCallOutInterface, strName);
}

void SimOutLegEngine::setReactions(const std::string& in_strNumber, const std::vector<std::string>& in_vReactions) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces any earlier list for the number. The number "*" serves any number without its own
    // entry.
    m_reactions[in_strNumber] = in_vReactions;
}

void SimOutLegEngine::setRefuseLegs(bool in_bRefuse) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRefuse = in_bRefuse;
}

int SimOutLegEngine::liveLegs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iLiveLegs;
}

std::vector<std::string> SimOutLegEngine::reactionsFor(const std::string& in_strNumber) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_reactions.find(in_strNumber);
    // An exact match wins over "*". With neither, the leg gets no reactions. The list is returned
    // by copy.
    if (it == m_reactions.end()) it = m_reactions.find("*");
    return it == m_reactions.end() ? std::vector<std::string>() : it->second;
}

void SimOutLegEngine::schedule(SimOutCallLeg* in_pLeg, const std::vector<std::string>& in_vReactions) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Adds one queue item per reaction, in the given order. The loop runs them one at a time,
        // first in first out, across all legs.
        for (const std::string& strReaction : in_vReactions) m_queue.emplace_back(in_pLeg, strReaction);
    }
    m_cv.notify_all();
}

std::size_t SimOutLegEngine::pendingReactions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

void SimOutLegEngine::forget(SimOutCallLeg* in_pLeg) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Removes only this leg's queued items and keeps the order of the others.
    for (auto it = m_queue.begin(); it != m_queue.end();)
        it = it->first == in_pLeg ? m_queue.erase(it) : std::next(it);
    // A reaction of this leg that is running now ends before the leg goes.
    m_cv.wait(lock, [&] { return m_pRunning != in_pLeg; });
    // The count drops only once no reaction of this leg can still run.
    --m_iLiveLegs;
}

void SimOutLegEngine::loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Quit is checked before the queue, so the destructor stops the loop even with items
        // pending.
        m_cv.wait(lock, [this] { return m_bQuit || !m_queue.empty(); });
        if (m_bQuit) return;
        // The item is copied before pop_front(), since the reference into the deque would not
        // survive it.
        const std::pair<SimOutCallLeg*, std::string> item = m_queue.front();
        m_queue.pop_front();
        // Outside the lock (a reaction may be slow); forget() waits for it.
        m_pRunning = item.first;
        lock.unlock();
        item.first->react(item.second);
        lock.lock();
        m_pRunning = nullptr;
        // Wakes forget() callers waiting for m_pRunning to leave their leg, as well as the next
        // wait of this loop.
        m_cv.notify_all();
    }
}

} // namespace Sim
} // namespace Telvaro
