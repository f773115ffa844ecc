// The whole run of a command-line tool built on an application class: the
// command line is taken by initialize (a refused one prints the usage on
// standard error and gives exit status 1), then run() gives 0 when it
// succeeds and 1 otherwise.
#ifndef TELVARO_TOOLRUN_H
#define TELVARO_TOOLRUN_H

#include <iostream>

namespace Telvaro {

template <class ToolApplication>
int runTool(ToolApplication& io_app, int in_argc, char** in_argv) {
    if (!io_app.initialize(in_argc, in_argv)) {
        io_app.writeUsage(std::cerr);
        return 1;
    }
    return io_app.run() ? 0 : 1;
}

} // namespace Telvaro

#endif
