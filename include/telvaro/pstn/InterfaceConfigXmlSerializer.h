// Readers of the interface elements of a board: every element child of a
// board is one interface of the board's kind.
#ifndef TELVARO_PSTN_INTERFACECONFIGXMLSERIALIZER_H
#define TELVARO_PSTN_INTERFACECONFIGXMLSERIALIZER_H

#include <telvaro/Object.h>

#include <libxml/tree.h>

namespace Telvaro {
namespace Pstn {

class XmlConfig;
class BoardConfig;
class InterfaceConfig;

class InterfaceConfigXmlSerializer : public virtual Object {
public:
    ~InterfaceConfigXmlSerializer() override;
    // A new interface owned by the caller, or null after the fault was
    // logged.  in_board is the board being read.
    virtual InterfaceConfig* read(xmlNode* in_pElement, XmlConfig& io_config, const BoardConfig& in_board);
    virtual bool write(xmlNode* in_pElement, const InterfaceConfig& in_interface);
    virtual InterfaceConfig* newInterfaceConfig() = 0;
};

class DigitalInterfaceConfigXmlSerializer : public InterfaceConfigXmlSerializer {
public:
    InterfaceConfig* read(xmlNode* in_pElement, XmlConfig& io_config, const BoardConfig& in_board) override;
    bool write(xmlNode* in_pElement, const InterfaceConfig& in_interface) override;
};

class KorvaniDigitalInterfaceConfigXmlSerializer : public DigitalInterfaceConfigXmlSerializer {
public:
    InterfaceConfig* read(xmlNode* in_pElement, XmlConfig& io_config, const BoardConfig& in_board) override;
    bool write(xmlNode* in_pElement, const InterfaceConfig& in_interface) override;
    InterfaceConfig* newInterfaceConfig() override;
};

class KorvaniDigitalVirtualInterfaceConfigXmlSerializer : public DigitalInterfaceConfigXmlSerializer {
public:
    InterfaceConfig* read(xmlNode* in_pElement, XmlConfig& io_config, const BoardConfig& in_board) override;
    bool write(xmlNode* in_pElement, const InterfaceConfig& in_interface) override;
    InterfaceConfig* newInterfaceConfig() override;
};

class AnalogInterfaceConfigXmlSerializer : public InterfaceConfigXmlSerializer {
public:
    InterfaceConfig* read(xmlNode* in_pElement, XmlConfig& io_config, const BoardConfig& in_board) override;
    bool write(xmlNode* in_pElement, const InterfaceConfig& in_interface) override;
};

class KorvaniAnalogInterfaceConfigXmlSerializer : public AnalogInterfaceConfigXmlSerializer {
public:
    InterfaceConfig* read(xmlNode* in_pElement, XmlConfig& io_config, const BoardConfig& in_board) override;
    bool write(xmlNode* in_pElement, const InterfaceConfig& in_interface) override;
    InterfaceConfig* newInterfaceConfig() override;
};

} // namespace Pstn
} // namespace Telvaro

#endif
