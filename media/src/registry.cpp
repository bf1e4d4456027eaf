// The filter registry, device list and filter module loading.

#include "media/registry.h"

#include <algorithm>

#include "media/standard_filters.h"
#include "platform/dynamic_library.h"

namespace media {
namespace {

bool TypeMatches(const RegisteredType& wanted, const RegisteredType& registered, bool exact) {
    auto one = [exact](const Guid& w, const Guid& r) {
        if (w.IsNull()) return true;
        if (r.IsNull()) return !exact;
        return w == r;
    };
    return one(wanted.major, registered.major) && one(wanted.subtype, registered.subtype);
}

bool PinsMatch(const FilterInfo& info, PinDirection direction, bool needed,
               const std::vector<RegisteredType>& wanted, bool exact) {
    bool any_pin = false;
    for (const auto& pin : info.pins) {
        if (pin.direction != direction) continue;
        any_pin = true;
        if (wanted.empty()) return true;
        for (const auto& w : wanted) {
            for (const auto& r : pin.types) {
                if (TypeMatches(w, r, exact)) return true;
            }
        }
    }
    if (!any_pin) return !needed && wanted.empty();
    return false;
}

}  // namespace

HRESULT DeviceMoniker::ReadProperty(std::string_view name, std::string* value) const {
    if (value == nullptr) return E_POINTER;
    auto it = properties_.find(std::string(name));
    if (it == properties_.end()) return E_INVALIDARG;
    *value = it->second;
    return S_OK;
}

HRESULT DeviceMoniker::BindToObject(std::shared_ptr<BaseFilter>* out) const {
    if (out == nullptr) return E_POINTER;
    *out = factory_ ? factory_() : nullptr;
    return *out ? S_OK : E_FAIL;
}

FilterRegistry::FilterRegistry() = default;

FilterRegistry::~FilterRegistry() {
    // Factories may live in modules: drop them before the modules go.
    filters_.clear();
    devices_.clear();
}

HRESULT FilterRegistry::RegisterFilter(FilterInfo info, FilterFactory factory) {
    if (!factory || info.class_id.IsNull()) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    const Guid id = info.class_id;
    filters_[id] = Entry{std::move(info), std::move(factory), next_order_++};
    return S_OK;
}

HRESULT FilterRegistry::UnregisterFilter(const Guid& class_id) {
    std::lock_guard lock(mutex_);
    return filters_.erase(class_id) > 0 ? S_OK : S_FALSE;
}

HRESULT FilterRegistry::CreateInstance(const Guid& class_id,
                                       std::shared_ptr<BaseFilter>* out) const {
    if (out == nullptr) return E_POINTER;
    out->reset();
    FilterFactory factory;
    {
        std::lock_guard lock(mutex_);
        auto it = filters_.find(class_id);
        if (it == filters_.end()) return REGDB_E_CLASSNOTREG;
        factory = it->second.factory;
    }
    *out = factory();
    return *out ? S_OK : E_FAIL;
}

std::optional<FilterInfo> FilterRegistry::Info(const Guid& class_id) const {
    std::lock_guard lock(mutex_);
    auto it = filters_.find(class_id);
    if (it == filters_.end()) return std::nullopt;
    return it->second.info;
}

std::vector<FilterInfo> FilterRegistry::EnumMatchingFilters(const FilterQuery& query) const {
    std::vector<const Entry*> hits;
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : filters_) {
        const FilterInfo& info = entry.info;
        if (info.merit < query.min_merit) continue;
        if (!PinsMatch(info, PinDirection::Input, query.input_needed, query.input_types,
                       query.exact_match)) {
            continue;
        }
        if (!PinsMatch(info, PinDirection::Output, query.output_needed, query.output_types,
                       query.exact_match)) {
            continue;
        }
        hits.push_back(&entry);
    }
    std::sort(hits.begin(), hits.end(), [](const Entry* a, const Entry* b) {
        if (a->info.merit != b->info.merit) return a->info.merit > b->info.merit;
        return a->order < b->order;
    });
    std::vector<FilterInfo> out;
    out.reserve(hits.size());
    for (const Entry* e : hits) out.push_back(e->info);
    return out;
}

HRESULT FilterRegistry::RegisterDevice(const Guid& category,
                                       std::map<std::string, std::string> properties,
                                       FilterFactory factory) {
    auto name = properties.find(kFriendlyNameProperty);
    if (name == properties.end() || name->second.empty() || !factory) return E_INVALIDARG;
    const std::string friendly = name->second;
    std::lock_guard lock(mutex_);
    for (auto& d : devices_) {
        if (d.category == category && d.properties[kFriendlyNameProperty] == friendly) {
            d.properties = std::move(properties);
            d.factory = std::move(factory);
            return S_OK;
        }
    }
    devices_.push_back(Device{category, std::move(properties), std::move(factory)});
    return S_OK;
}

HRESULT FilterRegistry::UnregisterDevice(const Guid& category, std::string_view friendly_name) {
    std::lock_guard lock(mutex_);
    const auto removed = std::erase_if(devices_, [&](Device& d) {
        return d.category == category && d.properties[kFriendlyNameProperty] == friendly_name;
    });
    return removed > 0 ? S_OK : S_FALSE;
}

std::vector<DeviceMoniker> FilterRegistry::EnumDevices(const Guid& category) const {
    std::lock_guard lock(mutex_);
    std::vector<DeviceMoniker> out;
    for (const auto& d : devices_) {
        if (d.category == category) out.emplace_back(d.properties, d.factory);
    }
    return out;
}

HRESULT FilterRegistry::LoadModule(std::string_view name, std::string* error) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& m : modules_) {
            if (m.name == name) return S_FALSE;
        }
    }
    std::string reason;
    auto library = name.find('/') != std::string_view::npos
                       ? platform::DynamicLibrary::LoadFile(std::string(name), &reason)
                       : platform::DynamicLibrary::Load(name, &reason);
    if (!library) {
        if (error != nullptr) *error = reason;
        return E_FILE_NOT_FOUND;
    }
    auto reg = library->Function<ModuleRegisterFunction>(kModuleRegisterSymbol);
    if (reg == nullptr) {
        if (error != nullptr) *error = std::string("no ") + kModuleRegisterSymbol;
        return E_NOINTERFACE;
    }
    // The registration function calls back into this registry, so the lock is not held here.
    HRESULT hr = reg(this);
    if (Failed(hr)) {
        if (error != nullptr) *error = "registration failed";
        return hr;
    }
    std::lock_guard lock(mutex_);
    modules_.push_back(Module{std::string(name), std::move(library)});
    return S_OK;
}

HRESULT FilterRegistry::UnloadModule(std::string_view name) {
    Module module;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(modules_.begin(), modules_.end(),
                               [&](const Module& m) { return m.name == name; });
        if (it == modules_.end()) return S_FALSE;
        module = std::move(*it);
        modules_.erase(it);
    }
    if (auto unreg = module.library->Function<ModuleRegisterFunction>(kModuleUnregisterSymbol)) {
        unreg(this);
    }
    return S_OK;
}

FilterRegistry& SystemRegistry() {
    static FilterRegistry* registry = [] {
        static FilterRegistry instance;
        RegisterStandardFilters(instance);
        return &instance;
    }();
    return *registry;
}

}  // namespace media
