// When a table spread over sections counts as complete, and which sections are repeats.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "si/section_set.h"

namespace si {
namespace {

struct Arrival {
    std::uint8_t number;
    std::uint8_t last;
    bool fresh;     // Add's answer
    bool complete;  // Complete() after it
};

struct Case {
    const char* label;
    std::vector<Arrival> arrivals;
};

TEST(SectionSet, CompleteOnceEverySectionUpToTheLastHasArrived) {
    const Case cases[] = {
        {"one section", {{0, 0, true, true}, {0, 0, false, true}}},
        {"two in order", {{0, 1, true, false}, {1, 1, true, true}}},
        {"two reversed", {{1, 1, true, false}, {0, 1, true, true}}},
        {"a repeat before the rest", {{0, 2, true, false}, {0, 2, false, false}, {2, 2, true, false}, {1, 2, true, true}}},
        // The first section fixes the table's size; a later, larger claim does not grow it.
        {"last number from the first", {{0, 0, true, true}, {1, 1, true, true}}},
        {"full range", {{255, 255, true, false}}},
    };
    for (const auto& c : cases) {
        SectionSet set;
        EXPECT_FALSE(set.Complete()) << c.label;
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            const auto& a = c.arrivals[i];
            EXPECT_EQ(set.Add(a.number, a.last), a.fresh) << c.label << " #" << i;
            EXPECT_EQ(set.Complete(), a.complete) << c.label << " #" << i;
        }
        set.Clear();
        EXPECT_FALSE(set.Complete()) << c.label << " after Clear";
    }
}

}  // namespace
}  // namespace si
