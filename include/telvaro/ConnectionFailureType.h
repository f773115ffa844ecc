// Why a connection attempt failed: the call engine's failure reasons and the
// failure value that carries one of them with an optional detail object.
//
// Header only: the board channels and the PSTN library use these types
// through their inline definitions.
#ifndef TELVARO_CONNECTIONFAILURETYPE_H
#define TELVARO_CONNECTIONFAILURETYPE_H

#include <telvaro/CloneableObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <cstdint>
#include <ostream>

namespace Telvaro {

enum ConnectionFailureEnum : std::int32_t {
    UNDEF_CONN_FAILURE = 0,
    BUSY_CONN_FAILURE = 1,
    NO_RESOURCE_CONN_FAILURE = 2,
    REJECT_CONN_FAILURE = 3,
    NO_ANSWER_CONN_FAILURE = 4,
    INVALID_NUMBER_CONN_FAILURE = 5,
    NO_MATCHING_RULE_CONN_FAILURE = 6,
    PHYSICAL_LINK_CONN_FAILURE = 7,
    SERVER_SHUTTING_DOWN_CONN_FAILURE = 8,
    GLARE_CONN_FAILURE = 9,
    NO_DIALTONE_CONN_FAILURE = 10,
    NO_RINGBACK_CONN_FAILURE = 11,
    CALL_PROGRESS_STOPPED_CONN_FAILURE = 12,
    PSTN_PROTOCOL_CONN_FAILURE = 13,
    SIT_NO_CIRCUIT_FOUND_CONN_FAILURE = 14,
    SIT_OPERATOR_INTERCEPT_CONN_FAILURE = 15,
    SIT_VACANT_CIRCUIT_CONN_FAILURE = 16,
    SIT_REORDER_CONN_FAILURE = 17,
    SIT_INEFFECTIVE_OTHER_CONN_FAILURE = 18,
    SIT_UNKNOWN_CONN_FAILURE = 19,
    TRANSFER_LEG_A_HUNGUP_CONN_FAILURE = 20,
    UNKNOWN_CONN_FAILURE = 21
};

// Detail of a failure (a protocol cause, a tone that was heard, ...); each
// kind of detail is a subclass.  Cloned with the failure that holds it.
class ConnectionFailureImpl : public virtual Cloneable, public virtual OutputStreamable {
public:
    ~ConnectionFailureImpl() override {}
};

class ConnectionFailureType : public virtual OutputStreamable {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("ConnectionFailureType")

    ConnectionFailureType() : m_eFailure(UNDEF_CONN_FAILURE), m_pImpl() {}
    explicit ConnectionFailureType(ConnectionFailureEnum in_eFailure) : m_eFailure(in_eFailure), m_pImpl() {}
    // Takes ownership of in_pImpl (may be null).
    ConnectionFailureType(ConnectionFailureEnum in_eFailure, ConnectionFailureImpl* in_pImpl)
        : m_eFailure(in_eFailure), m_pImpl(in_pImpl) {}
    // The reason is copied and the detail cloned; a detail whose clone is
    // not a ConnectionFailureImpl fails the assertion
    // "aCP.isNull() || m_ptr" and the copy has no detail.
    ConnectionFailureType(const ConnectionFailureType& in_other)
        : OutputStreamable(), m_eFailure(in_other.m_eFailure), m_pImpl(in_other.m_pImpl) {}
    ConnectionFailureType& operator=(const ConnectionFailureType& in_other) {
        m_eFailure = in_other.m_eFailure;
        m_pImpl = in_other.m_pImpl;
        return *this;
    }
    ~ConnectionFailureType() override {}

    ConnectionFailureEnum getFailure() const { return m_eFailure; }
    void setFailure(ConnectionFailureEnum in_eFailure) { m_eFailure = in_eFailure; }
    // The detail, or null.
    const ConnectionFailureImpl* getFailureImpl() const { return m_pImpl.get(); }
    // Takes ownership of in_pImpl (may be null); the old detail goes.
    void setFailureImpl(ConnectionFailureImpl* in_pImpl) { m_pImpl = CloneableObjPtr<ConnectionFailureImpl>(in_pImpl); }

    // The reason as a number.
    std::ostream& write(std::ostream& out) const override { return out << static_cast<std::int32_t>(m_eFailure); }

private:
    ConnectionFailureEnum m_eFailure;
    CloneableObjPtr<ConnectionFailureImpl> m_pImpl;
};

} // namespace Telvaro

#endif
