// vgwprid-gateway-peer: a media gateway on the tandrel link for tests and
// demonstrations, driven by a script on standard input, one command a line:
//
//   hb <ms>                       send HEARTBEATs every <ms> (0: stop)
//   send <id> [key=value ...]     send a record; keys: span chan group sid
//                                 cause flags seq version hunt bearer l1
//                                 called calling name custom (span, chan,
//                                 group 0-based as on the wire; seq forces
//                                 the sequence number)
//   raw <n|p> <hex>               send bytes as they are on the normal or
//                                 priority socket
//   expect <id> [ms]              wait for a record from the daemon:
//                                 "GOT ..." or "TIMEOUT <id>"
//   sleep <ms>
//   answer on|off                 answer the daemon's records as a media
//                                 gateway does (below)
//   answer-delay <ms>             from CALL_START_ACK to CALL_ANSWERED (200)
//   answer-refuse <called> <cause>
//                                 refuse offered calls to <called> (CALL_START_NACK)
//   answer-hangup <called> <ms>   hang up offered calls to <called> <ms> after
//                                 answering them (CALL_STOPPED, cause 16)
//   quit
//
// Answering: SYSTEM_RESTART gets SYSTEM_RESTART_ACK; CALL_START gets
// CALL_START_ACK (alerting) and, after the delay, CALL_ANSWERED, or
// CALL_START_NACK when refused; CALL_STOPPED gets CALL_STOPPED_ACK;
// CALL_START_NACK gets CALL_START_NACK_ACK.  Each answer names the span,
// channel, trunk group and setup id of the record it answers.
//
// Every record from the daemon is printed as it arrives ("RX N|P ..."),
// every record sent by send or as an answer as it leaves ("TX ...").
// Options: -local ADDR -remote ADDR -normal PORT -priority PORT.
#include "GatewayPeer.h"

#include <condition_variable>
#include <log4cplus/logger.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::mutex g_outMutex;

void print(const std::string& in_str) {
    std::lock_guard<std::mutex> l(g_outMutex);
    std::cout << in_str << std::endl;
}

std::string describe(const PridTest::PeerMessage& m) {
    const t_tandrel_callstart& r = m.record();
    char sz[256];
    std::snprintf(sz, sizeof sz, "%s id=%u %s seq_out=%u seq_in=%u s=%d c=%d g=%u sid=%d flags=%x", m.priority ? "P" : "N",
                  r.event_id, tandrelEventName(r.event_id), r.seq_out, r.seq_in, r.span, r.channel, r.trunk_group,
                  r.setup_id, r.flags);
    std::string s = sz;
    if (tandrelIsCallStartLayout(r.event_id)) {
        s += " called=" + std::string(r.called.digits, strnlen(r.called.digits, sizeof r.called.digits));
        s += " calling=" + std::string(r.calling.digits, strnlen(r.calling.digits, sizeof r.calling.digits));
        s += " name=" + std::string(r.caller_name, strnlen(r.caller_name, sizeof r.caller_name));
        std::snprintf(sz, sizeof sz, " bearer=%d l1=%d custom=%.*s", r.bearer, r.l1_protocol,
                      r.custom_length < 900 ? r.custom_length : 900, r.custom_data);
        s += sz;
    } else {
        std::snprintf(sz, sizeof sz, " cause=%d", reinterpret_cast<const t_tandrel_short&>(r).cause);
        s += sz;
    }
    return s;
}

void setDigits(t_tandrel_number& out_block, const std::string& in_str) {
    const size_t n = in_str.size() < sizeof out_block.digits ? in_str.size() : sizeof out_block.digits;
    std::memcpy(out_block.digits, in_str.data(), n);
    out_block.count = static_cast<uint8_t>(n);
}

// The media gateway's side of the record exchange: answers are computed on
// the receive thread and sent, in order of their due time, by a thread of
// their own.
class Answerer {
public:
    explicit Answerer(PridTest::GatewayPeer& in_peer) : m_peer(in_peer), m_thread([this] { run(); }) {}
    ~Answerer() { halt(); }
    // Nothing is sent any more (records may still come in).
    void halt() {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_bStop = true;
        }
        m_cond.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    void setOn(bool in_bOn) {
        std::lock_guard<std::mutex> l(m_mutex);
        m_bOn = in_bOn;
    }
    void setDelay(int in_iMs) {
        std::lock_guard<std::mutex> l(m_mutex);
        m_iDelayMs = in_iMs;
    }
    void refuse(const std::string& in_strCalled, uint8_t in_ucCause) {
        std::lock_guard<std::mutex> l(m_mutex);
        m_refuse[in_strCalled] = in_ucCause;
    }
    void hangUp(const std::string& in_strCalled, int in_iMs) {
        std::lock_guard<std::mutex> l(m_mutex);
        m_hangUp[in_strCalled] = in_iMs;
    }

