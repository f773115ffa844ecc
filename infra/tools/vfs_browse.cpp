// voxmantle-vfs-browse: logs the tree of a directory of the disk file system.
//
//   voxmantle-vfs-browse [options] [root directory]
//
// The first file-system parameter is the root path ("." when none is given).
#include <telvaro/DiskFileSystem.h>
#include <telvaro/Logger.h>
#include <telvaro/VirtualFileSystemTestApplication.h>

namespace {

class DiskFsBrowseApplication : public Telvaro::VirtualFileSystemTestApplication {
public:
    explicit DiskFsBrowseApplication(Telvaro::Logger& in_logger)
        : Telvaro::VirtualFileSystemTestApplication(in_logger, "voxmantle-vfs-browse") {}
};

} // namespace

int main(int argc, char** argv) {
    Telvaro::Logger logger("voxmantle.tools.VfsBrowse");
    DiskFsBrowseApplication app(logger);
    if (!app.initialize(argc, argv)) return 1;
    if (app.isHelpRequested()) {
        app.logHelpMessage();
        return 0;
    }
    // Parameter information was written by initialize.
    if (!app.getParamInfoRegexps().empty()) return 0;

    const std::vector<std::string>& vParams = app.getFsParameters();
    app.setRootPath(vParams.empty() ? std::string(".") : vParams.front());
    app.setFileSystem(new Telvaro::DiskFileSystem());
    return app.run() ? 0 : 1;
}
