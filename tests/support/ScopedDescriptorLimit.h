#pragma once
// Sets the process's soft limit of open descriptors for one test and puts the
// old limits back afterwards. A limit above the hard one raises that too,
// which only root may do; so may setting a hard limit below the old one, as
// putting the old one back needs root. Applied() tells whether the change took.
#include <sys/resource.h>
#include <unistd.h>

class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(rlim_t soft, rlim_t hard = 0)
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        struct rlimit changed = m_saved;
        changed.rlim_cur = soft;
        if (hard != 0) {
            changed.rlim_max = hard;
        } else if (changed.rlim_max < soft) {
            changed.rlim_max = soft;
        }
        m_applied = (hard == 0 || geteuid() == 0) && setrlimit(RLIMIT_NOFILE, &changed) == 0;
    }
    ~ScopedDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

    bool Applied() const { return m_applied; }
    // The hard limit before the change.
    rlim_t Hard() const { return m_saved.rlim_max; }

private:
    struct rlimit m_saved {};
    bool m_applied = false;
};
