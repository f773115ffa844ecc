#include <telvaro/ProfileTimer.h>

#include <telvaro/Logger.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.ProfileTimer")

namespace Telvaro {

const char* const LinuxProfileTimer::s_szDefaultStatPath = "/proc/stat";

namespace {

const size_t s_uiStatBufferSize = 1024;

bool isBlank(char in_c) { return in_c == ' ' || in_c == '\t'; }

// Outcome of reading the counters of one "cpu " line.
enum ParseResult { PARSE_OK, PARSE_SHORT, PARSE_RANGE };

// Reads up to NUM_CPU_COUNTERS unsigned decimal counters from [p, end),
// separated by blanks.  Stops at the first text that is not a plain run of
// digits followed by a blank, a line end or the end of the text: signs,
// letters and glued characters are refused, and so is a value that does not
// fit 64 bits.  out_uiCount receives the number of counters converted.
ParseResult parseCounters(const char* p, const char* end, unsigned long long* out_values,
                          unsigned& out_uiCount) {
    out_uiCount = 0;
    while (out_uiCount < LinuxProfileTimer::NUM_CPU_COUNTERS) {
        while (p < end && isBlank(*p)) ++p;
        if (p == end || *p < '0' || *p > '9') return PARSE_SHORT;
        unsigned long long value = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            const unsigned digit = static_cast<unsigned>(*p - '0');
            if (value > (~0ULL - digit) / 10) return PARSE_RANGE;
            value = value * 10 + digit;
            ++p;
        }
        if (p < end && !isBlank(*p) && *p != '\n') return PARSE_SHORT;
        out_values[out_uiCount++] = value;
    }
    return PARSE_OK;
}

} // namespace

// --- LinuxProfileTimer ---

LinuxProfileTimer::LinuxProfileTimer(const char* in_szStatPath)
    : m_strStatPath(in_szStatPath ? in_szStatPath : s_szDefaultStatPath),
      m_bStarted(false),
      m_iStatFd(-1),
      m_lastIdlePercent(100.0),
      m_previous() {}

LinuxProfileTimer::~LinuxProfileTimer() {
    if (m_iStatFd >= 0) ::close(m_iStatFd);
}

bool LinuxProfileTimer::readCpuStats(unsigned long long& out_user, unsigned long long& out_nice,
                                     unsigned long long& out_system, unsigned long long& out_idle,
                                     unsigned long long& out_iowait, unsigned long long& out_irq,
                                     unsigned long long& out_softirq, unsigned long long& out_steal) {
    const Logger& logger = *fileScopeLogger();
    if (m_iStatFd < 0) {
        m_iStatFd = ::open(m_strStatPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_iStatFd < 0) {
            const int iErr = errno;
            TELVARO_LOG_ERROR(logger, "Failed to open CPU statistics file " << m_strStatPath << ": "
                                                                            << std::strerror(iErr));
            return false;
        }
    }

    char buffer[s_uiStatBufferSize];
    ssize_t iRead;
    do {
        iRead = ::pread(m_iStatFd, buffer, s_uiStatBufferSize - 1, 0);
    } while (iRead < 0 && errno == EINTR);
    if (iRead <= 0) {
        const int iErr = iRead < 0 ? errno : 0;
        TELVARO_LOG_ERROR(logger, "Failed to read CPU statistics file "
                                      << m_strStatPath << ": " << (iErr ? std::strerror(iErr) : "end of file"));
        return false;
    }
    buffer[iRead] = '\0';
    const char* const end = buffer + iRead;

    // The machine-wide line starts a line; per-processor lines begin with
    // "cpu" and a digit and never match.
    const char* line = nullptr;
    for (const char* p = buffer; p + 4 <= end; ++p) {
        if ((p == buffer || p[-1] == '\n') && std::memcmp(p, "cpu ", 4) == 0) {
            line = p;
            break;
        }
    }
    if (!line) {
        TELVARO_LOG_ERROR(logger, "wrong format for Linux proc cpu statistics: missing cpu string");
        return false;
    }
    const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', end - line));
    if (!lineEnd) {
        // A line cut by the end of the buffer could end in a shortened counter.
        if (static_cast<size_t>(iRead) >= s_uiStatBufferSize - 1) {
            TELVARO_LOG_ERROR(logger, "wrong format for Linux proc cpu statistics: cpu line truncated");
            return false;
        }
        lineEnd = end;
    }

    unsigned long long values[NUM_CPU_COUNTERS] = {};
    unsigned uiCount = 0;
    const ParseResult result = parseCounters(line + 4, lineEnd, values, uiCount);
    if (result == PARSE_RANGE) {
        TELVARO_LOG_ERROR(logger, "wrong format for Linux proc cpu statistics: counter " << uiCount + 1
                                                                                         << " out of range");
        return false;
    }
    if (result != PARSE_OK) {
        TELVARO_LOG_ERROR(logger, "wrong format for Linux proc cpu statistics: expected "
                                      << static_cast<int>(NUM_CPU_COUNTERS) << " elements, just found " << uiCount);
        return false;
    }
    out_user = values[0];
    out_nice = values[1];
    out_system = values[2];
    out_idle = values[3];
    out_iowait = values[4];
    out_irq = values[5];
    out_softirq = values[6];
    out_steal = values[7];
    return true;
}

