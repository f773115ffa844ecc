// The asynchronous file writer: bytes in order per file from many threads,
// buffering and hand-over, open and write failures reported to the caller,
// the writer's stop, and the log file appenders writing through it.
#include <telvaro/ActivationQueue.h>
#include <telvaro/FileAppender.h>
#include <telvaro/Logger.h>
#include <telvaro/NonBlockingOutFileTask.h>

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <log4cplus/layout.h>

#include <ace/Manual_Event.h>
#include <ace/Method_Request.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

const char* const kLogger = "voxmantle.thread.NonBlockingOutFileTask";
const int kBinaryOut = tofstream::OPEN_OUT | tofstream::OPEN_BINARY;

std::string readFile(const std::string& in_strPath) {
    std::ifstream in(in_strPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::unique_ptr<tofstream::File> newFile() {
    return std::unique_ptr<tofstream::File>(NonBlockingOutFileTaskSingleton::getInstance()->newFile());
}

// Waits until in_fn() holds, at most 10 s.
template <class F>
bool eventually(F in_fn) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!in_fn()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class NonBlockingOutFileTest : public ::testing::Test {
protected:
    Telvaro::Test::TempDir m_dir;
    Telvaro::Test::LogCapture m_capture;
    std::string path(const std::string& in_strName) const { return m_dir.str() + "/" + in_strName; }
};

} // namespace


TEST_F(NonBlockingOutFileTest, ManyThreadsManyFilesEveryByteInOrder) {
    const int kThreads = 8;
    const int kFilesPerThread = 4;
    const int kLines = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            std::vector<std::unique_ptr<tofstream::File>> files;
            for (int f = 0; f < kFilesPerThread; ++f) {
                files.push_back(newFile());
                ASSERT_TRUE(files.back()->open(path("f" + std::to_string(t) + "_" + std::to_string(f)).c_str(), kBinaryOut));
            }
            for (int i = 0; i < kLines; ++i) {
                for (int f = 0; f < kFilesPerThread; ++f) {
                    const std::string strLine = "thread " + std::to_string(t) + " file " + std::to_string(f) + " line " +
                                                std::to_string(i) + "\n";
                    ASSERT_TRUE(files[f]->write(strLine.data(), strLine.size()));
                    if (i % 97 == 0) {
                        ASSERT_TRUE(files[f]->flush());
                    }
                }
            }
            // Half are closed explicitly, half by their destruction.
            for (int f = 0; f < kFilesPerThread; f += 2) files[f]->close();
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        for (int f = 0; f < kFilesPerThread; ++f) {
            std::ostringstream expected;
            for (int i = 0; i < kLines; ++i) expected << "thread " << t << " file " << f << " line " << i << "\n";
            const std::string strGot = readFile(path("f" + std::to_string(t) + "_" + std::to_string(f)));
            ASSERT_EQ(strGot.size(), expected.str().size()) << t << "/" << f;
            EXPECT_TRUE(strGot == expected.str()) << t << "/" << f;
        }
    }
}

TEST_F(NonBlockingOutFileTest, BuffersAreHandedOverWhenFullOrFlushed) {
    std::unique_ptr<tofstream::File> pFile = newFile();
    ASSERT_TRUE(pFile->open(path("buffers").c_str(), kBinaryOut));
    EXPECT_TRUE(pFile->good());
    EXPECT_TRUE(pFile->write("", 0));
    EXPECT_TRUE(pFile->write("0123456789", 10));
    EXPECT_EQ(pFile->tellp(), 0);
    EXPECT_TRUE(pFile->flush());
    EXPECT_EQ(pFile->tellp(), 10);
    EXPECT_TRUE(pFile->flush());  // nothing to hand over
    EXPECT_EQ(pFile->tellp(), 10);

    const std::string strFull(32760, 'x');
    EXPECT_TRUE(pFile->write(strFull.data(), strFull.size()));
    EXPECT_EQ(pFile->tellp(), 10 + 32760);
    EXPECT_TRUE(pFile->write("a\nb", 3));  // no carriage return is added on this system
    pFile->close();
    EXPECT_FALSE(pFile->good());
    EXPECT_FALSE(pFile->write("late", 4));
    EXPECT_EQ(readFile(path("buffers")), "0123456789" + strFull + "a\nb");
}

