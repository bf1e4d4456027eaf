#include "nelvaro_daemon/identity.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

namespace nelvaro::daemon {
namespace {

std::optional<unsigned> Number(const std::string& text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The reentrant lookups need a caller buffer; grown until the entry fits.
template <typename Entry, typename Lookup>
bool LookUp(Lookup lookup, Entry& entry) {
    std::vector<char> buffer(1024);
    for (;;) {
        Entry* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return error == 0 && found != nullptr;
    }
}

}  // namespace

std::optional<gid_t> ResolveGroup(const std::string& nameOrNumber) {
    if (const auto n = Number(nameOrNumber)) return static_cast<gid_t>(*n);
    group entry{};
    if (!LookUp(
            [&](group* e, char* b, std::size_t s, group** r) {
                return ::getgrnam_r(nameOrNumber.c_str(), e, b, s, r);
            },
            entry)) {
        return std::nullopt;
    }
    return entry.gr_gid;
}

std::optional<uid_t> ResolveUser(const std::string& nameOrNumber) {
    if (const auto n = Number(nameOrNumber)) return static_cast<uid_t>(*n);
    passwd entry{};
    if (!LookUp(
            [&](passwd* e, char* b, std::size_t s, passwd** r) {
                return ::getpwnam_r(nameOrNumber.c_str(), e, b, s, r);
            },
            entry)) {
        return std::nullopt;
    }
    return entry.pw_uid;
}

int DropPrivileges(uid_t user, gid_t group) {
    if (::setgroups(1, &group) != 0) return errno;
    if (::setresgid(group, group, group) != 0) return errno;
    if (::setresuid(user, user, user) != 0) return errno;
    // Make sure there is no way back.
    if (user != 0 && ::setuid(0) == 0) return EPERM;
    return 0;
}

}  // namespace nelvaro::daemon
