#pragma once
// Makes the process look like an ordinary user to the pilot for as long as it
// lives, so that building the application object as root drops nothing and
// the test's HOME stays writable. Any attempt to change user or group fails.
#include "core/ProcessPrivileges.h"

#include <cstdlib>
#include <string>

class NonRootPrivileges final : public ProcessPrivileges {
public:
    NonRootPrivileges() { ProcessPrivileges::Set(this); }
    ~NonRootPrivileges() override { ProcessPrivileges::Set(nullptr); }
    NonRootPrivileges(const NonRootPrivileges&) = delete;
    NonRootPrivileges& operator=(const NonRootPrivileges&) = delete;

    uid_t GetUid() override { return 1000; }
    bool GetAccount(uid_t, std::string&, gid_t&) override { return false; }
    int GetGroupList(const char*, gid_t, gid_t*, int*) override { return -1; }
    int SetGroups(size_t, const gid_t*) override { return -1; }
    int SetRegid(gid_t, gid_t) override { return -1; }
    int SetReuid(uid_t, uid_t) override { return -1; }
    int ChangeOwner(int, uid_t, gid_t) override { return 0; }
    void Abort() override { std::abort(); }
};
