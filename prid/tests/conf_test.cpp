// The configuration file: every key with its range, lists and ranges, the
// line rules (';', blanks, lines of at most 255 characters), and how spans, channels and
// groups come out of it.
#include "ConfHandler.h"

#include "PridTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using PridTest::ScopedLog;
using PridTest::SyslogCapture;

// One table row: a single configuration line, and whether parseConfLine must accept it when it is
// the only line given to a fresh handler.
struct LineCase {
    const char* szLine;
    bool bAccepted;
};

// Holds no state; each case builds its own ConfHandler, so no row sees settings from another.
class ConfLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ConfLine, AcceptedOrRefused) {
    ConfHandler conf;
    // parseConfLine takes a writable char pointer, so the literal is copied into a vector together
    // with its terminating NUL (strlen plus one byte).
    std::vector<char> line(GetParam().szLine, GetParam().szLine + std::strlen(GetParam().szLine) + 1);
    ::testing::internal::CaptureStdout();
    // Standard output is captured around the call and thrown away, so whatever the parser prints
    // for a refused line stays out of the test output.
    EXPECT_EQ(GetParam().bAccepted, conf.parseConfLine(line.data())) << GetParam().szLine;
    ::testing::internal::GetCapturedStdout();
}

// Some rows show loose parsing: "verbose=3abc" passes with trailing text, and a value-less key, an
// unknown key with no value, or a line without '=' passes. A value given to an unknown key is
// refused. wait_for_facility_timeout stops at 2147483647, so 2147483648 and 4294967296 are refused
// rather than wrapped. "chans=s1c24" fails on a default span, which has channels 1 to 23 only.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfLine,
    ::testing::Values(
        // yes/no keys, any case
        LineCase{"debug_log=yes", true}, LineCase{"DEBUG_LOG = No", true}, LineCase{"error_log=YES", true},
        LineCase{"tandrel_log=maybe", false}, LineCase{"disable_display_ie=no", true},
        LineCase{"app_supports_rdnis_info=1", false}, LineCase{"caller_name_in_facility=yes", true},
        // named values
        LineCase{"dchan_log=q931", true}, LineCase{"dchan_log=Q921", true}, LineCase{"dchan_log=both", false},
        LineCase{"signalling=pri_net", true}, LineCase{"signalling=PRI_CPE", true}, LineCase{"signalling=net", false},
        LineCase{"switchtype=dms100", true}, LineCase{"switchtype=EuroISDN", true}, LineCase{"switchtype=4ess", false},
        // bounded integers
        LineCase{"verbose=10", true}, LineCase{"verbose=11", false}, LineCase{"verbose=-1", false},
        LineCase{"verbose=3abc", true}, LineCase{"nfas_group=64", true}, LineCase{"nfas_group=65", false},
        LineCase{"nfas_primary=0", true}, LineCase{"tandrel_heartbeat_timeout=60", true},
        LineCase{"tandrel_heartbeat_timeout=61", false}, LineCase{"tandrel_normal_port=65535", true},
        LineCase{"tandrel_priority_port=65536", false}, LineCase{"debug_loglocal=10", true},
        LineCase{"verbose_loglocal=11", false}, LineCase{"calling_party_npi=0", true},
        LineCase{"bc_l1_prot=-2", false}, LineCase{"called_party_ton=99999", true},
        LineCase{"wait_for_facility_timeout=0", true}, LineCase{"wait_for_facility_timeout=2147483647", true},
        LineCase{"wait_for_facility_timeout=abc", false}, LineCase{"wait_for_facility_timeout=-5", false},
        LineCase{"wait_for_facility_timeout=2147483648", false},
        LineCase{"wait_for_facility_timeout=4294967296", false},
        LineCase{"inbound_earlymedia_mode=whatever", true},
        // addresses
        LineCase{"tandrel_local_addr=10.0.0.1", true}, LineCase{"tandrel_remote_addr=255.255.255.255", true},
        LineCase{"tandrel_local_addr=10.0.0", false}, LineCase{"tandrel_local_addr=10.0.0.256", false},
        LineCase{"tandrel_local_addr=10.0.0.1x", false},
        // lists
        LineCase{"group=1-3,7", true}, LineCase{"group=0", false}, LineCase{"group=64", false},
        LineCase{"group=3-1", false}, LineCase{"group=a", false}, LineCase{"group=1,,2", false},
        LineCase{"spans=1-4", true}, LineCase{"spans=65", false}, LineCase{"spans=x", false},
        LineCase{"chans=s1c1-s1c23", true}, LineCase{"chans=s1c24", false}, LineCase{"chans=S1C1", false},
        LineCase{"chans=s1c5-s2c6", false}, LineCase{"chans=s65c1", false}, LineCase{"chans=s1c1x", false},
        // empty values and unknown keys
        LineCase{"no_such_key=", true}, LineCase{"no_such_key=1", false}, LineCase{"just words", true},
        LineCase{"verbose=", true}));

