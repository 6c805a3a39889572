/*
 * Supplies the process-wide ProcessPrivileges. By default it is an instance that forwards each
 * call to the matching system call; Set replaces it and Get reads it, both through an atomic
 * pointer, and Set with null restores the real one. The account lookup grows its buffer while the
 * entry does not fit. The user switch keeps capabilities across setreuid only when
 * ThreadScheduling asks for it.
 */
#include "core/ProcessPrivileges.h"

#include "core/ThreadScheduling.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {
class RealProcessPrivileges final : public ProcessPrivileges {
public:
    uid_t GetUid() override { return getuid(); }

    bool GetAccount(uid_t uid, std::string& name, gid_t& primaryGroup) override
    {
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        int result;
        // Directory services may hand back larger entries than the usual room.
        while ((result = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
               buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
        }
        // getpwuid_r returns zero with a null result when no entry exists, so both are checked.
        if (result != 0 || found == nullptr) {
            return false;
        }
        name = found->pw_name;
        primaryGroup = found->pw_gid;
        return true;
    }

    int GetGroupList(const char* user, gid_t group, gid_t* groups, int* count) override
    {
        return getgrouplist(user, group, groups, count);
    }

    int SetGroups(size_t count, const gid_t* groups) override { return setgroups(count, groups); }
    int SetRegid(gid_t realGroup, gid_t effectiveGroup) override { return setregid(realGroup, effectiveGroup); }
    int SetReuid(uid_t realUser, uid_t effectiveUser) override
    {
        // Where root could not raise the real-time limit, this thread keeps
        // the one capability its steering threads need (ThreadScheduling).
        const bool keep = ThreadScheduling::KeepCapabilityThroughDrop() && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) == 0;
        // The keep flag must already be set when setreuid leaves root, or the kernel clears the
        // permitted capabilities.
        const int result = setreuid(realUser, effectiveUser);
        // The flag is turned off again only when it was turned on here; capabilities are trimmed
        // only after a successful switch.
        if (keep) {
            if (result == 0) {
                ThreadScheduling::KeepOnlySchedulingCapability();
            }
            prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
        }
        return result;
    }
    int ChangeOwner(int fd, uid_t user, gid_t group) override { return fchown(fd, user, group); }
    void Abort() override { std::abort(); }
};

RealProcessPrivileges realPrivileges;
std::atomic<ProcessPrivileges*> installedProcessPrivileges{&realPrivileges};
}  // namespace

ProcessPrivileges& ProcessPrivileges::Get()
{
    // Acquire pairs with Set's release, so an instance installed by another thread is seen fully
    // built.
    return *installedProcessPrivileges.load(std::memory_order_acquire);
}

void ProcessPrivileges::Set(ProcessPrivileges* privileges)
{
    installedProcessPrivileges.store(privileges ? privileges : &realPrivileges, std::memory_order_release);
}
