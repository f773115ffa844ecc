// Call recordings: the file name from the settings (names from outside
// refused when they would leave the directory), the directory made, the WAV
// header with its sizes; the recording engine in front of another engine.
#include <media/CallRecordFile.h>
#include <media/SimMediaEngine.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace Telvaro;

namespace {

// Tests the recording of calls to files in a fresh temporary directory per test. They check that
// CallRecordFile builds the file path from a recording config, refuses call ids and subdirectories
// that would leave that directory, and writes a 44-byte WAV header with the right sizes. They also
// check that RecordingMediaEngine, placed in front of a SimMediaEngine, opens a recording when an
// endpoint is configured, and counts a refusal for a bad call id.
class RecordDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX part in place, so the template must be a writable array and
        // not a string literal.
        char szTemplate[] = "/tmp/media-record-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(szTemplate));
        m_strDir = szTemplate;
    }
    void TearDown() override {
        std::error_code error;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(m_strDir, error);
    }
    CallRecordConfig config(const std::string& in_strCallId, const std::string& in_strSub = "2026/12December/14/18") {
        CallRecordConfig c;
        c.enableRecording(true, (m_strDir + "/" + in_strSub).c_str(), in_strCallId.c_str(), "pstn", "in", "wav");
        return c;
    }
    std::string m_strDir;
};

TEST_F(RecordDir, WritesAWavFileInTheCallDirectory) {
    CallRecordFile file;
    ASSERT_TRUE(file.open(config("call-1"))) << file.getError();
    // The file name is the call id, then "pstn" and "in" joined by dashes, with the "wav"
    // extension.
    EXPECT_EQ(m_strDir + "/2026/12December/14/18/call-1-pstn-in.wav", file.getPath());
    const std::int16_t samples[3] = {1, -1, 300};
    EXPECT_TRUE(file.write(samples, 3));
    EXPECT_TRUE(file.close());
    std::ifstream in(m_strDir + "/2026/12December/14/18/call-1-pstn-in.wav", std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The 44-byte header plus 3 samples of 2 bytes each gives 6 data bytes.
    ASSERT_EQ(44u + 6u, bytes.size());
    EXPECT_EQ("RIFF", std::string(bytes.begin(), bytes.begin() + 4));
    // The RIFF size is 36 plus the data size (36 + 6 = 42), so its low byte alone can be checked.
    EXPECT_EQ(42u, bytes[4]);  // 36 + 6
    EXPECT_EQ(6u, bytes[40]);  // data size
}

TEST_F(RecordDir, RefusesNamesThatLeaveTheDirectory) {
    const char* const badIds[] = {"", "../x", "a/b", ".."};
    for (const char* szId : badIds) {
        CallRecordFile file;
        EXPECT_FALSE(file.open(config(szId))) << szId;
        EXPECT_FALSE(file.getError().empty());
    }
    CallRecordFile file;
    // Both an escaping subdirectory and a config without enableRecording must be refused.
    EXPECT_FALSE(file.open(config("ok", "../escape")));
    EXPECT_FALSE(std::filesystem::exists(m_strDir + "/../escape"));
    CallRecordConfig off;
    EXPECT_FALSE(file.open(off));
}

TEST_F(RecordDir, RecordingEngineOpensOnConfigure) {
    SimMediaEngine sim;
    RecordingMediaEngine engine(&sim);
    std::unique_ptr<MediaEndpoint> pEndpoint(engine.getEndpoint(nullptr, "call-2", "span1:1", nullptr));
    ASSERT_NE(nullptr, pEndpoint);
    EXPECT_TRUE(pEndpoint->configure(MediaEndpoint::eDIR_BOTH, new CallRecordConfig(config("call-2"))));
    ASSERT_EQ(1u, engine.getRecordings().size());
    EXPECT_TRUE(std::filesystem::exists(engine.getRecordings()[0]));
    EXPECT_EQ(1u, sim.getJournal(SimMediaEngine::Record::eRECORDING).size());
    std::unique_ptr<MediaEndpoint> pOther(engine.getEndpoint(nullptr, "c", "span1:1", nullptr));
    // Configure still succeeds with the escaping id, but the engine logs it as a refusal instead
    // of adding a second recording.
    EXPECT_TRUE(pOther->configure(MediaEndpoint::eDIR_BOTH, new CallRecordConfig(config("../../x"))));
    EXPECT_EQ(1u, engine.getRefusals().size());
}

} // namespace
