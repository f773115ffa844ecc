// Memory accounting: the diagnostic mode of the class-level allocator.
//
// With TELVARO_MEM_ACCOUNTING on, DefaultStaticMemAllocator sends every call
// to StaticAccountMemAllocator.  Its AccountMemAllocator keeps, per account
// name, the current balance of bytes and the highest balance reached, tags
// every block with its account (a 16-byte header: account id, then the magic
// 0x5A7C), reports releases under another account's name or with a damaged
// header, and at exit logs each account's high-water mark and every account
// whose balance is not zero.
#ifndef TELVARO_ACCOUNTMEMALLOCATOR_H
#define TELVARO_ACCOUNTMEMALLOCATOR_H

#include <telvaro/MemAllocator.h>
#include <telvaro/MemAllocatorT.h>

#include <ace/Cleanup.h>
#include <ace/Thread_Mutex.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace Telvaro {

// One account's record.  Sizes are those the callers asked for, without
// headers.  The two counters are 32-bit: totals beyond that range are
// reported as the nearest representable value.
class MemAccountInfo {
public:
    MemAccountInfo() : m_uiAccountId(0), m_iBytesAllocated(0), m_iMaxBytesAllocated(0) {}

    bool operator==(const MemAccountInfo& in_other) const {
        return m_uiAccountId == in_other.m_uiAccountId && m_iBytesAllocated == in_other.m_iBytesAllocated &&
               m_iMaxBytesAllocated == in_other.m_iMaxBytesAllocated;
    }
    bool operator!=(const MemAccountInfo& in_other) const { return !(*this == in_other); }

    // "account-id=<id> bytes-allocated=<balance> max-bytes-allocated=<max>"
    std::ostream& write(std::ostream& out) const;

    // Orders the account with the larger maximum first.
    struct LargerMaxBytes {
        bool operator()(const MemAccountInfo& in_a, const MemAccountInfo& in_b) const {
            return in_a.m_iMaxBytesAllocated > in_b.m_iMaxBytesAllocated;
        }
    };

    std::uint64_t m_uiAccountId;        // index in the account table, by first use
    std::int32_t m_iBytesAllocated;     // current balance
    std::int32_t m_iMaxBytesAllocated;  // highest balance reached
};

// The live record of one account, guarded by its own mutex.  The exact
// counters are kept in 64 bits; the MemAccountInfo part mirrors them,
// clamped to 32 bits.
class MemAccountInfoWithMutex : public MemAccountInfo {
public:
    MemAccountInfoWithMutex() : m_iExactBytesAllocated(0), m_iExactMaxBytesAllocated(0) {}

    // Both with m_mutex held.
    void credit(std::uint64_t in_uiSize);
    void debit(std::uint64_t in_uiSize);

    ACE_Thread_Mutex m_mutex;
    std::int64_t m_iExactBytesAllocated;
    std::int64_t m_iExactMaxBytesAllocated;
};

class MemAccountInfoWithName : public MemAccountInfo {
public:
    MemAccountInfoWithName() {}
    MemAccountInfoWithName(const MemAccountInfo& in_info, const std::string& in_strName)
        : MemAccountInfo(in_info), m_strName(in_strName) {}

    // "<name> : " followed by MemAccountInfo::write.
    std::ostream& write(std::ostream& out) const;

    std::string m_strName;
};

// Account name to record.
class MemAccountInfoHash : public std::unordered_map<std::string, MemAccountInfo> {
public:
    // One "<name> : <record>" line per account, largest maximum first, lines
    // separated by a newline and no newline after the last; nothing when
    // empty.
    std::ostream& write(std::ostream& out) const;
};

class AccountMemAllocator : private MemAllocator<ACE_Thread_Mutex, 32> {
public:
    // The key of the account table: an owned copy of the name (or, for
    // look-ups only, a borrowed one) with its hash computed once.
    class String {
    public:
        explicit String(const char* in_szText) : String(in_szText, true) {}
        // A key that only borrows the text, for look-ups.
        static String sBorrow(const char* in_szText) { return String(in_szText, false); }

        String(const String& in_other);
        String(String&& in_other) noexcept;
        String& operator=(const String& in_other);
        String& operator=(String&& in_other) noexcept;
        ~String();

