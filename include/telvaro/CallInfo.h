// Call and leg descriptions shared by the call engines.
//
// A CallLegInfo is a small configuration of dotted names and typed values
// (the media streams a leg offers, the addresses an engine needs to place
// it); a CallInfo is the ordered list of a call's legs, the last one being
// the current leg.  Both are plain values: copied by cloning, used by one
// thread at a time.
#ifndef TELVARO_CALLINFO_H
#define TELVARO_CALLINFO_H

#include <telvaro/Configuration.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/Object.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/ReferenceCount.h>

#include <ostream>
#include <vector>

namespace Telvaro {

class CallLegInfo : public virtual OutputStreamable, public virtual Cloneable, public virtual Configuration {
public:
    ~CallLegInfo() override {}

    std::ostream& write(std::ostream& out) const override = 0;
    virtual ParameterTrie& getParamTrie() = 0;
    virtual const ParameterTrie& getParamTrie() const = 0;
    // Through the leg's trie: absent names leave the value UNDEF.
    void getParameter(const char* in_szName, ParameterValue& out_value) const override;
    // Inserts the value or replaces the one stored under the name.
    bool setParameter(const char* in_szName, const ParameterValue& in_value) override;

    // "media.rtp.stream0" sendonly, "media.rtp.stream0.redirectReceive"
    // true, "media.rtp.stream1" sendonly.
    void addRtpRecordingParameters();
    // "media.rtp.stream<n>" set to inactive, sendrecv, sendonly, recvonly.
    void addRtpInactiveParameters(int in_iStream);
    void addRtpSendReceiveParameters(int in_iStream);
    void addRtpSendOnlyParameters(int in_iStream);
    void addRtpRecvOnlyParameters(int in_iStream);

private:
    void setStreamDirection(int in_iStream, const char* in_szDirection);
};

class CallLegInfoImpl : public virtual CallLegInfo {
public:
    CallLegInfoImpl() {}
    CallLegInfoImpl(const CallLegInfoImpl& in_other);
    ~CallLegInfoImpl() override {}

    Cloneable* clone() const override { return new CallLegInfoImpl(*this); }
    // One line per parameter: name, "=", value.
    std::ostream& write(std::ostream& out) const override;
    ParameterTrie& getParamTrie() override { return m_trie; }
    const ParameterTrie& getParamTrie() const override { return m_trie; }

private:
    CallLegInfoImpl& operator=(const CallLegInfoImpl&) = delete;
    ParameterTrie m_trie;
};

class CallInfo : public virtual OutputStreamable {
public:
    ~CallInfo() override {}

    std::ostream& write(std::ostream& out) const override = 0;
    virtual CallInfo* clone() const = 0;
    virtual unsigned long getNumLeg() const = 0;
    // An index at or past getNumLeg() is an assertion; the leg returned
    // then is an empty placeholder, never memory outside the call.
    virtual const CallLegInfo& getLegInfo(unsigned long in_uiLegIndex) const = 0;
    virtual CallLegInfo& getLegInfo(unsigned long in_uiLegIndex) = 0;

    // The last leg (assertion "getNumLeg() > 0" for a call without legs).
    const CallLegInfo& getCurrentLegInfo() const;
    CallLegInfo& getCurrentLegInfo();
};

class CallInfoImpl : public virtual CallInfo {
public:
    CallInfoImpl();
    CallInfoImpl(const CallInfoImpl& in_other);
    CallInfoImpl& operator=(const CallInfoImpl& in_other);
    ~CallInfoImpl() override;

    CallInfo* clone() const override { return new CallInfoImpl(*this); }
    // "num_leg = <n>", then a "--- leg <i> ---" block per leg.
    std::ostream& write(std::ostream& out) const override;
    unsigned long getNumLeg() const override { return m_uiNumLeg; }
    const CallLegInfo& getLegInfo(unsigned long in_uiLegIndex) const override;
    CallLegInfo& getLegInfo(unsigned long in_uiLegIndex) override;

    // Appends a clone of the leg (an element left from an earlier content
    // is reused first).
    void addLegInfo(const CallLegInfo& in_leg);

private:
    typedef CountedBuiltInPtr<CallLegInfo, ReferenceCount> LegPtr;
    // Legs 0 .. m_uiNumLeg - 1 are the call's; later elements may hold
    // descriptions of an earlier content and are never visible.
    std::vector<LegPtr> m_vLegInfo;
    unsigned long m_uiNumLeg;
    // Returned after a broken index contract; reset on every such use so
    // that what a caller wrote to it before never leaks back.
    mutable CallLegInfoImpl m_outOfRange;
};

} // namespace Telvaro

#endif
