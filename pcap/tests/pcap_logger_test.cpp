// The capture writer: file layout read back by an independent reader and by
// tshark and capinfos, naming and backup rules, and failures reported.
#include <telvaro/NonBlockingOutFileTask.h>
#include <telvaro/PcapLogger.h>

#include "LogCapture.h"
#include "PcapTestUtil.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::PcapFile;
using Telvaro::Test::readPcap;
using Telvaro::Test::runTool;

namespace {

// The logger name under which the writer's messages appear in LogCapture.
const char* const kLogger = "voxmantle.net.PcapLogger";

// A writer with a pseudo-header of its own size and link type, to see the
// base writer's arithmetic apart from the ISDN one.
class ThreeByteHeaderWriter : public PcapLoggerImpl {
protected:
    unsigned getPktExtraHeaderSize() const override { return 3; }
    bool writePktExtraHeader(const FilePtr& in_pFile, Direction in_direction) override {
        const char acHeader[3] = {'h', static_cast<char>(in_direction), 'h'};
        return in_pFile->write(acHeader, 3);
    }
    std::uint32_t getFileGlobalHeaderSnapLength() const override { return 64; }
    std::uint32_t getFileGlobalHeaderLinkType() const override { return 147; }
};

// LAPD frames (address, control, information) of a call set-up, as a D-channel carries them.
const std::vector<std::vector<unsigned char>> kFrames = {
    {0x00, 0x01, 0x7f},                    // SABME
    {0x00, 0x01, 0x73},                    // UA
    {0x00, 0x01, 0x00, 0x00, 0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xa2,
     0x18, 0x03, 0xa9, 0x83, 0x81, 0x70, 0x05, 0x80, 0x35, 0x35, 0x35, 0x31},  // I: SETUP
    {0x02, 0x01, 0x01, 0x02},              // RR
    {0x02, 0x01, 0x00, 0x02, 0x08, 0x02, 0x80, 0x01, 0x02, 0x18, 0x03, 0xa9, 0x83, 0x81},  // I: CALL PROCEEDING
};

// Each test gets a scratch directory and captures the log. folder() ends in "/" because the
// configured folder is used as a plain prefix of the file name.
class PcapLoggerTest : public ::testing::Test {
protected:
    Telvaro::Test::TempDir m_dir;
    Telvaro::Test::LogCapture m_capture;
    std::string folder() const { return m_dir.str() + "/captures/"; }
};

std::string slurp(const std::string& in_strPath) {
    // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
    std::ifstream in(in_strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds today's backup suffix from the local date, without zero padding. For example, 5 March
// 2026 gives "_backup_5_3_2026", and counter 2 gives "_backup_5_3_2026_2". Counter 0 adds nothing.
std::string today(unsigned in_uiCounter = 0) {
    const time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    std::string s = "_backup_" + std::to_string(local.tm_mday) + "_" + std::to_string(local.tm_mon + 1) + "_" +
                    std::to_string(local.tm_year + 1900);
    if (in_uiCounter) s += "_" + std::to_string(in_uiCounter);
    return s;
}

} // namespace

TEST_F(PcapLoggerTest, IsdnFramesAsAReaderSeesThem) {
    PcapLoggerIsdn capture;
    ASSERT_TRUE(capture.configure(folder().c_str()));
    ASSERT_TRUE(capture.open("D chan (1).pcap"));
    // The name is sanitised: spaces are dropped and parentheses become underscores, so "D chan
    // (1).pcap" becomes "Dchan_1_.pcap".
    EXPECT_EQ(capture.getFilePath(), folder() + "Dchan_1_.pcap");
    struct timeval before;
    ::gettimeofday(&before, nullptr);
    for (std::size_t i = 0; i < kFrames.size(); ++i)
        ASSERT_TRUE(capture.logPkt(kFrames[i].data(), kFrames[i].size(), PcapLogger::Direction(i % 2 ? 2 : 0)));
    // A null frame of length 0 still yields a record that holds only the 16-byte pseudo-header.
    ASSERT_TRUE(capture.logPkt(nullptr, 0, 1));  // pseudo-header only
    capture.close();

    const PcapFile file = readPcap(capture.getFilePath());
    ASSERT_TRUE(file.bValid) << file.strError;
    EXPECT_EQ(file.usMajor, 2);
    EXPECT_EQ(file.usMinor, 4);
    EXPECT_EQ(file.iZone, 0);
    EXPECT_EQ(file.uiAccuracy, 0u);
    EXPECT_EQ(file.uiSnap, 102400u);
    EXPECT_EQ(file.uiLinkType, 177u);
    ASSERT_EQ(file.records.size(), kFrames.size() + 1);
    // The file starts with the 24-byte global header.
    std::size_t uiExpectedSize = 24;
    for (std::size_t i = 0; i < file.records.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<unsigned char> frame = i < kFrames.size() ? kFrames[i] : std::vector<unsigned char>();
        const Telvaro::Test::PcapRecord& record = file.records[i];
        // Each record holds the 16-byte pseudo-header plus the frame. For example, the 3-byte
        // SABME gives 19 captured bytes.
        EXPECT_EQ(record.uiCaptured, frame.size() + 16);
        EXPECT_EQ(record.uiOriginal, record.uiCaptured);
        // Timestamps come from the clock at write time and must fall within a minute of the start.
        EXPECT_GE(record.uiSeconds, static_cast<std::uint32_t>(before.tv_sec));
        EXPECT_LE(record.uiSeconds, static_cast<std::uint32_t>(before.tv_sec + 60));
        EXPECT_LT(record.uiMicros, 1000000u);
        std::vector<unsigned char> pseudo(16, 0);
        // Byte 1 is 0 for direction 0 (the even frames) and 4 for both direction 2 (the odd
        // frames) and direction 1 (the trailing empty record). Byte 15 is always 0x30, and all
        // other bytes are zero.
        pseudo[1] = (i < kFrames.size() && i % 2 == 0) ? 0 : 4;
        pseudo[15] = 0x30;
        EXPECT_EQ(std::vector<unsigned char>(record.data.begin(), record.data.begin() + 16), pseudo);
        EXPECT_EQ(std::vector<unsigned char>(record.data.begin() + 16, record.data.end()), frame);
        // Each record adds its 16-byte record header, the 16-byte pseudo-header and the frame.
        uiExpectedSize += 16 + 16 + frame.size();
    }
    EXPECT_EQ(std::filesystem::file_size(capture.getFilePath()), uiExpectedSize);
}

TEST_F(PcapLoggerTest, TsharkAndCapinfosReadTheFile) {
    PcapLoggerIsdn capture;
    capture.configure(folder().c_str());
    ASSERT_TRUE(capture.open("span1.pcap"));
    for (std::size_t i = 0; i < kFrames.size(); ++i)
        ASSERT_TRUE(capture.logPkt(kFrames[i].data(), kFrames[i].size(), PcapLogger::Direction(i % 2)));
    capture.close();

    std::string strText;
    ASSERT_TRUE(runTool({"tshark", "-V", "-r", capture.getFilePath()}, strText)) << "tshark could not be run";
    EXPECT_EQ(strText.find("Malformed"), std::string::npos) << strText;
    EXPECT_NE(strText.find("Link Access Procedure, Channel D (LAPD)"), std::string::npos) << strText;
    EXPECT_NE(strText.find("Q.931"), std::string::npos) << strText;
    EXPECT_NE(strText.find("Message type: SETUP (0x05)"), std::string::npos) << strText;
    EXPECT_NE(strText.find("Message type: CALL PROCEEDING (0x02)"), std::string::npos) << strText;
    // tshark must decode the called number carried in the SETUP frame.
    EXPECT_NE(strText.find("Called party number: '5551'"), std::string::npos) << strText;

    int iStatus = -1;
    ASSERT_TRUE(runTool({"capinfos", "-c", "-M", capture.getFilePath()}, strText, &iStatus));
    // A non-zero exit status means capinfos could not read the file.
    EXPECT_EQ(iStatus, 0) << strText;
    EXPECT_NE(strText.find("Number of packets:   " + std::to_string(kFrames.size())), std::string::npos) << strText;
}

TEST_F(PcapLoggerTest, BaseWriterArithmetic) {
    ThreeByteHeaderWriter writer;
    writer.configure(folder().c_str());
    ASSERT_TRUE(writer.open("plain.cap"));
    const unsigned char acFrame[5] = {1, 2, 3, 4, 5};
    // Record i gets second 1700000000+i, microsecond 250*i and direction i. So record 2 is
    // 1700000002 s and 500 µs, and it captures 3+5=8 bytes.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(writer.logPkt(acFrame, 5, i, ACE_Time_Value(1700000000 + i, 250 * i)));
    // A record longer than the snap length is refused, not written.
    const std::vector<unsigned char> big(62, 0);
    // 62 frame bytes plus 3 header bytes make 65, which exceeds the snap length of 64. 61 bytes
    // make exactly 64 and are accepted.
    EXPECT_FALSE(writer.logPkt(big.data(), big.size(), 0, ACE_Time_Value(1)));
    EXPECT_TRUE(writer.logPkt(big.data(), 61, 0, ACE_Time_Value(1)));
    writer.close();
    const PcapFile file = readPcap(writer.getFilePath());
    ASSERT_TRUE(file.bValid) << file.strError;
    EXPECT_EQ(file.uiSnap, 64u);
    EXPECT_EQ(file.uiLinkType, 147u);
    ASSERT_EQ(file.records.size(), 5u);
    EXPECT_EQ(file.records[2].uiSeconds, 1700000002u);
    EXPECT_EQ(file.records[2].uiMicros, 500u);
    EXPECT_EQ(file.records[2].uiCaptured, 8u);
    EXPECT_EQ(file.records[3].data, std::vector<unsigned char>({'h', 3, 'h', 1, 2, 3, 4, 5}));
    EXPECT_EQ(file.records[4].uiCaptured, 64u);
    // 24 + 4×(16+8) + (16+64) = 200 bytes, so the refused record left nothing in the file.
    EXPECT_EQ(std::filesystem::file_size(writer.getFilePath()), 24u + 4 * (16 + 3 + 5) + 16 + 64);
}

TEST_F(PcapLoggerTest, NamesAndFoldersFromATable) {
    struct Case {
        const char* szFolder;
        const char* szName;
        // This field is null for names that open() must refuse.
        const char* szExpected;  // relative to the scratch folder; null: refused
    };
    const Case aCases[] = {
        {"/cap/", "D chan (1).pcap", "/cap/Dchan_1_.pcap"},
        {"/cap", "a.pcap", "/capa.pcap"},  // the folder is a prefix, taken as it stands
        {"/deep/er/cap/", "span 2.pcap", "/deep/er/cap/span2.pcap"},
        {"/cap/", "../escape.pcap", nullptr},
        {"/cap/", "sub/x.pcap", nullptr},
        {"/cap/", "/etc/passwd", nullptr},
        {"/cap/", "a..b", nullptr},
        {"/cap/", "", nullptr},
        {"/cap/", "   ", nullptr},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(std::string(c.szFolder) + " + " + c.szName);
        PcapLoggerIsdn capture;
        capture.configure((m_dir.str() + c.szFolder).c_str());
        if (!c.szExpected) {
            EXPECT_FALSE(capture.open(c.szName));
            // Each refused name logs an error. The capture is cleared so the next case checks only
            // its own messages.
            EXPECT_TRUE(m_capture.contains(kLogger, "Invalid capture file name", ERROR_LOG_LEVEL));
            m_capture.clear();
            continue;
        }
        ASSERT_TRUE(capture.open(c.szName));
        capture.close();
        EXPECT_EQ(capture.getFilePath(), m_dir.str() + c.szExpected);
        // Opening and closing with no frames leaves only the 24-byte global header.
        EXPECT_EQ(std::filesystem::file_size(capture.getFilePath()), 24u);
        // The configured folder is made (0755), whether or not it ends in "/".
        EXPECT_EQ((std::filesystem::status(m_dir.str() + c.szFolder).permissions() &
                   std::filesystem::perms::all),
                  std::filesystem::perms(0755) & ~std::filesystem::perms(::umask(::umask(0))));
    }
    // "../escape.pcap" under "/cap/" would resolve to the scratch directory itself; no file must
    // appear there.
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "escape.pcap"));
}

