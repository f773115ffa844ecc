// The demonstration as `./setup.sh main` runs it: the daemon, the network
// side of two simulated spans and the gateway peer in a private network
// namespace, calls both ways; it must end with status 0 and its summary must
// say that every check passed.
#include "DaemonProcess.h"

#include <gtest/gtest.h>

#include <string>

TEST(Demo, RunsEveryCallAsExpected) {
    const PridTest::Result r = PridTest::runProcess(DEMO_BINARY, {}, {}, 240000);
    if (r.iStatus == 1 && r.strErr.find("no private network namespace") != std::string::npos)
        GTEST_SKIP() << r.strErr;
    EXPECT_EQ(0, r.iStatus) << r.strOut << r.strErr;
    EXPECT_NE(std::string::npos, r.strOut.find("RESULT        OK: every call went as expected")) << r.strOut;
    EXPECT_NE(std::string::npos, r.strOut.find(" 0 failed")) << r.strOut;
    // What crossed each side: Q.931 messages and gateway records, one line each.
    EXPECT_NE(std::string::npos, r.strOut.find("net    | s1 -> SETUP")) << r.strOut;
    EXPECT_NE(std::string::npos, r.strOut.find("net    | s2 <- SETUP")) << r.strOut;
    EXPECT_NE(std::string::npos, r.strOut.find("gateway| RX N id=128 CALL_START")) << r.strOut;
    EXPECT_NE(std::string::npos, r.strOut.find("network side  all in: placed=3 answered=3")) << r.strOut;
}
