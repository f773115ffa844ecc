// Root interfaces of the class tree, the exception classes and the printable,
// cloneable error value.
#ifndef TELVARO_OBJECT_H
#define TELVARO_OBJECT_H

#include <exception>
#include <istream>
#include <ostream>
#include <string>

namespace Telvaro {

// Root of the class tree.  Interfaces inherit it virtually so that an object
// reaching it along several paths holds one Object only.
class Object {
public:
    virtual ~Object() {}
};

class OutputStreamable : public virtual Object {
public:
    ~OutputStreamable() override {}
    virtual std::ostream& write(std::ostream& out) const = 0;
};

class InputStreamable : public virtual Object {
public:
    ~InputStreamable() override {}
    virtual std::istream& read(std::istream& in) = 0;
};

class Resettable : public virtual Object {
public:
    ~Resettable() override {}
    virtual bool reset() = 0;
};

class Cloneable : public virtual Object {
public:
    ~Cloneable() override {}
    // A new copy owned by the caller.
    virtual Cloneable* clone() const = 0;
};

class Exception : public virtual OutputStreamable {
public:
    ~Exception() override {}
};

class ExceptionWithMsg : public virtual Exception, public virtual std::exception {
public:
    explicit ExceptionWithMsg(const char* in_szMessage) : m_strMessage(in_szMessage ? in_szMessage : "") {}
    explicit ExceptionWithMsg(const std::string& in_strMessage) : m_strMessage(in_strMessage) {}
    ~ExceptionWithMsg() override {}
    std::ostream& write(std::ostream& out) const override { return out << m_strMessage; }
    const char* what() const noexcept override { return m_strMessage.c_str(); }

private:
    std::string m_strMessage;
};

class Error : public virtual OutputStreamable, public virtual Cloneable {
public:
    ~Error() override {}
};

class ErrorStringImpl : public virtual Error {
public:
    explicit ErrorStringImpl(const char* in_szText) : m_strText(in_szText ? in_szText : "") {}
    explicit ErrorStringImpl(const std::string& in_strText) : m_strText(in_strText) {}
    ~ErrorStringImpl() override {}
    std::ostream& write(std::ostream& out) const override { return out << m_strText; }
    Cloneable* clone() const override;
    const std::string& getText() const { return m_strText; }

    // Class-level allocation from DefaultStaticMemAllocator, account "ErrorStringImpl".
    static void* operator new(std::size_t in_uiSize);
    static void operator delete(void* in_p, std::size_t in_uiSize);

private:
    std::string m_strText;
};

struct BasicEvent {
    enum Type { eUNDEF = 0, eSTART = 1, eSTOP = 2, eKILL = 3, ePROXY_DTOR = 4 };
    static const char* getTypeString(int in_iType);
};

inline std::ostream& operator<<(std::ostream& out, const OutputStreamable& in_object) {
    return in_object.write(out);
}

inline std::istream& operator>>(std::istream& in, InputStreamable& in_object) {
    return in_object.read(in);
}

} // namespace Telvaro

#endif
