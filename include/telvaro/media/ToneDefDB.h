// The tone-definition database: tone sets by name, each loaded on its first
// request and cached (under the name exactly as asked) for the database's
// life, so that every detector of one country shares one set.  One lock
// serialises configure and every request, loads included.
#ifndef TELVARO_MEDIA_TONEDEFDB_H
#define TELVARO_MEDIA_TONEDEFDB_H

#include <telvaro/media/XmlToneDefSetLoader.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace Telvaro {
namespace Media {

class ToneDefDB : public virtual Object {
public:
    ~ToneDefDB() override {}
    virtual bool configure(const TSHandle<ROConfiguration>& in_config) = 0;
    // The set, or null after the reasons were logged.
    virtual ConstToneDefSetPtr getToneDefSet(const char* in_szName) const = 0;
};

class ToneDefDBImpl : public virtual ToneDefDB, public ObjectWithLogger<Logger> {
public:
    ToneDefDBImpl();
    ~ToneDefDBImpl() override;
    // Once: a second call is refused and changes nothing.
    bool configure(const TSHandle<ROConfiguration>& in_config) override;
    ConstToneDefSetPtr getToneDefSet(const char* in_szName) const override;
    bool isConfigured() const { return m_pLoader != nullptr; }

protected:
    // A new configured loader owned by the caller, or null.
    virtual ToneDefSetLoader* newToneDefSetLoader_i(const TSHandle<ROConfiguration>& in_config) = 0;

private:
    mutable std::mutex m_mutex;
    mutable std::unordered_map<std::string, ConstToneDefSetPtr> m_cache;
    std::unique_ptr<ToneDefSetLoader> m_pLoader;
};

class XmlToneDefDB : public virtual ToneDefDB, public ToneDefDBImpl {
public:
    XmlToneDefDB();
    ~XmlToneDefDB() override;

    TELVARO_CLASS_MEM_ALLOCATOR("XmlToneDefDB")

protected:
    ToneDefSetLoader* newToneDefSetLoader_i(const TSHandle<ROConfiguration>& in_config) override;
};

} // namespace Media
} // namespace Telvaro

#endif
