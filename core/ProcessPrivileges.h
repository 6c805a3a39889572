#pragma once
#include <cstddef>
#include <string>
#include <sys/types.h>

// The user and group calls of the privilege drop. Production makes the real
// system calls; a test installs a fake with Set() to check the order of the
// calls and the failure paths without being root.
// Set() is for tests, before the code under test runs.
class ProcessPrivileges {
public:
    virtual ~ProcessPrivileges() = default;

    virtual uid_t GetUid() = 0;
    // getpwuid: false when no account has that id.
    virtual bool GetAccount(uid_t uid, std::string& name, gid_t& primaryGroup) = 0;
    // getgrouplist: on entry *count is the room in groups, on return the number found.
    virtual int GetGroupList(const char* user, gid_t group, gid_t* groups, int* count) = 0;
    virtual int SetGroups(size_t count, const gid_t* groups) = 0;
    virtual int SetRegid(gid_t realGroup, gid_t effectiveGroup) = 0;
    virtual int SetReuid(uid_t realUser, uid_t effectiveUser) = 0;
    // fchown of an open file or directory.
    virtual int ChangeOwner(int fd, uid_t user, gid_t group) = 0;
    // Never returns in production; a fake may return, so callers return right after.
    virtual void Abort() = 0;

    static ProcessPrivileges& Get();
    // nullptr restores the real calls; the fake must outlive its use.
    static void Set(ProcessPrivileges* privileges);
};
