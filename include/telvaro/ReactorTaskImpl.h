// A reactor task with one thread running its reactor's event loop.  Name it,
// have onSvcEntry() set RUNNING when it is ready for work, then start it.
#ifndef TELVARO_REACTORTASKIMPL_H
#define TELVARO_REACTORTASKIMPL_H

#include <telvaro/Configuration.h>
#include <telvaro/Handle.h>
#include <telvaro/ReactorTaskImplBase.h>

namespace Telvaro {

class ReactorTaskImpl : public ReactorTaskImplBase {
public:
    // in_hConfig replaces the global configuration as the task's
    // configuration; no parameter is read here.
    explicit ReactorTaskImpl(const TSHandle<ROConfiguration>& in_hConfig,
                             ACE_Reactor_Impl* in_pImplementation = nullptr);
    ~ReactorTaskImpl() override;

    // The loop thread: STARTING, onSvcEntry, the event loop until a stop
    // completes or a kill; then the queue is deactivated, what is left in
    // it deleted without being run, and onSvcExit called.
    int svc() override;
};

} // namespace Telvaro

#endif
