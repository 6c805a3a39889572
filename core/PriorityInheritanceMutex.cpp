#include "core/PriorityInheritanceMutex.h"

#include <cerrno>
#include <system_error>

PriorityInheritanceMutex::PriorityInheritanceMutex(Kind kind)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Error checking for the plain kind: the kernel refuses to make a thread
    // wait for a lock it holds itself, and std::mutex reports that the same way.
    pthread_mutexattr_settype(&attributes,
                              kind == Kind::Recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK);
    // Where the system cannot inherit, the mutex still excludes.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    if (pthread_mutex_init(&m_mutex, &attributes) != 0) {
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
        pthread_mutex_init(&m_mutex, &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
}

PriorityInheritanceMutex::~PriorityInheritanceMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

void PriorityInheritanceMutex::lock()
{
    const int error = pthread_mutex_lock(&m_mutex);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "PriorityInheritanceMutex::lock");
    }
}

bool PriorityInheritanceMutex::try_lock()
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}

void PriorityInheritanceMutex::unlock()
{
    pthread_mutex_unlock(&m_mutex);
}
