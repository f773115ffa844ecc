// The accounting allocator: per-account balances over its own size classes.
//
// Locks: the table mutex guards the account table and the hash map; each
// account's own mutex guards its counters; the table mutex is always taken
// first.  No log line and no assertion is written while either is held, so
// an allocation made by the logging path cannot deadlock on them.
#include <telvaro/AccountMemAllocator.h>

#include <ace/Guard_T.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace Telvaro {

namespace {

// Saturates to the int32 range, e.g. 3,000,000,000 gives 2,147,483,647, so the 32-bit copies of
// the counters never wrap.
std::int32_t clampTo32(std::int64_t in_iValue) {
    if (in_iValue > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (in_iValue < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(in_iValue);
}

// Sizes above INT64_MAX count as INT64_MAX, which keeps the signed add and subtract in
// credit/debit well defined.
std::int64_t clampTo64(std::uint64_t in_uiValue) {
    return in_uiValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(in_uiValue);
}

} // namespace

// ---------------------------------------------------------------------------
// Records

std::ostream& MemAccountInfo::write(std::ostream& out) const {
    return out << "account-id=" << m_uiAccountId << " bytes-allocated=" << m_iBytesAllocated
               << " max-bytes-allocated=" << m_iMaxBytesAllocated;
}

// Adds to the exact 64-bit balance, saturating at INT64_MAX, raises the exact peak, then refreshes
// both clamped 32-bit copies. Example: exact balance 2,147,483,000 plus 1000 gives an exact
// 2,147,484,000, while m_iBytesAllocated reads 2,147,483,647. Callers hold the account's mutex.
void MemAccountInfoWithMutex::credit(std::uint64_t in_uiSize) {
    std::int64_t iBalance = 0;
    if (__builtin_add_overflow(m_iExactBytesAllocated, clampTo64(in_uiSize), &iBalance))
        iBalance = std::numeric_limits<std::int64_t>::max();
    m_iExactBytesAllocated = iBalance;
    if (iBalance > m_iExactMaxBytesAllocated) m_iExactMaxBytesAllocated = iBalance;
    m_iBytesAllocated = clampTo32(m_iExactBytesAllocated);
    m_iMaxBytesAllocated = clampTo32(m_iExactMaxBytesAllocated);
}

// The peak is left alone. The balance is signed and may go below zero when more is debited than
// was credited; it saturates at INT64_MIN.
void MemAccountInfoWithMutex::debit(std::uint64_t in_uiSize) {
    std::int64_t iBalance = 0;
    if (__builtin_sub_overflow(m_iExactBytesAllocated, clampTo64(in_uiSize), &iBalance))
        iBalance = std::numeric_limits<std::int64_t>::min();
    m_iExactBytesAllocated = iBalance;
    m_iBytesAllocated = clampTo32(m_iExactBytesAllocated);
}

std::ostream& MemAccountInfoWithName::write(std::ostream& out) const {
    out << m_strName << " : ";
    return MemAccountInfo::write(out);
}

// Copies each entry with its name, orders the copies with LargerMaxBytes (stable, so ties keep the
// hash's iteration order), and separates the entries with newlines, with none after the last.
std::ostream& MemAccountInfoHash::write(std::ostream& out) const {
    std::vector<MemAccountInfoWithName> sorted;
    sorted.reserve(size());
    for (const_iterator it = begin(); it != end(); ++it) sorted.emplace_back(it->second, it->first);
    std::stable_sort(sorted.begin(), sorted.end(), MemAccountInfo::LargerMaxBytes());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i != 0) out << "\n";
        sorted[i].write(out);
    }
    return out;
}

// ---------------------------------------------------------------------------
// AccountMemAllocator::String

std::uint64_t AccountMemAllocator::String::sHash(const char* in_szText) {
    // Multiply-by-5 polynomial over the chars taken as signed. Example: "ab" gives 5*97+98 = 583.
    // Bytes above 127 add negative values, which wrap through unsigned arithmetic. A null pointer
    // hashes to 0.
    std::uint64_t uiHash = 0;
    if (!in_szText) return uiHash;
    for (const char* p = in_szText; *p; ++p) {
        const std::int64_t iChar = static_cast<signed char>(*p);
        uiHash = 5 * uiHash + static_cast<std::uint64_t>(iChar);
    }
    return uiHash;
}

