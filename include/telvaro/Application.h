// The abstract interface of every program's application class.
//
//     int main(int argc, char** argv) {
//         MyApplication app;                       // derives from ApplicationImpl
//         if (!app.initialize(argc, argv)) return 1;
//         return app.run() ? 0 : 1;
//     }
#ifndef TELVARO_APPLICATION_H
#define TELVARO_APPLICATION_H

#include <telvaro/Configuration.h>
#include <telvaro/Handle.h>
#include <telvaro/Logger.h>
#include <telvaro/Object.h>

namespace Telvaro {

// Counted handle on the configuration a program runs with (thread-safe count).
typedef TSHandle<ROConfiguration> ROConfigurationPtr;

class Application : public virtual Object {
public:
    ~Application() override {}

    // The configuration the application runs with.
    virtual ROConfigurationPtr getConfig() const = 0;
    // The whole start-up; called once by main.  The argument texts must
    // outlive the application object.
    virtual bool initialize(int in_argc, char** in_argv) = 0;
    // The program's own work, after a successful initialize.
    virtual bool run() = 0;
    virtual const Logger& getAppLogger() const = 0;
};

} // namespace Telvaro

#endif