TEST_F(PcapLoggerTest, BackupNamesFromATable) {
    struct Case {
        const char* szPath;
        unsigned uiCounter;
        const char* szExpected;
    };
    const Case aCases[] = {
        {"/logs/DChannelPcapFiles/span1.pcap", 0, "/logs/DChannelPcapFiles/span1_backup_5_3_2026.pcap"},
        {"/logs/DChannelPcapFiles/span1.pcap", 2, "/logs/DChannelPcapFiles/span1_backup_5_3_2026_2.pcap"},
        {"/logs/a.b/capture", 0, "/logs/a.b/capture_backup_5_3_2026"},  // no extension: at the end
        {"/logs/x.tar.pcap", 0, "/logs/x.tar_backup_5_3_2026.pcap"},
        {"plain", 1, "plain_backup_5_3_2026_1"},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(PcapLoggerImpl::backupName(c.szPath, 5, 3, 2026, c.uiCounter), c.szExpected) << c.szPath;
}

TEST_F(PcapLoggerTest, ExistingFilesAreKeptAndBackupsNeverOverwritten) {
    PcapLoggerIsdn capture;
    capture.configure(folder().c_str());
    const unsigned char acFrame[3] = {0x00, 0x01, 0x7f};
    std::vector<std::string> vSizes;
    // Each open of an existing file first renames it to a backup. Open 1 writes 1 frame. Open 2
    // moves that file to today's name without a counter and writes 2 frames. Open 3 finds that
    // name taken, so it uses counter 1 and writes 3 frames.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(capture.open("span1.pcap"));
        for (int f = 0; f <= i; ++f) ASSERT_TRUE(capture.logPkt(acFrame, 3, 0));
        capture.close();
    }
    // Third open: the second file became the first backup's neighbour.
    EXPECT_EQ(std::filesystem::file_size(folder() + "span1.pcap"), 24u + 3 * 35);
    EXPECT_EQ(std::filesystem::file_size(folder() + "span1" + today() + ".pcap"), 24u + 1 * 35);
    EXPECT_EQ(std::filesystem::file_size(folder() + "span1" + today(1) + ".pcap"), 24u + 2 * 35);
}