// The hash is always computed from the text. With in_bCopy the text is duplicated with strdup and
// freed by the destructor. Otherwise the pointer is only borrowed and must outlive this String. A
// failed strdup throws bad_alloc.
AccountMemAllocator::String::String(const char* in_szText, bool in_bCopy)
    : m_szText(nullptr), m_uiHash(sHash(in_szText)), m_bOwned(false) {
    if (!in_szText) return;
    if (in_bCopy) {
        m_szText = ::strdup(in_szText);
        if (!m_szText) throw std::bad_alloc();
        m_bOwned = true;
    } else {
        m_szText = const_cast<char*>(in_szText);
    }
}

// Always a deep copy, even of a borrowed source, so the copy never depends on the source's
// lifetime.
AccountMemAllocator::String::String(const String& in_other)
    : m_szText(nullptr), m_uiHash(in_other.m_uiHash), m_bOwned(false) {
    if (in_other.m_szText) {
        m_szText = ::strdup(in_other.m_szText);
        if (!m_szText) throw std::bad_alloc();
        m_bOwned = true;
    }
}

// The source is left null, hashed 0 and not owning, so its destructor frees nothing.
AccountMemAllocator::String::String(String&& in_other) noexcept
    : m_szText(in_other.m_szText), m_uiHash(in_other.m_uiHash), m_bOwned(in_other.m_bOwned) {
    in_other.m_szText = nullptr;
    in_other.m_uiHash = 0;
    in_other.m_bOwned = false;
}

AccountMemAllocator::String& AccountMemAllocator::String::operator=(const String& in_other) {
    if (this != &in_other) {
        // The copy is made before *this is touched, so a bad_alloc leaves *this unchanged.
        String copy(in_other);
        *this = std::move(copy);
    }
    return *this;
}

AccountMemAllocator::String& AccountMemAllocator::String::operator=(String&& in_other) noexcept {
    if (this != &in_other) {
        // The old text is freed only if owned; borrowed text belongs to the caller.
        if (m_bOwned) std::free(m_szText);
        m_szText = in_other.m_szText;
        m_uiHash = in_other.m_uiHash;
        m_bOwned = in_other.m_bOwned;
        in_other.m_szText = nullptr;
        in_other.m_uiHash = 0;
        in_other.m_bOwned = false;
    }
    return *this;
}

AccountMemAllocator::String::~String() {
    if (m_bOwned) std::free(m_szText);
}

bool AccountMemAllocator::String::operator==(const String& in_other) const {
    // Differing hashes reject without a strcmp; a null text equals only another null text.
    if (m_uiHash != in_other.m_uiHash) return false;
    if (!m_szText || !in_other.m_szText) return m_szText == in_other.m_szText;
    return std::strcmp(m_szText, in_other.m_szText) == 0;
}

// ---------------------------------------------------------------------------
// AccountMemAllocator

AccountMemAllocator::AccountMemAllocator(const Logger& in_logger, bool in_bReportLeaks)
    : MemAllocator<ACE_Thread_Mutex, 32>(in_logger, in_bReportLeaks), m_accountHash(100) {}

AccountMemAllocator::~AccountMemAllocator() {
    // Logs first, since the stats read the records deleted below; it takes and releases both
    // mutexes itself.
    logMemAccountingStats();
    ACE_Guard<ACE_Thread_Mutex> guard(m_tableMutex);
    for (AccountRecord& record : m_memAccountVector) {
        delete record.m_pInfo;
        record.m_pInfo = nullptr;
    }
    m_memAccountVector.clear();
    m_accountHash.clear();
}

MemAccountInfoWithMutex* AccountMemAllocator::findOrCreateAccount(const char* in_szAccountName) {
    // A borrowed key avoids a strdup on every lookup; the owned copies are made only on a miss.
    const String key = String::sBorrow(in_szAccountName);
    ACE_Guard<ACE_Thread_Mutex> guard(m_tableMutex);
    const AccountHash::const_iterator found = m_accountHash.find(key);
    if (found != m_accountHash.end()) return m_memAccountVector[found->second].m_pInfo;
    try {
        std::unique_ptr<MemAccountInfoWithMutex> pInfo(new MemAccountInfoWithMutex);
        // The id is the record's index in m_memAccountVector. It is written into each block header
        // and checked by deallocate.
        const std::uint64_t uiId = m_memAccountVector.size();
        pInfo->m_uiAccountId = uiId;
        // Reserving first means the emplace below cannot trigger a rehash.
        m_accountHash.reserve(m_accountHash.size() + 1);
        m_memAccountVector.emplace_back(String(in_szAccountName), pInfo.get());
        try {
            m_accountHash.emplace(String(in_szAccountName), uiId);
        } catch (...) {
            // Undoes the vector push so the vector and hash never disagree; the unique_ptr then
            // frees the record.
            m_memAccountVector.pop_back();
            throw;
        }
        return pInfo.release();
    } catch (const std::bad_alloc&) {
        // Only bad_alloc turns into null; any other exception propagates.
        return nullptr;
    }
}