TEST_F(NonBlockingOutFileTest, CloseAndReopenAndReplace) {
    std::unique_ptr<tofstream::File> pFile = newFile();
    ASSERT_TRUE(pFile->open(path("one").c_str(), kBinaryOut));
    pFile->write("first", 5);
    pFile->close();
    // Reopened: the count of bytes handed over goes on.
    ASSERT_TRUE(pFile->open(path("two").c_str(), kBinaryOut));
    pFile->write("second", 6);
    pFile->flush();
    EXPECT_EQ(pFile->tellp(), 11);
    pFile->write("+", 1);
    // Opened again while open: the first file is closed by the writer and
    // the bytes not yet handed over go to the new one.
    ASSERT_TRUE(pFile->open(path("three").c_str(), kBinaryOut | tofstream::OPEN_APPEND));
    pFile->write("third", 5);
    pFile.reset();  // destruction hands over and closes
    EXPECT_EQ(readFile(path("one")), "first");
    EXPECT_EQ(readFile(path("two")), "second");
    EXPECT_EQ(readFile(path("three")), "+third");

    std::unique_ptr<tofstream::File> pAsync = newFile();
    EXPECT_TRUE(pAsync->openAsync(path("async").c_str(), kBinaryOut));
    EXPECT_FALSE(pAsync->openAsync(path("async2").c_str(), kBinaryOut));
    EXPECT_TRUE(m_capture.contains("", "m_bOpen == false", ERROR_LOG_LEVEL));
    pAsync->write("async", 5);
    pAsync->closeAsync();
    pAsync.reset();
    EXPECT_EQ(readFile(path("async")), "async");
}

namespace {
// Holds the writer thread until released, so that requests pile up behind it.
class WriterGate : public ACE_Method_Request {
public:
    WriterGate(ACE_Manual_Event& io_running, ACE_Manual_Event& io_release) : m_running(io_running), m_release(io_release) {}
    int call() override {
        m_running.signal();
        m_release.wait();
        return 0;
    }

private:
    ACE_Manual_Event& m_running;
    ACE_Manual_Event& m_release;
};

// Does nothing: fills the writer's queue.
class NoOp : public ACE_Method_Request {
public:
    int call() override { return 0; }
};

// Runs on the writer's thread and queues no-ops to its own queue until the
// queue refuses one: only the queue's consumer can take it past its high
// water mark (producers wait at 90 %).
class QueueFiller : public ACE_Method_Request {
public:
    QueueFiller(ActivationQueue& io_queue, std::atomic<bool>& out_bFull) : m_queue(io_queue), m_bFull(out_bFull) {}
    int call() override {
        for (int i = 0; i < 1000000; ++i) {
            NoOp* pNoOp = new NoOp;
            if (m_queue.enqueueWithin(pNoOp, ACE_Time_Value::zero) < 0) {
                delete pNoOp;
                m_bFull = true;
                break;
            }
        }
        return 0;
    }

private:
    ActivationQueue& m_queue;
    std::atomic<bool>& m_bFull;
};
} // namespace

