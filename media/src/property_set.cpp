// Property sets from a table of handlers.

#include "media/property_set.h"

namespace media {

void PropertyTable::Add(const Guid& set, std::uint32_t id, Getter getter, Setter setter) {
    std::lock_guard lock(mutex_);
    entries_[{set, id}] = Entry{std::move(getter), std::move(setter)};
}

HRESULT PropertyTable::Find(const Guid& set, std::uint32_t id, Entry* out) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({set, id});
    if (it != entries_.end()) {
        *out = it->second;
        return S_OK;
    }
    auto in_set = entries_.lower_bound({set, 0});
    const bool set_known = in_set != entries_.end() && in_set->first.first == set;
    return set_known ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
}

HRESULT PropertyTable::Set(const Guid& set, std::uint32_t id,
                           std::span<const std::uint8_t> instance, std::span<std::uint8_t> data) {
    Entry e;
    HRESULT hr = Find(set, id, &e);
    if (Failed(hr)) return hr;
    if (!e.setter) return E_PROP_ID_UNSUPPORTED;
    return e.setter(instance, data);
}

HRESULT PropertyTable::Get(const Guid& set, std::uint32_t id,
                           std::span<const std::uint8_t> instance, std::span<std::uint8_t> data,
                           std::uint32_t* returned) {
    Entry e;
    HRESULT hr = Find(set, id, &e);
    if (Failed(hr)) return hr;
    if (!e.getter) return E_PROP_ID_UNSUPPORTED;
    std::uint32_t count = 0;
    hr = e.getter(instance, data, &count);
    if (returned != nullptr) *returned = count;
    return hr;
}

HRESULT PropertyTable::QuerySupported(const Guid& set, std::uint32_t id, std::uint32_t* support) {
    if (support == nullptr) return E_POINTER;
    Entry e;
    HRESULT hr = Find(set, id, &e);
    if (Failed(hr)) return hr;
    *support = (e.getter ? kPropertySupportGet : 0u) | (e.setter ? kPropertySupportSet : 0u);
    return S_OK;
}

}  // namespace media
