#include "platform/program_dir.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace fs = std::filesystem;
namespace {

std::mutex& OverrideMutex() {
    static std::mutex m;
    return m;
}

fs::path& Override() {
    static fs::path dir;
    return dir;
}

fs::path UserDataDirectory() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
        return fs::path(xdg) / "zentavo";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".local/share/zentavo";
}

// Copies the installed defaults into a fresh user data directory, never over existing files.
void SeedFromDefaults(const fs::path& target) {
    std::error_code ec;
    fs::path defaults = ExecutableDirectory() / ".." / "share" / "zentavo";
    if (!fs::is_directory(defaults, ec)) return;
    fs::copy(defaults, target, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
}

}  // namespace

fs::path ExecutableDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return exe.parent_path();
}

fs::path ProgramDirectory() {
    {
        std::lock_guard lock(OverrideMutex());
        if (!Override().empty()) return Override();
    }
    fs::path exe_dir = ExecutableDirectory();
    if (::access(exe_dir.c_str(), W_OK) == 0) return exe_dir;

    static std::once_flag seeded;
    fs::path user = UserDataDirectory();
    std::call_once(seeded, [&] {
        std::error_code ec;
        fs::create_directories(user, ec);
        SeedFromDefaults(user);
    });
    return user;
}

void SetProgramDirectory(const fs::path& dir) {
    std::lock_guard lock(OverrideMutex());
    Override() = dir.empty() ? fs::path{} : fs::absolute(dir);
}

namespace {

// A private directory of ours: created 0700, or an existing real directory owned by this user
// (a directory planted by someone else in /tmp must not be used).
bool UsablePrivateDirectory(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace

fs::path RuntimeDirectory() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
        fs::path dir = fs::path(xdg) / "zentavo";
        if (UsablePrivateDirectory(dir)) return dir;
    }
    fs::path dir = fs::path("/tmp") / ("zentavo-" + std::to_string(::getuid()));
    if (UsablePrivateDirectory(dir)) return dir;
    throw std::system_error(EACCES, std::generic_category(), "runtime directory " + dir.string());
}

}  // namespace platform
