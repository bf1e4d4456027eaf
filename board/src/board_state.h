#pragma once
// The process-wide board state: the registry of backends, the board in use and the installed
// remote-control callback. One board per process, shared by the programs and every module.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/backend.h"
#include "platform/dynamic_library.h"

namespace board::detail {

class Registry {
public:
    static Registry& Instance();

    bool Add(std::string_view name, BackendFactory factory);
    bool Has(std::string_view name);
    std::vector<std::string> Names();
    // Creates the backend, loading "board_<name>.so" first when the name is unknown.
    std::unique_ptr<Backend> Create(std::string_view name);
    // Loads the module of `name` unless registered; true when it is registered afterwards.
    bool EnsureAvailable(std::string_view name);

private:
    Registry();
    std::mutex mutex_;
    std::map<std::string, BackendFactory, std::less<>> factories_;
    // Modules stay loaded for the life of the process: their factories live in them.
    std::vector<std::unique_ptr<platform::DynamicLibrary>> modules_;
};

// The callback the caller installed. Backends get Dispatch instead of the caller's function.
class RemoteSlot {
public:
    static RemoteSlot& Instance();
    static void Dispatch(uint8_t event, int32_t data);

    void Set(KessleRemoteCallback callback);
    void Clear();
    bool Installed();

private:
    // Recursive so that a callback may unregister itself.
    std::recursive_mutex mutex_;
    KessleRemoteCallback callback_ = nullptr;
};

class ActiveBoard {
public:
    static ActiveBoard& Instance();

    // The board in use, chosen by the rule of backend.h when none is. Never null.
    std::shared_ptr<Backend> Get();
    // Replaces the board (nullptr: choose again at the next Get) and returns the previous one.
    std::shared_ptr<Backend> Swap(std::shared_ptr<Backend> backend);

    void SetPreferred(std::string name);
    std::string ChosenName();

private:
    std::mutex mutex_;
    std::shared_ptr<Backend> backend_;
    std::string preferred_;
};

}  // namespace board::detail