        bool operator==(const String& in_other) const;
        const char* c_str() const { return m_szText; }
        std::uint64_t getHash() const { return m_uiHash; }

        // h = 5 * h + c over the characters taken as signed bytes; 0 for a
        // null or empty text.
        static std::uint64_t sHash(const char* in_szText);

        struct Hash {
            std::size_t operator()(const String& in_string) const { return in_string.m_uiHash; }
        };

    private:
        String(const char* in_szText, bool in_bCopy);

        char* m_szText;
        std::uint64_t m_uiHash;
        bool m_bOwned;
    };

    static constexpr std::size_t s_uiHeaderSize = 2 * sizeof(std::size_t);

    AccountMemAllocator(const Logger& in_logger, bool in_bReportLeaks);
    // Logs the accounting statistics, then releases the accounts and the
    // size classes (which report their own unbalanced use).
    ~AccountMemAllocator();

    AccountMemAllocator(const AccountMemAllocator&) = delete;
    AccountMemAllocator& operator=(const AccountMemAllocator&) = delete;

    // A block of in_uiSize bytes counted under the account (a null name is
    // reported and counted under "DEFAULT"); null for 0 bytes or when no
    // memory can be had.
    void* allocate(unsigned long in_uiSize, const char* in_szAccountName);
    // Debits the account recorded in the block's header.  A header that this
    // allocator did not write is reported and the block dropped.
    void deallocate(void* in_p, unsigned long in_uiSize, const char* in_szAccountName);

    bool getMemAccountInfo(const char* in_szAccountName, MemAccountInfo& out) const;
    bool getMemAccountInfo(MemAccountInfoHash& out) const;
    // DEBUG "Memory Account <name> : max_bytes = <max>" for every account and
    // WARN "Memory Account <name> : balance = <n> byte(s)" for every account
    // whose balance is not zero, in order of first use.
    void logMemAccountingStats() const;

    std::size_t getNumAccounts() const;
    using MemAllocator<ACE_Thread_Mutex, 32>::getLogger;
    // The size classes behind the accounts.
    using MemAllocator<ACE_Thread_Mutex, 32>::getChunkAllocator;
    using MemAllocator<ACE_Thread_Mutex, 32>::getTotalStats;

    static std::size_t getMagicToken() { return 0x5A7C; }

private:
    struct AccountRecord {
        AccountRecord(const String& in_name, MemAccountInfoWithMutex* in_pInfo) : m_name(in_name), m_pInfo(in_pInfo) {}
        String m_name;
        MemAccountInfoWithMutex* m_pInfo;
    };
    typedef std::vector<AccountRecord> MemAccountVector;
    typedef std::unordered_map<String, std::uint64_t, String::Hash> AccountHash;

    // The account's record and id, created on first use; null when the
    // account could not be created (no memory).
    MemAccountInfoWithMutex* findOrCreateAccount(const char* in_szAccountName);

    MemAccountVector m_memAccountVector;
    AccountHash m_accountHash;
    mutable ACE_Thread_Mutex m_tableMutex;
};

class AceCleanupAccountMemAllocator : public AccountMemAllocator, public ACE_Cleanup {
public:
    AceCleanupAccountMemAllocator(const Logger& in_logger, bool in_bReportLeaks)
        : AccountMemAllocator(in_logger, in_bReportLeaks) {}
    ~AceCleanupAccountMemAllocator() override {}
};

// The process-wide accounting allocator.  It exists once the library is
// loaded whether accounting is on or not; DefaultStaticMemAllocator uses it
// only when accounting is on.
class StaticAccountMemAllocator {
public:
    static AccountMemAllocator* getAllocator();
    static void* allocate(std::size_t in_uiSize, const char* in_szAccountName);
    static void deallocate(void* in_p, std::size_t in_uiSize, const char* in_szAccountName);
    static bool getMemAccountInfo(MemAccountInfoHash& out);
    static bool getMemAccountInfo(const char* in_szAccountName, MemAccountInfo& out);
    static void logMemAccountingStats();
    static bool initializeClass();

    static bool __forced_init_allocator__;
};

} // namespace Telvaro

#endif