    // A record of the daemon, as received (0-based, as on the wire).
    void onRecord(const t_tandrel_callstart& in_r) {
        std::lock_guard<std::mutex> l(m_mutex);
        if (!m_bOn) return;
        const auto now = std::chrono::steady_clock::now();
        auto reply = [&](uint32_t in_uiId, int in_iAfterMs, uint32_t in_uiFlags = 0, uint8_t in_ucCause = 0) {
            t_tandrel_callstart r = PridTest::GatewayPeer::make(in_uiId, in_r.span, in_r.channel, in_r.trunk_group,
                                                                in_r.setup_id, in_ucCause);
            r.flags = in_uiFlags;
            m_queue.emplace(now + std::chrono::milliseconds(in_iAfterMs), r);
        };
        switch (in_r.event_id) {
        case TANDREL_SYSTEM_RESTART: reply(TANDREL_SYSTEM_RESTART_ACK, 0); break;
        case TANDREL_CALL_START: {
            const std::string strCalled(in_r.called.digits, strnlen(in_r.called.digits, sizeof in_r.called.digits));
            auto itRefuse = m_refuse.find(strCalled);
            if (itRefuse != m_refuse.end()) {
                reply(TANDREL_CALL_START_NACK, 0, 0, itRefuse->second);
                break;
            }
            reply(TANDREL_CALL_START_ACK, 0, 1);  // alerting
            reply(TANDREL_CALL_ANSWERED, m_iDelayMs);
            auto itHangUp = m_hangUp.find(strCalled);
            if (itHangUp != m_hangUp.end()) reply(TANDREL_CALL_STOPPED, m_iDelayMs + itHangUp->second, 0, 16);
            break;
        }
        case TANDREL_CALL_STOPPED: reply(TANDREL_CALL_STOPPED_ACK, 0); break;
        case TANDREL_CALL_START_NACK: reply(TANDREL_CALL_START_NACK_ACK, 0); break;
        default: break;
        }
        m_cond.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> l(m_mutex);
        while (!m_bStop) {
            if (m_queue.empty()) {
                m_cond.wait(l);
                continue;
            }
            auto it = m_queue.begin();
            if (it->first > std::chrono::steady_clock::now()) {
                const auto due = it->first;
                m_cond.wait_until(l, due);  // or woken by an earlier one
                continue;
            }
            t_tandrel_callstart r = it->second;
            m_queue.erase(it);
            l.unlock();
            const bool bSent = m_peer.send(r);
            PridTest::PeerMessage m{tandrelIsPriority(r.event_id),
                                    std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&r),
                                                         reinterpret_cast<const uint8_t*>(&r) + sizeof r)};
            print(std::string(bSent ? "TX " : "TX FAILED ") + describe(m));
            l.lock();
        }
    }

    PridTest::GatewayPeer& m_peer;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::multimap<std::chrono::steady_clock::time_point, t_tandrel_callstart> m_queue;
    std::map<std::string, uint8_t> m_refuse;
    std::map<std::string, int> m_hangUp;
    bool m_bOn = false;
    bool m_bStop = false;
    int m_iDelayMs = 200;
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv) {
    // Only warnings and errors of the libraries: the output is the program's own lines.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    std::string strLocal = "127.0.0.65", strRemote = "127.0.0.66";
    int iNormal = 53000, iPriority = 53001;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "-local") strLocal = argv[i + 1];
        else if (k == "-remote") strRemote = argv[i + 1];
        else if (k == "-normal") iNormal = std::atoi(argv[i + 1]);
        else if (k == "-priority") iPriority = std::atoi(argv[i + 1]);
        else {
            std::cerr << "unknown option " << k << std::endl;
            return 2;
        }
    }
    PridTest::GatewayPeer peer(strLocal.c_str(), strRemote.c_str(), iNormal, iPriority);
    std::unique_ptr<Answerer> pAnswerer(new Answerer(peer));
    Answerer* const pAnswer = pAnswerer.get();
    peer.setOnMessage([pAnswer](const PridTest::PeerMessage& m) {
        if (m.record().event_id == TANDREL_HEARTBEAT) return;
        print("RX " + describe(m));
        pAnswer->onRecord(m.record());
    });
    if (!peer.start()) {
        std::cerr << "cannot open the gateway sockets" << std::endl;
        return 1;
    }
    print("READY");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd.empty() || cmd[0] == '#') continue;
        if (cmd == "quit") break;
        if (cmd == "sleep") {
            int ms = 0;
            in >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (cmd == "hb") {
            int ms = 0;
            in >> ms;
            peer.setHeartBeat(ms);
        } else if (cmd == "send") {
            unsigned long id = 0;
            in >> id;
            t_tandrel_callstart r = PridTest::GatewayPeer::make(static_cast<uint32_t>(id));
            bool bKeepSeq = false;
            bool bVersion = false;
            uint16_t usVersion = 0;
            std::string kv;
            while (in >> kv) {
                const size_t eq = kv.find('=');
                if (eq == std::string::npos) continue;
                const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
                const unsigned long n = std::strtoul(v.c_str(), nullptr, 0);
                if (k == "span") r.span = static_cast<uint8_t>(n);
                else if (k == "chan") r.channel = static_cast<uint8_t>(n);
                else if (k == "group") r.trunk_group = static_cast<uint32_t>(n);
                else if (k == "sid") r.setup_id = static_cast<uint16_t>(n);
                else if (k == "flags") r.flags = static_cast<uint32_t>(n);
                else if (k == "cause") reinterpret_cast<t_tandrel_short&>(r).cause = static_cast<uint8_t>(n);
                else if (k == "seq") { r.seq_out = static_cast<uint32_t>(n); bKeepSeq = true; }
                else if (k == "version") { usVersion = static_cast<uint16_t>(n); bVersion = true; }
                else if (k == "hunt") r.hunt_method = static_cast<uint8_t>(n);
                else if (k == "bearer") r.bearer = static_cast<uint8_t>(n);
                else if (k == "l1") r.l1_protocol = static_cast<uint8_t>(n);
                else if (k == "called") setDigits(r.called, v);
                else if (k == "calling") setDigits(r.calling, v);
                else if (k == "name") std::memcpy(r.caller_name, v.data(), v.size() < 32 ? v.size() : 32);
                else if (k == "custom") {
                    const size_t c = v.size() < 900 ? v.size() : 900;
                    std::memcpy(r.custom_data, v.data(), c);
                    r.custom_length = static_cast<uint16_t>(c);
                }
            }
            if (bVersion) {
                // A wrong version goes out as raw bytes: send() stamps 103.
                r.version = usVersion;
                size_t len = tandrelWireLength(r);
                peer.sendRaw(tandrelIsPriority(r.event_id), &r, len ? len : 27);
            } else {
                const bool bSent = peer.send(r, bKeepSeq);
                PridTest::PeerMessage m{tandrelIsPriority(r.event_id),
                                        std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&r),
                                                             reinterpret_cast<const uint8_t*>(&r) + sizeof r)};
                print(std::string(bSent ? "TX " : "TX FAILED ") + describe(m));
            }
        } else if (cmd == "raw") {
            std::string which, hex;
            in >> which >> hex;
            std::vector<uint8_t> bytes;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
            peer.sendRaw(which == "p", bytes.data(), bytes.size());
        } else if (cmd == "expect") {
            unsigned long id = 0;
            int ms = 5000;
            in >> id >> ms;
            PridTest::PeerMessage m;
            if (peer.waitForId(static_cast<uint32_t>(id), &m, ms))
                print("GOT " + describe(m));
            else
                print("TIMEOUT " + std::to_string(id));
        } else if (cmd == "answer") {
            std::string v;
            in >> v;
            if (v == "on" || v == "off") pAnswer->setOn(v == "on");
            else print("ERROR answer on|off");
        } else if (cmd == "answer-delay") {
            long ms = -1;
            if (in >> ms && ms >= 0 && ms <= 3600000) pAnswer->setDelay(static_cast<int>(ms));
            else print("ERROR answer-delay <ms>");
        } else if (cmd == "answer-refuse") {
            std::string called;
            long cause = 0;
            if (in >> called >> cause && cause >= 1 && cause <= 127) pAnswer->refuse(called, static_cast<uint8_t>(cause));
            else print("ERROR answer-refuse <called> <cause 1..127>");
        } else if (cmd == "answer-hangup") {
            std::string called;
            long ms = -1;
            if (in >> called >> ms && ms >= 0 && ms <= 3600000) pAnswer->hangUp(called, static_cast<int>(ms));
            else print("ERROR answer-hangup <called> <ms>");
        } else {
            print("ERROR unknown command " + cmd);
        }
    }
    pAnswer->halt();
    peer.stop();
    pAnswerer.reset();
    return 0;
}