void* AccountMemAllocator::allocate(unsigned long in_uiSize, const char* in_szAccountName) {
    // A zero size returns null before any account is created.
    if (in_uiSize == 0) return nullptr;
    if (!in_szAccountName) {
        TELVARO_ASSERT_LOG(in_szAccountName != 0, m_logger);
        // A null name is asserted, then counted under "DEFAULT".
        in_szAccountName = "DEFAULT";
    }
    // Keeps in_uiSize + s_uiHeaderSize from wrapping: a request near ULONG_MAX would otherwise
    // become a tiny block.
    if (in_uiSize > std::numeric_limits<unsigned long>::max() - s_uiHeaderSize) return nullptr;

    // The account is found before the block is allocated, so a failed account creation allocates
    // nothing.
    MemAccountInfoWithMutex* const pInfo = findOrCreateAccount(in_szAccountName);
    if (!pInfo) return nullptr;

    // The block first: a request the system cannot serve is not counted.
    std::size_t* const pSizeT =
        static_cast<std::size_t*>(MemAllocator<ACE_Thread_Mutex, 32>::allocate(in_uiSize + s_uiHeaderSize, in_szAccountName));
    if (!pSizeT) return nullptr;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(pInfo->m_mutex);
        // Only the requested size is credited, not the header. Only the account mutex is held
        // here.
        pInfo->credit(in_uiSize);
    }
    // Header word 0 is the account id and word 1 the magic token; the caller gets the memory just
    // past them.
    pSizeT[0] = pInfo->m_uiAccountId;
    pSizeT[1] = getMagicToken();
    return pSizeT + 2;
}

// in_uiSize must be the size passed to allocate: it is what gets debited and what picks the base
// size class.
void AccountMemAllocator::deallocate(void* in_p, unsigned long in_uiSize, const char* in_szAccountName) {
    if (!in_p || in_uiSize == 0) return;
    if (in_uiSize > std::numeric_limits<unsigned long>::max() - s_uiHeaderSize) {
        // No block of that size was ever handed out: the caller's size is
        // wrong, and so would be any size class chosen from it.
        Assertion(false, "in_uiSize <= ULONG_MAX - s_uiHeaderSize", m_logger, __FILE__, __LINE__);
        return;
    }
    std::size_t* const pSizeT = static_cast<std::size_t*>(in_p) - 2;
    const std::uint64_t uiMemAccountId = pSizeT[0];

    bool bValidId = false;
    bool bValidMagic = false;
    bool bOtherAccount = false;
    std::string strRecordedName;
    MemAccountInfoWithMutex* pInfo = nullptr;
    {
        // Checks the header under the table mutex. On success, the header is overwritten with
        // all-ones and the inverted token, so a second release of the same block fails the magic
        // check. A name mismatch is only noted here and logged after the lock is released.
        ACE_Guard<ACE_Thread_Mutex> guard(m_tableMutex);
        bValidId = uiMemAccountId < m_memAccountVector.size();
        if (bValidId) {
            bValidMagic = pSizeT[1] == getMagicToken();
            if (bValidMagic) {
                pSizeT[0] = ~static_cast<std::size_t>(0);
                pSizeT[1] = ~getMagicToken();
                const AccountRecord& record = m_memAccountVector[uiMemAccountId];
                pInfo = record.m_pInfo;
                if (in_szAccountName && std::strcmp(in_szAccountName, record.m_name.c_str()) != 0) {
                    bOtherAccount = true;
                    strRecordedName = record.m_name.c_str();
                }
            }
        }
    }

    if (!bValidId) {
        TELVARO_LOG_ERROR(m_logger, "deallocating memory at " << in_p << " that has an invalid memory account id : "
                                                              << uiMemAccountId);
        Assertion(false, "uiMemAccountId < m_memAccountVector.size()", m_logger, __FILE__, __LINE__);
        // The block is dropped, not returned to the base allocator.
        return;
    }
    if (!bValidMagic) {
        // Not a header of ours (or one already released): the size class it
        // would go to cannot be trusted, so the block is dropped.
        Assertion(false, "*(pSizeT+1) == getMagicToken()", m_logger, __FILE__, __LINE__);
        return;
    }
    if (bOtherAccount) {
        // A mismatch is only logged; the debit still goes to the recorded account.
        TELVARO_LOG_ERROR(m_logger, "inconsistent account : memory at "
                                        << in_p << " is from account " << strRecordedName
                                        << " while the call to deallocate was passed " << in_szAccountName);
    }
    {
        ACE_Guard<ACE_Thread_Mutex> guard(pInfo->m_mutex);
        pInfo->debit(in_uiSize);
    }
    // Released with the header pointer and the header-inclusive size, matching the base allocation
    // in allocate.
    MemAllocator<ACE_Thread_Mutex, 32>::deallocate(pSizeT, in_uiSize + s_uiHeaderSize, in_szAccountName);
}