// A configuration file under a private root (VGWPRID_ROOT).
class ConfFile : public ::testing::Test {
protected:
    // Each test gets its own directory from mkdtemp, which fills in the XXXXXX of the writable
    // array in place. VGWPRID_ROOT points at that directory, and file names such as "/vgw.conf"
    // are resolved under it.
    void SetUp() override {
        char szDir[] = "/tmp/prid-conf-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szDir));
        m_strRoot = szDir;
        // The overwrite flag of 1 replaces any VGWPRID_ROOT already in the environment.
        setenv("VGWPRID_ROOT", m_strRoot.c_str(), 1);
    }
    // Unsets the root before deleting the directory, so no later test resolves a file name against
    // a directory that is gone.
    void TearDown() override {
        unsetenv("VGWPRID_ROOT");
        std::system(("rm -rf " + m_strRoot).c_str());
    }
    // Writes the text as /vgw.conf and parses it.
    bool parse(const std::string& in_strText) {
        // The temporary stream is flushed and closed at the end of this statement, so the whole
        // text is on disk before parseConfFile opens it.
        std::ofstream(m_strRoot + "/vgw.conf") << in_strText;
        // Every parse call in a test goes through the same m_conf, and the name is set again each
        // time.
        EXPECT_TRUE(m_conf.setConfFilename("/vgw.conf"));
        ::testing::internal::CaptureStdout();
        const bool b = m_conf.parseConfFile();
        m_strStdout = ::testing::internal::GetCapturedStdout();
        // Pending log output is drained before returning, so counts taken on m_capture afterwards
        // include this parse; tests that drive a handler directly call drain themselves for the
        // same reason.
        m_log.drain();
        return b;
    }
    // Dereferences getApp without a check.
    App& app() { return *m_conf.getApp(); }
    // Lists the B channels of a span that report configured. Scanning 1 to 31 covers an E1 span; a
    // T1 span yields at most 24 numbers.
    std::vector<int> configured(int in_iSpan) {
        std::vector<int> v;
        for (int c = 1; c <= 31; ++c)
            if (app().getSpan(in_iSpan)->getBChan(c)->isConfigured()) v.push_back(c);
        return v;
    }
    // Inclusive list from a to b, leaving out skip. The default skip of 0 never matches, since
    // channels start at 1. For example, range(1, 31, 16) gives 30 numbers without 16.
    static std::vector<int> range(int a, int b, int skip = 0) {
        std::vector<int> v;
        for (int i = a; i <= b; ++i)
            if (i != skip) v.push_back(i);
        return v;
    }

    SyslogCapture m_capture;
    ScopedLog m_log;
    std::string m_strRoot;
    ConfHandler m_conf;
    std::string m_strStdout;
};