// A writer whose queue fills up (the disk slower than the loggers for a
// moment) says so at DEBUG, not as a warning: the writer's queue is filled
// until it refuses more, and the line the queue writes is read back.
TEST_F(NonBlockingOutFileTest, ABlockedWriterQueueIsReportedAtDebug) {
    // An open file keeps the writer running.
    std::unique_ptr<tofstream::File> pFile = newFile();
    ASSERT_TRUE(pFile->open(path("kept").c_str(), kBinaryOut));
    NonBlockingOutFileTaskSingleton* const pWriter = NonBlockingOutFileTaskSingleton::getInstance();
    ActivationQueue* pQueue = dynamic_cast<ActivationQueue*>(&pWriter->getActivationQueue());
    ASSERT_NE(nullptr, pQueue);
    std::atomic<bool> bFull{false};
    ASSERT_TRUE(Task::enqueue(*pQueue, new QueueFiller(*pQueue, bFull), "test filler"));
    ASSERT_TRUE(eventually([&] { return bFull.load() && pWriter->getActivationQueue().method_count() == 0; }));
    const char* const szQueueLogger = "voxmantle.thread.MessageQueue";
    EXPECT_GE(m_capture.count(szQueueLogger, " : task queue blocked, high_watermark=", DEBUG_LOG_LEVEL), 1u)
        << m_capture.dump();
    EXPECT_EQ(0u, m_capture.count(szQueueLogger, " : task queue blocked", WARN_LOG_LEVEL));
}

// Flushes made while the writer is busy join the write request still in
// the queue (one request, one wake-up) and keep their order, also when they
// need more buffers, up to a request's limit; once a second request waits,
// every further buffer goes in a request of its own (the queue's bound on
// requests bounds the buffers).  Bytes flushed after a close was queued go
// to the next file, never into the closed one's request.
TEST_F(NonBlockingOutFileTest, FlushesWhileTheWriterIsBusyJoinTheQueuedWrite) {
    std::unique_ptr<tofstream::File> pFile = newFile();
    ASSERT_TRUE(pFile->open(path("joined").c_str(), kBinaryOut));
    NonBlockingOutFileTaskSingleton* const pWriter = NonBlockingOutFileTaskSingleton::getInstance();
    ACE_Manual_Event running, release;
    ASSERT_TRUE(Task::enqueue(pWriter->getActivationQueue(), new WriterGate(running, release), "test gate"));
    running.wait();

    std::string strExpected;
    for (int i = 0; i < 500; ++i) {
        const std::string strRecord = "record " + std::to_string(i) + ";";
        ASSERT_TRUE(pFile->write(strRecord.data(), strRecord.size()));
        ASSERT_TRUE(pFile->flush());
        strExpected += strRecord;
        ASSERT_EQ(pFile->tellp(), static_cast<tofstream::File::pos_type>(strExpected.size()));
    }
    EXPECT_EQ(1u, pWriter->getActivationQueue().method_count());  // 500 flushes, one request

    // Records that no longer fit the request's last buffer bring their own
    // buffer along, up to the request's limit; then a second request.
    const unsigned uiLimit = NonBlockingOutFileTask::MAX_BUFFERS_PER_WRITE;
    const std::string strBig(30000, 'b');
    for (unsigned i = 1; i < uiLimit; ++i) {
        const std::string strRecord = std::to_string(i) + strBig;
        ASSERT_TRUE(pFile->write(strRecord.data(), strRecord.size()));
        ASSERT_TRUE(pFile->flush());
        strExpected += strRecord;
        EXPECT_EQ(1u, pWriter->getActivationQueue().method_count()) << i;
    }
    ASSERT_TRUE(pFile->write(strBig.data(), strBig.size()));
    ASSERT_TRUE(pFile->flush());
    strExpected += strBig;
    EXPECT_EQ(2u, pWriter->getActivationQueue().method_count());
    // Small records still join the waiting request's last buffer...
    ASSERT_TRUE(pFile->write("tail;", 5));
    ASSERT_TRUE(pFile->flush());
    strExpected += "tail;";
    EXPECT_EQ(2u, pWriter->getActivationQueue().method_count());
    // ...but with two requests waiting, a record that needs a buffer of
    // its own makes a request of its own, every time.
    for (unsigned i = 0; i < 3; ++i) {
        const std::string strRecord = "more" + std::to_string(i) + strBig;
        ASSERT_TRUE(pFile->write(strRecord.data(), strRecord.size()));
        ASSERT_TRUE(pFile->flush());
        strExpected += strRecord;
        EXPECT_EQ(3u + i, pWriter->getActivationQueue().method_count()) << i;
    }
    EXPECT_EQ(pFile->tellp(), static_cast<tofstream::File::pos_type>(strExpected.size()));

    pFile->closeAsync();
    ASSERT_TRUE(pFile->openAsync(path("next").c_str(), kBinaryOut));
    ASSERT_TRUE(pFile->write("next", 4));
    ASSERT_TRUE(pFile->flush());
    release.signal();
    pFile.reset();
    EXPECT_TRUE(readFile(path("joined")) == strExpected);
    EXPECT_EQ(readFile(path("next")), "next");
}

