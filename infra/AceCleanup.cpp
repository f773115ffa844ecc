/*
 * Registers the object with ACE's Object_Manager so that it deletes itself at process exit, and
 * unregisters it when it is destroyed first.
 */
#include <telvaro/AceCleanup.h>

#include <ace/Object_Manager.h>

namespace Telvaro {

AceCleanupNoT::AceCleanupNoT()
    : m_bRegistered(ACE_Object_Manager::at_exit(static_cast<ACE_Cleanup*>(this), nullptr) == 0) {}

AceCleanupNoT::~AceCleanupNoT() {
    if (m_bRegistered) ACE_Object_Manager::remove_at_exit(static_cast<ACE_Cleanup*>(this));
}

// The flag is cleared before the delete so that the destructor does not call remove_at_exit on an
// object the Object_Manager is already cleaning up.
void AceCleanupNoT::cleanup(void*) {
    m_bRegistered = false;
    delete this;
}

} // namespace Telvaro