// The commented example shipped in the tree is a configuration the daemon
// takes as it is: two spans, each in its own trunk group.
TEST_F(ConfFile, ShippedExampleIsAccepted) {
    // If the example file cannot be opened, the read gives an empty string, so the emptiness check
    // reports that failure instead of a misleading parse error.
    std::ifstream in(std::string(PRID_SOURCE_DIR) + "/conf/vgw_pri.conf.example");
    std::stringstream ss;
    ss << in.rdbuf();
    ASSERT_FALSE(ss.str().empty());
    ASSERT_TRUE(parse(ss.str())) << m_capture.dump();
    EXPECT_EQ(2, app().numSpans);
    EXPECT_EQ(3u, app().verbosity);
    // Span 1 is T1 (link type 1, D channel 24, B channels 1 to 23). Span 2 has switchtype 4, D
    // channel 16, and 30 B channels.
    EXPECT_EQ(1u, app().getSpan(1)->getLinkType());
    EXPECT_EQ(24, app().getSpan(1)->getDChanNo());
    EXPECT_EQ(4u, app().getSpan(2)->getSwitchType());
    EXPECT_EQ(16, app().getSpan(2)->getDChanNo());
    EXPECT_EQ(range(1, 23), configured(1));
    EXPECT_EQ(range(1, 31, 16), configured(2));
    EXPECT_EQ(1, app().getSpan(1)->getBChan(5)->getGroupNo());
    EXPECT_EQ(2, app().getSpan(2)->getBChan(5)->getGroupNo());
    EXPECT_EQ(23, app().getGroup(1)->numBChans());
    EXPECT_EQ(30, app().getGroup(2)->numBChans());
}

TEST_F(ConfFile, FileNameRules) {
    // A 49-character name is accepted and a 50-character one is refused, under the message that
    // names max:50. The empty name gets its own error.
    EXPECT_FALSE(m_conf.setConfFilename(""));
    EXPECT_FALSE(m_conf.setConfFilename(std::string(50, 'a').c_str()));
    EXPECT_TRUE(m_conf.setConfFilename(std::string(49, 'a').c_str()));
    m_log.drain();
    EXPECT_EQ(1u, m_capture.count("Error: filename too long (max:50)\n"));
    EXPECT_EQ(1u, m_capture.count("Error: invalid filename ()\n"));
}

TEST_F(ConfFile, MissingFileAndNoSpans) {
    ConfHandler conf;
    // No name set yet: parsing fails and logs "Configuration file not set".
    EXPECT_FALSE(conf.parseConfFile());
    EXPECT_TRUE(conf.setConfFilename("/missing.conf"));
    EXPECT_FALSE(conf.parseConfFile());
    // A file holding only comments and globals fails with "No spans defined".
    EXPECT_FALSE(parse("; spans=1\n;comment\nverbose=3\n"));
    EXPECT_EQ(1u, m_capture.count("Configuration file not set\n"));
    EXPECT_EQ(1u, m_capture.count("Failed to open " + m_strRoot + "/missing.conf: No such file or directory\n"));
    EXPECT_EQ(1u, m_capture.count("No spans defined\n"));
}

TEST_F(ConfFile, FirstRefusedLineEndsReadingWithItsNumber) {
    // Blank lines count toward the reported line number, and spaces around "spans=1" are accepted.
    // Reading stops at "verbose=12" on the fourth line, so "spans=2" after it is never applied.
    EXPECT_FALSE(parse("verbose=3\n\n  spans=1  \nverbose=12\nspans=2\n"));
    EXPECT_EQ(1u, m_capture.count("Failed to parse line:4 [verbose=12]\n")) << m_capture.dump();
    EXPECT_FALSE(app().getSpan(2)->getSpanUsed());
}

TEST_F(ConfFile, SemicolonSkipsTheWholeLine) {
    // The commented line does not make the file fail, and the later verbose=4 stands. The second
    // parse shows that an out-of-range value without ';' does refuse the file.
    ASSERT_TRUE(parse("spans=1\nverbose=7 ; seven\nverbose=4\n"));
    EXPECT_EQ(4u, app().verbosity);
    EXPECT_FALSE(parse("spans=1\nverbose=99\n"));
}

