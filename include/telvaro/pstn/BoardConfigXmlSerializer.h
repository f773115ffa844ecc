// Readers of the "boards" section: one per board element; each reads the
// board's interfaces too.
#ifndef TELVARO_PSTN_BOARDCONFIGXMLSERIALIZER_H
#define TELVARO_PSTN_BOARDCONFIGXMLSERIALIZER_H

#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <libxml/tree.h>

namespace Telvaro {
namespace Pstn {

class XmlConfig;
class BoardConfig;

// Abstract, because newBoardConfig is pure virtual; only the three Korvani readers below supply it
// and can be created, while each layer in between declares its own read and write.
class BoardConfigXmlSerializer : public virtual Object {
public:
    ~BoardConfigXmlSerializer() override;
    // A new board owned by the caller, or null after the fault was logged.
    virtual BoardConfig* read(xmlNode* in_pElement, XmlConfig& io_config);
    virtual bool write(xmlNode* in_pElement, const BoardConfig& in_board);
    // Creates the empty board object that read fills in, so the concrete reader decides which
    // board type a board element becomes.
    virtual BoardConfig* newBoardConfig() = 0;
};

// Still abstract, because it adds no newBoardConfig; a digital board object comes only from a
// subclass such as the two Korvani digital readers below.
class DigitalBoardConfigXmlSerializer : public BoardConfigXmlSerializer {
public:
    BoardConfig* read(xmlNode* in_pElement, XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const BoardConfig& in_board) override;
};

// Also abstract; the Korvani analog reader below supplies the analog board object.
class AnalogBoardConfigXmlSerializer : public BoardConfigXmlSerializer {
public:
    BoardConfig* read(xmlNode* in_pElement, XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const BoardConfig& in_board) override;
};

// "korvaniDigitalBoard"
class KorvaniDigitalBoardConfigXmlSerializer : public DigitalBoardConfigXmlSerializer {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniDigitalBoardConfigXmlSerializer")
    BoardConfig* read(xmlNode* in_pElement, XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const BoardConfig& in_board) override;
    BoardConfig* newBoardConfig() override;
};

// "korvaniVirtualDigitalBoard"
class KorvaniDigitalVirtualBoardConfigXmlSerializer : public DigitalBoardConfigXmlSerializer {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniDigitalVirtualBoardConfigXmlSerializer")
    BoardConfig* read(xmlNode* in_pElement, XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const BoardConfig& in_board) override;
    // Shares DigitalBoardConfigXmlSerializer as its base with the Korvani digital reader, but
    // declares its own read, write and newBoardConfig, so the two elements can differ in what they
    // read and in the board object they create.
    BoardConfig* newBoardConfig() override;
};

// "korvaniAnalogBoard"
class KorvaniAnalogBoardConfigXmlSerializer : public AnalogBoardConfigXmlSerializer {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniAnalogBoardConfigXmlSerializer")
    BoardConfig* read(xmlNode* in_pElement, XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const BoardConfig& in_board) override;
    BoardConfig* newBoardConfig() override;
};

} // namespace Pstn
} // namespace Telvaro

#endif