// False on a null or unknown name. Otherwise the counters are copied under the table mutex, then
// the account mutex, the order every method here keeps.
bool AccountMemAllocator::getMemAccountInfo(const char* in_szAccountName, MemAccountInfo& out) const {
    if (!in_szAccountName) {
        TELVARO_ASSERT_LOG(in_szAccountName != 0, m_logger);
        return false;
    }
    const String key = String::sBorrow(in_szAccountName);
    ACE_Guard<ACE_Thread_Mutex> guard(m_tableMutex);
    const AccountHash::const_iterator found = m_accountHash.find(key);
    if (found == m_accountHash.end()) return false;
    MemAccountInfoWithMutex* const pInfo = m_memAccountVector[found->second].m_pInfo;
    ACE_Guard<ACE_Thread_Mutex> accountGuard(pInfo->m_mutex);
    out = *pInfo;
    return true;
}

// Replaces out with a snapshot keyed by account name; returns false when no account exists.
bool AccountMemAllocator::getMemAccountInfo(MemAccountInfoHash& out) const {
    out.clear();
    ACE_Guard<ACE_Thread_Mutex> guard(m_tableMutex);
    for (const AccountRecord& record : m_memAccountVector) {
        ACE_Guard<ACE_Thread_Mutex> accountGuard(record.m_pInfo->m_mutex);
        out[record.m_name.c_str()] = *record.m_pInfo;
    }
    return !out.empty();
}

// Names and exact counters are copied under the locks, and the logging happens only after they are
// released. There is a DEBUG line per account when enabled, and a WARN line for each nonzero
// balance (blocks never released, or unmatched releases).
void AccountMemAllocator::logMemAccountingStats() const {
    struct Snapshot {
        std::string m_strName;
        std::int64_t m_iBalance;
        std::int64_t m_iMax;
    };
    const bool bDebugEnabled = m_logger.isEnabledFor(DEBUG_LOG_LEVEL);
    std::vector<Snapshot> snapshots;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_tableMutex);
        snapshots.reserve(m_memAccountVector.size());
        for (const AccountRecord& record : m_memAccountVector) {
            ACE_Guard<ACE_Thread_Mutex> accountGuard(record.m_pInfo->m_mutex);
            snapshots.push_back(Snapshot{record.m_name.c_str(), record.m_pInfo->m_iExactBytesAllocated,
                                         record.m_pInfo->m_iExactMaxBytesAllocated});
        }
    }
    for (const Snapshot& snapshot : snapshots) {
        if (bDebugEnabled) {
            TELVARO_LOG_DEBUG(m_logger, "Memory Account " << snapshot.m_strName << " : max_bytes = " << snapshot.m_iMax);
        }
        if (snapshot.m_iBalance != 0) {
            TELVARO_LOG_WARN(m_logger, "Memory Account " << snapshot.m_strName << " : balance = " << snapshot.m_iBalance
                                                         << " byte(s)");
        }
    }
}

// Accounts are only removed by the destructor (or by a failed creation), so this is the number
// created so far.
std::size_t AccountMemAllocator::getNumAccounts() const {
    ACE_Guard<ACE_Thread_Mutex> guard(m_tableMutex);
    return m_memAccountVector.size();
}

} // namespace Telvaro
