#pragma once
// Takes the calling thread's power to pass file permission checks (root's
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH) out of its effective set for one
// test, and puts it back afterwards, so that a file made unreadable is
// unreadable to the thread even when the tests run as root. The raw system
// call changes the calling thread only; other threads keep theirs.
// Applied() tells whether the thread now meets the permission bits.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class NoFileAccessOverride {
public:
    NoFileAccessOverride()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (syscall(SYS_capget, &header, m_saved) != 0) {
            return;
        }
        __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
        for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
            lowered[i] = m_saved[i];
        }
        lowered[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        m_applied = syscall(SYS_capset, &header, lowered) == 0;
    }
    ~NoFileAccessOverride()
    {
        if (m_applied) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            syscall(SYS_capset, &header, m_saved);
        }
    }
    NoFileAccessOverride(const NoFileAccessOverride&) = delete;
    NoFileAccessOverride& operator=(const NoFileAccessOverride&) = delete;

    bool Applied() const { return m_applied; }

private:
    __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3]{};
    bool m_applied = false;
};