TEST_F(ConfFile, LongLinesAreRefusedUnlessComments) {
    // A line longer than 255 characters is refused whole: read in pieces,
    // this one would configure channel 1 instead of 12.
    EXPECT_FALSE(parse("spans=1\nchans=" + std::string(245, ' ') + "s2c12\n"));
    // countExact is used so that only this exact line counts, naming the file's second line.
    EXPECT_EQ(1u, m_capture.countExact("Error: line 2 longer than 255 characters\n")) << m_capture.dump();
    // The long line was not applied in part, so span 2 stays unused.
    EXPECT_FALSE(app().getSpan(2)->getSpanUsed());
    struct Case {
        std::string strText;
        unsigned uiVerbosity;
    };
    // First case: a 300-character line and a line of 260 nines are both skipped whole because of
    // their ';', without the length error, so verbosity keeps its 0. Second case: a 255-character
    // line (248 spaces plus the 7 of "spans=1") and a 254-space blank line are read, as is a last
    // line with no newline.
    const Case cases[] = {
        // A comment is skipped whole, wherever its ';' stands.
        {std::string(300, 'x') + " ; note\nspans=1\nverbose=" + std::string(260, '9') + ";\n", 0},
        // Lines of 255 characters and less are read as they are.
        {std::string(248, ' ') + "spans=1\n" + std::string(254, ' ') + "\nverbose=3", 3},
    };
    for (const Case& c : cases) {
        // A separate handler for each case, so spans from the fixture's parse or an earlier case
        // do not carry over.
        ConfHandler other;
        std::ofstream(m_strRoot + "/b.conf") << c.strText;
        ASSERT_TRUE(other.setConfFilename("/b.conf"));
        EXPECT_TRUE(other.parseConfFile()) << m_capture.dump();
        EXPECT_TRUE(other.getApp()->getSpan(1)->getSpanUsed());
        EXPECT_EQ(c.uiVerbosity, other.getApp()->verbosity);
    }
}

TEST_F(ConfFile, SpanRangesAndAlreadyUsedSpans) {
    // Naming span 2 again is logged as "already in use", but the file is still accepted and the
    // range goes on to configure spans 1 to 4.
    ASSERT_TRUE(parse("spans=2\nspans=1-4\n"));
    EXPECT_EQ(4, app().numSpans);
    for (int s = 1; s <= 4; ++s) EXPECT_TRUE(app().getSpan(s)->getSpanUsed()) << s;
    EXPECT_EQ(1u, m_capture.count("Span 2 already in use\n"));
}

TEST_F(ConfFile, BadFacilityWaitIsRefusedWithItsErrorLine) {
    // A negative wait would otherwise become about 49 days, a text no wait.
    for (const char* szValue : {"-1", "abc", "4294967296"}) {
        // For each bad value, the bounds message and the failed line (the file's second) are each
        // expected once.
        EXPECT_FALSE(parse(std::string("verbose=1\nwait_for_facility_timeout=") + szValue + "\n")) << szValue;
        EXPECT_EQ(1u, m_capture.countExact(std::string("Error: Invalid wait_for_facility_timeout:") + szValue +
                                           " (min:0 max:2147483647)\n"))
            << m_capture.dump();
        EXPECT_EQ(1u, m_capture.countExact(std::string("Failed to parse line:2 [wait_for_facility_timeout=") +
                                           szValue + "]\n"));
    }
}

// Inside a range a refused span or channel leaves its error line and the
// others are still taken; the line stands.
TEST_F(ConfFile, RefusalsInsideRangesAreReportedAndTheRestTaken) {
    struct Case {
        const char* szText;
        std::vector<int> viChannels; // of span 1
        const char* szStdout;
    };
    // First case: channel 5, already taken by the earlier line, is reported, and the rest of 1 to
    // 10 is still configured. Second case: an E1 range reports channel 16 and configures the other
    // 30.
    const Case cases[] = {
        {"chans=s1c5\nchans=s1c1-s1c10\n", range(1, 10), "Error: Channel 5 already in use\n"},
        {"switchtype=euroisdn\nchans=s1c1-s1c31\n", range(1, 31, 16),
         "Error: Invalid channel number:16 (min:1,max:31)\n"},
    };
    for (const Case& c : cases) {
        ConfHandler conf;
        std::ofstream(m_strRoot + "/r.conf") << c.szText;
        ASSERT_TRUE(conf.setConfFilename("/r.conf"));
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(conf.parseConfFile()) << c.szText;
        const std::string strStdout = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, strStdout.find(c.szStdout)) << strStdout;
        std::vector<int> v;
        for (int ch = 1; ch <= 31; ++ch)
            if (conf.getApp()->getSpan(1)->getBChan(ch)->isConfigured()) v.push_back(ch);
        EXPECT_EQ(c.viChannels, v) << c.szText;
        EXPECT_EQ(1, conf.getApp()->numSpans);
    }
}