// Records flushed one by one as fast as the caller can: while the writer
// writes one request, the next gathers buffers; every byte arrives once
// and in order.
TEST_F(NonBlockingOutFileTest, AFastStreamOfFlushedRecordsKeepsEveryByteInOrder) {
    std::unique_ptr<tofstream::File> pFile = newFile();
    ASSERT_TRUE(pFile->open(path("stream").c_str(), kBinaryOut));
    std::string strExpected;
    for (int i = 0; i < 100000; ++i) {
        const std::string strRecord = "frame " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 61), '.') + ";";
        ASSERT_TRUE(pFile->write(strRecord.data(), strRecord.size()));
        ASSERT_TRUE(pFile->flush());
        strExpected += strRecord;
    }
    EXPECT_EQ(pFile->tellp(), static_cast<tofstream::File::pos_type>(strExpected.size()));
    pFile->close();
    EXPECT_TRUE(readFile(path("stream")) == strExpected);
}

// Small records flushed one by one, slower than the writer would take
// them: the writer still takes them in batches (about one wake-up per batch
// window), every byte in order.
TEST_F(NonBlockingOutFileTest, RecordsFlushedOneByOneGoOverInBatches) {
    NonBlockingOutFileTaskSingleton* const pWriter = NonBlockingOutFileTaskSingleton::getInstance();
    ASSERT_EQ(std::chrono::microseconds(10000), pWriter->getBatchWindow());
    std::unique_ptr<tofstream::File> pFile = newFile();
    ASSERT_TRUE(pFile->open(path("batched").c_str(), kBinaryOut));
    const unsigned long uiBefore = pWriter->getWriteRequestsRun();
    std::string strExpected;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        const std::string strRecord = "frame " + std::to_string(i) + ";";
        ASSERT_TRUE(pFile->write(strRecord.data(), strRecord.size()));
        ASSERT_TRUE(pFile->flush());
        strExpected += strRecord;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    pFile->close();
    EXPECT_EQ(readFile(path("batched")), strExpected);
    // One request per window the records took at most (a record each time
    // the writer was idle would be 200), and one more for the last.
    const unsigned long uiRequests = pWriter->getWriteRequestsRun() - uiBefore;
    const long lWindows = static_cast<long>(elapsed / std::chrono::milliseconds(10)) + 2;
    EXPECT_LE(static_cast<long>(uiRequests), lWindows) << "over " << elapsed.count() << " ns";
    EXPECT_LT(uiRequests, 100u);
}

TEST_F(NonBlockingOutFileTest, FileThatCannotBeOpenedIsReported) {
    const std::string strPath = path("missing/folder/file");
    std::unique_ptr<tofstream::File> pFile = newFile();
    EXPECT_FALSE(pFile->open(strPath.c_str(), kBinaryOut));
    EXPECT_FALSE(pFile->good());
    EXPECT_FALSE(pFile->write("dropped", 7));
    EXPECT_EQ(m_capture.countExact(kLogger, "failed to open NonBlockingOutFileTask file " + strPath, ERROR_LOG_LEVEL),
              1u);

    // Asynchronously: queued, then refused once the writer has failed.
    std::unique_ptr<tofstream::File> pAsync = newFile();
    EXPECT_TRUE(pAsync->openAsync(strPath.c_str(), kBinaryOut));
    EXPECT_TRUE(eventually([&] { return !pAsync->good(); }));
    EXPECT_FALSE(pAsync->write("dropped", 7));
    EXPECT_FALSE(pAsync->flush());
}

