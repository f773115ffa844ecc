// Base of heap objects that the ACE object manager deletes at process exit.
#ifndef TELVARO_ACECLEANUP_H
#define TELVARO_ACECLEANUP_H

#include <ace/Cleanup.h>

namespace Telvaro {

// Construction registers the object with ACE_Object_Manager::at_exit; at
// process exit the manager calls cleanup(), which deletes the object through
// its virtual destructor.  Create such objects with new only.  An object
// deleted before exit takes itself off the exit list, so it is never
// deleted twice.
class AceCleanupNoT : public ACE_Cleanup {
public:
    AceCleanupNoT();
    ~AceCleanupNoT() override;
    void cleanup(void* in_pArg = nullptr) override;

    AceCleanupNoT(const AceCleanupNoT&) = delete;
    AceCleanupNoT& operator=(const AceCleanupNoT&) = delete;

private:
    // True while registered for exit (cleared when the manager runs us).
    bool m_bRegistered;
};

} // namespace Telvaro

#endif
