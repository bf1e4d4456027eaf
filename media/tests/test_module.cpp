// A filter module for the registry tests: one filter class with an input of type A.

#include "media/registry.h"
#include "test_filters.h"

namespace {
const media::Guid kModuleFilter = media::Guid::From("7E570000-0000-0000-0000-0000000000AA");
}

extern "C" media::HRESULT MediaModuleRegister(media::FilterRegistry* registry) {
    return registry->RegisterFilter(
        media::FilterInfo{kModuleFilter, "Module Sink", media::kMeritNormal,
                          {{"In", media::PinDirection::Input, {{media::test::kTypeA, {}}}}}},
        [] { return std::make_shared<media::test::TestSink>(media::test::kTypeA); });
}

extern "C" media::HRESULT MediaModuleUnregister(media::FilterRegistry* registry) {
    return registry->UnregisterFilter(kModuleFilter);
}
