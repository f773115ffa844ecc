// The script language of vgwprid-netsim, the network side of simulated PRI
// spans, and its command-line span option.  One command a line (or between
// ';' outside quotes); '#' starts a comment; values with blanks are quoted
// ("...").
//
//   wait <ms>                         keep running the spans for <ms>
//   wait-link <span|all> [<ms>]       until the data link is up (default 10000 ms)
//   wait-idle [<ms>]                  until no call is left on any span (default 10000 ms)
//   call <span> <called> [calling=<digits>] [name=<text>] [name-in=display|facility]
//        [count=<n>] [gap=<ms>] [hold=<ms>] [chan=<n>]
//                                     place calls to the user side; each is cleared
//                                     <hold> ms after it was answered (0: not by us)
//   on-setup [span=<n>] [called=<digits>] accept [proceeding=yes|no] [alert=<ms>|no]
//        [progress=yes|no] [connect=<ms>|no] [hold=<ms>]
//   on-setup [span=<n>] [called=<digits>] refuse <cause>
//   on-setup [span=<n>] [called=<digits>] ignore
//                                     how calls from the user side are answered; the
//                                     first matching rule wins, later rules go first
//   expect <counter> <n>              a counter of the summary, all spans together:
//                                     in.placed in.answered in.refused in.cleared
//                                     out.offered out.answered out.refused out.cleared
//                                     in.cause.<c> out.cause.<c>
//   status                            print the calls in progress
//   quit                              end (summary, exit status)
//
// Every number is checked against its range; a bad line is refused with a
// message naming the line and the word.
#ifndef PRID_DEMO_NETSIMSCRIPT_H
#define PRID_DEMO_NETSIMSCRIPT_H

#include <cstdint>
#include <string>
#include <vector>

namespace netsim {

constexpr unsigned kMaxSpan = 64;
constexpr unsigned kMaxMs = 3600000;     // one hour
constexpr unsigned kMaxCount = 1000;
constexpr size_t kMaxDigits = 30;        // what the daemon keeps of a number
constexpr size_t kMaxName = 30;

enum class Variant { National, Dms100, Lucent5E, Att4ESS, Net5 };

// --span N:VARIANT[:t1|e1]
struct SpanOption {
    unsigned number = 0;
    Variant variant = Variant::National;
    bool e1 = false;   // E1 by default for ETSI, T1 otherwise
};
bool parseSpanOption(const std::string& in_strText, SpanOption& out_def, std::string& out_strError);
const char* variantName(Variant in_variant);

struct CallPlan {
    unsigned span = 0;
    std::string called;
    std::string calling;       // empty: no Calling party number
    std::string name;          // empty: no name
    bool nameInFacility = false;
    unsigned count = 1;
    unsigned gapMs = 0;
    unsigned holdMs = 500;     // after the answer; 0: the user side clears
    uint8_t channel = 0;       // 0: any free channel
};

struct SetupRule {
    enum class Action { Accept, Refuse, Ignore };
    unsigned span = 0;         // 0: any span
    std::string called;        // empty: any number
    Action action = Action::Accept;
    uint8_t cause = 0;         // Refuse
    bool proceeding = true;
    int alertMs = 100;         // -1: no ALERTING
    bool progress = true;      // progress indicator #8 with ALERTING
    int connectMs = 300;       // -1: never answered
    unsigned holdMs = 500;     // after the answer; 0: the user side clears
};

struct Command {
    enum class Kind { Wait, WaitLink, WaitIdle, Call, OnSetup, Expect, Status, Quit };
    Kind kind = Kind::Wait;
    unsigned line = 0;
    unsigned ms = 0;
    unsigned span = 0;         // WaitLink: 0 all
    CallPlan call;
    SetupRule rule;
    std::string counter;
    unsigned long value = 0;
};

// One line of text (which may hold several commands separated by ';').
// Blank lines and comments give nothing.  False with out_strError on the
// first bad command; commands before it on the line are kept.
bool parseLine(const std::string& in_strLine, unsigned in_uiLine, std::vector<Command>& out_commands,
               std::string& out_strError);
// A whole script.  False with out_strError ("line N: ...") on the first bad line.
bool parseScript(const std::string& in_strText, std::vector<Command>& out_commands, std::string& out_strError);
// Names accepted by expect.
bool knownCounter(const std::string& in_strName);

} // namespace netsim

#endif
