/*
 * Each proxy takes an identifier from a shared generator when built, and proxyDestruction hands it
 * back to that generator.
 */
#include <telvaro/TaskObjectProxy.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.test.TaskObjectProxy")

namespace Telvaro {

TaskObjectProxyNoT::TaskObjectProxyNoT(IDGenerator& in_generator, ACE_Activation_Queue& in_queue)
    : m_idGenerator(in_generator), m_objectID(in_generator.getID()), m_activationQueue(in_queue) {}

void TaskObjectProxyNoT::proxyDestruction() { m_idGenerator.takeBack(m_objectID); }

} // namespace Telvaro
