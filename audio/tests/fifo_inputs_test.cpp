// Audio inputs named by a path that is not a regular file (a FIFO without a
// writer, a directory): every reader of the library refuses them at once
// with its message naming the path, instead of waiting for a writer.
#include <telvaro/AudioSetParser.h>
#include <telvaro/audio/AnnotatedFile.h>
#include <telvaro/audio/AudioFileReader.h>

#include "FifoCall.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

namespace Telvaro {
namespace Audio {
namespace {

using Telvaro::Test::LogCapture;

TEST(FifoInputs, EveryReaderRefusesAPathThatIsNotARegularFile) {
    Telvaro::Test::TempDir dir;
    const std::string strFifo = dir.str() + "/input.fifo";
    Telvaro::Test::makeFifo(strFifo);
    const struct {
        const char* szName;
        const char* szLogger;
        std::function<bool(const std::string&)> read;
        std::string strMessage;  // followed by the path and ": " + the reason
    } aCases[] = {
        {"audio file", "voxmantle.audio.AudioFileReader",
         [](const std::string& p) { return AudioFileReader().setSourceAudioFile(p.c_str()); }, "failed to open "},
        {"audio-set list", "voxmantle.audio.AudioSetParser",
         [](const std::string& p) { return AudioSetParser().setAudioSetFilename(p.c_str()); }, "Could not open file "},
        {"annotated file", "voxmantle.audio.annotation",
         [](const std::string& p) { return AnnotatedFile::clearAnnotations(p); }, "Could not open ile for reading: "},
    };
    for (const std::string& strPath : {strFifo, dir.str()}) {
        for (const auto& c : aCases) {
            SCOPED_TRACE(std::string(c.szName) + " " + strPath);
            LogCapture capture;
            bool bRead = true;
            EXPECT_TRUE(Telvaro::Test::returnsWithoutWriter(strFifo, [&] { bRead = c.read(strPath); }));
            EXPECT_FALSE(bRead);
            EXPECT_TRUE(capture.contains(c.szLogger, c.strMessage + strPath, ERROR_LOG_LEVEL)) << capture.dump();
            EXPECT_TRUE(capture.contains(c.szLogger, "not a regular file", ERROR_LOG_LEVEL)) << capture.dump();
        }
    }
    // A list naming the FIFO skips it as it skips a missing file.
    const std::string strList = dir.str() + "/list.txt";
    {
        std::ofstream out(strList);
        out << strFifo << "\n";
    }
    AudioSetParser parser;
    ASSERT_TRUE(parser.setAudioSetFilename(strList.c_str()));
    ASSERT_TRUE(parser.gotoFirstAudioFile());
    const char* szNext = nullptr;
    EXPECT_TRUE(Telvaro::Test::returnsWithoutWriter(strFifo, [&] { szNext = parser.getNextAudioFile(); }));
    EXPECT_EQ(nullptr, szNext);
}

} // namespace
} // namespace Audio
} // namespace Telvaro