TEST_F(NonBlockingOutFileTest, DiskFullIsReportedToTheWriter) {
    std::unique_ptr<tofstream::File> pFile = newFile();
    ASSERT_TRUE(pFile->open("/dev/full", kBinaryOut));
    const std::string strBlock(32760, 'z');
    EXPECT_TRUE(pFile->write(strBlock.data(), strBlock.size()));  // handed over; fails on the writer
    EXPECT_TRUE(eventually([&] { return !pFile->write("more", 4); }));
    EXPECT_FALSE(pFile->good());
    EXPECT_FALSE(pFile->flush());
    pFile->close();
    EXPECT_EQ(m_capture.countExact(kLogger, "failed to write data block in file /dev/full", ERROR_LOG_LEVEL), 1u);
}

TEST_F(NonBlockingOutFileTest, SmallWritesReachTheFileWithoutClose) {
    std::unique_ptr<tofstream::File> pFile = newFile();
    ASSERT_TRUE(pFile->open(path("tail").c_str(), kBinaryOut));
    pFile->write("line\n", 5);
    pFile->flush();
    EXPECT_TRUE(eventually([&] { return readFile(path("tail")) == "line\n"; }));
}

TEST_F(NonBlockingOutFileTest, AppenderWritesThroughTheWriterAndShutdownDoesNotWaitForCaptureFiles) {
    NonBlockingOutFileTaskSingleton::log4cplusEnableNonBlockingFileAppenders();
    log4cplus::SharedAppenderPtr pAppender(new FileAppender(path("app.log")));
    pAppender->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("%m%n")));
    EXPECT_TRUE(static_cast<FileAppender*>(pAppender.get())->isAsyncClose());
    Logger logger("voxmantle.test.AsyncAppender");
    logger.addAppender(pAppender);
    for (int i = 0; i < 100; ++i) TELVARO_LOG_ERROR(logger, "line " << i);
    pAppender = log4cplus::SharedAppenderPtr();

    // A capture file keeps the writer running across the shutdown.
    std::unique_ptr<tofstream::File> pCapture = newFile();
    ASSERT_TRUE(pCapture->open(path("capture").c_str(), kBinaryOut));
    const auto start = std::chrono::steady_clock::now();
    NonBlockingOutFileTaskSingleton::log4cplusDisableNonBlockingFileAppenders(ACE_Time_Value(0, 200000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(m_capture.contains(kLogger, "1 file(s) still open", WARN_LOG_LEVEL)) << m_capture.dump();
    EXPECT_TRUE(logger.getAllAppenders().empty());
    std::ostringstream expected;
    for (int i = 0; i < 100; ++i) expected << "line " << i << "\n";
    EXPECT_EQ(readFile(path("app.log")), expected.str());

    EXPECT_TRUE(pCapture->write("still", 5));
    pCapture.reset();
    EXPECT_EQ(readFile(path("capture")), "still");

    // Without the factory, appenders write directly.
    FileAppender direct(path("direct.log"));
    EXPECT_FALSE(direct.isAsyncClose());
    EXPECT_TRUE(direct.isOpen());
}

TEST_F(NonBlockingOutFileTest, DisableWaitsForTheWriterWhenOnlyAppendersUseIt) {
    NonBlockingOutFileTaskSingleton::log4cplusEnableNonBlockingFileAppenders();
    {
        log4cplus::SharedAppenderPtr pAppender(new FileAppender(path("only.log")));
        Logger("voxmantle.test.AsyncAppender2").addAppender(pAppender);
    }
    TELVARO_LOG_ERROR(Logger("voxmantle.test.AsyncAppender2"), "bye");
    NonBlockingOutFileTaskSingleton::log4cplusDisableNonBlockingFileAppenders();
    EXPECT_EQ(NonBlockingOutFileTaskSingleton::getInstance()->getNumStartedProxy(), 0u);
    EXPECT_EQ(NonBlockingOutFileTaskSingleton::getInstance()->NonBlockingOutFileTask::getTaskState(), Task::STOPPED_STATE);
    EXPECT_NE(readFile(path("only.log")).find("bye"), std::string::npos);
}
