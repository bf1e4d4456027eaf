#include "board_state.h"

#include <algorithm>
#include <cstdlib>

#include "platform/debug.h"
#include "platform/program_dir.h"

namespace board {

namespace detail {

namespace {

// Module names come from the environment too: keep them to plain file-name characters.
bool IsPlainName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::string EnvironmentChoice() {
    const char* value = std::getenv(kBoardEnvVar);
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

Registry& Registry::Instance() {
    static Registry registry;
    return registry;
}

Registry::Registry() { factories_.emplace(kNullBackendName, [] { return MakeNullBackend(); }); }

bool Registry::Add(std::string_view name, BackendFactory factory) {
    if (name.empty() || !factory) return false;
    std::lock_guard lock(mutex_);
    return factories_.emplace(std::string(name), std::move(factory)).second;
}

bool Registry::Has(std::string_view name) {
    std::lock_guard lock(mutex_);
    return factories_.find(name) != factories_.end();
}

std::vector<std::string> Registry::Names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, factory] : factories_) names.push_back(name);
    return names;
}

bool Registry::EnsureAvailable(std::string_view name) {
    if (Has(name)) return true;
    if (!IsPlainName(name)) return false;
    const auto file = platform::ExecutableDirectory() / ("board_" + std::string(name) + ".so");
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return false;
    // Loaded without the lock held: the module's registrar calls Add while it loads.
    std::string error;
    auto module = platform::DynamicLibrary::LoadFile(file, &error);
    if (!module) {
        platform::DebugPrintf("board: cannot load %s: %s\n", file.c_str(), error.c_str());
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        modules_.push_back(std::move(module));
    }
    return Has(name);
}

std::unique_ptr<Backend> Registry::Create(std::string_view name) {
    if (!EnsureAvailable(name)) return nullptr;
    BackendFactory factory;
    {
        std::lock_guard lock(mutex_);
        const auto it = factories_.find(name);
        if (it == factories_.end()) return nullptr;
        factory = it->second;
    }
    return factory();
}

RemoteSlot& RemoteSlot::Instance() {
    static RemoteSlot slot;
    return slot;
}

void RemoteSlot::Dispatch(uint8_t event, int32_t data) {
    RemoteSlot& slot = Instance();
    std::lock_guard lock(slot.mutex_);
    if (slot.callback_ != nullptr) slot.callback_(event, data);
}

void RemoteSlot::Set(KessleRemoteCallback callback) {
    std::lock_guard lock(mutex_);
    callback_ = callback;
}

void RemoteSlot::Clear() { Set(nullptr); }

bool RemoteSlot::Installed() {
    std::lock_guard lock(mutex_);
    return callback_ != nullptr;
}

ActiveBoard& ActiveBoard::Instance() {
    static ActiveBoard board;
    return board;
}

std::string ActiveBoard::ChosenName() {
    std::string name;
    {
        std::lock_guard lock(mutex_);
        name = preferred_;
    }
    if (name.empty()) name = EnvironmentChoice();
    if (!name.empty()) return name;
    return Registry::Instance().EnsureAvailable(kSimBackendName) ? kSimBackendName
                                                                 : kNullBackendName;
}

std::shared_ptr<Backend> ActiveBoard::Get() {
    {
        std::lock_guard lock(mutex_);
        if (backend_) return backend_;
    }
    // Chosen and created without the lock: creating may load a module.
    const std::string name = ChosenName();
    std::shared_ptr<Backend> created = Registry::Instance().Create(name);
    if (!created) {
        const std::string fallback = Registry::Instance().EnsureAvailable(kSimBackendName)
                                         ? kSimBackendName
                                         : kNullBackendName;
        platform::DebugPrintf("board: no board named \"%s\", using \"%s\"\n", name.c_str(),
                              fallback.c_str());
        created = Registry::Instance().Create(fallback);
        if (!created) created = MakeNullBackend();
    }
    std::shared_ptr<Backend> result;
    {
        std::lock_guard lock(mutex_);
        if (!backend_) backend_ = created;  // another thread may have chosen meanwhile
        result = backend_;
    }
    if (result == created && RemoteSlot::Instance().Installed()) {
        result->RegisterRemoteCallback(&RemoteSlot::Dispatch);
    }
    return result;
}

std::shared_ptr<Backend> ActiveBoard::Swap(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(mutex_);
    std::swap(backend_, backend);
    return backend;
}

void ActiveBoard::SetPreferred(std::string name) {
    std::lock_guard lock(mutex_);
    preferred_ = std::move(name);
}

}  // namespace detail

bool RegisterBackend(std::string_view name, BackendFactory factory) {
    return detail::Registry::Instance().Add(name, std::move(factory));
}

std::vector<std::string> RegisteredBackends() { return detail::Registry::Instance().Names(); }

std::unique_ptr<Backend> CreateBackend(std::string_view name) {
    return detail::Registry::Instance().Create(name);
}

void SelectBackend(std::unique_ptr<Backend> backend) {
    std::shared_ptr<Backend> next(std::move(backend));
    auto previous = detail::ActiveBoard::Instance().Swap(next);
    // The installed remote callback follows the board.
    if (detail::RemoteSlot::Instance().Installed()) {
        if (previous) previous->UnregisterRemoteCallback();
        if (next) next->RegisterRemoteCallback(&detail::RemoteSlot::Dispatch);
    }
}

bool SelectBackendByName(std::string_view name) {
    auto backend = CreateBackend(name);
    if (!backend) return false;
    SelectBackend(std::move(backend));
    return true;
}

void SetPreferredBackend(std::string name) {
    detail::ActiveBoard::Instance().SetPreferred(std::move(name));
}

std::string ChosenBackendName() { return detail::ActiveBoard::Instance().ChosenName(); }

std::string ActiveBackendName() {
    return std::string(detail::ActiveBoard::Instance().Get()->Name());
}

}  // namespace board
