// USALS angles and goto-angle bytes, and how far the angle between lines of sight lies from the
// turn of a polar mount.

#include <gtest/gtest.h>

#include <cmath>

#include "board_sim/dish.h"
#include "positioner/usals.h"

namespace positioner {
namespace {

struct Worked {
    double satellite, site_longitude, site_latitude;
    double angle;  // worked through the steps independently
    int tenths;
    std::vector<uint8_t> message;
};

// Sites and satellites in both hemispheres, across the antimeridian and on the equator.
const Worked kWorked[] = {
    {19.2, 19.2, 47.00, 0.0, 0, {0xE0, 0x31, 0x6B, 0x00}},
    {13.0, 8.5, 47.40, -4.9744, -49, {0xE0, 0x31, 0x6E, 0xE0, 0x4E}},
    {19.2, 8.5, 47.40, -11.8201, -118, {0xE0, 0x31, 0x6E, 0xE0, 0xBD}},
    {-5.0, 8.5, 47.40, 14.9061, 149, {0xE0, 0x31, 0x6E, 0xD0, 0xEE}},
    {28.2, -0.1, 51.50, -30.8219, -308, {0xE0, 0x31, 0x6E, 0xE1, 0xED}},
    {-30.0, -3.7, 40.40, 29.3766, 293, {0xE0, 0x31, 0x6E, 0xD1, 0xD5}},
    {42.0, 13.4, 52.50, -31.0723, -310, {0xE0, 0x31, 0x6E, 0xE1, 0xF0}},
    {-61.0, -58.4, -34.60, -2.9554, -29, {0xE0, 0x31, 0x6E, 0xE0, 0x2E}},
    {160.0, 151.2, -33.90, 10.0097, 100, {0xE0, 0x31, 0x6E, 0xD0, 0xA0}},
    {-177.0, 174.8, -41.30, 9.1881, 91, {0xE0, 0x31, 0x6E, 0xD0, 0x92}},
    {100.5, 103.8, 1.35, 3.8874, 38, {0xE0, 0x31, 0x6E, 0xD0, 0x3D}},
    {-97.0, -122.4, 37.80, -28.5307, -285, {0xE0, 0x31, 0x6E, 0xE1, 0xC8}},
    {70.5, 37.6, 55.75, -35.4164, -354, {0xE0, 0x31, 0x6E, 0xE2, 0x36}},
    {0.0, 20.0, 0.00, 23.4512, 234, {0xE0, 0x31, 0x6E, 0xD1, 0x76}},
    {60.0, 10.0, 60.00, -52.9318, -529, {0xE0, 0x31, 0x6E, 0xE3, 0x4E}},
    {10.0, 10.0, -30.00, 0.0, 0, {0xE0, 0x31, 0x6B, 0x00}},
};

TEST(Usals, AnglesAndMessagesOfTheWorkedTable) {
    for (const Worked& w : kWorked) {
        const auto angle = UsalsAngle(w.satellite, w.site_longitude, w.site_latitude);
        ASSERT_TRUE(angle) << w.satellite << " from " << w.site_longitude << "," << w.site_latitude;
        EXPECT_NEAR(*angle, w.angle, 5e-4) << w.satellite << " from " << w.site_longitude;
        EXPECT_EQ(AngleTenths(*angle), w.tenths) << w.satellite;
        EXPECT_EQ(GotoAngleMessage(AngleTenths(*angle)), w.message) << w.satellite;
    }
}

TEST(Usals, SameLongitudeIsAngleZeroAtAnyLatitude) {
    for (double lat : {-80.0, -30.0, 0.0, 19.2, 60.0, 89.0}) {
        const auto angle = UsalsAngle(19.2, 19.2, lat);
        ASSERT_TRUE(angle) << lat;
        EXPECT_NEAR(*angle, 0.0, 1e-6) << lat;
        EXPECT_EQ(GotoAngleMessage(AngleTenths(*angle)), (std::vector<uint8_t>{0xE0, 0x31, 0x6B, 0x00}));
    }
}

TEST(Usals, GotoAngleBytes) {
    struct Case {
        int tenths;
        uint8_t hh, ll;
    };
    const Case cases[] = {
        {123, 0xD0, 0xC5}, {-5, 0xE0, 0x08}, {10, 0xD0, 0x10}, {-650, 0xE4, 0x10},
        {259, 0xD1, 0x9E}, {1, 0xD0, 0x02}, {-2, 0xE0, 0x03}, {4, 0xD0, 0x06}, {6, 0xD0, 0x0A},
        {7, 0xD0, 0x0B}, {8, 0xD0, 0x0D}, {9, 0xD0, 0x0E},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GotoAngleMessage(c.tenths), (std::vector<uint8_t>{0xE0, 0x31, 0x6E, c.hh, c.ll})) << c.tenths;
    }
    EXPECT_EQ(GotoAngleMessage(0), (std::vector<uint8_t>{0xE0, 0x31, 0x6B, 0x00}));
}

TEST(Usals, TenthsTruncateTowardZero) {
    EXPECT_EQ(AngleTenths(12.39), 123);
    EXPECT_EQ(AngleTenths(-0.59), -5);
    EXPECT_EQ(AngleTenths(0.09), 0);
    EXPECT_EQ(AngleTenths(-0.09), 0);
}

TEST(Usals, RejectsOutOfRangeInput) {
    struct Case {
        double sat, lon, lat;
    };
    const Case cases[] = {
        {180.1, 0, 45}, {0, -180.5, 45}, {0, 0, 90.5}, {0, 0, -91},
        {80, 10, 45},       // 70 degrees apart
        {-45, 18.4, -33.9}, // 63.4 apart but the angle passes 65
        {NAN, 0, 0},
    };
    for (const Case& c : cases) EXPECT_FALSE(UsalsAngle(c.sat, c.lon, c.lat)) << c.sat << " " << c.lon;
}

TEST(Usals, LiesWithinSixTenthsOfAPolarMountTurn) {
    // The angle between lines of sight differs from the polar mount's hour angle; both grow
    // apart with the offset and the latitude.
    double largest = 0;
    for (const Worked& w : kWorked) {
        const double polar = board_sim::PolarMountAngle(w.satellite, w.site_longitude, w.site_latitude);
        const double difference = std::fabs(*UsalsAngle(w.satellite, w.site_longitude, w.site_latitude) - polar);
        EXPECT_LT(difference, 0.6) << w.satellite << " from " << w.site_longitude << "," << w.site_latitude;
        largest = std::max(largest, difference);
    }
    EXPECT_GT(largest, 0.3) << "the table reaches the large offsets";
}

}  // namespace
}  // namespace positioner
