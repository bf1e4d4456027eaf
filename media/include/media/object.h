#pragma once
// Interfaces of framework objects are found by identifier: every interface class names its
// identifier as `kIid`, and an object answers Query(iid) with a pointer to that interface of
// itself, or nullptr. Ownership is by std::shared_ptr; an interface pointer is valid while its
// object lives (QueryShared ties the two together).

#include <memory>

#include "media/guid.h"

namespace media {

class Object {
public:
    virtual ~Object() = default;
    // The interface `iid` of this object or nullptr.
    virtual void* Query(const Guid& iid) { return nullptr; }

    template <class T>
    T* As() {
        return static_cast<T*>(Query(T::kIid));
    }
};

// Helper for Query implementations: the first of Ts whose identifier equals `iid`, cast from self.
template <class... Ts, class Self>
void* QueryAmong(Self* self, const Guid& iid) {
    void* out = nullptr;
    (void)((iid == Ts::kIid && (out = static_cast<Ts*>(self), true)) || ...);
    return out;
}

// Interface T of `owner` as a shared pointer that keeps `owner` alive; null when unsupported.
template <class T, class O>
std::shared_ptr<T> QueryShared(const std::shared_ptr<O>& owner) {
    if (!owner) return nullptr;
    T* p = owner->template As<T>();
    if (p == nullptr) return nullptr;
    return std::shared_ptr<T>(owner, p);
}

}  // namespace media
