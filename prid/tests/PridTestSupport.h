// Helpers of the daemon's tests: a syslog sink that records what the
// daemon's logger writes, and a started LogHandler as the process-wide pLog.
#ifndef PRID_TESTS_PRIDTESTSUPPORT_H
#define PRID_TESTS_PRIDTESTSUPPORT_H

#include "LogHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PridTest {

struct Record {
    int iPriority;
    std::string strText;
};

class SyslogCapture {
public:
    SyslogCapture() {
        clear();
        LogHandler::setSyslogSink(&SyslogCapture::sink);
    }
    ~SyslogCapture() { LogHandler::setSyslogSink(nullptr); }

    static void sink(int in_iPriority, const char* in_szText) {
        std::lock_guard<std::mutex> lock(mutex());
        records().push_back(Record{in_iPriority, in_szText});
    }
    std::vector<Record> get() const {
        std::lock_guard<std::mutex> lock(mutex());
        return records();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        records().clear();
    }
    size_t count(const std::string& in_strText) const {
        size_t n = 0;
        for (const Record& r : get()) n += r.strText.find(in_strText) != std::string::npos;
        return n;
    }
    size_t countExact(const std::string& in_strText) const {
        size_t n = 0;
        for (const Record& r : get()) n += r.strText == in_strText;
        return n;
    }
    // Waits until a record holding in_strText arrived (at most in_iMs).
    bool waitFor(const std::string& in_strText, int in_iMs = 3000) const {
        for (int i = 0; i < in_iMs / 5; ++i) {
            if (count(in_strText)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return count(in_strText) != 0;
    }
    std::string dump() const {
        std::string s;
        for (const Record& r : get()) s += "<" + std::to_string(r.iPriority) + ">" + r.strText + (r.strText.empty() || r.strText.back() != '\n' ? "\n" : "");
        return s;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Record>& records() {
        static std::vector<Record> v;
        return v;
    }
};

// pLog for one test: a started LogHandler with every type on and full
// verbosity; drain() waits until what was logged so far is written.
class ScopedLog {
public:
    ScopedLog() : m_handler() {
        m_handler.setLogEnable(1, true);
        m_handler.setLogEnable(3, true);
        pLog = &m_handler;
        m_handler.start();
    }
    ~ScopedLog() {
        m_handler.stop();
        pLog = nullptr;
    }
    LogHandler& handler() { return m_handler; }
    void drain() {
        for (int i = 0; i < 600 && m_handler.getEventQueueLength() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

private:
    LogHandler m_handler;
};

} // namespace PridTest

#endif