TEST_F(PcapLoggerTest, FailedBackupLeavesTheFileAlone) {
    PcapLoggerIsdn capture;
    capture.configure(folder().c_str());
    ASSERT_TRUE(capture.open("keep.pcap"));
    const unsigned char acFrame[3] = {0x00, 0x01, 0x73};
    ASSERT_TRUE(capture.logPkt(acFrame, 3, 0));
    capture.close();
    const std::string strBefore = slurp(folder() + "keep.pcap");
    // Every backup name of today is taken by a non-empty folder: no rename
    // can succeed.
    for (unsigned i = 0; i < 100; ++i) {
        // Counters 0 to 99 are occupied, counter 0 being the name without a counter. A rename
        // cannot replace a non-empty directory.
        std::filesystem::create_directories(folder() + "keep" + today(i) + ".pcap/x");
    }
    EXPECT_FALSE(capture.open("keep.pcap"));
    EXPECT_TRUE(m_capture.contains(kLogger, "no free backup name", ERROR_LOG_LEVEL)) << m_capture.dump();
    EXPECT_EQ(slurp(folder() + "keep.pcap"), strBefore);
    // After the failed open no file is open, so writing fails.
    EXPECT_FALSE(capture.logPkt(acFrame, 3, 0));
}

TEST_F(PcapLoggerTest, FailuresAreReported) {
    // No folder can be made below a file.
    {
        // A regular file where a folder would go makes directory creation fail.
        std::ofstream(m_dir.str() + "/file") << "x";
        PcapLoggerIsdn capture;
        capture.configure((m_dir.str() + "/file/sub/").c_str());
        EXPECT_FALSE(capture.open("a.pcap"));
        EXPECT_TRUE(m_capture.contains(kLogger, "Failed to create output directory " + m_dir.str() + "/file/sub/. ",
                                       ERROR_LOG_LEVEL));
    }
    // Frames before any open: the assertion and the error line.
    {
        PcapLoggerIsdn capture;
        const unsigned char acFrame[1] = {0};
        // Writing before any open returns false and logs both the assertion text and the error
        // line.
        EXPECT_FALSE(capture.logPkt(acFrame, 1, 0));
        EXPECT_TRUE(m_capture.contains(kLogger, "! m_pFile.isNull()", ERROR_LOG_LEVEL));
        EXPECT_TRUE(m_capture.hasExact(kLogger, "Cannot write the Packet Header in the pacap file", ERROR_LOG_LEVEL));
    }
    // The writer cannot create the file: open fails and says so.
    {
        PcapLoggerIsdn capture;
        // The folder exists, but no new file can be created in it, so the failure comes from the
        // open and not from the folder.
        capture.configure("/proc/");
        EXPECT_FALSE(capture.open("voxmantle-test.pcap"));
        EXPECT_TRUE(m_capture.contains(kLogger, "Cannot open capture file /proc/voxmantle-test.pcap", ERROR_LOG_LEVEL));
        const unsigned char acFrame[1] = {0};
        // A failed open leaves nothing to write to.
        EXPECT_FALSE(capture.logPkt(acFrame, 1, 0));
    }
}
