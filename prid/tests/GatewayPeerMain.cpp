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
//   quit
//
// Every record from the daemon is printed as it arrives ("RX N|P ...").
// Options: -local ADDR -remote ADDR -normal PORT -priority PORT.
#include "GatewayPeer.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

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

} // namespace

int main(int argc, char** argv) {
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
    peer.setOnMessage([](const PridTest::PeerMessage& m) {
        if (m.record().event_id != TANDREL_HEARTBEAT) print("RX " + describe(m));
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
                peer.send(r, bKeepSeq);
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
        } else {
            print("ERROR unknown command " + cmd);
        }
    }
    peer.stop();
    return 0;
}
