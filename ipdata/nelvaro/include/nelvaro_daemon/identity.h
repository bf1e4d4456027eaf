#pragma once
// Users and groups by name or number, and giving up root.

#include <sys/types.h>

#include <optional>
#include <string>

namespace nelvaro::daemon {

// A group or user given as a name or a decimal number; nullopt when unknown.
std::optional<gid_t> ResolveGroup(const std::string& nameOrNumber);
std::optional<uid_t> ResolveUser(const std::string& nameOrNumber);

// Becomes `user` with `group` as its only group (primary and supplementary), for good. 0 or
// errno; on failure nothing is guaranteed about the identity, so the caller must stop.
int DropPrivileges(uid_t user, gid_t group);

}  // namespace nelvaro::daemon
