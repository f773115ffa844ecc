// The application frame of programs that present themselves as a product:
// a product name made of the family word, the edition word and the
// program's name, a dotted product version, and the switches
// "product-name" and "version" whose outputs the program writes on request
// (outputProductName/outputVersion, after initialize).
#ifndef TELVARO_PRODUCTAPPLICATION_H
#define TELVARO_PRODUCTAPPLICATION_H

#include <telvaro/ApplicationImpl.h>
#include <telvaro/BuildInfo.h>

#include <string>

namespace Telvaro {

class ProductApplication : public virtual Application {
public:
    ~ProductApplication() override {}

    virtual const char* getProductName() const = 0;
    virtual DottedRevision::Component getProductMajorVersion() const = 0;
    virtual DottedRevision::Component getProductMinorVersion() const = 0;
};

// A program deriving from it names no ApplicationImpl constructor: the
// frame's logger is then "voxmantle.infra.Application".
class ProductApplicationImpl : public virtual ProductApplication, public virtual ApplicationImpl {
public:
    explicit ProductApplicationImpl(const char* in_szName);
    ~ProductApplicationImpl() override;

    const char* getProductName() const override;
    // 0 when the version is empty.
    DottedRevision::Component getProductMajorVersion() const override;
    // 0 when the version has fewer than two components.
    DottedRevision::Component getProductMinorVersion() const override;

    // "Voxmantle Trovane " followed by in_szName ("???Application???" when null).
    virtual void setProductNameWithBrand(const char* in_szName);
    // The product version from a dotted text; false (version empty) when
    // it does not parse.
    virtual bool setDottedRevision(const char* in_szText);

    // "Product name : <name>" as a forced INFO record when "product-name" was given.
    void outputProductName() const;
    // "Product version : <version>" as a forced INFO record when "version" was given.
    void outputVersion() const;

    const DottedRevision& getProductVersion() const { return m_productVersion; }
    bool isProductNameRequested() const { return m_bProductName; }
    bool isVersionRequested() const { return m_bVersion; }

private:
    std::string m_strProductName;
    DottedRevision m_productVersion;
    bool m_bProductName;
    bool m_bVersion;
};

} // namespace Telvaro

#endif