bool LinuxProfileTimer::getSystemIdleTime(double& out_idlePercent) {
    const Logger& logger = *fileScopeLogger();
    unsigned long long current[NUM_CPU_COUNTERS];
    if (!readCpuStats(current[0], current[1], current[2], current[3], current[4], current[5], current[6],
                      current[7])) {
        TELVARO_LOG_ERROR(logger, "Failed to retrieve Linux CPU statistics");
        return false;
    }
    if (!m_bStarted) {
        std::memcpy(m_previous, current, sizeof(m_previous));
        m_bStarted = true;
        m_lastIdlePercent = 100.0;
        out_idlePercent = 100.0;
        return true;
    }

    // The kernel's counters only grow: a counter below its previous value
    // (a replaced file, a wrapped counter) or a sum that does not fit 64
    // bits gives no meaningful share.  The current counters become the
    // reference and the next call measures from them.
    unsigned long long total = 0;
    bool bConsistent = true;
    for (unsigned i = 0; i < NUM_CPU_COUNTERS && bConsistent; ++i) {
        if (current[i] < m_previous[i]) {
            bConsistent = false;
            break;
        }
        const unsigned long long delta = current[i] - m_previous[i];
        if (total > ~0ULL - delta) bConsistent = false;
        else total += delta;
    }
    if (!bConsistent) {
        std::memcpy(m_previous, current, sizeof(m_previous));
        TELVARO_LOG_ERROR(logger, "inconsistent Linux proc cpu statistics: counters went backwards or overflowed");
        TELVARO_LOG_ERROR(logger, "Failed to retrieve Linux CPU statistics");
        return false;
    }
    if (total == 0) {
        out_idlePercent = m_lastIdlePercent;
        return true;
    }
    const unsigned long long idle = current[IDLE_COUNTER] - m_previous[IDLE_COUNTER];
    // idle <= total; the product is formed in 128 bits so that no pair of
    // counters can overflow it.
    const unsigned __int128 share =
        (static_cast<unsigned __int128>(idle) * 100 + total / 2) / total;
    m_lastIdlePercent = static_cast<double>(static_cast<unsigned long long>(share));
    std::memcpy(m_previous, current, sizeof(m_previous));
    out_idlePercent = m_lastIdlePercent;
    return true;
}

// --- ProfileTimer ---

ProfileTimer::ProfileTimer() : ACE_Profile_Timer(), m_pPlatformTimer(new LinuxProfileTimer()) {}

ProfileTimer::ProfileTimer(ProfileTimerInterface* in_pPlatformTimer)
    : ACE_Profile_Timer(), m_pPlatformTimer(in_pPlatformTimer) {}

ProfileTimer::~ProfileTimer() { delete m_pPlatformTimer; }

bool ProfileTimer::getSystemIdleTime(double& out_idlePercent) {
    if (!m_pPlatformTimer) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "no platform timer to read the CPU statistics");
        return false;
    }
    return m_pPlatformTimer->getSystemIdleTime(out_idlePercent);
}

} // namespace Telvaro
