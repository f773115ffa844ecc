// voxmantle-demo: shows the foundation containers at work.
//
// Fills a Trie with dotted parameter names (one key per name component) and
// an LMHashMap, then prints the trie walk (every node in pre-order, indented
// by depth, with its path and value) and the map's entries in table order.
#include <telvaro/LMHashMap.h>
#include <telvaro/Logger.h>
#include <telvaro/Trie.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro;

namespace {

typedef Trie<std::string, std::string> NameTrie;

std::vector<std::string> splitName(const std::string& in_strName) {
    std::vector<std::string> parts;
    std::istringstream in(in_strName);
    std::string strPart;
    while (std::getline(in, strPart, '.')) parts.push_back(strPart);
    return parts;
}

std::string joinPath(const std::vector<std::string>& in_path) {
    std::string strName;
    for (const std::string& strPart : in_path) strName += (strName.empty() ? "" : ".") + strPart;
    return strName;
}

} // namespace

int main() {
    // The default logging set-up shows DEBUG; the allocators' exit statistics
    // are DEBUG lines, so keep the product loggers at INFO here.
    Logger("voxmantle").setLogLevel(INFO_LOG_LEVEL);

    const struct {
        const char* szName;
        const char* szValue;
    } parameters[] = {
        {"voxmantle.infra.abortOnAssert", "false"},
        {"voxmantle.infra.coreDump.writeOnCrash", "true"},
        {"voxmantle.infra.coreDump.writeOnCrash.path", "/var/tmp"},
        {"voxmantle.infra.Logger.PropertiesFile.production", "log4cplus.properties"},
        {"voxmantle.infra.Logger.PropertiesFile.development", "log4cplus-dev.properties"},
        {"voxmantle.python.sys.path", "/usr/lib/voxmantle/python"},
        {"voxmantle.python.useChecker", "false"},
        {"voxmantle.registry.installDir", "/opt/voxmantle"},
        {"log4cplus.rootLogger", "INFO, CONSOLE"},
        {"log4cplus.appender.CONSOLE", "log4cplus::ConsoleAppender"},
        {"log4cplus.appender.CONSOLE.layout", "log4cplus::PatternLayout"},
        {"log4cplus.logger.voxmantle.infra", "DEBUG"},
    };

    NameTrie trie;
    LMHashMap<std::string, int> nameLengths;
    for (const auto& p : parameters) {
        const std::vector<std::string> parts = splitName(p.szName);
        const std::pair<NameTrie::iterator, bool> r = trie.insert(parts.begin(), parts.end(), std::string(p.szValue));
        // A node created earlier on the way to a longer name gets its value now.
        if (!r.second) r.first.getNode()->setValue(p.szValue);
        nameLengths.insert(p.szName, static_cast<int>(std::string(p.szName).size()));
    }

    std::cout << "Trie walk (pre-order, siblings in table order):\n";
    for (NameTrie::const_iterator it = static_cast<const NameTrie&>(trie).begin(); it != trie.end(); ++it) {
        const std::string strIndent(2 * it.getPath().size(), ' ');
        const std::string strPath = it.getPath().empty() ? "(root)" : joinPath(it.getPath());
        std::cout << strIndent << strPath;
        if (!it.getValue().empty()) std::cout << " = " << it.getValue();
        std::cout << '\n';
    }

    std::cout << "\nLMHashMap (" << nameLengths.size() << " entries, " << nameLengths.capacity()
              << " slots, table order):\n";
    for (const auto& entry : static_cast<const LMHashMap<std::string, int>&>(nameLengths)) {
        std::cout << "  " << entry.first << " -> " << entry.second << '\n';
    }
    return 0;
}