// A list item out of range refuses the line with the error line of the
// single span or channel, not silently.
TEST_F(ConfFile, OutOfRangeListItemsAreReported) {
    struct Case {
        const char* szText;
        const char* szLog;    // expected in the log, or null
        const char* szStdout; // expected on standard output, or null
    };
    // Errors from spans= lines are checked in the log, and errors from chans= lines on standard
    // output.
    const Case cases[] = {
        {"spans=65\n", "Invalid span number:65 (min:1 max:64)\n", nullptr},
        {"spans=0\n", "Invalid span number:0 (min:1 max:64)\n", nullptr},
        {"spans=60-70\n", "Invalid span number:70 (min:1 max:64)\n", nullptr},
        {"chans=s65c1\n", nullptr, "Error: Invalid span number:65 (min:1 max:64)\n"},
        {"chans=s1c40\n", nullptr, "Error: Invalid channel number:40 (min:1,max:23)\n"},
        {"switchtype=euroisdn\nchans=s2c1-s2c32\n", nullptr, "Error: Invalid channel number:32 (min:1,max:31)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(parse(c.szText)) << c.szText;
        if (c.szLog) {
            EXPECT_EQ(1u, m_capture.countExact(c.szLog)) << c.szText << m_capture.dump();
        }
        if (c.szStdout) {
            EXPECT_NE(std::string::npos, m_strStdout.find(c.szStdout)) << c.szText << m_strStdout;
        }
    }
    // The refused channel item did not touch its span; the range after a
    // refused end was not filled.
    EXPECT_FALSE(app().getSpan(1)->getSpanUsed());
    // In "spans=60-70" the bad end is refused before any span from 61 on is marked used.
    EXPECT_FALSE(app().getSpan(61)->getSpanUsed());
}

TEST_F(ConfFile, DescendingRangeIsRefusedAfterItsFirstSpan) {
    // Span 4 is marked used before the descending order is refused, so 3 is never reached.
    EXPECT_FALSE(parse("spans=4-2\n"));
    EXPECT_TRUE(app().getSpan(4)->getSpanUsed());
    EXPECT_FALSE(app().getSpan(3)->getSpanUsed());
}

TEST_F(ConfFile, T1AndE1Channels) {
    // switchtype affects only spans named after it. Span 1 stays T1 (link 1, D 24); span 2 becomes
    // E1 (link 2, D 16, switchtype 4).
    ASSERT_TRUE(parse("spans=1\nswitchtype=euroisdn\nspans=2\n"));
    EXPECT_EQ(range(1, 23), configured(1));
    EXPECT_EQ(24, app().getSpan(1)->getDChanNo());
    EXPECT_EQ(1u, app().getSpan(1)->getLinkType());
    EXPECT_EQ(range(1, 31, 16), configured(2));
    EXPECT_EQ(16, app().getSpan(2)->getDChanNo());
    EXPECT_EQ(2u, app().getSpan(2)->getLinkType());
    EXPECT_EQ(4u, app().getSpan(2)->getSwitchType());
}

TEST_F(ConfFile, NfasSpansAndChannel24) {
    // Span 3, neither primary nor secondary, is given B channel 24 as well (1 to 24). The primary
    // and secondary spans keep 1 to 23.
    ASSERT_TRUE(parse("nfas_group=1\nnfas_primary=1\nnfas_secondary=2\nspans=1-3\n"));
    EXPECT_EQ(range(1, 23), configured(1));
    EXPECT_EQ(range(1, 23), configured(2));
    EXPECT_EQ(range(1, 24), configured(3));
    EXPECT_TRUE(app().getSpan(1)->nfasPrimary);
    EXPECT_TRUE(app().getSpan(2)->nfasSecondary);
    EXPECT_EQ(1, app().getSpan(3)->nfasGroup);
}

TEST_F(ConfFile, NfasRefusals) {
    // An NFAS group with an E1 switchtype is refused when the span is defined.
    EXPECT_FALSE(parse("nfas_group=1\nswitchtype=euroisdn\nspans=1\n"));
    EXPECT_EQ(1u, m_capture.count("Nfas is not supported on E1\n"));
    ConfHandler c2;
    std::vector<char> l1 = {'n','f','a','s','_','g','r','o','u','p','=','1',0};
    ASSERT_TRUE(c2.parseConfLine(l1.data()));
    char sz[] = "spans=1";
    // Inside an NFAS group with no primary set, a span is refused.
    EXPECT_FALSE(c2.parseConfLine(sz));
    char sz2[] = "nfas_primary=2";
    char sz3[] = "nfas_secondary=2";
    char sz4[] = "spans=3";
    ASSERT_TRUE(c2.parseConfLine(sz2));
    ASSERT_TRUE(c2.parseConfLine(sz3));
    // With span 2 set as both primary and secondary, defining span 3 is refused with the message
    // that span 2 is already primary.
    EXPECT_FALSE(c2.parseConfLine(sz4));
    m_log.drain();
    EXPECT_EQ(1u, m_capture.count("Error: Cannot have a NFAS span without a primary span\n"));
    EXPECT_EQ(1u, m_capture.count("Error: span 2 already configured as primary span\n"));
}

TEST_F(ConfFile, ChannelsOneByOne) {
    // The repeat of channel 5 fails the file, and the channel stays configured once.
    EXPECT_FALSE(parse("chans=s1c5\nchans=s1c5\n"));
    EXPECT_NE(std::string::npos, m_strStdout.find("Error: Channel 5 already in use\n")) << m_strStdout;
    EXPECT_EQ(std::vector<int>{5}, configured(1));
}

TEST_F(ConfFile, ChannelRangeAndSpanSettingsMustAgree) {
    // The first chans= line creates span 1 with switchtype national. Switching to dms100 and then
    // adding a channel to the same span is refused, leaving 1 to 3.
    EXPECT_FALSE(parse("chans=s1c1-s1c3\nswitchtype=dms100\nchans=s1c4\n"));
    EXPECT_EQ(range(1, 3), configured(1));
    EXPECT_NE(std::string::npos, m_strStdout.find("Error: Span 1 already configured as switchtype:national\n"))
        << m_strStdout;
}

TEST_F(ConfFile, E1ChannelSixteenIsRefused) {
    EXPECT_FALSE(parse("switchtype=euroisdn\nchans=s1c16\n"));
    EXPECT_NE(std::string::npos, m_strStdout.find("Error: Invalid channel number:16 (min:1,max:31)\n")) << m_strStdout;
}

TEST_F(ConfFile, GroupsOfChannels) {
    // "group=2,5" puts each of span 1's 23 channels in groups 2 and 5; getGroupNo reports the
    // first group, 2. The later group=1 applies only to s2c1 and s2c2, and each addition is
    // logged.
    ASSERT_TRUE(parse("group=2,5\nspans=1\ngroup=1\nchans=s2c1-s2c2\n"));
    EXPECT_EQ(2, app().getSpan(1)->getBChan(7)->getGroupNo());
    EXPECT_EQ(23, app().getGroup(2)->numBChans());
    EXPECT_EQ(23, app().getGroup(5)->numBChans());
    EXPECT_EQ(2, app().getGroup(1)->numBChans());
    EXPECT_EQ(1, app().getSpan(2)->getBChan(1)->getGroupNo());
    EXPECT_EQ(2u, m_capture.count("s2c1 added to grp:1\n") + m_capture.count("s2c2 added to grp:1\n"));
}

TEST_F(ConfFile, GroupListLongerThan64IsRefused) {
    // 1-63 is 63 numbers. Adding 1-2 makes 65 and is refused; adding 1 makes 64 and is accepted,
    // duplicates included.
    EXPECT_FALSE(parse("group=1-63,1-2\nspans=1\n"));
    // 64 numbers fit.
    EXPECT_TRUE(parse("group=1-63,1\nspans=1\n"));
    EXPECT_EQ(23, app().getGroup(63)->numBChans());
}

TEST_F(ConfFile, GlobalsAndDefaults) {
    // The unused span 5 reports called-party type of number 2, while the configured span 1 reports
    // 0.
    ASSERT_TRUE(parse("spans=1\n"));
    EXPECT_STREQ("127.0.0.66", app().tandrelLocalAddr);
    EXPECT_STREQ("127.0.0.65", app().tandrelRemoteAddr);
    EXPECT_EQ(53000u, app().normalPort);
    EXPECT_EQ(53001u, app().priorityPort);
    EXPECT_EQ(5u, app().heartbeatTimeout);
    EXPECT_EQ(50u, app().facilityWaitMs);
    EXPECT_EQ(6u, app().tandrelLogLocal);
    EXPECT_TRUE(app().checkNumberFormat);
    EXPECT_EQ(0, app().getSpan(1)->getIECalledPartyTypeOfNumber());
    EXPECT_EQ(2, app().getSpan(5)->getIECalledPartyTypeOfNumber());
}

TEST_F(ConfFile, GlobalsTakeTheLastValue) {
    // Global keys take their last value wherever they stand, even after the spans= line.
    ASSERT_TRUE(parse("tandrel_local_addr=10.0.0.1\nspans=1\ntandrel_remote_addr=1.2.3.4\nverbose=2\nverbose=6\n"
                      "disable_check_number_format=yes\nwait_for_facility_timeout=120\ntandrel_normal_port=4000\n"
                      "app_supports_called_party_info=no\n"));
    EXPECT_STREQ("10.0.0.1", app().tandrelLocalAddr);
    EXPECT_STREQ("1.2.3.4", app().tandrelRemoteAddr);
    EXPECT_EQ(6u, app().verbosity);
    EXPECT_FALSE(app().checkNumberFormat);
    EXPECT_EQ(120u, app().facilityWaitMs);
    EXPECT_EQ(4000u, app().normalPort);
    EXPECT_FALSE(app().appSupportsCalledPartyInfo);
}

TEST_F(ConfFile, SpanSettingsAreTheCurrentValues) {
    // Span settings are taken when spans= is read. Span 1 gets pri_net (2) and dchan_log yes (3);
    // span 2 gets pri_cpe (1) and dchan_log 0. caller_name_in_facility, set between the two,
    // reaches only span 2.
    ASSERT_TRUE(parse("signalling=pri_net\ndchan_log=yes\ncalling_party_npi=9\nsend_progress_indicator=yes\nspans=1\n"
                      "signalling=pri_cpe\ndchan_log=no\ncaller_name_in_facility=yes\nspans=2\n"));
    Span* p1 = app().getSpan(1);
    Span* p2 = app().getSpan(2);
    EXPECT_EQ(2u, p1->getSignalling());
    EXPECT_EQ(3, p1->getDChanLog());
    EXPECT_EQ(9, p1->callingNpi);
    EXPECT_TRUE(p1->getSendProgressIndicator());
    EXPECT_FALSE(p1->callerNameInFacility);
    EXPECT_EQ(1u, p2->getSignalling());
    EXPECT_EQ(0, p2->getDChanLog());
    EXPECT_TRUE(p2->callerNameInFacility);
}

TEST_F(ConfFile, DeprecatedKeyWarns) {
    // Key names match in any case; the value of this key is ignored, with a warning.
    ASSERT_TRUE(parse("Inbound_EarlyMedia_Mode=1\nspans=1\n"));
    EXPECT_EQ(1u, m_capture.count("Warning:Inbound_EarlyMedia_Mode is deprecated, parameter is ignored\n"));
}

TEST_F(ConfFile, AddressErrorsAreLogged) {
    // Too few parts and an out-of-range part give two different error lines.
    EXPECT_FALSE(parse("tandrel_local_addr=1.2.3\n"));
    EXPECT_EQ(1u, m_capture.count("Failed to parse IP address (1.2.3)\n"));
    EXPECT_FALSE(parse("tandrel_local_addr=1.2.3.300\n"));
    EXPECT_EQ(1u, m_capture.count("Invalid IP address (1.2.3.300)\n"));
}

} // namespace
