#pragma once
// Property sets: private settings of a filter addressed by set identifier and property id.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <utility>

#include "media/guid.h"
#include "media/status.h"

namespace media {

inline constexpr std::uint32_t kPropertySupportGet = 1;
inline constexpr std::uint32_t kPropertySupportSet = 2;

class PropertySet {
public:
    static constexpr Guid kIid = Guid::From("31EFAC30-515C-11D0-A9AA-00AA0061BE93");
    virtual ~PropertySet() = default;
    // `data` may be written back (some properties return a value through a Set).
    virtual HRESULT Set(const Guid& set, std::uint32_t id, std::span<const std::uint8_t> instance,
                        std::span<std::uint8_t> data) = 0;
    // `returned` (may be null) receives the bytes written.
    virtual HRESULT Get(const Guid& set, std::uint32_t id, std::span<const std::uint8_t> instance,
                        std::span<std::uint8_t> data, std::uint32_t* returned) = 0;
    // Support flags; E_PROP_SET_UNSUPPORTED or E_PROP_ID_UNSUPPORTED when unknown.
    virtual HRESULT QuerySupported(const Guid& set, std::uint32_t id, std::uint32_t* support) = 0;
};

// A PropertySet built from handlers per (set, id). Handlers run under no lock of the table.
class PropertyTable final : public PropertySet {
public:
    using Getter = std::function<HRESULT(std::span<const std::uint8_t> instance,
                                         std::span<std::uint8_t> data, std::uint32_t* returned)>;
    using Setter = std::function<HRESULT(std::span<const std::uint8_t> instance,
                                         std::span<std::uint8_t> data)>;

    // Either handler may be empty (the property is then read-only or write-only).
    void Add(const Guid& set, std::uint32_t id, Getter getter, Setter setter);

    HRESULT Set(const Guid& set, std::uint32_t id, std::span<const std::uint8_t> instance,
                std::span<std::uint8_t> data) override;
    HRESULT Get(const Guid& set, std::uint32_t id, std::span<const std::uint8_t> instance,
                std::span<std::uint8_t> data, std::uint32_t* returned) override;
    HRESULT QuerySupported(const Guid& set, std::uint32_t id, std::uint32_t* support) override;

private:
    struct Entry {
        Getter getter;
        Setter setter;
    };
    // Looks (set, id) up; E_PROP_SET_UNSUPPORTED / E_PROP_ID_UNSUPPORTED when absent.
    HRESULT Find(const Guid& set, std::uint32_t id, Entry* out) const;

    mutable std::mutex mutex_;
    std::map<std::pair<Guid, std::uint32_t>, Entry> entries_;
};

}  // namespace media
