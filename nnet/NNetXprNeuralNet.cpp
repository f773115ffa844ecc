// The expression function "neuralnet" and its registration in the
// expression language's registry (made when the library is loaded).
#include <telvaro/Logger.h>
#include <telvaro/NNetXprNeuralNet.h>
#include <telvaro/VfsStream.h>

// Refusals in configure and failed assertions in calculate are logged under this file's logger.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.NeuralNet")

namespace Telvaro {

namespace {

// A name the package's file system resolves: relative, without "..".
bool isPackageName(const std::string& in_strName) {
    if (in_strName.empty() || in_strName[0] == '/') return false;
    std::size_t uiStart = 0;
    // Visits each '/'-separated component, including the last: with "<=" the loop also runs when
    // the name ends in '/', checking the empty final component, then stops at size()+1. For
    // example, "nets/../a.xml" gives "nets" and then "..", and is refused at the second;
    // "nets/...x" passes because "...x" is not "..".
    while (uiStart <= in_strName.size()) {
        std::size_t uiEnd = in_strName.find('/', uiStart);
        if (uiEnd == std::string::npos) uiEnd = in_strName.size();
        if (in_strName.compare(uiStart, uiEnd - uiStart, "..") == 0) return false;
        uiStart = uiEnd + 1;
    }
    // A NUL byte inside the string would cut the name short once it is handed on as a C string
    // through c_str(), so such names are refused too.
    return in_strName.find('\0') == std::string::npos;
}

} // namespace

// Succeeds only when a network was parsed from the named file of the given file system. Every
// earlier step that fails logs an error and returns false.
bool XprNeuralNet::configure(const ROConfiguration& in_config, const TSHandle<VirtualFileSystem>& in_hFileSystem) {
    std::string strFilename;
    if (!in_config.getStringParameter("Filename", strFilename)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not find parameter Filename in configuration");
        return false;
    }
    // Networks come from the package only: never from the disk at large.
    if (in_hFileSystem.isNull()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "No file system to read the network " << strFilename << " from");
        return false;
    }
    if (!isPackageName(strFilename)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Refusing network file name " << strFilename
                                                                           << ": absolute or holding \"..\"");
        return false;
    }
    // The file is opened through the package's file system handle, not the host's, and only after
    // the name passed isPackageName.
    vfsistream in(in_hFileSystem, strFilename.c_str());
    if (!in) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to open file for reading " << strFilename);
        return false;
    }
    // If the XML does not parse into a network, the pointer stays null, configure returns false,
    // and a later calculate hits the assertion.
    m_pNeuralNet = CloneableObjPtr<NeuralNetwork::NeuralNet>(NeuralNetwork::readNeuralNetFromXML(in));
    return !m_pNeuralNet.isNull();
}

// Needs a successful configure. It reads the argument named "x" and propagates its elements, as a
// begin/end pair of pointers, into the caller's result vector.
bool XprNeuralNet::calculate(const Math::Xpr::ArgumentValueMap& in_mapArguments, LimitedObjPtr<Math::DoubleVector> out_pResult) {
    if (m_pNeuralNet.isNull()) {
        Assertion(false, "!m_pNeuralNet.isNull()", __FILE__, __LINE__);
        return false;
    }
    const Math::Xpr::ArgumentValueMap::const_iterator it = in_mapArguments.find("x");
    // A missing or null "x", or a null result pointer, yields false without an assertion.
    if (it == in_mapArguments.end() || it->second.isNull() || out_pResult.isNull()) return false;
    const Math::DoubleVector& x = *it->second;
    return m_pNeuralNet->propagate(x.data(), x.data() + x.size(), *out_pResult);
}

namespace {
// The registration call runs during static initialisation. The bool exists only to hold its
// result; each "neuralnet" expression gets a UserFunctionImpl<XprNeuralNet> from this allocator.
[[maybe_unused]] const bool s_bRegisterXprNeuralNet = Math::Xpr::Registry::getInstance().registerFunction(
    "neuralnet", new Math::Xpr::Registry::ExpressionAllocatorT<Math::Xpr::UserFunctionImpl<XprNeuralNet> >);
} // namespace

} // namespace Telvaro
